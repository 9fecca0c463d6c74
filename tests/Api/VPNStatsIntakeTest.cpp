// The statistics intake fed with statistics and state messages written byte
// by byte: the time and remaining-time texts, the counters taken from the
// agent's aggregates, the state with its aggregate, the protocol records and
// the resets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Api/VPNStats.h"
#include "Common/TLV/CExtensibleStats.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "Common/TLV/CStateTlv.h"
#include "Common/TLV/CStatisticsTlv.h"
#include "support/IpcFrames.h"
#include "support/SessionInfoFeed.h"

using namespace testsupport;

namespace {

// One serialised counter: code, 4 unused bytes, 64-bit value.
Bytes counter(uint32_t code, uint64_t value) { return join({le(code, 4), le(0, 4), le(value, 8)}); }

// Packs a counter's code as the messages carry it: category in the top byte, sub-category in the
// next, type in the low 16 bits. code(2, 7, 5) is 0x02070005, or 34013189. Nothing is masked, so a
// sub-category above 255 or a type above 65535 would spill into the field above it.
uint32_t code(uint32_t category, uint32_t subCategory, uint32_t type)
{
    return category << 24 | subCategory << 16 | type;
}
uint32_t aggregated(uint32_t type) { return code(2, 7, type); }
// Same sub-category as the aggregates but category 1: userVisible(21) is 0x01070015, or 17235989.
uint32_t userVisible(uint32_t type) { return code(1, 7, type); }

// Types to be used with userVisible(). Both counters hold whole seconds, which the intake turns
// into text.
const uint32_t kTimeConnected = 21;
const uint32_t kTimeRemaining = 22;

// A statistics message (id 4, type 8) whose attribute 1 holds the counters.
Frame statisticsFrame(const Bytes& counters) { return received(ipcFrame(4, 8, tlv(1, counters))); }

// Takes the same road as a real message: serialised counters, a received frame, a parsed
// CStatisticsTlv, then the intake. A fatal check in here leaves only this helper, so the calling
// test goes on and fails at its own expectations.
void applyStatistics(VPNStats& stats, const Bytes& counters)
{
    Frame frame = statisticsFrame(counters);
    ASSERT_TRUE(frame);
    // Starts at a failure value, so the check for 0 passes only if the constructor really wrote
    // its status.
    long status = -1;
    CStatisticsTlv message(status, *frame);
    ASSERT_EQ(0, status);
    stats.setConnectionStatistics(&message);
}

// ---- state messages: 32-bit attributes in host order

Bytes u32(uint16_t type, uint32_t value) { return tlv(type, le(value, 4)); }

// Values for one tunnel's attributes. Four values in braces leave withCipher true; clearing it
// drops the cipher attribute altogether, which is not the same as sending cipher 0.
struct Tunnel {
    uint32_t state, protocol, cipher, compression;
    bool withCipher = true;
};

// Builds the attributes of a state message: the session state in attribute 1, fixed network values
// that read as "Available", then the tunnels. Attributes 4 to 7 repeat once per tunnel and carry
// no tunnel number, so their order alone tells which tunnel a value belongs to.
Bytes stateAttributes(uint32_t session, const std::vector<Tunnel>& tunnels, uint32_t active = 0)
{
    Bytes out = join({u32(1, session), u32(14, 0), u32(9, 0x20), u32(10, 2), u32(11, 1)});
    // Without tunnels neither the count nor the active index is sent, so the intake meets a
    // message that lacks them instead of a count of 0.
    if (!tunnels.empty()) {
        out = join({out, u32(2, static_cast<uint32_t>(tunnels.size())), u32(3, active)});
    }
    for (const Tunnel& t : tunnels) {
        out = join({out, u32(4, t.state), u32(5, t.protocol)});
        // Leaving a cipher out moves the ciphers of later tunnels one place forward, as nothing
        // marks the gap.
        if (t.withCipher) {
            out = join({out, u32(6, t.cipher)});
        }
        out = join({out, u32(7, t.compression)});
    }
    return out;
}

// What setStateInfo answers and the two outputs the tests look at. The state starts as undefined,
// so an expected state must have been written by the intake.
struct StateResult {
    bool ok = false;
    STATE state = STATE_UNDEFINED;
    VPNCON_SUBSTATE subState = VCSS_NORMAL;
};

// Feeds one state message (id 15, type 4) to the intake. It returns a value, and gtest's fatal
// assertions work only in void functions, so a missing frame is reported with EXPECT and followed
// by an early return before it can be dereferenced.
StateResult applyState(VPNStats& stats, const Bytes& attributes)
{
    StateResult result;
    Frame frame = received(ipcFrame(15, 4, attributes));
    EXPECT_TRUE(frame);
    if (!frame) {
        return result;
    }
    long status = -1;
    CStateTlv message(status, *frame);
    EXPECT_EQ(0, status);
    // The call needs somewhere to put these outputs too, but they are dropped here; the tests see
    // the network values through the labels instead.
    STATE mgmt = STATE_UNDEFINED;
    VPNCON_SUBSTATE mgmtSub = VCSS_NORMAL;
    NETENV_STATE env = NES_NO_NETWORK_INTERFACE;
    NETCTRL_STATE ctrl = NCS_RESTRICTED;
    NETWORK_TYPE type = NT_TRUSTED;
    result.ok = stats.setStateInfo(&message, result.state, result.subState, mgmt, mgmtSub, env, ctrl, type);
    return result;
}

}  // namespace

