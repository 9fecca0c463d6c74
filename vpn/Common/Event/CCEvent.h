#pragma once
// Events over an eventfd counter. Setting an event writes to it (from any
// thread); the thread that drives the event's list waits on it, and
// optionally one more descriptor (a socket) for reading or writing, and runs
// the event's callback. Any number of sets before a reset count as one.
//
// Where a single waiter owns the event's counter (an unconditional event on
// a list, or an event without a list in WaitEvent) the counter is watched
// edge-triggered through epoll: each set is one edge, a wait that takes the
// edge takes the signal, and the counter need not be read back; ResetEvent
// still empties it, which also cancels an edge not yet taken. A wake is then
// one write and one wait. Everything else (conditional events, the extra
// descriptors) is waited level-triggered, as select sees it.
//
// A counter left set by a taken edge holds signals already served. Before
// the counter is watched another way (the event leaves or joins a list, or
// a list event is waited on alone) it is settled: emptied of what was
// served, keeping a set made since. Sets are counted for that: those begun
// and those whose write is done; a wait records how many were done before
// it, and an edge it takes serves at least those.
#include <atomic>
#include <cstdint>

#include "StatusCode.h"
#include "errors/EVENTErrors.h"

class CEventList;

class ISignalable {
public:
    virtual void Signal() = 0;
    virtual ~ISignalable() = default;
};

class IEventCB {
public:
    virtual void OnEventSignaled(void* pEventUserContext, uint64_t ulEventUserContext) = 0;
    virtual ~IEventCB() = default;
};

// The function form of the callback; the user number arrives narrowed.
typedef void (*eventcb)(void* pEventUserContext, int32_t iEventUserContext);

class CCEvent : public ISignalable {
public:
    enum EVENT_TYPE {
        ET_NO_LIST_WAIT = 0,             // stand-alone, waited on with WaitEvent
        ET_UNCONDITIONAL_LIST_WAIT = 1,  // always part of its list's wait
        ET_CONDITIONAL_LIST_WAIT = 2,    // part of the wait while an operation is pending
        ET_END_OF_ENUMS = 3
    };

    enum EVENT_HANDLE_TYPE {
        EHT_READ = 0,
        EHT_WRITE = 1,
        EHT_UNDEFINED = -1
    };

    typedef int EVENT_HANDLE;

    struct EVENT_OS_DATA {
        int event_pipe[2];          // read end, write end (one eventfd, both); -1 when absent
        EVENT_HANDLE OSHandle;      // extra descriptor, meaningful when > 0
        EVENT_HANDLE_TYPE OSHandleType;
    };

    // Every constructor reports through rStatus; the object exists also when
    // that is a failure and must then be destroyed. The extra descriptor stays
    // the caller's: the event never closes it. Descriptors that cannot be
    // placed in a select set (1024 and above) are refused.
    CCEvent(STATUSCODE& rStatus, CEventList* pEventList, EVENT_TYPE eventType, eventcb pEventCB,
            void* pEventUserContext, uint64_t ulEventUserContext, EVENT_HANDLE OSHandle,
            EVENT_HANDLE_TYPE OSHandleType, const char* pName = nullptr);
    CCEvent(STATUSCODE& rStatus, CEventList* pEventList, EVENT_TYPE eventType, IEventCB* pIEventCB,
            void* pEventUserContext, uint64_t ulEventUserContext, EVENT_HANDLE OSHandle,
            EVENT_HANDLE_TYPE OSHandleType, const char* pName = nullptr);
    // Stand-alone event: no list, no callback.
    CCEvent(STATUSCODE& rStatus, EVENT_HANDLE OSHandle, EVENT_HANDLE_TYPE OSHandleType, const char* pName = nullptr);
    ~CCEvent() override;

    CCEvent(const CCEvent&) = delete;
    CCEvent& operator=(const CCEvent&) = delete;

    // Safe from any thread. A counter that is already full means the event is
    // already signalled, which is success: the setter never blocks.
    STATUSCODE SetEvent(bool bLogError = true);
    void Signal() override;
    // Clears the pending flag and takes every signal (one read).
    STATUSCODE ResetEvent();

