#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "Common/Event/CCEvent.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/Base/CTimeVal.h"
#include "Common/Event/CTimer.h"
#include "Common/Event/CTimerList.h"
#include "Common/Utility/SysUtils.h"
#include "support/ThreadAsleep.h"
#include "support/TimeoutScale.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How long a test waits for a timer or a wake-up that must come.
long long patienceMs(uint64_t ms) { return static_cast<long long>(testsupport::Patience(ms).count()); }

// Whole milliseconds are all the cases need.
CTimeVal tv(int64_t sec, int64_t usec) { return CTimeVal(static_cast<uint64_t>(sec * 1000 + usec / 1000)); }

// Records which timers fired and when, relative to the start of the test.
struct FiringLog : ITimerCB {
    Clock::time_point start = Clock::now();
    std::vector<std::pair<uint64_t, long long>> fired;
    void OnTimerExpired(void*, uint64_t id) override { fired.emplace_back(id, msSince(start)); }
};

// An execution context released at the end of the test.
struct ContextHolder {
    CExecutionContext* ctx = nullptr;
    explicit ContextHolder(CExecutionContext::INSTANCE_ID id)
    {
        EXPECT_EQ(CExecutionContext::CreateMultitonInstance(ctx, id), 0);
    }
    ~ContextHolder()
    {
        if (ctx != nullptr) ctx->releaseInstance();
    }
};

}  // namespace

TEST(CTimeVal, ArithmeticCarriesBorrowsAndSaturates)
{
    CTimeVal a = tv(1, 600000);
    a += tv(2, 400000);  // microseconds sum to exactly one second
    EXPECT_EQ(a.GetSeconds(), 4);
    EXPECT_EQ(a.GetMicroseconds(), 0);

    CTimeVal big = tv(std::numeric_limits<int64_t>::max() / 1000 / 1000, 0);
    for (int i = 0; i < 20; ++i) big += big;
    EXPECT_EQ(big.GetSeconds(), std::numeric_limits<int64_t>::max());

    struct {
        CTimeVal from, minus;
        int64_t sec, usec;
    } subtractions[] = {
        {tv(5, 100000), tv(2, 300000), 2, 800000},  // borrows a second
        {tv(5, 300000), tv(2, 100000), 3, 200000},
        {tv(2, 0), tv(5, 0), 0, 0},                  // never below zero
        {tv(2, 0), tv(2, 0), 0, 0},
    };
    for (auto& c : subtractions) {
        c.from -= c.minus;
        EXPECT_EQ(c.from.GetSeconds(), c.sec);
        EXPECT_EQ(c.from.GetMicroseconds(), c.usec);
    }
    EXPECT_TRUE(tv(0, 0).IsZero());
    EXPECT_EQ(tv(3, 5000).GetMilliseconds(), 3005u);
    EXPECT_EQ(tv(3, 5000).CompareTime(3004), 1);
    EXPECT_EQ(tv(3, 5000).CompareTime(3005), 0);
    EXPECT_EQ(tv(3, 5000).CompareTime(tv(3, 6000)), -1);
}

TEST(CTimeVal, ReadsTheMonotonicClock)
{
    // Timers and waits must not move when the date is changed: both clocks of
    // this module follow CLOCK_MONOTONIC, not the wall clock.
    // Each reading lies between two readings of the clock it must follow,
    // however long the machine takes between them.
    timespec first{};
    timespec last{};
    clock_gettime(CLOCK_MONOTONIC, &first);
    CTimeVal now;
    now.TimeStamp();
    const uint32_t millis = GetCurrentTimeMillis();
    clock_gettime(CLOCK_MONOTONIC, &last);
    EXPECT_LE(static_cast<long long>(first.tv_sec), static_cast<long long>(now.GetSeconds()));
    EXPECT_LE(static_cast<long long>(now.GetSeconds()), static_cast<long long>(last.tv_sec));
    const auto truncatedMs = [](const timespec& t) {
        return static_cast<uint32_t>(t.tv_sec * 1000ull + t.tv_nsec / 1000000);
    };
    // The 32-bit count wraps: compared as distances from the first reading.
    EXPECT_LE(static_cast<uint32_t>(millis - truncatedMs(first)),
              static_cast<uint32_t>(truncatedMs(last) - truncatedMs(first)));
    // The stored-time clock stays the wall clock.
    const time_t wallBefore = time(nullptr);
    const long long stored = static_cast<long long>(GetCurrentTimeSeconds());
    const time_t wallAfter = time(nullptr);
    EXPECT_LE(static_cast<long long>(wallBefore), stored);
    EXPECT_LE(stored, static_cast<long long>(wallAfter));
    // The plain millisecond reading is the same clock as the stamp.
    const uint64_t before = CTimeVal::MonotonicMs();
    CTimeVal stamp;
    stamp.TimeStamp();
    const uint64_t after = CTimeVal::MonotonicMs();
    EXPECT_LE(before, stamp.GetMilliseconds());
    EXPECT_LE(stamp.GetMilliseconds(), after);
}

