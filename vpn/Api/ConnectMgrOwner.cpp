// The attempt's owner and its phase. In the event model everything that
// ends an attempt is posted to the manager's thread. In the direct model
// there is no such thread: the thread running an attempt step (a connect,
// an answer, a poll) owns the attempt while it does, and what another
// thread brings meanwhile (a cancel, the clean-up after the agent's
// Disconnected, a lost agent) is handed to it and run there once its step
// is over, so no two threads ever work on one gateway exchange.
#include <mutex>
#include <thread>

#include "Api/AttemptPhase.h"
#include "Api/ClientHub.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"
#include "Common/Logging/CAppLog.h"

const char* AttemptPhaseName(AttemptPhase phase)
{
    switch (phase) {
    case AttemptPhase::Idle:
        return "idle";
    case AttemptPhase::Contacting:
        return "contacting";
    case AttemptPhase::SessionGranted:
        return "session granted";
    case AttemptPhase::StartSent:
        return "start sent";
    case AttemptPhase::TunnelUp:
        return "tunnel up";
    case AttemptPhase::TearingDown:
        return "tearing down";
    case AttemptPhase::Ended:
        return "ended";
    }
    return "unknown";
}

bool AttemptUnderWay(AttemptPhase phase)
{
    return phase == AttemptPhase::Contacting || phase == AttemptPhase::SessionGranted ||
           phase == AttemptPhase::StartSent;
}

AttemptPhase ConnectMgr::attemptPhase() { return d->m_Phase.load(); }

void ConnectMgr::markAgentEnding(bool agentReads)
{
    CAutoLock guard(d->m_ConnectLock);
    d->mb_AgentEnding = true;
    d->mb_AgentReads = agentReads;
}

bool ConnectMgr::isAgentEnding()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->mb_AgentEnding;
}

ConnectMgr::AgentEndingMark ConnectMgr::agentEndingMark()
{
    CAutoLock guard(d->m_ConnectLock);
    AgentEndingMark mark;
    mark.ending = d->mb_AgentEnding;
    mark.reads = d->mb_AgentReads;
    return mark;
}

void ConnectMgr::publishPhase(AttemptPhase phase)
{
    if (phase == AttemptPhase::Contacting) {
        d->mb_AgentHeardTheEnd = false;
        d->mb_GatewaySessionOpen = false;
    }
    const AttemptPhase was = d->m_Phase.exchange(phase);
    if (was != phase) {
        CAPPLOG_DEBUG(DBG_Informational, "Connect attempt: %s -> %s", AttemptPhaseName(was), AttemptPhaseName(phase));
    }
}

void ConnectMgr::markTunnelStart()
{
    d->m_ConnectedMark = mo_AgentIfc.connectedReports();
    d->mb_StartMarked = true;
}

bool ConnectMgr::tunnelCameUp()
{
    return d->mb_StartMarked.load() && mo_AgentIfc.connectedReports() != d->m_ConnectedMark.load();
}

ConnectMgr::OwnerStep::OwnerStep(ConnectMgr& mgr) : m_mgr(mgr)
{
    Data& d = *m_mgr.d;
    std::lock_guard<std::mutex> guard(d.m_OwnerLock);
    if (d.m_OwnerDepth == 0) {
        d.m_OwnerThread = std::this_thread::get_id();
    } else if (d.m_OwnerThread != std::this_thread::get_id()) {
        // Two threads running attempt steps at once is the application's
        // doing (two answers at once); the later one is no owner.
        CAPPLOG_DEBUG(DBG_Warning, "An attempt step runs while another thread's step runs");
        return;
    }
    ++d.m_OwnerDepth;
    m_owns = true;
}

ConnectMgr::OwnerStep::~OwnerStep()
{
    if (!m_owns) {
        return;
    }
    Data& d = *m_mgr.d;
    // The direct model's owner step is over once nothing is handed to it:
    // a teardown no end step closed is over with it. (The event model's
    // owner is the manager's thread, whose loop says so.)
    bool teardownChecked = m_mgr.mo_ClientIfc.isUsingEventModel();
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> guard(d.m_OwnerLock);
            if (d.m_OwnerDepth > 1 || (d.m_OwnerWork.empty() && teardownChecked)) {
                --d.m_OwnerDepth;
                if (d.m_OwnerDepth == 0) {
                    d.m_OwnerThread = std::thread::id();
                    d.m_OwnerIdle.notify_all();
                }
                return;
            }
            if (!d.m_OwnerWork.empty()) {
                work = std::move(d.m_OwnerWork.front());
                d.m_OwnerWork.pop_front();
            }
        }
        if (!work) {
            teardownChecked = true;
            Steps::endTeardown(m_mgr, "the step that ran the attempt is over");
            continue;
        }
        // Still the owner while the handed-over work runs: what it brings in
        // turn is queued behind it.
        work();
    }
}

bool ConnectMgr::handToOwner(const char* what, std::function<void()> work)
{
    std::lock_guard<std::mutex> guard(d->m_OwnerLock);
    const std::thread::id self = std::this_thread::get_id();
    // The manager's thread owns the event model's attempt: a step another
    // thread runs meanwhile (the IPC thread posting the clean-up) is no
    // owner to hand its work to.
    if (d->m_LoopThread != std::thread::id() && d->m_LoopThread == self) {
        return false;
    }
    if (d->m_OwnerDepth == 0 || d->m_OwnerThread == self) {
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "%s is handed to the thread running the connect attempt", what);
    d->m_OwnerWork.push_back(std::move(work));
    return true;
}

bool ConnectMgr::isOwnerThread()
{
    std::lock_guard<std::mutex> guard(d->m_OwnerLock);
    return d->m_OwnerDepth != 0 && d->m_OwnerThread == std::this_thread::get_id();
}

ConnectMgr::OnOwner ConnectMgr::onOwner(const char* step)
{
    const std::thread::id self = std::this_thread::get_id();
    bool owner = false;
    {
        std::lock_guard<std::mutex> guard(d->m_OwnerLock);
        owner = d->m_LoopThread != std::thread::id() ? d->m_LoopThread == self
                                                     : d->m_OwnerDepth != 0 && d->m_OwnerThread == self;
    }
    if (!owner) {
        // Carried out all the same: refused, a logout would leave the
        // session logged in. The count is what the tests look at.
        ++d->m_OffOwnerSteps;
        CAPPLOG_DEBUG(DBG_Error, "A teardown step of the connect attempt (%s) was reached off its owner", step);
    }
    return OnOwner();
}

unsigned ConnectMgr::offOwnerSteps() { return d->m_OffOwnerSteps.load(); }
