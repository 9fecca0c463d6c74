/*
 * Runs one thread's turns over events, timers and calls posted from other threads, and keeps the
 * contexts in a static table indexed by identifier. A posted call is queued under its own lock and
 * then signalled through an event that sits in the context's event list, so the thread waiting on
 * that list wakes and runs it. Each turn computes a wait, dispatches ready events and then checks
 * timers. Creating, acquiring and releasing all go through one static lock, which keeps the table
 * and its counts in step.
 */
#include "Common/Event/CExecutionContext.h"

#include <algorithm>

#include "Common/Logging/CAppLog.h"
#include "errors/EVENTErrors.h"
#include "errors/EVENTLISTErrors.h"

CManualLock CExecutionContext::sm_AcquisitionLock(500);
std::vector<CExecutionContext::MultitonEntry> CExecutionContext::sm_InstanceVector;

namespace {
constexpr unsigned long kDefaultEventWaitMs = 1000;
// The value CEventList::WaitOnEvents takes as "no limit".
constexpr unsigned long kInfiniteWaitMs = 0xFFFFFFFFul;
}  // namespace

CExecutionContext::CExecutionContext(STATUSCODE& rStatus, INSTANCE_ID instanceId) : m_instanceId(instanceId)
{
    rStatus = 0;
    // The event keeps this object as its callback argument, so it must not outlive the context. A
    // failure leaves a constructed context that the creator has to delete.
    m_upPostedCallsEvent.reset(new CCEvent(rStatus, &m_eventList, CCEvent::ET_UNCONDITIONAL_LIST_WAIT,
                                           &CExecutionContext::postedCallsSignaled, this, 0, -1,
                                           CCEvent::EHT_UNDEFINED, "Posted calls"));
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCEvent::CCEvent", rStatus);
    }
}

// Calls that never ran go first (they may own timers of this context), then
// their event; the remaining members go in reverse order: the timer list,
// then the event list.
CExecutionContext::~CExecutionContext()
{
    std::deque<std::function<void()>> pending;
    {
        CAutoLock guard(m_postedCallsLock);
        pending.swap(m_postedCalls);
    }
    // Cleared here, outside the lock, because destroying a call runs the destructors of whatever
    // it captured. Left to the end of the scope, that would happen only after the event is gone.
    pending.clear();
    m_upPostedCallsEvent.reset();
}

bool CExecutionContext::PostCall(std::function<void()> call)
{
    if (!call || m_upPostedCallsEvent == nullptr) {
        return false;
    }
    {
        CAutoLock guard(m_postedCallsLock);
        // Queued before the event is set: the other way round, the driving thread could take the
        // signal, find the queue empty and sleep with the call still waiting. Three posts may
        // merge into one signal, which is enough because the whole queue is taken at once.
        m_postedCalls.push_back(std::move(call));
    }
    const STATUSCODE rc = m_upPostedCallsEvent->SetEvent();
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCEvent::SetEvent", rc);
        return false;
    }
    return true;
}

void CExecutionContext::postedCallsSignaled(void* pContext, int32_t /*iUnused*/)
{
    if (pContext != nullptr) {
        static_cast<CExecutionContext*>(pContext)->runPostedCalls();
    }
}

void CExecutionContext::runPostedCalls()
{
    // Taken out whole: a call may post again, and none runs under the lock.
    std::deque<std::function<void()>> calls;
    {
        CAutoLock guard(m_postedCallsLock);
        calls.swap(m_postedCalls);
    }
    // A call posted from inside this loop lands in the emptied member queue, so the loop ends even
    // when a call posts itself again.
    for (std::function<void()>& call : calls) {
        call();
    }
}

STATUSCODE CExecutionContext::CreateMultitonInstance(CExecutionContext*& rpExecutionContext, INSTANCE_ID instanceId)
{
    rpExecutionContext = nullptr;
    CAutoLock lock(sm_AcquisitionLock);
    const size_t index = static_cast<size_t>(instanceId);
    if (index >= sm_InstanceVector.size()) {
        // Identifier 4 on an empty table makes five entries, the first four unused. Growing may
        // move the entries, so the reference is taken only afterwards.
        sm_InstanceVector.resize(index + 1);
    }
    MultitonEntry& entry = sm_InstanceVector[index];
    // Enumerators with equal numbers share a slot: AGENT_INSTANCE and DNLDR_EXE_IPC_TASK_THREAD
    // are both 1, so one process can hold only one of them.
    if (entry.pInstance != nullptr || entry.uiAcquisitionCount != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Attempting to create a multiton instance class that already exists");
        return EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED;
    }
    STATUSCODE status = 0;
    CExecutionContext* pContext = new CExecutionContext(status, instanceId);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CExecutionContext", status);
        delete pContext;
        return status;
    }
    entry.pInstance = pContext;
    entry.uiAcquisitionCount = 1;
    rpExecutionContext = pContext;
    return 0;
}

