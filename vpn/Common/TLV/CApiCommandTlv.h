#pragma once
// Commands between the agent and the connecting client: start a connection,
// choose a host, a certificate about to expire.
#include <string>

#include "Common/TLV/CIPCTLV.h"

class CApiCommandTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_STRING_PARAM = 1,  // string
    };

    // Each id must be 20, 22 or 34.
    CApiCommandTlv(long& rStatus, IPC_MESSAGE_ID messageId);
    CApiCommandTlv(long& rStatus, IPC_MESSAGE_ID messageId, IIpcResponseCB* pIpcResponseCB);
    CApiCommandTlv(long& rStatus, IPC_MESSAGE_ID messageId, CIpcResponseInfo& rIpcResponseInfo);
    // A received command of type 12 whose id is the expected one.
    CApiCommandTlv(long& rStatus, const CIpcMessage& rIpcMessage, IPC_MESSAGE_ID expectedCmdMessageID);

    long SetStringParam(const std::string& param);
    long GetStringParam(std::string& param) const;

private:
    bool isCommandId() const;
};
