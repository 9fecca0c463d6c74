// The user's side of an authentication dialogue: answers going to the
// manager's thread, the group values of the first request, and cancelling.
// Turning answers into the next gateway request is in ConnectMgrResponse.cpp.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "Api/ApplicationRequest.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/DirectModelAttempts.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Api/SDIMgr.h"
#include "Api/SslConnectSequence.h"
#include "Api/SsoBrowserLogin.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CTimeVal.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "Common/Utility/URL.h"
#include "TestSeams.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

// A cancel tears the attempt down (the agent hears of it, the session being
// authenticated is logged out) only while the attempt is under way: not once
// its tunnel came up (the session is the agent's), nor once its teardown
// began (a failed start or answer told the agent and logged out, a listing
// ended at its form), nor where no attempt runs (the clean-up of the
// agent's first Disconnected).
bool agentHearsOfCancel(AttemptPhase phase) { return AttemptUnderWay(phase); }

// Tells the agent the attempt was cancelled: 0, or the logged failure.
long tellAgentConnectCanceled(const ConnectMgr::OnOwner&, AgentIfc& agent)
{
    long status = 0;
    CNotifyAgentPreTunnelTlv notice(status, MESSAGE_ID_NAPT_CONNECT_CANCELED);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv", status);
        return status;
    }
    status = agent.sendPreTunnelNotification(notice);
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::sendPreTunnelNotification", status);
    }
    return status;
}

// The whole logout of a cancel, connection and TLS included, is given up
// after this long. The transfer looks at its abandon test about once a
// second, so the logout ends within three seconds of its start.
const uint64_t kCancelLogoutBoundMs = 2000;

// How often a teardown waiting for the agent's answer to its disconnect looks
// whether a state without an event (a tunnel the agent carries on) answered.
const uint64_t kDisconnectAnswerLookMs = 250;

// Bounds the exchanges made while it lives.
class LogoutBound {
public:
    explicit LogoutBound(std::atomic<uint64_t>& deadline) : m_deadline(deadline)
    {
        m_deadline = CTimeVal::MonotonicMs() + TestSeams::ScaledUpMs(kCancelLogoutBoundMs);
    }
    ~LogoutBound() { m_deadline = 0; }
    LogoutBound(const LogoutBound&) = delete;
    LogoutBound& operator=(const LogoutBound&) = delete;

private:
    std::atomic<uint64_t>& m_deadline;
};

// Whether the connection data still addresses the gateway a session was
// opened on. Not when the conversation moved on (a backup host) or was
// forgotten: that session's logout is not for whoever is addressed now.
bool sessionGatewayStillAddressed(const ConnectIfcData& data, const std::string& sessionOrigin)
{
    long parsed = 0;
    const std::string addressed = ConnectIfc::OriginOf(URL(parsed, data.getURL()));
    if (data.hasHost() && addressed == sessionOrigin) {
        return true;
    }
    CAPPLOG_DEBUG(DBG_Warning, "No logout: the session was opened on %s, the gateway addressed now is %s",
                  sessionOrigin.c_str(), addressed.c_str());
    return false;
}

bool exchangeConnected(const ConnectIfc& exchange)
{
    const ConnectIfcState state = exchange.getConnectState();
    return state == CONNECTIFC_STATE_CONNECTED || state == CONNECTIFC_STATE_AUTHENTICATED;
}

}  // namespace

void ConnectMgr::userResponse(bool isUsingEventModel)
{
    CAPPLOG_DEBUG(DBG_Informational, "Processing user response.");
    if (isUsingEventModel) {
        activateConnectEvent(CEID_USER_RESPONSE);
        return;
    }
    // The answer as given now: a set the attempt shows later is not it.
    auto answer = std::make_shared<ConnectPromptInfo>(mo_ClientIfc.getConnectPromptInfo());
    mo_ClientIfc.resetConnectPromptPasswordData();
    answerOnOwner(std::move(answer));
}

