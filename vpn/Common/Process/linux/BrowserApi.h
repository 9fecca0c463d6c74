#pragma once
// Opens a web page (a single-sign-on or captive-portal address) in the
// desktop's default browser through its opener program, detached from us.
#include <string>

#include "StatusCode.h"
#include "errors/BROWSER_APIErrors.h"

// Only http and https addresses are opened; they reach the opener after "--"
// so that no address is ever read as one of its options. 0 once the opener
// was started (whether a browser appeared is not observed),
// BROWSER_API_ERROR_BAD_PARAMETER for any other text,
// BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED when the launch fails.
long BrowserApiLaunchDefault(bool bAsLoggedOnUser, const std::string& tstrUserName, const char* pDesktop,
                             const char* pCommandLine);
