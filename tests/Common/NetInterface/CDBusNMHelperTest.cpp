// NetworkManager's answers through CDBusNMHelper, against python3-dbusmock's
// NetworkManager template on a private system bus.
#include "Common/NetInterface/CDBusNMHelper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Utility/CIPAddr.h"
#include "support/AddressTexts.h"
#include "support/PrivateSystemBus.h"
#include "support/TempDir.h"

namespace {

using testsupport::NetworkManagerMock;

const char kDeviceInterface[] = "org.freedesktop.NetworkManager.Device";

using testsupport::canonical;
using testsupport::texts;

class CDBusNMHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!m_mock.Start(why)) {
            GTEST_SKIP() << why;
        }
    }

    // A device for ifName with the given IPv4 and IPv6 configuration: each a
    // "(nameservers, domains)" pair in GVariant text, or "/" for none.
    std::string device(const std::string& rIfName, const char* pIp4, const char* pIp6)
    {
        const std::string path = m_mock.AddEthernetDevice("dev_" + rIfName, rIfName);
        EXPECT_FALSE(path.empty());
        addConfig(path, false, pIp4);
        addConfig(path, true, pIp6);
        return path;
    }

    void addConfig(const std::string& rPath, bool bIPv6, const char* pConfig)
    {
        const char* pProperty = bIPv6 ? "Ip6Config" : "Ip4Config";
        if (std::string(pConfig) == "/") {
            EXPECT_TRUE(m_mock.AddProperty(rPath, kDeviceInterface, pProperty, g_variant_new_object_path("/")));
            return;
        }
        GVariant* pPair = g_variant_new_parsed(pConfig);
        GVariant* pServers = g_variant_get_child_value(pPair, 0);
        GVariant* pDomains = g_variant_get_child_value(pPair, 1);
        EXPECT_FALSE(m_mock.AddIpConfig(rPath, bIPv6, pServers, pDomains).empty());
        g_variant_unref(pServers);
        g_variant_unref(pDomains);
        g_variant_unref(g_variant_ref_sink(pPair));
    }

    NetworkManagerMock m_mock;
};

TEST_F(CDBusNMHelperTest, DnsConfigurationByFamily)
{
    // 0x0101A8C0 is stored as the bytes C0 A8 01 01: 192.168.1.1.
    device("eth0", "(@au [0x0101A8C0, 0x0202000A], ['v4.example', 'second.example'])",
           "(@aay [[0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53], [0xfe, 0x80]], ['v6.example'])");
    device("eth1", "(@au [0x0101A8C0], @as [])", "/");
    device("eth2", "(@au [], @as [])", "(@aay [[0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]], ['only6.example'])");
    device("eth3", "(@au [], @as [])", "(@aay [], @as [])");
    device("eth4", "/", "/");

    struct Case {
        const char* ifName;
        ADDR_FAMILY family;
        long status;
        std::vector<std::string> servers;
        const char* domain;
    };
    const Case cases[] = {
        // IPv4 servers first, each family in NetworkManager's order; the IPv4
        // domain wins; an IPv6 entry shorter than an address is skipped.
        {"eth0", AF_ANY, 0, {"192.168.1.1", "10.0.2.2", "fd00::53"}, "v4.example"},
        {"eth0", AF_IPV4, 0, {"192.168.1.1", "10.0.2.2"}, "v4.example"},
        {"eth0", AF_IPV6, 0, {"fd00::53"}, "v6.example"},
        // No IPv6 configuration: both families still succeed on IPv4's servers.
        {"eth1", AF_ANY, 0, {"192.168.1.1"}, ""},
        {"eth1", AF_IPV4, 0, {"192.168.1.1"}, ""},
        {"eth1", AF_IPV6, DBUSNMHELPER_ERROR_NO_VALID_CONFIG, {}, ""},
        // The IPv6 domain stands in for an empty IPv4 one.
        {"eth2", AF_ANY, 0, {"fd00::1"}, "only6.example"},
        {"eth3", AF_ANY, DBUSNMHELPER_ERROR_EMPTY_CONFIG, {}, ""},
        {"eth4", AF_ANY, DBUSNMHELPER_ERROR_NO_VALID_CONFIG, {}, ""},
        {"eth4", AF_IPV4, DBUSNMHELPER_ERROR_NO_VALID_CONFIG, {}, ""},
        {"eth0", AF_NONE, DBUSNMHELPER_ERROR_EMPTY_CONFIG, {}, ""},
        {"eth9", AF_ANY, DBUSNMHELPER_ERROR_DEVICE_NOT_FOUND, {}, ""},
        {"", AF_ANY, DBUSNMHELPER_ERROR_BAD_PARAMETER, {}, ""},
    };
    const CDBusNMHelper helper;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ifName) + " family " + std::to_string(c.family));
        std::string domain = "stale";
        std::vector<CIPAddr> servers(1);
        EXPECT_EQ(c.status, helper.GetDNSConfig(c.ifName, c.family, domain, servers));
        EXPECT_EQ(canonical(c.servers), texts(servers));
        EXPECT_EQ(c.domain, domain);
    }
}

