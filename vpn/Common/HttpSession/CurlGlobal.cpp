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

void Ensure()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode status = curl_global_init_mem(CURL_GLOBAL_ALL, malloc, free_callback, realloc, strdup, calloc);
        if (status != CURLE_OK) {
            CAPPLOG_DEBUG(DBG_Error, "curl_global_init_mem failed: %s", curl_easy_strerror(status));
        }
    });
}

}  // namespace CurlGlobal
