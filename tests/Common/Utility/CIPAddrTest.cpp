#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "Common/IPC/CSocketSupport.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/CNetworkList.h"

namespace {

CIPAddr parse(const char* text)
{
    long rc = 0;
    CIPAddr addr(rc, text);
    EXPECT_EQ(0, rc) << text;
    return addr;
}

// The text form built from the address bytes alone (no cached text).
std::string bytesText(const CIPAddr& addr)
{
    long rc = 0;
    CIPAddr fresh(rc, &addr.m_u, addr.isIPv6Addr() ? 16 : 4);
    return fresh.getIPAddrStr();
}

void expectDefault(const CIPAddr& addr)
{
    EXPECT_FALSE(addr.isIPv6Addr());
    EXPECT_TRUE(addr.isZero());
    EXPECT_EQ(128u, addr.getIPv6PrefixLength());
    EXPECT_TRUE(addr.isDefaultAddressString());
    EXPECT_STREQ("0.0.0.0", addr.getIPAddrStr());
}

}  // namespace

TEST(CIPAddrTest, TextChecks)
{
    const std::string eightGroups = "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";
    struct Case {
        std::string text;
        bool v6;
        bool v4;
    } cases[] = {
        {"::", true, false},
        {"::1", true, false},
        {"fe80::1", true, false},
        {"1:2:3:4:5:6:7:8", true, false},
        {eightGroups + "/128", true, false},  // 43 characters
        {eightGroups + "/0128", false, false},  // 44 characters
        {":::1", false, false},
        {"1::2::3", false, false},
        {"1:2:3:4:5:6:7", false, false},
        {"1:2:3:4:5:6:7:8:9", false, false},
        {"FE80:", false, false},
        {"FE80::1:", false, false},
        {"::FFFF:1.2.3.4", false, false},
        {"FE80::1%eth0", false, false},
        {"12345::1", false, false},
        {"FE80::1/64/1", false, false},
        {"192.168.1.1", false, true},
        {"192.168.001.001", false, true},
        {"192.168.0001.001", false, false},  // 16 characters before any colon
        {"192.168.1", false, false},
        {"192.168.1.256", false, false},
        {"1.2.3.4.5", false, false},
        {"a.1.2.3", false, false},
        {"1.2.3.", false, false},
        {"10.0.0.1:8080", false, true},
        // "::" may stand for a single group at either end of a full address.
        {"::1:2:3:4:5:6:7", true, false},
        {"1:2:3:4:5:6:7::", true, false},
        {"1:2:3:4::5:6:7:8", false, false},
        // Nothing but a port may follow an IPv4 address.
        {"10.0.0.1:65535", false, true},
        {"10.0.0.1:65536", false, false},
        {"10.0.0.1:", false, false},
        {"10.0.0.1:80x", false, false},
        {"10.0.0.1:80 ", false, false},
        {"10.0.0.1:123456", false, false},
        {"1.2.3.4 ", false, false},
        {"1.2.3.4\n", false, false},
        {"1.2.3.4\r\n", false, false},
        {"1.2.3.4\t", false, false},
        {"1. 2.3.4", false, false},
        {"1.2.3 .4", false, false},
        {" 1.2.3.4", false, false},
        {"1.2.3.4.5:80", false, false},  // a ':' does not excuse extra text
        {"1.2.3.4x:80", false, false},
        {"1.2.3.0x4", false, false},
        {"1.2.3.-0", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v6, CIPAddr::IsIPv6Address(c.text.c_str())) << c.text;
        EXPECT_EQ(c.v4, CIPAddr::IsIPv4Address(c.text.c_str())) << c.text;
    }
    EXPECT_FALSE(CIPAddr::IsIPv6Address(nullptr));
    EXPECT_FALSE(CIPAddr::IsIPv4Address(nullptr));
}

