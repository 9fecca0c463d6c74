#include "Common/Event/CCEvent.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Common/Event/CEventList.h"
#include "Common/Event/PxnSelect.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CTimeVal.h"

namespace {
constexpr int kMaxReadInterruptions = 100;

bool isValidDescriptor(CCEvent::EVENT_HANDLE handle) { return handle > 0 && pxn_is_selectable(handle); }
}  // namespace

CCEvent::CCEvent(CommonInit, STATUSCODE& rStatus, CEventList* pEventList, EVENT_TYPE eventType, IEventCB* pIEventCB,
                 eventcb pEventCB, void* pEventUserContext, uint64_t ulEventUserContext, EVENT_HANDLE OSHandle,
                 EVENT_HANDLE_TYPE OSHandleType)
    : m_pEventList(pEventList),
      m_eventType(eventType),
      m_pIEventCB(pIEventCB),
      m_pEventCB(pEventCB),
      m_pEventUserContext(pEventUserContext),
      m_ulEventUserContext(ulEventUserContext),
      m_bOperationPending(false),
      m_EventOSData{{-1, -1}, 0, EHT_READ}
{
    basicConstructor(rStatus, OSHandle, OSHandleType);
}

CCEvent::CCEvent(STATUSCODE& rStatus, CEventList* pEventList, EVENT_TYPE eventType, eventcb pEventCB,
                 void* pEventUserContext, uint64_t ulEventUserContext, EVENT_HANDLE OSHandle,
                 EVENT_HANDLE_TYPE OSHandleType, const char* /*pName: not used on this platform*/)
    : CCEvent(CommonInit(), rStatus, pEventList, eventType, nullptr, pEventCB, pEventUserContext, ulEventUserContext, OSHandle,
              OSHandleType)
{
    if (rStatus == 0 && !hasCallback()) {
        rStatus = EVENT_ERROR_BAD_PARAMETER;
    }
}

CCEvent::CCEvent(STATUSCODE& rStatus, CEventList* pEventList, EVENT_TYPE eventType, IEventCB* pIEventCB,
                 void* pEventUserContext, uint64_t ulEventUserContext, EVENT_HANDLE OSHandle,
                 EVENT_HANDLE_TYPE OSHandleType, const char* /*pName: not used on this platform*/)
    : CCEvent(CommonInit(), rStatus, pEventList, eventType, pIEventCB, nullptr, pEventUserContext, ulEventUserContext, OSHandle,
              OSHandleType)
{
    if (rStatus == 0 && !hasCallback()) {
        rStatus = EVENT_ERROR_BAD_PARAMETER;
    }
}

CCEvent::CCEvent(STATUSCODE& rStatus, EVENT_HANDLE OSHandle, EVENT_HANDLE_TYPE OSHandleType,
                 const char* /*pName: not used on this platform*/)
    : CCEvent(CommonInit(), rStatus, nullptr, ET_NO_LIST_WAIT, nullptr, nullptr, nullptr, 0, OSHandle, OSHandleType)
{
}

void CCEvent::basicConstructor(STATUSCODE& rStatus, EVENT_HANDLE OSHandle, EVENT_HANDLE_TYPE OSHandleType)
{
    // The list is joined through AddEvent below, which records it.
    CEventList* pList = m_pEventList;
    m_pEventList = nullptr;

    rStatus = 0;
    if ((m_eventType == ET_NO_LIST_WAIT && pList != nullptr) || static_cast<int>(m_eventType) < 0 ||
        m_eventType > ET_CONDITIONAL_LIST_WAIT) {
        rStatus = EVENT_ERROR_BAD_PARAMETER;
    } else if (OSHandle > 0 && !pxn_is_selectable(OSHandle)) {
        rStatus = EVENT_ERROR_BAD_PARAMETER;
    } else {
        m_EventOSData.OSHandle = OSHandle;
        m_EventOSData.OSHandleType = OSHandleType;
        rStatus = createPipe();
        if (rStatus != 0) {
            CAPPLOG_ERROR_RC("createPipe", rStatus);
        } else if (pList != nullptr) {
            rStatus = pList->AddEvent(this);
            if (rStatus != 0) {
                CAPPLOG_ERROR_RC("CEventList::AddEvent", rStatus);
            }
        }
    }
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCEvent::basicConstructor", rStatus);
    }
}

