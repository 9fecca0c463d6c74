#include "Common/Proxy/CProxyCommonInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/Proxy/ProxyTexts.h"
#include "errors/PROXYCOMMONErrors.h"
#include "errors/URLErrors.h"
#include "support/CapturedLog.h"
#include "support/FixedFamilyProxyList.h"

namespace {

using testsupport::FixedFamilyProxyList;

// host:port[=address] for every entry, in order.
std::string entries(FixedFamilyProxyList& list)
{
    std::string text;
    bool first = true;
    while (list.NextProxyServer(first)) {
        const CProxyServer& s = list.GetCurProxyServer();
        text += s.GetHostName() + ":" + std::to_string(s.GetPort());
        if (!s.GetIPAddr().isZero()) {
            text += std::string("=") + s.GetIPAddr().getIPAddrStr();
        }
        text += s.IsLocal() ? " local;" : ";";
    }
    return text;
}

TEST(ProxyServerEntryTest, Grammar)
{
    testsupport::CapturedLog log;
    const struct {
        const char* entry;
        long status;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"pxhost:3128", 0, "pxhost", 3128},
        {"http://pxhost:8080/", 0, "pxhost", 8080},
        {"https://pxhost:8080/wpad/x?y", 0, "pxhost", 8080},
        {"https=10.0.0.5:8443", 0, "10.0.0.5", 8443},
        {"ftp=a:1 https=10.0.0.5:8443", 0, "10.0.0.5", 8443},
        {"http=10.0.0.5:80", PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL, "", 0},
        {"HTTPS=q:8080", PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL, "", 0},
        {"[fd00::5]:3128", 0, "fd00::5", 3128},
        {"fd00::5", 0, "fd00::5", 80},
        {"pxhost", 0, "pxhost", 80},
        {"pxhost:65535", 0, "pxhost", 65535},
        // A port is digits 1..65535 only: 0 is refused, not read as 80.
        {"pxhost:0", URL_ERROR_BAD_URL_PORT, "", 0},
        {"pxhost:65536", URL_ERROR_BAD_URL_PORT, "", 0},
        {"pxhost:0x50", URL_ERROR_BAD_URL_PORT, "", 0},
        {"pxhost:+80", URL_ERROR_BAD_URL_PORT, "", 0},
        {"pxhost:3128junk", URL_ERROR_BAD_URL_PORT, "", 0},
        {"px\thost:3128", URL_ERROR_BAD_URL, "", 0},
        {"", PROXYCOMMON_ERROR_BAD_PARAMETER, "", 0},
    };
    for (const auto& c : cases) {
        std::string host = "stale";
        uint16_t port = 1;
        EXPECT_EQ(c.status, ProxyTexts::ParseServerEntry(c.entry, host, port)) << c.entry;
        EXPECT_EQ(c.host, host) << c.entry;
        EXPECT_EQ(c.port, port) << c.entry;
    }
    EXPECT_TRUE(log.has("invalid proxy setting pxhost:0"));
}

// A refused entry is logged without what stands before an "@".
TEST(ProxyServerEntryTest, RefusedEntryLogsNoCredentials)
{
    testsupport::CapturedLog log;
    std::string host;
    uint16_t port = 0;
    EXPECT_NE(0, ProxyTexts::ParseServerEntry("http://alice:s3cret@pxhost:3128", host, port));
    EXPECT_TRUE(log.has("invalid proxy setting pxhost:3128"));
    EXPECT_FALSE(log.has("s3cret"));
}

TEST(CProxyCommonInfoTest, ListTexts)
{
    const struct {
        const char* list;
        const char* entries;
        size_t loggedFailures;
    } cases[] = {
        {"pxa:3128;;pxb", "pxa:3128;pxb:80;", 1},
        {"pxa;", "pxa:80;", 0},
        {"pxa:3128;pxa:3128", "pxa:3128;pxa:3128;", 0},
        {"http=p:80;https=q:8080", "q:8080;", 1},
        {";", "", 1},
        {"127.0.0.1:3128;[::1]:8080", "127.0.0.1:3128=127.0.0.1 local;::1:8080=::1 local;", 0},
        {"192.0.2.7:3128", "192.0.2.7:3128=192.0.2.7;", 0},
        {"localhost:3128;pxhost", "localhost:3128;pxhost:80;", 0},
    };
    for (const auto& c : cases) {
        testsupport::CapturedLog log;
        FixedFamilyProxyList list(AF_ANY, AF_NONE);
        EXPECT_EQ(0, list.AddProxyServersToList(c.list, false)) << c.list;
        EXPECT_EQ(c.entries, entries(list)) << c.list;
        EXPECT_EQ(c.loggedFailures, log.count("CProxyCommonInfo::parseProxyServerEntry")) << c.list;
    }
}

