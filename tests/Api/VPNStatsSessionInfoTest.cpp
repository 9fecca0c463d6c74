// Session information written byte by byte from the message's tables and
// applied to the statistics: routes per address family, firewall rules,
// tunnelling modes, operating modes and the texts for the user.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Api/VPNStats.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "support/IpcFrames.h"
#include "support/SessionInfoFeed.h"
#include "support/TlvBytes.h"

using namespace testsupport;

namespace {

// IPv6 networks come out with uppercase digits and all eight groups written, without the ::
// shortening, so the expected texts are built from this exact form.
const char V6_2001[] = "2001:DB8:0:0:0:0:0:0";

std::vector<std::string> routeTexts(const std::list<RouteInfo*>& routes)
{
    std::vector<std::string> out;
    for (const RouteInfo* route : routes) {
        std::string text = route->getNetwork() + "/" + route->getSubnet();
        if (!route->getHostNames().empty()) {
            text += " (" + route->getHostNames() + ")";
        }
        out.push_back(text);
    }
    return out;
}

// Goes through the stream operator, which yields the full report with its route notes, not the
// shorter log text.
std::string report(VPNStats& stats)
{
    std::ostringstream out;
    out << stats;
    return out.str();
}

}  // namespace

TEST(VPNStatsSessionInfoTest, RoutesPerAddressFamilyStaticBeforeDynamic)
{
    VPNStats stats;
    // Attributes in an order unlike the result: the client visits IPv4
    // before IPv6, static before dynamic, per list.
    applySessionInfo(stats, join({
                     tlv(13, dynRouteBytes(routeBytes(NET_2001, 1, 32), "a.example b.example")),
                     tlv(11, routeBytes(NET_2001, 1, 48)),
                     tlv(12, dynRouteBytes(routeBytes(NET_172, 0, 12), "intranet")),
                     tlv(10, routeBytes(NET_10, 0, 8)),
                     tlv(10, routeBytes(NET_192, 0, 24)),
                     tlv(17, routeBytes(NET_172, 0, 16)),
                     tlv(20, dynRouteBytes(routeBytes(NET_2001, 1, 64), "")),
                     tlvBasic(15, 5),
                     tlvBasic(16, 1),
                     tlvBasic(23, 2),
                 }));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.0/8", "192.168.1.0/24", "172.16.0.0/12 (intranet)",
                                        std::string(V6_2001) + "/48",
                                        std::string(V6_2001) + "/32 (a.example b.example)"}),
              routeTexts(stats.getSecureRoutes()));
    // Attribute 17 is the static IPv4 route and 20 the dynamic IPv6 one. With no host names in its
    // field, the dynamic route reads like a static one.
    EXPECT_EQ((std::vector<std::string>{"172.16.0.0/16", std::string(V6_2001) + "/64"}),
              routeTexts(stats.getNonsecureRoutes()));
    // The applied counts (5 + 1 secure, 0 + 2 non-secure) against the
    // records listed (5 and 2).
    const std::string text = report(stats);
    EXPECT_NE(std::string::npos, text.find("    Note: 5 of 6 routes shown\n")) << text;
    // No count was sent for non-secure IPv4, so it adds 0. The total of 2 equals the two routes
    // listed, and equal numbers produce no note.
    EXPECT_EQ(std::string::npos, text.find("of 2 routes shown")) << text;
}

TEST(VPNStatsSessionInfoTest, PrefixesAreListedAsTheAgentSentThem)
{
    VPNStats stats;
    // A prefix longer than its address is the agent's to send: it is shown,
    // and the routes after it are listed too.
    applySessionInfo(stats, join({
                     tlv(10, routeBytes(NET_10, 0, 8)),
                     tlv(10, routeBytes(NET_192, 0, 24)),
                     tlv(10, routeBytes(NET_172, 0, 33)),
                     tlv(10, routeBytes(NET_172, 0, 16)),
                     tlv(12, dynRouteBytes(routeBytes(NET_172, 0, 255), "intranet")),
                     tlv(11, routeBytes(NET_2001, 1, 129)),
                     tlv(11, routeBytes(NET_2001, 1, 48)),
                     tlv(17, routeBytes(NET_192, 0, 24)),
                 }));
    // The prefixes 33, 255 and 129 come through as sent, neither clamped nor dropped, and each
    // keeps its place in the usual order.
    EXPECT_EQ((std::vector<std::string>{"10.0.0.0/8", "192.168.1.0/24", "172.16.0.0/33", "172.16.0.0/16",
                                        "172.16.0.0/255 (intranet)", std::string(V6_2001) + "/129",
                                        std::string(V6_2001) + "/48"}),
              routeTexts(stats.getSecureRoutes()));
    EXPECT_EQ((std::vector<std::string>{"192.168.1.0/24"}), routeTexts(stats.getNonsecureRoutes()));
    // IPv6 at its full prefix is a network; any isIPv6 other than 1 is IPv4;
    // host names without their NUL end with their 100-byte field.
    const std::string names(100, 'h');
    applySessionInfo(stats, join({tlv(11, routeBytes(NET_2001, 1, 128)), tlv(10, routeBytes(NET_10, 7, 32)),
                           tlv(12, join({routeBytes(NET_172, 0, 12), Bytes(names.begin(), names.end())}))}));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.0/32", "172.16.0.0/12 (" + names + ")",
                                        std::string(V6_2001) + "/128"}),
              routeTexts(stats.getSecureRoutes()));
}

