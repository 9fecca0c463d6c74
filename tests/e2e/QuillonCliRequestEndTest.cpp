// The end of a quillon-cli run is the end of its request, as the library
// reports it: one row per path that ends a request, against agent-sim and
// gateway-sim. Each row gives the stand-ins' behaviour, where the library or
// the run is held (a pause point) and what is done there or once a line is
// out (a stop signal, the agent killed), the lines the run prints in order
// and those it must not print, its status, what the agent and the gateway
// received, and a bound on the time from that act to the run's end, well
// under the time-out of the wait the path ends. The library's own waits keep
// their real length (scale 1), so a run that waits one out fails its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "IpcMessageIds.h"
#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/PausePoint.h"
#include "support/QuillonCliFixture.h"
#include "support/TimeoutScale.h"

using namespace testsupport;

namespace {

const char kServerCertHash[] = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";
const char kLost[] = "The connection to the VPN service was lost.";
const char kCancelled[] = "The request was cancelled.";
const char kTimedOut[] = "did not report the tunnel started in the time allowed";
const char kStartEnded[] = "Notice (Error): The VPN service could not start the tunnel. Please try connecting again.";
const char kGap[] = "without its outcome being reported";

// What is done where the row holds the run, or once its trigger line is out.
enum class Act { None, Stop, KillAgent };
// What the agent must have heard of the tunnel not being wanted: a
// disconnect or the cancelled notice.
enum class Told { Yes, No, Any };
enum class Logout { Yes, No, Any };

struct Row {
    const char* name;  // the row's test name
    const char* path;
    const char* command;  // connect, showGroups, state, disconnect
    const char* agent;    // agent-sim's scenario
    const char* agentState;
    const char* gatewayRoot;  // gateway-sim's answer on "/" ("": no gateway)
    bool gatewayWithoutForm;
    const char* holdAt;   // a pause point of the library, or nullptr
    Act act;
    // The line after which the act is done (the point, when there is one,
    // is held until the line is out, then the act done, then released).
    const char* trigger;
    const char* scale;
    std::vector<std::string> lines;  // in this order
    std::vector<std::string> absent;
    int status;
    int startParameters;  // -1: any number
    Told told;
    Logout logout;
    uint64_t boundMs;  // from the act (or the run's start) to its end
};

// A failing row names itself rather than its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const char kAnswering[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                              "startParameters": {"states": [0, 1]}})";
const char kDescribed[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                              "startParameters": {"states": [0, 1]},
                              "sessionInfo": {"beforeFirstState": true, "invokedByCode": "tc"}})";
const char kDescribedLater[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                   "startParameters": {"states": [0, 1]},
                                   "sessionInfo": {"invokedByCode": "tc"}})";
