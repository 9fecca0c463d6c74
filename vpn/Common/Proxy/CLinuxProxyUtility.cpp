#include "Common/Proxy/CLinuxProxyUtility.h"

#include <cstdlib>

#include "Common/Logging/CAppLog.h"
#include "Common/Base/CManualLock.h"

CLinuxProxyUtility::PROXY_SOURCE CLinuxProxyUtility::sm_proxySource = CLinuxProxyUtility::PS_FROM_ENV;

namespace {

CManualLock& ipcLock()
{
    static CManualLock lock(500);
    return lock;
}
std::string g_ipcSettingType;
std::string g_ipcServers;
std::string g_ipcBypass;

std::string environment(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

// "http://user:secret@host:3128" -> "http://host:3128": credentials never
// travel on or reach a log.
std::string withoutCredentials(const std::string& proxy)
{
    const size_t schemeEnd = proxy.find("://");
    const size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t at = proxy.find('@', hostStart);
    const size_t slash = proxy.find('/', hostStart);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) {
        return proxy;
    }
    return proxy.substr(0, hostStart) + proxy.substr(at + 1);
}

}  // namespace

bool CLinuxProxyUtility::IsLinuxProxySettingFixedLocal() const
{
    if (sm_proxySource == PS_FROM_ENV) {
        return getenv("https_proxy") != nullptr;
    }
    if (sm_proxySource == PS_FROM_IPC) {
        CAutoLock guard(ipcLock());
        return g_ipcSettingType == "PST_FIXED_LOCAL";
    }
    return false;
}

long CLinuxProxyUtility::GetLinuxSystemProxyStrings(std::string& servers, std::string& bypass)
{
    servers.clear();
    bypass.clear();
    if (sm_proxySource == PS_FROM_ENV) {
        servers = withoutCredentials(environment("https_proxy"));
        if (!servers.empty()) {
            bypass = environment("no_proxy");
        }
        return 0;
    }
    if (sm_proxySource == PS_FROM_IPC) {
        CAutoLock guard(ipcLock());
        servers = g_ipcServers;
        bypass = g_ipcBypass;
        return 0;
    }
    CAPPLOG_DEBUG(DBG_Error, "CLinuxProxyUtility::GetLinuxSystemProxyStrings proxy source not expected.");
    return LINUXPROXYUTILITY_ERROR_INCORRECT_SOURCE;
}

void CLinuxProxyUtility::SetIpcProxyStrings(const std::string& settingType, const std::string& servers,
                                            const std::string& bypass)
{
    CAutoLock guard(ipcLock());
    g_ipcSettingType = settingType;
    g_ipcServers = servers;
    g_ipcBypass = bypass;
}
