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
        timeval tv = remaining.GetTimeval();
        const int rc = select(nfds, readfds, writefds, exceptfds, pTimeout != nullptr ? &tv : nullptr);
        if (rc != -1) {
            return rc;
        }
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

void milliseconds_sleep(uint64_t milliseconds, bool /*bAlertable: no effect on this platform*/)
{
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000)};
    timespec rest{};
    while (nanosleep(&request, &rest) == -1 && errno == EINTR) {
        request = rest;
    }
}
