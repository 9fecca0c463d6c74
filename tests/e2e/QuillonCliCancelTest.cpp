// quillon-cli stopped by SIGINT or SIGTERM in each wait of an attempt, against
// the fault-table stand-ins: a gateway that stalls in the TLS handshake,
// before its reply's headers or in its body, an agent that never answers the
// connect-host notice, and an agent that holds the start parameters without
// reporting the tunnel. The runs get a timeout scale so large that no wait
// of the library ends within the test's limit: only the cancel can end the
// run, and it must end it with status 1, the agent told, and no time-out
// text.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "IpcMessageIds.h"
#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/QuillonCliFixture.h"

using namespace testsupport;

namespace {

const char kServerCertHash[] = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";
const char kTimedOut[] = "timed out";
const char kNotEstablished[] = "not able to establish a connection";
// Every wait of the library multiplied far past the test's own limit.
const char kHugeScale[] = "1000";

struct CancelRow {
    const char* phase;
    const char* command;       // "connect" or "showGroups"
    const char* handshakeFault;
    const char* answer;        // gateway-sim's answer on "/"
    const char* agent;         // agent-sim's scenario
    const char* trigger;       // the line after which the signal is sent
    bool startParametersSent;  // the agent held them when the signal came
};

const char kExchange[] = R"({"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}})";
const char kAnswering[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                              "startParameters": {"states": [0, 1]}})";

const CancelRow kRows[] = {
    {"gateway stalled in the TLS handshake", "connect", "stall", kExchange, kAnswering, "Contacting ", false},
    {"gateway stalled before the reply headers", "connect", "", R"({"action": "stall"})", kAnswering, "Contacting ",
     false},
    {"gateway stalled in the reply body", "connect", "", R"({"action": "stall_body"})", kAnswering, "Contacting ",
     false},
    {"gateway stalled, listing the groups", "showGroups", "", R"({"action": "stall"})", kAnswering, "Contacting ",
     false},
    {"agent silent on the connect-host notice", "connect", "", kExchange,
     R"({"connectHost": {"ignore": true}, "startParameters": {"states": [0, 1]}})", "Ready to connect", false},
    {"agent holding the start parameters", "connect", "", kExchange,
     R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0]}})",
     "Current State (0): Connecting", true},
};

class QuillonCliCancel : public QuillonCliFixture {
protected:
    QuillonCliCancel() : QuillonCliFixture("Cancel Test CA") {}

    void SetUp() override
    {
        QuillonCliFixture::SetUp();
        env["QUILLON_TEST_TIMEOUT_SCALE"] = kHugeScale;
    }

    bool startGateway(const char* handshakeFault, const std::string& answer)
    {
        GatewayScenario scenario;
        if (*handshakeFault != '\0') {
            scenario.tls("handshake_fault", handshakeFault);
        }
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "secret");
        scenario.auth("server_cert_hash", kServerCertHash);
        return startGatewayWith(scenario.path("/", Json::raw(answer)));
    }

    std::vector<std::string> words(const std::string& command) const
    {
        if (command == "showGroups") {
            return {"showGroups", host()};
        }
        return {"connect", host(), "alice", "secret", "Eng"};
    }

    // Runs the command and sends the signals once the trigger line is out
    // (and the attempt had a moment to enter its wait; a signal that comes
    // before the wait must end it all the same).
    // With awaitStartParameters the signals wait until the agent has the
    // start parameters, however long a loaded machine takes to send them.
    CliRun runAndStop(const std::string& command, const std::string& trigger, const std::vector<int>& signals,
                      bool& signalled, bool awaitStartParameters = false)
    {
        signalled = false;
        return runCli(words(command), env, [&](pid_t pid, const std::string& out) {
            if (!signalled && out.find(trigger) != std::string::npos) {
                signalled = true;
                for (int waited = 0; awaitStartParameters && waited < 60000 &&
                                     agentFrames(MESSAGE_ID_STARTPARMS).empty();
                     waited += 50) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                for (const int signal : signals) {
                    kill(pid, signal);
                }
            }
            return false;
        });
    }

    void expectCancelled(const CliRun& run, bool signalled, bool startParametersSent)
    {
        EXPECT_TRUE(signalled) << run.out;
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find(kTimedOut)) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find(kNotEstablished)) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
        EXPECT_EQ(startParametersSent ? 1u : 0u, agentFrames(MESSAGE_ID_STARTPARMS).size()) << run.out;
        // The cancel path's notice, once; never the failure notice.
        EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size()) << run.out;
        EXPECT_TRUE(agentFrames(MESSAGE_ID_NAPT_CONNECT_FAILURE).empty()) << run.out;
    }

    void stopBoth()
    {
        gateway.stop();
        agentSim.stop();
        unlink(dir.file("received.jsonl").c_str());
    }
};