// Checks both texts from the same number of seconds. Connected time gains a days field only from
// 86400 on. Remaining time shows at most two units: 90061 is 1 day, 1 hour, 1 minute and 1 second,
// giving "01:01:01:01" but only "1 Day 1 Hour Remaining".
TEST(VPNStatsIntakeTest, TimeConnectedAndRemainingTimeTexts)
{
    struct Case {
        uint64_t seconds;
        const char* connected;
        const char* remaining;
    };
    // The rows sit on both sides of the hour and day limits and cover singular and plural. 3599
    // stays "59 Minutes" because the odd seconds are cut off, not rounded up to an hour.
    const Case cases[] = {
        {0, "00:00:00", "Session Expiring"},
        {30, "00:00:30", "Less Than 1 Minute Remaining"},
        {60, "00:01:00", "1 Minute Remaining"},
        {3599, "00:59:59", "59 Minutes Remaining"},
        {3600, "01:00:00", "1 Hour Remaining"},
        {3660, "01:01:00", "1 Hour 1 Minute Remaining"},
        {86399, "23:59:59", "23 Hours 59 Minutes Remaining"},
        {86400, "01:00:00:00", "1 Day Remaining"},
        {90061, "01:01:01:01", "1 Day 1 Hour Remaining"},
        {2 * 86400 + 3600, "02:01:00:00", "2 Days 1 Hour Remaining"},
        {2 * 86400 + 59, "02:00:00:59", "2 Days Remaining"},  // no hours: minutes are not shown
        {100 * 86400, "100:00:00:00", "100 Days Remaining"},
    };
    for (const Case& c : cases) {
        // A new object for each row, so a text left by the row before cannot satisfy this one.
        VPNStats stats;
        applyStatistics(stats, join({counter(userVisible(kTimeConnected), c.seconds),
                                     counter(userVisible(kTimeRemaining), c.seconds)}));
        EXPECT_EQ(c.connected, stats.getStatValue(VPNStats::TimeConnected)) << c.seconds;
        EXPECT_EQ(c.remaining, stats.getStatValue(VPNStats::SessionDisconnect)) << c.seconds;
    }
}

// An absent remaining-time counter differs from one that holds 0: absent gives "None", while 0
// gives "Session Expiring".
TEST(VPNStatsIntakeTest, WithoutRemainingTimeTheSessionNeverExpires)
{
    VPNStats stats;
    applyStatistics(stats, counter(userVisible(kTimeConnected), 61));
    EXPECT_EQ("00:01:01", stats.getStatValue(VPNStats::TimeConnected));
    EXPECT_EQ("None", stats.getStatValue(VPNStats::SessionDisconnect));
}