TEST(CIPAddrTest, ParsesTextStrictly)
{
    struct Case {
        const char* text;
        long status;
        bool v6;
        const char* cached;  // the text form after parsing
        const char* bytes;   // the address the text stands for
        unsigned prefix;
    } cases[] = {
        {"fe80::1", 0, true, "FE80::1", "FE80:0:0:0:0:0:0:1", 128},
        {"FE80::1/64", 0, true, "FE80::1/64", "FE80:0:0:0:0:0:0:1", 64},
        {"FE80::1/128", 0, true, "FE80::1/128", "FE80:0:0:0:0:0:0:1", 128},
        {"::/0", 0, true, "::/0", "0:0:0:0:0:0:0:0", 0},
        {"192.168.1.20", 0, false, "192.168.1.20", "192.168.1.20", 128},
        // Decimal throughout, the port suffix kept in the text only.
        // The text kept is the canonical one, so that nothing reads it again
        // another way (octal) or carries the suffix along.
        {"10.0.0.1:8080", 0, false, "10.0.0.1", "10.0.0.1", 128},
        {"08.1.2.3", 0, false, "8.1.2.3", "8.1.2.3", 128},
        {"010.1.1.1", 0, false, "10.1.1.1", "10.1.1.1", 128},
        {"127.0.0.010", 0, false, "127.0.0.10", "127.0.0.10", 128},
        {"192.168.001.001", 0, false, "192.168.1.1", "192.168.1.1", 128},
        {"::1:2:3:4:5:6:7", 0, true, "::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7", 128},
        {"1:2:3:4:5:6:7::", 0, true, "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", 128},
        {"1.2.3.4\r\n", IPADDR_ERROR_INVALID_IP_ADDRESS, false, nullptr, nullptr, 128},
        {"1.2.3.4 ", IPADDR_ERROR_INVALID_IP_ADDRESS, false, nullptr, nullptr, 128},
        // Failures leave the default value.
        {"FE80::1/129", IPADDR_ERROR_INVALID_IP_ADDRESS, false, nullptr, nullptr, 128},
        {"FE80::1/AB", IPADDR_ERROR_INVALID_IP_ADDRESS, false, nullptr, nullptr, 128},
        {"FE80::1/", IPADDR_ERROR_INVALID_IP_ADDRESS, false, nullptr, nullptr, 128},
        {"FE80::1/6:4", IPADDR_ERROR_INVALID_IP_ADDRESS, false, nullptr, nullptr, 128},
        {"1.2.3.4.5:80", IPADDR_ERROR_INVALID_IP_ADDRESS, false, nullptr, nullptr, 128},
        {"256.1.1.1", IPADDR_ERROR_INVALID_IP_ADDRESS, false, nullptr, nullptr, 128},
        {"gw.example.com", IPADDR_ERROR_INVALID_IP_ADDRESS, false, nullptr, nullptr, 128},
        {":1:2:3:4:5:6:7", IPADDR_ERROR_INVALID_IP_ADDRESS, false, nullptr, nullptr, 128},
        {"", IPADDR_ERROR_BAD_PARAMETER, false, nullptr, nullptr, 128},
        {nullptr, IPADDR_ERROR_BAD_PARAMETER, false, nullptr, nullptr, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        long rc = -1;
        CIPAddr addr(rc, c.text);
        ASSERT_EQ(c.status, rc);
        if (c.status != 0) {
            expectDefault(addr);
            // A failed setter on a set object resets it too.
            CIPAddr reused = parse("10.9.8.7");
            EXPECT_EQ(c.status, reused.setIPAddress(c.text));
            expectDefault(reused);
            continue;
        }
        EXPECT_EQ(c.v6, addr.isIPv6Addr());
        EXPECT_STREQ(c.cached, addr.getIPAddrStr());
        EXPECT_EQ(c.bytes, bytesText(addr));
        EXPECT_EQ(c.prefix, addr.getIPv6PrefixLength());
    }
}

TEST(CIPAddrTest, ByteAndSocketAddressForms)
{
    const unsigned char v6[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0xBC, 0x01};
    const unsigned char v4[4] = {192, 0, 2, 254};
    long rc = -1;
    CIPAddr a6(rc, v6, 16);
    ASSERT_EQ(0, rc);
    EXPECT_STREQ("FE80:0:0:0:0:0:A:BC01", a6.getIPAddrStr());
    CIPAddr a4(rc, v4, 4);
    ASSERT_EQ(0, rc);
    EXPECT_STREQ("192.0.2.254", a4.getIPAddrStr());
    EXPECT_EQ(htonl(0xC00002FEu), a4.getIPv4Addr());
    BINARY_ADDRESS out;
    EXPECT_EQ(16u, a6.getIPAddr(out));
    EXPECT_EQ(0, std::memcmp(out.IPv6.s6_addr, v6, 16));

    // Bad lengths reset the value.
    CIPAddr bad = parse("10.1.1.1");
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, bad.setIPAddress(v6, 5));
    expectDefault(bad);
    bad = parse("10.1.1.1");
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, bad.setIPAddress(nullptr, 4));
    expectDefault(bad);
    CIPAddr none(rc, static_cast<const void*>(nullptr), 0);
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, rc);

    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(443);
    sin.sin_addr.s_addr = htonl(0x7F000001u);
    CIPAddr fromSock(rc, reinterpret_cast<const sockaddr&>(sin));
    ASSERT_EQ(0, rc);
    EXPECT_STREQ("127.0.0.1", fromSock.getIPAddrStr());
    sockaddr other{};
    other.sa_family = AF_UNIX;
    CIPAddr kept = parse("FE80::1/64");
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, kept.setIPAddress(other));
    EXPECT_STREQ("FE80::1/64", kept.getIPAddrStr());  // left untouched
    EXPECT_EQ(64u, kept.getIPv6PrefixLength());

    // Copies carry the cached text and the prefix length.
    CIPAddr copy(kept);
    EXPECT_STREQ("FE80::1/64", copy.getIPAddrStr());
    EXPECT_TRUE(copy == kept);
    copy = copy;
    EXPECT_STREQ("FE80::1/64", copy.getIPAddrStr());
}