const char kHoldsStart[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                               "startParameters": {"states": [0]}})";
const char kLogin[] = R"({"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}})";
// The login form, then the credentials held without an answer, then an
// answer for the logout.
const char kHeldLogin[] = R"([{"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}, {"action": "stall"},
                              {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}])";

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"HostLineHeldBeforeItsNotice", "the host line, with the IPC thread held between the Connected state and its host notice", "connect",
         kDescribed, "disconnected", kLogin, false, "connected-state-queued", Act::None,
         "Current State (1): Connected", "1",
         {"Current State (1): Connected", "Notice (Info): Connected to {host}."}, {kGap}, 0, 1, Told::No, Logout::No,
         20000},
        {"HostLineHeldAsTheSessionDataArrive", "the host line from the session's data, with the IPC thread held as they arrive", "connect",
         kDescribedLater, "disconnected", kLogin, false, "session-info-received", Act::None,
         "Current State (1): Connected", "1",
         {"Current State (1): Connected", "Notice (Info): Connected to {host}."}, {kGap}, 0, 1, Told::No, Logout::No,
         20000},
        {"StopAtTheLoginPrompt", "a stop while the login prompt is stored", "connect", kAnswering, "disconnected", kHeldLogin, false,
         "prompt-stored", Act::Stop, nullptr, "1", {kCancelled}, {"Current State (0)", kGap}, 1, 0, Told::Yes,
         Logout::Yes, 20000},
        {"StopOnceTheStartParametersWentOut", "a stop once the start parameters went out (the agent holds them)", "connect", kHoldsStart,
         "disconnected", kLogin, false, "tunnel-start-sent", Act::Stop, nullptr, "1",
         {"Current State (0): Connecting", kCancelled}, {"Current State (1)", kTimedOut, kGap}, 1, 1, Told::Yes,
         Logout::Yes, 20000},
        {"StopWhereTheSessionWasGrantedAndTheStartEnded", "a stop where the session was granted and the agent ended the start", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 4]}})",
         "disconnected", kLogin, false, "session-granted", Act::Stop, nullptr, "1", {kStartEnded, kCancelled},
         {"Current State (1)", kGap}, 1, 1, Told::Yes, Logout::Yes, 20000},
        {"GroupListWithoutAForm", "a group list asked of a gateway that grants the session without a form", "showGroups", kAnswering,
         "disconnected", kLogin, true, nullptr, Act::None, nullptr, "1",
         {"The secure gateway offered no group list."}, {"Current State (0)", "Group List", kGap}, 0, 0, Told::Yes,
         Logout::Yes, 20000},
        {"TerminateNoticeDuringTheLogin", "the agent's delayed terminate notice while the gateway holds the login", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 1]},
             "afterConnectHost": [{"kind": "terminate", "reason": 1, "delayMs": 600000, "pauseMs": 1500}]})",
         "disconnected", kHeldLogin, false, nullptr, Act::None, nullptr, "1",
         {"Notice (Info): Exiting.  System shutting down.",
          "The VPN service is ending: Exiting.  System shutting down."},
         {"Current State (0)", kGap}, 1, 0, Told::Any, Logout::Any, 20000},
        {"AgentKilledDuringTheLogin", "the agent killed while the gateway holds the login", "connect", kAnswering, "disconnected", kHeldLogin,
         false, nullptr, Act::KillAgent, "User Message: Please enter your username and password.", "1", {kLost},
         {"Current State (0)", "Establishing VPN session", kGap}, 1, 0, Told::Any, Logout::Yes, 20000},
        {"AgentKilledHoldingTheStartParameters", "the agent killed while it holds the start parameters", "connect", kHoldsStart, "disconnected", kLogin,
         false, nullptr, Act::KillAgent, "Current State (0): Connecting", "1", {kLost}, {kTimedOut, kGap}, 1, -1,
         Told::Any, Logout::Yes, 20000},
        {"AgentKilledWhileWaitingForTheSessionData", "the agent killed while a connected run waits for the session's data", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 1]},
             "sessionInfo": {"invokedByCode": "tc", "answerPauseMs": 600000}})",
         "disconnected", kLogin, false, nullptr, Act::KillAgent, "Current State (1): Connected", "1", {kLost},
         {"No answer from the VPN service", kGap}, 1, -1, Told::Any, Logout::No, 20000},
        {"AgentKilledWhileADisconnectWaits", "the agent killed while a disconnect waits for Disconnected", "disconnect", R"({"disconnect": {"ignore": true}})",
         "connected", "", false, nullptr, Act::KillAgent, "Current State (3): Disconnecting", "1", {kLost},
         {"No answer from the VPN service", kGap}, 1, -1, Told::Any, Logout::No, 20000},
        {"DisconnectedAnswersTheStart", "Disconnected as the agent's answer to the start parameters", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [4]}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1", {kStartEnded},
         {"Current State (1)", kTimedOut, kGap}, 1, 1, Told::Yes, Logout::Yes, 20000},
        {"ConnectingThenDisconnectedAnswersTheStart", "Connecting then Disconnected as the agent's answer", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 4]}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1",
         {"Current State (0): Connecting", kStartEnded}, {"Current State (1)", kTimedOut, kGap}, 1, 1, Told::Yes,
         Logout::Yes, 20000},
        {"StartAcknowledgedAsFailed", "the start parameters acknowledged as failed", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"ack": 1}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1",
         {"Notice (Error): Error initiating VPN session.", kStartEnded}, {"Current State (1)", kTimedOut, kGap}, 1, 1,
         Told::Yes, Logout::Yes, 20000},
        {"TunnelWaitRunsOut", "the tunnel's wait running out while the agent never said Connecting", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"ignore": true}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "0.05", {kTimedOut},
         {"Current State (1)", kGap}, 1, 1, Told::Yes, Logout::Yes, 60000},
        {"StateFromAnAgentSlowToItsFirstState", "state asked of an agent slow to its first state", "state",
         R"({"state": {"ignore": true}, "afterFirstState": [{"kind": "state", "state": 1, "pauseMs": 2500}]})",
         "connected", "", false, nullptr, Act::None, nullptr, "0.1", {"Tunnel up", "Current State (1): Connected"},
         {"Tunnel down", "No answer from the VPN service", kGap}, 0, -1, Told::No, Logout::No, 20000},
        {"DisconnectFromAnAgentSlowToItsFirstState", "disconnect asked of an agent slow to its first state", "disconnect",
         R"({"state": {"ignore": true}, "afterFirstState": [{"kind": "state", "state": 1, "pauseMs": 2500}]})",
         "connected", "", false, nullptr, Act::None, nullptr, "0.1",
         {"Current State (1): Connected", "Current State (3): Disconnecting", "Current State (4): Disconnected"},
         {"No tunnel was up", "No answer from the VPN service", kGap}, 0, -1, Told::Yes, Logout::No, 20000},
        // A stop while a request waits for the agent's first state cancels
        // it there: nothing is printed of a state nobody reported, and
        // nothing is asked of the agent. The library's own wait for the
        // first state at attach is short (scaled); the agent's state comes
        // long after the stop, which is sent while the run is held at its
        // first pass.
        {"StopWhileStateWaitsForTheFirstState", "a stop while state waits for the agent's first state", "state",
         R"({"state": {"ignore": true}, "afterFirstState": [{"kind": "state", "state": 1, "pauseMs": 10000}]})",
         "connected", "", false, "cli-pass", Act::Stop, nullptr, "0.1", {kCancelled},
         {"Tunnel", "Current State", "No answer from the VPN service", kGap}, 1, -1, Told::No, Logout::No, 20000},
        {"StopWhileADisconnectWaitsForTheFirstState", "a stop while disconnect waits for the agent's first state",
         "disconnect",
         R"({"state": {"ignore": true}, "afterFirstState": [{"kind": "state", "state": 1, "pauseMs": 10000}]})",
         "connected", "", false, "cli-pass", Act::Stop, nullptr, "0.1", {kCancelled},
         {"Current State", "No tunnel was up", "No answer from the VPN service", kGap}, 1, -1, Told::No, Logout::No,
         20000},
    };
    return table;
}

