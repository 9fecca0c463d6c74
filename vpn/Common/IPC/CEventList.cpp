/*
 * Waits with select on a set of events and dispatches the ones that became ready. The vector keeps
 * unconditional events in front, with m_uiUnconditionalWaitEventCnt marking where the conditional
 * ones begin; AddEvent and RemoveEvent maintain that split and WaitOnEvents relies on it to choose
 * what to watch. An event is watched through the read end of its pipe and, if it has one, its OS
 * handle. The list points to events without owning them.
 */
#include "Common/IPC/CEventList.h"

#include <algorithm>
#include <cerrno>

#include "Common/IPC/PxnSelect.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CTimeVal.h"

CEventList::CEventList() : m_uiUnconditionalWaitEventCnt(0) {}

// Events still listed are detached and not deleted, so none of them keeps a pointer to a list that
// is gone.
CEventList::~CEventList()
{
    if (!m_eventPtrsVector.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Deletion of event list containing '%zu' events", m_eventPtrsVector.size());
    }
    for (CCEvent* pEvent : m_eventPtrsVector) {
        if (pEvent != nullptr) {
            pEvent->setEventList(nullptr);
        }
    }
}

STATUSCODE CEventList::AddEvent(CCEvent* pEvent)
{
    if (m_eventPtrsVector.size() >= MAX_EVENTS) {
        return EVENTLIST_ERROR_LIMIT_EXCEEDED;
    }
    if (pEvent == nullptr) {
        return EVENTLIST_ERROR_BAD_PARAMETER;
    }
    // The event has to accept the list first; a refusal leaves the vector and the count as they
    // were.
    const STATUSCODE rc = pEvent->setEventList(this);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCEvent::setEventList", rc);
        return rc;
    }
    // Example with one unconditional event A and two conditional ones B and C: adding
    // unconditional D turns A B C into A B C B, then A D C B, and the count goes from 1 to 2.
    // Conditional events may change order, the split stays.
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
    return 0;
}

STATUSCODE CEventList::RemoveEvent(CCEvent* pEvent)
{
    if (pEvent == nullptr) {
        return EVENTLIST_ERROR_BAD_PARAMETER;
    }
    const auto it = std::find(m_eventPtrsVector.begin(), m_eventPtrsVector.end(), pEvent);
    if (it == m_eventPtrsVector.end()) {
        return EVENTLIST_ERROR_EVENT_NOT_FOUND;
    }
    const size_t pos = static_cast<size_t>(it - m_eventPtrsVector.begin());
    m_eventPtrsVector.erase(it);
    pEvent->setEventList(nullptr);
    // erase closes the gap, so the split moves down by one when the event lay before it: with a
    // count of 2, removing position 1 leaves 1, removing position 2 leaves 2.
    if (pos < m_uiUnconditionalWaitEventCnt) {
        --m_uiUnconditionalWaitEventCnt;
    }
    return 0;
}

STATUSCODE CEventList::WaitOnEvents(unsigned int msec, bool /*bNoMessageLoop*/)
{
    if (m_eventPtrsVector.empty()) {
        if (msec == 0xFFFFFFFFu) {
            CAPPLOG_DEBUG(DBG_Error, "Cannot do an infinite wait with no events on which to wait");
            return EVENTLIST_ERROR_BAD_PARAMETER;
        }
        milliseconds_sleep(msec, false);
        return 0;
    }

    fd_set readSet, writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    int highest = -1;
    for (size_t i = 0; i < m_eventPtrsVector.size(); ++i) {
        const CCEvent* pEvent = m_eventPtrsVector[i];
        if (pEvent == nullptr) {
            return EVENTLIST_ERROR_NULL_POINTER;
        }
        // Conditional events are watched only while an operation is pending. If that leaves
        // nothing to watch, highest stays -1 and select just waits out the time with no
        // descriptors.
        if (i >= m_uiUnconditionalWaitEventCnt && !pEvent->IsOperationPending()) {
            continue;
        }
        const CCEvent::EVENT_OS_DATA& os = pEvent->m_EventOSData;
        // FD_SET on a descriptor outside the set's range would write past the fd_set, so each is
        // checked first. One bad descriptor fails the whole wait before any event is dispatched.
        if (!pxn_is_selectable(os.event_pipe[0])) {
            return EVENTLIST_ERROR_BAD_EVENT_PIPE;
        }
        FD_SET(os.event_pipe[0], &readSet);
        highest = std::max(highest, os.event_pipe[0]);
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

    const CTimeVal timeout(msec);
    const int rc = pxn_select(highest + 1, &readSet, &writeSet, nullptr, &timeout);
    if (rc == 0) {
        return EVENT_ERROR_WAIT_TIMEOUT;
    }
    if (rc < 0) {
        return EVENT_ERROR_WAIT_FAILED;
    }

    // Callbacks may add, remove or destroy events, so the vector is read
    // afresh at every step; a dispatched event's descriptors leave the ready
    // sets first, so no event runs twice in one wait.
    for (size_t i = 0; i < m_eventPtrsVector.size(); ++i) {
        CCEvent* pEvent = m_eventPtrsVector[i];
        if (pEvent == nullptr) {
            continue;
        }
        const CCEvent::EVENT_OS_DATA& os = pEvent->m_EventOSData;
        const int readEnd = os.event_pipe[0];
        const int handle = os.OSHandle;
        const bool signalled = pxn_is_selectable(readEnd) && FD_ISSET(readEnd, &readSet);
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
        if (pxn_is_selectable(readEnd)) {
            FD_CLR(readEnd, &readSet);
        }
        if (handleWatched) {
            FD_CLR(handle, &readSet);
            FD_CLR(handle, &writeSet);
        }
        // The callback may destroy the event, so pEvent and os are not used after this call.
        const STATUSCODE status = pEvent->processSignaledEvent(true, signalled);
        // A failing event ends the wait; ready events behind it are not dispatched in this call.
        if (status != 0) {
            CAPPLOG_ERROR_RC("CCEvent::processSignaledEvent", status);
            return status;
        }
    }
    return 0;
}
