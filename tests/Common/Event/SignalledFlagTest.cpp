// The flag's descriptor is readable exactly while the flag is set, and a
// set from another thread wakes a thread that waits on it.
#include "Common/Event/SignalledFlag.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

namespace {

bool readable(const SignalledFlag& flag)
{
    pollfd p{flag.descriptor(), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(SignalledFlag, TheDescriptorIsReadableExactlyWhileTheFlagIsSet)
{
    SignalledFlag flag;
    ASSERT_GE(flag.descriptor(), 0);
    EXPECT_FALSE(flag);
    EXPECT_FALSE(readable(flag));
    // Sets and clears repeated in a row count as one.
    const bool steps[] = {true, true, false, false, true, false, true};
    for (const bool step : steps) {
        flag = step;
        EXPECT_EQ(step, static_cast<bool>(flag));
        EXPECT_EQ(step, readable(flag));
    }
}

TEST(SignalledFlag, ASetFromAnotherThreadWakesAnUnboundedWait)
{
    for (int round = 0; round < 20; ++round) {
        SignalledFlag flag;
        std::thread setter([&] { flag = true; });
        pollfd p{flag.descriptor(), POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, -1));
        EXPECT_TRUE(flag);
        setter.join();
        flag = false;
        EXPECT_FALSE(readable(flag));
    }
}

}  // namespace