TEST(CIPAddrTest, ComparisonAndHash)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
        bool less;
        bool greater;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1", true, false, false},
        {"10.0.0.1:80", "10.0.0.1", true, false, false},  // texts play no part
        {"10.0.0.1", "10.0.0.2", false, true, false},
        {"10.0.0.200", "10.0.1.1", false, true, false},  // byte order, not text order
        {"255.255.255.255", "::", false, true, false},
        {"FE80::1/64", "FE80::1", false, false, false},  // prefix lengths matter for equality only
        {"FE80::2", "FE80::1", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const CIPAddr a = parse(c.a), b = parse(c.b);
        EXPECT_EQ(c.equal, a == b);
        EXPECT_EQ(!c.equal, a != b);
        EXPECT_EQ(c.less, a < b);
        EXPECT_EQ(c.greater, a > b);
    }
    EXPECT_TRUE(parse("0.0.0.0") == 0u);
    EXPECT_TRUE(parse("::") == 0u);
    EXPECT_TRUE(parse("10.0.0.1") == htonl(0x0A000001u));
    EXPECT_FALSE(parse("::A00:1") == htonl(0x0A000001u));

    // The 64-bit Boost hash_combine step over the address words.
    EXPECT_EQ(0xBC0443A1C91511FAull, parse("10.0.0.1").GetHashCode());
    EXPECT_EQ(0x698EB07157EFDEE9ull, parse("FE80::1").GetHashCode());
    EXPECT_EQ(0x035BD310E61BE675ull, parse("FE80::1/64").GetHashCode());
}

