#include "Common/Event/CEventList.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

#include "Common/Event/PxnSelect.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CTimeVal.h"
#include "TestSeams.h"

namespace {
// Edges taken from the epoll set per call.
constexpr int kHarvest = 64;
}  // namespace

CEventList::CEventList() : m_uiUnconditionalWaitEventCnt(0) {}

CEventList::~CEventList()
{
    if (!m_eventPtrsVector.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Deletion of event list containing '%zu' events", m_eventPtrsVector.size());
    }
    for (CCEvent* pEvent : m_eventPtrsVector) {
        if (pEvent != nullptr) {
            unwatchEdges(pEvent);
            pEvent->settle();
            pEvent->setEventList(nullptr);
        }
    }
    if (m_epollFd >= 0) {
        close(m_epollFd);
    }
}

void CEventList::watchEdges(CCEvent* pEvent)
{
    pEvent->m_bEdgeSeen = false;
    const int counter = pEvent->m_EventOSData.event_pipe[0];
    if (pEvent->GetEventType() != CCEvent::ET_UNCONDITIONAL_LIST_WAIT || !pxn_is_selectable(counter)) {
        return;
    }
    if (m_epollFd < 0) {
        if (m_bNoEpoll) {
            return;
        }
        // Made with the first unconditional event; without it every event
        // is selected as before.
        m_bNoEpoll = true;
        const int epollFd = epoll_create1(EPOLL_CLOEXEC);
        if (epollFd < 0) {
            CAPPLOG_RC(DBG_Warning, "::epoll_create1", errno, "selecting every event");
            return;
        }
        if (!pxn_is_selectable(epollFd)) {
            CAPPLOG_RC(DBG_Warning, "::epoll_create1", EMFILE, "selecting every event");
            close(epollFd);
            return;
        }
        m_epollFd = epollFd;
        m_bNoEpoll = false;
    }
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLET;
    const uint64_t key = ++m_lastEdgeKey;
    watch.data.u64 = key;
    if (epoll_ctl(m_epollFd, EPOLL_CTL_ADD, counter, &watch) != 0) {
        CAPPLOG_RC(DBG_Warning, "::epoll_ctl", errno, "selecting the event");
        return;
    }
    pEvent->m_bInListEpoll = true;
    pEvent->m_listEdgeKey = key;
    m_edgeOwners.emplace(key, pEvent);
}

void CEventList::unwatchEdges(CCEvent* pEvent)
{
    pEvent->m_bEdgeSeen = false;
    if (!pEvent->m_bInListEpoll) {
        return;
    }
    pEvent->m_bInListEpoll = false;
    m_edgeOwners.erase(pEvent->m_listEdgeKey);
    // An edge taken but not yet dispatched is lost with the event's place;
    // one not yet taken leaves the set with the registration.
    if (epoll_ctl(m_epollFd, EPOLL_CTL_DEL, pEvent->m_EventOSData.event_pipe[0], nullptr) != 0) {
        CAPPLOG_RC(DBG_Warning, "::epoll_ctl", errno, nullptr);
    }
}

size_t CEventList::GetEventCount() const
{
    CAutoLock guard(m_listLock);
    return m_eventPtrsVector.size();
}

STATUSCODE CEventList::AddEvent(CCEvent* pEvent)
{
    CAutoLock guard(m_listLock);
    if (m_eventPtrsVector.size() >= MAX_EVENTS) {
        return EVENTLIST_ERROR_LIMIT_EXCEEDED;
    }
    if (pEvent == nullptr) {
        return EVENTLIST_ERROR_BAD_PARAMETER;
    }
    const STATUSCODE rc = pEvent->setEventList(this);
    CAPPLOG_RETURN_IF_FAILED("CCEvent::setEventList", rc);
    // A signal already served elsewhere must not run the callback again.
    pEvent->settle();
    if (pEvent->GetEventType() == CCEvent::ET_UNCONDITIONAL_LIST_WAIT) {
        const size_t pos = m_uiUnconditionalWaitEventCnt;
        if (pos < m_eventPtrsVector.size()) {
            // A conditional event held this place; it moves to the end.
            m_eventPtrsVector.push_back(m_eventPtrsVector[pos]);
            m_eventPtrsVector[pos] = pEvent;
        } else {
            m_eventPtrsVector.push_back(pEvent);
        }
        ++m_uiUnconditionalWaitEventCnt;
    } else {
        m_eventPtrsVector.push_back(pEvent);
    }
    watchEdges(pEvent);
    return 0;
}