// Paths whose end the run already met before its end was reported by the
// library; these rows keep it so. A stop once the agent reported the tunnel
// up ends the run at once with the request done and leaves the tunnel as it
// is; a tunnel whose session data never come ends done once their wait is
// over.
const std::vector<Row>& rowsKept()
{
    static const std::vector<Row> table = {
        {"SessionDataNeverCome", "a tunnel up whose session data the agent never sends", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 1]},
             "sessionInfo": {"invokedByCode": "tc", "answerPauseMs": 600000}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "0.1", {"Current State (1): Connected"},
         {kGap}, 0, 1, Told::No, Logout::No, 20000},
        {"StopWithTheConnectedStateQueued", "a stop once the Connected state is out, the IPC thread held before its host notice", "connect",
         kDescribed, "disconnected", kLogin, false, "connected-state-queued", Act::Stop,
         "Current State (1): Connected", "1", {"Current State (1): Connected"},
         {kCancelled, "Current State (3)", kGap}, 0, 1, Told::No, Logout::No, 20000},
        {"StopAsTheSessionDataArrive", "a stop once the Connected state is out, the IPC thread held as the session's data arrive", "connect",
         kDescribedLater, "disconnected", kLogin, false, "session-info-received", Act::Stop,
         "Current State (1): Connected", "1", {"Current State (1): Connected"},
         {kCancelled, "Current State (3)", kGap}, 0, 1, Told::No, Logout::No, 20000},
    };
    return table;
}

