#pragma once
// The events one execution context waits on. The thread that drives the
// context waits and runs the callbacks; other threads set events, and may
// add or remove (destroy) events of their own while it waits: the list is
// read and changed under its lock, which is let go during the wait and
// around every callback. Removing an event whose callback is running on the
// driving thread waits for that callback to return.
#include <condition_variable>
#include <pthread.h>
#include <unordered_map>
#include <vector>

#include "Common/Base/CManualLock.h"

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
    size_t GetEventCount() const;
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

    mutable CManualLock m_listLock;
    // The event whose callback the driving thread runs, and that thread.
    CCEvent* m_pDispatching = nullptr;
    pthread_t m_dispatcher{};
    std::condition_variable_any m_dispatchDone;

    uint32_t m_uiUnconditionalWaitEventCnt;
    int m_epollFd = -1;
    bool m_bNoEpoll = false;     // it could not be made: every event is selected
    // The watched events by the key their edges carry. An edge names its
    // registration, never the event's address: an event removed after the
    // wait took its edge may be gone, and a new one made at its address.
    uint64_t m_lastEdgeKey = 0;
    std::unordered_map<uint64_t, CCEvent*> m_edgeOwners;
    // The unconditional events first, then the conditional ones. Not owned.
    std::vector<CCEvent*> m_eventPtrsVector;
};
