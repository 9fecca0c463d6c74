#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <new>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Common/Event/CCEvent.h"
#include "Common/Event/CEventList.h"
#include "Common/Event/PxnSelect.h"
#include "Common/Base/CTimeVal.h"
#include "TestSeams.h"
#include "support/PausePoint.h"
#include "support/TempDir.h"
#include "support/ThreadAsleep.h"
#include "support/TimeoutScale.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Records every callback, in order, by the user number of the event.
struct Recorder : IEventCB {
    std::vector<uint64_t> calls;
    void OnEventSignaled(void*, uint64_t ul) override { calls.push_back(ul); }
};

void countingCallback(void* ctx, int32_t) { ++*static_cast<int*>(ctx); }

// A pipe whose ends close with the test.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
};

std::unique_ptr<CCEvent> listEvent(STATUSCODE& rc, CEventList* list, CCEvent::EVENT_TYPE type, IEventCB* cb,
                                   uint64_t id, int fd = 0, CCEvent::EVENT_HANDLE_TYPE dir = CCEvent::EHT_UNDEFINED)
{
    return std::make_unique<CCEvent>(rc, list, type, cb, nullptr, id, fd, dir);
}

}  // namespace

TEST(CCEvent, ConstructionChecksTypeCallbackListAndDescriptor)
{
    Pipe p;
    // A real descriptor beyond the select limit.
    ASSERT_EQ(dup2(p.fds[0], 1100), 1100);
    Recorder cb;
    struct Case {
        const char* what;
        bool withList;
        int type;
        bool withCallback;
        int fd;
        STATUSCODE expected;
        bool registered;
    } cases[] = {
        {"list event", true, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, true, 0, 0, true},
        {"conditional list event", true, CCEvent::ET_CONDITIONAL_LIST_WAIT, true, 0, 0, true},
        {"unlisted event with callback", false, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, true, 0, 0, false},
        {"stand-alone type with a list", true, CCEvent::ET_NO_LIST_WAIT, true, 0, EVENT_ERROR_BAD_PARAMETER, false},
        {"type out of range", false, CCEvent::ET_END_OF_ENUMS, true, 0, EVENT_ERROR_BAD_PARAMETER, false},
        {"no callback, no list", false, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, false, 0, EVENT_ERROR_BAD_PARAMETER, false},
        {"no callback, list", true, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, false, 0, EVENT_ERROR_NO_CALLBACK, false},
        {"descriptor beyond select limit", true, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, true, 1100,
         EVENT_ERROR_BAD_PARAMETER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEventList list;
        STATUSCODE rc = -1;
        CCEvent ev(rc, c.withList ? &list : nullptr, static_cast<CCEvent::EVENT_TYPE>(c.type),
                   c.withCallback ? &cb : static_cast<IEventCB*>(nullptr), nullptr, 0, c.fd,
                   c.fd ? CCEvent::EHT_READ : CCEvent::EHT_UNDEFINED);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(list.RemoveEvent(&ev), c.registered ? 0L : static_cast<STATUSCODE>(EVENTLIST_ERROR_EVENT_NOT_FOUND));
    }
    close(1100);

    STATUSCODE rc = -1;
    CCEvent standAlone(rc, 0, CCEvent::EHT_UNDEFINED);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(standAlone.GetEventType(), CCEvent::ET_NO_LIST_WAIT);
    CEventList list;
    EXPECT_EQ(list.AddEvent(&standAlone), EVENT_ERROR_NO_CALLBACK);
}

TEST(CCEvent, SetDescriptorRefusesBadHandlesAndDirections)
{
    Pipe p;
    ASSERT_EQ(dup2(p.fds[0], 1100), 1100);
    STATUSCODE rc = -1;
    CCEvent ev(rc, 0, CCEvent::EHT_UNDEFINED);
    ASSERT_EQ(rc, 0);
    struct {
        int fd;
        CCEvent::EVENT_HANDLE_TYPE dir;
        STATUSCODE expected;
    } cases[] = {
        {0, CCEvent::EHT_READ, EVENT_ERROR_BAD_PARAMETER},
        {-3, CCEvent::EHT_READ, EVENT_ERROR_BAD_PARAMETER},
        {p.fds[0], CCEvent::EHT_UNDEFINED, EVENT_ERROR_BAD_PARAMETER},
        {1100, CCEvent::EHT_READ, EVENT_ERROR_BAD_PARAMETER},
        {FD_SETSIZE, CCEvent::EHT_WRITE, EVENT_ERROR_BAD_PARAMETER},
        {p.fds[0], CCEvent::EHT_READ, 0},
        {p.fds[1], CCEvent::EHT_WRITE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fd);
        EXPECT_EQ(ev.SetDescriptor(c.fd, c.dir), c.expected);
    }
    close(1100);
    // The last accepted descriptor is the write end of an empty pipe, which is
    // always writable: the wait reports it.
    EXPECT_EQ(ev.WaitEvent(0, false, false), 0);
}

TEST(CCEvent, SetsBeforeAWaitCountAsOneAndTheSetterNeverBlocks)
{
    for (int sets : {3, 200000}) {
        SCOPED_TRACE(sets);
        CEventList list;
        int calls = 0;
        STATUSCODE rc = -1;
        CCEvent ev(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, countingCallback, &calls, 0, 0,
                   CCEvent::EHT_UNDEFINED);
        ASSERT_EQ(rc, 0);
        // Far more sets than a pipe would hold: an event that is already
        // signalled takes more sets, and SetEvent still succeeds at once.
        for (int i = 0; i < sets; ++i) {
            ASSERT_EQ(ev.SetEvent(true), 0) << i;
        }
        EXPECT_EQ(list.WaitOnEvents(0, false), 0);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
        EXPECT_EQ(calls, 1);
    }
}

// A wait woken by the watched descriptor alone takes no signal: a set made
// in that callback wakes the next wait. A wait that finds both takes the
// signal once.
TEST(CCEvent, SignalsAreTakenOnceWhateverWokeTheWait)
{
    struct Context {
        CCEvent* event = nullptr;
        int calls = 0;
    } context;
    eventcb callback = [](void* ctx, int32_t) {
        Context* c = static_cast<Context*>(ctx);
        if (++c->calls == 1) {
            EXPECT_EQ(c->event->SetEvent(true), 0);
        }
    };
    Pipe p;
    CEventList list;
    STATUSCODE rc = -1;
    CCEvent ev(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, callback, &context, 0, p.fds[0], CCEvent::EHT_READ);
    ASSERT_EQ(rc, 0);
    context.event = &ev;
    char byte = 'x';

    ASSERT_EQ(write(p.fds[1], &byte, 1), 1);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(context.calls, 1);
    ASSERT_EQ(read(p.fds[0], &byte, 1), 1);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);  // the set from inside the callback
    EXPECT_EQ(context.calls, 2);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);

    ASSERT_EQ(ev.SetEvent(true), 0);
    ASSERT_EQ(write(p.fds[1], &byte, 1), 1);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(context.calls, 3);
    ASSERT_EQ(read(p.fds[0], &byte, 1), 1);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(context.calls, 3);
}

