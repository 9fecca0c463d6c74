#pragma once
// The timers of one thread, and the running subset, sorted lazily by due
// time: a start costs an append, and the first expiry check after starts
// sorts once. Takes no locks; belongs to the thread driving its context.
#include <vector>

#include "Common/Event/CTimer.h"
#include "StatusCode.h"
#include "errors/TIMERLISTErrors.h"

class CTimerList {
public:
    CTimerList();
    ~CTimerList();

    CTimerList(const CTimerList&) = delete;
    CTimerList& operator=(const CTimerList&) = delete;

    STATUSCODE AddTimer(CTimer* pTimer);
    STATUSCODE RemoveTimer(CTimer* pTimer);

    // Fires every running timer whose due time has come, earliest first.
    STATUSCODE CheckExpired();
    // Milliseconds until the earliest running timer is due; 0xFFFFFFFF when
    // none runs.
    STATUSCODE TimeToExpired(unsigned long& rTimeToExpiredMsec);

    // Due-time order; null or stopped timers sort last.
    static int compareTimers(const CTimer** ppTimer1, const CTimer** ppTimer2);

private:
    friend class CTimer;

    STATUSCODE addTimerToRunning(CTimer* pTimer);
    STATUSCODE removeTimerFromRunning(CTimer* pTimer);
    STATUSCODE checkRunningEntry(const CTimer* pTimer) const;

    bool m_bRunningTimersSorted;
    std::vector<CTimer*> m_registeredTimersPtrsVector;
    std::vector<CTimer*> m_runningTimersPtrsVector;
};
