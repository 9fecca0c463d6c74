/*
 * Checks the single shared public proxy list: who holds it, which address families it accepts, and
 * where its servers come from. A test that needs preferences writes profile and global files into
 * a fresh environment, loads them through a preference manager and only then creates the list.
 * Settings are first read with ObtainProxySettings, and DetermineProxyServers then turns them into
 * the list that GetProxyServerList returns as text. The list is one instance per process with
 * counted holds, so each test has to let go of it before the next one can create its own; the
 * fixture clears up whatever is left.
 */
#include "Api/CPublicProxies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "Api/PreferenceSetup.h"
#include "Common/Proxy/CLinuxProxyUtility.h"
#include "errors/GLOBALErrors.h"
#include "errors/PREFERENCEMGRErrors.h"
#include "errors/PROXYCOMMONErrors.h"
#include "support/CapturedLog.h"

namespace {

// Given to the preference manager as its IPv6 support check, so that the expected families don't
// depend on the machine running the test.
bool withIPv6() { return true; }

// The fragment is pasted in unescaped, so it must be well-formed XML by itself; the single host
// entry is the same for all callers.
std::string profileWith(const std::string& clientInitialization)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile>\n<ClientInitialization>\n" +
           clientInitialization +
           "\n</ClientInitialization>\n<ServerList><HostEntry><HostName>Main</HostName>"
           "<HostAddress>vpn.example.com</HostAddress></HostEntry></ServerList>\n</QuillonProfile>\n";
}

class CPublicProxiesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Each pass takes a hold of its own, then releases that one and one left over by the test.
        // With two holds left, the first pass goes 2, 3, 1 and the second 1, 2, 0, after which
        // acquireInstance returns null and the loop ends. This also covers tests that a failed
        // ASSERT cut short.
        while (CPublicProxiesCommon* pList = CPublicProxiesCommon::acquireInstance()) {
            pList->releaseInstance();
            pList->releaseInstance();
        }
        unsetenv("https_proxy");
        unsetenv("no_proxy");
    }

    CPublicProxies* create()
    {
        CPublicProxies* pList = nullptr;
        // EXPECT, because ASSERT can't be used in a function that returns a value; callers
        // therefore check the pointer for null themselves. The creator owns one hold on the list
        // it gets.
        EXPECT_EQ(0, CPublicProxies::CreateSingletonInstance(pList, nullptr));
        return pList;
    }
};

TEST_F(CPublicProxiesTest, OneListAtATimeAndItsHolders)
{
    testsupport::CapturedLog log;
    CPublicProxies* pList = create();
    ASSERT_NE(nullptr, pList);
    // Starts out non-null so that the null check below proves the refused creation cleared the
    // pointer.
    CPublicProxies* pSecond = pList;
    EXPECT_EQ(PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS, CPublicProxies::CreateSingletonInstance(pSecond, nullptr));
    EXPECT_EQ(nullptr, pSecond);
    EXPECT_TRUE(log.has("CPublicProxies"));

    // The creator's hold and two acquisitions: three releases.
    EXPECT_EQ(pList, CPublicProxiesCommon::acquireInstance());
    EXPECT_EQ(pList, CPublicProxies::acquireInstance());
    pList->releaseInstance();
    pList->releaseInstance();
    // Three holds less two releases leave one, so the list must still be found here. This
    // acquisition raises the count to two, and the two releases that follow bring it to zero.
    CPublicProxiesCommon* pHeld = CPublicProxiesCommon::acquireInstance();
    EXPECT_EQ(pList, pHeld);
    pHeld->releaseInstance();
    pList->releaseInstance();
    EXPECT_EQ(nullptr, CPublicProxiesCommon::acquireInstance());
    // Once the last hold is gone a new list can be created. It is left for TearDown to release.
    CPublicProxies* pFresh = create();
    EXPECT_NE(nullptr, pFresh);
}

TEST_F(CPublicProxiesTest, WithoutPreferenceManagerNothingIsAdded)
{
    testsupport::CapturedLog log;
    CPublicProxies* pList = create();
    ASSERT_NE(nullptr, pList);
    // Neither start value is an expected result, so the checks show that the call fills in IPv4
    // and no second family even though it returns an error.
    ADDR_FAMILY primary = AF_ANY;
    ADDR_FAMILY secondary = AF_ANY;
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, pList->GetProxySupportedIPProtocols(primary, secondary));
    EXPECT_EQ(AF_IPV4, primary);
    EXPECT_EQ(AF_NONE, secondary);
    // The address is well formed, so the refusal comes from the absent preference manager; state
    // and list must stay as they were.
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, pList->AddProxyServersToList("10.0.0.1:3128", false));
    EXPECT_EQ(CProxyCommonInfo::PCS_UNDEFINED, pList->GetProxyState());
    EXPECT_EQ("", pList->GetProxyServerList());
    EXPECT_TRUE(log.has("CInstanceSmartPtr<PreferenceMgr>"));
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, pList->ObtainProxySettings(false));
    CIPAddrList servers;
    EXPECT_EQ(GLOBAL_ERROR_NOT_IMPLEMENTED, pList->GetDnsServersForNameResolution(servers));
}

