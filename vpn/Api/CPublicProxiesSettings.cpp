// What the preferences say about proxies: ignore them, use the system's, or
// override with a list of their own (or the proxy stored in the global
// preferences file).
#include "Api/CPublicProxies.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/URL.h"
#include "errors/PREFERENCEMGRErrors.h"

// Turns the ProxySettings preference into an override text and a PROXY_PREFERENCE, then leaves the
// actual work to CProxyCommonInfo::ObtainProxySettings. A zero result does not promise a proxy:
// the ignore setting returns 0 early, with the cached settings and state just cleared. A missing
// preference manager or a failed lookup returns its error in that same cleared state.
long CPublicProxies::ObtainProxySettings(bool bIgnoreBrowserSettings)
{
    ClearCachedProxySettings();
    ResetProxyState();
    std::string overrideText;
    PROXY_PREFERENCE preference = PP_PROXY_NATIVE;
    {
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        if (!preferences) {
            CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
            return PREFERENCEMGR_ERROR_NO_INSTANCE;
        }
        std::string setting;
        long status = preferences->getPreferenceValue(ProxySettings, setting);
        // Both conditions are needed: a preference that is valid here but was not found goes to
        // the branch below and is returned as an error.
        if (status == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND && !PreferenceBase::isValidPreference(ProxySettings)) {
            CAPPLOG_DEBUG(DBG_Warning, "ProxySettings preference not supported on this platform.");
            setting = PreferenceBase::ProxyIgnoreProxy;
        } else if (status != 0) {
            CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "ProxySettings");
            return status;
        }
        if (setting == PreferenceBase::ProxyIgnoreProxy) {
            return 0;
        }
        if (setting == PreferenceBase::ProxyOverride) {
            status = preferences->getPreferenceValue(PublicProxyServerAddress, overrideText);
            if (status != 0) {
                CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "PublicProxyServerAddress");
                return status;
            }
            // Copied under the manager's lock: a reload on another thread
            // frees the preference objects.
            std::string ignored;
            bool userControllable = false;
            // When the copy fails, the preference counts as not user controllable, so the stored
            // proxy is not consulted.
            if (preferences->getPreferenceCopy(PublicProxyServerAddress, ignored, UserControllable,
                                               userControllable) != 0) {
                userControllable = false;
            }
            if (userControllable && overrideText.empty()) {
                // Without the global file (preferences not loaded) there is
                // no stored proxy to fall back on.
                std::string host;
                std::string port;
                preferences->getStoredProxy(host, port);
                if (!host.empty()) {
                    URL url;
                    status = url.setURL(host);
                    if (status != 0) {
                        CAPPLOG_RC(DBG_Error, "URL::setURL", status, "Invalid proxy host %s", host.c_str());
                        return status;
                    }
                    // The port is added only when there is one: host "proxy.example" with port
                    // "8080" gives "proxy.example:8080;", and without a port it gives
                    // "proxy.example;".
                    overrideText = url.getHostFragment() + (port.empty() ? "" : ":" + port) + ";";
                }
            }
            if (overrideText.empty()) {
                CAPPLOG_DEBUG(DBG_Warning,
                              "Invalid public proxy settings, Proxy Override selected without a valid proxy address");
            }
            // An override that ends up without an address falls back to the native preference
            // instead of failing.
            preference = overrideText.empty() ? PP_PROXY_NATIVE : PP_PROXY_OVERRIDE;
        }
    }
    const long status = CProxyCommonInfo::ObtainProxySettings(overrideText, preference, bIgnoreBrowserSettings);
    // The "ignored" status counts as success only when the caller asked for browser settings to be
    // ignored; otherwise it is returned as an error below. Clearing again drops whatever the call
    // may have filled in before it gave up.
    if (status == PROXYCOMMON_ERROR_PROXY_SETTINGS_IGNORED && bIgnoreBrowserSettings) {
        CAPPLOG_DEBUG(DBG_Informational, "Ignoring browser proxy settings");
        ClearCachedProxySettings();
        ResetProxyState();
        return 0;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CProxyCommonInfo::ObtainProxySettings", status);
    }
    return status;
}