// Each aggregate holds 1000 plus its own type, so a label wired to the wrong type shows a wrong
// number. For type 5 the message holds 7, 11 and 1005: the label must read 1005, where a sum would
// give 1023.
TEST(VPNStatsIntakeTest, CountersAreTheAgentsAggregatesNeverSums)
{
    // Each label with the aggregated type it comes from.
    const std::pair<const std::string*, uint32_t> table[] = {
        {&VPNStats::BytesSent, 5},
        {&VPNStats::BytesReceived, 6},
        {&VPNStats::PacketsSent, 7},
        {&VPNStats::PacketsReceived, 8},
        {&VPNStats::ControlBytesSent, 9},
        {&VPNStats::ControlBytesReceived, 10},
        {&VPNStats::ControlPacketsSent, 11},
        {&VPNStats::ControlPacketsReceived, 12},
        {&VPNStats::EncryptedBytesSent, 1},
        {&VPNStats::EncryptedBytesReceived, 2},
        {&VPNStats::EncryptedPacketsSent, 3},
        {&VPNStats::EncryptedPacketsReceived, 4},
        {&VPNStats::CompressedBytesSent, 13},
        {&VPNStats::CompressedBytesReceived, 14},
        {&VPNStats::CompressedPacketsSent, 15},
        {&VPNStats::CompressedPacketsReceived, 16},
        {&VPNStats::InboundDiscarded, 17},
        {&VPNStats::OutboundDiscarded, 18},
        {&VPNStats::InboundBypassed, 19},
        {&VPNStats::OutboundBypassed, 20},
    };
    // All counters travel in one message, since each statistics message replaces the values of the
    // one before, as the second message below shows.
    Bytes counters;
    for (const auto& entry : table) {
        // Per-tunnel values beside every aggregate: the client must not add them.
        counters = join({counters, counter(code(1, 4, entry.second), 7), counter(code(1, 5, entry.second), 11),
                         counter(aggregated(entry.second), 1000 + entry.second)});
    }
    VPNStats stats;
    applyStatistics(stats, counters);
    for (const auto& entry : table) {
        EXPECT_EQ(std::to_string(1000 + entry.second), stats.getStatValue(*entry.first)) << *entry.first;
    }

    // A 64-bit value keeps all its digits; an aggregate that is absent is 0
    // even when per-tunnel values exist.
    applyStatistics(stats, join({counter(aggregated(5), 18446744073709551615ull), counter(code(1, 4, 6), 99)}));
    // The largest 64-bit value: going through a signed or a 32-bit number on the way to text would
    // change it.
    EXPECT_EQ("18446744073709551615", stats.getStatValue(VPNStats::BytesSent));
    // The first message had set this to 1006. It falls back to 0 because the second message has no
    // aggregate of type 6; the old value is not carried over.
    EXPECT_EQ("0", stats.getStatValue(VPNStats::BytesReceived));
    EXPECT_EQ("00:00:00", stats.getStatValue(VPNStats::TimeConnected));
}

// A message that cannot be used must leave the last good values alone, where a readable message
// without a counter sets that counter to 0.
TEST(VPNStatsIntakeTest, StatisticsThatCannotBeReadLeaveTheCounters)
{
    VPNStats stats;
    applyStatistics(stats, counter(aggregated(5), 42));
    // A counter record cut short: the message holds an attribute the
    // collection refuses.
    Frame frame = statisticsFrame(Bytes(24, 0));
    ASSERT_TRUE(frame);
    long status = -1;
    CStatisticsTlv message(status, *frame);
    // The message itself still parses. The refusal comes only when the intake reads the counters
    // out of it, so that is the step that must not clear the old values first.
    ASSERT_EQ(0, status);
    stats.setConnectionStatistics(&message);
    EXPECT_EQ("42", stats.getStatValue(VPNStats::BytesSent));
    // A null message is ignored by both setters and the counters stay.
    stats.setConnectionStatistics(nullptr);
    stats.setIndividualStats(nullptr);
    EXPECT_EQ("42", stats.getStatValue(VPNStats::BytesSent));
}

