#pragma once
// Whether another thread of this process sleeps in the kernel, and a wait
// until it does: a test that must act while a thread waits (a set that
// wakes it, a signal that interrupts it) waits for that state instead of
// sleeping for a time a busy machine may not give the waiter.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/TimeoutScale.h"

namespace testsupport {

// The calling thread's kernel id, for the functions below.
inline pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Its state in /proc is "S" (a poll, a select, a sleep).
inline bool ThreadAsleep(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(in, text);
    const size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// Waits until the thread is seen asleep; false if it never was within the
// patience. The caller acts either way: a thread that was not seen asleep
// must still end on the act, only the test then shows less.
inline bool AwaitThreadAsleep(pid_t tid)
{
    const auto giveUp = std::chrono::steady_clock::now() + Patience(10000);
    while (!ThreadAsleep(tid)) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace testsupport
