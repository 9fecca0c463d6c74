// The application's requests and their ends. Every request the application
// makes is one ApplicationRequest, whose end is queued exactly once, after
// everything the request showed: a connect or group list ends in the
// connection manager's own end steps, with its tunnel (here, once the tunnel
// is up and the session's data that name the host were taken), or when the
// agent goes away or announces its end; a state, statistics or disconnect
// request is answered once the agent has reported its state on the link, and
// a disconnect ends once the tunnel is down.
//
// m_requestLock guards the request fields only; no request ends, and nothing
// outside the core is called, while it is held, so the report (which takes
// the event manager's lock) never nests inside it.
#include <algorithm>

#include "Api/AgentIfc.h"
#include "Api/ApplicationRequest.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/VPNStats.h"
#include "Common/Logging/CAppLog.h"

namespace {

const char kAgentGone[] = "The connection to the VPN service was lost.";
const char kSelectionNoConnect[] = "The automatic server selection started no connection.";
const char kTunnelLeft[] = "The VPN tunnel went down as soon as it came up.";
const char kDisconnectAsked[] = "A disconnect was requested during the connection attempt.";

bool isOpen(const std::shared_ptr<ApplicationRequest>& request) { return request != nullptr && !request->ended(); }

}  // namespace

std::shared_ptr<ApplicationRequest> ClientIfcInternal::makeRequest(RequestKind kind)
{
    std::shared_ptr<ApplicationRequest> request = ApplicationRequest::make(
        kind, [this](RequestKind k, RequestOutcome outcome, const std::string& reason) {
            reportRequestEnd(k, outcome, reason);
        });
    CAutoLock guard(m_requestLock);
    // Ended requests are forgotten as new ones come.
    m_requests.erase(std::remove_if(m_requests.begin(), m_requests.end(),
                                    [](const std::weak_ptr<ApplicationRequest>& r) {
                                        const std::shared_ptr<ApplicationRequest> held = r.lock();
                                        return held == nullptr || held->ended();
                                    }),
                     m_requests.end());
    m_requests.push_back(request);
    if (kind == RequestKind_Connect || kind == RequestKind_GroupList) {
        m_connectRequest = request;
    }
    return request;
}

void ClientIfcInternal::reportRequestEnd(RequestKind kind, RequestOutcome outcome, const std::string& reason)
{
    if (mo_EventMgr == nullptr || isEventShutdown()) {
        return;
    }
    mo_EventMgr->setRequestEnd(kind, outcome, reason);
}

std::shared_ptr<ApplicationRequest> ClientIfcInternal::openConnectRequest()
{
    CAutoLock guard(m_requestLock);
    std::shared_ptr<ApplicationRequest> request = m_connectRequest.lock();
    return isOpen(request) ? request : nullptr;
}

void ClientIfcInternal::holdForSelection(const std::shared_ptr<ApplicationRequest>& request)
{
    // A hold replaced unended reports its gap as it goes: outside the lock.
    std::shared_ptr<ApplicationRequest> replaced;
    CAutoLock guard(m_requestLock);
    replaced.swap(m_selectionHold);
    m_selectionHold = request;
}

std::shared_ptr<ApplicationRequest> ClientIfcInternal::takeSelectionHold()
{
    CAutoLock guard(m_requestLock);
    std::shared_ptr<ApplicationRequest> held;
    held.swap(m_selectionHold);
    return held;
}

bool ClientIfcInternal::isHeldForSelection(const std::shared_ptr<ApplicationRequest>& request)
{
    CAutoLock guard(m_requestLock);
    return request != nullptr && m_selectionHold == request;
}

std::shared_ptr<ApplicationRequest> ClientIfcInternal::takeSelectionHoldOf(
    const std::shared_ptr<ApplicationRequest>& request)
{
    CAutoLock guard(m_requestLock);
    std::shared_ptr<ApplicationRequest> held;
    if (request != nullptr && m_selectionHold == request) {
        held.swap(m_selectionHold);
    }
    return held;
}

void ClientIfcInternal::endSelectionHoldWithoutConnect() { endWithoutConnect(takeSelectionHold()); }

void ClientIfcInternal::endSelectionHoldWithoutConnect(const std::shared_ptr<ApplicationRequest>& request)
{
    endWithoutConnect(takeSelectionHoldOf(request));
}

void ClientIfcInternal::endWithoutConnect(const std::shared_ptr<ApplicationRequest>& request)
{
    if (request == nullptr) {
        return;
    }
    if (request->cancelRequested()) {
        request->end(RequestOutcome_Cancelled, "");
    } else {
        request->end(RequestOutcome_Failed, kSelectionNoConnect);
    }
}

