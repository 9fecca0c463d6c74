// What the agent tells or asks the application, carried through the facade:
// notices and exit notices, failure notices, window hints, connect requests,
// proxy prompts and their answers, the active host, host selection and the
// messages the client core handles itself.
#include "Api/AgentIfc.h"

#include "Api/ClientHub.h"
#include "Api/IAgentChannel.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/ProxyPrompt.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/i18n/MsgWithArg.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"

void AgentIfc::sendNotice(std::string notice, MessageType type, bool bClearLastMsg)
{
    mo_ClientIfc.notice(notice, type, bClearLastMsg, false, false, false);
    if (mb_IsGUI) {
        const STATE state = getCurrentState();
        if (state == STATE_DISCONNECTING || (state == STATE_DISCONNECTED && !mo_ClientIfc.isConnectRequestActive())) {
            mo_ClientIfc.setWMHint(OPEN, DISCONNECT);
        }
    }
}

void AgentIfc::sendNotice(MsgWithArg& notice, MessageType type, bool bClearLastMsg)
{
    mo_ClientIfc.notice(notice, type, bClearLastMsg, false, false, false);
    if (mb_IsGUI) {
        const STATE state = getCurrentState();
        if (state == STATE_DISCONNECTING || (state == STATE_DISCONNECTED && !mo_ClientIfc.isConnectRequestActive())) {
            mo_ClientIfc.setWMHint(OPEN, DISCONNECT);
        }
    }
}

void AgentIfc::sendFailureNotice(const std::string& notice, WMHintReason reason)
{
    CAPPLOG_DEBUG(DBG_Warning, "Sending failure notice '%s' to application", notice.c_str());
    if (reason == SERVICEFAILURE) {
        CAutoLock guard(m_AgentIfcLock);
        mb_ConnectedToAgent = false;
    }
    reportDisconnected();
    mo_ClientIfc.notice(notice, MsgType_Info, false, false, false, false);
    if (mb_IsGUI) {
        mo_ClientIfc.setWMHint(OPEN, reason);
    }
}

void AgentIfc::reportDisconnected()
{
    const VPNState previous = mo_ClientIfc.getCurrentState();
    {
        CAutoLock guard(m_StateLock);
        m_CurrentState = STATE_DISCONNECTED;
        m_PreviousSubState = m_CurrentSubState;
        m_CurrentSubState = VCSS_NORMAL;
    }
    mo_ClientIfc.setState(DISCONNECTED, previous, VPNSS_NORMAL, true, false);
    {
        CAutoLock guard(m_StateLock);
        mb_DisconnectAwaited = false;
    }
    mo_ClientIfc.activateConnectMgrTunnelInitiationCompletionEvent();
}

void AgentIfc::endRequests(RequestOutcome outcome, const std::string& reason, bool agentReads)
{
    mo_ClientIfc.agentEnding(outcome, reason, agentReads);
    mo_ClientIfc.endRequests(outcome, reason);
}

void AgentIfc::agentGoing() { mo_ClientIfc.agentEnding(RequestOutcome_AgentLost, std::string(), false); }

void AgentIfc::sessionInfoSettled() { mo_ClientIfc.sessionInfoSettled(); }

void AgentIfc::agentStateReceived() { mo_ClientIfc.agentStateReceived(); }

bool AgentIfc::isAgentStateReceived() { return mp_ApiIpc != nullptr && mp_ApiIpc->isInitialStateReceived(); }

void AgentIfc::endWaitsOnAgent()
{
    // The application's requests end first, and a running attempt is
    // cancelled: the waits it then leaves see the cancel.
    TestSeams::PausePoint("agent-link-ending");
    agentGoing();
    mo_ClientIfc.endRequests(RequestOutcome_AgentLost, std::string());
    TestSeams::PausePoint("agent-requests-ended");
    {
        CAutoLock guard(m_AgentIfcLock);
        if (mb_ConnectNotifyAwaited && mo_AgentConnectNotifyResponseEvent != nullptr) {
            m_agentNotifyConnectResponse = AGENT_NOTIFY_CONNECT_RESPONSE();
            mb_ConnectNotifyAwaited = false;
            mo_AgentConnectNotifyResponseEvent->SetEvent();
        }
    }
    mo_ClientIfc.activateConnectMgrTunnelInitiationCompletionEvent();
}