TEST_F(CPublicProxiesTest, FamiliesFromTheIPProtocolPreference)
{
    // The kept column has one digit per server left in the list, in list order. Both two-family
    // rows expect 46: the preferred family changes primary and secondary but doesn't reorder the
    // servers.
    const struct {
        const char* preference;
        ADDR_FAMILY primary;
        ADDR_FAMILY secondary;
        const char* kept;
    } cases[] = {
        {"IPv4", AF_IPV4, AF_NONE, "4"},
        {"IPv6", AF_IPV6, AF_NONE, "6"},
        {"IPv4,IPv6", AF_IPV4, AF_IPV6, "46"},
        {"IPv6,IPv4", AF_IPV6, AF_IPV4, "46"},
    };
    for (const auto& c : cases) {
        prefsetup::Environment env;
        env.profile("proxy.xml",
                    profileWith(std::string("<IPProtocolSupport>") + c.preference + "</IPProtocolSupport>"));
        prefsetup::Manager mgr;
        // Set before loading, so that the check is in place when the IPv6 preferences are read.
        mgr->SetIPv6SupportCheck(&withIPv6);
        ASSERT_EQ(0, mgr->loadPreferences("", env.profileDir() + "proxy.xml", false, VPN_TUNNEL_SCOPE_USER));
        CPublicProxies* pList = create();
        ASSERT_NE(nullptr, pList);
        ADDR_FAMILY primary = AF_ANY;
        ADDR_FAMILY secondary = AF_ANY;
        EXPECT_EQ(0, pList->GetProxySupportedIPProtocols(primary, secondary)) << c.preference;
        EXPECT_EQ(c.primary, primary) << c.preference;
        EXPECT_EQ(c.secondary, secondary) << c.preference;
        // One server of each family, so a single-family preference must drop exactly one. The
        // brackets keep the colons of the IPv6 address apart from the port.
        ASSERT_EQ(0, pList->AddProxyServersToList("10.0.0.1:3128;[fd00::1]:3128", false));
        std::string kept;
        bool first = true;
        // Nothing in this loop changes the flag, so moving on past the first server is left to
        // NextProxyServer.
        while (pList->NextProxyServer(first)) {
            kept += pList->GetCurProxyServer().GetIPAddr().isIPv6Addr() ? "6" : "4";
        }
        EXPECT_EQ(c.kept, kept) << c.preference;
        // Without this release the next row's create would fail, as only one list may exist at a
        // time.
        pList->releaseInstance();
    }
}

