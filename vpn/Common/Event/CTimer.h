#pragma once
// One-shot, restartable timers serviced by the thread that drives their
// list. Due times are monotonic-clock readings (CTimeVal).
#include <cstdint>

#include "Common/Base/CTimeVal.h"
#include "StatusCode.h"
#include "errors/TIMERErrors.h"

class CTimerList;

class ITimerCB {
public:
    virtual void OnTimerExpired(void* pTimerUserContext, uint64_t ulTimerUserContext) = 0;
    virtual ~ITimerCB() = default;
};

typedef void (*timercb)(void* pTimerUserContext, uint64_t ulTimerUserContext);

class CTimer {
public:
    // Both register on the given list (when not null); the status reports a
    // failed registration or a missing callback.
    CTimer(STATUSCODE& rStatus, CTimerList* pTimerList, timercb pTimerCB, void* pTimerUserContext,
           uint64_t ulTimerUserContext);
    CTimer(STATUSCODE& rStatus, CTimerList* pTimerList, ITimerCB* pITimerCB, void* pTimerUserContext,
           uint64_t ulTimerUserContext);
    ~CTimer();

    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Due in msec from now; starting a running timer restarts it.
    STATUSCODE StartTimer(unsigned long msec);
    STATUSCODE StopTimer();
    // Milliseconds until due (0 when overdue); TIMER_ERROR_TIMER_NOT_RUNNING
    // when not running.
    STATUSCODE TimeToExpired(unsigned long& rTimeToExpiredMsec) const;
    bool IsTimerRunning() const { return !m_expirationTime.IsZero(); }
    // Fires this timer alone when it is due.
    STATUSCODE CheckExpired();

    // A callback that does nothing, for timers that only bound a wait.
    static void EmptyOnTimerExpired(void* pTimerUserContext, uint64_t ulTimerUserContext);

private:
    friend class CTimerList;

    void basicConstructor(STATUSCODE& rStatus, CTimerList* pTimerList);
    STATUSCODE setTimerList(CTimerList* pTimerList);
    bool hasCallback() const { return m_pITimerCB != nullptr || m_pTimerCB != nullptr; }
    STATUSCODE processExpiredTimer();

    CTimerList* m_pTimerList;
    bool m_bTimerOnRunningList;
    ITimerCB* m_pITimerCB;
    timercb m_pTimerCB;
    void* m_pTimerUserContext;
    uint64_t m_ulTimerUserContext;
    CTimeVal m_expirationTime;  // zero while not running
};
