#pragma once
// The client library's long-lived worker threads (IPC, connection manager,
// headend selection). The thread object only starts its runnable, records the
// thread in a process-wide set, and joins it; the owner stops the runnable by
// its own flag and joins before destroying the object.
#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <set>

#include "Common/Base/CManualLock.h"

typedef pthread_t ThreadId;

class ApiRunnable {
public:
    virtual ~ApiRunnable() = default;
    virtual void run() = 0;
};

class ApiThread {
public:
    explicit ApiThread(ApiRunnable* pRunnable);
    // Removes the thread from the set; neither stops nor joins it.
    virtual ~ApiThread();

    ApiThread(const ApiThread&) = delete;
    ApiThread& operator=(const ApiThread&) = delete;

    // false (logged) when the thread cannot be created.
    bool StartThread();
    // Waits for the thread's end; from the thread itself, or before a start,
    // only logs a warning. A thread already joined is not joined again: its
    // id may by now belong to another thread.
    void JoinThread();
    bool IsRunning() const { return *m_pbIsRunning; }
    bool WasStarted() const { return m_ThreadId != 0; }
    // Whether the caller runs on this object's thread.
    bool IsCurrentThread() const { return m_ThreadId != 0 && pthread_equal(m_ThreadId, pthread_self()) != 0; }

    static ThreadId GetCurrentThreadId();
    // Whether the caller runs on one of the library's own threads.
    static bool IsApiThread();

private:
    struct ThreadStart;
    static void* threadProcedure(void* ptr);

    ApiRunnable* m_pRunnable;
    ThreadId m_ThreadId;
    bool m_bJoined;
    // Written by the thread, read by others. Shared with the thread, which
    // may still be finishing when this object is destroyed.
    std::shared_ptr<std::atomic<bool>> m_pbIsRunning;

    static CManualLock sm_ThreadIdSetLock;
    // Ids are reused once a thread has been joined, so a joined object that
    // still exists may share its id with a newer one: each object counts once.
    static std::multiset<uint64_t> sm_ThreadIdSet;
};
