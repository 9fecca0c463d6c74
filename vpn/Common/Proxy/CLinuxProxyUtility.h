#pragma once
// The system proxy of this platform: from the process environment (only the
// lower-case names "https_proxy", "no_proxy", "auto_proxy", "pac_proxy"), or
// from texts supplied over IPC. The object holds no state; the source and
// the IPC texts are process-wide.
//
//   CLinuxProxyUtility::sm_proxySource = CLinuxProxyUtility::PS_FROM_ENV;
//   CLinuxProxyUtility system;
//   if (system.IsLinuxProxySettingFixedLocal()) {
//       system.GetLinuxSystemProxyStrings(servers, bypass);   // credentials removed
//   }
#include <string>

#include "Common/Base/CManualLock.h"
#include "StatusCode.h"
#include "errors/LINUXPROXYUTILITYErrors.h"

class CLinuxProxyUtility {
public:
    enum PROXY_SOURCE {
        PS_FROM_ENV = 0,
        PS_FROM_IPC = 1,
    };
    static PROXY_SOURCE sm_proxySource;

    CLinuxProxyUtility() = default;
    ~CLinuxProxyUtility() = default;

    // "https_proxy" exists (even empty), or the IPC setting type is
    // "PST_FIXED_LOCAL".
    bool IsLinuxProxySettingFixedLocal() const;
    bool IsLinuxProxySettingAutoDetect() const;
    bool IsLinuxProxySettingLocalPacFile() const;
    bool IsLinuxProxySettingRemotePacFile() const;
    // The proxy text with everything up to the last "@" removed, and the
    // bypass list only when that text is not empty.
    long GetLinuxSystemProxyStrings(std::string& servers, std::string& bypass);

    static void SetLinuxProxySettings(PROXY_SOURCE eSource, const std::string& strings, const std::string& bypass,
                                      const std::string& type);
    static void SetLinuxProxySource(PROXY_SOURCE eSource) { sm_proxySource = eSource; }
    static void SetLinuxProxyStrings(const std::string& strings);
    static void SetLinuxProxyBypass(const std::string& bypass);
    static void SetLinuxProxySettingType(const std::string& type);

private:
    bool isLinuxProxySettingEnvSet(const std::string& name) const;
    static void removeCredentialsFromProxyString(std::string& rText);
    std::string linuxGetPacUrl() const;
    static std::string ipcSettingType();

    // The IPC texts may be set on one thread and read on another.
    static CManualLock sm_ipcLock;
    static std::string sm_tstrProxyStringsIPC;
    static std::string sm_tstrProxyBypassIPC;
    static std::string sm_tstrProxySettingTypeIPC;
};