CExecutionContext* CExecutionContext::acquireInstance(INSTANCE_ID instanceId)
{
    CAutoLock lock(sm_AcquisitionLock);
    const size_t index = static_cast<size_t>(instanceId);
    if (index >= sm_InstanceVector.size() || sm_InstanceVector[index].pInstance == nullptr) {
        return nullptr;
    }
    // Counted under the lock that releasing takes, so the context cannot be destroyed between the
    // lookup and the increment.
    ++sm_InstanceVector[index].uiAcquisitionCount;
    return sm_InstanceVector[index].pInstance;
}

uint32_t CExecutionContext::GetAcquisitionCount(INSTANCE_ID instanceId)
{
    CAutoLock lock(sm_AcquisitionLock);
    const size_t index = static_cast<size_t>(instanceId);
    return index < sm_InstanceVector.size() ? sm_InstanceVector[index].uiAcquisitionCount : 0;
}

void CExecutionContext::releaseInstance()
{
    CAutoLock lock(sm_AcquisitionLock);
    const size_t index = static_cast<size_t>(m_instanceId);
    if (index >= sm_InstanceVector.size()) {
        CAPPLOG_DEBUG(DBG_Warning, "Releasing an execution context instance that does not exist in the multiton vector");
        delete this;
        return;
    }
    MultitonEntry& entry = sm_InstanceVector[index];
    if (entry.pInstance != this) {
        CAPPLOG_DEBUG(DBG_Warning, "Releasing an execution context instance that does not match the multiton vector");
        delete this;
        return;
    }
    // Decrementing an unsigned zero would wrap round and the context would never be freed.
    if (entry.uiAcquisitionCount == 0) {
        CAPPLOG_DEBUG(DBG_Error, "Releasing an execution context instance with a multiton acquisition count of zero");
        entry.pInstance = nullptr;
        delete this;
        return;
    }
    if (--entry.uiAcquisitionCount == 0) {
        // Emptying the slot lets the identifier be created again. The guard's lock is static, so
        // unlocking it after the delete does not touch the destroyed object.
        entry.pInstance = nullptr;
        delete this;
    }
}

STATUSCODE CExecutionContext::WaitOnTimersAndEvents(unsigned long ulMaxWaitTimeMs, bool bNoMessageLoop)
{
    unsigned long waitMs = 0;
    if (ulMaxWaitTimeMs != 0) {
        unsigned long timerMs = 0;
        const STATUSCODE rc = m_timerList.TimeToExpired(timerMs);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CTimerList::TimeToExpired", rc, "Defaulting to %d ms event wait",
                       static_cast<int>(kDefaultEventWaitMs));
            timerMs = kDefaultEventWaitMs;
        }
        // Longer waits than the 32-bit count are the same "no limit".
        waitMs = std::min({timerMs, ulMaxWaitTimeMs, kInfiniteWaitMs});
    }
    if (waitMs == kInfiniteWaitMs && m_upPostedCallsEvent != nullptr && m_eventList.GetEventCount() == 1) {
        // Only the context's own event: an unbounded turn would wait for a
        // call nobody may ever post, the same as a turn without events.
        bool bNothingPosted = false;
        {
            CAutoLock guard(m_postedCallsLock);
            bNothingPosted = m_postedCalls.empty();
        }
        if (bNothingPosted) {
            CAPPLOG_DEBUG(DBG_Error, "Cannot do an infinite wait with no events on which to wait");
            return EVENTLIST_ERROR_BAD_PARAMETER;
        }
    }

    STATUSCODE rc = m_eventList.WaitOnEvents(static_cast<unsigned int>(waitMs), bNoMessageLoop);
    // A timeout goes on to the timers, since it is how a due timer normally ends the wait; any
    // other failure skips them this turn.
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        CAPPLOG_ERROR_RC("CEventList::WaitOnEvents", rc);
        return rc;
    }
    rc = m_timerList.CheckExpired();
    CAPPLOG_RETURN_IF_FAILED("CTimerList::CheckExpired", rc);
    return 0;
}

STATUSCODE CExecutionContext::WaitOnTimersAndEvents(bool bNoWait)
{
    return WaitOnTimersAndEvents(bNoWait ? 0ul : kInfiniteWaitMs, false);
}
