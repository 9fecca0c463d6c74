// The user's requests to the core: connect, answer a prompt, cancel,
// disconnect, and the questions about the tunnel that need the agent. Every
// refused connect reports DISCONNECTED, and then the end of the
// application's request.
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Api/AgentIfc.h"
#include "Api/ApplicationRequest.h"
#include "Api/ClientIfcHub.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/CertificateEnrollment.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/ProfileMgr.h"
#include "Api/ProxyPrompt.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/SCEPIfc.h"
#include "Api/VPNStats.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/URL.h"
#include "Common/i18n/MsgWithArg.h"
#include "PreferenceTypes.h"
#include "TestSeams.h"

namespace {

const char* originPhrase(unsigned int origin)
{
    switch (origin) {
    case CO_AGENT:
        return "by the VPN agent";
    case CO_AUTO_CONNECT_ON_START:
        return "because the auto connect on start preference is enabled";
    case CO_USER:
        return "by the user";
    case CO_MGMT_CLIENT:
        return "to establish a management VPN tunnel";
    default:
        return "for an unknown reason";
    }
}

std::string trimmed(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

}  // namespace

bool ClientIfcInternal::reportDisconnected()
{
    VPNState previous = UNKNOWN;
    if (isEventShutdown() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "API service not ready");
    } else {
        previous = AgentIfc::convertState(mo_AgentIfc->getCurrentState());
    }
    // The refused request started nothing, so it has nothing to clean up:
    // the agent's state, read just now (or not learned yet), may already be
    // another client's tunnel coming up, and the clean-up of an ended
    // request would tell the agent to disconnect it. Reported as coming from Disconnected,
    // the state reaches the application and nothing else is done, unless a
    // request of this client runs.
    if (mo_ConnectMgr == nullptr || !mo_ConnectMgr->isConnectRequestActive()) {
        previous = DISCONNECTED;
    }
    setState(DISCONNECTED, previous, VPNSS_NORMAL, false, false, false);
    return false;
}

bool ClientIfcInternal::refuseBesideTunnel()
{
    // The tunnel stays as it is: a DISCONNECTED report would run the
    // clean-up of an ended request, which tells the agent to disconnect. The
    // user is told instead.
    const STATE agentState = mo_AgentIfc->getCurrentState();
    MsgWithArg refused("Current state: %1$s. A new connection will not be initiated");
    refused.addArgument(
        AgentIfc::getStateText(agentState, mo_AgentIfc->getCurrentSubState(), mo_AgentIfc->getCurrentNetEnvState()));
    notice(refused, MsgType_Error, false, false, false, false);
    return false;
}

bool ClientIfcInternal::connect(const std::string& host, unsigned int origin)
{
    // The application's own connect is a request whose end it hears of. The
    // library's connects (the agent's, auto-connect) carry none, but for the
    // one a headend selection makes for a request handed to it.
    return connectCarrying(host, origin,
                           origin == CO_USER ? makeRequest(RequestKind_Connect) : takeConnectCarriedBySelection());
}

bool ClientIfcInternal::connectCarrying(const std::string& host, unsigned int origin,
                                        const std::shared_ptr<ApplicationRequest>& request)
{
    bool handedToSelection = false;
    const bool accepted = connectFor(host, origin, request, handedToSelection);
    // Between the connect's return and its look at the request: a selection
    // it was handed to may have taken it by now.
    TestSeams::PausePoint("connect-returned");
    if (!accepted && request != nullptr && !handedToSelection) {
        // Refused: what the refusal said (its notice, its state) is queued.
        request->endFailed();
    }
    return accepted;
}