// Checks how the session state in attribute 1 and the aggregate tunnel state in attribute 8
// combine. With the session connected (1), aggregate 2 turns the answer into reconnecting and 0
// into connecting, and the sub-state drops to normal. In the other rows the session's own state
// and sub-state pass through.
TEST(VPNStatsIntakeTest, AggregateTunnelStateReplacesAConnectedSession)
{
    struct Case {
        uint32_t session;
        // Signed, so that -1 can stand for an attribute left out; 0 is a real aggregate value and
        // could not do so.
        int aggregate;  // -1: not sent
        STATE state;
        VPNCON_SUBSTATE subState;
        const char* text;
    };
    const Case cases[] = {
        {1, -1, STATE_CONNECTED, VCSS_SESSION_EXPIRING, "Connected (session expiring soon)"},
        {1, 1, STATE_CONNECTED, VCSS_SESSION_EXPIRING, "Connected (session expiring soon)"},
        {1, 4, STATE_CONNECTED, VCSS_SESSION_EXPIRING, "Connected (session expiring soon)"},
        {1, 2, STATE_RECONNECTING, VCSS_NORMAL, "Reconnecting"},
        {1, 0, STATE_CONNECTING, VCSS_NORMAL, "Connecting"},
        {2, 0, STATE_RECONNECTING, VCSS_SESSION_EXPIRING, "Reconnecting"},  // only a connected session is replaced
        {4, 2, STATE_DISCONNECTED, VCSS_SESSION_EXPIRING, "Disconnected"},
    };
    for (const Case& c : cases) {
        // The sub-state is sent as "expiring" in every row, so a normal one in the result proves
        // that the intake reset it.
        Bytes attributes = join({u32(1, c.session), u32(14, VCSS_SESSION_EXPIRING), u32(9, 0x20), u32(10, 2)});
        if (c.aggregate >= 0) {
            attributes = join({attributes, u32(8, static_cast<uint32_t>(c.aggregate))});
        }
        VPNStats stats;
        const StateResult result = applyState(stats, attributes);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(c.state, result.state) << c.session << "/" << c.aggregate;
        EXPECT_EQ(c.subState, result.subState) << c.session << "/" << c.aggregate;
        EXPECT_EQ(c.text, stats.getStatValue(VPNStats::State)) << c.session << "/" << c.aggregate;
    }
}

// Each state message rebuilds the protocol records from nothing, so the list goes from two records
// to one and finally to none as messages follow on the same object.
TEST(VPNStatsIntakeTest, OneProtocolRecordPerDescribedTunnelMarkedByTheActiveIndex)
{
    VPNStats stats;
    // The active index counts from 0, so 1 marks the second tunnel.
    StateResult result = applyState(stats, stateAttributes(1, {{1, 8, 44, 0}, {1, 7, 50, 1}}, 1));
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(2u, stats.getProtocolInfo().size());
    // These pointers lead to records held by stats, and are not used after the next applyState,
    // which rebuilds the list.
    ProtocolInfo* first = stats.getProtocolInfo().front();
    ProtocolInfo* second = stats.getProtocolInfo().back();
    EXPECT_FALSE(first->isActive());
    EXPECT_TRUE(second->isActive());
    EXPECT_EQ("DTLSv1.2", first->getProtocolValue(ProtocolInfo::Protocol));
    EXPECT_EQ("AEAD_AES_256_GCM", first->getProtocolValue(ProtocolInfo::Cipher));
    EXPECT_EQ("TLSv1.2", second->getProtocolValue(ProtocolInfo::Protocol));
    EXPECT_EQ("ECDHE_RSA_AES256_GCM_SHA384", second->getProtocolValue(ProtocolInfo::Cipher));
    EXPECT_EQ("Deflate", second->getProtocolValue(ProtocolInfo::Compression));
    EXPECT_EQ("Connected", second->getProtocolValue(ProtocolInfo::State));

    // A tunnel that cannot be read is skipped; only the last one decides
    // the result.
    Tunnel noCipher{1, 7, 44, 0};
    noCipher.withCipher = false;
    // The good tunnel comes first and the bad one last: the result is false, yet the first
    // tunnel's record is kept. A false result therefore does not mean that there are no records.
    result = applyState(stats, stateAttributes(1, {{1, 9, 44, 0}, noCipher}));
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(1u, stats.getProtocolInfo().size());
    EXPECT_EQ("TLSv1.3", stats.getProtocolInfo().front()->getProtocolValue(ProtocolInfo::Protocol));

    // The cipher of the first tunnel missing: the attributes are positional,
    // so tunnel 0 reads the second tunnel's cipher and tunnel 1 has none.
    Tunnel firstNoCipher{1, 9, 44, 0};
    firstNoCipher.withCipher = false;
    // The message holds a single cipher, 50. Tunnel 0 takes it and is kept, and tunnel 1 finds no
    // second one and is skipped.
    result = applyState(stats, stateAttributes(1, {firstNoCipher, {1, 7, 50, 0}}));
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(1u, stats.getProtocolInfo().size());

    // A count far beyond the tunnels described: the described one is kept,
    // the rest are missing (and are not read one by one for ever).
    result = applyState(stats, join({u32(1, 1), u32(2, 0xFFFFFFFF), u32(3, 0), u32(4, 1), u32(5, 7), u32(6, 44),
                                     u32(7, 0)}));
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(1u, stats.getProtocolInfo().size());
    EXPECT_TRUE(stats.getProtocolInfo().front()->isActive());

    // A state without tunnels leaves no record.
    result = applyState(stats, stateAttributes(4, {}));
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(stats.getProtocolInfo().empty());
}