    void SetOperationPending() { m_bOperationPending = true; }
    bool IsOperationPending() const { return m_bOperationPending; }

    STATUSCODE SetDescriptor(EVENT_HANDLE OSHandle, EVENT_HANDLE_TYPE OSHandleType);
    // The event stops watching its extra descriptor (which its owner is
    // about to close, or has closed).
    void ClearDescriptor();
    EVENT_TYPE GetEventType() const { return m_eventType; }

    // Waits on this event alone (counter and extra descriptor) for at most
    // msec; EVENT_ERROR_WAIT_TIMEOUT when nothing became ready. A signal its
    // list has already served does not wake it. bNoMessageLoop has no effect
    // on this platform.
    STATUSCODE WaitEvent(unsigned int msec, bool bNoMessageLoop, bool bMakeCallback);

private:
    friend class CEventList;

    // The constructors' common part; the tag keeps it out of callers' overloads.
    struct CommonInit {};
    CCEvent(CommonInit, STATUSCODE& rStatus, CEventList* pEventList, EVENT_TYPE eventType, IEventCB* pIEventCB,
            eventcb pEventCB,
            void* pEventUserContext, uint64_t ulEventUserContext, EVENT_HANDLE OSHandle,
            EVENT_HANDLE_TYPE OSHandleType);
    void basicConstructor(STATUSCODE& rStatus, EVENT_HANDLE OSHandle, EVENT_HANDLE_TYPE OSHandleType);
    STATUSCODE createPipe();
    void closePipe();
    STATUSCODE setEventList(CEventList* pEventList);
    // bSignalTaken: the wait took the signal as an edge, so the counter is
    // left as it is; otherwise the event is reset, whatever woke the wait.
    STATUSCODE processSignaledEvent(bool bMakeCallback, bool bSignalTaken);
    // Empties the counter; every set done before counts as served.
    STATUSCODE drain();
    STATUSCODE readCounter();
    // Sets done so far: taken before a wait, they are what an edge the wait
    // takes serves.
    uint64_t setsDone() const { return m_setsDone.load(); }
    void markServed(uint64_t setsDone);
    // Empties the counter of served signals; a set not yet served stays.
    void settle();
    // The edge-triggered wait of an event without a list; false when it
    // cannot be had (WaitEvent then waits level-triggered).
    bool ensureWaitEpoll();
    STATUSCODE waitEdge(unsigned int msec, bool bMakeCallback, bool watchHandle);
    bool hasCallback() const { return m_pIEventCB != nullptr || m_pEventCB != nullptr; }

    CEventList* m_pEventList;
    EVENT_TYPE m_eventType;
    IEventCB* m_pIEventCB;
    eventcb m_pEventCB;
    void* m_pEventUserContext;
    uint64_t m_ulEventUserContext;
    bool m_bOperationPending;
    EVENT_OS_DATA m_EventOSData;

    // The rest belongs to the waiting thread.
    int m_waitEpoll = -1;           // WaitEvent's edge-triggered watch (no list)
    bool m_bNoWaitEpoll = false;    // it could not be made: WaitEvent stays level-triggered
    bool m_bInListEpoll = false;    // the list watches the counter edge-triggered
    bool m_bEdgeSeen = false;       // the list took an edge not yet dispatched
    uint64_t m_listEdgeKey = 0;     // what the list's edges for it carry (list's lock)
    bool m_bWaitedAlone = false;    // WaitEvent was used on this list event: the list empties the counter
    uint64_t m_setsBeforeWait = 0;  // sets done before the list's wait (list's lock)

    // Any thread. Sets begun (counted before the write), done (after it),
    // and served (by a callback or a reset); the counter holds a set not yet
    // served while begun is above served.
    std::atomic<uint64_t> m_setsBegun{0};
    std::atomic<uint64_t> m_setsDone{0};
    std::atomic<uint64_t> m_setsServed{0};
};