TEST(CTimer, ConstructionAndRegistration)
{
    CTimerList list;
    FiringLog log;
    STATUSCODE rc = -1;
    CTimer noCallback(rc, static_cast<CTimerList*>(nullptr), static_cast<ITimerCB*>(nullptr), nullptr, 0);
    EXPECT_EQ(rc, TIMER_ERROR_BAD_PARAMETER);
    CTimer noCallbackOnList(rc, &list, static_cast<timercb>(nullptr), nullptr, 0);
    EXPECT_EQ(rc, TIMER_ERROR_NO_CALLBACK);
    EXPECT_EQ(list.RemoveTimer(&noCallbackOnList), TIMERLIST_ERROR_TIMER_NOT_FOUND);

    CTimer timer(rc, &list, &log, nullptr, 1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(list.AddTimer(&timer), TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST);
    EXPECT_EQ(list.AddTimer(nullptr), TIMERLIST_ERROR_BAD_PARAMETER);
    EXPECT_EQ(list.RemoveTimer(nullptr), TIMERLIST_ERROR_BAD_PARAMETER);

    unsigned long ms = 0;
    EXPECT_EQ(timer.TimeToExpired(ms), TIMER_ERROR_TIMER_NOT_RUNNING);
    EXPECT_EQ(timer.CheckExpired(), TIMER_ERROR_TIMER_NOT_RUNNING);
    EXPECT_EQ(list.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 0xFFFFFFFFul);

    // An unregistered timer runs but never fires from a list.
    CTimer loose(rc, static_cast<CTimerList*>(nullptr), CTimer::EmptyOnTimerExpired, nullptr, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(loose.StartTimer(0), 0);
    EXPECT_TRUE(loose.IsTimerRunning());
    EXPECT_EQ(list.CheckExpired(), 0);
    EXPECT_TRUE(loose.IsTimerRunning());
}

TEST(CTimer, FiresInDueOrderEachAfterItsDueTime)
{
    ContextHolder holder(CExecutionContext::CONN_MANAGER_INSTANCE);
    ASSERT_NE(holder.ctx, nullptr);
    CTimerList* list = holder.ctx->GetTimerList();
    FiringLog log;
    const unsigned long dues[] = {300, 100, 200};
    std::vector<std::unique_ptr<CTimer>> timers;
    for (unsigned long due : dues) {
        STATUSCODE rc = -1;
        timers.push_back(std::make_unique<CTimer>(rc, list, &log, nullptr, due));
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(timers.back()->StartTimer(due), 0);
    }
    // Starting several timers leaves the running vector unsorted; the wait is
    // still bounded by the earliest one, less only the time gone since.
    unsigned long ms = 0;
    ASSERT_EQ(list->TimeToExpired(ms), 0);
    EXPECT_LE(ms, 100u);
    EXPECT_GE(static_cast<long long>(ms) + msSince(log.start) + 1, 100);

    while (log.fired.size() < 3 && msSince(log.start) < patienceMs(10000)) {
        ASSERT_EQ(holder.ctx->WaitOnTimersAndEvents(false), 0);
    }
    ASSERT_EQ(log.fired.size(), 3u);
    const uint64_t order[] = {100, 200, 300};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log.fired[i].first, order[i]);
        EXPECT_GE(log.fired[i].second, static_cast<long long>(order[i]));
        EXPECT_LT(log.fired[i].second, static_cast<long long>(order[i]) + patienceMs(2000));
    }
    for (const auto& t : timers) EXPECT_FALSE(t->IsTimerRunning());
}