// Without attribute 1 the intake falls back to disconnected and still answers true. The rest of
// the message is used as well: the network label comes from attributes 9 and 10.
TEST(VPNStatsIntakeTest, UnreadableSessionStateReportsDisconnected)
{
    VPNStats stats;
    const StateResult result = applyState(stats, join({u32(9, 0x20), u32(10, 2)}));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(STATE_DISCONNECTED, result.state);
    EXPECT_EQ("Disconnected", stats.getStatValue(VPNStats::State));
    EXPECT_EQ("Available", stats.getStatValue(VPNStats::NetworkStatus));
}

// Three messages in a row on one object, so each also shows what becomes of labels set by the one
// before.
TEST(VPNStatsIntakeTest, NetworkAndWebSecurityStatus)
{
    VPNStats stats;
    // Attribute 10 at 0 makes the network restricted although attribute 9 holds the value that
    // otherwise reads as "Available".
    applyState(stats, join({u32(1, 1), u32(9, 0x20), u32(10, 0), u32(12, 1), tlvText(13, "10.9.9.9")}));
    EXPECT_EQ("Network Access: Restricted", stats.getStatValue(VPNStats::NetworkStatus));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::QMUStatus));
    EXPECT_EQ("10.9.9.9", stats.getStatValue(VPNStats::QMUHost));

    applyState(stats, join({u32(1, 1), u32(9, 0x8), u32(10, 2), u32(12, 2)}));
    EXPECT_EQ("Web Auth", stats.getStatValue(VPNStats::NetworkStatus));
    EXPECT_EQ("Disabled", stats.getStatValue(VPNStats::QMUStatus));
    // The second message has no attribute 13, so the host from the first is dropped, not kept.
    EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::QMUHost));

    applyState(stats, join({u32(1, 1), u32(12, 3)}));
    EXPECT_EQ("Unconfirmed", stats.getStatValue(VPNStats::QMUStatus));
}

// The state messages here all carry network values that read as "Available". While the session is
// connected they must not overwrite the quarantine text; the first state other than connected (3
// here) puts the plain network text back.
TEST(VPNStatsIntakeTest, QuarantineTextStaysOnlyWhileConnected)
{
    VPNStats stats;
    applyState(stats, stateAttributes(1, {}));
    applySessionInfo(stats, tlvBasic(26, 1));
    EXPECT_EQ("Remediation Required", stats.getStatValue(VPNStats::NetworkStatus));
    applySessionInfo(stats, tlvBasic(26, 2));
    applyState(stats, stateAttributes(1, {}));
    EXPECT_EQ("Remediation Required", stats.getStatValue(VPNStats::NetworkStatus));
    applyState(stats, stateAttributes(3, {}));
    EXPECT_EQ("Available", stats.getStatValue(VPNStats::NetworkStatus));
}