bool ClientIfcInternal::connectFor(const std::string& requestedHost, unsigned int origin,
                                   const std::shared_ptr<ApplicationRequest>& request, bool& handedToSelection)
{
    // What the checks below tell the application (a refusal's notice and
    // state, a request they end) reaches it once the core lock is let go: in
    // the non-event model it is delivered on this thread, and a callback may
    // connect again, or answer, and so run an attempt through its waits.
    std::optional<EventMgr::NoticeHold> deliverAfterLock;
    if (mo_EventMgr != nullptr) {
        deliverAfterLock.emplace(*mo_EventMgr);
    }
    std::unique_lock<CManualLock> guard(m_clientIfcLock);
    // A refusal's Disconnected is reported without the core lock and with
    // what was said before it delivered: while a request of this client
    // runs, the report ends it through its clean-up, which in the direct
    // model runs here, logout included.
    auto refused = [&] {
        if (guard.owns_lock()) {
            guard.unlock();
        }
        deliverAfterLock.reset();
        return reportDisconnected();
    };
    m_lastVpnError = VPNSuccess;
    const char* phrase = originPhrase(origin);
    unsetOperatingMode(ErrorSuppressed);
    const bool agentPending = mo_AgentIfc != nullptr && mo_AgentIfc->isConnectRequestPending();

    std::string host = requestedHost;
    // A profile's host name is taken as written; any other text loses its
    // surrounding blanks, and a text of blanks only is no host at all.
    if (!host.empty() && (m_pPreferenceMgr == nullptr || m_pPreferenceMgr->profileNameFromHost(host).empty())) {
        host = trimmed(host);
    }
    if (host.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "Attempt to connect to empty host.");
        notice("Please enter a secure gateway to connect to.", MsgType_Error, false, false, false, false);
        return refused();
    }
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();

    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached() || mo_ConnectMgr == nullptr || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return refused();
    }
    if (!hasConnectCapabilities() || !mo_AgentIfc->IsIpcConnected()) {
        CAPPLOG_DEBUG(DBG_Informational, "Connect button - no connect");
        notifyNoConnect();
        return refused();
    }
    if (mo_ConnectMgr->isConnectRequestActive()) {
        if (!agentPending) {
            notice("Connect already in progress. Please wait.", MsgType_Error, false, false, false, false);
        }
        CAPPLOG_DEBUG(DBG_Warning, "Another connection request is active.");
        mo_EventMgr->setActiveHost(mo_ConnectMgr->getConnectHost());
        return false;
    }
    if (origin == CO_AGENT || origin == CO_AUTO_CONNECT_ON_START) {
        CAPPLOG_DEBUG(DBG_Informational, "Connection initiated by agent; sending SHOWCONNECTING hint to UI.");
        setWMHint(SHOWCONNECTING, CONNECT);
    }
    if (!mo_AgentIfc->isConnectedToAgent()) {
        CAPPLOG_DEBUG(DBG_Warning, "Connection attempt failed because the API is not connected to the VPN service.");
        notice("VPN Service not available.", MsgType_Warn, false, false, false, false);
        return refused();
    }
    if (mo_AgentIfc->isAgentRequestPending()) {
        CAPPLOG_DEBUG(DBG_Warning, "Connect requested while agent is processing a connect request.");
        notice("Agent is processing a connect request. Please wait.", MsgType_Info, false, false, false, false);
        return false;
    }
    // A tunnel that is up, or on its way up or down, is refused before the
    // requested host is published: publishing it would announce the tunnel
    // as connected to that host and make it the default. An agent that asked
    // this client to terminate keeps no tunnel for it: the state it said
    // last is the start of the attempt its notice ended, which the
    // application was told is Disconnected. The connection manager refuses
    // the connect then, and the refusal is reported Disconnected.
    const bool besideTunnel =
        mo_AgentIfc->getCurrentState() != STATE_DISCONNECTED && !mo_AgentIfc->isTerminateRequestPending();
    if (besideTunnel) {
        return refuseBesideTunnel();
    }

    if (isOperatingMode(AutomaticHeadendSelection)) {
        bool postSelection = false;
        {
            CAutoLock ahsGuard(m_clientIfcAHSLock);
            postSelection = m_bAutoConnectPostAHS;
        }
        if (m_upHub->IsAHSCachingRestricted() && !postSelection) {
            // The selection connects once it has measured: the request goes
            // on with that connect.
            holdForSelection(request);
            handedToSelection = true;
            ProxyIfc noProxy(BasicProxy, false);
            m_upHub->startAHS(0, noProxy);
            if (getAHSState() != 1) {
                // No selection runs that would connect for it.
                endSelectionHoldWithoutConnect();
            }
            return refused();
        }
        host = m_upHub->getDefaultHostName();
    }

    if (isOperatingMode(AlwaysOnVpn)) {
        long status = 0;
        URL url(status, host);
        if (status != 0) {
            CAPPLOG_DEBUG(DBG_Error, "Failed to parse URL '%s'.", URL::LoggableURL(host).c_str());
        }
        // A host with a group path may be listed whole rather than by its
        // parsed form.
        if (status != 0 || (host.find('/') != std::string::npos &&
                            (profiles == nullptr || !profiles->IsHostInProfile(url)))) {
            url = URL();
            url.setProtocol(URL::URLPROTOCOL_NONE);
            url.setHost(host);
        }
        if (profiles == nullptr || !profiles->IsHostInProfile(url)) {
            CAPPLOG_DEBUG(DBG_Warning, "Always-On enabled: SG '%s' not found in the profile, connection not allowed.",
                          URL::LoggableURL(host).c_str());
            notice("Connections to this secure gateway are not permitted.", MsgType_Info, false, false, false, false);
            return refused();
        }
    }

    m_bSuppressConnectionErrorPopups = agentPending || m_bLastConnectionAutomatic;

    const ConnectProtocolType protocol = profiles != nullptr ? profiles->getProtocolType(host) : PROTOCOL_TYPE_UNKNOWN;
    m_upHub->deliverActiveHost(host, protocol, false);
    const char* protocolName = protocol == PROTOCOL_TYPE_SSL ? "SSL" : protocol == PROTOCOL_TYPE_IPSEC ? "IPsec"
                                                                                                        : "Unknown";
    // What the user typed may hold user information or a query: only its
    // loggable form is written.
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_CONNECTION_REQUESTED, protocolName, URL::LoggableURL(host).c_str(),
                        phrase);

    // In the direct model the request runs its attempt here, on the caller's
    // thread, through every wait of it (the gateway, the agent, the tunnel):
    // the agent's reports, which take this lock on the IPC thread, must not
    // wait for that. The event model only posts the request.
    if (!isUsingEventModel()) {
        guard.unlock();
        deliverAfterLock.reset();
    }
    if (!mo_ConnectMgr->connectRequest(host, isUsingEventModel(), true, request)) {
        CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::connectRequest failed");
        if (mo_AgentIfc->getCurrentState() != STATE_DISCONNECTED && !mo_AgentIfc->isTerminateRequestPending()) {
            return refuseBesideTunnel();
        }
        // Another request started meanwhile: it is that request's to report.
        if (mo_ConnectMgr->isConnectRequestActive()) {
            return false;
        }
        return refused();
    }
    return true;
}

