#pragma once
// Registration with the agent: the message types a client accepts, who it is,
// and the agent's answer (or its notice that another application registered).
#include <string>

#include "Common/TLV/CIPCTLV.h"

class CMessageTypeBitmapTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_MESSAGE_TYPE_BITMAP = 1,   // 32-bit, bit t accepts IPC_MESSAGE_TYPE t
        TYPE_APPLICATION_NAME = 2,      // string
        TYPE_NOTIFICATION_FLAG = 3,     // basic value: 1 notice, 0 answer
        TYPE_PID = 4,                   // 32-bit signed
        TYPE_APP_OPERATING_MODE = 5,    // 32-bit
        TYPE_ACTIVE_CLIENT_POLICY = 6,  // 32-bit
        TYPE_NUM_SAME_APP_REGISTRATION = 7,
        TYPE_TOKEN = 8,  // string
    };

    // A registration or an answer holding the bitmap.
    CMessageTypeBitmapTlv(long& rStatus, const unsigned int& rMessageTypeBitmap);
    // A received registration or answer: id 0 and type 5 only.
    CMessageTypeBitmapTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    long GetMessageTypeBitmap(unsigned int& bitmap) const;

    long SetApplicationName(const std::string& name);
    long SetApplicationName(const char* name);
    long GetApplicationName(std::string& name) const;

    long SetNotificationFlag(bool flag);
    // False when the attribute is absent.
    long GetNotificationFlag(bool& flag) const;

    long SetPID(const int& pid);
    long GetPID(int& pid) const;

    long SetAppOperatingMode(unsigned int mode);
    long GetAppOperatingMode(unsigned int& mode) const;
    long SetActiveClientPolicy(unsigned int policy);
    long GetActiveClientPolicy(unsigned int& policy) const;
    long SetNumSameAppRegistration(unsigned int count);
    long GetNumSameAppRegistration(unsigned int& count) const;

    long SetToken(const std::string& token);
    long SetToken(const char* token);
    long GetToken(std::string& token) const;
};
