// Browser single sign-on: the random session id and its hash, the login and
// logout addresses built from them, opening the user's browser, the logout
// at the end of a session and forgetting every trace of the session.
#include "Api/ConnectMgr.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "Api/ClientIfcBase.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Process/linux/BrowserApi.h"
#include "Common/Utility/QVUserAgent.h"
#include "Common/Utility/lBase64.h"
#include "CommonCrypt/CHash.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"

namespace {

constexpr unsigned int kSessionBufferLength = 91;
constexpr unsigned int kSessionRandomBytes = 32;
constexpr unsigned int kSessionIdLength = 2 * kSessionRandomBytes;
constexpr uint32_t kLogoutPageTimeoutSeconds = 5;
const char kExternalBrowserMode[] = "external";

std::string base64(const std::string& text, int lineLength)
{
    std::istringstream in(text);
    std::ostringstream out;
    lBase64::Encode(in, out, lineLength);
    return out.str();
}

// The text with its first placeholder replaced; the rest stays as it was.
std::string replaceFirst(const std::string& text, const std::string& placeholder, const std::string& value)
{
    std::string out = text;
    const std::string::size_type at = out.find(placeholder);
    if (at != std::string::npos) {
        out.replace(at, placeholder.size(), value);
    }
    return out;
}

}  // namespace

long ConnectMgr::generateSsoSessionId()
{
    std::unique_ptr<char[]> buffer(new char[kSessionBufferLength]());
    const long status = COpensslUtility::GenerateKey(buffer.get(), kSessionBufferLength, kSessionRandomBytes);
    if (status != 0) {
        CAPPLOG_ERROR_RC("COpensslUtility::GenerateKey", status);
        std::memset(buffer.get(), 0, kSessionIdLength + 1);
        return status;
    }
    std::string id(buffer.get(), kSessionIdLength);
    // Zeroed through a volatile pointer so the compiler keeps the writes.
    volatile char* wipeBuffer = buffer.get();
    for (unsigned int i = 0; i <= kSessionIdLength; ++i) {
        wipeBuffer[i] = 0;
    }
    mo_ConnectIfcData.setSsoSessionId(id);
    std::string encoded = base64(id, static_cast<int>(kSessionBufferLength));
    mo_ConnectIfcData.setSsoSessionIdBase64(encoded);
    volatile char* wipeId = &id[0];
    for (size_t i = 0; i < id.size(); ++i) {
        wipeId[i] = 0;
    }
    volatile char* wipeEncoded = &encoded[0];
    for (size_t i = 0; i < encoded.size(); ++i) {
        wipeEncoded[i] = 0;
    }
    return 0;
}

long ConnectMgr::generateSsoSessionIdHash()
{
    if (!mo_ConnectIfcData.hasSsoSessionId()) {
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    const char* algorithm = "";
    switch (mo_ConnectIfcData.getHashAlgorithm()) {
    case HASH_SHA256:
        algorithm = "sha256";
        break;
    case HASH_SHA384:
        algorithm = "sha384";
        break;
    case HASH_SHA512:
        algorithm = "sha512";
        break;
    default:
        CAPPLOG_DEBUG(DBG_Error, "Hash algorithm not set");
        break;
    }
    std::string hex;
    long status = 0;
    {
        COpenSSLHash hash(status, algorithm);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CHash", status);
        } else {
            const std::string& id = mo_ConnectIfcData.getSsoSessionId();
            const unsigned int length = static_cast<unsigned int>(id.size());
            status = hash.Update(reinterpret_cast<unsigned char*>(const_cast<char*>(id.data())), length);
            if (status != 0) {
                CAPPLOG_ERROR_RC("CHash::Update", status);
            } else {
                status = hash.GetHash(hex);
                if (status == 0 && hex.empty()) {
                    status = CONNECTMGR_ERROR_UNEXPECTED;
                }
                if (status != 0) {
                    CAPPLOG_ERROR_RC("CHash::GetHash", status);
                }
            }
        }
    }
    if (status == 0) {
        mo_ConnectIfcData.setSsoSessionIdHash(hex);
        // 1.4 times the text: longer than any line the encoding makes, so
        // the result carries no line break.
        mo_ConnectIfcData.setSsoSessionIdHashBase64(base64(hex, static_cast<int>(hex.size() * 1.4)));
    }
    // Only the base64 forms travel from here on: the plain id goes.
    mo_ConnectIfcData.clearSsoSessionId();
    return status;
}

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
    const std::string& url = mo_ConnectIfcData.getSsoLoginUrl();
    if (url.find(SsoSessionTag) == std::string::npos) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid format of the single sign-on login url.");
        return std::string();
    }
    // The base64 of upper-case hexadecimal holds letters, digits and "="
    // only: nothing in it needs encoding in a URL.
    return replaceFirst(url, SsoSessionTag, mo_ConnectIfcData.getSsoSessionIdHashBase64());
}

