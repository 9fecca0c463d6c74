#include <gtest/gtest.h>

#include "Common/Base/CManualLock.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>
#include <mutex>
#include <thread>
#include <vector>

TEST(CManualLock, HoldCountFollowsLockAndUnlock)
{
    CManualLock lock(500);
    EXPECT_EQ(lock.Lock(), 1u);
    EXPECT_EQ(lock.Lock(), 2u);
    EXPECT_EQ(lock.Unlock(), 1u);
    EXPECT_EQ(lock.Unlock(), 0u);
    EXPECT_EQ(lock.Unlock(), 0u);  // nothing held: does nothing
}

namespace {

// The outcome of destroying the mutexes inside one watched object: glibc's
// destroy of a mutex still held refuses (EBUSY) without a word, so only its
// result tells whether the holds were released first.
std::atomic<const char*> g_watchedBegin{nullptr};
std::atomic<const char*> g_watchedEnd{nullptr};
std::atomic<int> g_watchedDestroyResult{-1};

}  // namespace

extern "C" int pthread_mutex_destroy(pthread_mutex_t* mutex)
{
    using Destroy = int (*)(pthread_mutex_t*);
    static const Destroy real = reinterpret_cast<Destroy>(dlsym(RTLD_NEXT, "pthread_mutex_destroy"));
    const int result = real(mutex);
    const char* at = reinterpret_cast<const char*>(mutex);
    if (at >= g_watchedBegin.load() && at < g_watchedEnd.load()) {
        g_watchedDestroyResult = result;
    }
    return result;
}

TEST(CManualLock, DestructorReleasesEveryHold)
{
    auto* lock = new CManualLock(500);
    lock->Lock();
    lock->Lock();
    lock->Lock();
    g_watchedBegin = reinterpret_cast<const char*>(lock);
    g_watchedEnd = reinterpret_cast<const char*>(lock) + sizeof *lock;
    delete lock;
    g_watchedBegin = nullptr;
    g_watchedEnd = nullptr;
    EXPECT_EQ(0, g_watchedDestroyResult.load());
}

TEST(CManualLock, OtherThreadsWaitForTheLastRelease)
{
    CManualLock lock(500);
    EXPECT_EQ(lock.Lock(), 1u);
    EXPECT_TRUE(lock.TryLock());  // the owner may take it again
    bool otherGot = true;
    std::thread([&] { otherGot = lock.TryLock(); }).join();
    EXPECT_FALSE(otherGot);
    EXPECT_EQ(lock.Unlock(), 1u);
    std::thread([&] { otherGot = lock.TryLock(); }).join();
    EXPECT_FALSE(otherGot);  // still held once
    EXPECT_EQ(lock.Unlock(), 0u);
    std::thread([&] {
        otherGot = lock.TryLock();
        if (otherGot) {
            lock.Unlock();
        }
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(CManualLock, GuardsSerialiseCounting)
{
    CManualLock lock(500);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                CAutoLock outer(lock);
                CAutoLock inner(lock);  // recursive
                ++counter;
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(counter, 16000);
    std::lock_guard<CManualLock> standard(lock);  // the standard helpers' names work too
}
