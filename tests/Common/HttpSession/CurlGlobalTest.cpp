// libcurl's process-wide set-up on first use: made once, however many
// threads ask for it at the same moment.
#include "Common/HttpSession/CurlGlobal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <curl/curl.h>
#include <thread>
#include <vector>

#include "support/CurlSetupProbe.h"

namespace {

// libcurl takes an allocator only while nothing has set it up: refused right
// after the threads raced into Ensure (it set libcurl up), and taken after as
// many cleanups as set-ups we know of, one from Ensure and one from the probe
// (it set libcurl up only once).
TEST(CurlGlobal, ThreadsAskingAtOnceSetLibcurlUpOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i) {
                threads.emplace_back([&go] {
                    while (!go) {
                        std::this_thread::yield();
                    }
                    CurlGlobal::Ensure();
                });
            }
            go = true;
            for (std::thread& thread : threads) {
                thread.join();
            }
            CurlGlobal::Ensure();

            if (testsupport::curlTakesAnAllocator()) {
                std::exit(1);  // libcurl was not set up
            }
            curl_global_cleanup();
            curl_global_cleanup();
            std::exit(testsupport::curlTakesAnAllocator() ? 0 : 2);  // 2: set up more than once
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
