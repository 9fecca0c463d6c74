// The default gateway of an interface address, from route tables written by
// hand in the kernel's format under a seam /proc root.
#include "Common/NetInterface/RouteFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "TestSeams.h"
#include "support/AddressTexts.h"
#include "support/FixedNetInterface.h"
#include "support/TempDir.h"

namespace {

using testsupport::addr;
using testsupport::addressText;

// The IPv4 table starts with this line and the reader skips the first line whatever it holds; the
// IPv6 table has no such line.
const std::string kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// An all-zero IPv6 address in the table's form: 16 bytes as 32 hex digits without colons.
const char kZero[] = "00000000000000000000000000000000";

std::string v4Route(const char* pIf, const char* pDest, const char* pGateway, const char* pMask)
{
    return std::string(pIf) + "\t" + pDest + "\t" + pGateway + "\t0003\t0\t0\t100\t" + pMask + "\t0\t0\t0\n";
}

// Makes one line of the IPv6 table, where the interface name comes last. Unlike IPv4, the hex
// digits follow the order of the address, and the prefix length is hex too: "40" means 64.
std::string v6Route(const char* pDest, const char* pPrefix, const char* pNextHop, const char* pIf)
{
    return std::string(pDest) + " " + pPrefix + " " + kZero + " 00 " + pNextHop + " 00000400 00000001 00000000 00000003     " + pIf + "\n";
}

class GatewayTest : public ::testing::Test {
protected:
    // The seam root is set before Reload so that the lookups read the tables under m_dir.
    void SetUp() override
    {
        setenv("QUILLON_TEST_PROC_ROOT", m_dir.file("proc").c_str(), 1);
        TestSeams::Reload();
        // The name eth1 is the beginning of eth10, so a lookup that compared only the start of a
        // name would mix up their routes. Each has an IPv4 and an IPv6 address, and eth1 also has
        // a link-local one of each family.
        m_ni.add("192.168.1.20", "eth1", 2)
            .add("10.0.0.20", "eth10", 3)
            .add("2001:db8::20", "eth1", 2, 64)
            .add("2001:db8:a::20", "eth10", 3, 64)
            .add("169.254.1.1", "eth1", 2, 16)
            .add("fe80::20", "eth1", 2, 64);
    }
    // Removes the root and reloads, so that later tests do not read tables from this test's
    // directory.
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_PROC_ROOT");
        TestSeams::Reload();
    }

    TempDir m_dir;
    testsupport::FixedNetInterface m_ni;
};

// The lookup goes from the address to its interface, then to that interface's default route in the
// table of the address's family.
TEST_F(GatewayTest, RouteTables)
{
    struct Case {
        const char* what;
        const char* address;
        const char* file;       // "route" or "ipv6_route"; null: no file
        std::string content;
        long status;
        const char* gateway;
    };
    const Case cases[] = {
        {"default route", "192.168.1.20", "route",
         kHeader + v4Route("eth1", "00000000", "0101A8C0", "00000000"), 0, "192.168.1.1"},
        {"eth10's route is not eth1's", "192.168.1.20", "route",
         kHeader + v4Route("eth10", "00000000", "0A0A0A0A", "00000000") + v4Route("eth1", "00000000", "0101A8C0", "00000000"),
         0, "192.168.1.1"},
        {"eth10 alone", "192.168.1.20", "route", kHeader + v4Route("eth10", "00000000", "0A0A0A0A", "00000000"), 0,
         "0.0.0.0"},
        {"eth10's own", "10.0.0.20", "route",
         kHeader + v4Route("eth1", "00000000", "0101A8C0", "00000000") + v4Route("eth10", "00000000", "0100000A", "00000000"),
         0, "10.0.0.1"},
        {"non-zero mask", "192.168.1.20", "route", kHeader + v4Route("eth1", "00000000", "0101A8C0", "00FFFFFF"), 0,
         "0.0.0.0"},
        {"non-zero destination", "192.168.1.20", "route", kHeader + v4Route("eth1", "0001A8C0", "0101A8C0", "00000000"), 0,
         "0.0.0.0"},
        {"the first line is the header", "192.168.1.20", "route", v4Route("eth1", "00000000", "0101A8C0", "00000000"), 0,
         "0.0.0.0"},
        {"short and junk lines skipped", "192.168.1.20", "route",
         kHeader + std::string("eth1 00000000 0101A8C0\n\x01\x02garbage\n") + v4Route("eth1", "00000000", "FE01A8C0", "00000000"), 0,
         "192.168.1.254"},
        {"empty route file", "192.168.1.20", "route", "", NETINTERFACE_ERROR_ROUTE_FILE_READ_FAILED, "0.0.0.0"},
        {"no route file", "192.168.1.20", nullptr, "", NETINTERFACE_ERROR_ROUTE_FILE_OPEN_FAILED, "0.0.0.0"},
        {"IPv6 default route on the first line", "2001:db8::20", "ipv6_route",
         v6Route(kZero, "00", "fe800000000000000000000000000001", "eth1"), 0, "fe80::1"},
        {"IPv6 eth10's route is not eth1's", "2001:db8::20", "ipv6_route",
         v6Route(kZero, "00", "fe80000000000000000000000000000a", "eth10") +
             v6Route(kZero, "00", "20010db8000000000000000000000001", "eth1"),
         0, "2001:db8::1"},
        {"IPv6 eth10's own", "2001:db8:a::20", "ipv6_route",
         v6Route(kZero, "00", "fe800000000000000000000000000001", "eth1") +
             v6Route(kZero, "00", "fe80000000000000000000000000000a", "eth10"),
         0, "fe80::a"},
        {"IPv6 next hop all zero", "2001:db8::20", "ipv6_route", v6Route(kZero, "00", kZero, "eth1"), 0, "0.0.0.0"},
        {"IPv6 prefix not zero", "2001:db8::20", "ipv6_route",
         v6Route("20010db8000000000000000000000000", "40", "fe800000000000000000000000000001", "eth1"), 0, "0.0.0.0"},
        {"IPv6 next hop no address", "2001:db8::20", "ipv6_route",
         v6Route(kZero, "00", "fe80zzzz000000000000000000000001", "eth1"), IPADDR_ERROR_INVALID_IP_ADDRESS, "0.0.0.0"},
        {"IPv6 empty file", "2001:db8::20", "ipv6_route", "", NETINTERFACE_ERROR_ROUTE_FILE_READ_FAILED, "0.0.0.0"},
        // Link-local addresses have no default route of their own: no file is read.
        {"IPv4 link-local", "169.254.1.1", nullptr, "", 0, "0.0.0.0"},
        {"IPv6 link-local", "fe80::20", nullptr, "", 0, "0.0.0.0"},
        {"not an interface address", "10.9.9.9", "route", kHeader, NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both tables are removed first, or a case without a file would find the one left by the
        // case before. Removing a file that is not there does no harm.
        std::remove(m_dir.file("proc/net/route").c_str());
        std::remove(m_dir.file("proc/net/ipv6_route").c_str());
        if (c.file != nullptr) {
            m_dir.write(std::string("proc/net/") + c.file, c.content);
        }
        // Starting from a real address shows that the output is cleared both on errors and when
        // there is no default route.
        CIPAddr gateway = addr("1.2.3.4");
        // The link-local cases run with no table present, so a status of 0 instead of the open
        // failure shows that they do not depend on one.
        EXPECT_EQ(c.status, m_ni.GetGatewayAddress(addr(c.address), gateway));
        EXPECT_EQ(c.gateway, addressText(gateway));
    }
}

}  // namespace