// The labels must be emptied before the message's own are written. The other way round, the state
// and network labels just set would be lost.
TEST(VPNStatsIntakeTest, ConnectingEmptiesTheSessionLabels)
{
    VPNStats stats;
    applySessionInfo(stats, join({tlvText(1, "10.10.0.5"), tlvText(4, "vpn.example"), tlvText(32, "Office")}));
    // Shows that the labels were filled at all; otherwise the checks for "Not Available" could
    // pass without anything having been emptied.
    ASSERT_EQ("vpn.example", stats.getStatValue(VPNStats::ServerHostName));
    applyState(stats, stateAttributes(0, {}));
    EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::ClientAddress));
    EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::ServerHostName));
    EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::ProfileName));
    // The message's own labels are written again.
    EXPECT_EQ("Connecting", stats.getStatValue(VPNStats::State));
    EXPECT_EQ("Available", stats.getStatValue(VPNStats::NetworkStatus));
    // No attribute 12 was sent, and a state message without it writes "Unconfirmed" instead of
    // leaving the label empty.
    EXPECT_EQ("Unconfirmed", stats.getStatValue(VPNStats::QMUStatus));
}

// Fills labels, counters, a tunnel and a route, then resets once and checks each group. Unlike a
// connecting state, the reset keeps the server's host name.
TEST(VPNStatsIntakeTest, SessionResetKeepsStateHostAndModes)
{
    VPNStats stats;
    applyState(stats, stateAttributes(1, {{1, 7, 44, 0}}));
    applySessionInfo(stats, join({tlvText(1, "10.10.0.5"), tlvText(2, "FD00:0:0:0:0:0:0:5"), tlvText(3, "192.0.2.1"),
                                  tlvText(4, "vpn.example"), tlvText(5, "192.0.2.9"), tlvText(6, "proxy.example"),
                                  tlvBasic(7, 3128), tlvBasic(8, 1), tlvBasic(9, 0), tlvText(14, "in.example"),
                                  tlvText(21, "out.example"), tlvText(31, "corp"), tlvText(32, "Office"),
                                  tlvText(28, "Read the policy"), u32(24, 1), tlvBasic(27, 1),
                                  tlv(10, join({Bytes{10, 0, 0, 0}, Bytes(12, 0), Bytes{0, 8}}))}));
    applyStatistics(stats, join({counter(aggregated(5), 9), counter(userVisible(kTimeConnected), 3600),
                                 counter(userVisible(kTimeRemaining), 60)}));

    ASSERT_TRUE(stats.ClearVPNSessionStats());

    for (const std::string* reset :
         {&VPNStats::TunnelingMode, &VPNStats::TunnelingModeV6, &VPNStats::DynamicTunnelExclusion,
          &VPNStats::DynamicTunnelInclusion, &VPNStats::ClientAddress, &VPNStats::ClientAddressV6,
          &VPNStats::ServerAddress, &VPNStats::ProxyAddress, &VPNStats::ProxyHostName, &VPNStats::ProxyPort,
          &VPNStats::AdministrativeDomain, &VPNStats::ProfileName, &VPNStats::QMUStatus, &VPNStats::QMUHost}) {
        // The status label reads "Not Available" here, not the "Unconfirmed" that a state message
        // without attribute 12 would write.
        EXPECT_EQ("Not Available", stats.getStatValue(*reset)) << *reset;
    }
    // The reset does not touch the state text. It stays "Connected" until a state message says
    // otherwise.
    EXPECT_EQ("Connected", stats.getStatValue(VPNStats::State));
    EXPECT_EQ("vpn.example", stats.getStatValue(VPNStats::ServerHostName));
    EXPECT_EQ("Read the policy", stats.getStatValue(VPNStats::KPXMessage));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::FipsMode));
    // This came from attribute 27: the operating mode sent above is 0x1, which has no always-on
    // bit.
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::AlwaysOnMode));
    EXPECT_TRUE(stats.hasSessionInfo());

    // The counters read as if none had ever arrived. Before the reset these three were 9,
    // "01:00:00" and "1 Minute Remaining".
    EXPECT_EQ("0", stats.getStatValue(VPNStats::BytesSent));
    EXPECT_EQ("00:00:00", stats.getStatValue(VPNStats::TimeConnected));
    EXPECT_EQ("None", stats.getStatValue(VPNStats::SessionDisconnect));

    // The reset leaves one placeholder record, marked active, where a state message without
    // tunnels leaves an empty list.
    ASSERT_EQ(1u, stats.getProtocolInfo().size());
    ProtocolInfo* record = stats.getProtocolInfo().front();
    EXPECT_TRUE(record->isActive());
    EXPECT_EQ("Disconnected", record->getProtocolValue(ProtocolInfo::State));
    EXPECT_EQ("Unknown", record->getProtocolValue(ProtocolInfo::Protocol));
    EXPECT_EQ("Unknown", record->getProtocolValue(ProtocolInfo::Cipher));
    EXPECT_EQ("None", record->getProtocolValue(ProtocolInfo::Compression));
    EXPECT_TRUE(stats.getSecureRoutes().empty());
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    EXPECT_TRUE(stats.getFirewallInfo().empty());
}

