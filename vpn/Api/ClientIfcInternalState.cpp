// The core's state machinery: every tunnel state the agent reports, every
// state the core asserts itself and every re-run after a network change
// arrives at setState, which tells the event manager, keeps the connection
// manager's request in step, runs the side effects of a connect or a
// disconnect, and publishes what the user should see. The tables that turn a
// state into its display text and its user message live here too.
//
// setState holds no lock across its steps: it runs on the IPC thread, the
// application's thread and the connection manager's thread, and each shared
// field is read or written under its own lock at the moment of use.
#include <ctime>

#include "Api/AgentIfc.h"
#include "Api/ApplicationRequest.h"
#include "Api/ClientIfcHub.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/LocalRequest.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/SCEPIfc.h"
#include "Api/StateTexts.h"
#include "Api/VPNStats.h"
#include "Common/Base/CTimeVal.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/UITranslator.h"
#include "TestSeams.h"


// ---- the state change

void ClientIfcInternal::setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                                 bool bOnlyUpdateUI, bool bProcessingInitialState)
{
    // Counted before anything of it is stored: a refresh of the state that
    // read it before this one came shows nothing after it.
    mo_EventMgr->stateHandlingBegins();
    handleState(state, previousState, subState, bUpdateStateMsg, bOnlyUpdateUI, bProcessingInitialState);
}

void ClientIfcInternal::handleState(VPNState state, VPNState previousState, VPNSubState subState,
                                    bool bUpdateStateMsg, bool bOnlyUpdateUI, bool bProcessingInitialState)
{
    // Held through the state's handling, whose clean-up may end the attempt
    // that carries it; the requests learn from the state once what it shows
    // is queued.
    const std::shared_ptr<ApplicationRequest> connectRequest = openConnectRequest();
    // Whether a Disconnected came during a connect attempt is read once, as
    // it comes: the attempt's owner may end the attempt on its own thread
    // while this one is handled (the state's clean-up is left to it), and a
    // Disconnected that came during the attempt is the attempt's to report,
    // through its end, never a session-ended line after that end. Only a
    // clean-up run here, on this thread, decides it anew (applyState). No
    // other state reads it.
    const bool attemptAtArrival =
        state == DISCONNECTED && mo_ConnectMgr != nullptr && mo_ConnectMgr->isConnectRequestActive();
    markTunnelLeft(state, connectRequest);
    applyState(state, previousState, subState, bUpdateStateMsg, bOnlyUpdateUI, bProcessingInitialState,
               attemptAtArrival);
    settleRequestsAfterState(state, bOnlyUpdateUI, bProcessingInitialState, connectRequest);
    TestSeams::PausePoint("state-handled");
}

