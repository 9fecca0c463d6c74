/*
 * Keeps libcurl's global state behind one mutex and two flags: one records that a set-up was
 * tried, the other that it succeeded.
 */
#include "Common/HttpSession/CurlGlobal.h"

#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <malloc.h>
#include <mutex>

#include "Common/Logging/CAppLog.h"

extern "C" void free_callback(void* pointer)
{
    if (pointer == nullptr) {
        return;
    }
    explicit_bzero(pointer, malloc_usable_size(pointer));
    free(pointer);
}

namespace CurlGlobal {
namespace {

std::mutex g_lock;
bool g_attempted = false;  // guarded by g_lock
bool g_setUp = false;      // guarded by g_lock

}  // namespace

void Ensure()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_attempted) {
        return;
    }
    // Set before the call, so a failed attempt counts too and later calls stop at the check above.
    g_attempted = true;
    const CURLcode status = curl_global_init_mem(CURL_GLOBAL_ALL, malloc, free_callback, realloc, strdup, calloc);
    if (status != CURLE_OK) {
        CAPPLOG_DEBUG(DBG_Error, "curl_global_init_mem failed: %s", curl_easy_strerror(status));
        return;
    }
    g_setUp = true;
}

void End()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // A failed set-up leaves nothing to clean up, yet both flags are reset.
    if (g_setUp) {
        curl_global_cleanup();
    }
    g_setUp = false;
    g_attempted = false;
}

}  // namespace CurlGlobal
