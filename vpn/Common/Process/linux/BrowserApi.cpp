#include "Common/Process/linux/BrowserApi.h"

#include <strings.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "Common/Process/CProcessApi.h"
#include "Common/Utility/OsVersion.h"
#include "Common/Base/SafeString.h"
#include "Common/Utility/URL.h"
#include "TestSeams.h"

namespace {

// The opener is run from this directory, which is also its working
// directory: never looked up along PATH, where any directory the user put
// first could receive the sign-on address.
const char OPEN_COMMAND_PATH[] = "/usr/bin";
const char XDG_OPEN_COMMAND[] = "xdg-open";
const char GIO_COMMAND[] = "gio";
const char OPEN_COMMAND[] = "open";
const size_t kNameBufferSize = 4096;

// Launches share no state, so every thread may use the one launcher.
CProcessApi s_ProcessApi(false);

// OPEN_COMMAND_PATH under the "/usr" root (which a test build may move).
std::string openerDirectory()
{
    static const char kUsr[] = "/usr";
    return TestSeams::UsrRoot() + (OPEN_COMMAND_PATH + sizeof kUsr - 1);
}

bool hasWebScheme(const char* pUrl)
{
    return strncasecmp(pUrl, "http://", 7) == 0 || strncasecmp(pUrl, "https://", 8) == 0;
}

// An http or https address that parses as one, so that the opener can only
// ever be asked to show a web page.
bool isWebUrl(const char* pUrl)
{
    if (pUrl == nullptr || !hasWebScheme(pUrl)) {
        return false;
    }
    URL url;
    if (url.setURL(pUrl) != 0) {
        return false;
    }
    return url.getProtocol() == URL::URLPROTOCOL_HTTP || url.getProtocol() == URL::URLPROTOCOL_HTTPS;
}

}  // namespace

long BrowserApiLaunchDefault(bool bAsLoggedOnUser, const std::string& tstrUserName, const char* pDesktop,
                             const char* pCommandLine)
{
    if (!isWebUrl(pCommandLine)) {
        CAPPLOG_RC(DBG_Error, "BrowserApiLaunchDefault", BROWSER_API_ERROR_BAD_PARAMETER,
                   "Refusing to open '%s': only http and https addresses are opened.",
                   pCommandLine != nullptr ? URL::LoggableURL(pCommandLine).c_str() : "(null)");
        return BROWSER_API_ERROR_BAD_PARAMETER;
    }

    const bool bGio = IsOs_LINUX_RedHat_7_Only();
    char program[kNameBufferSize];
    safe_strlcpyA(program, bGio ? GIO_COMMAND : XDG_OPEN_COMMAND, sizeof program);
    std::string userName = tstrUserName;
    const std::string openerDir = openerDirectory();

    CProcessApi::ATTRIBUTES attrs;
    attrs.bAsLoggedOnUser = bAsLoggedOnUser;
    attrs.bShowWindow = true;
    attrs.pAppPath = openerDir.c_str();
    attrs.pCurrentDirectory = openerDir.c_str();
    attrs.bUserEnvironment = true;
    attrs.pDesktop = pDesktop;
    attrs.pszUserName = bAsLoggedOnUser ? &userName[0] : nullptr;
    attrs.bLaunchAndForget = true;

    std::vector<const char*> args;
    args.push_back(program);
    if (bGio) {
        args.push_back(OPEN_COMMAND);
    }
    // The address is its one argument: it is http or https, so it cannot be
    // read as an option (and xdg-open refuses a "--").
    args.push_back(pCommandLine);

    const long status = s_ProcessApi.Launch(attrs, args);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CProcessApi::Launch", status, "Failed to open the default browser.");
        return BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED;
    }
    // An opener that could not open the page says so in its exit status.
    if (attrs.uiExitCode != 0) {
        CAPPLOG_RC(DBG_Error, program, BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED,
                   "Failed to open the default browser. Exit status %u", attrs.uiExitCode);
        return BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED;
    }
    return 0;
}