// Which literal entries a connection's two IP protocols let in.
TEST(CProxyCommonInfoTest, FamilyTable)
{
    const ADDR_FAMILY families[] = {AF_ANY, AF_IPV4, AF_IPV6, AF_NONE};
    // Rows: primary; columns: secondary; what 10.0.0.1 and fd00::1 give.
    const char* expected[4][4] = {
        {"46", "46", "46", "46"},
        {"46", "4", "46", "4"},
        {"46", "46", "6", "6"},
        {"46", "4", "6", ""},
    };
    for (int p = 0; p < 4; ++p) {
        for (int s = 0; s < 4; ++s) {
            testsupport::CapturedLog log;
            FixedFamilyProxyList list(families[p], families[s]);
            ASSERT_EQ(0, list.AddProxyServersToList("10.0.0.1:3128;[fd00::1]:3128", false));
            std::string kept;
            bool first = true;
            while (list.NextProxyServer(first)) {
                kept += list.GetCurProxyServer().GetIPAddr().isIPv6Addr() ? "6" : "4";
            }
            EXPECT_EQ(expected[p][s], kept) << p << "," << s;
            EXPECT_EQ(2 - kept.size(), log.count("not supported for current connection, skip")) << p << "," << s;
        }
    }
}

TEST(CProxyCommonInfoTest, InfeasibleOrUnknownFamiliesAddNothing)
{
    testsupport::CapturedLog log;
    FixedFamilyProxyList list(AF_ANY, AF_NONE);
    list.m_refused.insert("10.0.0.1");
    EXPECT_EQ(0, list.AddProxyServersToList("10.0.0.1:3128;10.0.0.2:3128", false));
    EXPECT_EQ("10.0.0.2:3128=10.0.0.2;", entries(list));
    EXPECT_TRUE(log.has("Proxy server 10.0.0.1 not supported for current connection, skip"));

    FixedFamilyProxyList failing(AF_ANY, AF_NONE);
    failing.m_familyStatus = PROXYCOMMON_ERROR_UNEXPECTED;
    EXPECT_EQ(PROXYCOMMON_ERROR_UNEXPECTED, failing.AddProxyServersToList("10.0.0.1:3128", false));
    EXPECT_EQ(CProxyCommonInfo::PCS_UNDEFINED, failing.GetProxyState());
    EXPECT_EQ("", entries(failing));
}

TEST(CProxyCommonInfoTest, LocalityWithoutResolution)
{
    FixedFamilyProxyList list(AF_ANY, AF_NONE);
    const struct {
        const char* host;
        bool local;
    } cases[] = {
        {"127.0.0.1", true}, {"127.9.9.9", true}, {"::1", true},        {"localhost", true},
        {"LocalHost", true}, {"192.0.2.1", false}, {"fd00::99", false}, {"pxhost", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.local, list.IsLocalProxy(c.host, false)) << c.host;
    }
}

