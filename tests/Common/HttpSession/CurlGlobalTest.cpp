// libcurl's process-wide set-up on first use: made once, however many
// threads ask for it at the same moment.
#include "Common/HttpSession/CurlGlobal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_countedAllocations{0};

void* countingMalloc(size_t size)
{
    ++g_countedAllocations;
    return malloc(size);
}

void* countingCalloc(size_t count, size_t size)
{
    ++g_countedAllocations;
    return calloc(count, size);
}

// libcurl counts its set-ups and takes the allocator it is given only when
// that count is zero: so the counting allocator is refused right after the
// threads raced into Ensure (it set libcurl up), and taken after as many
// cleanups as set-ups we know of, one from Ensure and one of our own (it
// set libcurl up only once).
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

            curl_global_init_mem(CURL_GLOBAL_ALL, countingMalloc, free, realloc, strdup, countingCalloc);
            curl_easy_cleanup(curl_easy_init());
            if (g_countedAllocations != 0) {
                std::exit(1);  // libcurl was not set up
            }
            curl_global_cleanup();
            curl_global_cleanup();
            curl_global_init_mem(CURL_GLOBAL_ALL, countingMalloc, free, realloc, strdup, countingCalloc);
            curl_easy_cleanup(curl_easy_init());
            std::exit(g_countedAllocations > 0 ? 0 : 2);  // 2: set up more than once
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