namespace {
// Only the thread that runs a selection's end sets and takes it.
thread_local std::shared_ptr<ApplicationRequest> t_carriedBySelection;
}  // namespace

void ClientIfcInternal::carryIntoNextConnect(std::shared_ptr<ApplicationRequest> request)
{
    t_carriedBySelection = std::move(request);
}

std::shared_ptr<ApplicationRequest> ClientIfcInternal::takeConnectCarriedBySelection()
{
    std::shared_ptr<ApplicationRequest> carried;
    carried.swap(t_carriedBySelection);
    return carried;
}

bool ClientIfcInternal::isAgentStateKnown()
{
    CAutoLock guard(m_requestLock);
    return m_agentStateKnown;
}

// ---- the requests that ask the agent

bool ClientIfcInternal::requestGroupList(const std::string& host)
{
    return connectCarrying(host, CO_USER, makeRequest(RequestKind_GroupList));
}

void ClientIfcInternal::requestDisconnect() { askAgent(RequestKind_Disconnect); }

void ClientIfcInternal::requestState() { askAgent(RequestKind_State); }

void ClientIfcInternal::requestStats() { askAgent(RequestKind_Stats); }

void ClientIfcInternal::askAgent(RequestKind kind)
{
    const std::shared_ptr<ApplicationRequest> request = makeRequest(kind);
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        request->end(RequestOutcome_Failed, "");
        return;
    }
    // Answering or acting on a state the agent has not reported would print
    // a state nobody reported, or pick the wrong rule for a disconnect (one
    // never sent, or sent for no tunnel): the request waits for the first.
    bool waits = false;
    {
        CAutoLock guard(m_requestLock);
        waits = !m_agentStateKnown;
        if (waits) {
            m_awaitingAgentState.push_back(request);
        }
    }
    if (waits) {
        CAPPLOG_DEBUG(DBG_Informational, "The %s request waits for the VPN service's first state.",
                      RequestKindName(kind));
        return;
    }
    answerAgentRequest(request);
}

void ClientIfcInternal::answerAgentRequest(const std::shared_ptr<ApplicationRequest>& request)
{
    switch (request->kind()) {
    case RequestKind_State:
        // The current state reaches the application (again, unless a state
        // event still waits: the last one queued is the current state).
        if (!mo_EventMgr->isStateWaiting()) {
            getState();
        }
        request->end(RequestOutcome_Done, "");
        return;
    case RequestKind_Stats: {
        getStats();
        const bool tunnel = mo_AgentIfc != nullptr && mo_AgentIfc->isTunnelActive();
        request->end(tunnel ? RequestOutcome_Done : RequestOutcome_NothingToDo, "");
        return;
    }
    case RequestKind_Disconnect: {
        // A connect attempt of this client under way is not wanted any more:
        // it ends as a cancel ends it, before the agent is told to drop what
        // the attempt may have started.
        const bool attemptEnded = endConnectAttemptForDisconnect();
        // A tunnel going down is waited for too: its end is the agent's
        // Disconnected.
        const bool tunnel = mo_AgentIfc != nullptr && mo_AgentIfc->getCurrentState() != STATE_DISCONNECTED &&
                            mo_AgentIfc->getCurrentState() != STATE_UNDEFINED;
        auto stopWaiting = [this, &request] {
            CAutoLock guard(m_requestLock);
            auto& waiting = m_awaitingDisconnected;
            const auto from = std::remove(waiting.begin(), waiting.end(), request);
            const bool was = from != waiting.end();
            waiting.erase(from, waiting.end());
            return was;
        };
        if (tunnel) {
            // Registered before the disconnect goes out: the agent's answer
            // may come at once.
            {
                CAutoLock guard(m_requestLock);
                m_awaitingDisconnected.push_back(request);
            }
            // A Disconnected that came between the look at the state and the
            // registration found nothing to end: the tunnel is down already.
            if (mo_AgentIfc->getCurrentState() == STATE_DISCONNECTED && stopWaiting()) {
                request->end(RequestOutcome_NothingToDo, "");
                return;
            }
        }
        if (!disconnect()) {
            stopWaiting();
            request->end(RequestOutcome_Failed, "");
            return;
        }
        if (!tunnel) {
            request->end(attemptEnded ? RequestOutcome_Done : RequestOutcome_NothingToDo, "");
        }
        return;
    }
    case RequestKind_Connect:
    case RequestKind_GroupList:
        break;
    }
}

