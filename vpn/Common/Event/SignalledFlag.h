#pragma once
// A flag that one thread sets and another thread notices at once, without
// asking it again and again: its descriptor is readable exactly while the
// flag is set, so a thread that waits in poll() on its own sockets and this
// descriptor wakes the moment another thread sets the flag.
//
//   SignalledFlag stop;
//   stop = true;                                        // any thread
//   pollfd fds[] = {{sock, POLLIN, 0}, {stop.descriptor(), POLLIN, 0}};
//   poll(fds, 2, -1);  if (stop) { ... }                // the waiting thread
//
// Setting and clearing may come from any thread. The descriptor belongs to
// the flag for its whole life (-1 when none could be made: the flag then
// still reads right, it only wakes nobody).
#include <atomic>
#include <mutex>

class SignalledFlag {
public:
    SignalledFlag();
    ~SignalledFlag();
    SignalledFlag(const SignalledFlag&) = delete;
    SignalledFlag& operator=(const SignalledFlag&) = delete;

    SignalledFlag& operator=(bool set);
    explicit operator bool() const { return m_set.load(); }
    int descriptor() const { return m_fd; }

private:
    std::mutex m_lock;  // keeps the descriptor's state and the flag in step
    std::atomic<bool> m_set{false};
    int m_fd = -1;
};
