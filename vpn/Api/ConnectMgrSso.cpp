// The manager's side of browser single sign-on: the login and logout
// addresses of the conversation, opening the user's browser, and the logout
// at the end of a session. The session values and the poll timer are
// SsoBrowserLogin's.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include "Api/ClientHub.h"
#include "Api/ConnectIfcData.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/SsoBrowserLogin.h"
#include "Api/UrlForLog.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Process/linux/BrowserApi.h"
#include "Common/Utility/QVUserAgent.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

constexpr uint32_t kLogoutPageTimeoutSeconds = 5;
const char kExternalBrowserMode[] = "external";

}  // namespace

long ConnectMgr::generateSsoSessionId() { return SsoBrowserLogin::generateSessionId(connectionData()); }

long ConnectMgr::generateSsoSessionIdHash() { return SsoBrowserLogin::generateSessionIdHash(connectionData()); }

std::string ConnectMgr::getSsoLoginUrl(ConnectPromptInfo&)
{
    long status = generateSsoSessionId();
    if (status == 0) {
        status = generateSsoSessionIdHash();
    }
    if (status != 0) {
        cleanupSsoData();
        return std::string();
    }
    const std::string& url = connectionData().getSsoLoginUrl();
    if (url.find(SsoSessionTag) == std::string::npos) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid format of the single sign-on login url.");
        return std::string();
    }
    // The base64 of upper-case hexadecimal holds letters, digits and "="
    // only: nothing in it needs encoding in a URL.
    return SsoBrowserLogin::withSessionHash(url, SsoSessionTag, connectionData());
}

std::string ConnectMgr::getSsoLogoutUrl()
{
    d->mo_Sso->takeAgentLogout(connectionData());
    return SsoBrowserLogin::withSessionHash(connectionData().getSsoLogoutUrl(), SsoSessionTag, connectionData());
}

long ConnectMgr::launchDefaultBrowser(const std::string& url)
{
    if (url.empty()) {
        return CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL;
    }
    if (mo_ClientIfc.isOperatingMode(StartBeforeLogon)) {
        static const char kLogonScreen[] = "Web browser is needed for SSO logon but cannot be launched on logon "
                                           "screen. Please select a different tunnel group.";
        errorNotice(kLogonScreen, false, std::string());
        mo_ClientIfc.notice(kLogonScreen, MsgType_Info, false, false, false, false);
        return CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN;
    }
    // The opener itself refuses anything but http and https addresses.
    return BrowserApiLaunchDefault(false, std::string(), nullptr, url.c_str());
}

void ConnectMgr::cleanupSsoData() { d->mo_Sso->forget(connectionData()); }

void ConnectMgr::handleSsoLogout()
{
    d->mo_Sso->takeAgentLogout(connectionData());
    const std::string logoutUrl = connectionData().getSsoLogoutUrl();
    const std::string logoutFinalUrl = connectionData().getSsoLogoutFinalUrl();
    const bool externalBrowser = connectionData().getSsoBrowserMode() == kExternalBrowserMode;
    bool lastWasSingleSignOn = false;
    {
        CAutoLock guard(lastTypeLock());
        lastWasSingleSignOn = lastConnectType() == SINGLESIGNON;
    }
    CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "handleSsoLogout %p %s",
                    static_cast<const void*>(&connectionData()), UrlForLog(logoutUrl).c_str());
    if (!logoutFinalUrl.empty()) {
        CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1,
                        "has logoutUrl shouldHandleLogout=%i isLastConnectTypeSingleSignOn=%i", 1,
                        lastWasSingleSignOn ? 1 : 0);
        if (lastWasSingleSignOn) {
            ConnectPromptInfo prompt{std::string()};
            prompt.setConnectPromptType(SINGLELOGOUT);
            auto* entry = new PromptEntry("sso-token", "Single Sign-on Token:", Prompt_SSO, std::string(),
                                          ApiStringMap());
            PromptEntryBase::SingleAttributes single;
            single.SSOURL = logoutUrl;
            single.SSOFinalURL = logoutFinalUrl;
            single.SSOTokenCookieName = connectionData().getSsoTokenCookieName();
            single.SSOErrorCookieName = connectionData().getSsoErrorCookieName();
            single.SSOUserAgent = QVUserAgent::GenerateUserAgent(QV_USERAGENT_SAML_FRAGMENT);
            single.SSOTimeoutSeconds = kLogoutPageTimeoutSeconds;
            single.SSOIsExternalBrowser = externalBrowser;
            single.SecondaryAuthEntry = false;
            entry->setSingleAttributes(single);
            prompt.addPromptEntry(entry);
            CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "invoking sendSSoLogoutPrompt");
            mo_ClientIfc.sendSSoLogoutPrompt(prompt);
            const long status = waitForUserResponse();
            if (status != 0) {
                CAPPLOG_ERROR_RC("waitForUserResponse", status);
            }
        }
    } else if (!logoutUrl.empty()) {
        const long status = launchDefaultBrowser(getSsoLogoutUrl());
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::launchDefaultBrowser", status);
        }
    }
    cleanupSsoData();
}

void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "setExternalSSOLogoutUrlFromAgent %s data=%p",
                    UrlForLog(url).c_str(), static_cast<const void*>(&connectionData()));
    // Called on the IPC thread, while the manager's thread owns the
    // connection data: the address waits in mo_Sso until that thread takes
    // it, before it next reads the logout values. The last type is shared
    // under its own lock, and the client core asks it at once (a disconnect
    // waits for the single logout).
    d->mo_Sso->noteAgentLogout(url);
    CAutoLock guard(lastTypeLock());
    lastConnectType() = SINGLESIGNON;
}