bool ClientIfcInternal::endConnectAttemptForDisconnect()
{
    if (mo_ConnectMgr == nullptr) {
        return false;
    }
    // Whether an attempt is there to end is the attempt's owner's to say,
    // from its phase, as it handles the cancel: one that is not finds the
    // cancel taken back there. The answer here only words the disconnect's
    // end: an attempt of the application's, or one in progress.
    const std::shared_ptr<ApplicationRequest> connectRequest = openConnectRequest();
    const bool attempt = connectRequest != nullptr || mo_ConnectMgr->isConnectRequestActive();
    if (attempt) {
        CAPPLOG_DEBUG(DBG_Informational, "Disconnect requested during a connection attempt: the attempt ends.");
    }
    if (connectRequest != nullptr) {
        // Its tunnel is not wanted any more: a Connected that comes now does
        // not end it as up. It was not cancelled, though: the disconnect
        // ends the attempt as the clean-up after the agent's Disconnected
        // does, with the library's own cancel, and the connect failed to
        // bring its tunnel up, for this reason.
        connectRequest->markCancelRequested();
        connectRequest->setEndingOutcome(RequestOutcome_Failed, kDisconnectAsked);
    }
    const long status = mo_ConnectMgr->cancelAttemptInProgress(isUsingEventModel());
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelAttemptInProgress", status, nullptr);
    }
    return attempt;
}

// ---- what a state tells the requests

void ClientIfcInternal::agentStateReceived()
{
    if (isEventShutdown()) {
        return;
    }
    // Only the IPC thread knows a state as the agent's: the library's own
    // placeholder, set as that thread starts, is none. The agent's first
    // state answers whoever waits, also one the client has no name for or
    // does not report (Authenticating is only recorded).
    std::vector<std::shared_ptr<ApplicationRequest>> answerable;
    {
        CAutoLock guard(m_requestLock);
        if (m_agentStateKnown) {
            return;
        }
        m_agentStateKnown = true;
        answerable.swap(m_awaitingAgentState);
    }
    for (const std::shared_ptr<ApplicationRequest>& request : answerable) {
        if (isOpen(request)) {
            answerAgentRequest(request);
        }
    }
}

bool ClientIfcInternal::isTunnelLeaving(VPNState state, const std::shared_ptr<ApplicationRequest>& connectRequest)
{
    return connectRequest != nullptr && (state == DISCONNECTED || state == DISCONNECTING) &&
           mo_ConnectMgr != nullptr && mo_ConnectMgr->tunnelCameUp() && !connectRequest->cancelRequested();
}

void ClientIfcInternal::markTunnelLeft(VPNState state, const std::shared_ptr<ApplicationRequest>& connectRequest)
{
    // The state's clean-up (the direct model runs it on this thread) or the
    // attempt's owner may end the request before it is settled below:
    // whoever ends it gives the tunnel's going as the reason.
    if (isTunnelLeaving(state, connectRequest)) {
        connectRequest->setEndingOutcome(RequestOutcome_Failed, kTunnelLeft);
    }
}

