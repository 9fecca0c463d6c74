#include "Common/HttpSession/CurlTrace.h"

#include <string>

#include "Common/Base/CStringUtils.h"
#include "Common/Logging/CAppLog.h"

namespace CurlTrace {

bool IsLoggable(const char* pData, size_t size)
{
    if (pData == nullptr) {
        return false;
    }
    const std::string text = CStringUtils::toLower(std::string(pData, size));
    // Cookie values, credentials and the echo of request headers ("h2h3 [name:
    // value]" in libcurl 7, "[HTTP/2] [n] [name: value]" in libcurl 8).
    static const char* const kRefused[] = {"cookie", "authorization", "authenticate", "h2h3 [", "[http/2]",
                                           "[http/3]"};
    for (const char* word : kRefused) {
        if (text.find(word) != std::string::npos) {
            return false;
        }
    }
    return true;
}

void LogInfoText(curl_infotype type, const char* pData, size_t size)
{
    if (type != CURLINFO_TEXT || !IsLoggable(pData, size)) {
        return;
    }
    std::string text(pData, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    CAPPLOG_VERBOSE(CLC_VPN_CURL, CUST_LOG_LEVEL_2, "%s", text.c_str());
}

}  // namespace CurlTrace
