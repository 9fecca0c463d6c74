/*
 * Checks the statistics object directly, without session messages: values go in through the
 * setters and list accessors and come out through lookups, copies and two text forms, the full
 * report and the shorter log text. Labels serve both as keys of the value maps and as the printed
 * captions, so the label table is pinned down first and the expected texts build on it. The last
 * two tests share one live object between threads; there the static statistics lock has to keep
 * each copy whole.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Api/VPNStats.h"
#include "StatsReportTexts.h"

namespace {

// Sets what the session information would set: the applied route counts.
class Stats : public VPNStats {
public:
    // The applied counts are independent of the route lists. The report adds IPv4 and IPv6 and
    // compares the sum with the routes it lists: 4 and 1 against three routes gives "Note: 3 of 5
    // routes shown".
    void setAppliedCounts(uint16_t secureV4, uint16_t secureV6, uint16_t nonsecureV4, uint16_t nonsecureV6)
    {
        m_uiAppliedSecureRouteCountV4 = secureV4;
        m_uiAppliedSecureRouteCountV6 = secureV6;
        m_uiAppliedNonsecureRouteCountV4 = nonsecureV4;
        m_uiAppliedNonsecureRouteCountV6 = nonsecureV6;
    }
};

// Allocates with new and is pushed straight into a route list. The tests never delete the result;
// the statistics object disposes of it. The subnet is a prefix length as text, such as "8".
RouteInfo* route(const std::string& network, const std::string& subnet, const std::string& hosts = "")
{
    return new RouteInfo(network, subnet, hosts);
}

FirewallInfo* rule(FW_Protocol protocol, uint16_t port)
{
    return new FirewallInfo(FW_INTERFACE_PUBLIC, FW_PERMISSION_PERMIT, protocol, 0, 65535, port, port, "10.1.0.0", 16);
}

std::string fullText(VPNStatsBase& stats)
{
    std::ostringstream out;
    out << stats;
    return out.str();
}

// StreamStats writes the header and the connection values only, leaving out the connection state,
// protocols, tunnel modes, routes and firewall rules.
std::string logText(VPNStatsBase& stats)
{
    std::ostringstream out;
    stats.StreamStats(out);
    return out.str();
}

// The twenty counters, the connection time and the remaining time, each
// valued with its tag number.
void writeCounters(VPNStats& stats)
{
    // Relies on the label table being indexed by tag. With the tag as its value, a counter stored
    // under the wrong label shows at once: tag 2 must print as "Bytes Sent:  2". One of the two
    // spaces belongs to the label, the other to the report.
    for (int tag = VpnApiStringEnums::TimeConnected; tag <= VpnApiStringEnums::OutboundBypassed; ++tag) {
        stats.setStatValue(VPNStats::getVpnStatsStringTable()[tag], std::to_string(tag));
    }
    stats.setStatValue(VPNStats::SessionDisconnect, "1 Hour Remaining");
}

// Those counters as both texts list them: in byte-wise order of the labels.
const char kCounterLines[] =
    "    Bytes Received:  3\n"
    "    Bytes Sent:  2\n"
    "    Compressed Bytes Received:  15\n"
    "    Compressed Bytes Sent:  14\n"
    "    Compressed Packets Received:  17\n"
    "    Compressed Packets Sent:  16\n"
    "    Control Bytes Received:  7\n"
    "    Control Bytes Sent:  6\n"
    "    Control Packets Received:  9\n"
    "    Control Packets Sent:  8\n"
    "    Encrypted Bytes Received:  11\n"
    "    Encrypted Bytes Sent:  10\n"
    "    Encrypted Packets Received:  13\n"
    "    Encrypted Packets Sent:  12\n"
    "    Inbound Bypassed Packets:  20\n"
    "    Inbound Discarded Packets:  18\n"
    "    Outbound Bypassed Packets:  21\n"
    "    Outbound Discarded Packets:  19\n"
    "    Packets Received:  5\n"
    "    Packets Sent:  4\n"
    "    Session Disconnect:  1 Hour Remaining\n"
    "    Time Connected:  1\n";

}  // namespace

TEST(VPNStatsTest, LabelTexts)
{
    const char* const texts[] = {
        "Connection State: ", "Time Connected: ", "Bytes Sent: ", "Bytes Received: ", "Packets Sent: ",
        "Packets Received: ", "Control Bytes Sent: ", "Control Bytes Received: ", "Control Packets Sent: ",
        "Control Packets Received: ", "Encrypted Bytes Sent: ", "Encrypted Bytes Received: ",
        "Encrypted Packets Sent: ", "Encrypted Packets Received: ", "Compressed Bytes Sent: ",
        "Compressed Bytes Received: ", "Compressed Packets Sent: ", "Compressed Packets Received: ",
        "Inbound Discarded Packets: ", "Outbound Discarded Packets: ", "Inbound Bypassed Packets: ",
        "Outbound Bypassed Packets: ", "Client Address (IPv4): ", "Server Address: ", "Client Address (IPv6): ",
        "Connected To: ", "Proxy Address: ", "Proxy Host Name: ", "Proxy Port: ", "Connection Mode (IPv4):",
        "Connection Mode (IPv6):", "Dynamic Tunnel Exclusion:", "Dynamic Tunnel Inclusion:", "Enabled", "Disabled",
        "Unconfirmed", "FIPS Mode:", "Trusted Network Detection:", "Always On:", "Network Status:", "KPX Message:",
        "Appliance:", "VQR Status:", "Administrative Domain:", "Profile Name:", "Session Disconnect: ",
        "Management Connection State: ",
    };
    // InvalidVPNStatsTag is one past the last tag and so equals the number of labels. A tag added
    // to the enumeration without a text here stops the build, and the loop below cannot run past
    // the array.
    static_assert(sizeof texts / sizeof texts[0] == VpnApiStringEnums::InvalidVPNStatsTag, "47 texts");
    for (int tag = 0; tag < VpnApiStringEnums::InvalidVPNStatsTag; ++tag) {
        // Compares characters, not pointers, so spacing counts too: some labels end in a space
        // after the colon and others do not.
        EXPECT_STREQ(VPNStats::getVpnStatsStringTable()[tag], texts[tag]) << tag;
    }
    // The named constants must agree with the table at their tags, since values are stored under
    // either: writeCounters uses table entries, while most lookups use the constants.
    EXPECT_EQ(VPNStats::State, texts[VpnApiStringEnums::State]);
    EXPECT_EQ(VPNStats::ServerHostName, texts[VpnApiStringEnums::ServerHostName]);
    EXPECT_EQ(VPNStats::Unconfirmed, texts[VpnApiStringEnums::Unconfirmed]);
    EXPECT_EQ(VPNStats::QMUStatus, texts[VpnApiStringEnums::QMUStatus]);
    EXPECT_EQ(VPNStats::MgmtTunState, texts[VpnApiStringEnums::MgmtTunState]);
}

TEST(VPNStatsTest, LookupAndStore)
{
    VPNStats stats;
    EXPECT_FALSE(stats.hasSessionInfo());
    // With nothing stored under a label in either map, the lookup falls back to this text and does
    // not fail.
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "Not Available");
    EXPECT_EQ(stats.getStatValue(VPNStats::ClientAddress), "Not Available");
    EXPECT_EQ(VPNStatsBase::NotAvailable, "Not Available");

    // A connection entry answers even when empty; an empty session entry does not.
    stats.setStatValue(VPNStats::BytesSent, "");
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::ClientAddress, "");
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "");
    EXPECT_EQ(stats.getStatValue(VPNStats::ClientAddress), "Not Available");

    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::ClientAddress, "10.0.0.5");
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::ClientAddress, "10.0.0.6");
    // A second write under the same label replaces the first, so the map still has one entry.
    EXPECT_EQ(stats.getStatValue(VPNStats::ClientAddress), "10.0.0.6");
    EXPECT_EQ(stats.getSessionStatsMap().size(), 1u);
    // The connection map wins over the session map.
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::BytesSent, "from session");
    // The connection map is asked first and its entry ends the search, even an empty one; "from
    // session" stays hidden behind it.
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "");
}

TEST(VPNStatsTest, CopiesAreDeepAndIndependent)
{
    std::unique_ptr<Stats> source(new Stats);
    writeCounters(*source);
    source->setStatValue(source->getSessionStatsMap(), VPNStats::ServerHostName, "gw.example");
    source->getSecureRoutes().push_back(route("10.0.0.0", "8"));
    // A null entry must survive both printing and copying. The copies drop it, yet their reports
    // have to equal the source's, so the report cannot count the hole as a shown route.
    source->getSecureRoutes().push_back(nullptr);
    source->getNonsecureRoutes().push_back(route("192.168.0.0", "16"));
    source->getProtocolInfo().push_back(
        new ProtocolInfo(STATE_CONNECTED, PROTO_VERSION_TLS13, PROTO_CIPHER_AES_128_GCM_SHA256, COMPR_NONE, true));
    source->getFirewallInfo().push_back(rule(FW_PROTOCOL_TCP, 443));
    // Both sums exceed the routes listed, so the report carries notes. Copies that lost these
    // counts would differ in text.
    source->setAppliedCounts(4, 1, 0, 2);
    const std::string sourceText = fullText(*source);

    VPNStats assigned;
    // The target already holds a rule of its own. Assignment has to discard it, otherwise the
    // copy's report would have one firewall line too many.
    assigned.getFirewallInfo().push_back(rule(FW_PROTOCOL_UDP, 53));
    assigned = *source;
    VPNStats constructed(*source);
    for (VPNStats* copy : {&assigned, &constructed}) {
        EXPECT_EQ(fullText(*copy), sourceText);
        ASSERT_EQ(copy->getSecureRoutes().size(), 1u);  // the hole is not copied
        // Equal text alone would also hold for shared pointers. Different addresses show that each
        // list got its own objects.
        EXPECT_NE(copy->getSecureRoutes().front(), source->getSecureRoutes().front());
        EXPECT_NE(copy->getProtocolInfo().front(), source->getProtocolInfo().front());
        EXPECT_NE(copy->getFirewallInfo().front(), source->getFirewallInfo().front());
        EXPECT_NE(copy->getStatValue(VPNStats::BytesSent).data(), source->getStatValue(VPNStats::BytesSent).data());
    }

    // The source is emptied, changed and then destroyed. Had the copy kept any of its pointers,
    // the checks below would read freed memory.
    source->clearSecureRoutes();
    source->clearFirewallInfo();
    source->setStatValue(VPNStats::BytesSent, "changed");
    source.reset();
    EXPECT_EQ(fullText(assigned), sourceText);
    EXPECT_EQ(assigned.getNonsecureRoutes().front()->getNetwork(), "192.168.0.0");

    VPNStats& alias = assigned;
    // Self-assignment must leave everything in place. An assignment that cleared its own lists
    // before reading the source would end up empty here.
    assigned = alias;
    EXPECT_EQ(fullText(assigned), sourceText);
}

TEST(VPNStatsTest, FirewallComparison)
{
    VPNStats a, b;
    // Two empty rule lists count as equal.
    EXPECT_TRUE(a.IsFirewallInfoEqual(b));
    a.getFirewallInfo().push_back(rule(FW_PROTOCOL_TCP, 443));
    EXPECT_FALSE(a.IsFirewallInfoEqual(b));
    b.getFirewallInfo().push_back(rule(FW_PROTOCOL_TCP, 443));
    EXPECT_TRUE(a.IsFirewallInfoEqual(b));

    a.getFirewallInfo().push_back(rule(FW_PROTOCOL_UDP, 53));
    b.getFirewallInfo().push_front(rule(FW_PROTOCOL_UDP, 53));
    // The lists are compared position by position: one reads TCP 443, UDP 53 and the other UDP 53,
    // TCP 443.
    EXPECT_FALSE(a.IsFirewallInfoEqual(b));  // same rules, other order

    VPNStats c, d;
    c.getFirewallInfo().push_back(nullptr);
    d.getFirewallInfo().push_back(nullptr);
    // Two holes at the same position are equal and must not be dereferenced.
    EXPECT_TRUE(c.IsFirewallInfoEqual(d));
    d.getFirewallInfo().push_back(rule(FW_PROTOCOL_ICMP, 0));
    c.getFirewallInfo().push_back(nullptr);
    // The lengths match, two entries each, so the second position decides: a hole against a rule.
    // Both directions are tried because the null may stand on either side of the comparison.
    EXPECT_FALSE(c.IsFirewallInfoEqual(d));
    EXPECT_FALSE(d.IsFirewallInfoEqual(c));
}

TEST(VPNStatsTest, EmptyReportShowsOnlyTheHeadings)
{
    VPNStats stats;
    EXPECT_EQ(fullText(stats), statstexts::emptyReport());
    // Without values the log text is just the header and a blank line, with none of the section
    // headings of the full report.
    EXPECT_EQ(logText(stats), statstexts::header() + "\n");
}

TEST(VPNStatsTest, FullReportAndLogText)
{
    Stats stats;
    writeCounters(stats);
    // These three go into the session map. The report prints the state ahead of the sorted
    // counters and the tunnelling mode in a section of its own, but the client address appears
    // nowhere in the expected text.
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::State, "Connected");
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::TunnelingMode, "Split Include");
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::ClientAddress, "10.0.0.5");
    // The last argument chooses between the "Active Protocol" and "Inactive Protocol" headings,
    // and the protocols are printed in list order.
    stats.getProtocolInfo().push_back(
        new ProtocolInfo(STATE_CONNECTED, PROTO_VERSION_TLS12, PROTO_CIPHER_AES_256_GCM, COMPR_NONE, true));
    stats.getProtocolInfo().push_back(
        new ProtocolInfo(STATE_DISCONNECTED, PROTO_VERSION_DTLS12, PROTO_CIPHER_UNKNOWN, COMPR_LZS, false));
    stats.getSecureRoutes().push_back(route("10.0.0.0", "8"));
    stats.getSecureRoutes().push_back(route("10.1.0.0", "16"));
    stats.getSecureRoutes().push_back(route("FD00:0:0:0:0:0:0:0", "64", "intranet"));
    stats.getNonsecureRoutes().push_back(route("192.168.0.0", "16"));
    stats.getFirewallInfo().push_back(rule(FW_PROTOCOL_TCP, 443));
    // Secure routes add up to 5 with three listed, which gives a note. Non-secure ones add up to 1
    // with one listed, so that section has none.
    stats.setAppliedCounts(4, 1, 1, 0);

    // The whole text is compared at once, so padding, blank lines and section order are all fixed
    // by it. Networks are padded to a common width to line up the prefixes, and host names follow
    // in parentheses. An IPv6 tunnel mode that was never set still gets its line, as "Not
    // Available".
    EXPECT_EQ(fullText(stats), statstexts::header() + "    Connection State:  Connected\n" + kCounterLines +
                                   "\n"
                                   "Protocol Info\n"
                                   "    Active Protocol\n"
                                   "        Protocol Cipher:  AEAD_AES_256_GCM\n"
                                   "        Protocol Compression:  None\n"
                                   "        Protocol State:  Connected\n"
                                   "        Protocol:  TLSv1.2\n"
                                   "    Inactive Protocol\n"
                                   "        Protocol Cipher:  Unknown\n"
                                   "        Protocol Compression:  LZS\n"
                                   "        Protocol State:  Disconnected\n"
                                   "        Protocol:  DTLSv1.2\n"
                                   "\n"
                                   "Tunnel Mode (IPv4): Split Include\n"
                                   "Tunnel Mode (IPv6): Not Available\n"
                                   "\n"
                                   "Routes\n"
                                   "    Secure Routes\n"
                                   "        10.0.0.0                                8\n"
                                   "        10.1.0.0                                16\n"
                                   "        FD00:0:0:0:0:0:0:0                      64  (intranet)\n"
                                   "    Note: 3 of 5 routes shown\n"
                                   "\n"
                                   "    Non-tunneled Routes\n"
                                   "        192.168.0.0                             16\n"
                                   "\n"
                                   "Firewall Rules\n"
                                   "    Firewall Rules\n"
                                   "        Public Allow TCP 0-65535 10.1.0.0/16 443 \n"
                                   "\n");
    EXPECT_EQ(logText(stats), statstexts::header() + kCounterLines + "\n");
}

// A copy taken on one thread while the owner keeps rewriting the live
// object sees one whole state: all counters from the same write, and the
// routes of that write.
TEST(VPNStatsTest, CopyWhileAnotherThreadWrites)
{
    VPNStats live;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (unsigned round = 1; round <= 3000; ++round) {
            {
                // Held for the whole round, because the list accessors hand out the live lists and
                // a copy between two changes would mix rounds. setStatValue takes the same lock
                // again on this thread, so the lock has to allow re-entry.
                CAutoLock lock(VPNStatsBase::sm_statsLock);
                const std::string value = std::to_string(round);
                for (int tag = VpnApiStringEnums::BytesSent; tag <= VpnApiStringEnums::OutboundBypassed; ++tag) {
                    live.setStatValue(VPNStats::getVpnStatsStringTable()[tag], value);
                }
                live.clearSecureRoutes();
                // The number of routes varies with the round and can be worked out from its value:
                // round 7 leaves three routes to network "7", round 8 none.
                for (unsigned i = 0; i < round % 4; ++i) {
                    live.getSecureRoutes().push_back(new RouteInfo(value, "32"));
                }
                live.clearProtocolInfo();
                live.getProtocolInfo().push_back(
                    new ProtocolInfo(STATE_CONNECTED, PROTO_VERSION_TLS12, PROTO_CIPHER_AES_256, COMPR_NONE, true));
            }
            std::this_thread::yield();
        }
        done = true;
    });

    // The whole state of one write, or a description of what is torn.
    auto torn = [](VPNStats& copy, const std::string& value) -> std::string {
        for (int tag = VpnApiStringEnums::BytesSent; tag <= VpnApiStringEnums::OutboundBypassed; ++tag) {
            if (copy.getStatValue(VPNStats::getVpnStatsStringTable()[tag]) != value) {
                return "counter " + std::to_string(tag) + " of another write than " + value;
            }
        }
        // Works out the expected list sizes from the counter alone: value "7" demands 7 % 4 = 3
        // routes, and exactly one protocol. The value must be numeric here, as std::stoul throws
        // on other text; the caller skips "Not Available" for that reason.
        if (copy.getSecureRoutes().size() != std::stoul(value) % 4 || copy.getProtocolInfo().size() != 1) {
            return "lists of another write than " + value;
        }
        for (RouteInfo* r : copy.getSecureRoutes()) {
            if (r->getNetwork() != value) {
                return "route " + r->getNetwork() + " with counters " + value;
            }
        }
        return "";
    };
    unsigned copies = 0;
    std::string failure;
    // Runs until the writer is done, but not before one filled copy has been checked. If the
    // writer finishes first, the loop still takes a copy of its last round, so the test cannot
    // pass without checking anything.
    while (failure.empty() && (!done || copies == 0)) {
        // No lock is taken on this side, so the copy constructor has to hold it while it reads all
        // maps and lists.
        VPNStats copy(live);
        const std::string value = copy.getStatValue(VPNStats::BytesSent);
        // A copy made before the first round has no counters yet; it is neither checked nor
        // counted.
        if (value != "Not Available") {
            failure = torn(copy, value);
            ++copies;
        }
    }
    // A failure is only recorded in the loop and reported after the join. Leaving the test earlier
    // would destroy a thread that can still be joined, which ends the whole program.
    writer.join();
    EXPECT_EQ(failure, "");
}

// The setter takes the statistics lock itself: threads that set values
// without holding it, while another copies the object, lose nothing and
// never see a half-changed map.
TEST(VPNStatsTest, SettersLockOnTheirOwn)
{
    VPNStats live;
    constexpr int kWriters = 4;
    constexpr int kLabels = 1500;
    std::atomic<bool> writing{true};
    std::thread copier([&] {
        while (writing) {
            VPNStats copy;
            // Uses assignment, where the test above uses the copy constructor, so both ways of
            // copying run against concurrent writes.
            copy = live;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The writer number is captured by value because the loop goes on changing it. It is part
        // of each label, as in "label-2-97", so no two threads write the same entry and each write
        // must still be there at the end.
        writers.emplace_back([&live, w] {
            for (int i = 0; i < kLabels; ++i) {
                live.setStatValue("label-" + std::to_string(w) + "-" + std::to_string(i), std::to_string(i));
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    // Cleared only after the writers are joined, which keeps copies going during all their writes.
    // It must come before the copier's join, since that thread loops until the flag is false.
    writing = false;
    copier.join();

    for (int w = 0; w < kWriters; ++w) {
        // Samples every 97th label, 0 to 1455, which is 16 per writer; the size check below
        // accounts for the rest.
        for (int i = 0; i < kLabels; i += 97) {
            EXPECT_EQ(std::to_string(i), live.getStatValue("label-" + std::to_string(w) + "-" + std::to_string(i)));
        }
    }
    // The 4 writers add 1500 labels each, 6000 in all. The size of a new object's map is
    // subtracted so that entries present from the start do not count.
    EXPECT_EQ(static_cast<size_t>(kWriters * kLabels), live.getStatsMap().size() - VPNStats().getStatsMap().size());
}