void ClientIfcInternal::settleRequestsAfterState(VPNState state, bool bOnlyUpdateUI, bool bInitialState,
                                                 const std::shared_ptr<ApplicationRequest>& connectRequest)
{
    if (bOnlyUpdateUI || isEventShutdown()) {
        return;
    }
    // The agent's first state is answered as soon as what it shows is
    // queued; the library's own placeholder, set as the IPC thread starts,
    // is none of the agent's.
    if (bInitialState && mo_AgentIfc != nullptr && mo_AgentIfc->isAgentStateReceived()) {
        agentStateReceived();
    }
    std::vector<std::shared_ptr<ApplicationRequest>> disconnected;
    {
        CAutoLock guard(m_requestLock);
        // A disconnect ends on the agent's own report of the tunnel down
        // (its state is recorded before it is reported here), never on a
        // Disconnected the library reports itself, such as a refused
        // connect's, while the agent still carries the tunnel.
        if (state == DISCONNECTED && mo_AgentIfc != nullptr &&
            mo_AgentIfc->getCurrentState() == STATE_DISCONNECTED) {
            disconnected.swap(m_awaitingDisconnected);
        }
    }
    for (const std::shared_ptr<ApplicationRequest>& request : disconnected) {
        request->end(RequestOutcome_Done, "");
    }

    if (!isOpen(connectRequest) || connectRequest->kind() != RequestKind_Connect) {
        return;
    }
    const bool heldByManager = mo_ConnectMgr != nullptr && mo_ConnectMgr->applicationRequest() == connectRequest;
    bool awaitsData = false;
    {
        CAutoLock guard(m_requestLock);
        awaitsData = m_tunnelUpHold == connectRequest;
    }
    // Only a request whose tunnel start is under way learns from a state: a
    // Disconnected the agent reports while the request is still being
    // handed on (its first state, a repeat) says nothing about it.
    const bool underWay = heldByManager || awaitsData || connectRequest->isKeptUntilEnded();
    if (!underWay) {
        return;
    }
    if (state == CONNECTED) {
        // The tunnel is up. The host line comes with the session's data: when
        // they are in, it was shown with this state, else it comes when they
        // are (sessionInfoSettled), and the request is held until then. A
        // cancel the application asked for first outranks it: the attempt's
        // owner takes the tunnel down and ends the request.
        const bool described = mo_AgentIfc != nullptr && mo_AgentIfc->getStats().hasSessionInfo();
        if (described) {
            {
                CAutoLock guard(m_requestLock);
                if (m_tunnelUpHold == connectRequest) {
                    m_tunnelUpHold.reset();
                }
            }
            connectRequest->endUnlessCancelRequested(RequestOutcome_Done, "");
        } else if (!connectRequest->cancelRequested()) {
            CAutoLock guard(m_requestLock);
            m_tunnelUpHold = connectRequest;
        }
        return;
    }
    // The tunnel came up and goes down before the request's end was
    // reported: the request failed, though nothing is torn down (the session
    // is the agent's). A Reconnecting ends nothing. While the attempt's
    // owner still carries the request (its steps after the Connected), the
    // owner ends it, with the reason markTunnelLeft gave it before the state
    // was handled, once what those steps show is out: an end from here would
    // come before it.
    if (isTunnelLeaving(state, connectRequest)) {
        {
            CAutoLock guard(m_requestLock);
            if (m_tunnelUpHold == connectRequest) {
                m_tunnelUpHold.reset();
            }
        }
        if (!heldByManager) {
            // With the reason markTunnelLeft gave it.
            connectRequest->endFailed();
        }
        return;
    }
    // The tunnel went down while no attempt of the manager carries the
    // request (its start is in the agent's hands, or it was up awaiting its
    // data): that ends it. An attempt still running reports its own end.
    if (state == DISCONNECTED && !heldByManager) {
        {
            CAutoLock guard(m_requestLock);
            if (m_tunnelUpHold == connectRequest) {
                m_tunnelUpHold.reset();
            }
        }
        connectRequest->endFailed();
    }
}

void ClientIfcInternal::cancelAgentRequests()
{
    // Only what was not asked of the agent yet is called back. A disconnect
    // the agent has taken takes the tunnel down whatever the application
    // does now: it ends on the agent's report (or a lost link, or a detach).
    std::vector<std::shared_ptr<ApplicationRequest>> waiting;
    {
        CAutoLock guard(m_requestLock);
        waiting.swap(m_awaitingAgentState);
    }
    for (const std::shared_ptr<ApplicationRequest>& request : waiting) {
        request->end(RequestOutcome_Cancelled, "");
    }
}

bool ClientIfcInternal::takeTunnelUpHold(const std::shared_ptr<ApplicationRequest>& request)
{
    CAutoLock guard(m_requestLock);
    if (request == nullptr || m_tunnelUpHold != request) {
        return false;
    }
    m_tunnelUpHold.reset();
    return true;
}

void ClientIfcInternal::sessionInfoSettled()
{
    std::shared_ptr<ApplicationRequest> held;
    {
        CAutoLock guard(m_requestLock);
        held.swap(m_tunnelUpHold);
    }
    if (held != nullptr) {
        held->end(RequestOutcome_Done, "");
    }
}

void ClientIfcInternal::endOpenRequestsAtDetach()
{
    std::vector<std::shared_ptr<ApplicationRequest>> open;
    {
        CAutoLock guard(m_requestLock);
        for (const std::weak_ptr<ApplicationRequest>& weak : m_requests) {
            std::shared_ptr<ApplicationRequest> request = weak.lock();
            if (isOpen(request)) {
                open.push_back(request);
            }
        }
        m_requests.clear();
        m_awaitingAgentState.clear();
        m_awaitingDisconnected.clear();
        m_tunnelUpHold.reset();
        m_selectionHold.reset();
    }
    for (const std::shared_ptr<ApplicationRequest>& request : open) {
        request->end(RequestOutcome_Cancelled, "");
    }
}