STATUSCODE CEventList::RemoveEvent(CCEvent* pEvent)
{
    if (pEvent == nullptr) {
        return EVENTLIST_ERROR_BAD_PARAMETER;
    }
    CAutoLock guard(m_listLock);
    // The callback may be what destroys the event: only another thread waits.
    while (m_pDispatching == pEvent && !pthread_equal(m_dispatcher, pthread_self())) {
        m_dispatchDone.wait(m_listLock);
    }
    const auto it = std::find(m_eventPtrsVector.begin(), m_eventPtrsVector.end(), pEvent);
    if (it == m_eventPtrsVector.end()) {
        return EVENTLIST_ERROR_EVENT_NOT_FOUND;
    }
    const size_t pos = static_cast<size_t>(it - m_eventPtrsVector.begin());
    m_eventPtrsVector.erase(it);
    unwatchEdges(pEvent);
    // It leaves with only the signals this list has not served.
    pEvent->settle();
    pEvent->setEventList(nullptr);
    if (pos < m_uiUnconditionalWaitEventCnt) {
        --m_uiUnconditionalWaitEventCnt;
    }
    return 0;
}

STATUSCODE CEventList::WaitOnEvents(unsigned int msec, bool /*bNoMessageLoop*/)
{
    // The descriptors selected this turn: every waited event's that is not
    // watched through epoll, and the extra descriptors.
    fd_set readSet, writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    int highest = -1;
    bool edgesPending = false;
    bool watchEdges = false;
    int epollFd = -1;
    bool empty = false;
    {
        CAutoLock guard(m_listLock);
        empty = m_eventPtrsVector.empty();
        for (size_t i = 0; i < m_eventPtrsVector.size(); ++i) {
            CCEvent* pEvent = m_eventPtrsVector[i];
            if (pEvent == nullptr) {
                return EVENTLIST_ERROR_NULL_POINTER;
            }
            // Edges taken by an earlier wait whose dispatch ended early.
            edgesPending = edgesPending || pEvent->m_bEdgeSeen;
            if (pEvent->m_bInListEpoll && !pEvent->m_bEdgeSeen) {
                // An edge this wait takes serves every set done by now.
                pEvent->m_setsBeforeWait = pEvent->setsDone();
            }
            if (i >= m_uiUnconditionalWaitEventCnt && !pEvent->IsOperationPending()) {
                continue;
            }
            const CCEvent::EVENT_OS_DATA& os = pEvent->m_EventOSData;
            if (!pEvent->m_bInListEpoll) {
                if (!pxn_is_selectable(os.event_pipe[0])) {
                    return EVENTLIST_ERROR_BAD_EVENT_PIPE;
                }
                FD_SET(os.event_pipe[0], &readSet);
                highest = std::max(highest, os.event_pipe[0]);
            }
            if (os.OSHandle > 0) {
                if (!pxn_is_selectable(os.OSHandle)) {
                    return EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE;
                }
                if (os.OSHandleType == CCEvent::EHT_READ) {
                    FD_SET(os.OSHandle, &readSet);
                } else if (os.OSHandleType == CCEvent::EHT_WRITE) {
                    FD_SET(os.OSHandle, &writeSet);
                } else {
                    return EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE;
                }
                highest = std::max(highest, os.OSHandle);
            }
        }
        watchEdges = m_epollFd >= 0 && !m_edgeOwners.empty();
        epollFd = m_epollFd;
    }
    if (empty) {
        if (msec == 0xFFFFFFFFu) {
            CAPPLOG_DEBUG(DBG_Error, "Cannot do an infinite wait with no events on which to wait");
            return EVENTLIST_ERROR_BAD_PARAMETER;
        }
        milliseconds_sleep(msec, false);
        return 0;
    }
    if (edgesPending) {
        msec = 0;
    }

    // The wait runs without the lock, so other threads can add and remove
    // their events meanwhile.
    epoll_event edges[kHarvest];
    int edgeCount = 0;
    if (watchEdges && highest < 0) {
        edgeCount = pxn_epoll_wait(epollFd, edges, kHarvest, msec);
        if (edgeCount < 0) {
            return EVENT_ERROR_WAIT_FAILED;
        }
        if (edgeCount == 0 && !edgesPending) {
            return EVENT_ERROR_WAIT_TIMEOUT;
        }
    } else {
        if (watchEdges) {
            // Readable while an edge waits in the set.
            FD_SET(epollFd, &readSet);
            highest = std::max(highest, epollFd);
        }
        const CTimeVal timeout(msec);
        const int rc = pxn_select(highest + 1, &readSet, &writeSet, nullptr, &timeout);
        if (rc < 0) {
            return EVENT_ERROR_WAIT_FAILED;
        }
        if (rc == 0 && !edgesPending) {
            return EVENT_ERROR_WAIT_TIMEOUT;
        }
        if (rc > 0 && watchEdges && FD_ISSET(epollFd, &readSet)) {
            edgeCount = std::max(0, epoll_wait(epollFd, edges, kHarvest, 0));
        }
    }
    // Between the edges taken and the list looked at again.
    TestSeams::PausePoint("event-edges-taken");
    {
        // An edge may be of an event another thread removed during the wait,
        // and another event may have been made at its address since: only
        // an edge whose registration is still watched marks its event. A
        // full harvest may have left more: take them all, so that one wait
        // runs every event that was ready, as a select would.
        CAutoLock guard(m_listLock);
        while (edgeCount > 0) {
            for (int i = 0; i < edgeCount; ++i) {
                const uint64_t key = edges[i].data.u64;
                const auto owner = m_edgeOwners.find(key);
                if (owner != m_edgeOwners.end()) {
                    owner->second->m_bEdgeSeen = true;
                }
            }
            edgeCount = edgeCount < kHarvest ? 0 : std::max(0, epoll_wait(m_epollFd, edges, kHarvest, 0));
        }
    }

    // Callbacks may add, remove or destroy events, so the vector is read
    // afresh at every step; a dispatched event's descriptors leave the ready
    // sets and its edge is cleared first, so no event runs twice in one wait.
    for (size_t i = 0;; ++i) {
        CCEvent* pEvent = nullptr;
        bool signalled = false;
        bool taken = false;
        {
            CAutoLock guard(m_listLock);
            if (i >= m_eventPtrsVector.size()) {
                break;
            }
            pEvent = m_eventPtrsVector[i];
            if (pEvent == nullptr) {
                continue;
            }
            const CCEvent::EVENT_OS_DATA& os = pEvent->m_EventOSData;
            const int readEnd = os.event_pipe[0];
            const int handle = os.OSHandle;
            const bool edge = pEvent->m_bEdgeSeen;
            signalled =
                edge || (!pEvent->m_bInListEpoll && pxn_is_selectable(readEnd) && FD_ISSET(readEnd, &readSet));
            bool ready = signalled;
            const bool handleWatched = handle > 0 && pxn_is_selectable(handle);
            if (handleWatched) {
                if (os.OSHandleType == CCEvent::EHT_READ) {
                    ready = ready || FD_ISSET(handle, &readSet);
                } else if (os.OSHandleType == CCEvent::EHT_WRITE) {
                    ready = ready || FD_ISSET(handle, &writeSet);
                }
            }
            if (!ready) {
                continue;
            }
            pEvent->m_bEdgeSeen = false;
            if (!pEvent->m_bInListEpoll && pxn_is_selectable(readEnd)) {
                FD_CLR(readEnd, &readSet);
            }
            if (handleWatched) {
                FD_CLR(handle, &readSet);
                FD_CLR(handle, &writeSet);
            }
            // A signal taken as an edge leaves the counter alone, unless the
            // event is also waited on by itself, level-triggered.
            taken = edge && !pEvent->m_bWaitedAlone && pEvent->m_waitEpoll < 0;
            if (taken) {
                pEvent->markServed(pEvent->m_setsBeforeWait);
            }
            m_pDispatching = pEvent;
            m_dispatcher = pthread_self();
        }
        // Without the lock: the callback takes locks of its own, which other
        // threads may hold while they add or remove events.
        const STATUSCODE status = pEvent->processSignaledEvent(true, taken);
        {
            CAutoLock guard(m_listLock);
            m_pDispatching = nullptr;
        }
        m_dispatchDone.notify_all();
        CAPPLOG_RETURN_IF_FAILED("CCEvent::processSignaledEvent", status);
    }
    return 0;
}
