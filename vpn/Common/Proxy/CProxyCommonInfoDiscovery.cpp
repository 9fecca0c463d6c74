// Deciding the proxies of a connection from the recorded preference: the
// override text or the system proxy, and whether the secure gateway is in
// the bypass list.
#include "Common/Base/CStringUtils.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Proxy/CLinuxProxyUtility.h"
#include "Common/Proxy/CProxyCommonInfo.h"
#include "Common/Proxy/ProxyTexts.h"
#include "errors/HOSTLOCATORErrors.h"

namespace {

// White space separates entries as ";" does.
void whiteSpaceToSemicolons(std::string& rText)
{
    // Characters are replaced one for one, so "a ; b" becomes "a;;;b". The bypass loop in
    // determineSGProxyBypass skips the empty entries this creates.
    for (char& c : rText) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            c = ';';
        }
    }
}

}  // namespace

// With the preference back at PP_PROXY_IGNORE, DetermineProxyServers returns 0 at once and leaves
// the list empty.
void CProxyCommonInfo::ClearCachedProxySettings()
{
    m_proxySettingsType = PST_NO_PROXY_SETTINGS;
    m_tstrOverrideProxyServersList.clear();
    m_proxyPreference = PP_PROXY_IGNORE;
}

long CProxyCommonInfo::ObtainProxySettings(const std::string& tstrOverrideProxyServersList,
                                           PROXY_PREFERENCE proxyPreference, bool bIgnoreBrowserSettings)
{
    // Clearing comes before the range check, so a rejected preference leaves the "ignore" settings
    // in force and not those of the previous call.
    ClearCachedProxySettings();
    ResetProxyState();
    if (proxyPreference > PP_PROXY_OVERRIDE || proxyPreference < PP_PROXY_NATIVE) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    m_tstrOverrideProxyServersList = tstrOverrideProxyServersList;
    m_proxyPreference = proxyPreference;
    if (proxyPreference == PP_PROXY_IGNORE) {
        m_proxyState = PCS_NO_PROXY;
        return 0;
    }
    // An override without text is not an error: it falls through to the system proxy, as
    // PP_PROXY_NATIVE does.
    if (proxyPreference == PP_PROXY_OVERRIDE && !tstrOverrideProxyServersList.empty()) {
        m_proxySettingsType = PST_FIXED_LOCAL_SETTINGS;
        return 0;
    }
    const long status = getNativeProxySetting(m_proxySettingsType, bIgnoreBrowserSettings);
    // Settings that were ignored on request are not logged as an error, but the status still goes
    // back to the caller.
    if (status != 0 && !(status == PROXYCOMMON_ERROR_PROXY_SETTINGS_IGNORED && bIgnoreBrowserSettings)) {
        CAPPLOG_ERROR_RC("CProxyCommonInfo::getNativeProxySetting", status);
    }
    return status;
}

long CProxyCommonInfo::getNativeProxySetting(PROXY_SETTINGS_TYPE& rType, bool)
{
    CLinuxProxyUtility system;
    rType = system.IsLinuxProxySettingFixedLocal() ? PST_FIXED_LOCAL_SETTINGS : PST_DIRECT_NO_PROXY;
    return 0;
}

// Works from what ObtainProxySettings recorded, so that call has to come first. The list is
// rebuilt from empty each time, and the bypass decision comes last because adding entries sets the
// state to PCS_USE_PROXY and would overwrite it.
long CProxyCommonInfo::DetermineProxyServers(const CHostLocator* pSGLocator, bool bResolveProxyServer)
{
    ResetProxyState();
    if (m_proxyPreference == PP_PROXY_IGNORE) {
        return 0;
    }
    std::string servers;
    std::string bypass;
    // An override text brings no bypass list, so the gateway check further down is skipped for it.
    if (m_proxyPreference == PP_PROXY_OVERRIDE && !m_tstrOverrideProxyServersList.empty()) {
        servers = m_tstrOverrideProxyServersList;
    } else {
        const long status = getProxyStrings(pSGLocator, servers, bypass);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CProxyCommonInfo::getProxyStrings", status, nullptr);
            return status;
        }
    }
    // Also reached when the system has no fixed proxy, since getProxyStrings then succeeds with
    // both texts empty.
    if (servers.empty()) {
        return PROXYCOMMON_ERROR_NO_PROXY_SERVER;
    }
    // A failure here is logged but does not end the call: the bypass list is still checked, and
    // the result can be 0 with an empty list.
    long status = AddProxyServersToList(servers, bResolveProxyServer);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "CProxyCommonInfo::AddProxyServersToList", status, nullptr);
    }
    if (!bypass.empty() && pSGLocator != nullptr) {
        status = determineSGProxyBypass(*pSGLocator, bypass);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CProxyCommonInfo::determineSGProxyBypass", status);
            return status;
        }
    }
    return 0;
}