void ConnectMgr::answerOnOwner(std::shared_ptr<ConnectPromptInfo> answer)
{
    // The answer runs on the caller's thread, as a step of the attempt: a
    // request it makes (a request started over, the reconnect after an
    // import) starts once the answer's run has ended.
    directmodel::OuterStep outer(*this);
    OwnerStep owner(*this);
    if (!owner.owns()) {
        // Given while another thread's step runs (the connect that showed
        // the prompt, on its way out of the call, while the application
        // answers on a thread of its own): that step sends it once its own
        // work is over, never beside it on the one exchange.
        if (handToOwner("The answer", [this, answer] { answerOnOwner(answer); })) {
            return;
        }
        return answerOnOwner(std::move(answer));
    }
    sendResponse(*answer, false);
}

void ConnectMgr::getGroupInfo(std::string& rtstrGroupSelect, std::string& rtstrGroupAccess, bool bFallback)
{
    std::string convertedHost;
    getConvertedHost(convertedHost);
    HostProfile entry(false);
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    if (profiles != nullptr) {
        entry = profiles->getHostProfile(convertedHost);
    }
    {
        CAutoLock guard(d->m_ConnectLock);
        if (bFallback) {
            rtstrGroupSelect = d->ms_AggAuthCachedConnectRequestGroup;
        } else {
            rtstrGroupSelect = d->ms_ConnectRequestGroup;
            d->ms_AggAuthCachedConnectRequestGroup = d->ms_ConnectRequestGroup;
        }
    }
    rtstrGroupAccess.clear();
    if (!rtstrGroupSelect.empty()) {
        return;
    }
    const std::shared_ptr<const UserPreferences> user = getUserPreferences();
    if (user != nullptr) {
        rtstrGroupSelect = user->getDefaultGroup();
    }
    if (connectionData().getProtocolType() == PROTOCOL_TYPE_SSL) {
        rtstrGroupAccess = connectionData().getURL();
        return;
    }
    rtstrGroupAccess = entry.getUserGroup();
    const std::string location = connectionData().getLocation();
    const size_t slash = location.rfind('/');
    if (rtstrGroupAccess.empty() && slash != std::string::npos) {
        rtstrGroupAccess = location.substr(slash + 1);
    }
}