// ---- the agent going away or ending

bool ClientIfcInternal::isConnectAttemptUnderWay()
{
    return mo_ConnectMgr != nullptr && AttemptUnderWay(mo_ConnectMgr->attemptPhase());
}

bool ClientIfcInternal::isStartHandedOn()
{
    return mo_ConnectMgr != nullptr && mo_ConnectMgr->attemptPhase() == AttemptPhase::TunnelUp &&
           !mo_ConnectMgr->tunnelCameUp();
}

bool ClientIfcInternal::isManagersThreadGone()
{
    return mo_ConnectMgr == nullptr || (isUsingEventModel() && !mo_ConnectMgr->isEventLoopRunning());
}

bool ClientIfcInternal::isLeftToOwner(const std::shared_ptr<ApplicationRequest>& request)
{
    return request != nullptr && !isManagersThreadGone() && request->isTakenByOwner() && !request->isKeptUntilEnded();
}

void ClientIfcInternal::agentEnding(RequestOutcome outcome, const std::string& reason, bool agentReads)
{
    if (!isConnectAttemptUnderWay()) {
        return;
    }
    mo_ConnectMgr->markAgentEnding(agentReads);
    const std::shared_ptr<ApplicationRequest> carried = mo_ConnectMgr->applicationRequest();
    if (carried != nullptr) {
        carried->setEndingOutcome(outcome,
                                  reason.empty() && outcome == RequestOutcome_AgentLost ? kAgentGone : reason);
    }
}

void ClientIfcInternal::endRequests(RequestOutcome outcome, const std::string& reason)
{
    const std::string said = reason.empty() && outcome == RequestOutcome_AgentLost ? kAgentGone : reason;
    // An attempt cannot go on without the agent: it is cancelled on its
    // owner, whose teardown logs a granted session out and then ends the
    // request it carries with this outcome, so nothing of the attempt comes
    // after that end. Whether it still runs is the owner's phase to say,
    // never the request flag alone. One the owner tears down already ends
    // its request with this outcome once its teardown is over; a cancel
    // would only repeat that teardown.
    std::shared_ptr<ApplicationRequest> carried;
    bool cancelAttempt = false;
    if (mo_ConnectMgr != nullptr) {
        const bool tearingDown = mo_ConnectMgr->attemptPhase() == AttemptPhase::TearingDown;
        cancelAttempt = !tearingDown && isConnectAttemptUnderWay();
        carried = cancelAttempt || tearingDown ? mo_ConnectMgr->applicationRequest() : nullptr;
        if (carried != nullptr) {
            carried->setEndingOutcome(outcome, said);
            // Let go of meanwhile (its tunnel came up): it ends here.
            if (mo_ConnectMgr->applicationRequest() != carried) {
                carried.reset();
            }
        }
    }
    std::vector<std::shared_ptr<ApplicationRequest>> open;
    {
        CAutoLock guard(m_requestLock);
        if (outcome == RequestOutcome_AgentLost) {
            // States come again once the link is back.
            m_agentStateKnown = false;
        }
        for (const std::weak_ptr<ApplicationRequest>& weak : m_requests) {
            std::shared_ptr<ApplicationRequest> request = weak.lock();
            if (isOpen(request) && request != carried) {
                open.push_back(request);
            }
        }
        m_awaitingAgentState.clear();
        m_awaitingDisconnected.clear();
        m_tunnelUpHold.reset();
        m_selectionHold.reset();
    }
    // The owner's teardown may have taken the request already (its cancel
    // of the agent's end came first, such as the clean-up of a failure
    // notice's Disconnected): it ends it after that teardown, with this
    // outcome. The request's own mark says so, never the owner's phase: the
    // owner calls its teardown over before it shows the Disconnected and
    // ends the request, and an end here then would come before them.
    std::vector<std::shared_ptr<ApplicationRequest>> ending;
    for (const std::shared_ptr<ApplicationRequest>& request : open) {
        if (isLeftToOwner(request)) {
            request->setEndingOutcome(outcome, said);
        } else {
            ending.push_back(request);
        }
    }
    if (!ending.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "%zu request(s) of the application end: %s", ending.size(),
                      reason.empty() ? RequestOutcomeName(outcome) : reason.c_str());
    }
    for (const std::shared_ptr<ApplicationRequest>& request : ending) {
        request->end(outcome, said);
    }
    if (cancelAttempt) {
        const long status = mo_ConnectMgr->cancelUserAuth(isUsingEventModel());
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelUserAuth", status, nullptr);
        }
    }
}
