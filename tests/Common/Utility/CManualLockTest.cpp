#include <gtest/gtest.h>

#include "Common/Utility/CManualLock.h"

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
