#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Common/DNS/CHostLocator.h"
#include "Common/Proxy/CLinuxProxyUtility.h"
#include "Common/Proxy/CProxyCommonInfo.h"
#include "errors/HOSTLOCATORErrors.h"
#include "errors/PROXYCOMMONErrors.h"
#include "support/CapturedLog.h"
#include "support/FixedFamilyProxyList.h"

namespace {

using testsupport::FixedFamilyProxyList;

class SystemProxy {
public:
    SystemProxy(const char* https, const char* noProxy)
    {
        CLinuxProxyUtility::sm_proxySource = CLinuxProxyUtility::PS_FROM_ENV;
        set("https_proxy", https);
        set("no_proxy", noProxy);
    }
    ~SystemProxy()
    {
        unsetenv("https_proxy");
        unsetenv("no_proxy");
    }

private:
    static void set(const char* name, const char* value)
    {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
};

// A gateway named by URL, not resolved; an IPv4 address when given.
CHostLocator gateway(const std::string& url, const char* pAddress = nullptr)
{
    long status = 0;
    CIPAddr address;
    if (pAddress != nullptr) {
        address = CIPAddr(status, pAddress);
    }
    CHostLocator locator(status, url.c_str(), pAddress != nullptr ? &address : nullptr, nullptr, false, nullptr,
                         AF_ANY, 5000);
    EXPECT_EQ(0, status) << url;
    return locator;
}

TEST(CProxyCommonInfoDiscoveryTest, GatewayBypass)
{
    const struct {
        const char* noProxy;
        const char* gatewayUrl;
        const char* gatewayAddress;
        bool bypass;
    } cases[] = {
        {"intra.test,<local>", "https://gw", nullptr, true},
        {"intra.test,<local>", "https://gw.intra", nullptr, false},
        {"<local>", "https://10.1.2.3", nullptr, false},
        // In the middle "<local>" is an ordinary (invalid) entry.
        {"<local>,gw.intra", "https://gw", nullptr, false},
        {"<local>,gw.intra", "https://gw.intra", nullptr, true},
        {"*.intra:443", "https://gw.intra:443", nullptr, true},
        {"*.intra:443", "https://gw.intra:8443", nullptr, false},
        {"*.intra", "https://gw.intra:8443", nullptr, true},
        {".intra", "https://gw.intra", nullptr, true},
        {"localhost,.intra", "https://gw.intra", nullptr, true},
        {".intra", "https://intra", nullptr, false},
        {"https://gw.intra:443", "https://gw.intra", nullptr, true},
        {"GW.INTRA", "https://Gw.Intra", nullptr, true},
        {"10.1.2.3", "https://gw.corp", "10.1.2.3", true},
        {"10.1.2.3", "https://gw.corp", nullptr, false},
        {"10.1.2.3:8443", "https://gw.corp", "10.1.2.3", false},
        {"gw_bad,*.corp", "https://gw.corp", nullptr, true},
        {"other.test gw.corp", "https://gw.corp", nullptr, true},
        {"*", "https://anything.test", nullptr, true},
    };
    for (const auto& c : cases) {
        testsupport::CapturedLog log;
        SystemProxy env("px.test:3128", c.noProxy);
        FixedFamilyProxyList list(AF_ANY, AF_NONE);
        ASSERT_EQ(0, list.ObtainProxySettings("", CProxyCommonInfo::PP_PROXY_NATIVE, false));
        EXPECT_EQ(CProxyCommonInfo::PST_FIXED_LOCAL_SETTINGS, list.GetProxySettingsType());
        const CHostLocator sg = gateway(c.gatewayUrl, c.gatewayAddress);
        EXPECT_EQ(0, list.DetermineProxyServers(&sg, false)) << c.noProxy << " " << c.gatewayUrl;
        EXPECT_EQ(c.bypass ? CProxyCommonInfo::PCS_BYPASS_PROXY : CProxyCommonInfo::PCS_USE_PROXY,
                  list.GetProxyState())
            << c.noProxy << " " << c.gatewayUrl;
        EXPECT_EQ("px.test:3128;", list.GetProxyServerList());
    }
}

TEST(CProxyCommonInfoDiscoveryTest, InvalidEntriesAndNameOnlyAreLogged)
{
    testsupport::CapturedLog log;
    SystemProxy env("px.test:3128", "gw_bad,<local>,10.1.2.3");
    FixedFamilyProxyList list(AF_ANY, AF_NONE);
    ASSERT_EQ(0, list.ObtainProxySettings("", CProxyCommonInfo::PP_PROXY_NATIVE, false));
    const CHostLocator sg = gateway("https://gw.corp");
    EXPECT_EQ(0, list.DetermineProxyServers(&sg, false));
    EXPECT_EQ(CProxyCommonInfo::PCS_USE_PROXY, list.GetProxyState());
    EXPECT_TRUE(log.has("Invalid proxy exception gw_bad"));
    EXPECT_TRUE(log.has("Invalid proxy exception <local>"));
    EXPECT_TRUE(log.has("No Secure Gateway IP Address.  Checking domain name only for proxy bypass."));

    const CHostLocator noHost;
    EXPECT_EQ(HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT, list.DetermineProxyServers(&noHost, false));
}

TEST(CProxyCommonInfoDiscoveryTest, ServersFromPreferenceOrSystem)
{
    const CHostLocator sg = gateway("https://gw.corp");
    {
        // The system text: white space separates, letters are lowered, the
        // credentials are gone before anything is logged.
        testsupport::CapturedLog log;
        SystemProxy env("http://alice:s3cret@PX.test:3128 px2.test:8080", "gw.corp");
        FixedFamilyProxyList list(AF_ANY, AF_NONE);
        ASSERT_EQ(0, list.ObtainProxySettings("", CProxyCommonInfo::PP_PROXY_NATIVE, false));
        EXPECT_EQ(0, list.DetermineProxyServers(nullptr, false));
        EXPECT_EQ("px.test:3128;px2.test:8080;", list.GetProxyServerList());
        EXPECT_EQ(CProxyCommonInfo::PCS_USE_PROXY, list.GetProxyState());
        EXPECT_TRUE(log.has("following proxy server configuration from the operating system:\nPX.test:3128"));
        EXPECT_FALSE(log.has("s3cret"));
        EXPECT_FALSE(log.has("alice"));
    }
    {
        // An override ignores the system and its bypass list.
        SystemProxy env("px.test:3128", "gw.corp");
        FixedFamilyProxyList list(AF_ANY, AF_NONE);
        ASSERT_EQ(0, list.ObtainProxySettings("10.1.2.3:8080;", CProxyCommonInfo::PP_PROXY_OVERRIDE, false));
        EXPECT_EQ(0, list.DetermineProxyServers(&sg, false));
        EXPECT_EQ("10.1.2.3:8080;", list.GetProxyServerList());
        EXPECT_EQ(CProxyCommonInfo::PCS_USE_PROXY, list.GetProxyState());
    }
    {
        SystemProxy env("px.test:3128", nullptr);
        FixedFamilyProxyList list(AF_ANY, AF_NONE);
        ASSERT_EQ(0, list.ObtainProxySettings("10.1.2.3:8080;", CProxyCommonInfo::PP_PROXY_IGNORE, false));
        EXPECT_EQ(CProxyCommonInfo::PCS_NO_PROXY, list.GetProxyState());
        EXPECT_EQ(0, list.DetermineProxyServers(&sg, false));
        EXPECT_EQ("", list.GetProxyServerList());
        EXPECT_EQ(PROXYCOMMON_ERROR_BAD_PARAMETER,
                  list.ObtainProxySettings("", static_cast<CProxyCommonInfo::PROXY_PREFERENCE>(3), false));
    }
    {
        // No system proxy: nothing to add.
        SystemProxy env(nullptr, nullptr);
        FixedFamilyProxyList list(AF_ANY, AF_NONE);
        ASSERT_EQ(0, list.ObtainProxySettings("", CProxyCommonInfo::PP_PROXY_OVERRIDE, false));
        EXPECT_EQ(CProxyCommonInfo::PST_DIRECT_NO_PROXY, list.GetProxySettingsType());
        EXPECT_EQ(PROXYCOMMON_ERROR_NO_PROXY_SERVER, list.DetermineProxyServers(&sg, false));
    }
}

}  // namespace
