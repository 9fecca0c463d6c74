#include <gtest/gtest.h>

#include "Common/Base/CManualLock.h"

#include <atomic>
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

TEST(CManualLock, DestructorReleasesEveryHold)
{
    auto* lock = new CManualLock(500);
    lock->Lock();
    lock->Lock();
    lock->Lock();
    delete lock;  // must not abort or leak the mutex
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