STATUSCODE CCEvent::createPipe()
{
    // One eventfd serves as both ends: a set is one write, a reset one read
    // that takes every set made before it. Non-blocking: a reset never waits
    // and a setter never blocks.
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        CAPPLOG_RC(DBG_Error, "::eventfd", errno, nullptr);
        return EVENT_ERROR_CREATE_FAILED;
    }
    if (!pxn_is_selectable(fd)) {
        CAPPLOG_RC(DBG_Error, "::eventfd", EMFILE, "event descriptor %d is beyond the select limit %d", fd,
                   FD_SETSIZE);
        close(fd);
        return EVENT_ERROR_CREATE_FAILED;
    }
    m_EventOSData.event_pipe[0] = fd;
    m_EventOSData.event_pipe[1] = fd;
    return 0;
}

void CCEvent::closePipe()
{
    if (m_EventOSData.event_pipe[0] >= 0) {
        close(m_EventOSData.event_pipe[0]);
    }
    m_EventOSData.event_pipe[0] = -1;
    m_EventOSData.event_pipe[1] = -1;
}

CCEvent::~CCEvent()
{
    if (m_pEventList != nullptr) {
        const STATUSCODE rc = m_pEventList->RemoveEvent(this);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CEventList::RemoveEvent", rc);
        }
    }
    if (m_waitEpoll >= 0) {
        close(m_waitEpoll);
        m_waitEpoll = -1;
    }
    closePipe();
}

STATUSCODE CCEvent::SetEvent(bool bLogError)
{
    const uint64_t one = 1;
    m_setsBegun.fetch_add(1);
    for (;;) {
        const ssize_t n = write(m_EventOSData.event_pipe[1], &one, sizeof one);
        if (n > 0) {
            m_setsDone.fetch_add(1);
            return 0;
        }
        const int err = n < 0 ? errno : EIO;
        if (err == EINTR) {
            continue;
        }
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // The counter is full of unconsumed signals: already signalled.
            m_setsDone.fetch_add(1);
            return 0;
        }
        // Nothing was written: no set to keep.
        m_setsBegun.fetch_sub(1);
        if (bLogError) {
            CAPPLOG_RC(DBG_Error, "::write", err, nullptr);
        }
        return EVENT_ERROR_SET_FAILED;
    }
}

void CCEvent::Signal() { SetEvent(false); }

STATUSCODE CCEvent::ResetEvent()
{
    m_bOperationPending = false;
    return drain();
}

STATUSCODE CCEvent::drain()
{
    const uint64_t done = setsDone();
    const STATUSCODE rc = readCounter();
    if (rc == 0) {
        markServed(done);
    }
    return rc;
}

void CCEvent::markServed(uint64_t setsDone)
{
    uint64_t served = m_setsServed.load();
    while (served < setsDone && !m_setsServed.compare_exchange_weak(served, setsDone)) {
    }
}

