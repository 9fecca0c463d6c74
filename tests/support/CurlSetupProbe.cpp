/*
 * Lends libcurl counting versions of malloc and calloc while one handle is created and cleaned up,
 * so a count above zero shows that libcurl took the allocator and one of zero shows it ignored it.
 */
#include "support/CurlSetupProbe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>

namespace testsupport {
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

}  // namespace

bool curlTakesAnAllocator()
{
    g_countedAllocations = 0;
    curl_global_init_mem(CURL_GLOBAL_ALL, countingMalloc, free, realloc, strdup, countingCalloc);
    curl_easy_cleanup(curl_easy_init());
    return g_countedAllocations > 0;
}

}  // namespace testsupport