void ClientIfcInternal::applyState(VPNState state, VPNState previousState, VPNSubState subState,
                                   bool bUpdateStateMsg, bool bOnlyUpdateUI, bool bProcessingInitialState,
                                   bool attemptInProgress)
{
    // attemptInProgress: whether a connect attempt is in progress as this
    // thread knows it (see setState); a clean-up run here updates it.
    CAPPLOG_VERBOSE(CLC_VPN_STATE, CUST_LOG_LEVEL_1, "setState state=%i previousState=%i subState=%i",
                    static_cast<int>(state), static_cast<int>(previousState), static_cast<int>(subState));

    const NetStates net = netStates();
    const std::string stateText = (state == CONNECTED && isOperatingMode(Quarantined))
                                      ? StateTexts::getQuarantinedStatusText()
                                      : StateTexts::getStateText(state, subState, net.netEnv, std::string());
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_STATE, stateText.c_str(), StateTexts::getNetEnvText(net.netEnv, false).c_str(),
                        StateTexts::getNetCtrlText(net.netCtrl).c_str(), StateTexts::getNetTypeText(net.netType).c_str());

    if (isEventShutdown() || mo_ConnectMgr == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Received when API service not ready.");
        return;
    }

    CONNECT_FAILURE_REASON cfr = CFR_NONE;
    bool deferred = false;
    bool deliver = true;
    if (state == DISCONNECTING && mo_EventMgr->getState() == DISCONNECTED) {
        return;
    }
    if (state == DISCONNECTING) {
        // Between the look at what was shown last and the showing.
        TestSeams::PausePoint("disconnecting-checked");
    }
    if (state == DISCONNECTED) {
        if (mo_ConnectMgr->isConnectRequestActive() && mo_ConnectMgr->hasLocalRequestOfType(RequestType_PKCS12)) {
            CAPPLOG_DEBUG(DBG_Warning, "Supressing disconnected state since we have a connect request active!");
            return;
        }
        bool bookkeeping = false;
        if (!bOnlyUpdateUI) {
            if (mo_AgentIfc != nullptr) {
                cfr = mo_AgentIfc->GetConnectionFailure(true);
            }
            const bool networkAllowsBackup =
                !isOperatingMode(NetworkIssue) || getCurrentNetEnvState() == NES_NO_DNS_CONNECTIVITY;
            if (networkAllowsBackup && cfr == CFR_HOST_UNREACHABLE && !mo_ConnectMgr->getBackupHostList().empty()) {
                // The next backup gateway is tried instead of reporting the
                // failure.
                const long status = mo_ConnectMgr->AttemptBackupServers(isUsingEventModel());
                if (status != 0) {
                    CAPPLOG_ERROR_RC("ConnectMgr::AttemptBackupServers", status);
                }
                return;
            }
            bookkeeping = true;
        } else {
            bookkeeping = isOperatingMode(NetworkIssue);
        }
        if (bookkeeping && !(previousState == DISCONNECTED && !mo_ConnectMgr->isConnectRequestActive())) {
            if (m_disconnectTime != 0) {
                CTimeVal now;
                now.TimeStamp();
                m_disconnectTime = static_cast<time_t>(now.GetSeconds());
            }
            // The clean-up reports as itself, also inside a refresh.
            const EventMgr::StateAsRead::Aside cleanUp;
            if (!mo_ConnectMgr->setConnectRequestComplete(isUsingEventModel())) {
                attemptInProgress = mo_ConnectMgr->isConnectRequestActive();
            }
            deferred = mo_ConnectMgr->isLastConnectType(SINGLESIGNON) && previousState != UNKNOWN &&
                       !mo_ConnectMgr->isAuthCancelled();
            unsetOperatingMode(SCEPMode);
            // Between the clean-up, left to the attempt's owner or run here,
            // and what the state shows.
            TestSeams::PausePoint("disconnected-bookkeeping-done");
        }
        if ((mo_EventMgr->getState() == DISCONNECTED && mo_ConnectMgr->isConnectRequestActive()) || deferred) {
            deliver = false;
        }
    }

    if (deliver) {
        // A state not learned yet reaches the application as disconnected,
        // with its own text.
        const long status = mo_EventMgr->setState(state == UNKNOWN ? DISCONNECTED : state, subState, stateText, true);
        if (status != 0) {
            CAPPLOG_RC(status == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? DBG_Informational : DBG_Error,
                       "EventMgr::setState", status, nullptr);
            deferred = true;
        }
        if (state == CONNECTED) {
            // Between the state and what it shows (the host line).
            TestSeams::PausePoint("connected-state-queued");
        }
    }

    if (state == DISCONNECTED) {
        if (previousState == UNKNOWN || previousState == DISCONNECTING) {
            setWMHint(REFRESHHOSTNAMES, DISCONNECT);
        }
        CAutoLock guard(m_clientIfcInformAgentOfSCEPLock);
        m_bInformedAgentOfSCEP = false;
    }

    if (state == CONNECTED && previousState != CONNECTED) {
        m_disconnectTime = 1;
        RefreshPreferences();
        processMinimize();
        {
            CAutoLock guard(m_clientIfcLock);
            m_lastVpnError = VPNSuccess;
        }
        // The connection manager is asked with the enrollment lock free:
        // the manager's lock comes first (its direct-model clean-up reports
        // DISCONNECTED, which clears the mark under this lock).
        if (!bOnlyUpdateUI && !informedAgentOfSCEP() && mo_ConnectMgr->ShouldAutoSCEPEnroll(true)) {
            informAgentOfAutoScep(mo_ConnectMgr->getConnectHost());
        }
    }

    if (!deferred) {
        setCurrentStatePrompts(state, previousState, subState, bUpdateStateMsg, bProcessingInitialState,
                               attemptInProgress);
        setCurrentStateErrorMessage(state, cfr);
    }

    if (!bOnlyUpdateUI && isOperatingMode(Management)) {
        if (state == DISCONNECTED && previousState != UNKNOWN) {
            ExitNotice("The management tunnel has been terminated, exiting.", 100007);
            return;
        }
        if (state == CONNECTED) {
            ExitNotice("The management tunnel has been established, exiting.", 100006);
            return;
        }
    }

    if (state == DISCONNECTED || state == CONNECTED) {
        mo_ConnectMgr->cancelAuthIdleTimer();
    }

    if (!bOnlyUpdateUI && state == DISCONNECTED && isOperatingMode(AutomaticHeadendSelection)) {
        ProxyIfc noProxy(BasicProxy, false);
        m_upHub->startAHS(5, noProxy);
    }
}

