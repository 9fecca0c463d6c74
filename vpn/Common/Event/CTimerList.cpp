/*
 * Keeps two vectors of borrowed timer pointers: those registered, and those waiting to fire.
 * Starting a timer appends it and marks the order unknown unless it is alone; CheckExpired sorts
 * when needed and then fires from the front, while TimeToExpired only scans and leaves the order
 * as it is. The list and CTimer change each other's private state as friends, so the running
 * vector, the timer's m_bTimerOnRunningList flag and its due time have to move together. Timers
 * are not owned: destroying the list just detaches them.
 */
#include "Common/Event/CTimerList.h"

#include <algorithm>

#include "Common/Logging/CAppLog.h"

CTimerList::CTimerList() : m_bRunningTimersSorted(true) {}

CTimerList::~CTimerList()
{
    if (!m_registeredTimersPtrsVector.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Deletion of timer list containing %d timers",
                      static_cast<int>(m_registeredTimersPtrsVector.size()));
    }
    // Timers may outlive the list. Clearing their pointer keeps their destructors from calling
    // RemoveTimer on a dead object; their due times are left as they were.
    for (CTimer* pTimer : m_registeredTimersPtrsVector) {
        pTimer->setTimerList(nullptr);
        pTimer->m_bTimerOnRunningList = false;
    }
}

STATUSCODE CTimerList::AddTimer(CTimer* pTimer)
{
    if (pTimer == nullptr) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    // Linking first lets a timer without a callback, or one already on a list, be refused before
    // it enters the vector, so no duplicate gets in.
    const STATUSCODE rc = pTimer->setTimerList(this);
    CAPPLOG_RETURN_IF_FAILED("CTimer::setTimerList", rc);
    m_registeredTimersPtrsVector.push_back(pTimer);
    return 0;
}

STATUSCODE CTimerList::RemoveTimer(CTimer* pTimer)
{
    if (pTimer == nullptr) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    const auto it = std::find(m_registeredTimersPtrsVector.begin(), m_registeredTimersPtrsVector.end(), pTimer);
    if (it == m_registeredTimersPtrsVector.end()) {
        return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    }
    m_registeredTimersPtrsVector.erase(it);
    // removeTimerFromRunning checks that the timer still belongs to this list, so the link is cut
    // only afterwards.
    const STATUSCODE rc = removeTimerFromRunning(pTimer);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTimerList::removeTimerFromRunning", rc);
    }
    pTimer->setTimerList(nullptr);
    return rc;
}

STATUSCODE CTimerList::addTimerToRunning(CTimer* pTimer)
{
    if (pTimer == nullptr || pTimer->m_pTimerList != this) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    if (!pTimer->m_bTimerOnRunningList) {
        m_runningTimersPtrsVector.push_back(pTimer);
        pTimer->m_bTimerOnRunningList = true;
    }
    // A restart changes a due time in place, so only a lone timer is known
    // to be in order.
    m_bRunningTimersSorted = m_runningTimersPtrsVector.size() == 1;
    return 0;
}

STATUSCODE CTimerList::removeTimerFromRunning(CTimer* pTimer)
{
    if (pTimer == nullptr || pTimer->m_pTimerList != this) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    if (!pTimer->m_bTimerOnRunningList) {
        return 0;
    }
    pTimer->m_bTimerOnRunningList = false;
    const auto it = std::find(m_runningTimersPtrsVector.begin(), m_runningTimersPtrsVector.end(), pTimer);
    if (it == m_runningTimersPtrsVector.end()) {
        return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    }
    // A sorted vector is closed up to keep its order. In an unsorted one the order is already
    // lost, so the last entry fills the gap: A B C D without B becomes A D C.
    if (m_bRunningTimersSorted || it + 1 == m_runningTimersPtrsVector.end()) {
        m_runningTimersPtrsVector.erase(it);
    } else {
        *it = m_runningTimersPtrsVector.back();
        m_runningTimersPtrsVector.pop_back();
    }
    if (m_runningTimersPtrsVector.size() <= 1) {
        m_bRunningTimersSorted = true;
    }
    return 0;
}

