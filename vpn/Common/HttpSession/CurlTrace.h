#pragma once
// libcurl's informational trace lines, as they may be logged. libcurl's own
// texts name cookies with their values ("Added cookie name=\"value\"") and,
// over HTTP/2, echo every request header (Cookie and Authorization among
// them): such lines never reach the log, at any level. Header and body
// traffic is never logged at all.
#include <cstddef>
#include <curl/curl.h>

namespace CurlTrace {

// Logs one text of libcurl's debug function as a CLC_VPN_CURL trace line at
// level 2 when it is an informational text that carries no secret.
void LogInfoText(curl_infotype type, const char* pData, size_t size);

// Whether an informational text may be logged.
bool IsLoggable(const char* pData, size_t size);

}  // namespace CurlTrace