long ConnectMgr::setNewTunnelGroup(const std::string& tstrGroup)
{
    if (!isAggAuthEnabled()) {
        CAPPLOG_DEBUG(DBG_Error, "ConnectPromptInfo::setTunnelGroup called when aggregate authentication is disabled");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    {
        CAutoLock guard(d->m_ConnectLock);
        d->mo_Sso->stopPollTimer();
    }
    mo_ClientIfc.setStandaloneConnection(true);
    switch (d->m_eConnectionType.load()) {
    case CONNTYPE_SSL: {
        d->mb_InitialHostContact = false;
        CAPPLOG_DEBUG(DBG_Informational, "New tunnel group requested: %s", tstrGroup.c_str());
        if (!tstrGroup.empty()) {
            setConnectGroup(tstrGroup);
        }
        // The same request goes on with the new group. It is taken before
        // the flag is cleared: the loop never finds it carried by no attempt.
        std::shared_ptr<ApplicationRequest> request = Steps::takeRequestToCarryOn(*this);
        {
            CAutoLock guard(d->m_ConnectLock);
            if (d->mb_ConnectRequestActive) {
                CAPPLOG_DEBUG(DBG_Warning, "ConnectPromptInfo::setTunnelGroup called while connect request was active.");
                d->mb_ConnectRequestActive = false;
            }
        }
        const bool posted = connectRequest(getConnectHost(), mo_ClientIfc.isUsingEventModel(), false, request);
        if (!posted && request != nullptr) {
            request->endFailed();
        }
        return posted ? 0L : static_cast<long>(CONNECTMGR_ERROR_UNKNOWN);
    }
    case CONNTYPE_IPSEC: {
        if (!mo_ClientIfc.isUsingEventModel()) {
            return Steps::changeIpsecGroup(*this, tstrGroup);
        }
        // The aggregate-auth state and the token manager are the manager's
        // thread's, which may be answering the agent right now: the change
        // is made there, in the order asked, and its send's status comes
        // back here. The post itself cannot fail: with no thread to take it
        // (a detach under way) it is dropped and logged, and the change is
        // taken back by the wait's bound like any the thread did not take in
        // time.
        auto sent = std::make_shared<std::promise<long>>();
        std::future<long> outcome = sent->get_future();
        {
            CAutoLock guard(d->m_ConnectLock);
            d->m_IpsecGroupChanges.push_back(Data::IpsecGroupChange{tstrGroup, sent});
        }
        activateConnectEvent(CEID_CHANGE_TUNNEL_GROUP);
        return awaitIpsecGroupChange(outcome, sent);
    }
    default:
        CAPPLOG_DEBUG(DBG_Error, "Invalid Connection type (%d)", static_cast<int>(d->m_eConnectionType.load()));
        d->mb_InitialHostContact = true;
        return CONNECTMGR_ERROR_UNKNOWN;
    }
}

bool ConnectMgr::withdrawIpsecGroupChange(const std::shared_ptr<std::promise<long>>& sent)
{
    CAutoLock guard(d->m_ConnectLock);
    auto& changes = d->m_IpsecGroupChanges;
    const auto queued = std::find_if(changes.begin(), changes.end(),
                                     [&sent](const Data::IpsecGroupChange& c) { return c.sent == sent; });
    if (queued == changes.end()) {
        return false;
    }
    changes.erase(queued);
    return true;
}

long ConnectMgr::awaitIpsecGroupChange(std::future<long>& outcome, const std::shared_ptr<std::promise<long>>& sent)
{
    // The manager's thread sends at its next turn; a thread held elsewhere
    // (a long step, a detach) does not hold the caller for good. A change
    // the caller is told failed must never reach the agent later: it is
    // taken off the queue, and one the manager's thread already took is
    // being sent right now, so its own outcome is the answer.
    if (outcome.wait_for(std::chrono::milliseconds(TestSeams::ScaledMs(kGroupChangeWaitMs))) !=
            std::future_status::ready &&
        withdrawIpsecGroupChange(sent)) {
        CAPPLOG_DEBUG(DBG_Error, "The group change was not sent to the agent in time");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    try {
        return outcome.get();
    } catch (const std::future_error&) {
        // The manager went before it made the change.
        CAPPLOG_DEBUG(DBG_Error, "The group change was dropped before it was sent to the agent");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
}

bool ConnectMgr::Steps::runIpsecGroupChange(ConnectMgr& m)
{
    Data::IpsecGroupChange change;
    {
        CAutoLock guard(m.d->m_ConnectLock);
        if (m.d->m_IpsecGroupChanges.empty()) {
            return false;
        }
        change = std::move(m.d->m_IpsecGroupChanges.front());
        m.d->m_IpsecGroupChanges.pop_front();
    }
    const long status = changeIpsecGroup(m, change.group);
    if (change.sent != nullptr) {
        change.sent->set_value(status);
    }
    return true;
}

long ConnectMgr::Steps::changeIpsecGroup(ConnectMgr& m, const std::string& group)
{
    // The agent runs the exchange: it gets a fresh init for the group, and
    // nothing typed for the old group is kept.
    m.changeUserPreferences([](UserPreferences& user) { user.clearPendingPreferences(); });
    if (m.d->mo_SDIMgr != nullptr) {
        m.d->mo_SDIMgr->reset(255);
    }
    m.cleanupSsoData();
    m.aggAuth().SetInitXMLParameters(group, std::string());
    const long status =
        m.sendAggAuthResponseToAgent(m.aggAuth().CreateInitXMLusingCachedAggAuthVersion(), false, true, false);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::sendAggAuthResponseToAgent", status);
    }
    return status;
}

long ConnectMgr::cancelUserAuth(bool isUsingEventModel) { return cancelUserAuthFor(isUsingEventModel, false); }

long ConnectMgr::cancelAttemptInProgress(bool isUsingEventModel)
{
    return cancelUserAuthFor(isUsingEventModel, true);
}

bool ConnectMgr::Steps::cancelFindsNoAttempt(ConnectMgr& m)
{
    const AttemptPhase phase = m.attemptPhase();
    CAutoLock guard(m.d->m_ConnectLock);
    if (!m.d->mb_CancelOnlyAnAttempt) {
        return false;
    }
    m.d->mb_CancelOnlyAnAttempt = false;
    // A request accepted since the disconnect asked is a new one: the
    // disconnect did not ask to end it. An attempt whose tunnel came up, or
    // that ends already (its teardown ends its request), is no attempt in
    // progress: only the owner clears the mark it reads here.
    const bool sameRequest = m.d->m_RequestSerial.load() == m.d->m_CancelSerial;
    const bool inProgress = m.d->mb_ConnectRequestActive && phase != AttemptPhase::TunnelUp &&
                            phase != AttemptPhase::TearingDown && phase != AttemptPhase::Ended;
    if (sameRequest && inProgress) {
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "The disconnect found no connect attempt in progress (%s)",
                  AttemptPhaseName(phase));
    m.d->mb_AuthCancelled = false;
    m.d->mb_AbandonExchange = false;
    return true;
}

long ConnectMgr::cancelUserAuthFor(bool isUsingEventModel, bool onlyAnAttempt)
{
    // A launched downloader or posture stub holds the manager's thread: its
    // wait ends first, so that the cancel can be handled.
    setCancelWaitEvent();
    bool attemptRuns = false;
    {
        // Test and set in one hold: of two cancels racing on different
        // threads only one goes on.
        CAutoLock guard(d->m_ConnectLock);
        if (d->mb_AuthCancelled) {
            return 0;
        }
        d->mb_AuthCancelled = true;
        d->mb_CancelOnlyAnAttempt = onlyAnAttempt;
        d->m_CancelSerial = d->m_RequestSerial.load();
        // From the owner's phase, not the request flag: a Disconnected the
        // library reports itself (a failure notice) clears the flag under an
        // attempt that still waits on the gateway or the agent, and a
        // teardown holds it while its own logout runs.
        attemptRuns = AttemptUnderWay(attemptPhase());
        d->mb_AbandonExchange = attemptRuns && !d->mb_TeardownLogoutRuns;
    }
    if (attemptRuns) {
        // Whatever the attempt waits on now ends at once: the gateway's
        // reply (the transfer asks IsRequestAbandoned), the agent's answer
        // to the connect-host notice and the agent's tunnel outcome. The
        // flag is set first, so a wait that starts after this finds it.
        mo_AgentIfc.abandonConnectHostWaits(true);
        activateTunnelInitiationCompletionEvent();
    }
    if (isUsingEventModel) {
        // The conversation belongs to the manager's thread, which may be in
        // an exchange now: the cancel's handling there forgets its state.
        bool threadRuns = false;
        {
            CAutoLock guard(d->m_ConnectLock);
            threadRuns = d->mop_apiEventMgr != nullptr;
        }
        if (threadRuns) {
            std::lock_guard<std::mutex> posted(d->m_CancelPostedLock);
            d->mb_CancelPosted = true;
        }
        activateConnectEvent(CEID_CANCEL_AUTH);
        return 0;
    }
    // A thread running the attempt (its tunnel wait, a gateway exchange)
    // was woken above; the cancel's handling is its, once its step is over.
    if (handToOwner("The cancel", [this] { cancelOnOwner(); })) {
        return 0;
    }
    return cancelOnOwner();
}

long ConnectMgr::cancelOnOwner()
{
    // On the caller's thread, which owns the attempt now. The application
    // may connect again from the Disconnected state this reports (the
    // direct model delivers it here): that attempt starts once the cancel
    // has told the agent and cleared what belonged to the cancelled one.
    directmodel::OuterStep outer(*this);
    OwnerStep owner(*this);
    if (!owner.owns()) {
        // Another thread's step began since the cancel looked (two cancels
        // at once): the cancel is that step's, or again this thread's once
        // that step has ended.
        if (handToOwner("The cancel", [this] { cancelOnOwner(); })) {
            return 0;
        }
        return cancelOnOwner();
    }
    const OnOwner proof = onOwner("the cancel");
    return Steps::tearDownCancelled(*this, proof, false);
}

long ConnectMgr::requestLogoutBounded(const OnOwner& owner, const std::string& reason)
{
    // The teardown's own exchange: a cancel that came while the attempt
    // still ran marked its waits abandoned, not this logout (it has its own
    // bound), and one that comes while it runs (the agent's link lost
    // behind its failure notice, a stop) leaves it alone too.
    {
        CAutoLock guard(d->m_ConnectLock);
        d->mb_TeardownLogoutRuns = true;
        d->mb_AbandonExchange = false;
    }
    const LogoutBound bound(d->m_LogoutDeadlineMs);
    const long status = requestLogout(owner, reason);
    {
        CAutoLock guard(d->m_ConnectLock);
        d->mb_TeardownLogoutRuns = false;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::requestLogout", status);
    }
    return status;
}

void ConnectMgr::Steps::tellAgentTunnelNotWanted(ConnectMgr& m, const OnOwner& owner)
{
    const AgentEndingMark agentMark = m.agentEndingMark();
    const bool agentEnding = agentMark.ending;
    const bool agentReads = agentMark.reads;
    if (agentEnding) {
        // It takes its tunnels down itself: only its end notice, while it
        // still reads.
        if (agentReads && m.mo_AgentIfc.IsIpcConnected()) {
            tellAgentConnectCanceled(owner, m.mo_AgentIfc);
            m.d->mb_AgentHeardTheEnd = true;
        }
        return;
    }
    // The agent holds the start parameters of a start that failed: the
    // disconnect goes out where the facade's state rule sends one, and the
    // attempt's one end notice, a failure, whatever state the agent
    // reported last (one still polling for a sign-on hears it too).
    if (m.mo_AgentIfc.IsIpcConnected() && !m.mo_AgentIfc.disconnect()) {
        CAPPLOG_DEBUG(DBG_Error, "The agent could not be told to drop the tunnel");
    }
    expectDisconnectAnswer(m);
    m.d->me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_FAILED;
    const long status = m.HandleConnectFailures(profileAddressOf(m, m.GetConnectHostCurrent()));
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "ConnectMgr::HandleConnectFailures", status, nullptr);
    }
}

