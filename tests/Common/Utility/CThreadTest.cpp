/*
 * Exercises the thread wrapper with three kinds of work: an external runnable that polls a stop
 * flag, a subclass that asks about its own thread from inside Run, and a subclass that clones
 * itself for fire-and-forget use. Test thread and worker hand data over through atomics, or
 * through plain fields that are written before Start or read after a successful join. Each test
 * therefore prepares the worker, starts it, releases it by flag where it is held, and reads the
 * results last.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CThread.h"
#include "errors/GLOBALErrors.h"
#include "support/CaptureLogger.h"

namespace {

// A worker that runs until its owner raises the stop flag.
struct StoppableWork : IRunnable {
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    // Not atomic: change it while no worker runs, since Run reads it as its last step.
    STATUSCODE result = 0;
    STATUSCODE Run() override
    {
        started = true;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        finished = true;
        return result;
    }
    void waitStarted() const
    {
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// A subclass that is its own runnable and asks things of its own thread.
struct SelfQueryingThread : CThread {
    std::atomic<bool> proceed{false};
    // These three fields are plain: the owner writes the terminate pair before Start and reads
    // waitFromInside after the join.
    STATUSCODE waitFromInside = -1;
    STATUSCODE terminateCode = 0;
    bool terminate = false;
    STATUSCODE Run() override
    {
        while (!proceed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        uint32_t code = 0;
        // Expected to be refused at once. If it really waited for its own thread, Run would not
        // return and the owner's join would hang as well.
        waitFromInside = WaitForCompletion(code, 0xFFFFFFFFu);
        if (terminate) {
            // With terminate set, the exit code has to come from here: 77 reaches the joiner,
            // while falling through to the return would give 0.
            TerminateSelf(static_cast<uint32_t>(terminateCode));
        }
        return 0;
    }
};

// Clone and Destroy implemented: the clone deletes itself after its Run.
struct FireAndForgetThread : CThread {
    // Both pointers lead to counters held by the test, so that all clones add to the same totals
    // and the totals outlive the clones.
    std::atomic<int>* runs;
    std::atomic<int>* destroyed;
    FireAndForgetThread(std::atomic<int>* r, std::atomic<int>* d) : runs(r), destroyed(d) {}
    FireAndForgetThread(const FireAndForgetThread& other) : CThread(other), runs(other.runs), destroyed(other.destroyed) {}
    STATUSCODE Run() override
    {
        ++*runs;
        return 0;
    }
    CThread* Clone() override { return new FireAndForgetThread(*this); }
    void Destroy() override
    {
        // The pointer is saved in a local because the member is gone after the delete. Counting
        // last means that a total seen by the test stands for finished destructors.
        std::atomic<int>* counter = destroyed;
        delete this;
        ++*counter;
    }
};

}  // namespace

TEST(CThread, StartRunJoinHandsBackTheStatusAndAllowsARestart)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = 0;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    StoppableWork work;
    STATUSCODE rc = -1;
    CThread thread(rc, &work, 0);
    ASSERT_EQ(rc, 0);
    uint32_t exitCode = 0;
    EXPECT_EQ(thread.WaitForCompletion(exitCode, 0xFFFFFFFFu), THREAD_ERROR_INVALID_STATE);

    work.result = GLOBAL_ERROR_UNEXPECTED;
    ASSERT_EQ(thread.Start(), 0);
    // Makes sure that the calls below meet a thread that is already inside Run.
    work.waitStarted();
    EXPECT_EQ(thread.Start(), THREAD_ERROR_INVALID_STATE);
    EXPECT_EQ(thread.WaitForCompletion(exitCode, 5000), THREAD_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(work.finished);  // neither call touched the running thread
    EXPECT_FALSE(thread.IsCurrentThread());

    work.stop = true;
    ASSERT_EQ(thread.WaitForCompletion(exitCode, 0xFFFFFFFFu), 0);
    EXPECT_TRUE(work.finished);
    // The status passes through the unsigned exit code bit for bit: 4294967296 - 33554423 =
    // 4261412873, which is 0xFE000009.
    EXPECT_EQ(exitCode, 0xFE000009u);
    // The failed Run is logged as an error.
    size_t runFailures = 0;
    for (const testsupport::CapturedRecord& record : store->records()) {
        runFailures += record.importance == DBG_Error &&
                       record.text.find("Invoked Function: IRunnable::Run\nReturn Code: -33554423 (0xFE000009)") !=
                           std::string::npos;
    }
    EXPECT_EQ(1u, runFailures) << testing::PrintToString(store->texts());
    // One join uses up one start, so a second wait is refused until Start is called again.
    EXPECT_EQ(thread.WaitForCompletion(exitCode, 0xFFFFFFFFu), THREAD_ERROR_INVALID_STATE);

    // The stop flag is still raised from the first round, so this Run skips its loop and returns
    // the new result right away.
    work.result = 0;
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_EQ(thread.WaitForCompletion(exitCode, 0xFFFFFFFFu), 0);
    EXPECT_EQ(exitCode, 0u);
}

TEST(CThread, ConstructionAndStartFailuresLeaveItUnstarted)
{
    STATUSCODE rc = -1;
    CThread nullRunnable(rc, nullptr, 0);
    EXPECT_EQ(rc, THREAD_ERROR_BAD_PARAMETER);

    StoppableWork work;
    // Raised beforehand, so that Run would end at once if the thread started against expectation.
    work.stop = true;
    CThread tinyStack(work, 1);
    EXPECT_EQ(tinyStack.Start(), THREAD_ERROR_INVALID_STACK_SIZE);
    uint32_t exitCode = 0;
    EXPECT_EQ(tinyStack.WaitForCompletion(exitCode, 0xFFFFFFFFu), THREAD_ERROR_INVALID_STATE);
    EXPECT_FALSE(work.started);

    CThread plain(0);
    EXPECT_EQ(plain.FireAndForget(), THREAD_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(plain.TerminateSelf(3), THREAD_ERROR_INVALID_CALLER);
}

TEST(CThread, OwnThreadCannotJoinItselfButMayTerminateItself)
{
    for (bool terminate : {false, true}) {
        SCOPED_TRACE(terminate);
        SelfQueryingThread thread;
        thread.terminate = terminate;
        thread.terminateCode = 77;
        ASSERT_EQ(thread.Start(), 0);
        // From another thread TerminateSelf is refused and the thread runs on.
        EXPECT_EQ(thread.TerminateSelf(5), THREAD_ERROR_INVALID_CALLER);
        // The worker is held back until here, so it is certainly still alive during the refused
        // call above.
        thread.proceed = true;
        uint32_t exitCode = 0;
        ASSERT_EQ(thread.WaitForCompletion(exitCode, 0xFFFFFFFFu), 0);
        EXPECT_EQ(thread.waitFromInside, THREAD_ERROR_INVALID_CALLER);
        EXPECT_EQ(exitCode, terminate ? 77u : 0u);
    }
}

TEST(CThread, DestroyingAStartedThreadStopsByFlagAndJoinsInsteadOfCancelling)
{
    StoppableWork work;
    auto* thread = new CThread(work, 0);
    ASSERT_EQ(thread->Start(), 0);
    work.waitStarted();
    // Raises the flag about 50 ms later, so the delete normally begins while Run is looping. A
    // destructor that cancelled the thread would leave finished false.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        work.stop = true;
    });
    delete thread;  // waits for Run to return on its own
    EXPECT_TRUE(work.finished);
    stopper.join();
}

TEST(CThread, FireAndForgetCloneRunsAndDestroysItself)
{
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    FireAndForgetThread original(&runs, &destroyed);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(original.FireAndForget(), 0);
    }
    // Clones cannot be joined from here, so the test polls, for at most 5000 sleeps of a
    // millisecond or more.
    for (int i = 0; i < 5000 && destroyed < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(runs.load(), 3);
    EXPECT_EQ(destroyed.load(), 3);
    // The original never started: it can still be run and joined itself.
    ASSERT_EQ(original.Start(), 0);
    uint32_t exitCode = 1;
    EXPECT_EQ(original.WaitForCompletion(exitCode, 0xFFFFFFFFu), 0);
    EXPECT_EQ(runs.load(), 4);
    // Still 3: a plain Start and join does not call Destroy, which would be wrong for this object
    // on the stack.
    EXPECT_EQ(destroyed.load(), 3);
}
