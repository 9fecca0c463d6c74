// The IPC thread's live statistics fed by agent-sim over loopback: session
// information and counters that arrive before the first state, the tunnel
// described by the connected state, and the reset when the agent reports the
// tunnel down.
#include <gtest/gtest.h>

#include "Api/AgentIfc.h"
#include "Api/VPNStats.h"
#include "support/AgentFixture.h"

using namespace testsupport;

namespace {

class VPNStatsAgentTest : public AgentFixture {
protected:
    // deliver: the application asked for statistics (startStats).
    bool attachCli(bool deliver = true)
    {
        client.modes = CLI;
        AgentIfc& facade = makeAgent();
        facade.mb_DeliverStats = deliver;
        return facade.AgentAttach(true, false);
    }
};

// Aggregated data bytes sent and received (category 2, sub-category 7, types
// 5 and 6), a per-tunnel value beside them, and 3661 seconds connected
// (category 1, sub-category 7, type 21).
const char kConnected[] = R"({
    "state": {"state": "connected", "netEnv": 32, "netCtrl": 2,
              "tunnels": [{"protocol": 9, "cipher": 64, "compression": 0}]},
    "sessionInfo": {"beforeFirstState": true, "clientIPv4Addr": "10.8.0.2", "sgAddr": "127.0.0.1",
                    "sgHostName": "vpn.example", "tunnelingModeIPv4": 2,
                    "secureRoutes": ["10.0.0.0/8", "2001:db8::/32"], "nonsecureRoutes": ["192.168.0.0/16"]},
    "statistics": {"beforeFirstState": true,
                   "counters": [{"code": 34013189, "value": 500}, {"code": 34013190, "value": 700},
                                {"code": 17039365, "value": 9}, {"code": 17235989, "value": 3661}]}})";

}  // namespace

TEST_F(VPNStatsAgentTest, ConnectedSessionFillsTheStatisticsAndDisconnectResetsThem)
{
    startAgent(kConnected);
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] {
        VPNStats stats = agent->getStats();
        return stats.getStatValue(VPNStats::BytesSent) == "500" && stats.getProtocolInfo().size() == 1;
    }));
    {
        VPNStats stats = agent->getStats();
        EXPECT_EQ("Connected", stats.getStatValue(VPNStats::State));
        EXPECT_EQ("700", stats.getStatValue(VPNStats::BytesReceived));
        EXPECT_EQ("01:01:01", stats.getStatValue(VPNStats::TimeConnected));
        EXPECT_EQ("10.8.0.2", stats.getStatValue(VPNStats::ClientAddress));
        EXPECT_EQ("vpn.example", stats.getStatValue(VPNStats::ServerHostName));
        EXPECT_EQ("Split Exclude", stats.getStatValue(VPNStats::TunnelingMode));
        EXPECT_EQ("Available", stats.getStatValue(VPNStats::NetworkStatus));
        ASSERT_EQ(2u, stats.getSecureRoutes().size());
        EXPECT_EQ("10.0.0.0", stats.getSecureRoutes().front()->getNetwork());
        EXPECT_EQ("2001:DB8:0:0:0:0:0:0", stats.getSecureRoutes().back()->getNetwork());
        ASSERT_EQ(1u, stats.getNonsecureRoutes().size());
        ProtocolInfo* tunnel = stats.getProtocolInfo().front();
        EXPECT_TRUE(tunnel->isActive());
        EXPECT_EQ("TLSv1.3", tunnel->getProtocolValue(ProtocolInfo::Protocol));
        EXPECT_EQ("AES_256_GCM_SHA384", tunnel->getProtocolValue(ProtocolInfo::Cipher));
        EXPECT_TRUE(stats.hasSessionInfo());
    }

    const size_t deliveredBefore = client.deliveredStats().size();
    EXPECT_TRUE(agent->disconnect());
    // Disconnecting, disconnected before the reset, and after it.
    ASSERT_TRUE(client.waitFor([&] {
        return agent->getCurrentState() == STATE_DISCONNECTED && client.deliveredStats().size() >= deliveredBefore + 3;
    }));
    // The counters were logged once, before the reset.
    ASSERT_TRUE(client.waitFor([&] { return logged("statistics at Disconnect"); }));
    EXPECT_EQ(1u, loggedCount("Bytes Sent:  500"));

    const std::vector<VPNStats> delivered = client.deliveredStats();
    VPNStats last = delivered.back();
    EXPECT_EQ("0", last.getStatValue(VPNStats::BytesSent));
    EXPECT_EQ("00:00:00", last.getStatValue(VPNStats::TimeConnected));
    EXPECT_EQ("None", last.getStatValue(VPNStats::SessionDisconnect));
    EXPECT_EQ("Not Available", last.getStatValue(VPNStats::ClientAddress));
    EXPECT_EQ("Not Available", last.getStatValue(VPNStats::TunnelingMode));
    EXPECT_EQ("vpn.example", last.getStatValue(VPNStats::ServerHostName));
    EXPECT_EQ("Disconnected", last.getStatValue(VPNStats::State));
    EXPECT_TRUE(last.getSecureRoutes().empty());
    EXPECT_TRUE(last.getNonsecureRoutes().empty());
    ASSERT_EQ(1u, last.getProtocolInfo().size());
    EXPECT_EQ("Disconnected", last.getProtocolInfo().front()->getProtocolValue(ProtocolInfo::State));
    EXPECT_FALSE(last.hasSessionInfo());
    // The copy delivered just before the reset still held the session.
    VPNStats beforeReset = delivered[delivered.size() - 2];
    EXPECT_EQ("500", beforeReset.getStatValue(VPNStats::BytesSent));
    EXPECT_EQ("10.8.0.2", beforeReset.getStatValue(VPNStats::ClientAddress));
}

TEST_F(VPNStatsAgentTest, StatisticsReachTheApplicationOnlyWhileAskedFor)
{
    startAgent(kConnected);
    ASSERT_TRUE(attachCli(false));
    ASSERT_TRUE(client.waitFor([&] { return agent->getStats().getStatValue(VPNStats::BytesSent) == "500"; }));
    EXPECT_TRUE(agent->disconnect());
    ASSERT_TRUE(client.waitFor([&] { return logged("statistics at Disconnect"); }));
    ASSERT_TRUE(client.waitFor([&] { return agent->getCurrentState() == STATE_DISCONNECTED; }));
    EXPECT_TRUE(client.deliveredStats().empty());
    // The statistics were still kept for the asking.
    EXPECT_EQ("Disconnected", agent->getStats().getStatValue(VPNStats::State));
}