TEST(CTimer, RestartMovesTheDueTimeAndStopEndsIt)
{
    ContextHolder holder(CExecutionContext::API_INSTANCE);
    ASSERT_NE(holder.ctx, nullptr);
    FiringLog log;
    STATUSCODE rc = -1;
    CTimer restarted(rc, holder.ctx->GetTimerList(), &log, nullptr, 1);
    CTimer stopped(rc, holder.ctx->GetTimerList(), &log, nullptr, 2);
    CTimer other(rc, holder.ctx->GetTimerList(), &log, nullptr, 3);
    ASSERT_EQ(restarted.StartTimer(60), 0);
    ASSERT_EQ(stopped.StartTimer(60), 0);
    ASSERT_EQ(other.StartTimer(10000), 0);
    ASSERT_EQ(restarted.StartTimer(250), 0);  // restart: one entry, later due time
    ASSERT_EQ(stopped.StopTimer(), 0);
    EXPECT_FALSE(stopped.IsTimerRunning());
    EXPECT_EQ(stopped.StopTimer(), 0);  // stopping again is harmless

    while (log.fired.empty() && msSince(log.start) < patienceMs(5000)) {
        ASSERT_EQ(holder.ctx->WaitOnTimersAndEvents(false), 0);
    }
    ASSERT_EQ(log.fired.size(), 1u);
    EXPECT_EQ(log.fired[0].first, 1u);
    EXPECT_GE(log.fired[0].second, 250);

    ASSERT_EQ(other.StopTimer(), 0);
    // Nothing runs and no event exists: an unbounded turn would wait forever.
    EXPECT_EQ(holder.ctx->WaitOnTimersAndEvents(false), EVENTLIST_ERROR_BAD_PARAMETER);
    EXPECT_EQ(log.fired.size(), 1u);
}

TEST(CTimer, CallbackRestartingItsTimerDoesNotFireTwiceInOneWalk)
{
    struct Restarter : ITimerCB {
        CTimer* timer = nullptr;
        int calls = 0;
        void OnTimerExpired(void*, uint64_t) override
        {
            ++calls;
            timer->StartTimer(1);
        }
    } cb;
    CTimerList list;
    STATUSCODE rc = -1;
    CTimer timer(rc, &list, &cb, nullptr, 0);
    cb.timer = &timer;
    ASSERT_EQ(timer.StartTimer(0), 0);
    unsigned long ms = 99;
    EXPECT_EQ(timer.TimeToExpired(ms), 0);
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(cb.calls, 1);
    EXPECT_TRUE(timer.IsTimerRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(list.CheckExpired(), 0);
    EXPECT_EQ(cb.calls, 2);
    EXPECT_EQ(timer.StopTimer(), 0);
}

TEST(CTimer, DestructionLeavesNoDanglingEntries)
{
    FiringLog log;
    STATUSCODE rc = -1;
    {
        CTimerList list;
        auto running = std::make_unique<CTimer>(rc, &list, &log, nullptr, 1);
        CTimer keeper(rc, &list, &log, nullptr, 2);
        ASSERT_EQ(running->StartTimer(0), 0);
        ASSERT_EQ(keeper.StartTimer(100000), 0);
        running.reset();  // registered and running: leaves both vectors
        EXPECT_EQ(list.CheckExpired(), 0);
        EXPECT_TRUE(log.fired.empty());
        EXPECT_EQ(keeper.StopTimer(), 0);
        unsigned long ms = 0;
        EXPECT_EQ(list.TimeToExpired(ms), 0);
        EXPECT_EQ(ms, 0xFFFFFFFFul);
    }
    // A timer that outlives its list is detached and may still be used.
    auto list = std::make_unique<CTimerList>();
    CTimer orphan(rc, list.get(), &log, nullptr, 3);
    ASSERT_EQ(orphan.StartTimer(0), 0);
    list.reset();
    EXPECT_EQ(orphan.StopTimer(), 0);
    EXPECT_EQ(orphan.StartTimer(5), 0);
    CTimerList another;
    EXPECT_EQ(another.AddTimer(&orphan), 0);
}

TEST(CExecutionContext, AnotherThreadsSetEventWakesTheLoop)
{
    ContextHolder holder(CExecutionContext::DNS_RESOLVER_INSTANCE);
    ASSERT_NE(holder.ctx, nullptr);
    std::atomic<int> calls{0};
    STATUSCODE rc = -1;
    CCEvent ev(rc, holder.ctx->GetEventList(), CCEvent::ET_UNCONDITIONAL_LIST_WAIT,
               [](void* ctx, int32_t) { ++*static_cast<std::atomic<int>*>(ctx); }, &calls, 0, 0,
               CCEvent::EHT_UNDEFINED);
    ASSERT_EQ(rc, 0);
    // A guard timer bounds the turn should the wake-up be lost.
    FiringLog guardLog;
    CTimer guard(rc, holder.ctx->GetTimerList(), &guardLog, nullptr, 0);
    ASSERT_EQ(guard.StartTimer(static_cast<unsigned long>(patienceMs(60000))), 0);

    // Each set comes once the loop sleeps in its wait, so it is one that
    // wakes it.
    const pid_t loopThread = testsupport::ThreadId();
    for (int round = 0; round < 3; ++round) {
        std::thread setter([&] {
            testsupport::AwaitThreadAsleep(loopThread);
            ev.SetEvent(true);
        });
        EXPECT_EQ(holder.ctx->WaitOnTimersAndEvents(false), 0);
        setter.join();
        EXPECT_EQ(calls.load(), round + 1);  // the event, not the guard timer, ended the wait
    }
    EXPECT_TRUE(guardLog.fired.empty());

    // A zero-wait turn never blocks and still fires due timers.
    ASSERT_EQ(guard.StartTimer(0), 0);
    EXPECT_EQ(holder.ctx->WaitOnTimersAndEvents(true), 0);
    EXPECT_EQ(guardLog.fired.size(), 1u);
}

TEST(CExecutionContext, PostedCallsRunOnTheDrivingThreadInOrder)
{
    ContextHolder holder(CExecutionContext::DNS_RESOLVER_INSTANCE);
    ASSERT_NE(holder.ctx, nullptr);
    std::vector<int> order;  // written by the driving thread only
    std::vector<std::thread::id> where;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(holder.ctx->PostCall([&order, &where, i] {
                order.push_back(i);
                where.push_back(std::this_thread::get_id());
            }));
        }
    });
    poster.join();
    EXPECT_TRUE(order.empty());  // nothing runs before the driving thread turns
    // A guard timer bounds the turn should the wake-up be lost.
    FiringLog guardLog;
    STATUSCODE rc = -1;
    CTimer guard(rc, holder.ctx->GetTimerList(), &guardLog, nullptr, 0);
    ASSERT_EQ(guard.StartTimer(static_cast<unsigned long>(patienceMs(60000))), 0);
    EXPECT_EQ(holder.ctx->WaitOnTimersAndEvents(false), 0);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
    for (const std::thread::id& id : where) {
        EXPECT_EQ(std::this_thread::get_id(), id);
    }
    EXPECT_TRUE(guardLog.fired.empty());
    EXPECT_FALSE(holder.ctx->PostCall(std::function<void()>()));
}