void ConnectMgr::Steps::expectDisconnectAnswer(ConnectMgr& m)
{
    m.d->m_DisconnectAnswerDeadlineMs = CTimeVal::MonotonicMs() + TestSeams::ScaledUpMs(kCancelLogoutBoundMs);
}

void ConnectMgr::Steps::awaitDisconnectAnswer(ConnectMgr& m, const OnOwner&)
{
    const uint64_t deadline = m.d->m_DisconnectAnswerDeadlineMs;
    m.d->m_DisconnectAnswerDeadlineMs = 0;
    if (deadline == 0 || m.mo_AgentIfc.isIpcThread() || !m.mo_AgentIfc.isDisconnectAnswerAwaited()) {
        return;
    }
    // The agent's Disconnected ends the tunnel wait's event once what it
    // shows is out; so does a lost link. The attempt's own wait is over, so
    // the event is the teardown's now.
    if (m.createTunnelInitiationCompletionEvent() != 0) {
        m.deleteTunnelInitiationCompletionEvent();
        return;
    }
    CCEvent* answered = nullptr;
    {
        CAutoLock guard(m.d->m_TunnelIntiationCompletionLock);
        answered = m.d->mop_TunnelInitiationCompletionEvent.get();
    }
    CAPPLOG_DEBUG(DBG_Informational, "The teardown waits for the VPN service's answer to its disconnect");
    while (m.mo_AgentIfc.isDisconnectAnswerAwaited()) {
        const uint64_t now = CTimeVal::MonotonicMs();
        if (now >= deadline) {
            CAPPLOG_DEBUG(DBG_Warning, "The VPN service did not answer the disconnect in time: the attempt ends "
                                       "without its answer");
            break;
        }
        // A state that answers without ending the tunnel sets no event: it
        // is looked for again now and then.
        const uint64_t slice = std::min<uint64_t>(deadline - now, kDisconnectAnswerLookMs);
        answered->WaitEvent(static_cast<unsigned int>(slice), true, false);
    }
    m.deleteTunnelInitiationCompletionEvent();
}