bool ClientIfcInternal::autoConnectIfEnabled(bool suppressAutoConnect)
{
    if (mo_AgentIfc != nullptr && mo_AgentIfc->isTerminateRequestPending()) {
        return true;
    }
    const bool agentRequest = mo_AgentIfc != nullptr && mo_AgentIfc->isConnectRequestPending();
    m_bLastConnectionAutomatic = false;
    const bool management = isOperatingMode(Management);
    bool mandatory = agentRequest || management;
    if (!mandatory) {
        CAutoLock ahsGuard(m_clientIfcAHSLock);
        mandatory = m_bAutoConnectPostAHS;
    }
    if (isEventShutdown() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "API service not ready");
        return true;
    }
    if (AgentIfc::convertState(mo_AgentIfc->getCurrentState()) != DISCONNECTED) {
        return true;
    }
    if (suppressAutoConnect && !mandatory) {
        return true;
    }
    if (!mandatory) {
        std::string value;
        const long status = m_pPreferenceMgr != nullptr
                                ? m_pPreferenceMgr->getPreferenceValue(AutoConnectOnStart, value)
                                : static_cast<long>(PREFERENCEMGR_ERROR_NOT_INITIALIZED);
        if (status != 0) {
            // An unreadable preference does not stop a connect it may ask for.
            CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "%s", "AutoConnectOnStart");
        } else if (value != "true") {
            return true;
        }
    }
    m_bLastConnectionAutomatic = true;

    const std::string host = m_upHub->getDefaultHostName();
    if (m_pPreferenceMgr != nullptr) {
        const long status = m_pPreferenceMgr->loadPreferencesForHost(
            host, management ? VPN_TUNNEL_SCOPE_MACHINE : VPN_TUNNEL_SCOPE_USER);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "Preferencemgr::loadPreferencesForHost", status, nullptr);
        }
    }
    const unsigned int origin = agentRequest ? CO_AGENT : management ? CO_MGMT_CLIENT : CO_AUTO_CONNECT_ON_START;
    const bool accepted = connect(host, origin);
    mo_AgentIfc->setConnectRequestPending(false);
    m_bLastConnectionAutomatic = false;
    if (!accepted) {
        CAPPLOG_DEBUG(DBG_Error, "Connection attempt failed.");
        return false;
    }
    return true;
}

