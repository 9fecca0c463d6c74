#include "Common/Proxy/CLinuxProxyUtility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Common/Proxy/ProxyTexts.h"
#include "support/CapturedLog.h"

namespace {

// The four variables the utility reads, and their upper-case spellings,
// set (nullptr: unset) for one case.
class ProxyEnvironment {
public:
    ProxyEnvironment() { clear(); }
    ~ProxyEnvironment() { clear(); }
    void set(const char* name, const char* value)
    {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

private:
    void clear()
    {
        for (const char* name : {"https_proxy", "no_proxy", "auto_proxy", "pac_proxy", "HTTPS_PROXY", "NO_PROXY"}) {
            unsetenv(name);
        }
    }
};

TEST(CLinuxProxyUtilityTest, EnvironmentTable)
{
    const struct {
        const char* https;
        const char* noProxy;
        const char* upperHttps;
        bool fixed;
        const char* servers;
        const char* bypass;
    } cases[] = {
        {nullptr, "intra", nullptr, false, "", ""},
        {"", "intra", nullptr, true, "", ""},
        {"http://alice:s3cret@px.test:3128", "localhost,.intra", nullptr, true, "px.test:3128", "localhost,.intra"},
        // A password holding "@" leaves nothing of itself behind.
        {"http://alice:p@ss@px.test:3128", nullptr, nullptr, true, "px.test:3128", ""},
        {"alice@px.test:3128", nullptr, nullptr, true, "px.test:3128", ""},
        {"http://px.test:3128", "intra", nullptr, true, "http://px.test:3128", "intra"},
        {"px.test:3128 px2.test:8080", nullptr, nullptr, true, "px.test:3128 px2.test:8080", ""},
        {"px.test:3128@", "intra", nullptr, true, "", ""},
        {nullptr, nullptr, "http://px.test:3128", false, "", ""},
    };
    for (const auto& c : cases) {
        testsupport::CapturedLog log;
        ProxyEnvironment env;
        env.set("https_proxy", c.https);
        env.set("no_proxy", c.noProxy);
        env.set("HTTPS_PROXY", c.upperHttps);
        CLinuxProxyUtility::sm_proxySource = CLinuxProxyUtility::PS_FROM_ENV;
        CLinuxProxyUtility system;
        const std::string label = c.https != nullptr ? c.https : "(unset)";
        EXPECT_EQ(c.fixed, system.IsLinuxProxySettingFixedLocal()) << label;
        std::string servers = "stale";
        std::string bypass = "stale";
        EXPECT_EQ(0, system.GetLinuxSystemProxyStrings(servers, bypass)) << label;
        EXPECT_EQ(c.servers, servers) << label;
        EXPECT_EQ(c.bypass, bypass) << label;
        EXPECT_FALSE(log.has("s3cret"));
        EXPECT_FALSE(log.has("p@ss"));
    }
}

TEST(CLinuxProxyUtilityTest, AutoDetectAndPacFile)
{
    const struct {
        const char* autoProxy;
        const char* pac;
        bool autoDetect;
        bool localPac;
        bool remotePac;
    } cases[] = {
        {nullptr, nullptr, false, false, true},
        {"", "file:///etc/proxy.pac", true, true, false},
        {"1", "http://wpad.test/proxy.pac", true, false, true},
        {nullptr, "FILE:///etc/proxy.pac", false, false, true},
    };
    for (const auto& c : cases) {
        ProxyEnvironment env;
        env.set("auto_proxy", c.autoProxy);
        env.set("pac_proxy", c.pac);
        CLinuxProxyUtility::sm_proxySource = CLinuxProxyUtility::PS_FROM_ENV;
        CLinuxProxyUtility system;
        EXPECT_EQ(c.autoDetect, system.IsLinuxProxySettingAutoDetect());
        EXPECT_EQ(c.localPac, system.IsLinuxProxySettingLocalPacFile());
        EXPECT_EQ(c.remotePac, system.IsLinuxProxySettingRemotePacFile());
    }
}

TEST(CLinuxProxyUtilityTest, IpcSource)
{
    ProxyEnvironment env;
    env.set("https_proxy", "px.test:3128");
    CLinuxProxyUtility::SetLinuxProxySettings(CLinuxProxyUtility::PS_FROM_IPC, "ipc.test:8080", "intra",
                                              "PST_FIXED_LOCAL");
    CLinuxProxyUtility system;
    EXPECT_TRUE(system.IsLinuxProxySettingFixedLocal());
    EXPECT_FALSE(system.IsLinuxProxySettingAutoDetect());
    std::string servers;
    std::string bypass;
    EXPECT_EQ(0, system.GetLinuxSystemProxyStrings(servers, bypass));
    EXPECT_EQ("ipc.test:8080", servers);
    EXPECT_EQ("intra", bypass);
    EXPECT_FALSE(system.IsLinuxProxySettingLocalPacFile());
    CLinuxProxyUtility::SetLinuxProxySettingType("PST_REMOTE_PAC");
    EXPECT_TRUE(system.IsLinuxProxySettingRemotePacFile());
    EXPECT_FALSE(system.IsLinuxProxySettingFixedLocal());

    CLinuxProxyUtility::SetLinuxProxySettings(CLinuxProxyUtility::PS_FROM_ENV, "", "", "PST_NO_PROXY");
}

TEST(NoProxyFormatTest, Conversion)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"localhost,.intra", "localhost;*.intra"},
        {".intra", ".intra"},
        {"a,b,,c", "a;b;;c"},
        {"a,.", "a;*."},
        {",", ";"},
        {"", ""},
        {"a;.b", "a;.b"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        ProxyTexts::ConvertNoProxyFormat(text);
        EXPECT_EQ(c.out, text) << c.in;
    }
}

TEST(BypassEntryTest, PatternReader)
{
    const struct {
        const char* entry;
        bool ok;
        const char* pattern;
        uint16_t port;
    } cases[] = {
        {"*.intra", true, "*.intra", 0},
        {"*.intra:443", true, "*.intra", 443},
        {".intra", true, "*.intra", 0},
        {"gw", true, "gw", 0},
        {"gw-1.corp.test:8443", true, "gw-1.corp.test", 8443},
        {"10.1.2.3", true, "10.1.2.3", 0},
        {"10.1.2.3:443", true, "10.1.2.3", 443},
        {"[fd00::5]:443", true, "fd00::5", 443},
        {"fd00::5", true, "fd00::5", 0},
        {"*", true, "*", 0},
        {"gw:0", false, "", 0},
        {"gw:65536", false, "", 0},
        {"gw:+443", false, "", 0},
        {"gw:443x", false, "", 0},
        {"gw:", false, "", 0},
        {"<local>", false, "", 0},
        {"gw..intra", false, "", 0},
        {"gw intra", false, "", 0},
        {"gw_1.intra", false, "", 0},
        {"[fd00::5", false, "", 0},
        {"[gw]:443", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string pattern = "stale";
        uint16_t port = 9;
        EXPECT_EQ(c.ok, ProxyTexts::ParseBypassEntry(c.entry, pattern, port)) << c.entry;
        EXPECT_EQ(c.pattern, pattern) << c.entry;
        EXPECT_EQ(c.port, port) << c.entry;
    }
}

}  // namespace