TEST(CIPAddrTest, MasksAndPrefixLengths)
{
    struct V4 {
        unsigned prefix;
        const char* mask;
    } v4[] = {{0, "0.0.0.0"}, {1, "128.0.0.0"}, {20, "255.255.240.0"}, {31, "255.255.255.254"},
              {32, "255.255.255.255"}, {40, "255.255.255.255"}};
    for (const V4& c : v4) {
        const uint32_t mask = CIPAddr::ConvertPrefixLengthToIPv4Mask(c.prefix);
        long rc = 0;
        EXPECT_STREQ(c.mask, CIPAddr(rc, &mask, 4).getIPAddrStr()) << c.prefix;
        if (c.prefix <= 32) {
            EXPECT_EQ(c.prefix, parse(c.mask).getPrefixLength()) << c.mask;
        }
    }
    EXPECT_EQ(8u, parse("255.0.255.0").getPrefixLength());  // stops at the first partial byte

    struct V6 {
        unsigned prefix;
        const char* mask;
    } v6[] = {{0, "0:0:0:0:0:0:0:0"},
              {10, "FFC0:0:0:0:0:0:0:0"},
              {64, "FFFF:FFFF:FFFF:FFFF:0:0:0:0"},
              {65, "FFFF:FFFF:FFFF:FFFF:8000:0:0:0"},
              {128, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
              {200, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"}};
    for (const V6& c : v6) {
        const in6_addr mask = CIPAddr::ConvertPrefixLengthToIPv6Mask(c.prefix);
        long rc = 0;
        EXPECT_STREQ(c.mask, CIPAddr(rc, &mask, 16).getIPAddrStr()) << c.prefix;
        EXPECT_EQ(std::min(c.prefix, 128u), CIPAddr::ConvertIPv6MaskToPrefixLength(mask));
    }
    EXPECT_EQ(32u, parse("FFFF:0:FFFF::").getPrefixLength());  // sums every byte

    CIPAddr prefixMask;
    ASSERT_EQ(0, parse("2001:DB8::/48").getIPv6PrefixMask(prefixMask));
    EXPECT_STREQ("FFFF:FFFF:FFFF:0:0:0:0:0", prefixMask.getIPAddrStr());
}

TEST(CIPAddrTest, MaskingAndSanitizing)
{
    CIPAddr a = parse("10.1.2.3:99");
    a &= parse("255.255.0.0");
    EXPECT_STREQ("10.1.0.0", a.getIPAddrStr());
    CIPAddr b = parse("FE80::1:2/64");
    b & parse("FFFF:FFFF::");
    EXPECT_STREQ("FE80:0:0:0:0:0:0:0", b.getIPAddrStr());
    EXPECT_EQ(64u, b.getIPv6PrefixLength());
    CIPAddr c = parse("10.1.2.3");
    c &= parse("FFFF::");  // other family: unchanged
    EXPECT_STREQ("10.1.2.3", c.getIPAddrStr());

    struct Case {
        const char* addr;
        const char* mask;
        long status;
        const char* result;
    } cases[] = {
        {"10.0.0.0", "255.255.255.0", 0, "10.0.0.1"},
        {"10.0.0.255", "255.255.255.0", 0, "10.0.0.1"},
        {"10.0.0.7", "255.255.255.0", 0, "10.0.0.7"},
        {"10.0.0.0", "255.255.255.255", 0, "10.0.0.0"},
        {"10.0.0.255", "255.255.255.255", 0, "10.0.0.255"},
        {"2001:DB8::", "FFFF:FFFF:FFFF:FFFF::", 0, "2001:DB8:0:0:0:0:0:1"},
        {"2001:DB8::FFFF:FFFF:FFFF:FFFF", "FFFF:FFFF:FFFF:FFFF::", 0, "2001:DB8:0:0:0:0:0:1"},
        {"10.0.0.0", "FFFF::", IPADDR_ERROR_BAD_PARAMETER, "10.0.0.0"},
        // Masks whose one bits do not stand together are no prefix.
        {"10.0.0.0", "255.0.255.0", IPADDR_ERROR_BAD_PARAMETER, "10.0.0.0"},
        {"10.0.0.255", "255.255.254.255", IPADDR_ERROR_BAD_PARAMETER, "10.0.0.255"},
        {"2001:DB8::", "FFFF:0:FFFF::", IPADDR_ERROR_BAD_PARAMETER, "2001:DB8:0:0:0:0:0:0"},
    };
    for (const Case& k : cases) {
        CIPAddr addr = parse(k.addr);
        EXPECT_EQ(k.status, addr.SanitizeInterfaceAddress(parse(k.mask))) << k.addr;
        EXPECT_EQ(k.result, bytesText(addr)) << k.addr << " / " << k.mask;
    }
}

TEST(CIPAddrTest, KindAndScope)
{
    struct Case {
        const char* text;
        bool multicast, linkLocal, siteLocal, uniqueLocal, global, loopback;
    } cases[] = {
        {"224.0.0.1", true, false, false, false, false, false},
        {"239.255.255.255", true, false, false, false, false, false},
        {"169.254.3.4", false, true, false, false, false, false},
        {"127.5.5.5", false, false, false, false, false, true},
        {"10.0.0.1", false, false, false, false, false, false},
        {"FF02::1", true, false, false, false, false, false},
        {"FE80::5", false, true, false, false, false, false},
        {"FEBF::5", false, true, false, false, false, false},
        {"FEC0::5", false, false, true, false, false, false},
        {"FD00::5", false, false, false, true, false, false},
        {"2001:DB8::1", false, false, false, false, true, false},
        {"::1", false, false, false, false, false, true},
        {"FE80::1", false, true, false, false, false, true},
        {"::1/64", false, false, false, false, false, false},  // not equal to ::1 with prefix 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CIPAddr a = parse(c.text);
        EXPECT_EQ(c.multicast, a.IsMulticastAddress());
        EXPECT_EQ(c.linkLocal, a.IsLinkLocalAddress());
        EXPECT_EQ(c.siteLocal, a.IsIPv6SiteLocalAddress());
        EXPECT_EQ(c.uniqueLocal, a.IsIPv6UniqueLocalAddress());
        EXPECT_EQ(c.global, a.IsIPv6GlobalAddress());
        EXPECT_EQ(c.loopback, a.IsLoopbackAddress());
    }
    EXPECT_TRUE(parse("FE80::2").HasSameScope(parse("FE80::3")));
    EXPECT_FALSE(parse("FE80::1").HasSameScope(parse("FE80::2")));  // FE80::1 also counts as loopback
    EXPECT_FALSE(parse("FE80::2").HasSameScope(parse("2001:DB8::2")));
    EXPECT_FALSE(parse("10.0.0.1").HasSameScope(parse("::A00:1")));

    struct Tunnel {
        const char* text;
        bool tunneling;
        const char* isatapV4;  // null: not ISATAP
    } tunnels[] = {
        {"FE80::5EFE:C000:201", true, "192.0.2.1"},
        {"2001:DB8::200:5EFE:A00:1", true, "10.0.0.1"},
        {"2001:0:4136:E378::1", true, nullptr},       // Teredo
        {"2002:C000:201::C000:201", true, nullptr},   // 6to4 with the address repeated
        {"2002:C000:201::C000:202", false, nullptr},
        {"2001:DB8::1", false, nullptr},
    };
    for (const Tunnel& t : tunnels) {
        SCOPED_TRACE(t.text);
        const CIPAddr a = parse(t.text);
        EXPECT_EQ(t.tunneling, a.Is6in4TunnelingAddress());
        CIPAddr v4 = parse("1.1.1.1");
        EXPECT_EQ(t.isatapV4 != nullptr, a.Is6in4IsatapAddress(v4));
        EXPECT_STREQ(t.isatapV4 != nullptr ? t.isatapV4 : "0.0.0.0", v4.getIPAddrStr());
    }
    EXPECT_FALSE(parse("10.0.0.1").Is6in4TunnelingAddress());
}

TEST(CIPAddrTest, KameFormAndMacAddress)
{
    CIPAddr a = parse("FE80::1");
    EXPECT_FALSE(a.IsKameMangledAddress());
    ASSERT_EQ(0, a.MakeKameMangledAddress(3));
    EXPECT_STREQ("FE80:3:0:0:0:0:0:1", a.getIPAddrStr());
    EXPECT_TRUE(a.IsKameMangledAddress());
    ASSERT_EQ(0, a.FixKameMangledAddress());
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1", a.getIPAddrStr());

    CIPAddr withPrefix = parse("FF02::1/64");
    ASSERT_EQ(0, withPrefix.MakeKameMangledAddress(7));
    EXPECT_STREQ("FF02:7:0:0:0:0:0:1/64", withPrefix.getIPAddrStr());
    EXPECT_EQ(64u, withPrefix.getIPv6PrefixLength());

    for (const char* unchanged : {"2001:DB8::1", "10.0.0.1"}) {
        CIPAddr u = parse(unchanged);
        EXPECT_EQ(0, u.MakeKameMangledAddress(3));
        EXPECT_EQ(0, u.FixKameMangledAddress());
        EXPECT_STREQ(unchanged, u.getIPAddrStr());
    }
    CIPAddr v4 = parse("10.0.0.1");
    EXPECT_EQ(IPADDR_ERROR_UNEXPECTED, v4.updateIPv6Address(parse("::1").getIPv6Addr()));

    struct Mac {
        const char* text;
        long status;
        const char* mac;
    } macs[] = {
        {"FE80::0211:22FF:FE33:4455", 0, "00:11:22:33:44:55"},
        {"FE80::AB:CDFF:FEEF:1", 0, "02:AB:CD:EF:00:01"},
        {"FE80::0211:22FF:FF33:4455", IPADDR_ERROR_UNEXPECTED, ""},
        {"10.0.0.1", IPADDR_ERROR_UNEXPECTED, ""},
    };
    for (const Mac& m : macs) {
        std::string out = "stale";
        EXPECT_EQ(m.status, parse(m.text).ExtractMacAddress(out)) << m.text;
        EXPECT_EQ(m.mac, out) << m.text;
    }
}

TEST(CIPAddrUtilTest, AddressesAndNetworks)
{
    struct Case {
        const char* text;
        long status;
        const char* network;
        const char* mask;
    } cases[] = {
        {"10.1.2.3", 0, "10.1.2.3", "255.255.255.255"},
        {"10.1.2.3/8", 0, "10.1.2.3", "255.0.0.0"},
        {"10.1.2.3/0", 0, "10.1.2.3", "0.0.0.0"},
        {"FE80::1/64", 0, "FE80::1", "FFFF:FFFF:FFFF:FFFF:0:0:0:0"},
        {"FE80::1", 0, "FE80::1", "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
        {"10.1.2.3/33", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"10.1.2.3/8/1", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"10.1.2.3/", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"10.1.2.3/abc", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"FE80::1/129", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
        {"10.1.2/8", IPADDR_ERROR_INVALID_IP_ADDRESS, nullptr, nullptr},
        {nullptr, IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        NETWORK net;
        net.network = parse("192.0.2.9");
        EXPECT_EQ(c.status, CIPAddrUtil::ConvertAddressToNetwork(c.text, net));
        EXPECT_STREQ(c.status == 0 ? c.network : "192.0.2.9", net.network.getIPAddrStr());
        if (c.status == 0) {
            EXPECT_EQ(c.mask, bytesText(net.subnet));
        }
    }

    NETWORK host;
    ASSERT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork(parse("2001:DB8::7/56"), host));
    EXPECT_EQ("2001:DB8:0:0:0:0:0:7", bytesText(host.network));  // unmasked
    EXPECT_EQ(56u, host.subnet.getPrefixLength());

    CIPAddr back;
    NETWORK v4;
    ASSERT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork("10.1.2.3/16", v4));
    ASSERT_EQ(0, CIPAddrUtil::ConvertNetworkToAddress(v4, back));
    EXPECT_STREQ("10.1.0.0", back.getIPAddrStr());
    NETWORK v6;
    ASSERT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork("FE80::1/64", v6));
    v6.network = parse("FE80::1/64");  // a cached text with its own suffix
    ASSERT_EQ(0, CIPAddrUtil::ConvertNetworkToAddress(v6, back));
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1/64", back.getIPAddrStr());
    EXPECT_EQ(64u, back.getIPv6PrefixLength());
    NETWORK mixed;
    mixed.network = parse("10.0.0.0");
    mixed.subnet = parse("FFFF::");
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::ConvertNetworkToAddress(mixed, back));
    expectDefault(back);
}

TEST(CIPAddrUtilTest, RandomAddressInPrefix)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        CIPAddr r;
        ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(parse("10.20.0.0"), 16, r));
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&r.m_u);
        ASSERT_EQ(10, b[0]);
        ASSERT_EQ(20, b[1]);
        for (int k = 2; k < 4; ++k) {
            ASSERT_GE(b[k], 31);
            ASSERT_LE(b[k], 223);
        }
        CIPAddr r6;
        ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(parse("2001:DB8:1:2::"), 64, r6));
        const unsigned char* b6 = reinterpret_cast<const unsigned char*>(&r6.m_u);
        ASSERT_EQ(0, std::memcmp(b6, parse("2001:DB8:1:2::").m_u.IPv6.s6_addr, 8));
        for (int g = 4; g < 8; ++g) {
            const unsigned group = (b6[2 * g] << 8) | b6[2 * g + 1];
            ASSERT_GE(group, 0x1FFFu);
            ASSERT_LT(group, 0xE000u);
        }
        seen.insert(r6.getIPAddrStr());
    }
    EXPECT_GT(seen.size(), 1u);

    struct Bad {
        const char* prefix;
        unsigned length;
    } bad[] = {{"10.20.0.0", 12}, {"10.20.0.0", 40}, {"2001:DB8::", 60}, {"2001:DB8::", 144}};
    for (const Bad& b : bad) {
        CIPAddr r = parse("1.1.1.1");
        EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::GenerateRandomAddress(parse(b.prefix), b.length, r));
        expectDefault(r);
    }
    uint16_t v = 7;
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::randGenerate(5, 5, v));
    EXPECT_EQ(0, v);
}
