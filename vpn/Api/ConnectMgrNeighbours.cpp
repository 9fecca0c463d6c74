// What the manager hands to its later parts: the posture
// library and the agent's own requests (downloader arguments, certificate
// expiry). Until those parts exist each step logs
// that it is not available; the agent's requests are taken and left
// unanswered, as an agent that asks a client without these parts expects.
#include "Api/ConnectMgr.h"

#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CIpcMessage.h"

void ConnectMgr::freeRlmApi(const std::string&)
{
    // The posture library is never loaded yet: nothing to release.
    CAutoLock guard(m_FreeRLMLock);
}

long ConnectMgr::processDnldrArgsRequest(CIpcMessage& message)
{
    CAPPLOG_DEBUG(DBG_Warning, "Downloader arguments (id %u) are not available yet",
                  static_cast<unsigned>(message.GetMessageId()));
    return 0;
}

long ConnectMgr::processWarnCertExpiryIpcMessage(CIpcMessage& message)
{
    CAPPLOG_DEBUG(DBG_Warning, "Certificate expiry warnings (id %u) are not available yet",
                  static_cast<unsigned>(message.GetMessageId()));
    return 0;
}

bool ConnectMgr::processRLMData()
{
    // No posture scanner can be launched yet: a gateway that demands one
    // gets a failed attempt with the reason stored for the user.
    mo_ConnectIfcData.setRlmErrorText("Posture assessment is not available on this client.");
    CAPPLOG_DEBUG(DBG_Error, "Posture assessment requested by the secure gateway is not available");
    return false;
}

std::string ConnectMgr::logAndRetreiveRLMOrKelpwatchErrorText()
{
    std::string text = mo_ConnectIfcData.getRlmErrorText();
    if (text.empty()) {
        text = mo_ConnectIfcData.getKelpwatchText();
    }
    CAPPLOG_DEBUG(DBG_Error, "%s", text.c_str());
    return text;
}