// Three bits decide the three labels: 0x1, 0x8 and 0x10. Each is tried alone, then together as
// 0x19, and 0xFFFFFFE6 sets every bit except those three.
TEST(VPNStatsIntakeTest, OperatingModeLabels)
{
    const struct {
        unsigned int bits;
        const char *fips, *tnd, *alwaysOn;
    } cases[] = {
        {0x0, "Disabled", "Disabled", "Disabled"},
        {0x1, "Enabled", "Disabled", "Disabled"},
        {0x8, "Disabled", "Enabled", "Disabled"},
        {0x10, "Disabled", "Disabled", "Enabled"},
        {0x19, "Enabled", "Enabled", "Enabled"},
        {0xFFFFFFE6, "Disabled", "Disabled", "Disabled"},  // the other bits say nothing here
    };
    for (const auto& c : cases) {
        VPNStats stats;
        stats.setClientOperatingMode(c.bits);
        EXPECT_EQ(c.fips, stats.getStatValue(VPNStats::FipsMode)) << c.bits;
        EXPECT_EQ(c.tnd, stats.getStatValue(VPNStats::TrustedNetworkDetectionMode)) << c.bits;
        EXPECT_EQ(c.alwaysOn, stats.getStatValue(VPNStats::AlwaysOnMode)) << c.bits;
        // They are session labels: the log text of the counters leaves them out.
        EXPECT_EQ(0u, stats.getStatsMap().count(VPNStats::FipsMode));
    }
}

// The message says more than setTNDInfo may use. Its operating mode 0x8 lacks the 0x1 bit, so a
// full update would turn FipsMode to "Disabled", and its client address would show up. Neither
// happens, and the object still reports that it has no session information.
TEST(VPNStatsIntakeTest, TrustedNetworkScopeTouchesOnlyItsTwoLabels)
{
    VPNStats stats;
    // Sets FipsMode to "Enabled" first, so that an unwanted rewrite by the message below would be
    // seen.
    stats.setClientOperatingMode(0x1);
    Frame frame = received(ipcFrame(16, 8, join({u32(24, 0x8), tlvBasic(27, 2), tlvText(1, "10.1.1.1")})));
    ASSERT_TRUE(frame);
    long status = -1;
    CSessionInfoTlv message(status, *frame);
    ASSERT_EQ(0, status);
    stats.setTNDInfo(message);
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::FipsMode));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::TrustedNetworkDetectionMode));
    EXPECT_EQ("Disabled", stats.getStatValue(VPNStats::AlwaysOnMode));
    EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::ClientAddress));
    EXPECT_FALSE(stats.hasSessionInfo());
}
