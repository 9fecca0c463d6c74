/*
 * Answers which kind of proxy the system uses and hands out its server and bypass texts, reading
 * either the process environment or texts stored earlier by the setters. The process-wide source
 * picks the branch in each query, so it has to be chosen before the answers mean anything.
 * Environment values are read afresh on every call, while the stored texts are shared between
 * threads and are read and written under one lock.
 */
#include "Common/Proxy/CLinuxProxyUtility.h"

#include <cstdlib>

#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyTexts.h"

CLinuxProxyUtility::PROXY_SOURCE CLinuxProxyUtility::sm_proxySource = CLinuxProxyUtility::PS_FROM_ENV;
CManualLock CLinuxProxyUtility::sm_ipcLock(500);
std::string CLinuxProxyUtility::sm_tstrProxyStringsIPC;
std::string CLinuxProxyUtility::sm_tstrProxyBypassIPC;
// This default equals none of the four type names tested below, so with the IPC source every
// setting check is false until a type is set.
std::string CLinuxProxyUtility::sm_tstrProxySettingTypeIPC = "PST_NO_PROXY";

namespace {

// An unset variable and an empty one both come back as "", since a std::string must not be built
// from a null pointer.
std::string environment(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

const char kFileScheme[] = "file://";

}  // namespace

std::string CLinuxProxyUtility::ipcSettingType()
{
    // The result is copied while the lock is held, so callers compare a private string that a
    // setter on another thread cannot change.
    CAutoLock guard(sm_ipcLock);
    return sm_tstrProxySettingTypeIPC;
}

bool CLinuxProxyUtility::isLinuxProxySettingEnvSet(const std::string& name) const
{
    if (sm_proxySource != PS_FROM_ENV) {
        CAPPLOG_DEBUG(DBG_Warning,
                      "CLinuxProxyUtility::isLinuxProxySettingEnvSet was called with proxy source other than ENV.");
        return false;
    }
    if (name.empty()) {
        CAPPLOG_DEBUG(DBG_Error,
                      "CLinuxProxyUtility::isLinuxProxySettingEnvSet invalid parameter. Key passed was not proper.");
        return false;
    }
    // Tests existence rather than content: a variable set to "" still counts as set, which
    // environment() could not tell apart.
    return getenv(name.c_str()) != nullptr;
}

bool CLinuxProxyUtility::IsLinuxProxySettingFixedLocal() const
{
    if (sm_proxySource == PS_FROM_ENV) {
        return isLinuxProxySettingEnvSet("https_proxy");
    }
    return sm_proxySource == PS_FROM_IPC && ipcSettingType() == "PST_FIXED_LOCAL";
}

bool CLinuxProxyUtility::IsLinuxProxySettingAutoDetect() const
{
    if (sm_proxySource == PS_FROM_ENV) {
        return isLinuxProxySettingEnvSet("auto_proxy");
    }
    return sm_proxySource == PS_FROM_IPC && ipcSettingType() == "PST_AUTODETECT";
}

bool CLinuxProxyUtility::IsLinuxProxySettingLocalPacFile() const
{
    if (sm_proxySource == PS_FROM_ENV) {
        return linuxGetPacUrl().compare(0, sizeof kFileScheme - 1, kFileScheme) == 0;
    }
    return sm_proxySource == PS_FROM_IPC && ipcSettingType() == "PST_LOCAL_PAC";
}

bool CLinuxProxyUtility::IsLinuxProxySettingRemotePacFile() const
{
    if (sm_proxySource == PS_FROM_ENV) {
        return linuxGetPacUrl().compare(0, sizeof kFileScheme - 1, kFileScheme) != 0;
    }
    return sm_proxySource == PS_FROM_IPC && ipcSettingType() == "PST_REMOTE_PAC";
}

std::string CLinuxProxyUtility::linuxGetPacUrl() const
{
    if (sm_proxySource == PS_FROM_ENV) {
        return environment("pac_proxy");
    }
    if (sm_proxySource == PS_FROM_IPC) {
        CAPPLOG_DEBUG(DBG_Warning, "CLinuxProxyUtility::linuxGetPacUrl with source as IPC is not yet supported.");
    } else {
        CAPPLOG_DEBUG(DBG_Error, "CLinuxProxyUtility::linuxGetPacUrl incorrect value for source.");
    }
    return std::string();
}

void CLinuxProxyUtility::removeCredentialsFromProxyString(std::string& rText)
{
    ProxyTexts::RemoveCredentials(rText);
}

long CLinuxProxyUtility::GetLinuxSystemProxyStrings(std::string& servers, std::string& bypass)
{
    // Cleared first so that a failed call leaves both results empty instead of holding the
    // caller's old text.
    servers.clear();
    bypass.clear();
    if (sm_proxySource == PS_FROM_ENV) {
        servers = environment("https_proxy");
        removeCredentialsFromProxyString(servers);
        // Tested after the credentials are gone: "user:pw@proxy:8080" becomes "proxy:8080" and
        // keeps its bypass list, while "user:pw@" becomes empty and gets none.
        if (!servers.empty()) {
            bypass = environment("no_proxy");
        }
        return 0;
    }
    if (sm_proxySource == PS_FROM_IPC) {
        CAutoLock guard(sm_ipcLock);
        servers = sm_tstrProxyStringsIPC;
        bypass = sm_tstrProxyBypassIPC;
        return 0;
    }
    CAPPLOG_DEBUG(DBG_Error, "CLinuxProxyUtility::GetLinuxSystemProxyStrings proxy source not expected.");
    return LINUXPROXYUTILITY_ERROR_INCORRECT_SOURCE;
}

void CLinuxProxyUtility::SetLinuxProxySettings(PROXY_SOURCE eSource, const std::string& strings,
                                               const std::string& bypass, const std::string& type)
{
    sm_proxySource = eSource;
    // One lock spans all three assignments, so a reader never pairs new servers with an old bypass
    // list from this call; the single-text setters below give no such guarantee across calls.
    CAutoLock guard(sm_ipcLock);
    sm_tstrProxyStringsIPC = strings;
    sm_tstrProxyBypassIPC = bypass;
    sm_tstrProxySettingTypeIPC = type;
}

void CLinuxProxyUtility::SetLinuxProxyStrings(const std::string& strings)
{
    CAutoLock guard(sm_ipcLock);
    sm_tstrProxyStringsIPC = strings;
}

void CLinuxProxyUtility::SetLinuxProxyBypass(const std::string& bypass)
{
    CAutoLock guard(sm_ipcLock);
    sm_tstrProxyBypassIPC = bypass;
}

void CLinuxProxyUtility::SetLinuxProxySettingType(const std::string& type)
{
    CAutoLock guard(sm_ipcLock);
    // Stored unchecked and later compared exactly, including case; an unknown name makes every IPC
    // check false.
    sm_tstrProxySettingTypeIPC = type;
}