void CCEvent::settle()
{
    // Never set: the counter is empty.
    if (m_setsBegun.load() == 0 || m_EventOSData.event_pipe[0] < 0) {
        return;
    }
    if (m_waitEpoll >= 0) {
        // Edges of sets made while a list served the event; a set still to
        // serve is written again below, which makes a new one.
        epoll_event stale[4];
        while (epoll_wait(m_waitEpoll, stale, 4, 0) > 0) {
        }
    }
    if (readCounter() != 0) {
        return;
    }
    // Read after emptying: a set begun before this is seen here, or its
    // write comes after the read and stays in the counter.
    if (m_setsBegun.load() > m_setsServed.load()) {
        const uint64_t one = 1;
        while (write(m_EventOSData.event_pipe[1], &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

STATUSCODE CCEvent::readCounter()
{
    // One read takes the whole count, however many sets made it.
    uint64_t count = 0;
    int interruptions = 0;
    for (;;) {
        const ssize_t n = read(m_EventOSData.event_pipe[0], &count, sizeof count);
        if (n >= 0) {
            return 0;
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            return 0;
        }
        if (err == EINTR && ++interruptions <= kMaxReadInterruptions) {
            continue;
        }
        CAPPLOG_RC(DBG_Error, "::read", err, nullptr);
        return EVENT_ERROR_RESET_FAILED;
    }
}

STATUSCODE CCEvent::SetDescriptor(EVENT_HANDLE OSHandle, EVENT_HANDLE_TYPE OSHandleType)
{
    if (!isValidDescriptor(OSHandle) || (OSHandleType != EHT_READ && OSHandleType != EHT_WRITE)) {
        return EVENT_ERROR_BAD_PARAMETER;
    }
    m_EventOSData.OSHandle = OSHandle;
    m_EventOSData.OSHandleType = OSHandleType;
    return 0;
}

void CCEvent::ClearDescriptor()
{
    m_EventOSData.OSHandle = -1;
    m_EventOSData.OSHandleType = EHT_UNDEFINED;
}

STATUSCODE CCEvent::setEventList(CEventList* pEventList)
{
    if (pEventList == nullptr) {
        m_pEventList = nullptr;
        return 0;
    }
    if (m_pEventList != nullptr) {
        return EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST;
    }
    if (!hasCallback()) {
        return EVENT_ERROR_NO_CALLBACK;
    }
    if (m_eventType != ET_UNCONDITIONAL_LIST_WAIT && m_eventType != ET_CONDITIONAL_LIST_WAIT) {
        return EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS;
    }
    m_pEventList = pEventList;
    return 0;
}

STATUSCODE CCEvent::processSignaledEvent(bool bMakeCallback, bool bSignalTaken)
{
    // Reset before the callback, so that a set made while it runs wakes the
    // next wait. The reset is made also when only the extra descriptor woke
    // the wait: a set made since the wait ended is served by this callback,
    // which looks at the whole state anyway. A signal taken as an edge is
    // already taken: a set made from here on is a new edge. Nothing touches
    // the event after its callback: the callback may destroy it.
    m_bOperationPending = false;
    const STATUSCODE rc = !bSignalTaken ? drain() : 0;
    CAPPLOG_RETURN_IF_FAILED("CCEvent::ResetEvent", rc);
    if (!bMakeCallback) {
        return 0;
    }
    if (m_pIEventCB != nullptr) {
        m_pIEventCB->OnEventSignaled(m_pEventUserContext, m_ulEventUserContext);
    } else if (m_pEventCB != nullptr) {
        m_pEventCB(m_pEventUserContext, static_cast<int32_t>(m_ulEventUserContext));
    } else {
        return EVENT_ERROR_NO_CALLBACK;
    }
    return 0;
}

bool CCEvent::ensureWaitEpoll()
{
    if (m_waitEpoll >= 0) {
        return true;
    }
    if (m_bNoWaitEpoll) {
        return false;
    }
    // Made once, on the first wait: an event that is never waited on alone
    // costs no second descriptor. Registration reports a counter that is
    // already set as a first edge, so what a list served goes first.
    settle();
    m_bNoWaitEpoll = true;
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        CAPPLOG_RC(DBG_Warning, "::epoll_create1", errno, "waiting on the event level-triggered");
        return false;
    }
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLET;
    watch.data.ptr = this;
    if (!pxn_is_selectable(epollFd) || epoll_ctl(epollFd, EPOLL_CTL_ADD, m_EventOSData.event_pipe[0], &watch) != 0) {
        CAPPLOG_RC(DBG_Warning, "::epoll_ctl", pxn_is_selectable(epollFd) ? errno : EMFILE,
                   "waiting on the event level-triggered");
        close(epollFd);
        return false;
    }
    m_waitEpoll = epollFd;
    m_bNoWaitEpoll = false;
    return true;
}

STATUSCODE CCEvent::waitEdge(unsigned int msec, bool bMakeCallback, bool watchHandle)
{
    bool signalled = false;
    epoll_event taken{};
    const uint64_t doneBefore = setsDone();
    if (!watchHandle) {
        const int rc = pxn_epoll_wait(m_waitEpoll, &taken, 1, msec);
        if (rc == 0) {
            return EVENT_ERROR_WAIT_TIMEOUT;
        }
        if (rc < 0) {
            CAPPLOG_RC(DBG_Error, "pxn_epoll_wait", errno, nullptr);
            return EVENT_ERROR_WAIT_FAILED;
        }
        signalled = true;
    } else {
        // The epoll descriptor is readable while an edge waits in it; the
        // extra descriptor is waited on as it is, beside it.
        fd_set readSet, writeSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_SET(m_waitEpoll, &readSet);
        const EVENT_HANDLE handle = m_EventOSData.OSHandle;
        FD_SET(handle, m_EventOSData.OSHandleType == EHT_READ ? &readSet : &writeSet);
        const CTimeVal timeout(msec);
        const int rc = pxn_select((handle > m_waitEpoll ? handle : m_waitEpoll) + 1, &readSet, &writeSet, nullptr,
                                  &timeout);
        if (rc == 0) {
            return EVENT_ERROR_WAIT_TIMEOUT;
        }
        if (rc < 0) {
            CAPPLOG_RC(DBG_Error, "pxn_select", errno, nullptr);
            return EVENT_ERROR_WAIT_FAILED;
        }
        signalled = FD_ISSET(m_waitEpoll, &readSet) && epoll_wait(m_waitEpoll, &taken, 1, 0) > 0;
    }
    if (signalled) {
        markServed(doneBefore);
    }
    const STATUSCODE status = processSignaledEvent(bMakeCallback, signalled);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::processSignaledEvent", status);
    }
    return status;
}

STATUSCODE CCEvent::WaitEvent(unsigned int msec, bool /*bNoMessageLoop*/, bool bMakeCallback)
{
    const int readEnd = m_EventOSData.event_pipe[0];
    if (readEnd < 0) {
        return EVENT_ERROR_NOT_INITIALIZED;
    }
    const EVENT_HANDLE handle = m_EventOSData.OSHandle;
    const bool watchHandle = isValidDescriptor(handle) &&
                             (m_EventOSData.OSHandleType == EHT_READ || m_EventOSData.OSHandleType == EHT_WRITE);
    if (m_pEventList == nullptr) {
        if (ensureWaitEpoll()) {
            return waitEdge(msec, bMakeCallback, watchHandle);
        }
    } else {
        // The list may have taken this event's last signal as an edge and
        // left the counter set: that goes first, and from now on the list
        // empties the counter.
        m_bWaitedAlone = true;
        settle();
    }

    fd_set readSet, writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_SET(readEnd, &readSet);
    int highest = readEnd;
    if (watchHandle) {
        FD_SET(handle, m_EventOSData.OSHandleType == EHT_READ ? &readSet : &writeSet);
        if (handle > highest) {
            highest = handle;
        }
    }

    const CTimeVal timeout(msec);
    const int rc = pxn_select(highest + 1, &readSet, &writeSet, nullptr, &timeout);
    if (rc == 0) {
        return EVENT_ERROR_WAIT_TIMEOUT;
    }
    if (rc < 0) {
        CAPPLOG_RC(DBG_Error, "pxn_select", errno, nullptr);
        return EVENT_ERROR_WAIT_FAILED;
    }
    const STATUSCODE status = processSignaledEvent(bMakeCallback, false);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::processSignaledEvent", status);
    }
    return status;
}
