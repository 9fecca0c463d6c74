// Proxy texts from outside: the agent's proxy list, the system proxy value
// and the "no_proxy" list from the environment, and the bypass entries read
// from it. The same bytes go through each reader, through a list filled
// from them, and through discovery with the gateway bypass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/DNS/CHostLocator.h"
#include "Common/Proxy/CLinuxProxyUtility.h"
#include "Common/Proxy/CProxyCommonInfo.h"
#include "Common/Proxy/ProxyTexts.h"
#include "FuzzLogging.h"

namespace {

// A list that may hold both families and never resolves.
class AnyFamilyList : public CProxyCommonInfo {
public:
    AnyFamilyList() : CProxyCommonInfo(sink()) {}
    long GetProxySupportedIPProtocols(ADDR_FAMILY& rPrimary, ADDR_FAMILY& rSecondary) override
    {
        rPrimary = AF_ANY;
        rSecondary = AF_NONE;
        return 0;
    }
    using CProxyCommonInfo::ObtainProxySettings;

private:
    static long& sink()
    {
        static long status = 0;
        return status;
    }
};

void checkList(AnyFamilyList& list)
{
    bool first = true;
    while (list.NextProxyServer(first)) {
        if (list.GetCurProxyServer().GetPort() == 0 || list.GetCurProxyServer().GetHostName().empty()) {
            __builtin_trap();
        }
    }
    (void)list.GetProxyServerList();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("proxy_texts_fuzz");
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string host;
    uint16_t port = 0;
    if (ProxyTexts::ParseServerEntry(text, host, port) == 0 && (host.empty() || port == 0)) {
        __builtin_trap();
    }
    std::string stripped = text;
    ProxyTexts::RemoveCredentials(stripped);
    if (stripped.find('@') != std::string::npos) {
        __builtin_trap();
    }
    std::string converted = text;
    ProxyTexts::ConvertNoProxyFormat(converted);
    if (converted.find(',') != std::string::npos) {
        __builtin_trap();
    }
    std::string pattern;
    if (ProxyTexts::ParseBypassEntry(text, pattern, port) && pattern.empty()) {
        __builtin_trap();
    }

    {
        AnyFamilyList list;
        list.AddProxyServersToList(text, false);
        checkList(list);
    }

    // The environment holds C texts: up to the first zero byte.
    const std::string value(text.c_str());
    setenv("https_proxy", value.c_str(), 1);
    setenv("no_proxy", value.c_str(), 1);
    CLinuxProxyUtility::sm_proxySource = CLinuxProxyUtility::PS_FROM_ENV;
    {
        long status = 0;
        long rc = 0;
        const CIPAddr address(rc, "10.1.2.3");
        const CHostLocator gateway(status, "https://gw.intra:443", &address, nullptr, false, nullptr, AF_ANY, 5000);
        AnyFamilyList list;
        list.ObtainProxySettings("", CProxyCommonInfo::PP_PROXY_NATIVE, false);
        list.DetermineProxyServers(&gateway, false);
        checkList(list);
    }
    unsetenv("https_proxy");
    unsetenv("no_proxy");
    return 0;
}