void AgentIfc::endRequestWithoutAgent()
{
    // An attempt its owner ran was cancelled on that owner when the link
    // went away: its teardown reported its end, whatever state the lost
    // agent said last, and nothing of it comes after that end. What is left
    // is a start the owner handed on (to the downloader) whose tunnel never
    // reported Connected: it cannot come up without the agent either. Once
    // reported, the state says so, and the next failed re-attach leaves it.
    if (!mo_ClientIfc.isStartHandedOn() || getCurrentState() == STATE_DISCONNECTED) {
        return;
    }
    CAPPLOG_DEBUG(DBG_Warning, "The VPN service did not come back: the connection attempt ends");
    reportDisconnected();
}

void AgentIfc::exitNotice(std::string notice, int iReason)
{
    mo_ClientIfc.ExitNotice(notice, iReason);
    // Queued for the application, not yet delivered.
    TestSeams::PausePoint("exit-notice-queued");
}

void AgentIfc::sendDuplicateNotice()
{
    if (mb_IsGUI) {
        mo_ClientIfc.setWMHint(QUIT, SECONDGUISTART);
    }
}

void AgentIfc::sendOtherAppRegNotice(const std::string& strOtherAppType, bool bOtherAppIsPrincipalApp)
{
    if (mb_IsGUI && strOtherAppType == ms_GUI) {
        mo_ClientIfc.setWMHint(bOtherAppIsPrincipalApp ? QUIT : OPEN, SECONDGUISTART);
    }
}

bool AgentIfc::suppressConnectionErrorPopups()
{
    return mo_ClientIfc.suppressConnectionErrorPopups();
}

bool AgentIfc::suppressTerminateErrorPopup(int iTerminateReason)
{
    const bool suppress = iTerminateReason == 7;
    CAPPLOG_DEBUG(DBG_Informational, "AgentIfc :: suppressTerminateErrorPopup[%i]. - [%s]", iTerminateReason,
                  suppress ? "YES" : "NO");
    return suppress;
}

void AgentIfc::requestConnect()
{
    setConnectRequestPending(true);
    if (!mo_ClientIfc.isVPNServiceReady()) {
        CAPPLOG_DEBUG(DBG_Informational, "The agent requested a connection but service isn't ready.");
        return;
    }
    if (isOperatingMode(AutomaticHeadendSelection) && !mo_ClientIfc.isAHSHasRun() &&
        !mo_ClientIfc.IsAHSCachingRestricted()) {
        CAPPLOG_DEBUG(DBG_Informational, "The agent requested a connection but ZHS is running.");
        return;
    }
    if (getCurrentState() != STATE_DISCONNECTED) {
        return;
    }
    const bool started = mo_ClientIfc.connect(mo_ClientIfc.getDefaultHostName(), CO_AGENT);
    setConnectRequestPending(false);
    if (!started) {
        CAPPLOG_ERROR_RC("ClientIfc::connect", GLOBAL_ERROR_UNEXPECTED);
    }
}

bool AgentIfc::isConnectRequestPending()
{
    CAutoLock guard(m_AgentIfcLock);
    return mb_ConnectRequestPending;
}

void AgentIfc::setConnectRequestPending(bool bPending)
{
    CAutoLock guard(m_AgentIfcLock);
    mb_ConnectRequestPending = bPending;
}

bool AgentIfc::isTerminateRequestPending()
{
    CAutoLock guard(m_AgentIfcLock);
    return mb_TerminateRequestPending;
}

void AgentIfc::setTerminateRequestPending(bool bPending)
{
    CAutoLock guard(m_AgentIfcLock);
    mb_TerminateRequestPending = bPending;
}

