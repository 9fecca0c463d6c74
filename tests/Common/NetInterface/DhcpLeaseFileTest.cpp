// The DHCP server of an interface address: NetworkManager first, then the
// DHCP client's lease file by distribution, all under seam roots.
#include "Common/NetInterface/DhcpLeaseFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "Common/NetInterface/CNetInterface.h"
#include "TestSeams.h"
#include "support/AddressTexts.h"
#include "support/FixedNetInterface.h"
#include "support/PrivateSystemBus.h"
#include "support/TempDir.h"

namespace {

using testsupport::addr;
using testsupport::addressText;

// Builds one lease record as text, so that calls can be joined into a file with several records. A
// null pFixed or pServer leaves that line out, and an empty pClose leaves the record without its
// closing brace.
std::string lease(const char* pFixed, const char* pServer, const char* pClose = "}\n")
{
    std::string text = "lease {\n  interface \"eth0\";\n";
    if (pFixed != nullptr) {
        text += std::string("  fixed-address ") + pFixed + ";\n";
    }
    text += "  option subnet-mask 255.255.255.0;\n";
    if (pServer != nullptr) {
        text += std::string("  option dhcp-server-identifier ") + pServer + ";\n";
    }
    return text + "  renew 4 2026/12/10 10:00:00;\n" + pClose;
}

// Each case gives FindServer a whole file as a stream and asks for the server of 10.1.2.3. A
// record counts when it is closed, its fixed address is exactly that address and its server is a
// valid address of the same family.
TEST(DhcpLeaseFile, LastCompleteLeaseOfTheAddressWins)
{
    struct Case {
        const char* what;
        std::string content;
        long status;
        const char* server;
    };
    const Case cases[] = {
        {"two leases, the second wins", lease("10.1.2.3", "10.1.2.1") + lease("10.1.2.3", "10.1.2.254"), 0, "10.1.2.254"},
        {"server before the fixed address",
         "lease {\n  option dhcp-server-identifier 10.1.2.9;\n  fixed-address 10.1.2.3;\n}\n", 0, "10.1.2.9"},
        {"another fixed address", lease("10.1.2.3", "10.1.2.1") + lease("10.1.2.4", "10.1.2.77"), 0, "10.1.2.1"},
        {"only other addresses", lease("10.1.2.4", "10.1.2.77"), NETINTERFACE_ERROR_DHCP_SERVER_NOT_FOUND, "0.0.0.0"},
        {"server of the other family", lease("10.1.2.3", "10.1.2.1") + lease("10.1.2.3", "fd00::1"), 0, "10.1.2.1"},
        {"no server identifier", lease("10.1.2.3", nullptr), NETINTERFACE_ERROR_DHCP_SERVER_NOT_FOUND, "0.0.0.0"},
        {"unclosed last record", lease("10.1.2.3", "10.1.2.1") + lease("10.1.2.3", "10.1.2.200", ""), 0, "10.1.2.1"},
        {"malformed fixed address", lease("10.1.2.3", "10.1.2.1") + lease("10.1.2.3x", "10.1.2.200"), 0, "10.1.2.1"},
        {"malformed server", lease("10.1.2.3", "10.1.2.1") + lease("10.1.2.3", "10.1.2.300"), 0, "10.1.2.1"},
        {"truncated address", lease("10.1.2", "10.1.2.1"), NETINTERFACE_ERROR_DHCP_SERVER_NOT_FOUND, "0.0.0.0"},
        {"lines outside records ignored", "option dhcp-server-identifier 10.9.9.9;\nfixed-address 10.1.2.3;\n",
         NETINTERFACE_ERROR_DHCP_SERVER_NOT_FOUND, "0.0.0.0"},
        {"empty file", "", NETINTERFACE_ERROR_DHCP_SERVER_NOT_FOUND, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.content);
        CIPAddr server = addr("1.2.3.4");
        EXPECT_EQ(c.status, DhcpLeaseFile::FindServer(in, "leases", addr("10.1.2.3"), server));
        EXPECT_EQ(c.server, addressText(server));
    }
}

// Checks the helper that cuts the text between a start and an end marker and parses it as an
// address.
TEST(DhcpLeaseFile, AddressBetweenMarkers)
{
    long rc = 0;
    testsupport::FixedNetInterface ni;
    CIPAddr a;
    EXPECT_EQ(0, ni.extractIPAddrFromString("    fixed-address 10.1.2.3;", "fixed-address", ";", a));
    EXPECT_EQ("10.1.2.3", addressText(a));
    // The end marker is missing here, so the text runs to the end of the string; the tab, the
    // blank and the carriage return around the address are dropped.
    EXPECT_EQ(0, ni.extractIPAddrFromString("x\tfd00::1 \r", "x", ";", a));
    EXPECT_EQ("fd00::1", addressText(a));
    // Without the start marker the line is simply not the wanted one, which has a status of its
    // own.
    EXPECT_EQ(NETINTERFACE_ERROR_NOT_APPLICABLE, ni.extractIPAddrFromString("renew 4;", "fixed-address", ";", a));
    rc = ni.extractIPAddrFromString("fixed-address 10.1.2.3 junk;", "fixed-address", ";", a);
    EXPECT_NE(0, rc);
    EXPECT_EQ("0.0.0.0", addressText(a));
}

// The whole lookup, with NetworkManager's stand-in on the private bus.
class DhcpServerTest : public ::testing::Test {
protected:
    // The roots must be in the environment before Reload, which makes the seams take them up. A
    // mock that cannot start skips the test, but TearDown still runs and undoes the settings.
    void SetUp() override
    {
        setenv("QUILLON_TEST_ETC_ROOT", m_dir.file("etc").c_str(), 1);
        setenv("QUILLON_TEST_VAR_ROOT", m_dir.file("var").c_str(), 1);
        TestSeams::Reload();
        std::string why;
        if (!m_mock.Start(why)) {
            GTEST_SKIP() << why;
        }
        m_ni.add("10.1.2.3", "eth0", 2).add("10.5.5.5", "eth5", 5).add("fd00::3", "eth0", 2, 64);
    }
    // The variables go first and Reload after, so that later tests in this process do not look
    // under a directory that goes away with m_dir.
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_ETC_ROOT");
        unsetenv("QUILLON_TEST_VAR_ROOT");
        TestSeams::Reload();
    }

