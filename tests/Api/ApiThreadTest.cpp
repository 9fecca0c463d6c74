#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Api/ApiThread.h"

namespace {

void waitFor(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 10000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs until its stop flag is raised, noting what it sees of its own thread.
struct Worker : ApiRunnable {
    ApiThread* self = nullptr;
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> checked{false};
    std::atomic<bool> sawApiThread{false};
    std::atomic<bool> selfJoinReturned{false};
    void run() override
    {
        waitFor(go);
        sawApiThread = ApiThread::IsApiThread();
        self->JoinThread();  // must not deadlock
        selfJoinReturned = true;
        checked = true;
        waitFor(stop);
    }
};

}  // namespace

TEST(ApiThread, RunsUntilStoppedByFlagAndIsJoined)
{
    Worker worker;
    ApiThread thread(&worker);
    worker.self = &thread;
    thread.JoinThread();  // never started: returns at once
    EXPECT_FALSE(thread.IsRunning());

    ASSERT_TRUE(thread.StartThread());
    worker.go = true;
    waitFor(worker.checked);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_TRUE(worker.sawApiThread);
    EXPECT_TRUE(worker.selfJoinReturned);
    EXPECT_FALSE(ApiThread::IsApiThread());

    worker.stop = true;
    thread.JoinThread();
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ApiThread, DestroyedThreadObjectIsNoLongerAnApiThread)
{
    struct Probe : ApiRunnable {
        std::atomic<bool> go{false}, checkedBefore{false}, objectGone{false}, before{false}, after{true}, done{false};
        std::atomic<ThreadId> id{0};
        void run() override
        {
            id = ApiThread::GetCurrentThreadId();
            waitFor(go);
            before = ApiThread::IsApiThread();
            checkedBefore = true;
            waitFor(objectGone);
            after = ApiThread::IsApiThread();
            done = true;
        }
    } probe;
    auto* thread = new ApiThread(&probe);
    ASSERT_TRUE(thread->StartThread());
    probe.go = true;
    waitFor(probe.checkedBefore);
    delete thread;  // neither stops nor joins the thread
    probe.objectGone = true;
    waitFor(probe.done);
    EXPECT_TRUE(probe.before);
    EXPECT_FALSE(probe.after);
    pthread_join(probe.id, nullptr);
}

TEST(ApiThread, JoinedThreadObjectLeavesALaterThreadWithItsIdAlone)
{
    // Ends at once, or when told to (at the latest after ten seconds).
    struct Step : ApiRunnable {
        std::atomic<bool> started{false}, stop{false}, done{false}, sawApiThread{false};
        bool waitForStop = false;
        void run() override
        {
            started = true;
            if (waitForStop) {
                waitFor(stop);
            }
            sawApiThread = ApiThread::IsApiThread();
            done = true;
        }
    } first, second;
    second.waitForStop = true;

    auto* firstThread = new ApiThread(&first);
    ASSERT_TRUE(firstThread->StartThread());
    firstThread->JoinThread();
    ASSERT_TRUE(first.done);

    // The system hands the ended thread's id to the next thread as a rule.
    ApiThread secondThread(&second);
    ASSERT_TRUE(secondThread.StartThread());
    waitFor(second.started);

    firstThread->JoinThread();  // already joined: must not wait for the second thread
    const bool secondStillRunning = !second.done;
    delete firstThread;  // must not unregister the second thread
    EXPECT_TRUE(secondStillRunning);

    second.stop = true;
    if (secondStillRunning) {
        secondThread.JoinThread();
    }
    EXPECT_TRUE(second.sawApiThread);
}
