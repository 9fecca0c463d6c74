#pragma once
// A URL as the log may show it: without user information, query or
// fragment, where tokens and credentials travel.
//
//   UrlForLog("https://u:p@idp.example/logout?token=1") == "https://idp.example/logout"
#include <string>

inline std::string UrlForLog(const std::string& url)
{
    std::string shown = url.substr(0, url.find_first_of("?#"));
    const size_t schemeEnd = shown.find("://");
    const size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t at = shown.find('@', hostStart);
    const size_t slash = shown.find('/', hostStart);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        shown.erase(hostStart, at + 1 - hostStart);
    }
    return shown;
}
