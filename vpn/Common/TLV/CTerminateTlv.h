#pragma once
// The agent's order to the client application to exit.
#include "Common/TLV/CIPCTLV.h"

class CTerminateTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_REASON_CODE = 1,  // basic value
        TYPE_DELAY_LIMIT = 2,  // 64-bit, milliseconds
    };

    enum REASON_CODE : unsigned short {
        RC_UNKNOWN = 0,
        RC_SYSTEM_SHUTDOWN = 1,
        RC_SERVICE_FAILURE = 2,
        RC_SERVICE_STOPPED = 3,
        RC_USER_LOGOFF = 4,
        RC_SOFTWARE_UPDATE = 5,
        RC_SOFTWARE_UNINSTALL = 6,
        RC_SBL_BYPASS = 7,
        RC_USER_TUNNEL_STARTED = 8,
    };

    explicit CTerminateTlv(long& rStatus);
    // A received terminate order: id 8 and type 3 only.
    CTerminateTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    long SetReasonCode(REASON_CODE reason);
    // Writes the reason only when the attribute is read.
    long GetReasonCode(REASON_CODE& reason) const;
    long SetDelayLimit(unsigned long delayMs);
    long GetDelayLimit(unsigned long& delayMs) const;

    // "UNLISTED" for a value outside the list.
    static const char* GetReasonCodeText(REASON_CODE reason);
};