// ProxySettings and PublicProxyServerAddress decide where the list comes
// from: nowhere, the system proxy, or the override (the global file's stored
// proxy when the address is left to the user and empty).
TEST_F(CPublicProxiesTest, SettingsFromPreferenceFiles)
{
    const char kGlobalWithProxy[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayPreferences>\n"
        "<ProxyHost>10.1.2.3</ProxyHost><ProxyPort>8080</ProxyPort>\n</GlimmerwayPreferences>\n";
    const char kGlobalWithoutProxy[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayPreferences>\n</GlimmerwayPreferences>\n";
    // The system, override and stored proxies all differ, so the resulting text tells which source
    // was used. In the last row none is available, which must give the error, an empty list and
    // the warning.
    const struct {
        const char* settings;
        const char* global;
        const char* systemProxy;
        long determined;
        const char* list;
        bool warned;
    } cases[] = {
        {"<ProxySettings>IgnoreProxy</ProxySettings>", kGlobalWithProxy, "px.test:3128", 0, "", false},
        {"<ProxySettings>Native</ProxySettings>", kGlobalWithProxy, "px.test:3128", 0, "px.test:3128;", false},
        {"<ProxySettings>Override</ProxySettings>"
         "<PublicProxyServerAddress UserControllable=\"false\">pxo.test:8080</PublicProxyServerAddress>",
         kGlobalWithProxy, "px.test:3128", 0, "pxo.test:8080;", false},
        {"<ProxySettings>Override</ProxySettings>"
         "<PublicProxyServerAddress UserControllable=\"true\"></PublicProxyServerAddress>",
         kGlobalWithProxy, "px.test:3128", 0, "10.1.2.3:8080;", false},
        {"<ProxySettings>Override</ProxySettings>"
         "<PublicProxyServerAddress UserControllable=\"true\"></PublicProxyServerAddress>",
         kGlobalWithoutProxy, nullptr, PROXYCOMMON_ERROR_NO_PROXY_SERVER, "", true},
    };
    for (const auto& c : cases) {
        prefsetup::Environment env;
        env.profile("proxy.xml", profileWith(std::string("<IPProtocolSupport>IPv4</IPProtocolSupport>") +
                                             c.settings));
        env.globalFile(c.global);
        // The environment outlives a row, so each one either overwrites the variable or removes
        // it; otherwise the last row would still see px.test:3128.
        if (c.systemProxy != nullptr) {
            setenv("https_proxy", c.systemProxy, 1);
        } else {
            unsetenv("https_proxy");
        }
        // Makes the system proxy come from the environment variable set above, which the Native
        // row relies on.
        CLinuxProxyUtility::sm_proxySource = CLinuxProxyUtility::PS_FROM_ENV;
        prefsetup::Manager mgr;
        ASSERT_EQ(0, mgr->loadPreferences("", env.profileDir() + "proxy.xml", false, VPN_TUNNEL_SCOPE_USER));
        CPublicProxies* pList = create();
        ASSERT_NE(nullptr, pList);
        // Reading the settings succeeds even in the row without a usable proxy; the error only
        // appears when the servers are determined.
        EXPECT_EQ(0, pList->ObtainProxySettings(false)) << c.settings;
        EXPECT_EQ(c.determined, pList->DetermineProxyServers(nullptr, false)) << c.settings;
        EXPECT_EQ(c.list, pList->GetProxyServerList()) << c.settings;
        // The captured log belongs to this row's environment, so a warning from another row can't
        // satisfy or spoil the check.
        EXPECT_EQ(c.warned,
                  env.log.has("Invalid public proxy settings, Proxy Override selected without a valid proxy address"))
            << c.settings;
        pList->releaseInstance();
    }
}

// The proxy settings are read while another thread reloads the files: the
// address preference's attribute and the stored proxy are read from objects
// the reload has not freed.
TEST_F(CPublicProxiesTest, SettingsReadWhileTheFilesReload)
{
    prefsetup::Environment env;
    env.profile("proxy.xml", profileWith("<IPProtocolSupport>IPv4</IPProtocolSupport>"
                                         "<ProxySettings>Override</ProxySettings>"
                                         "<PublicProxyServerAddress UserControllable=\"true\"></PublicProxyServerAddress>"));
    env.globalFile("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayPreferences>\n"
                   "<ProxyHost>10.1.2.3</ProxyHost><ProxyPort>8080</ProxyPort>\n</GlimmerwayPreferences>\n");
    prefsetup::Manager mgr;
    ASSERT_EQ(0, mgr->loadPreferences("", env.profileDir() + "proxy.xml", false, VPN_TUNNEL_SCOPE_USER));
    CPublicProxies* pList = create();
    ASSERT_NE(nullptr, pList);
    std::atomic<bool> reloading{true};
    std::atomic<int> reads{0};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        while (reloading) {
            // Failures are counted here and checked by the main thread after the join.
            failures += pList->ObtainProxySettings(false) != 0 ? 1 : 0;
            ++reads;
        }
    });
    for (int i = 0; i < 40; ++i) {
        const int seen = reads;
        ASSERT_EQ(0, mgr->loadPreferences("", env.profileDir() + "proxy.xml", true, VPN_TUNNEL_SCOPE_USER));
        // One read may already be under way when the count is taken, so waiting for two more
        // guarantees that at least one began afterwards. With 7 seen, the wait lasts until 9. This
        // keeps the reloads from running through before the reader gets its turn.
        while (reads < seen + 2) {
            std::this_thread::yield();
        }
    }
    reloading = false;
    // The reader uses the list and the local counters by reference, so it must have ended before
    // the list is released; the failure count is final from here on.
    reader.join();
    EXPECT_EQ(0, failures.load());
    // The list is built from the settings the reader obtained last, and must still name the stored
    // proxy after all the reloads.
    EXPECT_EQ(0, pList->DetermineProxyServers(nullptr, false));
    EXPECT_EQ("10.1.2.3:8080;", pList->GetProxyServerList());
    pList->releaseInstance();
}

}  // namespace