void ClientIfcInternal::sendSSoLogoutPrompt(const ConnectPromptInfo& prompt)
{
    {
        CAutoLock guard(m_clientIfcLock);
        mb_IsUserResponseSet = false;
    }
    setUserPrompt(prompt);
}

ConnectPromptInfo ClientIfcInternal::getConnectPromptInfo()
{
    CAutoLock guard(m_clientIfcLock);
    if (mp_currentConnectPromptInfo == nullptr) {
        return ConnectPromptInfo(std::string());
    }
    return ConnectPromptInfo(*mp_currentConnectPromptInfo);
}

void ClientIfcInternal::resetConnectPromptPasswordData()
{
    CAutoLock guard(m_clientIfcLock);
    if (mp_currentConnectPromptInfo != nullptr) {
        mp_currentConnectPromptInfo->clearPasswordData();
    }
}

void ClientIfcInternal::UserSubmit()
{
    // The answer is taken under the core lock; what it sets going (the
    // agent's decoding of a sign-on token, the rest of the attempt, a cancel
    // and its logout, a new connect, a prompt shown again) runs once the
    // lock is let go. In the direct model that work runs here, through the
    // waits of the attempt, while the agent's reports take this lock on the
    // IPC thread.
    // What the taking itself tells the application reaches it once the lock
    // is let go, too.
    std::optional<EventMgr::NoticeHold> deliverAfterLock;
    if (mo_EventMgr != nullptr) {
        deliverAfterLock.emplace(*mo_EventMgr);
    }
    bool decode = false;
    {
        CAutoLock guard(m_clientIfcLock);
        if (!takeSubmittedPrompt()) {
            return;
        }
        decode = mp_currentConnectPromptInfo->getConnectPromptType() == SINGLESIGNON &&
                 !mp_currentConnectPromptInfo->isCanceled();
    }
    // A token that cannot be decoded still goes to the gateway, which
    // refuses it with its own answer.
    if (decode && !decodeSSOToken()) {
        CAPPLOG_DEBUG(DBG_Error, "decodeSSOToken failed");
    }
    std::function<void()> followUp;
    {
        CAutoLock guard(m_clientIfcLock);
        followUp = routeUserSubmission();
    }
    deliverAfterLock.reset();
    if (followUp) {
        followUp();
    }
}

bool ClientIfcInternal::takeSubmittedPrompt()
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return false;
    }
    // Copied and let go of in one hold of the event manager's lock: in the
    // non-event model the next prompt may be delivered on another thread
    // while this answer is taken. An auto-submitted legacy single sign-on
    // set stays pending for the answers that follow.
    std::unique_ptr<ConnectPromptInfo> copy = mo_EventMgr->copyPendingConnectPromptInfo(
        [](const ConnectPromptInfo& pending) {
            return !(pending.isAutoSubmit() && pending.getConnectPromptType() == LEGACY_SINGLESIGNON);
        });
    if (copy == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "UserSubmit failed: NULL ConnectPromptInfo");
        return false;
    }
    mp_currentConnectPromptInfo = std::move(copy);
    mb_currentPromptCanceled = mp_currentConnectPromptInfo->isCanceled();

    if (mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->cancelAuthIdleTimer();
    }
    if (mp_currentConnectPromptInfo->getConnectPromptType() == SINGLELOGOUT) {
        // Marked as well as signalled: the manager's wait for this answer
        // makes its event only after the prompt is out, and an answer given
        // before that is found by the mark, not lost with a signal no one saw.
        mb_IsUserResponseSet = true;
        if (mo_ConnectMgr != nullptr) {
            mo_ConnectMgr->activateUserResponseEvent();
        }
        return false;
    }
    return true;
}