// The event is reset before its callback also when only its extra descriptor
// woke the wait: a set made after the wait ended (here by an event dispatched
// before it) is served by that callback and does not run it again.
TEST(CCEvent, ResetAlsoWhenOnlyTheDescriptorWokeTheWait)
{
    struct Context {
        CCEvent* later = nullptr;
        int fd = -1;
        std::vector<int> calls;
    } context;
    Pipe p;
    CEventList list;
    STATUSCODE rc = -1;
    CCEvent first(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT,
                  [](void* ctx, int32_t) {
                      Context* c = static_cast<Context*>(ctx);
                      c->calls.push_back(1);
                      EXPECT_EQ(c->later->SetEvent(true), 0);
                  },
                  &context, 0, 0, CCEvent::EHT_UNDEFINED);
    ASSERT_EQ(rc, 0);
    CCEvent later(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT,
                  [](void* ctx, int32_t) {
                      Context* c = static_cast<Context*>(ctx);
                      c->calls.push_back(2);
                      char byte = 0;
                      EXPECT_EQ(read(c->fd, &byte, 1), 1);  // non-blocking: a second call must not wait
                  },
                  &context, 0, p.fds[0], CCEvent::EHT_READ);
    ASSERT_EQ(rc, 0);
    context.later = &later;
    context.fd = p.fds[0];
    ASSERT_EQ(fcntl(p.fds[0], F_SETFL, O_NONBLOCK), 0);

    char byte = 'x';
    ASSERT_EQ(write(p.fds[1], &byte, 1), 1);
    ASSERT_EQ(first.SetEvent(true), 0);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(context.calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(context.calls.size(), 2u);
}

// The setter waits until the waiting thread sleeps in its wait, so the set
// is one that wakes it; should the wait never be seen asleep, the set still
// comes, and the wait must end with the one callback either way. Nothing
// here depends on how long anything took.
TEST(CCEvent, SetFromAnotherThreadWakesAnUnboundedWait)
{
    CEventList list;
    std::atomic<int> calls{0};
    STATUSCODE rc = -1;
    CCEvent ev(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT,
               [](void* ctx, int32_t) { ++*static_cast<std::atomic<int>*>(ctx); }, &calls, 0, 0,
               CCEvent::EHT_UNDEFINED);
    ASSERT_EQ(rc, 0);
    const pid_t waiter = testsupport::ThreadId();
    std::thread setter([&] {
        testsupport::AwaitThreadAsleep(waiter);
        ev.Signal();
    });
    EXPECT_EQ(list.WaitOnEvents(0xFFFFFFFFu, false), 0);
    setter.join();
    EXPECT_EQ(calls.load(), 1);
}

TEST(CCEvent, EventSetInsideItsCallbackRunsAgainOnTheNextWait)
{
    struct SelfSetter : IEventCB {
        CCEvent* ev = nullptr;
        int calls = 0;
        void OnEventSignaled(void*, uint64_t) override
        {
            if (++calls == 1) ev->SetEvent(true);
        }
    } cb;
    CEventList list;
    STATUSCODE rc = -1;
    auto ev = listEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &cb, 0);
    ASSERT_EQ(rc, 0);
    cb.ev = ev.get();
    ev->SetEvent(true);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(cb.calls, 1);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(cb.calls, 2);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
}

