#pragma once
// The select wrapper of every event wait, and the plain sleep.
#include <cstdint>
#include <sys/select.h>

class CTimeVal;

// select() that resumes after interruptions without extending the total wait:
// the remaining time is measured on the monotonic clock. Returns the number of
// ready descriptors, 0 on timeout, -1 on failure (logged). A null timeout
// waits without limit.
int pxn_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const CTimeVal* pTimeout);

// Sleeps the given number of milliseconds; the flag has no effect here.
void milliseconds_sleep(uint64_t milliseconds, bool bAlertable = false);

// Whether a descriptor can be placed in an fd_set.
inline bool pxn_is_selectable(int fd) { return fd >= 0 && fd < FD_SETSIZE; }
