#pragma once
// Drives the software-token service to produce one-time passcodes and token
// codes for a PIN. The service is never present on this platform and nothing
// binds its entry points, so every code request fails with
// RSASECURIDSDI_ERROR_DLL_UNAVAILABLE; the rest is the behaviour for a
// binding that provides them.
//
//   long status = 0;
//   CRSASecurIDSDI token(status);
//   if (token.IsTokenSoftwareAvailable() && token.GenerateCodes(pin, false) == 0) {
//       SecureString<std::string> code;
//       token.GetCode(true, code);
//   }
//
// A passcode is never handed out twice within 61 seconds, by any instance:
// the used ones are kept process-wide. To get a fresh one the token's clock
// is moved ahead a minute at a time and moved back at the next fresh request.
#include <cstdint>
#include <map>
#include <string>

#include "Common/Base/CManualLock.h"
#include "Common/Base/SecureString.h"
#include "Common/SDI/RSATokenServiceTypes.h"
#include "PlatformTypes.h"
#include "StatusCode.h"
#include "errors/RSASECURIDSDIErrors.h"

class CRSASecurIDSDI {
public:
    typedef SecureString<std::string> Code;

    explicit CRSASecurIDSDI(long& rStatus);
    virtual ~CRSASecurIDSDI();
    CRSASecurIDSDI(const CRSASecurIDSDI&) = delete;
    CRSASecurIDSDI& operator=(const CRSASecurIDSDI&) = delete;

    bool IsTokenSoftwareAvailable() const { return m_bTokenSoftwareAvailable; }

    // Fetches codes for the PIN whose passcode has not been used yet; a
    // continuation keeps the token clock where an earlier request left it.
    long GenerateCodes(const std::string& pin, bool bContinuation);
    // The current passcode (true) or token code (false) of the last fetch.
    long GetCode(bool bPasscode, Code& rCode) const;
    // The next passcode or token code, waiting for the service to move on
    // when it gave the same code twice; the next passcode counts as used.
    long GetNextCode(bool bPasscode, Code& rCode);

    // Any thread: ends the waits of GenerateCodes and GetNextCode at their
    // next check. It stays pending until ResetRequestCancel.
    void RequestCancel();
    void ResetRequestCancel();

private:
    friend class TokenServiceBinding;  // the tests' stand-in for the service

    bool isRequestCanceled();
    long StartDLL();
    void StopDLL();
    long GetCodes();
    long GetErrorInfo();
    int64_t getTokenTime() const;
    long setTokenTime(int64_t time);
    long resetTokenTime();
    long advanceTokenTime(uint32_t seconds);
    void SecureZeroCodes();
    void SecureZeroPIN();
    void logServiceError(const char* pServiceFunction, long status);
    static bool isUsed(const std::string& passcode);
    static void pruneUsed(int64_t now);
    static void recordUsed(const std::string& passcode, int64_t time);

    PFN_StartSoftID m_pfnStartSoftID = nullptr;
    PFN_StopSoftID m_pfnStopSoftID = nullptr;
    PFN_GetPRNInfo m_pfnGetPRNInfo = nullptr;
    PFN_AddPINToPRN m_pfnAddPINToPRN = nullptr;
    PFN_OpenTokenService m_pfnOpenTokenService = nullptr;
    PFN_EnumToken m_pfnEnumToken = nullptr;
    PFN_GetPasscode m_pfnGetPasscode = nullptr;
    PFN_GetTokenError m_pfnGetTokenError = nullptr;
    PFN_CloseTokenService m_pfnCloseTokenService = nullptr;
    PFN_SetTokenTime m_pfnSetTokenTime = nullptr;

    Code m_strPasscode;
    Code m_strNextPasscode;
    Code m_strTokencode;
    Code m_strNextTokencode;
    Code m_strPIN;
    LONG m_DllServiceHandle = 0;
    TOKENERRORINFO m_tokenErrorInfo;
    uint32_t m_tokenTimeDelta = 0;
    int64_t m_codesTimeStamp = 0;
    bool m_bStarted = false;
    bool m_bUseNewInterfaces = true;
    bool m_bTokenSoftwareAvailable = false;
    bool m_bRequestCanceled = false;  // guarded by m_CancelLock
    CManualLock m_CancelLock{500};
};