// ---- what the user sees of a state

void ClientIfcInternal::setCurrentStatePrompts(VPNState state, VPNState previousState, VPNSubState subState,
                                               bool bUpdateStateMsg, bool bProcessingInitialState,
                                               bool attemptInProgress)
{
    const NetStates net = netStates();
    const NETENV_STATE netEnv = net.netEnv;
    const NETENV_STATE previousNetEnv = net.previousNetEnv;
    const NETCTRL_STATE netCtrl = net.netCtrl;
    const bool authCancelled = mo_ConnectMgr != nullptr && mo_ConnectMgr->isAuthCancelled();
    bool changed = bProcessingInitialState || authCancelled || state != previousState || netEnv != previousNetEnv;
    if (!changed && previousState == RECONNECTING) {
        changed = getPreviousSubState() != subState;
    }

    MsgWithArg message;
    ConnectPromptInfo prompt(translated(UITranslator::Connect));
    const std::string notAvailable = translated(UITranslator::NotAvailable);
    std::string policyText;
    bool updatePrompts = false;
    bool showPolicyMessage = false;
    bool isStateMessage = false;

    if (state == DISCONNECTED) {
        if (isOperatingMode(NetworkIssue)) {
            updatePrompts = true;
        } else if (isOperatingMode(AlwaysOnVpn)) {
            updatePrompts = !attemptInProgress;
        }
        if (isOperatingMode(AlwaysOnVpn) && isOperatingMode(AutomaticHeadendSelection)) {
            m_upHub->deliverActiveHost("Automatic Selection", PROTOCOL_TYPE_UNKNOWN, false);
        }
    } else if (state == CONNECTED) {
        AgentIfc* agent = getAgentIfc(false);
        std::string accessPolicyMessage = notAvailable;
        changed = false;
        if (agent != nullptr) {
            const VPNStats stats = agent->getStats();
            changed = stats.hasSessionInfo();
            accessPolicyMessage = stats.getStatValue(VPNStats::KPXMessage);
        }
        const bool policyPresent = accessPolicyMessage != notAvailable;
        m_bSuppressMinimizeOnConnect = false;
        showPolicyMessage = policyPresent && previousState == CONNECTING;
        if (!isOperatingMode(Quarantined)) {
            policyText = translated(
                             "Security policies were applied to your session, access to some resources may be "
                             "blocked. Your system administrator provided the following information to help you "
                             "understand and remedy the security conditions:") +
                         "\n\n" + accessPolicyMessage;
        } else {
            m_bSuppressMinimizeOnConnect = showPolicyMessage;
            if (policyPresent) {
                prompt.addPromptEntry(new PromptEntry(PromptEntry::Banner,
                                                      translated("Quarantine Remediation Messages"), Prompt_Banner,
                                                      accessPolicyMessage, PromptEntryBase::EmptyLabelValues));
            }
            if (isOperatingMode(AlwaysOnVpn)) {
                prompt.setSubmitButtonName(translated("Reconnect"));
                message.setMessage("To attempt a normal connection, select Reconnect.");
                if (mo_ConnectMgr != nullptr) {
                    mo_ConnectMgr->SetQuarantinedReconnect(true);
                }
            } else {
                prompt.setSubmitButtonName(translated("Disconnect"));
                message.setMessage("To attempt a normal connection please reconnect.");
            }
            updatePrompts = true;
            showPolicyMessage = false;
        }
        // The current set has one lock, the core's: its readers (the
        // manager's cancel, an answer being taken) copy it under that lock.
        CAutoLock guard(m_clientIfcLock);
        if (mp_currentConnectPromptInfo != nullptr) {
            mp_currentConnectPromptInfo->reset();
            mb_currentPromptCanceled = false;
        }
    }

    if (message.isMessageEmpty() && bUpdateStateMsg && changed) {
        getStateMessage(state, previousState, subState, netEnv, message);
        isStateMessage = true;
    }

    if (updatePrompts) {
        const std::string statusText = getNetworkStatusText(state, subState, netEnv, netCtrl);
        prompt.insertPromptEntry(new PromptEntry(PromptEntry::NetAccess, statusText, Prompt_Header,
                                                 PromptEntryBase::EmptyString, PromptEntryBase::EmptyLabelValues));
        std::string rendered;
        MsgCatalog::getMessage(message, rendered, true);
        prompt.setMessage(rendered);
        prompt.setConnectPromptType(STATUS);
        setUserPrompt(prompt);
        if (!rendered.empty()) {
            m_bPrevMsgWasStateMsg = isStateMessage;
        }
    } else if (changed && bUpdateStateMsg && (state != DISCONNECTED || !attemptInProgress)) {
        notice(message, MsgType_Info, false, false, isStateMessage, false);
    }

    if (showPolicyMessage) {
        const bool wasSuppressed = isOperatingMode(ErrorSuppressed);
        unsetOperatingMode(ErrorSuppressed);
        notice(policyText, MsgType_Alert, false, false, false, false);
        if (wasSuppressed) {
            setOperatingMode(ErrorSuppressed);
        }
    }
}