TEST(CExecutionContext, CallsNeverRunAreReleasedWithTheContext)
{
    auto owned = std::make_shared<int>(7);
    {
        ContextHolder holder(CExecutionContext::DNS_RESOLVER_INSTANCE);
        ASSERT_NE(holder.ctx, nullptr);
        EXPECT_TRUE(holder.ctx->PostCall([owned] {}));
        EXPECT_EQ(2, owned.use_count());
    }
    EXPECT_EQ(1, owned.use_count());
}

TEST(CExecutionContext, MultitonCountsAcquisitionsPerIdentifier)
{
    const auto id = static_cast<CExecutionContext::INSTANCE_ID>(6);
    EXPECT_EQ(CExecutionContext::GetAcquisitionCount(static_cast<CExecutionContext::INSTANCE_ID>(40)), 0u);
    EXPECT_EQ(CExecutionContext::acquireInstance(static_cast<CExecutionContext::INSTANCE_ID>(40)), nullptr);

    for (int life = 0; life < 2; ++life) {  // a freed identifier can be created again
        CExecutionContext* ctx = nullptr;
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(ctx, id), 0);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->GetInstanceId(), id);
        CExecutionContext* again = reinterpret_cast<CExecutionContext*>(1);
        EXPECT_EQ(CExecutionContext::CreateMultitonInstance(again, id), EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED);
        EXPECT_EQ(again, nullptr);
        EXPECT_EQ(CExecutionContext::acquireInstance(id), ctx);
        EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 2u);
        ctx->releaseInstance();
        EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 1u);
        EXPECT_EQ(CExecutionContext::acquireInstance(id), ctx);
        ctx->releaseInstance();
        ctx->releaseInstance();
        EXPECT_EQ(CExecutionContext::GetAcquisitionCount(id), 0u);
        EXPECT_EQ(CExecutionContext::acquireInstance(id), nullptr);
    }
}
