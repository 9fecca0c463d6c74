#pragma once
// A URL as the log may show it: without user information, query or
// fragment, where tokens and credentials travel.
//
//   UrlForLog("https://u:p@idp.example/logout?token=1") == "https://idp.example/logout"
#include <string>

#include "Common/Utility/URL.h"

inline std::string UrlForLog(const std::string& url)
{
    return URL::LoggableURL(url.substr(0, url.find('#')));
}