std::function<void()> ClientIfcInternal::routeUserSubmission()
{
    if (mp_currentConnectPromptInfo == nullptr) {
        return nullptr;
    }
    ConnectPromptInfo& current = *mp_currentConnectPromptInfo;
    const ConnectPromptType type = current.getConnectPromptType();
    // A declined certificate import is an answer, not a cancelled login.
    if (current.isCanceled() && type != MANUAL_PKCS12_IMPORT) {
        // The agent's proxy question is closed without credentials: its
        // next request asks the user again.
        if (type == PROXY && current.isAgentRequest() && mo_AgentIfc != nullptr) {
            mo_AgentIfc->closeProxyPrompt();
        }
        if (mo_ConnectMgr == nullptr) {
            return nullptr;
        }
        return [this] {
            const long status = mo_ConnectMgr->cancelUserAuth(isUsingEventModel());
            if (status != 0) {
                CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelUserAuth", status, nullptr);
            }
        };
    }
    // The agent's own proxy question is answered to the agent: taken for the
    // probes, it would stay open and hold the agent's later requests.
    if (type == PROXY && !current.isAgentRequest() && isOperatingMode(AutomaticHeadendSelection) &&
        m_upHub->getAHSHostList().empty()) {
        // The credentials are for the headend probes, and then for the
        // gateway exchanges.
        auto proxy = std::make_shared<ProxyIfc>(BasicProxy, false);
        ConnectPromptInfo answers(current);
        ProxyPrompt::transferFromConnectPromptInfo(*proxy, answers);
        return [this, proxy] {
            // Handed to the manager first: the selection may end in a
            // connect at once, whose exchange must find them.
            if (mo_ConnectMgr != nullptr) {
                mo_ConnectMgr->setProxyCredentials(*proxy);
            }
            m_upHub->startAHS(3, *proxy);
        };
    }
    if (type == STATUS) {
        // The state prompt's button belongs to a graphical client.
        if (!isOperatingMode(GUI)) {
            return nullptr;
        }
        if (isOperatingMode(Quarantined)) {
            return [this] { disconnect(); };
        }
        std::string host = mo_ConnectMgr != nullptr ? mo_ConnectMgr->getConnectHost() : std::string();
        if (host.empty()) {
            host = m_upHub->getDefaultHostName();
        }
        if (host.empty()) {
            current.setMessage("Please enter a secure gateway to connect to.");
            auto again = std::make_shared<ConnectPromptInfo>(current);
            return [this, again] { setUserPrompt(*again); };
        }
        return [this, host] {
            if (!connect(host, CO_USER)) {
                CAPPLOG_DEBUG(DBG_Error, "Connect failed.");
            }
        };
    }
    if (isSCEPRedirect()) {
        processSCEPRedirect();
        return nullptr;
    }
    if (current.isAgentRequest()) {
        AgentIfc* agent = getAgentIfc(false);
        if (agent != nullptr && agent->isConnectedToAgent()) {
            agent->sendResponse(current);
        } else if (agent != nullptr && type == PROXY) {
            // The answer cannot go out: nothing of it is kept for a later
            // request once the link is back, which asks the user again.
            agent->closeProxyPrompt();
        }
        current.clearPasswordData();
        return nullptr;
    }
    if (mo_ConnectMgr == nullptr) {
        return nullptr;
    }
    return [this] { mo_ConnectMgr->userResponse(isUsingEventModel()); };
}

namespace {
bool isOpenRequest(const std::shared_ptr<ApplicationRequest>& request)
{
    return request != nullptr && !request->ended();
}
}  // namespace

void ClientIfcInternal::cancel() { cancelRequests(false); }

void ClientIfcInternal::cancelRequests(bool ownOnly)
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Cancel requested.");
    // The requests waiting on the agent end at once; nothing of theirs is
    // called back.
    cancelAgentRequests();
    // Marked in one step against the tunnel's end: either the request ended
    // first (then it is no longer this cancel's), or the end finds the mark
    // and leaves the request to the cancel.
    std::shared_ptr<ApplicationRequest> request = openConnectRequest();
    if (request != nullptr && !request->markCancelRequestedIfOpen()) {
        request.reset();
    }
    if (ownOnly && request == nullptr) {
        // The application's connect ended (or it made none): the attempt
        // behind it, whatever it still does, is not this cancel's.
        return;
    }
    if (request != nullptr) {
        // Its tunnel is up (the agent said so; the request may still wait
        // for the session's data): there is nothing left to cancel, and the
        // request ends with its tunnel.
        const bool tunnelUp = request->kind() == RequestKind_Connect && mo_AgentIfc != nullptr &&
                              mo_AgentIfc->getCurrentState() == STATE_CONNECTED;
        if (takeTunnelUpHold(request) || tunnelUp) {
            request->end(RequestOutcome_Done, "");
            return;
        }
        // Handed to a headend selection: the selection makes no connect for
        // it now.
        if (isHeldForSelection(request)) {
            setAutoConnectPostAHS(false);
            endSelectionHoldWithoutConnect(request);
            return;
        }
    }
    if (request == nullptr) {
        // No open request of the application's: whether an attempt is in
        // progress to cancel (the agent's own connect, say) is the attempt's
        // owner's to say, from the phase it published, as it handles the
        // cancel. One that is over, or whose tunnel came up, finds the cancel
        // taken back there: a tunnel that is up is never told to go down.
        if (mo_ConnectMgr != nullptr) {
            const long status = mo_ConnectMgr->cancelAttemptInProgress(isUsingEventModel());
            if (status != 0) {
                CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelAttemptInProgress", status, nullptr);
            }
        }
        return;
    }
    if (mo_ConnectMgr != nullptr) {
        const long status = mo_ConnectMgr->cancelUserAuth(isUsingEventModel());
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelUserAuth", status, nullptr);
        }
    }
    // The cancel's own handling ends the request the manager carries, and
    // one the attempt's owner took for its teardown, after that teardown
    // (its logout); one nothing carries on (its tunnel's start is the
    // agent's, or the manager's thread is gone) ends here.
    if (request == nullptr) {
        return;
    }
    // Between the cancel handed to the owner and the look at who carries
    // the request.
    TestSeams::PausePoint("cancel-posted");
    const bool carried = !isManagersThreadGone() && mo_ConnectMgr->applicationRequest() == request;
    if (!carried && !isLeftToOwner(request)) {
        request->end(RequestOutcome_Cancelled, "");
    }
}