void AgentIfc::setProxy(ProxyIfc* proxy)
{
    if (proxy == nullptr) {
        return;
    }
    auto copy = std::make_unique<ProxyIfc>(*proxy);
    CAutoLock guard(m_AgentIfcLock);
    mo_proxy = std::move(copy);
}

std::unique_ptr<ProxyIfc> AgentIfc::copyProxy()
{
    CAutoLock guard(m_AgentIfcLock);
    if (mo_proxy == nullptr) {
        return nullptr;
    }
    return std::make_unique<ProxyIfc>(*mo_proxy);
}

void AgentIfc::openProxyPrompt(const ProxyIfc& proxy)
{
    auto copy = std::make_unique<ProxyIfc>(proxy);
    CAutoLock guard(m_AgentIfcLock);
    mo_promptedProxy = std::move(copy);
}

bool AgentIfc::isProxyPromptOpenFor(const std::string& server, const std::string& realm)
{
    CAutoLock guard(m_AgentIfcLock);
    return mo_promptedProxy != nullptr && isSameProxy(*mo_promptedProxy, server, realm);
}

void AgentIfc::closeProxyPrompt()
{
    CAutoLock guard(m_AgentIfcLock);
    mo_promptedProxy.reset();
}

bool AgentIfc::isSameProxy(const ProxyIfc& proxy, const std::string& server, const std::string& realm)
{
    return CStringUtils::toLower(proxy.getProxyHost()) == CStringUtils::toLower(server) &&
           proxy.getProxyRealm() == realm;
}

bool AgentIfc::sendProxyPrompts(ConnectPromptInfo& prompt)
{
    if (!mo_ClientIfc.isVPNServiceReady()) {
        mb_AgentRequestPending = true;
        return false;
    }
    mb_AgentRequestPending = false;
    mo_ClientIfc.setUserPrompt(prompt);
    return !mb_AgentRequestPending;
}

void AgentIfc::offerPendingProxyPrompt()
{
    if (mb_AgentRequestPending && mp_ApiIpc != nullptr) {
        mp_ApiIpc->offerHeldPrompt();
    }
}

void AgentIfc::sendResponse(ConnectPromptInfo& prompt)
{
    if (prompt.getConnectPromptType() != PROXY) {
        return;
    }
    {
        CAutoLock guard(m_AgentIfcLock);
        if (mo_promptedProxy == nullptr) {
            // No question of the agent is open: these answers belong to
            // none of its requests, and no credentials held for another
            // answer go out in their name.
            CAPPLOG_DEBUG(DBG_Error, "Proxy answer without a held proxy request");
            mo_proxy.reset();
        } else {
            ProxyPrompt::transferFromConnectPromptInfo(*mo_promptedProxy, prompt);
            mo_proxy = std::move(mo_promptedProxy);
        }
    }
    // Without a held proxy this ends in the failure notice.
    mp_ApiIpc->processProxyAuth();
    CAutoLock guard(m_AgentIfcLock);
    mo_proxy.reset();
}

void AgentIfc::setActiveHost(const std::string& activeHost, ConnectProtocolType vpnProtocol,
                             bool bActiveHostFriendlyName)
{
    mo_ClientIfc.deliverActiveHost(activeHost, vpnProtocol, bActiveHostFriendlyName);
}

void AgentIfc::setHostSelection(const std::string& host)
{
    mp_ApiIpc->setHostSelection(host);
}

bool AgentIfc::isHostSelectionRequestHeld()
{
    return mp_ApiIpc->isHostSelectionRequestHeld();
}

void AgentIfc::startAHS(unsigned int uiReason)
{
    ProxyIfc proxy(BasicProxy, false);
    mo_ClientIfc.startAHS(uiReason, proxy);
}

long AgentIfc::forwardIPCMessage(CIpcMessage* pIpcMessage)
{
    return mo_ClientIfc.handleIpcMessage(pIpcMessage) ? 0L : static_cast<long>(GLOBAL_ERROR_UNEXPECTED);
}