int CTimerList::compareTimers(const CTimer** ppTimer1, const CTimer** ppTimer2)
{
    if (ppTimer1 == nullptr || ppTimer2 == nullptr) {
        return 0;
    }
    const CTimer* p1 = *ppTimer1;
    const CTimer* p2 = *ppTimer2;
    // With both timers stopped the answer is 1 in either order, so the sort takes neither as the
    // smaller one.
    if (p1 == nullptr || !p1->IsTimerRunning()) {
        return 1;
    }
    if (p2 == nullptr || !p2->IsTimerRunning()) {
        return -1;
    }
    return static_cast<int>(p1->m_expirationTime.CompareTime(p2->m_expirationTime));
}

STATUSCODE CTimerList::checkRunningEntry(const CTimer* pTimer) const
{
    if (pTimer == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Timer running list contains a NULL timer pointer");
        return TIMERLIST_ERROR_NULL_POINTER;
    }
    if (!pTimer->IsTimerRunning()) {
        CAPPLOG_DEBUG(DBG_Error, "Timer running list contains a timer that is not running");
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    return 0;
}

STATUSCODE CTimerList::CheckExpired()
{
    if (m_runningTimersPtrsVector.empty()) {
        return 0;
    }
    if (!m_bRunningTimersSorted) {
        std::sort(m_runningTimersPtrsVector.begin(), m_runningTimersPtrsVector.end(),
                  [](const CTimer* a, const CTimer* b) { return compareTimers(&a, &b) < 0; });
        m_bRunningTimersSorted = true;
    }

    // One reference time for the whole walk: a timer that its own callback
    // restarts cannot fire again in this walk.
    CTimeVal now;
    now.TimeStamp();
    while (!m_runningTimersPtrsVector.empty()) {
        CTimer* pTimer = m_runningTimersPtrsVector.front();
        const STATUSCODE entryStatus = checkRunningEntry(pTimer);
        if (entryStatus != 0) {
            return entryStatus;
        }
        if (pTimer->m_expirationTime.CompareTime(now) > 0) {
            break;
        }
        pTimer->m_bTimerOnRunningList = false;
        m_runningTimersPtrsVector.erase(m_runningTimersPtrsVector.begin());
        if (m_runningTimersPtrsVector.size() <= 1) {
            m_bRunningTimersSorted = true;
        }
        // processExpiredTimer fails only without a callback; the walk then ends and the remaining
        // timers wait for the next check.
        const STATUSCODE rc = pTimer->processExpiredTimer();
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

STATUSCODE CTimerList::TimeToExpired(unsigned long& rTimeToExpiredMsec)
{
    if (m_runningTimersPtrsVector.empty()) {
        // pxn_epoll_wait reads this same value as no limit, so the result can serve as its wait
        // time as it stands.
        rTimeToExpiredMsec = 0xFFFFFFFFul;
        return 0;
    }
    const CTimer* pCandidate = m_runningTimersPtrsVector.front();
    STATUSCODE rc = checkRunningEntry(pCandidate);
    if (rc != 0) {
        return rc;
    }
    // Due times 50, 20 and 30 ms away make the scan settle on 20. In a sorted vector the front is
    // already the earliest.
    if (!m_bRunningTimersSorted) {
        for (size_t i = 1; i < m_runningTimersPtrsVector.size(); ++i) {
            const CTimer* pTimer = m_runningTimersPtrsVector[i];
            rc = checkRunningEntry(pTimer);
            if (rc != 0) {
                return rc;
            }
            if (pTimer->m_expirationTime.CompareTime(pCandidate->m_expirationTime) < 0) {
                pCandidate = pTimer;
            }
        }
    }
    rc = pCandidate->TimeToExpired(rTimeToExpiredMsec);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTimer::TimeToExpired", rc);
    }
    return rc;
}
