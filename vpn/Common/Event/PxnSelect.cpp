/*
 * Waits on descriptors or on time alone, and resumes when a signal interrupts. Both descriptor
 * waits fix a deadline on the monotonic clock first and work out the remaining time from it after
 * an interruption, so repeated signals cannot stretch the wait. The plain sleep instead continues
 * with the rest that nanosleep reports.
 */
#include "Common/Event/PxnSelect.h"

#include <cerrno>
#include <ctime>

#include "Common/Logging/CAppLog.h"
#include "Common/Base/CTimeVal.h"

int pxn_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const CTimeVal* pTimeout)
{
    CTimeVal deadline;
    if (pTimeout != nullptr) {
        deadline.TimeStamp();
        deadline += *pTimeout;
    }

    // Linux leaves the sets alone when select fails, but a retry must start
    // from the caller's sets in any case, so keep them.
    fd_set readCopy, writeCopy, exceptCopy;
    if (readfds != nullptr) readCopy = *readfds;
    if (writefds != nullptr) writeCopy = *writefds;
    if (exceptfds != nullptr) exceptCopy = *exceptfds;

    CTimeVal remaining = pTimeout != nullptr ? *pTimeout : CTimeVal();
    for (;;) {
        // Rebuilt for each round, because select on Linux may change the timeval it is given.
        timeval tv = remaining.GetTimeval();
        const int rc = select(nfds, readfds, writefds, exceptfds, pTimeout != nullptr ? &tv : nullptr);
        if (rc != -1) {
            return rc;
        }
        // Saved at once, since logging may change errno before the caller reads it.
        const int err = errno;
        if (err != EINTR) {
            CAPPLOG_DEBUG(DBG_Error, "pxn_select failed with errno: %d", err);
            errno = err;
            return -1;
        }
        if (pTimeout != nullptr) {
            CTimeVal now;
            now.TimeStamp();
            remaining = deadline;
            remaining -= now;
            if (remaining.IsZero()) {
                return 0;
            }
        }
        if (readfds != nullptr) *readfds = readCopy;
        if (writefds != nullptr) *writefds = writeCopy;
        if (exceptfds != nullptr) *exceptfds = exceptCopy;
    }
}

int pxn_epoll_wait(int epollFd, epoll_event* events, int maxEvents, unsigned int msec)
{
    const bool unbounded = msec == 0xFFFFFFFFu;
    CTimeVal deadline;
    if (!unbounded) {
        deadline.TimeStamp();
        deadline += msec;
    }
    uint64_t remaining = msec;
    for (;;) {
        // epoll counts milliseconds in an int: longer waits go in steps.
        const int step = unbounded ? -1 : static_cast<int>(remaining > INT32_MAX ? INT32_MAX : remaining);
        const int rc = epoll_wait(epollFd, events, maxEvents, step);
        // A zero from a shortened step is not yet a timeout. A wait of 3000000000 ms first runs
        // 2147483647 ms, then goes round again for the remaining 852516353 or so.
        if (rc > 0 || (rc == 0 && (unbounded || remaining <= INT32_MAX))) {
            return rc;
        }
        if (rc < 0 && errno != EINTR) {
            const int err = errno;
            CAPPLOG_DEBUG(DBG_Error, "pxn_epoll_wait failed with errno: %d", err);
            errno = err;
            return -1;
        }
        if (!unbounded) {
            CTimeVal now;
            now.TimeStamp();
            CTimeVal left = deadline;
            left -= now;
            if (left.IsZero()) {
                return 0;
            }
            // Rounded up: the wait never ends before its deadline.
            const timeval& tv = left.GetTimeval();
            // With 2 s and 1 us left this gives 2001 ms, where rounding down would give 2000.
            remaining = static_cast<uint64_t>(tv.tv_sec) * 1000 + (static_cast<uint64_t>(tv.tv_usec) + 999) / 1000;
        }
    }
}

void milliseconds_sleep(uint64_t milliseconds, bool /*bAlertable: no effect on this platform*/)
{
    // 1500 ms become 1 s and 500000000 ns; nanosleep refuses a nanosecond part of a full second or
    // more.
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000)};
    timespec rest{};
    while (nanosleep(&request, &rest) == -1 && errno == EINTR) {
        request = rest;
    }
}
