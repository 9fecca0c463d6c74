#pragma once
// The enrollment client asks the agent to start a certificate enrollment
// through the given host.
#include <string>

#include "Common/TLV/CIPCTLV.h"

class NotifyAgentTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_SCEP_HOST_URL = 2,  // string; type 1 is not used
    };

    // Every constructor accepts only id 31 (else TLV_ERROR_BAD_PARAMETER); the
    // type is always MESSAGE_TYPE_AGENT_BOUND.
    NotifyAgentTlv(long& rStatus, IPC_MESSAGE_ID messageId);
    NotifyAgentTlv(long& rStatus, IPC_MESSAGE_ID messageId, IIpcResponseCB* pIpcResponseCB);
    NotifyAgentTlv(long& rStatus, IPC_MESSAGE_ID messageId, CIpcResponseInfo& rIpcResponseInfo);
    // A received notice of type 7 whose id is also the expected one.
    NotifyAgentTlv(long& rStatus, const CIpcMessage& rIpcMessage, IPC_MESSAGE_ID expectedMessageID);

    long SetSCEPHostUrl(const std::string& value);
    long GetSCEPHostUrl(std::string& value) const;

private:
    // Logs a failed base and checks the id; rStatus receives the outcome.
    void validate(long& rStatus, IPC_MESSAGE_ID messageId) const;
    static long validateMessageId(IPC_MESSAGE_ID messageId);
};