TEST(CCEvent, ConditionalEventWaitsOnlyWhileAnOperationIsPending)
{
    Recorder cb;
    CEventList list;
    STATUSCODE rc = -1;
    auto ev = listEvent(rc, &list, CCEvent::ET_CONDITIONAL_LIST_WAIT, &cb, 7);
    ASSERT_EQ(rc, 0);
    ev->SetEvent(true);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_TRUE(cb.calls.empty());

    ev->SetOperationPending();
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(cb.calls, std::vector<uint64_t>{7});
    EXPECT_FALSE(ev->IsOperationPending());  // the reset before the callback ends it

    ev->SetEvent(true);
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(cb.calls.size(), 1u);
}

TEST(CCEvent, UnconditionalAdditionMovesAConditionalEventToTheEnd)
{
    Recorder cb;
    CEventList list;
    STATUSCODE rc = -1;
    auto u1 = listEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &cb, 1);
    auto c1 = listEvent(rc, &list, CCEvent::ET_CONDITIONAL_LIST_WAIT, &cb, 11);
    auto c2 = listEvent(rc, &list, CCEvent::ET_CONDITIONAL_LIST_WAIT, &cb, 12);
    auto u2 = listEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &cb, 2);
    for (CCEvent* e : {u1.get(), c1.get(), c2.get(), u2.get()}) {
        e->SetOperationPending();
        e->SetEvent(true);
    }
    // Dispatch follows the list order.
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(cb.calls, (std::vector<uint64_t>{1, 2, 12, 11}));

    // Removing an unconditional event keeps the others' roles.
    EXPECT_EQ(list.RemoveEvent(u1.get()), 0);
    EXPECT_EQ(list.RemoveEvent(u1.get()), EVENTLIST_ERROR_EVENT_NOT_FOUND);
    EXPECT_EQ(list.RemoveEvent(nullptr), EVENTLIST_ERROR_BAD_PARAMETER);
    EXPECT_EQ(list.AddEvent(nullptr), EVENTLIST_ERROR_BAD_PARAMETER);
    EXPECT_EQ(list.AddEvent(c1.get()), EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST);
    cb.calls.clear();
    u2->SetEvent(true);
    c1->SetEvent(true);  // not pending: no part in the wait
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(cb.calls, std::vector<uint64_t>{2});
}