void ClientIfcInternal::setCurrentStateErrorMessage(VPNState state, CONNECT_FAILURE_REASON cfr)
{
    std::string text;
    if (state == RECONNECTING || (state == DISCONNECTED && cfr == CFR_HOST_UNREACHABLE)) {
        if (state == DISCONNECTED) {
            text = translated("Could not connect to server.  Please verify Internet connectivity and server address.");
        }
        if (getCurrentNetEnvState() != NES_CAPTIVE_PORTAL_DETECTED) {
            mb_CaptivePortalMsgDisplayed = false;
        } else if (!mb_CaptivePortalMsgDisplayed || m_bSuppressConnectionErrorPopups) {
            // One notice per portal episode, unless the errors go to a
            // suppressed display where each one may be the only trace.
            mb_CaptivePortalMsgDisplayed = true;
            if (isEventShutdown()) {
                CAPPLOG_DEBUG(DBG_Warning, "Received when API service not ready.");
            } else {
                setWMHint(OPEN, CONNECT);
            }
            text = getCaptivePortalDetectedMsg();
        }
    } else {
        mb_CaptivePortalMsgDisplayed = false;
    }
    if (text.empty()) {
        return;
    }
    const bool wasSuppressed = isOperatingMode(ErrorSuppressed);
    if (!wasSuppressed && m_bSuppressConnectionErrorPopups) {
        setOperatingMode(ErrorSuppressed);
    }
    notice(text, MsgType_Error, false, false, true, false);
    if (!wasSuppressed) {
        unsetOperatingMode(ErrorSuppressed);
    }
}

// ---- texts

std::string ClientIfcInternal::getStateText()
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready");
        return translated("Unknown");
    }
    return StateTexts::getStateText(getCurrentState(), getCurrentSubState(), getCurrentNetEnvState(), std::string());
}

