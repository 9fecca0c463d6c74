#pragma once
// The events one execution context waits on. The list and its events belong
// to the thread that drives the context: nothing here takes a lock; other
// threads only set events.
#include <vector>

#include "Common/Event/CCEvent.h"
#include "StatusCode.h"
#include "errors/EVENTLISTErrors.h"

class CEventList {
public:
    static constexpr size_t MAX_EVENTS = 1024;

    CEventList();
    ~CEventList();

    CEventList(const CEventList&) = delete;
    CEventList& operator=(const CEventList&) = delete;

    STATUSCODE AddEvent(CCEvent* pEvent);
    size_t GetEventCount() const { return m_eventPtrsVector.size(); }
    STATUSCODE RemoveEvent(CCEvent* pEvent);

    // One wait of the owning thread for at most msec (0xFFFFFFFF: no limit),
    // then the callback of every event found ready, in list order.
    // EVENT_ERROR_WAIT_TIMEOUT when nothing became ready.
    STATUSCODE WaitOnEvents(unsigned int msec, bool bNoMessageLoop);

private:
    // Unconditional events are watched edge-triggered in one epoll set,
    // registered once; the rest is selected each turn, beside the epoll
    // descriptor, and when there is no rest the wait is one epoll_wait.
    void watchEdges(CCEvent* pEvent);
    void unwatchEdges(CCEvent* pEvent);

    uint32_t m_uiUnconditionalWaitEventCnt;
    int m_epollFd = -1;
    bool m_bNoEpoll = false;     // it could not be made: every event is selected
    uint32_t m_uiEdgeWatched = 0;
    // The unconditional events first, then the conditional ones. Not owned.
    std::vector<CCEvent*> m_eventPtrsVector;
};