TEST(CCEvent, CallbacksMayDestroyTheirOwnAndOtherReadyEvents)
{
    struct Destroyer : IEventCB {
        std::unique_ptr<CCEvent> first, second;
        std::vector<uint64_t> calls;
        void OnEventSignaled(void*, uint64_t ul) override
        {
            calls.push_back(ul);
            // Both go: the second was ready too and must not run.
            first.reset();
            second.reset();
        }
    } cb;
    CEventList list;
    STATUSCODE rc = -1;
    cb.first = listEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &cb, 1);
    cb.second = listEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &cb, 2);
    cb.first->SetEvent(true);
    cb.second->SetEvent(true);
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);
    EXPECT_EQ(cb.calls, std::vector<uint64_t>{1});
    EXPECT_EQ(list.WaitOnEvents(0, false), 0);  // empty list with 0 ms: a plain sleep
}

// Other threads add and destroy events of their own while the driving
// thread waits on the list; destroying one whose callback is running waits
// until the callback has returned.
TEST(CEventList, OtherThreadsAddAndRemoveEventsWhileTheOwnerWaits)
{
    CEventList list;
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        while (!stop) {
            list.WaitOnEvents(5, false);
        }
    });
    Recorder ignored;
    for (int i = 0; i < 200; ++i) {
        STATUSCODE rc = -1;
        auto event = listEvent(rc, &list, i % 2 == 0 ? CCEvent::ET_UNCONDITIONAL_LIST_WAIT
                                                    : CCEvent::ET_CONDITIONAL_LIST_WAIT,
                               &ignored, static_cast<uint64_t>(i));
        ASSERT_EQ(rc, 0);
        event->SetEvent(true);
    }

    struct Slow : IEventCB {
        std::atomic<bool> running{false};
        std::atomic<bool> release{false};
        std::atomic<int> ended{0};
        void OnEventSignaled(void*, uint64_t) override
        {
            running = true;
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            running = false;
            ++ended;
        }
    } slow;
    STATUSCODE rc = -1;
    auto event = listEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &slow, 1);
    ASSERT_EQ(rc, 0);
    event->SetEvent(true);
    while (!slow.running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slow.release = true;
    });
    event.reset();
    EXPECT_EQ(1, slow.ended.load()) << "the event went while its callback ran";
    releaser.join();
    stop = true;
    driver.join();
    EXPECT_EQ(0u, list.GetEventCount());
}

// The waiting thread has taken an edge of an event (its wait is over, the
// list not yet looked at again) when another thread removes that event and
// makes a new one at its address: the edge names nothing any more, and the
// new event, never set, is not run.
TEST(CEventList, AnEdgeOfARemovedEventNeverRunsTheNextEventAtItsAddress)
{
    TempDir pauses;
    setenv("QUILLON_TEST_PAUSE_DIR", pauses.path().c_str(), 1);
    TestSeams::Reload();
    testsupport::PausePoint taken(pauses.path(), "event-edges-taken");
    CEventList list;
    Recorder setOne, neverSet;
    alignas(CCEvent) unsigned char place[sizeof(CCEvent)];
    STATUSCODE rc = -1;
    CCEvent* event = new (place) CCEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &setOne, nullptr, 1, 0, CCEvent::EHT_UNDEFINED);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(event->SetEvent(true), 0);
    std::thread driver([&] { list.WaitOnEvents(static_cast<unsigned>(testsupport::Patience(60000).count()), false); });
    const bool reached = taken.waitReached();
    event->~CCEvent();
    event = new (place) CCEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &neverSet, nullptr, 2, 0,
                                  CCEvent::EHT_UNDEFINED);
    EXPECT_EQ(rc, 0);
    taken.release();
    driver.join();
    EXPECT_TRUE(reached);
    EXPECT_TRUE(setOne.calls.empty()) << "the removed event ran";
    EXPECT_TRUE(neverSet.calls.empty()) << "the new event ran for the removed one's edge";
    event->~CCEvent();
    unsetenv("QUILLON_TEST_PAUSE_DIR");
    TestSeams::Reload();
}