long ConnectMgr::Steps::tearDownFailedAnswer(ConnectMgr& m, const std::string& host)
{
    // The agent's one end notice, unless it heard the end already (a failed
    // start, a cancel) or its tunnel came up: HandleConnectFailures knows.
    const AttemptPhase phase = m.attemptPhase();
    const long failed = m.HandleConnectFailures(host);
    if (failed != 0) {
        CAPPLOG_RC(DBG_Warning, "ConnectMgr::HandleConnectFailures", failed, nullptr);
    }
    // Then the gateway: the session being authenticated is dropped, as the
    // clean-up's cancel drops it, once (a logout that went out already, the
    // granted session's, leaves none open), and before the conversation is
    // forgotten, even when the exchange it was opened on is gone. From the
    // tunnel's start on the session is the agent's.
    const bool beforeTheTunnel = AttemptUnderWay(phase) || phase == AttemptPhase::TearingDown;
    if (beforeTheTunnel && m.d->mb_GatewaySessionOpen && m.isAggAuthEnabled() &&
        m.connectionData().getProtocolType() == PROTOCOL_TYPE_SSL) {
        m.connectionData().clearRLMData();
        m.requestLogoutBounded(m.onOwner("the failed answer's logout"), "User canceled authentication.");
    }
    return failed;
}