// Interface names are bytes to the kernel; D-Bus strings must be UTF-8.
TEST_F(CDBusNMHelperTest, NameThatIsNoTextNamesNoDevice)
{
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    const CDBusNMHelper helper;
    std::string domain;
    std::vector<CIPAddr> servers;
    std::string server;
    EXPECT_EQ(DBUSNMHELPER_ERROR_DEVICE_NOT_FOUND, helper.GetDNSConfig("eth\xff\xfe", AF_ANY, domain, servers));
    EXPECT_EQ(DBUSNMHELPER_ERROR_DEVICE_NOT_FOUND, helper.GetDHCP4ServerAddress("\xc3", server));
}

TEST_F(CDBusNMHelperTest, DeviceFoundThroughIpInterfaceWhenNotByName)
{
    // The manager knows the device as "modem0"; its IP interface is "ppp7".
    const std::string path = device("modem0", "(@au [0x0100007F], ['ppp.example'])", "/");
    ASSERT_TRUE(m_mock.SetProperty(path, kDeviceInterface, "IpInterface", g_variant_new_string("ppp7")));
    m_mock.AddEthernetDevice("other", "eth5");

    const CDBusNMHelper helper;
    EXPECT_EQ(path, helper.getDevicePath("ppp7"));
    EXPECT_EQ(path, helper.getDevicePath("modem0"));
    EXPECT_EQ("", helper.getDevicePath("ppp8"));
    EXPECT_EQ("", helper.getDevicePath(""));

    std::string domain;
    std::vector<CIPAddr> servers;
    EXPECT_EQ(0, helper.GetDNSConfig("ppp7", AF_ANY, domain, servers));
    EXPECT_EQ(canonical({"127.0.0.1"}), texts(servers));
    EXPECT_EQ("ppp.example", domain);
}

TEST_F(CDBusNMHelperTest, PropertiesOfTheWrongTypeFail)
{
    const std::string bad = m_mock.AddEthernetDevice("bad", "bad0");
    ASSERT_TRUE(m_mock.AddObject("/org/freedesktop/NetworkManager/IP4Config/90", "org.freedesktop.NetworkManager.IP4Config",
                                 g_variant_new_parsed("{'Nameservers': <'10.0.0.1'>, 'Domains': <@as []>}")));
    ASSERT_TRUE(m_mock.AddProperty(bad, kDeviceInterface, "Ip4Config",
                                   g_variant_new_object_path("/org/freedesktop/NetworkManager/IP4Config/90")));
    const std::string badDomains = m_mock.AddEthernetDevice("baddomains", "bad1");
    ASSERT_TRUE(m_mock.AddObject("/org/freedesktop/NetworkManager/IP4Config/91", "org.freedesktop.NetworkManager.IP4Config",
                                 g_variant_new_parsed("{'Nameservers': <@au [0x0100000A]>, 'Domains': <'x.example'>}")));
    ASSERT_TRUE(m_mock.AddProperty(badDomains, kDeviceInterface, "Ip4Config",
                                   g_variant_new_object_path("/org/freedesktop/NetworkManager/IP4Config/91")));
    const std::string notPath = m_mock.AddEthernetDevice("notpath", "bad2");
    ASSERT_TRUE(m_mock.AddProperty(notPath, kDeviceInterface, "Ip4Config", g_variant_new_string("/x")));

    const CDBusNMHelper helper;
    std::string domain;
    std::vector<CIPAddr> servers;
    EXPECT_EQ(DBUSNMHELPER_ERROR_GET_PROPERTY_NAMESERVERS, helper.GetDNSConfig("bad0", AF_IPV4, domain, servers));
    EXPECT_TRUE(servers.empty());
    // The servers read before the domain failed stay.
    EXPECT_EQ(DBUSNMHELPER_ERROR_GET_PROPERTY_DOMAIN, helper.GetDNSConfig("bad1", AF_IPV4, domain, servers));
    EXPECT_EQ(canonical({"10.0.0.1"}), texts(servers));
    EXPECT_EQ(DBUSNMHELPER_ERROR_NO_VALID_CONFIG, helper.GetDNSConfig("bad2", AF_IPV4, domain, servers));
}

