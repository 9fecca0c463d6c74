// `quillon-cli stats` run as a process against agent-sim playing a connected
// tunnel whose session information and counters arrive before the first state
// answer: the printed statistics block, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/TempDir.h"

using namespace testsupport;

namespace {

// The block from "VPN Stats:" to the end of the output.
std::string statsBlock(const std::string& out)
{
    const size_t start = out.find("VPN Stats:");
    return start == std::string::npos ? std::string() : out.substr(start);
}

}  // namespace

TEST(QuillonCliStats, ConnectedTunnelWithSessionInformationAndCounters)
{
    TempDir dir;
    // Held until the end, so that no other test takes the agent's port first.
    const ReservedLoopbackPort agentPort;
    const uint16_t port = agentPort.port();
    const std::string logPath = dir.file("received.jsonl");
    AgentSimProcess agentSim;
    ASSERT_TRUE(agentSim.start({"--log", logPath, "--scenario",
                                std::string(VPN_SOURCE_DIR) + "/tools/agent-sim/scenarios/connected-stats.json"},
                               {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)}}));

    const CliRun run = runCli({"stats"}, cliEnv(port, dir.path()));
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(0, run.status);

    // The scenario's values through their labels: the IPv4 tunnelling mode 1,
    // 90061 seconds connected, the aggregated data counters (not the sums of
    // the per-tunnel ones) and the second of two tunnels, the active one:
    // cipher 50, TLS 1.2, deflate.
    const char kExpected[] =
        "VPN Stats:\n"
        "\tConnection State: Connected\n"
        "\tConnection Mode (IPv4):Split Include\n"
        "\tTime Connected: 01:01:01:01\n"
        "\tBytes Sent: 123456\n"
        "\tBytes Received: 654321\n"
        "\tProtocol Cipher: ECDHE_RSA_AES256_GCM_SHA384\n"
        "\tProtocol: TLSv1.2\n"
        "\tProtocol Compression: Deflate\n";
    EXPECT_EQ(kExpected, statsBlock(run.out)) << run.out;
    agentSim.stop();

    // The agent sent both before answering the state request.
    const auto records = readReceiveLog(logPath);
    std::vector<std::string> sent;
    for (const auto& record : records) {
        if (record.get<std::string>("event", "") == "sent") {
            sent.push_back(record.get<std::string>("target", ""));
        }
    }
    const auto position = [&sent](const std::string& what) {
        for (size_t i = 0; i < sent.size(); ++i) {
            if (sent[i] == what) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    ASSERT_LE(0, position("sessionInfo"));
    EXPECT_LT(position("sessionInfo"), position("statistics"));
    EXPECT_LT(position("statistics"), position("stateAnswer"));
}
