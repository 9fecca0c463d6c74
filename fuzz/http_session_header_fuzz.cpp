// Response header lines from a server, as libcurl hands them to the HTTP
// session one by one: any bytes are collected without a crash, the raw text
// keeps every line, and the header queries answer with a size query first.
#include <cstdint>
#include <cstring>
#include <curl/curl.h>
#include <string>
#include <vector>

#include "Common/HttpSession/CHttpSessionCurl.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("fuzz");
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    check(initialised);
    long status = 0;
    CHttpSessionCurl session(status, "https://gateway.test/", "127.0.0.1", {}, "", "", "", "fuzz", 0, true, false,
                             HTTP_CERT_TRUST_PROMPT_ALL, "", nullptr, nullptr, 16384, nullptr, nullptr);
    check(status == 0);

    size_t total = 0;
    size_t start = 0;
    while (start < size) {
        const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data + start, '\n', size - start));
        const size_t end = newline != nullptr ? static_cast<size_t>(newline - data) + 1 : size;
        std::vector<char> line(data + start, data + end);  // exact size, as libcurl's buffer
        check(CHttpSessionCurl::CurlHeader(line.data(), 1, line.size(), &session) == line.size());
        total += line.size();
        start = end;
    }

    unsigned lastError = 0;
    std::string raw;
    check(session.GetResponseHeaders(lastError, raw) == 0 && raw.size() == total);
    unsigned needed = 0;
    check(session.HttpQueryHeaders(lastError, HTTP_SESSION_QUERY_ALL_RESPONSE_HEADERS, nullptr, &needed, nullptr) ==
              HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER &&
          needed == total + 1);
    needed = 0;
    const long rc = session.HttpQueryHeaders(lastError, HTTP_SESSION_QUERY_LOCATION, nullptr, &needed, nullptr);
    check(rc == HTTP_SESSION_ERROR_HEADER_NOT_FOUND || rc == HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER);
    if (rc == HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER) {
        std::vector<char> location(needed);
        check(session.HttpQueryHeaders(lastError, HTTP_SESSION_QUERY_LOCATION, location.data(), &needed, nullptr) ==
              0);
        check(location.back() == '\0');
    }
    return 0;
}