// A signal the list has served stays served: leaving the list and joining
// it again, or a wait on the event alone, does not run it again. A set made
// after the list served the event is kept, and runs once.
TEST(CEventList, AServedSignalStaysServedWhereverTheEventGoes)
{
    CEventList list;
    STATUSCODE rc = -1;
    const auto make = [&](int& calls) {
        auto event = std::make_unique<CCEvent>(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, countingCallback,
                                               &calls, 0, 0, CCEvent::EHT_UNDEFINED);
        EXPECT_EQ(0, rc);
        return event;
    };
    const auto serve = [&](CCEvent& event, int& calls, int expected) {
        ASSERT_EQ(0, event.SetEvent(true));
        ASSERT_EQ(0, list.WaitOnEvents(5000, false));
        ASSERT_EQ(expected, calls);
    };

    {
        SCOPED_TRACE("removed and added back");
        int calls = 0;
        auto event = make(calls);
        serve(*event, calls, 1);
        ASSERT_EQ(0, list.RemoveEvent(event.get()));
        ASSERT_EQ(0, list.AddEvent(event.get()));
        EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, list.WaitOnEvents(0, false));
        EXPECT_EQ(1, calls);

        // Set again after it was served: that set is kept across the move.
        serve(*event, calls, 2);
        ASSERT_EQ(0, event->SetEvent(true));
        ASSERT_EQ(0, list.RemoveEvent(event.get()));
        ASSERT_EQ(0, list.AddEvent(event.get()));
        EXPECT_EQ(0, list.WaitOnEvents(5000, false));
        EXPECT_EQ(3, calls);
        EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, list.WaitOnEvents(0, false));
        EXPECT_EQ(3, calls);
    }
    {
        SCOPED_TRACE("waited on alone while listed");
        int calls = 0;
        auto event = make(calls);
        serve(*event, calls, 1);
        EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event->WaitEvent(0, false, true));
        EXPECT_EQ(1, calls);
    }
    {
        SCOPED_TRACE("waited on alone after leaving");
        int calls = 0;
        auto event = make(calls);
        serve(*event, calls, 1);
        ASSERT_EQ(0, list.RemoveEvent(event.get()));
        EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event->WaitEvent(0, false, true));
        EXPECT_EQ(1, calls);

        // Back on the list, served there, set again, and gone again: the
        // lone wait takes that last set once.
        ASSERT_EQ(0, list.AddEvent(event.get()));
        serve(*event, calls, 2);
        ASSERT_EQ(0, event->SetEvent(true));
        ASSERT_EQ(0, list.RemoveEvent(event.get()));
        EXPECT_EQ(0, event->WaitEvent(0, false, true));
        EXPECT_EQ(3, calls);
        EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event->WaitEvent(0, false, true));
        EXPECT_EQ(3, calls);
    }
    {
        SCOPED_TRACE("the list goes first");
        int calls = 0;
        auto lone = std::make_unique<CEventList>();
        auto event = std::make_unique<CCEvent>(rc, lone.get(), CCEvent::ET_UNCONDITIONAL_LIST_WAIT,
                                               countingCallback, &calls, 0, 0, CCEvent::EHT_UNDEFINED);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, event->SetEvent(true));
        ASSERT_EQ(0, lone->WaitOnEvents(5000, false));
        ASSERT_EQ(1, calls);
        lone.reset();
        EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event->WaitEvent(0, false, true));
        EXPECT_EQ(1, calls);
    }
}