TEST(VPNStatsSessionInfoTest, EachMessageReplacesRoutesRulesAndCounts)
{
    VPNStats stats;
    applySessionInfo(stats, join({tlv(10, routeBytes(NET_10, 0, 8)), tlv(17, routeBytes(NET_192, 0, 24)),
                       tlv(29, fwRuleBytes(1, 1, 1, 0, 65535, 443, 443, "10.1.0.0", 16)), tlvBasic(15, 9)}));
    // An assertion that ends the test, because front() on an empty list below would be undefined
    // behaviour.
    ASSERT_EQ(1u, stats.getFirewallInfo().size());
    // A port range with equal ends prints as one number, 443 to 443 as "443", while 0 to 65535
    // prints both ends. The text ends with a space that belongs to the format.
    EXPECT_EQ("Public Allow TCP 0-65535 10.1.0.0/16 443 ", [&] {
        std::ostringstream out;
        out << *stats.getFirewallInfo().front();
        return out.str();
    }());
    // A destination text without its NUL is taken to the end of its field.
    const std::string longAddress(64, 'a');
    applySessionInfo(stats, join({tlv(10, routeBytes(NET_172, 0, 16)),
                       tlv(29, fwRuleBytes(2, 2, 2, 53, 53, 1000, 2000, longAddress, 8)),
                       tlv(29, fwRuleBytes(0, 0, 5, 1, 1, 2, 2, "::", 0))}));
    EXPECT_EQ((std::vector<std::string>{"172.16.0.0/16"}), routeTexts(stats.getSecureRoutes()));
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    // The two rules of the second message replace the earlier one and keep their message order, so
    // front() is the rule with the long address and back() the one with protocol 5.
    ASSERT_EQ(2u, stats.getFirewallInfo().size());
    EXPECT_EQ(longAddress + "/8", stats.getFirewallInfo().front()->getDstAddr());
    EXPECT_EQ("1000-2000", stats.getFirewallInfo().front()->getDstPortRange());
    EXPECT_EQ("UKNOWN", stats.getFirewallInfo().back()->getProtocol());
    // The first message claimed 9 routes for one listed. Had that count survived into the second
    // message, which sends none, the report would carry a note for 1 of 9 routes.
    EXPECT_EQ(std::string::npos, report(stats).find("Note:"));
}

TEST(VPNStatsSessionInfoTest, TunnelingModeTexts)
{
    const char* const texts[] = {"Tunnel All Traffic", "Split Include", "Split Exclude",  "Application Tunnel",
                                 "Drop All Traffic",   "Bypass All Traffic", "N/A", "Undefined"};
    for (uint16_t mode = 0; mode < 8; ++mode) {
        VPNStats stats;
        // IPv6 gets the mirrored mode, 7 minus the IPv4 one. The two are never equal, so a mix-up
        // of attributes 8 and 9 would show in each round: mode 2 expects "Split Exclude" for IPv4
        // and, from 5, "Bypass All Traffic" for IPv6.
        applySessionInfo(stats, join({tlvBasic(8, mode), tlvBasic(9, static_cast<uint16_t>(7 - mode))}));
        EXPECT_EQ(texts[mode], stats.getStatValue(VPNStats::TunnelingMode)) << mode;
        EXPECT_EQ(texts[7 - mode], stats.getStatValue(VPNStats::TunnelingModeV6)) << mode;
    }
    VPNStats stats;
    applySessionInfo(stats, tlvBasic(9, 2));
    applySessionInfo(stats, join({tlvBasic(8, 0xFFFF), tlvText(1, "10.1.1.1")}));  // only IPv4 attributes
    // 0xFFFF lies beyond the known modes and reads like mode 7. The IPv6 mode from the first
    // message stays, because the second one has no attribute 9 to replace it.
    EXPECT_EQ("Undefined", stats.getStatValue(VPNStats::TunnelingMode));
    EXPECT_EQ("Split Exclude", stats.getStatValue(VPNStats::TunnelingModeV6));
}