    // Writes the os-release file that selects the lease file rule. Tests call it again to change
    // distribution midway.
    void distribution(const char* pName) { m_dir.write("etc/os-release", std::string("NAME=\"") + pName + "\"\n"); }

    // Publishes a DHCP server for an interface the way NetworkManager does: the device's
    // Dhcp4Config property holds the path of a config object, whose Options carry the server.
    // pServer goes in as a string value, so text that is no address can be published too. A failed
    // ASSERT leaves only this helper, not the calling test.
    void nmServer(const char* pIf, const char* pServer)
    {
        const std::string dev = m_mock.AddEthernetDevice(std::string("d") + pIf, pIf);
        const std::string path = std::string("/org/freedesktop/NetworkManager/DHCP4Config/") + pIf;
        // The config object is added before the device's property points to it.
        ASSERT_TRUE(m_mock.AddObject(path, "org.freedesktop.NetworkManager.DHCP4Config",
                                     g_variant_new_parsed("{'Options': <{'dhcp_server_identifier': <%s>}>}", pServer)));
        ASSERT_TRUE(m_mock.AddProperty(dev, "org.freedesktop.NetworkManager.Device", "Dhcp4Config",
                                       g_variant_new_object_path(path.c_str())));
    }

    TempDir m_dir;
    testsupport::NetworkManagerMock m_mock;
    testsupport::FixedNetInterface m_ni;
};

