/*
 * Arms, stops and fires a single timer and keeps it tied to at most one CTimerList. A non-zero
 * m_expirationTime is what makes a timer count as running; m_bTimerOnRunningList separately
 * records whether the list holds it in its running vector. Construction registers with the list,
 * starting and stopping go through the running vector, and destruction unregisters. When the timer
 * is due, either its own check or the list's walk takes it off that vector and hands over to
 * processExpiredTimer, which calls the interface or the plain function.
 */
#include "Common/Event/CTimer.h"

#include "Common/Logging/CAppLog.h"
#include "Common/Event/CTimerList.h"

CTimer::CTimer(STATUSCODE& rStatus, CTimerList* pTimerList, timercb pTimerCB, void* pTimerUserContext,
               uint64_t ulTimerUserContext)
    : m_pTimerList(nullptr),
      m_bTimerOnRunningList(false),
      m_pITimerCB(nullptr),
      m_pTimerCB(pTimerCB),
      m_pTimerUserContext(pTimerUserContext),
      m_ulTimerUserContext(ulTimerUserContext)
{
    basicConstructor(rStatus, pTimerList);
}

CTimer::CTimer(STATUSCODE& rStatus, CTimerList* pTimerList, ITimerCB* pITimerCB, void* pTimerUserContext,
               uint64_t ulTimerUserContext)
    : m_pTimerList(nullptr),
      m_bTimerOnRunningList(false),
      m_pITimerCB(pITimerCB),
      m_pTimerCB(nullptr),
      m_pTimerUserContext(pTimerUserContext),
      m_ulTimerUserContext(ulTimerUserContext)
{
    basicConstructor(rStatus, pTimerList);
}

void CTimer::basicConstructor(STATUSCODE& rStatus, CTimerList* pTimerList)
{
    rStatus = 0;
    if (pTimerList != nullptr) {
        // AddTimer calls back into setTimerList, which stores the list pointer. If that fails the
        // pointer stays null, so the destructor will not try to unregister.
        rStatus = pTimerList->AddTimer(this);
        if (rStatus != 0) {
            CAPPLOG_ERROR_RC("CTimerList::AddTimer", rStatus);
            CAPPLOG_ERROR_RC("CTimer::basicConstructor", rStatus);
            return;
        }
    }
    // Finds a missing callback only when no list was given: with a list, setTimerList has already
    // refused it.
    if (!hasCallback()) {
        rStatus = TIMER_ERROR_BAD_PARAMETER;
    }
}

CTimer::~CTimer()
{
    if (m_pTimerList != nullptr) {
        const STATUSCODE rc = m_pTimerList->RemoveTimer(this);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CTimerList::RemoveTimer", rc);
        }
    }
}

STATUSCODE CTimer::setTimerList(CTimerList* pTimerList)
{
    if (pTimerList == nullptr) {
        m_pTimerList = nullptr;
        return 0;
    }
    // Moving to another list takes a detach with null first; otherwise two lists would hold the
    // same pointer.
    if (m_pTimerList != nullptr) {
        return TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST;
    }
    if (!hasCallback()) {
        return TIMER_ERROR_NO_CALLBACK;
    }
    m_pTimerList = pTimerList;
    m_bTimerOnRunningList = false;
    return 0;
}

STATUSCODE CTimer::StartTimer(unsigned long msec)
{
    m_expirationTime.TimeStamp();
    m_expirationTime += static_cast<uint64_t>(msec);
    // Without a list the timer still counts as running, but only a direct CheckExpired call can
    // fire it.
    if (m_pTimerList == nullptr) {
        return 0;
    }
    const STATUSCODE rc = m_pTimerList->addTimerToRunning(this);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTimerList::addTimerToRunning", rc);
        // A timer the list refused must not look running, since IsTimerRunning looks only at this
        // time.
        m_expirationTime.SetZero();
    }
    return rc;
}

STATUSCODE CTimer::StopTimer()
{
    m_expirationTime.SetZero();
    if (m_pTimerList == nullptr) {
        return 0;
    }
    const STATUSCODE rc = m_pTimerList->removeTimerFromRunning(this);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTimerList::removeTimerFromRunning", rc);
    }
    return rc;
}

STATUSCODE CTimer::TimeToExpired(unsigned long& rTimeToExpiredMsec) const
{
    if (!IsTimerRunning()) {
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    CTimeVal now;
    now.TimeStamp();
    CTimeVal remaining = m_expirationTime;
    remaining -= now;
    rTimeToExpiredMsec = remaining.GetMilliseconds();
    return 0;
}

STATUSCODE CTimer::CheckExpired()
{
    if (!IsTimerRunning()) {
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    CTimeVal now;
    now.TimeStamp();
    if (m_expirationTime.CompareTime(now) > 0) {
        return 0;
    }
    if (m_pTimerList != nullptr) {
        const STATUSCODE rc = m_pTimerList->removeTimerFromRunning(this);
        CAPPLOG_RETURN_IF_FAILED("CTimerList::removeTimerFromRunning", rc);
    }
    return processExpiredTimer();
}

STATUSCODE CTimer::processExpiredTimer()
{
    // The timer is off the running vector and stopped before its callback,
    // which may therefore restart, stop or destroy it; nothing touches it
    // afterwards.
    m_expirationTime.SetZero();
    if (m_pITimerCB != nullptr) {
        m_pITimerCB->OnTimerExpired(m_pTimerUserContext, m_ulTimerUserContext);
    } else if (m_pTimerCB != nullptr) {
        m_pTimerCB(m_pTimerUserContext, m_ulTimerUserContext);
    } else {
        CAPPLOG_ERROR_RC("CTimer::processExpiredTimer", TIMER_ERROR_NO_CALLBACK);
        return TIMER_ERROR_NO_CALLBACK;
    }
    return 0;
}

void CTimer::EmptyOnTimerExpired(void* /*pTimerUserContext*/, uint64_t /*ulTimerUserContext*/) {}