class QuillonCliRequestEnd : public QuillonCliFixture, public ::testing::WithParamInterface<Row> {
protected:
    QuillonCliRequestEnd() : QuillonCliFixture("Request End CA") {}

    bool startGateway(const Row& row)
    {
        GatewayScenario scenario;
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "secret");
        scenario.auth("server_cert_hash", kServerCertHash);
        if (row.gatewayWithoutForm) {
            scenario.auth("no_form", true);
        }
        return startGatewayWith(scenario.path("/", Json::raw(row.gatewayRoot)));
    }

    std::vector<std::string> words(const Row& row) const
    {
        const std::string command = row.command;
        if (command == "connect") {
            return {"connect", host(), "alice", "secret", "Eng"};
        }
        if (command == "showGroups") {
            return {"showGroups", host()};
        }
        return {command};
    }

    // The frames of that id the agent logged; read at once when the agent
    // was killed (it never logs the end of a client's reading then).
    size_t framesOf(int id, bool killed) const
    {
        if (!killed) {
            return agentFrames(id).size();
        }
        size_t n = 0;
        for (const auto& record : readReceiveLog(dir.file("received.jsonl"))) {
            n += record.get<std::string>("event", "") == "frame" &&
                         record.get<std::string>("id", "") == std::to_string(id)
                     ? 1
                     : 0;
        }
        return n;
    }

    bool gatewayLoggedOut() const
    {
        for (const auto& request : gateway.requests()) {
            if (request.get<std::string>("body", "").find("type=\"logout\"") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

std::string withHost(std::string line, const std::string& host)
{
    const size_t at = line.find("{host}");
    if (at != std::string::npos) {
        line.replace(at, 6, host);
    }
    return line;
}

TEST_P(QuillonCliRequestEnd, EndsTheRunOnTheRequestsOwnEnd)
{
    const Row& row = GetParam();
    {
        SCOPED_TRACE(row.path);
        ASSERT_TRUE(startAgentWith(row.agent, {"--state", row.agentState}));
        const bool withGateway = *row.gatewayRoot != '\0';
        if (withGateway) {
            ASSERT_TRUE(startGateway(row));
        }
        std::map<std::string, std::string> runEnv = env;
        runEnv["QUILLON_TEST_TIMEOUT_SCALE"] = TimeoutScaleText(std::stod(row.scale));
        runEnv["QUILLON_TEST_PAUSE_DIR"] = dir.path();
        std::unique_ptr<PausePoint> point;
        if (row.holdAt != nullptr) {
            point = std::make_unique<PausePoint>(dir.path(), row.holdAt);
        }

        const pid_t agent = agentSim.pid();
        std::atomic<pid_t> cli{0};
        std::mutex outLock;
        std::string outSoFar;
        auto printed = [&](const char* line) {
            std::lock_guard<std::mutex> guard(outLock);
            return line == nullptr || outSoFar.find(line) != std::string::npos;
        };
        std::atomic<bool> acted{false};
        std::chrono::steady_clock::time_point actedAt = std::chrono::steady_clock::now();
        std::mutex actLock;
        auto act = [&] {
            std::lock_guard<std::mutex> guard(actLock);
            if (row.act == Act::None || acted.exchange(true)) {
                return;
            }
            actedAt = std::chrono::steady_clock::now();
            if (row.act == Act::Stop && cli != 0) {
                kill(cli, SIGINT);
            } else if (row.act == Act::KillAgent) {
                kill(agent, SIGKILL);
            }
        };

        // Held: once the point is reached and the trigger line is out, the
        // act is done, and then the point released.
        std::thread holder;
        if (point != nullptr) {
            holder = std::thread([&] {
                if (point->waitReached()) {
                    const auto giveUp = std::chrono::steady_clock::now() + Patience(30000);
                    while ((!printed(row.trigger) || cli == 0) && std::chrono::steady_clock::now() < giveUp) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    act();
                }
                point->release();
            });
        }
        const auto started = std::chrono::steady_clock::now();
        // Not held: once the trigger line is out (and, for the login, the
        // gateway holds the credentials), the act is done.
        std::atomic<bool> over{false};
        std::thread watcher;
        if (point == nullptr && row.act != Act::None) {
            watcher = std::thread([&] {
                const bool atLogin = std::string(row.trigger).find("User Message") == 0;
                while (!over) {
                    if (printed(row.trigger) && cli != 0 && (!atLogin || gateway.requests().size() >= 2)) {
                        act();
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        }
        const CliRun run = runCli(words(row), runEnv, [&](pid_t pid, const std::string& out) {
            cli = pid;
            std::lock_guard<std::mutex> guard(outLock);
            outSoFar = out;
            return false;
        });
        over = true;
        if (holder.joinable()) {
            holder.join();
        }
        if (watcher.joinable()) {
            watcher.join();
        }
        const auto ended = std::chrono::steady_clock::now();
        const auto from = row.act == Act::None ? started : actedAt;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - from).count();

        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(row.status, run.status) << run.out;
        EXPECT_EQ(row.act != Act::None, acted.load()) << run.out;
        EXPECT_LT(static_cast<uint64_t>(took), static_cast<uint64_t>(Patience(row.boundMs).count())) << run.out;
        size_t at = 0;
        for (const std::string& line : row.lines) {
            const std::string expected = withHost(line, host());
            const size_t found = run.out.find(expected, at);
            EXPECT_NE(std::string::npos, found) << expected << "\n" << run.out;
            if (found != std::string::npos) {
                at = found + expected.size();
            }
        }
        if (row.act == Act::KillAgent) {
            // Nothing follows the reason the run failed.
            std::string last = run.out;
            while (!last.empty() && last.back() == '\n') {
                last.pop_back();
            }
            last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
            EXPECT_EQ(kLost, last) << run.out;
        }
        for (const std::string& line : row.absent) {
            EXPECT_EQ(std::string::npos, run.out.find(line)) << line << "\n" << run.out;
        }
        const bool killed = row.act == Act::KillAgent;
        if (row.startParameters >= 0) {
            EXPECT_EQ(static_cast<size_t>(row.startParameters), framesOf(MESSAGE_ID_STARTPARMS, killed)) << run.out;
        }
        const size_t told =
            framesOf(MESSAGE_ID_NAPT_CONNECT_CANCELED, killed) + framesOf(MESSAGE_ID_CMD_DISCONNECT, killed);
        std::string heard;
        for (const auto& record : readReceiveLog(dir.file("received.jsonl"))) {
            heard += record.get<std::string>("event", "") + ":" + record.get<std::string>("name", "") + " ";
        }
        if (row.told == Told::Yes) {
            EXPECT_LE(1u, told) << heard << "\n" << run.out;
        } else if (row.told == Told::No) {
            EXPECT_EQ(0u, told) << heard << "\n" << run.out;
        }
        if (withGateway) {
            if (row.logout != Logout::Any) {
                EXPECT_EQ(row.logout == Logout::Yes, gatewayLoggedOut()) << run.out;
            }
            gateway.stop();
        }
        agentSim.stop();
    }
}

INSTANTIATE_TEST_SUITE_P(EndPaths, QuillonCliRequestEnd, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(KeptPaths, QuillonCliRequestEnd, ::testing::ValuesIn(rowsKept()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