void ConnectMgr::Steps::endGroupListingWithoutForm(ConnectMgr& m, const std::string& reason)
{
    const OnOwner proof = m.onOwner("the group listing's end");
    // Torn down here: a cancel or a detach meanwhile finds it so, and does
    // not tell the agent or the gateway a second time.
    m.publishPhase(AttemptPhase::TearingDown);
    std::shared_ptr<ApplicationRequest> request = takeRequest(m);
    CAPPLOG_DEBUG(DBG_Informational, "The secure gateway granted a session without a form: no group list to show");
    m.d->mb_AbandonExchange = false;
    m.requestLogoutBounded(proof, "No VPN session was requested.");
    tellAgentConnectCanceled(proof, m.mo_AgentIfc);
    m.d->mb_AgentHeardTheEnd = true;
    m.resetConnection(true);
    m.setConnectRequestActive(false);
    m.mo_ClientIfc.setStandaloneConnection(false);
    m.d->m_bUsePrimaryHostAddr = true;
    m.publishPhase(AttemptPhase::Idle);
    endTaken(std::move(request), RequestOutcome_Done, reason);
}

long ConnectMgr::requestLogout(const OnOwner&, const std::string& reason)
{
    // One logout per session: whatever becomes of this one, the next
    // request finds none open.
    const bool sessionOpen = d->mb_GatewaySessionOpen.exchange(false);
    const NETENV_STATE netEnv = mo_ClientIfc.getCurrentNetEnvState();
    if (netEnv == NES_NO_NETWORK_INTERFACE || netEnv == NES_NO_PUBLIC_INTERFACE) {
        CAPPLOG_DEBUG(DBG_Informational, "No network connectivity, skipping logout request.");
        return 0;
    }
    if (!isAggAuthEnabled()) {
        if (d->mo_ConnectIfc == nullptr) {
            return 0;
        }
        const long status = d->mo_ConnectIfc->requestLogout(connectionData());
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::requestLogout", status);
        }
        return status;
    }
    const AggAuthDocument logout = aggAuth().CreateLogoutXML(reason);
    long status = 0;
    if (connectionData().getProtocolType() == PROTOCOL_TYPE_IPSEC) {
        status = sendAggAuthResponseToAgent(logout, false, true, false);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::sendAggAuthResponseToAgent", status);
        }
    } else if ((d->mo_ConnectIfc != nullptr && exchangeConnected(*d->mo_ConnectIfc)) ||
               (sessionOpen && sessionGatewayStillAddressed(connectionData(), d->ms_GatewaySessionOrigin))) {
        // On the exchange the session was opened on, or, when a repeat or a
        // reset took that one away, on a connection of its own to the
        // gateway that still holds the session. Sent once (a refused logout
        // not at all).
        connectionData().setAggAuthRequest(logout);
        ConnectIfc* exchange = getConnectIfc();
        status = exchange != nullptr ? exchange->sendOnce(connectionData()) : CONNECTMGR_ERROR_NULL_POINTER;
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::sendOnce", status);
        }
    }
    return status;
}

