#pragma once
// The agent's question about the local-LAN preference and the client's
// answer, which carries the flag as a basic value (TYPE_LOCAL_LAN_FLAG).
#include "Common/TLV/CIPCTLV.h"

class CLocalLAN : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_LOCAL_LAN_FLAG = 1,  // basic value
    };

    // A question that expects an answer through the callback.
    CLocalLAN(long& rStatus, IIpcResponseCB* pIpcResponseCB);
    // The answer to a received question.
    CLocalLAN(long& rStatus, CIpcResponseInfo& rIpcResponseInfo);
    // A received message: id 7 and type 12 only.
    CLocalLAN(long& rStatus, const CIpcMessage& rIpcMessage);
};
