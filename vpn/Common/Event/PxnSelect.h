#pragma once
// The select and epoll wrappers of every event wait, and the plain sleep.
#include <cstdint>
#include <sys/epoll.h>
#include <sys/select.h>

class CTimeVal;

// select() that resumes after interruptions without extending the total wait:
// the remaining time is measured on the monotonic clock. Returns the number of
// ready descriptors, 0 on timeout, -1 on failure (logged). A null timeout
// waits without limit.
int pxn_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const CTimeVal* pTimeout);

// epoll_wait() with the same rules: interruptions neither end nor extend
// the wait (monotonic clock), msec 0xFFFFFFFF waits without limit. Returns
// the number of events stored, 0 on timeout, -1 on failure (logged).
int pxn_epoll_wait(int epollFd, epoll_event* events, int maxEvents, unsigned int msec);

// Sleeps the given number of milliseconds; the flag has no effect here.
void milliseconds_sleep(uint64_t milliseconds, bool bAlertable = false);

// Whether a descriptor can be placed in an fd_set.
inline bool pxn_is_selectable(int fd) { return fd >= 0 && fd < FD_SETSIZE; }