void ClientIfcInternal::cancelOpenRequests()
{
    bool anyOpen = false;
    {
        CAutoLock guard(m_requestLock);
        for (const std::weak_ptr<ApplicationRequest>& weak : m_requests) {
            const std::shared_ptr<ApplicationRequest> request = weak.lock();
            anyOpen = anyOpen || isOpenRequest(request);
        }
    }
    if (!anyOpen) {
        CAPPLOG_DEBUG(DBG_Informational, "The application's requests have ended: nothing to cancel.");
        return;
    }
    cancelRequests(true);
}

bool ClientIfcInternal::disconnect()
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Disconnect requested.");
    if (mo_ConnectMgr != nullptr) {
        const long status = mo_ConnectMgr->Disconnect();
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "ConnectMgr::Disconnect", status, nullptr);
        }
    }
    // The notice is one-time; the request still goes on, so that every
    // later disconnect without the agent is answered as refused.
    agentReachable(false);
    if (mo_AgentIfc == nullptr) {
        return false;
    }
    // The state shown next is chosen from the one read before the agent is
    // told, and the agent's answer (its Disconnecting, its Disconnected) is
    // handled on the IPC thread meanwhile: counted as a state of its own, so
    // an older refresh yields to it, it is shown only while nothing newer
    // came, never as a Disconnecting after the agent's Disconnected.
    mo_EventMgr->stateHandlingBegins();
    const EventMgr::StateAsRead asRead(*mo_EventMgr);
    const VPNState current = AgentIfc::convertState(mo_AgentIfc->getCurrentState());
    {
        const EventMgr::StateAsRead::Aside request;
        if (!mo_AgentIfc->disconnect()) {
            CAPPLOG_DEBUG(DBG_Error, "VPN disconnect request failed.");
            notice("VPN disconnect request failed.", MsgType_Error, false, false, false, false);
            return false;
        }
    }
    handleState(current == DISCONNECTED ? DISCONNECTED : DISCONNECTING, current, VPNSS_NORMAL, true, false, false);
    return true;
}

// ---- statistics requests

namespace {
const char kNotReady[] = "Called when API service not ready.";
}

void ClientIfcInternal::getStats()
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, kNotReady);
        return;
    }
    // The notice tells the user the service is out of reach; the
    // application still gets the statistics last received.
    agentReachable(false);
    VPNStats stats = mo_AgentIfc->getStats();
    setStats(stats);
}

void ClientIfcInternal::startStats()
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, kNotReady);
        return;
    }
    agentReachable(false);
    mo_AgentIfc->mb_DeliverStats = true;
}

void ClientIfcInternal::stopStats()
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, kNotReady);
        return;
    }
    agentReachable(false);
    mo_AgentIfc->mb_DeliverStats = false;
}

void ClientIfcInternal::resetStats()
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, kNotReady);
        return;
    }
    agentReachable(false);
    mo_AgentIfc->resetStats();
}

void ClientIfcInternal::exportStats(const std::string& tstrFilePath)
{
    if (mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, kNotReady);
        return;
    }
    agentReachable(false);
    mo_AgentIfc->exportStats(tstrFilePath);
}