void ClientIfcInternal::getStateMessage(VPNState state, VPNState prevState, VPNSubState subState,
                                        NETENV_STATE neState, MsgWithArg& stateMessage)
{
    std::string host = mo_ConnectMgr != nullptr ? mo_ConnectMgr->GetConnectHostCurrent() : std::string();
    switch (state) {
    case CONNECTING:
        stateMessage.setMessage("Establishing VPN session...");
        return;
    case CONNECTED:
        if (host.empty()) {
            AgentIfc* agent = getAgentIfc(false);
            if (agent != nullptr) {
                const VPNStats stats = agent->getStats();
                if (stats.hasSessionInfo()) {
                    host = stats.getStatValue(VPNStats::ServerHostName);
                }
            }
        }
        if (host.empty()) {
            stateMessage.setMessage("Connected to secure gateway.");
        } else {
            stateMessage.setMessage("Connected to %1$s.");
            stateMessage.addArgument(host);
        }
        return;
    case RECONNECTING:
        if (subState == VPNSS_INDEFINITE_DELAY) {
            if (neState == NES_NO_PUBLIC_INTERFACE) {
                stateMessage.setMessage("Reconnecting, waiting for a usable network interface...");
            } else if (neState == NES_NO_NETWORK_INTERFACE) {
                stateMessage.setMessage("Reconnecting, waiting for network connectivity...");
            }
            return;
        }
        if (subState == VPNSS_MTU_ADJUSTMENT_PENDING) {
            stateMessage.setMessage("Optimizing connection...");
            return;
        }
        stateMessage.setMessage("Reconnecting to %1$s...");
        stateMessage.addArgument(host);
        return;
    case DISCONNECTING:
        CAPPLOG_DEBUG(DBG_Informational, "Disconnect in progress.");
        stateMessage.setMessage("Disconnect in progress, please wait...");
        return;
    case DISCONNECTED:
        if (neState == NES_NO_NETWORK_INTERFACE || neState == NES_NO_PUBLIC_INTERFACE) {
            stateMessage.setMessage("Verify your network connection.");
        } else if (neState == NES_NO_DNS_CONNECTIVITY) {
            stateMessage.setMessage("Network error. Unable to lookup host names.");
        } else if (neState == NES_CAPTIVE_PORTAL_DETECTED) {
            stateMessage.setMessage(policyAllowsCaptivePortalRemediation()
                                        ? "Use a browser to gain access."
                                        : "Access restricted by Glimmerway protection settings.");
        } else if (isOperatingMode(ErrorSuppressed) && !m_bPrevMsgWasStateMsg) {
            // A suppressed error stays the last word.
        } else if (mo_EventMgr != nullptr && mo_EventMgr->isAttached() && prevState != UNKNOWN &&
                   prevState != DISCONNECTING && prevState != DISCONNECTED) {
            CAPPLOG_DEBUG(DBG_Informational, "VPN session ended.");
            stateMessage.setMessage("VPN session ended.");
        } else if (getCurrentNetType() == NT_TRUSTED) {
            stateMessage.setMessage("On a trusted network.");
        } else {
            stateMessage.setMessage("Ready to connect.");
        }
        return;
    case PAUSING:
        stateMessage.setMessage("Pausing VPN session...");
        return;
    case PAUSED:
        stateMessage.setMessage(getCurrentNetType() == NT_TRUSTED ? "On a trusted network - VPN session paused."
                                                                  : "VPN session paused.");
        return;
    default:
        stateMessage.setMessage("");
        return;
    }
}

void ClientIfcInternal::insertStateToConnectPrompt(ConnectPromptInfo& prompt)
{
    const NetStates net = netStates();
    const VPNSubState subState = getCurrentSubState();
    const VPNState state = getCurrentState();
    prompt.insertPromptEntry(new PromptEntry(PromptEntry::NetAccess,
                                             getNetworkStatusText(state, subState, net.netEnv, net.netCtrl), Prompt_Header,
                                             PromptEntryBase::EmptyString, PromptEntryBase::EmptyLabelValues));
}

// ---- accessors

void ClientIfcInternal::getState()
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached()) {
        CAPPLOG_DEBUG(DBG_Warning, "API service not ready.");
        return;
    }
    mo_EventMgr->notifyState();
}

VPNState ClientIfcInternal::getCurrentState()
{
    if (isEventShutdown() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "API service not ready");
        return UNKNOWN;
    }
    return AgentIfc::convertState(mo_AgentIfc->getCurrentState());
}

VPNSubState ClientIfcInternal::getCurrentSubState()
{
    if (isEventShutdown() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "API service not ready");
        return VPNSS_NORMAL;
    }
    return AgentIfc::convertSubState(mo_AgentIfc->getCurrentSubState());
}

VPNSubState ClientIfcInternal::getPreviousSubState()
{
    if (isEventShutdown() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "API service not ready");
        return VPNSS_NORMAL;
    }
    return AgentIfc::convertSubState(mo_AgentIfc->getPreviousSubState());
}

void ClientIfcInternal::setLastVpnError(VPNError error)
{
    CAutoLock guard(m_clientIfcLock);
    m_lastVpnError = error;
}

VPNError ClientIfcInternal::getLastVpnError()
{
    CAutoLock guard(m_clientIfcLock);
    return m_lastVpnError;
}

// ---- the last disconnect, for the connection manager's delay rule

time_t ClientIfcInternal::getLastDisconnectTime() { return m_disconnectTime; }

void ClientIfcInternal::setLastDisconnectTime(time_t time)
{
    time_t current = m_disconnectTime.load();
    while (current != 0 && !m_disconnectTime.compare_exchange_weak(current, time)) {
    }
}

void ClientIfcInternal::resetLastDisconnectTime(time_t time) { m_disconnectTime = time; }
