// What the manager hands to its later parts: single sign-on and the
// agent's own requests (user authentication, downloader arguments,
// certificate expiry). Until those parts exist each step logs
// that it is not available; the agent's requests are taken and left
// unanswered, as an agent that asks a client without these parts expects.
#include "Api/ConnectMgr.h"

#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CIpcMessage.h"

void ConnectMgr::cleanupSsoData()
{
    // No single sign-on session is ever opened yet: nothing to drop.
}

void ConnectMgr::handleSsoLogout()
{
    // No single sign-on session is ever opened yet: nothing to end.
}

void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string&)
{
    CAPPLOG_DEBUG(DBG_Informational, "Single sign-on logout from the agent is not available yet");
}

long ConnectMgr::processUserAuthenticationIpcMessage(CIpcMessage& message)
{
    CAPPLOG_DEBUG(DBG_Warning, "Agent user authentication (id %u) is not available yet",
                  static_cast<unsigned>(message.GetMessageId()));
    return 0;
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