TEST_F(QuillonCliCancel, AStopSignalEndsEveryWaitOfTheAttemptAndTellsTheAgent)
{
    for (const CancelRow& row : kRows) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(row.phase) + (signal == SIGINT ? ", SIGINT" : ", SIGTERM"));
            ASSERT_TRUE(startAgentWith(row.agent));
            ASSERT_TRUE(startGateway(row.handshakeFault, row.answer));
            bool signalled = false;
            const CliRun run = runAndStop(row.command, row.trigger, {signal}, signalled, row.startParametersSent);
            expectCancelled(run, signalled, row.startParametersSent);
            stopBoth();
        }
    }
}

// A gateway that gives the login form, holds the credentials without an
// answer, then gives the cancel's logout the given answer.
std::string heldCredentialsThen(const std::string& logoutAnswer)
{
    return std::string(R"([{"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}, {"action": "stall"}, )") +
           logoutAnswer + "]";
}

// Stopped right after the credentials went out, while the gateway still
// holds its answer: the granted session never becomes a tunnel, so the
// agent is never handed start parameters it would only have to drop.
TEST_F(QuillonCliCancel, AnAttemptStoppedAfterTheCredentialsNeverSendsTheStartParameters)
{
    ASSERT_TRUE(startAgentWith(kAnswering));
    ASSERT_TRUE(startGateway("", heldCredentialsThen(R"({"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}})")));
    bool signalled = false;
    const CliRun run = runAndStop("connect", "User Message:", {SIGINT}, signalled);
    expectCancelled(run, signalled, false);
}

// Two signals at once while the agent holds the start parameters: the
// second does not end the process before the first one's cancel has told
// the agent, which would otherwise keep the tunnel it was asked to start.
TEST_F(QuillonCliCancel, ASecondSignalLetsTheFirstOnesCancelReachTheAgent)
{
    ASSERT_TRUE(startAgentWith(kRows[5].agent));
    ASSERT_TRUE(startGateway("", kExchange));
    bool signalled = false;
    const CliRun run = runAndStop("connect", "Current State (0): Connecting", {SIGINT, SIGTERM}, signalled, true);
    expectCancelled(run, signalled, true);
    EXPECT_FALSE(agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).empty());
}

// The requests gateway-sim has logged on "/" so far.
size_t rootRequests(const GatewaySimProcess& gateway)
{
    size_t count = 0;
    for (const auto& record : gateway.requests()) {
        count += record.get<std::string>("path", "") == "/" ? 1 : 0;
    }
    return count;
}

// Waits (bounded) until gateway-sim has logged that many requests on "/".
bool awaitRootRequests(const GatewaySimProcess& gateway, size_t count)
{
    for (int waited = 0; waited < 60000; waited += 20) {
        if (rootRequests(gateway) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ctrl-C while the gateway holds the credentials: the cancel's logout meets
// a gateway that never answers it. The run ends at the logout's own bound,
// and the agent has been told. The bound (10 s at this scale) lets a loaded
// machine get the logout out; the ordinary receive limit of a gateway
// exchange is far past the run's limit, so a logout without the bound shows
// as a run that hangs.
TEST_F(QuillonCliCancel, TheLogoutOfACancelHasItsOwnShortBound)
{
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "5";
    ASSERT_TRUE(startAgentWith(kAnswering));
    ASSERT_TRUE(startGateway("", heldCredentialsThen(R"({"action": "stall"})")));
    bool signalled = false;
    const CliRun run = runCli(words("connect"), env, [&](pid_t pid, const std::string& out) {
        if (!signalled && out.find("Contacting ") != std::string::npos) {
            signalled = true;
            EXPECT_TRUE(awaitRootRequests(gateway, 2));
            kill(pid, SIGINT);
        }
        return false;
    });
    expectCancelled(run, signalled, false);
    // And the logout did go out.
    ASSERT_TRUE(awaitRootRequests(gateway, 3));
    const auto requests = gateway.requests();
    EXPECT_NE(std::string::npos, requests.back().get<std::string>("body", "").find("type=\"logout\""));
}

// A second stop signal while the cancel's logout waits on a gateway that
// never answers it: the run may end at once, but the agent has been told.
TEST_F(QuillonCliCancel, ASecondSignalDuringTheLogoutStillLeavesTheAgentTold)
{
    // The logout's bound (10 s at this scale) lets a loaded machine get the
    // logout to the gateway before the test waits for it there.
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "5";
    for (const int second : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(second == SIGINT ? "SIGINT" : "SIGTERM");
        ASSERT_TRUE(startAgentWith(kAnswering));
        ASSERT_TRUE(startGateway("", heldCredentialsThen(R"({"action": "stall"})")));
        bool signalled = false;
        const CliRun run = runCli(words("connect"), env, [&](pid_t pid, const std::string& out) {
            if (!signalled && out.find("Contacting ") != std::string::npos) {
                signalled = true;
                EXPECT_TRUE(awaitRootRequests(gateway, 2));
                kill(pid, SIGINT);
                EXPECT_TRUE(awaitRootRequests(gateway, 3));
                kill(pid, second);
            }
            return false;
        });
        expectCancelled(run, signalled, false);
        stopBoth();
    }
}

}  // namespace