// Sets from another thread while the owner moves the event off its list and
// back between waits: every set is served, none is lost in a move.
TEST(CEventList, NoSetIsLostWhileTheEventLeavesAndRejoinsItsList)
{
    struct Served : IEventCB {
        std::mutex mutex;
        std::condition_variable changed;
        uint64_t count = 0;
        void OnEventSignaled(void*, uint64_t) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            changed.notify_all();
        }
    } served;
    CEventList list;
    STATUSCODE rc = -1;
    auto event = listEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &served, 1);
    ASSERT_EQ(0, rc);

    std::atomic<bool> done{false};
    std::atomic<bool> lost{false};
    std::thread setter([&] {
        for (int i = 0; i < 2000 && !lost; ++i) {
            std::unique_lock<std::mutex> lock(served.mutex);
            const uint64_t before = served.count;
            lock.unlock();
            event->SetEvent(true);
            lock.lock();
            // A bound for a lost set only; a served one ends the wait at once.
            if (!served.changed.wait_for(lock, std::chrono::seconds(20), [&] { return served.count != before; })) {
                lost = true;
            }
        }
        done = true;
    });
    while (!done) {
        const STATUSCODE wait = list.WaitOnEvents(5, false);
        EXPECT_TRUE(wait == 0 || wait == EVENT_ERROR_WAIT_TIMEOUT) << wait;
        if (list.RemoveEvent(event.get()) != 0 || list.AddEvent(event.get()) != 0) {
            ADD_FAILURE() << "the event could not move";
            lost = true;
            break;
        }
    }
    setter.join();
    EXPECT_FALSE(lost);
}

TEST(CCEvent, ExtraDescriptorWakesTheEventInItsDirection)
{
    Pipe data;
    Pipe spare;
    struct {
        const char* what;
        int fd;
        CCEvent::EVENT_HANDLE_TYPE dir;
        bool ready;
    } cases[] = {
        {"readable descriptor", data.fds[0], CCEvent::EHT_READ, true},
        {"writable descriptor", spare.fds[1], CCEvent::EHT_WRITE, true},
        {"descriptor with nothing to read", spare.fds[0], CCEvent::EHT_READ, false},
    };
    ASSERT_EQ(write(data.fds[1], "d", 1), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder cb;
        CEventList list;
        STATUSCODE rc = -1;
        auto ev = listEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &cb, 5, c.fd, c.dir);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(list.WaitOnEvents(0, false), c.ready ? 0L : static_cast<STATUSCODE>(EVENT_ERROR_WAIT_TIMEOUT));
        EXPECT_EQ(cb.calls.size(), c.ready ? 1u : 0u);
    }
    // The event never closes the caller's descriptor.
    char byte = 0;
    EXPECT_EQ(read(data.fds[0], &byte, 1), 1);
}

TEST(CCEvent, WaitEventResetsAndCallsBackOnlyWhenAsked)
{
    int calls = 0;
    STATUSCODE rc = -1;
    CCEvent ev(rc, nullptr, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, countingCallback, &calls, 0, 0,
               CCEvent::EHT_UNDEFINED);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ev.WaitEvent(0, false, true), EVENT_ERROR_WAIT_TIMEOUT);

    for (bool callback : {false, true}) {
        ev.SetEvent(true);
        EXPECT_EQ(ev.WaitEvent(0, false, callback), 0);
        EXPECT_EQ(ev.WaitEvent(0, false, callback), EVENT_ERROR_WAIT_TIMEOUT);  // it was reset
    }
    EXPECT_EQ(calls, 1);

    CCEvent standAlone(rc, 0, CCEvent::EHT_UNDEFINED);
    standAlone.SetEvent(true);
    EXPECT_EQ(standAlone.WaitEvent(100, false, true), EVENT_ERROR_NO_CALLBACK);
}