TEST_F(CDBusNMHelperTest, Dhcp4Server)
{
    struct Case {
        const char* ifName;
        const char* options;  // GVariant text of "Options", or null for no Options property
        long status;
        const char* server;
    };
    const Case cases[] = {
        {"eth0", "{'dhcp_server_identifier': <'192.168.1.254'>, 'next_server': <'10.0.0.9'>}", 0, "192.168.1.254"},
        {"eth1", "{'next_server': <'10.0.0.9'>, 'routers': <'10.0.0.1'>}", 0, "10.0.0.9"},
        {"eth2", "{'routers': <'10.0.0.1'>}", DBUSNMHELPER_ERROR_NO_VALID_CONFIG, ""},
        {"eth3", "{'dhcp_server_identifier': <''>}", DBUSNMHELPER_ERROR_NO_VALID_CONFIG, ""},
        // A value that is no string counts as absent.
        {"eth4", "{'dhcp_server_identifier': <uint32 5>}", DBUSNMHELPER_ERROR_NO_VALID_CONFIG, ""},
        {"eth5", nullptr, DBUSNMHELPER_ERROR_NO_VALID_CONFIG, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dev = m_mock.AddEthernetDevice(std::string("d") + c.ifName, c.ifName);
        const std::string path = "/org/freedesktop/NetworkManager/DHCP4Config/" + std::to_string(++n);
        GVariant* pProps = c.options != nullptr
                               ? g_variant_new_parsed("{'Options': %v}", g_variant_new_parsed(c.options))
                               : g_variant_new_parsed("@a{sv} {}");
        ASSERT_TRUE(m_mock.AddObject(path, "org.freedesktop.NetworkManager.DHCP4Config", pProps));
        ASSERT_TRUE(m_mock.AddProperty(dev, kDeviceInterface, "Dhcp4Config", g_variant_new_object_path(path.c_str())));
    }
    const std::string noConfig = m_mock.AddEthernetDevice("dnone", "eth6");
    ASSERT_TRUE(m_mock.AddProperty(noConfig, kDeviceInterface, "Dhcp4Config", g_variant_new_object_path("/")));

    const CDBusNMHelper helper;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ifName);
        std::string server = "stale";
        EXPECT_EQ(c.status, helper.GetDHCP4ServerAddress(c.ifName, server));
        EXPECT_EQ(c.server, server);
    }
    std::string server;
    EXPECT_EQ(DBUSNMHELPER_ERROR_NO_VALID_CONFIG, helper.GetDHCP4ServerAddress("eth6", server));
    EXPECT_EQ(DBUSNMHELPER_ERROR_DEVICE_NOT_FOUND, helper.GetDHCP4ServerAddress("eth7", server));
    EXPECT_EQ(DBUSNMHELPER_ERROR_BAD_PARAMETER, helper.GetDHCP4ServerAddress("", server));
}

TEST_F(CDBusNMHelperTest, StoppedServiceIsNotStartedAndGivesDeviceNotFound)
{
    device("eth0", "(@au [0x0101A8C0], @as [])", "/");
    m_mock.Stop();
    const CDBusNMHelper helper;
    std::string domain;
    std::vector<CIPAddr> servers;
    std::string server;
    EXPECT_EQ(DBUSNMHELPER_ERROR_DEVICE_NOT_FOUND, helper.GetDNSConfig("eth0", AF_ANY, domain, servers));
    EXPECT_EQ(DBUSNMHELPER_ERROR_DEVICE_NOT_FOUND, helper.GetDHCP4ServerAddress("eth0", server));
    EXPECT_FALSE(testsupport::NameHasOwner("org.freedesktop.NetworkManager"));
}