long ConnectMgr::sendAggAuthLogout(const OnOwner&, const std::string& tstrLogoutReason)
{
    connectionData().setAggAuthRequest(aggAuth().CreateLogoutXML(tstrLogoutReason));
    switch (d->m_eConnectionType.load()) {
    case CONNTYPE_SSL: {
        const long status = doConnectIfcConnect(true);
        // The session is logged out: the exchange that goes on is not one.
        d->mb_GatewaySessionOpen = false;
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::doConnectIfcConnect", status);
            return status;
        }
        return 0;
    }
    case CONNTYPE_IPSEC: {
        ConnectPromptInfo copy = mo_ClientIfc.getConnectPromptInfo();
        sendResponseIkev2(copy);
        return 0;
    }
    default:
        CAPPLOG_DEBUG(DBG_Warning, "Unknown Connection Type (%d)", static_cast<int>(d->m_eConnectionType.load()));
        return 0;
    }
}

void ConnectMgr::sendResponseIkev2(ConnectPromptInfo& connectPromptInfo)
{
    if (isAggAuthEnabled()) {
        const long status = sendAggAuthResponseToAgent(connectionData().getAggAuthRequestDocument(), false, true, false);
        connectionData().clearCredentialsMap();
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::sendAggAuthResponseToAgent", status);
        }
        return;
    }
    if (userInputValidEap(connectPromptInfo)) {
        generateResponseIkev2(connectPromptInfo);
    }
}

void ConnectMgr::generateResponseIkev2(ConnectPromptInfo& promptInfo)
{
    if (promptInfo.getConnectPromptType() != CREDENTIALS) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid prompt type [%d] when credentials returned",
                      static_cast<int>(promptInfo.getConnectPromptType()));
        return;
    }
    SecureString<std::string> identity;
    SecureString<std::string> password;
    for (PromptEntry* entry : promptInfo.getListPromptEntry()) {
        if (entry->getPromptName() == PromptEntry::Username) {
            identity = SecureString<std::string>(entry->getValue());
        } else if (entry->getPromptName() == PromptEntry::Password) {
            password = SecureString<std::string>(entry->getValue());
        }
    }
    const long status = sendEapCredentialsResponseToAgent(identity, password);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::sendEapCredentialsResponseToAgent", status);
    }
}

bool ConnectMgr::userInputValidEap(ConnectPromptInfo& connectPromptInfo)
{
    PromptEntry* password = connectPromptInfo.getPromptEntry("password");
    PromptEntry* verify = connectPromptInfo.getPromptEntry("verify_password");
    if (password == nullptr || verify == nullptr || password->getValue() == verify->getValue()) {
        return true;
    }
    CAPPLOG_DEBUG(DBG_Error, "Invalid user input.");
    errorNotice("Passwords do not match.", false, std::string());
    connectionData().clearCredentialsMap();
    password->setValue(std::string());
    verify->setValue(std::string());
    mo_ClientIfc.setUserPrompt(connectPromptInfo);
    return false;
}

void ConnectMgr::Steps::cancelHandling(ConnectMgr& m)
{
    // Whoever waits for the posted cancel learns it was handled, however
    // the handling ends.
    struct CancelHandled {
        std::mutex& lock;
        std::condition_variable& handled;
        bool& posted;
        ~CancelHandled()
        {
            std::lock_guard<std::mutex> guard(lock);
            posted = false;
            handled.notify_all();
        }
    } const handled{m.d->m_CancelPostedLock, m.d->m_CancelHandled, m.d->mb_CancelPosted};
    const OnOwner proof = m.onOwner("the cancel");
    tearDownCancelled(m, proof, true);
}