// A reset takes every signal made before it, whether the event would have
// seen it as an edge (unconditional list events, events waited alone once
// already) or by its level (pending conditional events, a first wait).
TEST(CCEvent, ResetTakesSignalsNotYetWaitedFor)
{
    struct Case {
        const char* what;
        CCEvent::EVENT_TYPE type;
        bool onList;
        bool waitedBefore;
    } cases[] = {
        {"unconditional on a list", CCEvent::ET_UNCONDITIONAL_LIST_WAIT, true, false},
        {"pending conditional on a list", CCEvent::ET_CONDITIONAL_LIST_WAIT, true, false},
        {"alone, first wait", CCEvent::ET_UNCONDITIONAL_LIST_WAIT, false, false},
        {"alone, waited before", CCEvent::ET_UNCONDITIONAL_LIST_WAIT, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder cb;
        CEventList list;
        STATUSCODE rc = -1;
        auto ev = listEvent(rc, c.onList ? &list : nullptr, c.type, &cb, 3);
        ASSERT_EQ(rc, 0);
        auto wait = [&] {
            ev->SetOperationPending();
            return c.onList ? list.WaitOnEvents(0, false) : ev->WaitEvent(0, false, true);
        };
        if (c.waitedBefore) {
            ASSERT_EQ(wait(), EVENT_ERROR_WAIT_TIMEOUT);
        }
        ASSERT_EQ(ev->SetEvent(true), 0);
        ASSERT_EQ(ev->SetEvent(true), 0);
        ASSERT_EQ(ev->ResetEvent(), 0);
        EXPECT_FALSE(ev->IsOperationPending());
        EXPECT_EQ(wait(), EVENT_ERROR_WAIT_TIMEOUT);
        EXPECT_TRUE(cb.calls.empty());

        // A set after the reset is seen, once.
        ASSERT_EQ(ev->SetEvent(true), 0);
        EXPECT_EQ(wait(), 0);
        EXPECT_EQ(wait(), EVENT_ERROR_WAIT_TIMEOUT);
        EXPECT_EQ(cb.calls, std::vector<uint64_t>{3});
    }
}

// More ready events than one look at the kernel's ready list returns: one
// wait still runs each of them once, in list order, alone or beside a
// descriptor that is selected.
TEST(CEventList, OneWaitRunsEveryReadyEventOnceInListOrder)
{
    for (bool besideSelected : {false, true}) {
        SCOPED_TRACE(besideSelected ? "beside a pending conditional event" : "unconditional events only");
        Recorder cb;
        CEventList list;
        std::vector<std::unique_ptr<CCEvent>> events;
        std::vector<uint64_t> expected;
        STATUSCODE rc = -1;
        for (uint64_t i = 0; i < 150; ++i) {
            events.push_back(listEvent(rc, &list, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &cb, i));
            ASSERT_EQ(rc, 0);
            expected.push_back(i);
        }
        auto conditional = listEvent(rc, &list, CCEvent::ET_CONDITIONAL_LIST_WAIT, &cb, 1000);
        ASSERT_EQ(rc, 0);
        if (besideSelected) {
            conditional->SetOperationPending();
            conditional->SetEvent(true);
            expected.push_back(1000);
        }
        // Set in reverse, some twice: the order is the list's.
        for (size_t i = events.size(); i-- > 0;) {
            ASSERT_EQ(events[i]->SetEvent(true), 0);
            if (i % 3 == 0) {
                ASSERT_EQ(events[i]->SetEvent(true), 0);
            }
        }
        EXPECT_EQ(list.WaitOnEvents(0, false), 0);
        EXPECT_EQ(cb.calls, expected);
        EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);

        // A removed event is not run, and one put back runs on its next set.
        cb.calls.clear();
        events[5]->SetEvent(true);
        events[6]->SetEvent(true);
        ASSERT_EQ(list.RemoveEvent(events[5].get()), 0);
        EXPECT_EQ(list.WaitOnEvents(0, false), 0);
        EXPECT_EQ(cb.calls, std::vector<uint64_t>{6});
        ASSERT_EQ(events[5]->ResetEvent(), 0);
        ASSERT_EQ(list.AddEvent(events[5].get()), 0);
        EXPECT_EQ(list.WaitOnEvents(0, false), EVENT_ERROR_WAIT_TIMEOUT);
        events[5]->SetEvent(true);
        EXPECT_EQ(list.WaitOnEvents(0, false), 0);
        EXPECT_EQ(cb.calls, (std::vector<uint64_t>{6, 5}));
    }
}

