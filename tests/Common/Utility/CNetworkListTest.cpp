/*
 * Exercises network and address lists from text literals, mostly by comparing their printed form,
 * which shows content and order at once. Small helpers parse the literals and build lists; the
 * tests then cover how two networks relate, what adding accepts or merges, removal and filtering
 * by address family, and comparison and replacement of whole lists. Network entries are handed out
 * as pointers, so the replacement test also checks which object ends up in which list.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/CIPAddrList.h"
#include "Common/Utility/CNetworkList.h"

namespace {

// The constructor reports a parse failure through rc. EXPECT is used because a fatal ASSERT cannot
// return from a function with a result, so a bad literal is reported and the test carries on.
CIPAddr ip(const char* text)
{
    long rc = 0;
    CIPAddr addr(rc, text);
    EXPECT_EQ(0, rc) << text;
    return addr;
}

// "10.0.0.0/255.0.0.0" or "FE80::/FFFF:FFFF:FFFF:FFFF::"
NETWORK net(const std::string& text)
{
    // The part after the slash is parsed as a full address, so masks must be spelled out. Without
    // a slash, npos + 1 wraps to 0 and both fields would get the whole text.
    const size_t slash = text.find('/');
    NETWORK n;
    n.network = ip(text.substr(0, slash).c_str());
    n.subnet = ip(text.substr(slash + 1).c_str());
    return n;
}

// Entries go through AddNetwork and each must return 0, so a duplicate or invalid literal fails
// here and not later in a confusing comparison.
CNetworkList listOf(const std::vector<std::string>& texts)
{
    CNetworkList list;
    for (const std::string& t : texts) {
        const NETWORK n = net(t);
        EXPECT_EQ(0, list.AddNetwork(n.network, n.subnet)) << t;
    }
    return list;
}

CIPAddrList addrsOf(const std::vector<const char*>& texts)
{
    CIPAddrList list;
    for (const char* t : texts) {
        list.push_back(ip(t));
    }
    return list;
}

}  // namespace

TEST(CNetworkListTest, NetworkRelations)
{
    struct Case {
        const char* first;
        const char* second;
        bool sameNet;
        bool subnet;  // first strictly inside second
    } cases[] = {
        {"10.1.0.0/255.255.0.0", "10.0.0.0/255.0.0.0", false, true},
        {"10.0.0.0/255.0.0.0", "10.0.0.0/255.0.0.0", true, false},
        {"11.0.0.0/255.255.0.0", "10.0.0.0/255.0.0.0", false, false},
        {"10.1.0.0/255.255.0.0", "0.0.0.0/0.0.0.0", false, true},
        {"10.1.0.0/255.255.0.0", "10.0.0.0/0.0.0.0", false, false},
        {"0.0.0.0/0.0.0.0", "0.0.0.0/0.0.0.0", true, false},
        {"10.0.0.1/255.255.255.0", "10.0.0.200/255.255.255.0", true, false},
        {"10.0.0.1/255.255.255.0", "10.0.0.1/255.255.255.128", false, false},
        {"10.0.0.0/255.0.255.0", "10.0.0.0/255.255.0.0", false, false},  // mask bits not a superset
        {"2001:DB8:1::/FFFF:FFFF:FFFF::", "2001:DB8::/FFFF:FFFF::", false, true},
        {"2001:DB8::1/FFFF:FFFF::", "2001:DB8::2/FFFF:FFFF::", true, false},
        {"2001:DB9::/FFFF:FFFF:FFFF::", "2001:DB8::/FFFF:FFFF::", false, false},
        {"10.0.0.0/FFFF::", "10.0.0.0/255.0.0.0", false, false},  // inconsistent network
        {"10.0.0.0/255.0.0.0", "::/FFFF::", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " , " + c.second);
        const NETWORK a = net(c.first), b = net(c.second);
        // Sameness is checked in both directions, and IsSupernet with swapped arguments has to
        // mirror IsSubnet. No row expects both relations, because equal networks are not subnets
        // of each other.
        EXPECT_EQ(c.sameNet, CNetworkList::IsSameNet(a, b));
        EXPECT_EQ(c.sameNet, CNetworkList::IsSameNet(b, a));
        EXPECT_EQ(c.subnet, CNetworkList::IsSubnet(a, b));
        EXPECT_EQ(c.subnet, CNetworkList::IsSupernet(b, a));
    }
}

TEST(CNetworkListTest, AddingNetworks)
{
    CNetworkList list = listOf({"10.0.0.0/255.255.255.0"});
    // A wider mask for the same network address widens the entry.
    EXPECT_EQ(NETWORKLIST_ERROR_ALREADY_IN_LIST, list.AddNetwork(ip("10.0.0.0"), ip("255.255.0.0")));
    // The entry went from /24 to /16 although the status said it was already in the list, so that
    // status does not mean the list is unchanged.
    EXPECT_EQ("10.0.0.0/16", list.ToString());
    // The narrower mask gets the same status, but this time the wider entry stays as it is.
    EXPECT_EQ(NETWORKLIST_ERROR_ALREADY_IN_LIST, list.AddNetwork(ip("10.0.0.0"), ip("255.255.255.0")));
    EXPECT_EQ("10.0.0.0/16", list.ToString());

    // The local-LAN marker is appended every time and blocks nothing.
    CNetworkList lan;
    EXPECT_EQ(0, lan.AddNetwork(ip("0.0.0.0"), ip("255.255.255.255")));
    // The repeat returns 0 where an ordinary duplicate would be reported as already in the list.
    EXPECT_EQ(0, lan.AddNetwork(ip("0.0.0.0"), ip("255.255.255.255")));
    EXPECT_EQ(0, lan.AddNetwork(ip("10.1.0.0"), ip("255.255.0.0")));
    EXPECT_EQ(3u, lan.size());
    EXPECT_TRUE(lan.ContainsLocalLanSplitExcludeNetwork());
    EXPECT_FALSE(list.ContainsLocalLanSplitExcludeNetwork());

    // The address and the mask must belong to the same family.
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES, list.AddNetwork(ip("10.2.0.0"), ip("FFFF::")));
    EXPECT_EQ(0, list.AddNetwork("FE80::", "FFFF:FFFF:FFFF:FFFF::"));
    // The mask has only three octets, so it fails as text before any network is formed.
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, list.AddNetwork("10.3.0.0", "255.255.0"));
    // A mask whose one bits do not stand together names no network.
    for (const auto& bad : std::vector<std::pair<const char*, const char*>>{
             {"10.4.0.0", "255.0.255.0"},
             {"10.5.0.0", "255.255.0.255"},
             {"10.6.0.0", "255.254.255.0"},
             {"10.7.0.0", "0.0.0.255"},
             {"2001:DB8::", "FFFF:0:FFFF::"},
             {"2001:DB8::", "FFFF:FFFF:FFFF:FFFF:0:0:0:1"},
         }) {
        EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, list.AddNetwork(bad.first, bad.second)) << bad.second;
        EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, list.AddNetwork(ip(bad.first), ip(bad.second))) << bad.second;
    }
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, list.AddNetwork(nullptr, "255.255.0.0"));
    // None of the refused additions above left anything behind.
    EXPECT_EQ("10.0.0.0/16, FE80::/64", list.ToString());
    // An index at or past the size gives null: the empty list has no entry 0, and this list of two
    // has no entry 2.
    EXPECT_EQ(nullptr, CNetworkList().GetNetworkFromList(0));
    ASSERT_NE(nullptr, list.GetNetworkFromList(1));
    EXPECT_TRUE(list.GetNetworkFromList(1)->network.isIPv6Addr());
    EXPECT_EQ(nullptr, list.GetNetworkFromList(2));

    // Addresses become host networks; duplicates are skipped.
    CNetworkList hosts;
    CIPAddrList addrs = addrsOf({"192.168.1.5", "2001:DB8::1/64", "192.168.1.5"});
    EXPECT_EQ(0, hosts.AddAddressList(addrs));
    // The IPv4 host prints without a prefix length, while the IPv6 address keeps its own /64 and
    // its host bits. Skipping the repeated address still counted as success.
    EXPECT_EQ("192.168.1.5, 2001:DB8:0:0:0:0:0:1/64", hosts.ToString());
}

TEST(CNetworkListTest, TextRemovalAndFamilies)
{
    CNetworkList list = listOf({"10.0.0.0/255.0.0.0", "192.168.1.5/255.255.255.255", "FE80::/FFFF:FFFF:FFFF:FFFF::"});
    EXPECT_EQ("10.0.0.0/8, 192.168.1.5, FE80::/64", list.ToString());
    EXPECT_EQ("", CNetworkList().ToString());

    // AF_NONE is the odd row: counting gives 2, the same as AF_IPV4 on this data, yet clearing
    // removes nothing. A count for that family therefore does not predict what ClearMatching takes
    // out.
    struct Count {
        ADDR_FAMILY family;
        size_t counted;
        size_t leftAfterClear;
    } counts[] = {{AF_ANY, 3, 0}, {AF_IPV4, 2, 1}, {AF_IPV6, 1, 2}, {AF_NONE, 2, 3}};
    for (const Count& c : counts) {
        // Clearing changes the list, so each row works on a fresh copy.
        CNetworkList copy = list;
        EXPECT_EQ(c.counted, copy.CountMatching(c.family)) << c.family;
        copy.ClearMatching(c.family);
        EXPECT_EQ(c.leftAfterClear, copy.size()) << c.family;
    }
    CIPAddrList addrs = addrsOf({"10.0.0.1", "FE80::1", "10.0.0.2"});
    EXPECT_EQ(3u, addrs.CountMatching(AF_ANY));
    EXPECT_EQ(2u, addrs.CountMatching(AF_NONE));
    EXPECT_EQ(1u, addrs.CountMatching(AF_IPV6));
    // Address lists follow the same rule: AF_NONE counted two entries but clears none.
    addrs.ClearMatching(AF_NONE);
    EXPECT_EQ(3u, addrs.size());
    addrs.ClearMatching(AF_IPV4);
    EXPECT_EQ("FE80::1", addrs.GetAddrListString());

    // Removal takes every entry of the same net, and nothing matching is fine.
    EXPECT_EQ(0, list.RemoveNetwork("10.200.0.0", "255.0.0.0"));
    EXPECT_EQ(0, list.RemoveNetwork("11.0.0.0", "255.0.0.0"));
    EXPECT_EQ("192.168.1.5, FE80::/64", list.ToString());
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES, list.RemoveNetwork(ip("FE80::"), ip("255.0.0.0")));
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, list.RemoveNetwork("FE80::", "nonsense"));
    // Both failed removals left the remaining entries in place.
    EXPECT_EQ(2u, list.size());
}

TEST(CNetworkListTest, ContainmentEqualityAndReplacement)
{
    const CNetworkList ab = listOf({"10.0.0.0/255.0.0.0", "172.16.0.0/255.240.0.0"});
    const CNetworkList ba = listOf({"172.16.0.0/255.240.0.0", "10.0.0.0/255.0.0.0"});
    const CNetworkList a = listOf({"10.0.0.0/255.0.0.0"});
    // Equality ignores order, as the two lists hold the same networks in opposite order.
    EXPECT_TRUE(ab == ba);
    EXPECT_FALSE(ab == a);
    EXPECT_TRUE(ab.ContainsNetworkList(a));
    EXPECT_FALSE(a.ContainsNetworkList(ab));
    EXPECT_TRUE(a.ContainsNetworkList(CNetworkList()));
    EXPECT_FALSE(ab.ContainsNetwork(net("10.0.0.0/255.255.0.0")));

    CNetworkList self = ab;
    // An assignment that emptied the target before copying would lose everything here.
    self = self;
    EXPECT_TRUE(self == ab);

    CNetworkList current = listOf({"10.0.0.0/255.0.0.0", "172.16.0.0/255.240.0.0"});
    CNetworkList incoming = listOf({"172.16.0.0/255.240.0.0", "192.168.0.0/255.255.0.0"});
    CNetworkList dropped = listOf({"1.0.0.0/255.0.0.0"});
    // Kept so that the check after the replacement can compare object identity, not just equal
    // content.
    NETWORK* incomingB = incoming.front();
    current.ReplaceWith(incoming, dropped);
    EXPECT_EQ("172.16.0.0/12, 192.168.0.0/16", current.ToString());
    EXPECT_EQ(incomingB, current.front());  // the argument's object, not a copy
    EXPECT_TRUE(incoming.empty());
    EXPECT_EQ("10.0.0.0/8", dropped.ToString());
    // Replacing a list with itself keeps both entries and drops none, but still empties the output
    // list.
    current.ReplaceWith(current, dropped);
    EXPECT_EQ(2u, current.size());
    EXPECT_TRUE(dropped.empty());
}

TEST(CIPAddrListTest, AddRemoveAndDifferences)
{
    CIPAddrList list;
    EXPECT_EQ(0, list.AddAddress(ip("10.0.0.1")));
    EXPECT_EQ(IPADDRLIST_ERROR_ALREADY_IN_LIST, list.AddAddress(ip("10.0.0.1:53")));
    EXPECT_EQ(0, list.AddAddress(ip("FE80::1")));
    EXPECT_EQ(0, list.AddAddress(ip("FE80::1/64")));  // another prefix length is another address
    EXPECT_EQ(0, list.AddAddress(ip("10.0.0.2")));
    EXPECT_EQ("10.0.0.1, FE80::1, FE80::1/64, 10.0.0.2", list.GetAddrListString());
    EXPECT_EQ("", CIPAddrList().GetAddrListString());

    CIPAddrList withDup = list;
    // push_back skips the duplicate check, which sets up two equal entries; the removal below has
    // to take both.
    withDup.push_back(ip("10.0.0.1"));
    withDup.RemoveAddress(ip("10.0.0.1"));
    EXPECT_EQ("FE80::1, FE80::1/64, 10.0.0.2", withDup.GetAddrListString());
    withDup.RemoveAddressList(addrsOf({"FE80::1/64", "1.1.1.1"}));
    EXPECT_EQ("FE80::1, 10.0.0.2", withDup.GetAddrListString());

    EXPECT_TRUE(list.Contains(withDup));
    EXPECT_FALSE(withDup.Contains(list));
    EXPECT_TRUE(withDup.Contains(CIPAddrList()));
    EXPECT_TRUE(addrsOf({"1.1.1.1", "2.2.2.2"}) == addrsOf({"2.2.2.2", "1.1.1.1"}));
    EXPECT_FALSE(addrsOf({"1.1.1.1"}) == addrsOf({"1.1.1.1", "2.2.2.2"}));

    const CIPAddrList mine = addrsOf({"10.0.0.1", "10.0.0.2"});
    // Both outputs start with an unrelated address to show that GetDifferences replaces their
    // contents.
    CIPAddrList added = addrsOf({"9.9.9.9"}), removed = addrsOf({"9.9.9.9"});
    mine.GetDifferences(addrsOf({"10.0.0.2", "10.0.0.3"}), added, removed);
    EXPECT_EQ("10.0.0.3", added.GetAddrListString());
    EXPECT_EQ("10.0.0.1", removed.GetAddrListString());
    list.Reset();
    EXPECT_TRUE(list.empty());
}