TEST(VPNStatsSessionInfoTest, OperatingModeLabelsChangeOnlyWithTheAlwaysOnAttribute)
{
    struct Case {
        const char* what;
        Bytes attributes;
        const char *fips, *tnd, *alwaysOn;
    };
    // Labels are expected in the order FIPS, trusted network, always-on. Bit 0x1 stands for FIPS
    // and 0x8 for trusted network detection, so 0x19 sets both. Without attribute 27, or with bits
    // eight bytes long, the labels stay as they were before the message. With attribute 27 but no
    // bits, the mode counts as 0, which turns trusted network detection off as well.
    const Case cases[] = {
        {"bits without always-on", join({tlv(24, le(0x19, 4))}), "Disabled", "Enabled", "Disabled"},
        {"bits and always-on enabled", join({tlv(24, le(0x1, 4)), tlvBasic(27, 1)}), "Enabled", "Disabled",
         "Enabled"},
        {"bits with always-on, always-on disabled", join({tlv(24, le(0x19, 4)), tlvBasic(27, 2)}), "Enabled",
         "Enabled", "Enabled"},
        {"always-on without bits", join({tlvBasic(27, 1)}), "Disabled", "Disabled", "Enabled"},
        {"always-on unknown", join({tlv(24, le(0, 4)), tlvBasic(27, 0)}), "Disabled", "Disabled", "Disabled"},
        // Bits sent in two bytes fill the low bytes of the mode.
        {"bits in two bytes", join({tlv(24, le(0x19, 2)), tlvBasic(27, 1)}), "Enabled", "Enabled", "Enabled"},
        {"bits too long to read", join({tlv(24, le(0x19, 8)), tlvBasic(27, 1)}), "Disabled", "Enabled",
         "Disabled"},
    };
    for (const Case& c : cases) {
        VPNStats stats;
        // Before the message: trusted-network detection only.
        stats.setClientOperatingMode(0x8);
        // The mode 0x8 set beforehand gives Disabled, Enabled, Disabled. A case that expects
        // exactly these three labels therefore proves that the message left them alone.
        applySessionInfo(stats, c.attributes);
        EXPECT_EQ(c.fips, stats.getStatValue(VPNStats::FipsMode)) << c.what;
        EXPECT_EQ(c.tnd, stats.getStatValue(VPNStats::TrustedNetworkDetectionMode)) << c.what;
        EXPECT_EQ(c.alwaysOn, stats.getStatValue(VPNStats::AlwaysOnMode)) << c.what;
    }
}

TEST(VPNStatsSessionInfoTest, AddressesNamesAndTexts)
{
    VPNStats stats;
    applySessionInfo(stats, join({tlvText(1, "10.10.0.5"), tlvText(2, "FD00:0:0:0:0:0:0:5"), tlvText(3, "192.0.2.1"),
                       tlvText(4, "vpn.example"), tlvText(5, "192.0.2.9"), tlvText(6, "proxy.example"),
                       tlvBasic(7, 8080), tlvText(21, "out.example"), tlvText(31, "Corp"),
                       tlvText(32, "Office"), tlvText(28, "")}));
    // Applying a message is what turns this on; a newly built object answers false.
    EXPECT_TRUE(stats.hasSessionInfo());
    EXPECT_EQ("10.10.0.5", stats.getStatValue(VPNStats::ClientAddress));
    EXPECT_EQ("FD00:0:0:0:0:0:0:5", stats.getStatValue(VPNStats::ClientAddressV6));
    EXPECT_EQ("192.0.2.1", stats.getStatValue(VPNStats::ServerAddress));
    EXPECT_EQ("vpn.example", stats.getStatValue(VPNStats::ServerHostName));
    EXPECT_EQ("192.0.2.9", stats.getStatValue(VPNStats::ProxyAddress));
    EXPECT_EQ("proxy.example", stats.getStatValue(VPNStats::ProxyHostName));
    // The port travels as a number and is stored as decimal text.
    EXPECT_EQ("8080", stats.getStatValue(VPNStats::ProxyPort));
    EXPECT_EQ("out.example", stats.getStatValue(VPNStats::DynamicTunnelExclusion));
    // Only attribute 21, the exclusion list, was sent. The missing inclusion list reads "None",
    // not "Not Available" as other missing values do.
    EXPECT_EQ("None", stats.getStatValue(VPNStats::DynamicTunnelInclusion));
    EXPECT_EQ("Corp", stats.getStatValue(VPNStats::AdministrativeDomain));
    EXPECT_EQ("Office", stats.getStatValue(VPNStats::ProfileName));
    EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::KPXMessage));

    // A later message without them keeps those values, except the dynamic
    // domains, which read "None" when absent.
    applySessionInfo(stats, join({tlvText(1, "10.10.0.6"), tlvBasic(7, 0)}));
    EXPECT_EQ("10.10.0.6", stats.getStatValue(VPNStats::ClientAddress));
    // Port 0 is a value like any other and overwrites 8080; it does not count as absent.
    EXPECT_EQ("0", stats.getStatValue(VPNStats::ProxyPort));
    EXPECT_EQ("vpn.example", stats.getStatValue(VPNStats::ServerHostName));
    EXPECT_EQ("Office", stats.getStatValue(VPNStats::ProfileName));
    EXPECT_EQ("None", stats.getStatValue(VPNStats::DynamicTunnelExclusion));
}
