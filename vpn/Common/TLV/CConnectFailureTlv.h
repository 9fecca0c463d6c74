#pragma once
// The agent's report that its connection attempt failed, and why.
#include "Common/TLV/CIPCTLV.h"
#include "ConnectFailureReason.h"

class CConnectFailureTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_FAILURE_REASON = 1,  // 32-bit CONNECT_FAILURE_REASON
    };

    explicit CConnectFailureTlv(long& rStatus);
    // A received report; neither its id nor its type is checked, the caller
    // routes by id.
    CConnectFailureTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    long SetFailureReason(CONNECT_FAILURE_REASON reason);
    long GetFailureReason(CONNECT_FAILURE_REASON& reason) const;
};