TEST_F(DhcpServerTest, NetworkManagerFirstThenLeaseFilesByDistribution)
{
    nmServer("eth0", "192.168.1.254");
    nmServer("eth5", "not-an-address");
    m_dir.write("var/lib/dhcp/dhclient.leases", lease("10.1.2.3", "10.1.2.1") + lease("10.5.5.5", "10.5.5.1"));
    m_dir.write("var/lib/dhclient/dhclient.leases", lease("10.1.2.3", "10.1.2.100") + lease("10.5.5.5", "10.5.5.100"));
    // Without this pid file the lease files would not be consulted, as the next test shows.
    m_dir.write("var/run/dhclient.pid", "42\n");

    struct Case {
        const char* what;
        const char* distribution;
        const char* address;
        long status;
        const char* server;
    };
    // The first case runs as Debian, where the lease file step is not implemented, so its success
    // can come from NetworkManager alone. The IPv6 case is refused although fd00::3 is an address
    // of eth0.
    const Case cases[] = {
        {"NetworkManager answers", "Debian GNU/Linux", "10.1.2.3", 0, "192.168.1.254"},
        {"IPv6 is not asked", "Ubuntu", "fd00::3", NETINTERFACE_ERROR_IPV6_NOT_SUPPORTED, "0.0.0.0"},
        {"unusable answer, Ubuntu lease", "Ubuntu", "10.5.5.5", 0, "10.5.5.1"},
        {"unusable answer, Red Hat lease", "Red Hat Enterprise Linux", "10.5.5.5", 0, "10.5.5.100"},
        // The lease files' names are fixed for these two only.
        {"unusable answer, Debian", "Debian GNU/Linux", "10.5.5.5", NETINTERFACE_ERROR_NOT_IMPLEMENTED, "0.0.0.0"},
        {"not an interface address, Ubuntu", "Ubuntu", "10.7.7.7", NETINTERFACE_ERROR_DHCP_SERVER_NOT_FOUND, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        distribution(c.distribution);
        CIPAddr server = addr("1.2.3.4");
        EXPECT_EQ(c.status, m_ni.GetDhcpServerAddress(addr(c.address), server));
        EXPECT_EQ(c.server, addressText(server));
    }
}

// No device is published here, so each lookup falls through to the lease files. The steps build on
// each other: files added earlier stay in place for the later calls.
TEST_F(DhcpServerTest, LeaseFilesNeedARunningClient)
{
    distribution("Ubuntu");
    CIPAddr server;
    EXPECT_EQ(NETINTERFACE_ERROR_NOT_APPLICABLE, m_ni.GetDhcpServerAddress(addr("10.1.2.3"), server));

    m_dir.write("var/run/dhclient.pid", "42\n");
    // With a client running but no lease file to open, the status changes from not applicable to
    // unexpected.
    EXPECT_EQ(NETINTERFACE_ERROR_UNEXPECTED, m_ni.GetDhcpServerAddress(addr("10.1.2.3"), server));

    // The older client's directory is the second choice.
    m_dir.write("var/lib/dhcp3/dhclient.leases", lease("10.1.2.3", "10.1.2.33"));
    EXPECT_EQ(0, m_ni.GetDhcpServerAddress(addr("10.1.2.3"), server));
    EXPECT_EQ("10.1.2.33", addressText(server));
    m_dir.write("var/lib/dhcp/dhclient.leases", lease("10.1.2.3", "10.1.2.44"));
    EXPECT_EQ(0, m_ni.GetDhcpServerAddress(addr("10.1.2.3"), server));
    EXPECT_EQ("10.1.2.44", addressText(server));

    distribution("Debian GNU/Linux");
    // Calls the lease file step directly, so NetworkManager plays no part. The pid file and both
    // lease files exist, yet Debian still gets not implemented.
    EXPECT_EQ(NETINTERFACE_ERROR_NOT_IMPLEMENTED, m_ni.getDhcpServerFromDhcpLeaseFile(addr("10.1.2.3"), server));
}

}  // namespace
