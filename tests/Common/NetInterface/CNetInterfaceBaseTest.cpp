// The record-level queries of the inspector, over a fixed enumeration.
#include "Common/NetInterface/CNetInterfaceBase.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/AddressTexts.h"
#include "support/FixedNetInterface.h"

namespace {

using testsupport::addr;
using testsupport::canonical;
using testsupport::FixedNetInterface;
using testsupport::texts;

std::vector<std::string> listTexts(const CIPAddrList& rList) { return texts(rList); }

// eth0 with two IPv4 addresses and one IPv6 address, eth1 with one IPv4
// address, a link-local pair and the loopback interface.
void fill(FixedNetInterface& rNi)
{
    rNi.add("10.0.0.5", "eth0", 2, 24, {"10.0.0.53", "fd00::53", "10.0.0.54"}, "corp.example", true)
        .add("10.0.1.5", "eth0", 2, 24, {"10.0.1.53", "fd00::153"}, "corp.example", true)
        .add("fd00::5", "eth0", 2, 64, {"10.0.0.53", "fd00::53"}, "corp.example", true)
        .add("192.168.7.2", "eth1", 3, 16, {"192.168.7.1"}, "home.example", false)
        .add("fe80::1", "eth1", 3, 64, {"fd00::99"})
        .add("169.254.3.4", "eth2", 4, 16)
        .add("127.0.0.2", "lo", 1, 8)
        .add("::1", "lo", 1, 128)
        .add("127.0.0.1", "lo", 1, 8);
}

TEST(CNetInterfaceBase, DnsServersOfAnAddressAreThoseOfItsFamily)
{
    FixedNetInterface ni;
    fill(ni);
    struct Case {
        const char* address;
        std::vector<std::string> servers;
    };
    const Case cases[] = {
        {"10.0.0.5", {"10.0.0.53", "10.0.0.54"}},
        {"fd00::5", {"fd00::53"}},
        {"10.0.1.5", {"10.0.1.53"}},
        {"10.9.9.9", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Starts with one element, so the comparison also shows that the call replaces what the
        // caller passed in.
        std::vector<CIPAddr> servers(1);
        EXPECT_EQ(0, ni.GetDnsServers(addr(c.address), servers));
        EXPECT_EQ(canonical(c.servers), texts(servers));
    }

    // Over a list: every listed record's servers of its own family, in
    // record order, duplicates kept.
    CIPAddrList list;
    list.AddAddress(addr("fd00::5"));
    list.AddAddress(addr("10.0.0.5"));
    list.AddAddress(addr("192.168.7.2"));
    std::vector<CIPAddr> servers;
    EXPECT_EQ(0, ni.GetDnsServers(list, servers));
    EXPECT_EQ(canonical({"10.0.0.53", "10.0.0.54", "fd00::53", "192.168.7.1"}), texts(servers));
    for (const auto& call : ni.calls()) {
        EXPECT_TRUE(call.dns);
        EXPECT_TRUE(call.ignoreLoopback);
    }
}

TEST(CNetInterfaceBase, ValidInterfacesMarkEachLocalAddress)
{
    FixedNetInterface ni;
    fill(ni);
    // The starting values are the reverse of the right answers, so both flags have to be written.
    // One address that is not local is enough to make the overall result false.
    std::map<CIPAddr, bool> keys{{addr("10.0.1.5"), false}, {addr("10.9.9.9"), true}};
    EXPECT_FALSE(ni.AreValidInterfaces(keys));
    EXPECT_TRUE(keys[addr("10.0.1.5")]);
    EXPECT_FALSE(keys[addr("10.9.9.9")]);

    std::map<CIPAddr, bool> local{{addr("10.0.1.5"), false}, {addr("fd00::5"), false}};
    EXPECT_TRUE(ni.AreValidInterfaces(local));
    std::map<CIPAddr, bool> none;
    EXPECT_TRUE(ni.AreValidInterfaces(none));

    EXPECT_TRUE(ni.IsValidInterface(addr("192.168.7.2")));
    // Loopback records are not among the queried ones.
    EXPECT_FALSE(ni.IsValidInterface(addr("127.0.0.1")));
}

TEST(CNetInterfaceBase, IndexesAndAddressesOfAnInterface)
{
    FixedNetInterface ni;
    fill(ni);
    unsigned int index = 77;
    EXPECT_EQ(0, ni.GetIndex(addr("10.0.0.5"), index));
    EXPECT_EQ(2u, index);
    // Reset to a value no record uses, so that a 2 left from the previous call cannot pass for the
    // answer.
    index = 77;
    EXPECT_EQ(0, ni.GetIndex(addr("10.0.1.5"), index));
    EXPECT_EQ(2u, index);
    EXPECT_EQ(0, ni.GetIndex(addr("fe80::1"), index));
    EXPECT_EQ(3u, index);
    index = 77;
    EXPECT_EQ(NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE, ni.GetIndex(addr("10.9.9.9"), index));
    EXPECT_EQ(77u, index);

    struct Case {
        unsigned int index;
        ADDR_FAMILY family;
        std::vector<std::string> addresses;
    };
    // AF_NONE and the unknown index 9 both give status 0 with an empty list, so a caller cannot
    // tell from the status that an interface does not exist.
    const Case cases[] = {
        {2, AF_ANY, {"10.0.0.5", "10.0.1.5", "fd00::5"}},
        {2, AF_IPV4, {"10.0.0.5", "10.0.1.5"}},
        {2, AF_IPV6, {"fd00::5"}},
        {2, AF_NONE, {}},
        {9, AF_ANY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " family " + std::to_string(c.family));
        CIPAddrList list;
        list.AddAddress(addr("1.1.1.1"));
        EXPECT_EQ(0, ni.GetAdapterAddresses(c.index, c.family, list));
        EXPECT_EQ(canonical(c.addresses), listTexts(list));
    }

    // Nine records less the three loopback ones leave six. The link-local fe80::1 is counted here,
    // while EnumerateActiveInterfaces drops it.
    CIPAddrList all;
    EXPECT_EQ(0, ni.EnumerateInterfaceAddr(all));
    EXPECT_EQ(6u, all.size());
    std::set<unsigned int> physical;
    EXPECT_EQ(0, ni.EnumeratePhysicalInterfaceIndexes(physical));
    EXPECT_EQ(std::set<unsigned int>{2}, physical);
}

TEST(CNetInterfaceBase, LoopbackIsExactly127001)
{
    FixedNetInterface ni;
    fill(ni);
    unsigned int index = 0;
    std::string name;
    EXPECT_EQ(0, ni.GetLoopbackInfo(index, name));
    EXPECT_EQ("lo", name);
    EXPECT_EQ(1u, index);
    EXPECT_FALSE(ni.calls().back().ignoreLoopback);

    FixedNetInterface other;
    other.add("127.0.0.2", "lo", 1, 8).add("::1", "lo", 1, 128).add("10.0.0.5", "eth0", 2);
    EXPECT_EQ(NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND, other.GetLoopbackInfo(index, name));
}

TEST(CNetInterfaceBase, ActiveInterfacesDropOnlyIPv6LinkLocal)
{
    FixedNetInterface ni;
    fill(ni);
    std::vector<CNetInterfaceBase::CInterfaceInfo> active;
    EXPECT_EQ(0, ni.EnumerateActiveInterfaces(active));
    std::vector<CIPAddr> addresses;
    for (const auto& r : active) {
        addresses.push_back(r.ipAddr);
    }
    EXPECT_EQ(canonical({"10.0.0.5", "10.0.1.5", "fd00::5", "192.168.7.2", "169.254.3.4"}), texts(addresses));
    // The first record is that of 10.0.0.5. It keeps its three servers of both families, since the
    // family filter belongs to GetDnsServers and not to this query.
    EXPECT_EQ("corp.example", active[0].dnsSuffix);
    EXPECT_EQ(3u, active[0].dnsServerList.size());
    EXPECT_TRUE(ni.calls().back().dns);
}

TEST(CNetInterfaceBase, FailedEnumerationAnswersPerQuery)
{
    // The queries below pass this status on, except that the single-address GetDnsServers reports
    // NETINTERFACE_ERROR_IF_ENUM_FAILED instead and the two validity checks, which return bool,
    // answer false.
    const long failure = NETINTERFACE_ERROR_UNEXPECTED;
    FixedNetInterface ni;
    fill(ni);
    ni.failWith(failure);
    unsigned int index = 0;
    std::string name;
    // The containers start out filled to show what a failure does to them: servers, list and
    // physical are emptied, active keeps its two elements, and the flag in keys turns false.
    std::vector<CIPAddr> servers(1);
    CIPAddrList list;
    list.AddAddress(addr("1.1.1.1"));
    std::set<unsigned int> physical{5};
    std::vector<CNetInterfaceBase::CInterfaceInfo> active(2);
    std::map<CIPAddr, bool> keys{{addr("10.0.0.5"), true}};

    EXPECT_EQ(NETINTERFACE_ERROR_IF_ENUM_FAILED, ni.GetDnsServers(addr("10.0.0.5"), servers));
    EXPECT_TRUE(servers.empty());
    EXPECT_EQ(failure, ni.GetDnsServers(list, servers));
    EXPECT_EQ(failure, ni.GetIndex(addr("10.0.0.5"), index));
    EXPECT_EQ(failure, ni.GetLoopbackInfo(index, name));
    EXPECT_EQ(failure, ni.GetAdapterAddresses(2, AF_ANY, list));
    EXPECT_TRUE(list.empty());
    // Filled again because the call before emptied it; otherwise the next check would pass even if
    // EnumerateInterfaceAddr cleared nothing.
    list.AddAddress(addr("1.1.1.1"));
    EXPECT_EQ(failure, ni.EnumerateInterfaceAddr(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(failure, ni.EnumeratePhysicalInterfaceIndexes(physical));
    EXPECT_TRUE(physical.empty());
    EXPECT_EQ(failure, ni.EnumerateActiveInterfaces(active));
    EXPECT_EQ(2u, active.size());
    EXPECT_FALSE(ni.IsValidInterface(addr("10.0.0.5")));
    EXPECT_FALSE(ni.AreValidInterfaces(keys));
    EXPECT_FALSE(keys.begin()->second);
}

TEST(CNetInterfaceBase, OSGeneratedDnsServers)
{
    const std::pair<const char*, bool> cases[] = {
        {"fec0:0:0:ffff::1", true}, {"fec0:0:0:ffff::2", true}, {"FEC0::FFFF:0:0:0:3", true},
        {"fec0:0:0:ffff::3", true}, {"fec0:0:0:ffff::4", false}, {"10.0.0.1", false}, {"0.0.0.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, CNetInterfaceBase::IsOSGeneratedDnsServer(addr(c.first))) << c.first;
    }
}

TEST(CNetInterfaceBase, MacText)
{
    FixedNetInterface ni;
    const unsigned char mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::string text = "old";
    ni.convertMacCharArrayToTstring(mac, 6, text);
    EXPECT_EQ("00-1a-2b-3c-4d-5e", text);
    ni.convertMacCharArrayToTstring(mac, 0, text);
    EXPECT_EQ("", text);
}

TEST(CNetInterface, NameAndMaskLookupsOverRecords)
{
    FixedNetInterface ni;
    fill(ni);
    std::string name = "unchanged";
    // Index 0 names no interface, though every record holds 0 as the other
    // family's index.
    EXPECT_EQ(NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE, ni.GetAssociatedInterfaceName(0ul, name));
    EXPECT_EQ("unchanged", name);
    EXPECT_EQ(0, ni.GetAssociatedInterfaceName(3ul, name));
    EXPECT_EQ("eth1", name);
    EXPECT_EQ(NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE, ni.GetAssociatedInterfaceName(9ul, name));
    EXPECT_EQ(0, ni.GetAssociatedInterfaceName(addr("fd00::5"), name));
    EXPECT_EQ("eth0", name);
    EXPECT_EQ(NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND, ni.GetAssociatedInterfaceName(addr("10.9.9.9"), name));

    CIPAddr mask;
    EXPECT_EQ(0, ni.GetAssociatedIPMask(addr("192.168.7.2"), mask));
    EXPECT_EQ("255.255.0.0", testsupport::addressText(mask));
    EXPECT_EQ(0, ni.GetAssociatedIPMask(addr("fd00::5"), mask));
    EXPECT_EQ("ffff:ffff:ffff:ffff::", testsupport::addressText(mask));
    EXPECT_EQ(NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND, ni.GetAssociatedIPMask(addr("10.9.9.9"), mask));
}

}  // namespace
