// The core's answers to the library's workers that the lifecycle and event
// delivery need: prompts, window hints, statistics and the active host go to
// the event manager; connection questions go to the connection manager.
#include "Api/AgentIfc.h"
#include "Api/ApplicationRequest.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/VPNStats.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "TestSeams.h"

void ClientIfcInternal::setUserPrompt(const ConnectPromptInfo& connectPromptInfo)
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Received when API service not ready");
        return;
    }
    // The non-event model delivers the prompt once the prompts lock is let
    // go: the application may answer inside its callback, and that answer
    // carries the attempt on through its waits, while the agent's state
    // prompts come through here on the IPC thread.
    EventMgr::NoticeHold deliverAfterLock(*mo_EventMgr);
    {
        CAutoLock guard(m_clientIfcPromptsLock);
        ConnectPromptInfo prompt(connectPromptInfo);
        if (isConnectRequestActive()) {
            prompt.setSubmitButtonState(DISABLED);
        }
        const long status = mo_EventMgr->setConnectPromptInfo(prompt);
        if (status != 0) {
            CAPPLOG_RC(status == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? DBG_Informational : DBG_Error,
                       "EventMgr::setConnectPromptInfo", status, nullptr);
            return;
        }
        if (prompt.getConnectPromptType() != STATUS) {
            if (isEventShutdown()) {
                CAPPLOG_DEBUG(DBG_Warning, "Received when API service not ready.");
            } else {
                mo_EventMgr->setWMHint(OPEN, CONNECT);
            }
        }
        if (!prompt.getMessage().empty()) {
            CAppLog::LogMessage(Logging::MID_PXNAPI_I_NOTICE, "prompt", prompt.getMessage().c_str());
        }
        if (mo_ConnectMgr != nullptr) {
            mo_ConnectMgr->onUserPromptRequested(prompt);
        }
    }
    // A group listing ends with the gateway's form, which holds the list:
    // nothing is submitted, and the attempt ends without a word to the
    // gateway.
    if (connectPromptInfo.getConnectPromptType() == STATUS || connectPromptInfo.isAgentRequest() ||
        mo_ConnectMgr == nullptr) {
        return;
    }
    const std::shared_ptr<ApplicationRequest> request = openConnectRequest();
    if (request == nullptr || request->kind() != RequestKind_GroupList ||
        mo_ConnectMgr->applicationRequest() != request) {
        return;
    }
    request->end(RequestOutcome_Done, "");
    TestSeams::PausePoint("group-list-ended");
    if (isUsingEventModel()) {
        mo_ConnectMgr->endAfterGroupList();
    }
}

void ClientIfcInternal::setWMHint(WMHint hint, WMHintReason hintReason)
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Received when API service not ready.");
        return;
    }
    mo_EventMgr->setWMHint(hint, hintReason);
}

void ClientIfcInternal::setStats(const VPNStats& stats)
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return;
    }
    VPNStats copy(stats);
    mo_EventMgr->setStats(&copy);
}

bool ClientIfcInternal::isConnectRequestActive()
{
    return mo_ConnectMgr != nullptr && mo_ConnectMgr->isConnectRequestActive();
}

bool ClientIfcInternal::isVPNServiceReady()
{
    // Ready once attach has finished, not as soon as the agent link is up:
    // an agent request handled between the two (a connect, a proxy prompt)
    // stays pending until attach itself acts on it.
    return mo_EventMgr != nullptr && mo_EventMgr->isAttached();
}

bool ClientIfcInternal::isAgentLinkUp()
{
    // Attached once (the flag stays after a lost link) and the link is up now.
    return mo_AgentIfc != nullptr && mo_AgentIfc->isConnectedToAgent() && mo_AgentIfc->IsIpcConnected();
}

bool ClientIfcInternal::suppressConnectionErrorPopups()
{
    CAutoLock guard(m_clientIfcLock);
    return m_bSuppressConnectionErrorPopups;
}

bool ClientIfcInternal::isLastConnectType(ConnectPromptType connPromptType)
{
    return mo_ConnectMgr != nullptr && mo_ConnectMgr->isLastConnectType(connPromptType);
}

void ClientIfcInternal::activateConnectMgrTunnelInitiationCompletionEvent()
{
    if (mo_ConnectMgr == nullptr) {
        return;
    }
    const long status = mo_ConnectMgr->activateTunnelInitiationCompletionEvent();
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "ConnectMgr::activateTunnelInitiationCompletionEvent", status, nullptr);
    }
}

void ClientIfcInternal::dropConnectAttemptEvents()
{
    if (mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->dropConnectAttemptEvents();
    }
}

void ClientIfcInternal::setExternalSSOLogoutUrlFromAgent(const std::string& logoutUrl)
{
    if (mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->setExternalSSOLogoutUrlFromAgent(logoutUrl);
    }
}
