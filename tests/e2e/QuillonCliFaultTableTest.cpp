// quillon-cli connect against peers that fail, one row per fault and the
// moment it strikes: gateway-sim resetting, closing or stalling during the
// TLS handshake, the reply's headers or its body, and agent-sim refusing,
// killed or stopped during the gateway exchange or after the start
// parameters. Every row must end the run with its status and notice; none
// may hang. Waits are shortened by the timeout scale.
#include <gtest/gtest.h>

#include <functional>
#include <signal.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/QuillonCliFixture.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/TrustedGateway.h"

using namespace testsupport;

namespace {

const char kServerCertHash[] = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";
const char kConnecting[] = "Current State (0): Connecting";
const char kAgentLost[] = "The connection to the VPN service was lost.";
const char kTunnelTimedOut[] = "The VPN service did not report the tunnel started in the time allowed.";
const char kBlamesGateway[] = "was not able to establish a connection";
const char kServerErrors[] =
    "Notice (Error): Connection attempt has failed due to server communication errors. Please retry the connection.";
const char kAttemptFailed[] = "Notice (Error): Connection attempt failed.  Please try again.";
const char kDisconnected[] = "Current State (4): Disconnected";

// What happens to the agent: killed or stopped by the test once the run has
// printed a line, or killing itself right after answering the connect-host
// notice (the client then talks to the gateway).
enum class AgentFault { None, Kill, Stop, DiesAfterConnectHost };

struct FaultRow {
    const char* fault;
    const char* moment;
    // gateway-sim: its fault in the TLS handshake ("" for none) and its
    // answer on "/".
    const char* handshakeFault;
    const char* answer;
    // agent-sim: its flags' mode, the states it reports on the start
    // parameters, and what strikes it after the trigger line.
    const char* agentMode;
    const char* agentStates;
    AgentFault agentFault;
    const char* trigger;
    int status;
    const char* notice;  // a line the run prints (after the trigger, when there is one)
    const char* absent;  // a line it must not print (nullptr: none)
};

const char kExchange[] = R"({"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}})";

const FaultRow kRows[] = {
    {"gateway reset", "during the TLS handshake", "reset", kExchange, "normal", "[0, 1]",
     AgentFault::None, nullptr, 1, kServerErrors, "Connected"},
    {"gateway close", "during the TLS handshake", "close", kExchange, "normal", "[0, 1]",
     AgentFault::None, nullptr, 1, kServerErrors, "Connected"},
    {"gateway stall", "during the TLS handshake", "stall", kExchange, "normal", "[0, 1]",
     AgentFault::None, nullptr, 1, "Notice (Error): Connection attempt has timed out.", "Connected"},
    {"gateway reset", "before the reply headers", "", R"({"action": "reset"})", "normal", "[0, 1]", AgentFault::None, nullptr,
     1, kAttemptFailed, "Connected"},
    {"gateway close", "before the reply headers", "", R"({"action": "empty"})", "normal", "[0, 1]", AgentFault::None, nullptr,
     1, "Notice (Warn): Connection attempt has failed.", "Connected"},
    {"gateway stall", "before the reply headers", "", R"({"action": "stall"})", "normal", "[0, 1]", AgentFault::None, nullptr,
     1, "Notice (Error): Connection attempt has timed out.", "Connected"},
    {"gateway close", "during the reply body", "", R"({"action": "cut_body"})", "normal", "[0, 1]", AgentFault::None, nullptr,
     1, kAttemptFailed, "Connected"},
    {"gateway stall", "during the reply body", "", R"({"action": "stall_body"})", "normal", "[0, 1]",
     AgentFault::None, nullptr, 1, "Notice (Error): Connection attempt has timed out.", "Connected"},
    {"agent refusing", "at the attach", "", kExchange, "refuse", "[0, 1]", AgentFault::None, nullptr, 1,
     "Failed to contact vpn service, check log", "Contacting"},
    // The lost link ends the request at once: the run says the service went
    // away, and shows no state after that.
    {"agent killed", "during the gateway exchange", "", kExchange, "normal", "[0, 1]",
     AgentFault::DiesAfterConnectHost, nullptr, 1, kAgentLost, "Current State (0)"},
    // The closed link ends the tunnel wait at once: no waiting it out.
    {"agent killed", "after the start parameters", "", kExchange, "normal", "[0]", AgentFault::Kill, kConnecting, 1,
     kAgentLost, kTunnelTimedOut},
    // Alive but silent: only this one gets the whole tunnel wait, and the
    // notice names the service that went silent, not the gateway.
    {"agent stopped", "after the start parameters", "", kExchange, "normal", "[0]", AgentFault::Stop, kConnecting,
     1, kTunnelTimedOut, kBlamesGateway},
};

class QuillonCliFaultTable : public QuillonCliFixture {
protected:
    QuillonCliFaultTable() : QuillonCliFixture("Fault Table CA") {}

    bool startAgent(const FaultRow& row)
    {
        const bool dies = row.agentFault == AgentFault::DiesAfterConnectHost;
        return startAgentWith(std::string(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1",
                                                            "dieAfterAnswer": )") +
                                  (dies ? "true" : "false") + R"(}, "startParameters": {"states": )" +
                                  row.agentStates + "}}",
                              {"--mode", row.agentMode});
    }

    bool startGateway(const FaultRow& row)
    {
        GatewayScenario scenario;
        if (*row.handshakeFault != '\0') {
            scenario.tls("handshake_fault", row.handshakeFault);
        }
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "secret");
        scenario.auth("server_cert_hash", kServerCertHash);
        return startGatewayWith(scenario.path("/", Json::raw(row.answer)));
    }
};

TEST_F(QuillonCliFaultTable, EveryFaultEndsTheRunWithItsStatusAndNotice)
{
    for (const FaultRow& row : kRows) {
        SCOPED_TRACE(std::string(row.fault) + ", " + row.moment);
        ASSERT_TRUE(startAgent(row));
        ASSERT_TRUE(startGateway(row));
        const pid_t agent = agentSim.pid();
        bool struck = false;
        const CliRun run = runCli({"connect", "127.0.0.1:" + std::to_string(gateway.port()), "alice", "secret", "Eng"},
                                  env, [&](pid_t, const std::string& out) {
                                      if (!struck && row.trigger != nullptr &&
                                          out.find(row.trigger) != std::string::npos) {
                                          kill(agent, row.agentFault == AgentFault::Kill ? SIGKILL : SIGSTOP);
                                          struck = true;
                                      }
                                      return false;
                                  });
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(row.status, run.status) << run.out;
        EXPECT_EQ(row.trigger != nullptr, struck) << run.out;
        const size_t from = row.trigger != nullptr ? run.out.find(row.trigger) : 0;
        EXPECT_NE(std::string::npos, run.out.find(row.notice, from)) << run.out;
        if (row.absent != nullptr) {
            EXPECT_EQ(std::string::npos, run.out.find(row.absent)) << run.out;
        }
        if (row.agentFault == AgentFault::Stop) {
            kill(agent, SIGCONT);
        }
        gateway.stop();
        agentSim.stop();
        unlink(dir.file("received.jsonl").c_str());
    }
}

}  // namespace