std::string ConnectMgr::getSsoLogoutUrl()
{
    std::string url;
    {
        CAutoLock guard(m_LastTypeConnectLock);
        url = mo_ConnectIfcData.getSsoLogoutUrl();
    }
    return replaceFirst(url, SsoSessionTag, mo_ConnectIfcData.getSsoSessionIdHashBase64());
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

void ConnectMgr::cleanupSsoData()
{
    mo_ConnectIfcData.setSsoLoginUrl(std::string());
    mo_ConnectIfcData.setSsoLoginFinalUrl(std::string());
    {
        // The agent writes these on the IPC thread.
        CAutoLock guard(m_LastTypeConnectLock);
        mo_ConnectIfcData.setSsoLogoutUrl(std::string());
        mo_ConnectIfcData.setSsoLogoutFinalUrl(std::string());
        mo_ConnectIfcData.setSsoBrowserMode(std::string());
    }
    mo_ConnectIfcData.setSsoTokenCookieName(std::string());
    mo_ConnectIfcData.setSsoErrorCookieName(std::string());
    mo_ConnectIfcData.setHashAlgorithm(HASH_NONE);
    mo_ConnectIfcData.clearSsoSessionId();
    mo_ConnectIfcData.clearSsoSessionIdBase64();
    mo_ConnectIfcData.clearSsoSessionIdHash();
    mo_ConnectIfcData.clearSsoSessionIdHashBase64();
}

void ConnectMgr::handleSsoLogout()
{
    std::string logoutUrl;
    std::string logoutFinalUrl;
    bool externalBrowser = false;
    bool lastWasSingleSignOn = false;
    {
        CAutoLock guard(m_LastTypeConnectLock);
        logoutUrl = mo_ConnectIfcData.getSsoLogoutUrl();
        logoutFinalUrl = mo_ConnectIfcData.getSsoLogoutFinalUrl();
        externalBrowser = mo_ConnectIfcData.getSsoBrowserMode() == kExternalBrowserMode;
        lastWasSingleSignOn = me_LastConnectType == SINGLESIGNON;
    }
    // The address is logged without its query (it may carry the session).
    CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "handleSsoLogout %p %s",
                    static_cast<const void*>(&mo_ConnectIfcData), logoutUrl.substr(0, logoutUrl.find('?')).c_str());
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
            single.SSOTokenCookieName = mo_ConnectIfcData.getSsoTokenCookieName();
            single.SSOErrorCookieName = mo_ConnectIfcData.getSsoErrorCookieName();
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
                    url.substr(0, url.find('?')).c_str(), static_cast<const void*>(&mo_ConnectIfcData));
    // Called on the IPC thread while the manager's thread may read the
    // same fields: all of them change in one hold of the lock.
    CAutoLock guard(m_LastTypeConnectLock);
    mo_ConnectIfcData.setSsoLogoutUrl(url);
    mo_ConnectIfcData.setSsoLogoutFinalUrl(url);
    mo_ConnectIfcData.setSsoBrowserMode(kExternalBrowserMode);
    me_LastConnectType = SINGLESIGNON;
}