// An event waited on alone with an extra descriptor: the descriptor alone
// wakes the wait without taking the signal; a wait that finds both takes the
// signal once.
TEST(CCEvent, WaitEventWithADescriptorTakesTheSignalOnce)
{
    Pipe p;
    STATUSCODE rc = -1;
    CCEvent ev(rc, p.fds[0], CCEvent::EHT_READ);
    ASSERT_EQ(rc, 0);
    char byte = 'x';
    EXPECT_EQ(ev.WaitEvent(0, false, false), EVENT_ERROR_WAIT_TIMEOUT);

    ASSERT_EQ(write(p.fds[1], &byte, 1), 1);
    EXPECT_EQ(ev.WaitEvent(0, false, false), 0);
    EXPECT_EQ(ev.WaitEvent(0, false, false), 0);  // still readable
    ASSERT_EQ(read(p.fds[0], &byte, 1), 1);
    EXPECT_EQ(ev.WaitEvent(0, false, false), EVENT_ERROR_WAIT_TIMEOUT);

    ASSERT_EQ(ev.SetEvent(true), 0);
    ASSERT_EQ(write(p.fds[1], &byte, 1), 1);
    EXPECT_EQ(ev.WaitEvent(0, false, false), 0);
    ASSERT_EQ(read(p.fds[0], &byte, 1), 1);
    EXPECT_EQ(ev.WaitEvent(0, false, false), EVENT_ERROR_WAIT_TIMEOUT);

    ASSERT_EQ(ev.SetEvent(true), 0);
    EXPECT_EQ(ev.WaitEvent(0, false, false), 0);
    EXPECT_EQ(ev.WaitEvent(0, false, false), EVENT_ERROR_WAIT_TIMEOUT);
}

TEST(CEventList, EmptyListSleepsOrRefusesAnInfiniteWait)
{
    CEventList list;
    EXPECT_EQ(list.WaitOnEvents(0xFFFFFFFFu, false), EVENTLIST_ERROR_BAD_PARAMETER);
    const auto start = Clock::now();
    EXPECT_EQ(list.WaitOnEvents(50, false), 0);
    EXPECT_GE(msSince(start), 49);
}

TEST(CEventList, RefusesMoreThan1024EventsAndPipesBeyondTheSelectLimit)
{
    Recorder cb;
    CEventList list;
    std::vector<std::unique_ptr<CCEvent>> events;
    int withoutPipe = 0;
    for (size_t i = 0; i < CEventList::MAX_EVENTS; ++i) {
        STATUSCODE rc = -1;
        // Before the list is full the events' descriptors run past 1023,
        // and such events are refused.
        events.push_back(listEvent(rc, nullptr, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &cb, i));
        if (rc != 0) {
            ASSERT_EQ(rc, EVENT_ERROR_CREATE_FAILED);
            ++withoutPipe;
        }
        ASSERT_EQ(list.AddEvent(events.back().get()), 0) << i;
    }
    EXPECT_GT(withoutPipe, 0);
    STATUSCODE rc = -1;
    auto extra = listEvent(rc, nullptr, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &cb, 9999);
    EXPECT_EQ(list.AddEvent(extra.get()), EVENTLIST_ERROR_LIMIT_EXCEEDED);
    EXPECT_EQ(list.AddEvent(nullptr), EVENTLIST_ERROR_LIMIT_EXCEEDED);  // the limit is checked first
    // An event without a pipe makes the wait fail instead of touching a
    // descriptor that select cannot hold.
    EXPECT_EQ(list.WaitOnEvents(0, false), EVENTLIST_ERROR_BAD_EVENT_PIPE);
    EXPECT_EQ(events.back()->SetEvent(false), EVENT_ERROR_SET_FAILED);
    EXPECT_EQ(events.back()->WaitEvent(0, false, false), EVENT_ERROR_NOT_INITIALIZED);
}

TEST(PxnSelect, InterruptionsNeitherEndNorExtendTheWait)
{
    struct sigaction action = {}, previous = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: select returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    STATUSCODE rc = -1;
    CCEvent ev(rc, 0, CCEvent::EHT_UNDEFINED);
    ASSERT_EQ(rc, 0);
    const pthread_t waiter = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done) {
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto start = Clock::now();
    EXPECT_EQ(ev.WaitEvent(300, false, false), EVENT_ERROR_WAIT_TIMEOUT);
    const long long timedOut = msSince(start);

    // A set made during the interrupted wait still wakes it.
    const pid_t waiterId = testsupport::ThreadId();
    std::thread setter([&] {
        testsupport::AwaitThreadAsleep(waiterId);
        ev.SetEvent(true);
    });
    EXPECT_EQ(ev.WaitEvent(static_cast<unsigned int>(testsupport::Patience(60000).count()), false, false), 0);
    done = true;
    interrupter.join();
    setter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    // The interrupted wait ended on its time limit (it returned while the
    // signals went on); the second one on the set, before its limit.
    EXPECT_GE(timedOut, 299);
}
