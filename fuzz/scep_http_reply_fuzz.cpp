// Raw HTTP reply bytes as a SCEP server sends them, analysed for every
// operation: each gives a body inside the reply or -1, never a read outside
// it; the status is a three-digit code when a body is given.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CommonCrypt/SCEP/scep.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        useDroppingLog("fuzz");
        scep_init();
        scep_logging_set(LOG_ERR | LOG_DEBUG, LOG_TYPE_NORMAL);
        return true;
    }();
    (void)ready;
    for (scep_operation_t operation : {SCEP_OPERATION_GETCA, SCEP_OPERATION_ENROLL, SCEP_OPERATION_GETCRL,
                                       SCEP_OPERATION_GETCAPS, SCEP_OPERATION_GETNEXTCA}) {
        // The reply record holds its bytes and one zero after them, as the
        // library's own reading leaves them.
        scep_http_reply_t http{};
        http.buffer = static_cast<char*>(malloc(size + 1));
        memcpy(http.buffer, data, size);
        http.buffer[size] = '\0';
        http.buffer_size = size;
        const int length = scep_analyze_http_response(&http, operation);
        if (length >= 0) {
            check(http.payload >= http.buffer && http.payload + http.bytes == http.buffer + size);
            check(static_cast<int>(http.bytes) == length);
            check(http.status >= 100 && http.status <= 999);
            if (operation == SCEP_OPERATION_GETCAPS) {
                scep_caps_t caps = scep_GetCaps_analyze_response(&http);
                (void)caps;
            }
        }
        http_reply_cleanup(&http);
    }
    return 0;
}