long CProxyCommonInfo::getProxyStrings(const CHostLocator*, std::string& rServers, std::string& rBypass)
{
    rServers.clear();
    rBypass.clear();
    if (m_proxySettingsType != PST_FIXED_LOCAL_SETTINGS) {
        return 0;
    }
    CLinuxProxyUtility system;
    const long status = system.GetLinuxSystemProxyStrings(rServers, rBypass);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CLinuxProxyUtility::GetLinuxSystemProxyStrings", status);
        return status;
    }
    if (!rServers.empty()) {
        CAppLog::LogMessage(Logging::MID_PXNAGENT_I_CONNECT_PROXY_CONFIG, rServers.c_str());
        // The configured text is logged before it is changed. Lower case matters most for the
        // bypass text below, which is matched against a lower-case gateway name.
        rServers = CStringUtils::toLower(rServers);
        whiteSpaceToSemicolons(rServers);
    }
    if (!rBypass.empty()) {
        CAppLog::LogMessage(Logging::MID_PXNAGENT_I_CONNECT_PROXY_EXCEPTION, rBypass.c_str());
        rBypass = CStringUtils::toLower(rBypass);
        whiteSpaceToSemicolons(rBypass);
        // Runs after the separators have been unified, so the conversion receives entries divided
        // by ";".
        convertNoProxyStringFormat(rBypass);
    }
    return 0;
}

void CProxyCommonInfo::convertNoProxyStringFormat(std::string& rText)
{
    ProxyTexts::ConvertNoProxyFormat(rText);
}

long CProxyCommonInfo::determineSGProxyBypass(const CHostLocator& rSGLocator, std::string& rBypass)
{
    // The bypass text is tested in two ways: first a closing "<local>" against a gateway name
    // without dots, then each entry by address, by wildcard and by port. The first match sets
    // PCS_BYPASS_PROXY and ends the search; the proxy entries stay in the list.
    if (rBypass.empty()) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    if (rSGLocator.getDomainName().empty()) {
        CAPPLOG_ERROR_RC("CVpnParam::getSGDomainName", HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT);
        return HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT;
    }
    const std::string gateway = CStringUtils::toLower(rSGLocator.getDomainName());
    const CIPAddr& gatewayIPv4 = rSGLocator.getAddr(AF_IPV4);
    const CIPAddr& gatewayIPv6 = rSGLocator.getAddr(AF_IPV6);
    // One known address is enough. With none, entries are compared with the gateway's name only.
    const bool matchAddresses = !gatewayIPv4.isZero() || !gatewayIPv6.isZero();
    if (!matchAddresses) {
        CAPPLOG_DEBUG(DBG_Informational,
                      "No Secure Gateway IP Address.  Checking domain name only for proxy bypass.");
    }

    static const std::string kLocal = "<local>";
    const size_t local = rBypass.rfind(kLocal);
    // In "a.com;<local>" the marker is found at 6, and 6 + 7 equals the size 13 with ";" at 5, so
    // it counts. In "x<local>" the character before it is not ";", so it does not.
    const bool endsWithLocal = local != std::string::npos && local + kLocal.size() == rBypass.size() &&
                               (local == 0 || rBypass[local - 1] == ';');
    // The literal test is needed because an IPv6 address has no dot either and would otherwise
    // pass as a local name.
    if (!rSGLocator.isDomainNameIPAddr() && endsWithLocal && gateway.find('.') == std::string::npos) {
        m_proxyState = PCS_BYPASS_PROXY;
        return 0;
    }

    const unsigned short gatewayPort = rSGLocator.getPort();
    size_t start = 0;
    // For "a;b" start goes 0, 2, 4 and the loop ends, as 4 is beyond the size 3. After a closing
    // ";" start equals the size, which gives one last empty entry that is skipped.
    while (start <= rBypass.size()) {
        size_t end = rBypass.find(';', start);
        if (end == std::string::npos) {
            end = rBypass.size();
        }
        std::string entry = rBypass.substr(start, end - start);
        const bool last = end == rBypass.size();
        // Advanced before any continue, otherwise a skipped entry would be read again forever.
        start = end + 1;
        // Only a final "<local>" is special; in any other place it is parsed like an ordinary
        // entry.
        if (entry.empty() || (last && entry == kLocal)) {
            continue;
        }
        if (entry.compare(0, 8, "https://") == 0) {
            entry.erase(0, 8);
        }
        std::string pattern;
        uint16_t port = 0;
        if (!ProxyTexts::ParseBypassEntry(entry, pattern, port)) {
            CAPPLOG_DEBUG(DBG_Error, "Invalid proxy exception %s", entry.c_str());
            continue;
        }
        bool matches = false;
        CIPAddr entryAddress;
        // A pattern with a wildcard is not an address, so it goes on to the name comparison below.
        if (matchAddresses && entryAddress.setIPAddress(pattern.c_str()) == 0) {
            matches = (!gatewayIPv4.isZero() && entryAddress == gatewayIPv4) ||
                      (!gatewayIPv6.isZero() && entryAddress == gatewayIPv6);
        }
        if (!matches) {
            matches = CStringUtils::compareWithWildStr(gateway, pattern);
        }
        // Port 0 stands for an entry without a port and fits any gateway port. An entry for port
        // 8443 matches only a gateway on 8443.
        if (matches && (port == 0 || port == gatewayPort)) {
            m_proxyState = PCS_BYPASS_PROXY;
            return 0;
        }
    }
    // No match is a success too, and m_proxyState stays as the filling of the list left it.
    return 0;
}
