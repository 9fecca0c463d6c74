#pragma once
// Records and entry points of the software-token service's automation
// interface, laid out as the service defines them. Nothing on this platform
// provides the service; the declarations let a binding hand its entry points
// to CRSASecurIDSDI.
#include "PlatformTypes.h"

struct TOKENERRORINFO {
    INT32 error;
    char error_string[24];
    char detailed_error_string[64];
};

struct TOKENBASICINFO {
    DWORD dwSize;
    char serialnumber[24];
    char username[24];
    char deviceID[24];
    char descriptor[48];
};
static_assert(sizeof(TOKENBASICINFO) == 124, "the service's token record is 124 bytes");

struct PRNINFO {
    int64_t dll_version_num;
    int64_t product_release_num;
    int64_t product_version_num;
    int64_t prn_num_length;
    char product_serial_num[12];
    int64_t option_flags;
    char current_PRN[20];
    char next_PRN[20];
    uint64_t current_time;
    int64_t time_zone;
    int64_t user_id;
    char user_name[20];
    int64_t PRN_source;
    int64_t error_code;
    char error_string[24];
    char extraspace[50];
};
static_assert(sizeof(PRNINFO) == 240, "the older interface's record is 240 bytes");

// Older interface.
typedef int (*PFN_StartSoftID)();
typedef int (*PFN_StopSoftID)();
typedef int (*PFN_GetPRNInfo)(PRNINFO* pInfo);
typedef int (*PFN_AddPINToPRN)(const char* pTokencode, const char* pPin, char* pPasscodeOut);
// Newer interface.
typedef int (*PFN_OpenTokenService)(LONG* pHandle);
typedef int (*PFN_EnumToken)(LONG handle, DWORD* pTokenCount, DWORD* pOtherCount, TOKENBASICINFO* pTokens,
                             DWORD* pTokensSize);
typedef int (*PFN_GetPasscode)(LONG handle, const char* pPin, char* pPasscode, char* pNextPasscode,
                               char* pTokencode, char* pNextTokencode);
typedef int (*PFN_GetTokenError)(LONG handle, TOKENERRORINFO* pError);
typedef int (*PFN_CloseTokenService)(LONG handle);
typedef int (*PFN_SetTokenTime)(LONG handle, int64_t time);

// Results of StartSoftID.
enum SOFTID_START_RESULT {
    SOFTID_STARTED = 1,
    SOFTID_CANNOTRUN = 2,
    SOFTID_DEAD = 3,
    SOFTID_ERROR = 4,
};
