/*
 * Wraps an agent-bound notice that carries a host URL as its one attribute. The constructors
 * differ in how the base is set up, then share validate, which keeps a base failure or tests the
 * id; the URL accessors go straight to the base's string helpers.
 */
#include "Common/TLV/NotifyAgentTlv.h"

#include "Common/Logging/CAppLog.h"

NotifyAgentTlv::NotifyAgentTlv(long& rStatus, IPC_MESSAGE_ID messageId)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_AGENT_BOUND)
{
    validate(rStatus, messageId);
}

NotifyAgentTlv::NotifyAgentTlv(long& rStatus, IPC_MESSAGE_ID messageId, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_AGENT_BOUND, pIpcResponseCB)
{
    validate(rStatus, messageId);
}

NotifyAgentTlv::NotifyAgentTlv(long& rStatus, IPC_MESSAGE_ID messageId, CIpcResponseInfo& rIpcResponseInfo)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_AGENT_BOUND, rIpcResponseInfo)
{
    validate(rStatus, messageId);
}

NotifyAgentTlv::NotifyAgentTlv(long& rStatus, const CIpcMessage& rIpcMessage, IPC_MESSAGE_ID expectedMessageID)
    : CIPCTLV(rStatus, rIpcMessage)
{
    // This tests the id the caller expects, not the one received. The next line compares the
    // received id and type, so a message passes only when both steps agree on
    // MESSAGE_ID_NAAT_SCEP_INITIATE.
    validate(rStatus, expectedMessageID);
    refuseUnless(rStatus, GetMessageType() == MESSAGE_TYPE_AGENT_BOUND && GetMessageId() == expectedMessageID);
}

void NotifyAgentTlv::validate(long& rStatus, IPC_MESSAGE_ID messageId) const
{
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV", rStatus);
        return;
    }
    // Reached only with a status of 0, so a base error is never overwritten.
    rStatus = validateMessageId(messageId);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("NotifyAgentTlv::validateMessageId", rStatus);
    }
}

long NotifyAgentTlv::validateMessageId(IPC_MESSAGE_ID messageId)
{
    return messageId == MESSAGE_ID_NAAT_SCEP_INITIATE ? 0L : static_cast<long>(TLV_ERROR_BAD_PARAMETER);
}

long NotifyAgentTlv::SetSCEPHostUrl(const std::string& value) { return addStringValue(TYPE_SCEP_HOST_URL, value); }

long NotifyAgentTlv::GetSCEPHostUrl(std::string& value) const { return getStringValue(TYPE_SCEP_HOST_URL, value); }