long ConnectMgr::Steps::tearDownCancelled(ConnectMgr& m, const OnOwner& proof, bool posted)
{
    if (cancelFindsNoAttempt(m)) {
        return 0;
    }
    std::shared_ptr<ApplicationRequest> request = takeRequest(m);
    // Between the take and the teardown that ends the request.
    TestSeams::PausePoint("cancel-request-taken");
    // The logout below is the cancel's own exchange.
    m.d->mb_AbandonExchange = false;
    if (posted) {
        m.d->mo_SslSequence->DropBannerRun();
    }
    if (!m.connectionData().hasAuthCookie()) {
        m.cleanupSsoData();
    }
    bool pollExpired = false;
    if (posted) {
        CAutoLock guard(m.lastTypeLock());
        pollExpired = m.lastConnectType() == LEGACY_SINGLESIGNON;
    }
    pollExpired = pollExpired && m.isConnectRequestActive() && m.connectionData().isSsoAuthPollTimeExpired();
    bool authCancelled = false;
    bool withoutLogout = false;
    {
        CAutoLock guard(m.d->m_ConnectLock);
        if (posted) {
            m.d->mo_Sso->stopPollTimer();
        }
        authCancelled = m.d->mb_AuthCancelled;
        // A shown group list ends the attempt: the gateway granted nothing to
        // log out.
        withoutLogout = m.d->mb_CancelWithoutLogout && !m.connectionData().hasAuthCookie();
        m.d->mb_CancelWithoutLogout = false;
    }
    const AgentEndingMark agentMark = m.agentEndingMark();
    const bool agentEnding = agentMark.ending;
    const bool agentReads = agentMark.reads;
    // An attempt whose tunnel came up is over: its session is the agent's,
    // and neither the agent nor the gateway hears of this cancel. One that
    // ended otherwise (idle, or ended with its request) reported its end with
    // its state: nothing of it comes after that end. Another is torn down
    // first: a connect made before its notice and logout are over is refused
    // (the flag reads the phase), never taken for this one.
    const AttemptPhase phase = m.attemptPhase();
    const bool tunnelUp = phase == AttemptPhase::TunnelUp;
    const bool attemptRuns = phase != AttemptPhase::Idle && phase != AttemptPhase::Ended && !tunnelUp;
    m.publishPhase(attemptRuns ? AttemptPhase::TearingDown : AttemptPhase::Idle);
    m.setConnectRequestActive(false);
    long told = 0;
    if (agentHearsOfCancel(phase) && agentReads) {
        // The agent learns of the cancel before the gateway does: the logout
        // may meet a gateway that does not answer, and the process may be
        // ended while it waits. An agent that is ending takes its tunnels
        // down itself: it hears only the end notice.
        if (!agentEnding) {
            m.mo_AgentIfc.disconnect();
            expectDisconnectAnswer(m);
        }
        told = tellAgentConnectCanceled(proof, m.mo_AgentIfc);
        m.d->mb_AgentHeardTheEnd = true;
    }
    // Carried out on the caller's thread, the cancel logs out of an SSL
    // gateway only; on the manager's thread, whenever aggregate
    // authentication is in use.
    if (agentHearsOfCancel(phase) && !withoutLogout && m.isAggAuthEnabled() &&
        (posted || m.connectionData().getProtocolType() == PROTOCOL_TYPE_SSL)) {
        m.connectionData().clearRLMData();
        const LogoutBound bound(m.d->m_LogoutDeadlineMs);
        const long status = m.requestLogout(proof, "User canceled authentication.");
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::requestLogout", status);
        }
    }
    awaitDisconnectAnswer(m, proof);
    CAPPLOG_DEBUG(DBG_Informational, "Authentication cancelled");
    // The teardown is over and the request taken: a connect made from the
    // Disconnected state reported now is a new one.
    m.publishPhase(AttemptPhase::Idle);
    // Between the teardown called over and the Disconnected and end it
    // shows.
    TestSeams::PausePoint("teardown-over");
    bool updateStateMessage = false;
    if (!posted) {
        updateStateMessage =
            m.mo_ClientIfc.isConnectPromptCanceled() || !m.mo_ClientIfc.isOperatingMode(ErrorSuppressed);
    } else if (m.mo_ClientIfc.getConnectPromptInfo().isCanceled()) {
        updateStateMessage = true;
    } else if (authCancelled) {
        updateStateMessage = !pollExpired;
    }
    if (attemptRuns) {
        m.mo_ClientIfc.setState(DISCONNECTED, m.mo_ClientIfc.getCurrentState(), VPNSS_NORMAL, updateStateMessage,
                                false);
    }
    m.d->m_bUsePrimaryHostAddr = true;
    // A cancel the application asked for ends its request so; one of the
    // library's own (an idle login, a failed poll, a clean-up) ends it as a
    // failure.
    endTaken(std::move(request), RequestOutcome_Failed);

    if (told != 0) {
        return told;
    }
    {
        CAutoLock guard(m.d->m_ConnectLock);
        m.aggAuth().Clear();
    }
    m.connectionData().clearAuthCookie();
    if (posted) {
        m.cancelAuthIdleTimer();
    }
    return 0;
}