// One query makes the calls it needs, each once, over the process's one
// connection to the bus.
TEST(CDBusNMHelperCalls, OneQueryMakesEachCallOnceOverOneConnection)
{
    TempDir dir;
    const std::string log = dir.file("mock.log");
    NetworkManagerMock mock;
    std::string why;
    if (!mock.Start(why, log)) {
        GTEST_SKIP() << why;
    }
    const std::string dev = mock.AddEthernetDevice("d0", "eth0");
    mock.AddIpConfig(dev, false, g_variant_new_parsed("@au [0x0101A8C0]"), g_variant_new_parsed("['a.example']"));
    mock.AddIpConfig(dev, true, g_variant_new_parsed("@aay []"), g_variant_new_parsed("@as []"));
    const size_t before = TempDir::read(log).size();
    const unsigned long firstConnection = testsupport::NextConnectionNumber();

    const CDBusNMHelper helper;
    std::string domain;
    std::vector<CIPAddr> servers;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(0, helper.GetDNSConfig("eth0", AF_ANY, domain, servers));
    }
    // Only the new probe connection: the queries opened none of their own.
    EXPECT_EQ(firstConnection + 1, testsupport::NextConnectionNumber());

    // The calls the mock served, less what it logs of its own work: its
    // reads of "Interface" while it looks the device up, and the GetAll
    // each Get of its runs.
    std::istringstream served(TempDir::read(log).substr(before));
    std::vector<std::string> calls;
    std::string line;
    while (std::getline(served, line) && calls.size() < 7) {
        const size_t space = line.find(' ');
        const std::string call = space == std::string::npos ? line : line.substr(space + 1);
        if (call.find(".Device.Interface") == std::string::npos && call.rfind("GetDevices", 0) != 0 &&
            call.rfind("GetAll ", 0) != 0) {
            calls.push_back(call);
        }
    }
    const std::vector<std::string> expected{
        "GetDeviceByIpIface \"eth0\"",
        "Get " + dev + " org.freedesktop.NetworkManager.Device.Ip4Config",
        "Get /org/freedesktop/NetworkManager/IP4Config/1 org.freedesktop.NetworkManager.IP4Config.Nameservers",
        "Get /org/freedesktop/NetworkManager/IP4Config/1 org.freedesktop.NetworkManager.IP4Config.Domains",
        "Get " + dev + " org.freedesktop.NetworkManager.Device.Ip6Config",
        "Get /org/freedesktop/NetworkManager/IP6Config/2 org.freedesktop.NetworkManager.IP6Config.Nameservers",
        "Get /org/freedesktop/NetworkManager/IP6Config/2 org.freedesktop.NetworkManager.IP6Config.Domains",
    };
    EXPECT_EQ(expected, calls);
}

// The bus daemon going away under a running client ends the call, not the
// process (GIO's shared connection would otherwise raise SIGTERM on itself).
TEST(CDBusNMHelperLostBus, CallAfterTheBusWentAwayFailsAndTheProcessGoesOn)
{
    std::string why;
    if (!testsupport::NetworkManagerMock::Available(why)) {
        GTEST_SKIP() << why;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            NetworkManagerMock mock;
            if (!mock.Start(why)) {
                std::exit(4);
            }
            mock.AddIpConfig(mock.AddEthernetDevice("d0", "eth0"), false, g_variant_new_parsed("@au [0x0101A8C0]"),
                             g_variant_new_parsed("@as []"));
            // Another user of the process's shared bus connection keeps it
            // open across the loss, as a client in the middle of its work does.
            GDBusConnection* pShared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
            const CDBusNMHelper helper;
            std::string domain;
            std::vector<CIPAddr> servers;
            const long before = helper.GetDNSConfig("eth0", AF_IPV4, domain, servers);
            testsupport::PrivateSystemBus::Stop();
            // GIO reports the closed connection on the default main context:
            // run it as an application with a GLib main loop would.
            for (int i = 0; i < 50; ++i) {
                g_usleep(20000);
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
            }
            const long after = helper.GetDNSConfig("eth0", AF_IPV4, domain, servers);
            // A bus that comes back is used again.
            mock.Stop();
            NetworkManagerMock again;
            long back = -1;
            if (again.Start(why)) {
                again.AddIpConfig(again.AddEthernetDevice("d0", "eth0"), false,
                                  g_variant_new_parsed("@au [0x0101A8C0]"), g_variant_new_parsed("@as []"));
                back = helper.GetDNSConfig("eth0", AF_IPV4, domain, servers);
            }
            again.Stop();
            if (pShared != nullptr) {
                g_object_unref(pShared);
            }
            std::exit(before == 0 && after == DBUSNMHELPER_ERROR_DEVICE_NOT_FOUND && back == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