TEST(CProxyCommonInfoTest, WalkStates)
{
    FixedFamilyProxyList list(AF_ANY, AF_NONE);
    bool first = true;
    EXPECT_FALSE(list.NextProxyServer(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(CProxyCommonInfo::PCS_FAILED_PROXY, list.GetProxyState());
    EXPECT_EQ(CProxyServer(), list.GetCurProxyServer());

    ASSERT_EQ(0, list.AddProxyServersToList("pxa:1;pxb:2", false));
    EXPECT_EQ(CProxyCommonInfo::PCS_USE_PROXY, list.GetProxyState());
    const struct {
        bool first;
        bool result;
        CProxyCommonInfo::PROXY_CONNECTION_STATE state;
        const char* current;
    } steps[] = {
        {true, true, CProxyCommonInfo::PCS_TRYING_PROXY, "pxa"},
        {false, true, CProxyCommonInfo::PCS_TRYING_PROXY, "pxb"},
        {false, false, CProxyCommonInfo::PCS_FAILED_PROXY, ""},
        {false, false, CProxyCommonInfo::PCS_FAILED_PROXY, ""},
        {true, true, CProxyCommonInfo::PCS_TRYING_PROXY, "pxa"},
    };
    for (const auto& step : steps) {
        bool flag = step.first;
        EXPECT_EQ(step.result, list.NextProxyServer(flag));
        EXPECT_FALSE(flag);
        EXPECT_EQ(step.state, list.GetProxyState());
        EXPECT_EQ(step.current, list.GetCurProxyServer().GetHostName());
    }
    list.SetProxyStateToUseProxy();
    EXPECT_EQ(CProxyCommonInfo::PCS_USE_PROXY, list.GetProxyState());
    list.ResetProxyState();
    EXPECT_EQ(CProxyCommonInfo::PCS_NO_PROXY, list.GetProxyState());
    EXPECT_FALSE(list.RemoteProxyDetermined());
    EXPECT_EQ("", entries(list));
}

TEST(CProxyCommonInfoTest, ListAsTextAndRemovingOneKind)
{
    testsupport::CapturedLog log;
    FixedFamilyProxyList list(AF_ANY, AF_NONE);
    ASSERT_EQ(0, list.AddProxyServersToList("https=10.0.0.5:8443;[fd00::5]:3128;pxhost;127.0.0.1:3128", false));
    EXPECT_EQ("10.0.0.5:8443;[FD00::5]:3128;pxhost:80;127.0.0.1:3128;", list.GetProxyServerList());
    EXPECT_TRUE(list.LocalProxyDetermined());
    EXPECT_TRUE(list.RemoteProxyDetermined());
    list.ClearLocalProxyServers();
    EXPECT_FALSE(list.LocalProxyDetermined());
    EXPECT_TRUE(log.has("Delete local proxy server [127.0.0.1]:3128"));
    const std::string remaining = list.GetProxyServerList();
    EXPECT_EQ(3, std::count(remaining.begin(), remaining.end(), ';'));
    list.ClearRemoteProxyServers();
    EXPECT_TRUE(log.has("Delete remote proxy server pxhost:80"));
    EXPECT_EQ("", list.GetProxyServerList());
    EXPECT_EQ(CProxyServer(), list.GetCurProxyServer());
}

// Cached credentials belong to the entry that was current when they were
// cached, and only while that entry is being tried.
TEST(CProxyCommonInfoTest, CachedCredentialsOnlyForTheirProxy)
{
    FixedFamilyProxyList list(AF_ANY, AF_NONE);
    ASSERT_EQ(0, list.AddProxyServersToList("10.0.0.1:3128;10.0.0.2:3128", false));
    bool first = true;
    ASSERT_TRUE(list.NextProxyServer(first));
    uint8_t bytes[] = {1, 2, 3};
    ENCRYTPEDDATA password{sizeof bytes, bytes};
    ENCRYTPEDDATA empty{0, bytes};
    ASSERT_EQ(0, list.CacheProxyCredentials(nullptr, &password, &empty));
    bytes[0] = 9;  // the cache holds its own copy
    PENCRYTPEDDATA pUser = nullptr, pPassword = nullptr, pAuthority = nullptr;
    list.GetProxyCredentials(pUser, pPassword, pAuthority);
    EXPECT_EQ(nullptr, pUser);
    EXPECT_EQ(nullptr, pAuthority);
    ASSERT_NE(nullptr, pPassword);
    EXPECT_EQ(1, pPassword->pEncryptedData[0]);
    EXPECT_TRUE(list.AreCachedCredsForCurProxy());
    ASSERT_TRUE(list.NextProxyServer(first));
    EXPECT_FALSE(list.AreCachedCredsForCurProxy());
    list.SetProxyStateToUseProxy();
    bool restart = true;
    ASSERT_TRUE(list.NextProxyServer(restart));
    EXPECT_TRUE(list.AreCachedCredsForCurProxy());
    list.SetProxyStateToUseProxy();
    EXPECT_FALSE(list.AreCachedCredsForCurProxy());
    list.ClearProxyCredentials();
    list.SetProxyStateToConnected();
    EXPECT_FALSE(list.AreCachedCredsForCurProxy());
}

// A proxy is its host, port and address together: credentials entered for
// one never go to another port of the same host. (Another address of the
// same name: the namespace test, where names resolve.)
TEST(CProxyCommonInfoTest, CachedCredentialsStayWithTheirPort)
{
    uint8_t bytes[] = {1, 2, 3};
    ENCRYTPEDDATA password{sizeof bytes, bytes};
    // Cached for the first entry, asked for each of the others in turn.
    auto followsToOthers = [&](FixedFamilyProxyList& list) {
        bool first = true;
        EXPECT_TRUE(list.NextProxyServer(first));
        EXPECT_EQ(0, list.CacheProxyCredentials(nullptr, &password, nullptr));
        EXPECT_TRUE(list.AreCachedCredsForCurProxy());
        bool bFollowed = false;
        while (list.NextProxyServer(first)) {
            bFollowed |= list.AreCachedCredsForCurProxy();
        }
        return bFollowed;
    };
    for (const char* servers : {"10.0.0.1:3128;10.0.0.1:3129", "pxhost:3128;pxhost:8080", "[fd00::1]:1;[fd00::1]:2"}) {
        FixedFamilyProxyList list(AF_ANY, AF_NONE);
        ASSERT_EQ(0, list.AddProxyServersToList(servers, false));
        EXPECT_FALSE(followsToOthers(list)) << servers;
    }
}

}  // namespace
