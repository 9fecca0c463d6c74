#pragma once
// The system proxy of this platform: from the environment ("https_proxy",
// "no_proxy") or from strings the agent sent. The object holds no state; the
// source is process-wide.
#include <string>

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

    // True when a fixed proxy is configured for the current source.
    bool IsLinuxProxySettingFixedLocal() const;
    // The proxy servers (credentials removed) and the bypass list.
    long GetLinuxSystemProxyStrings(std::string& servers, std::string& bypass);

    // What the agent sent, for the source PS_FROM_IPC.
    static void SetIpcProxyStrings(const std::string& settingType, const std::string& servers,
                                   const std::string& bypass);
};
