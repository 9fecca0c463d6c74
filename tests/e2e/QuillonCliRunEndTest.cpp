// Every quillon-cli run shows what ended it: one row per run, against
// agent-sim and gateway-sim. A failed run prints its reason, a group the
// user typed is refused with a line saying so (never dropped), a stop prints
// the cancel line, and a connect whose tunnel came up ends with status 0.
// Each row gives the stand-ins' behaviour, where the run is held (a pause
// point) and the signal sent there or once a line is out, the lines the run
// prints in order (the last one named is the line that says what ended
// it), the lines it must not print, its status, and what the agent and the
// gateway received. Rows whose path depends on how two threads meet are run
// several times.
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
#include <unistd.h>
#include <utility>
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
const char kCancelled[] = "The request was cancelled.";
const char kNoAnswer[] = "No answer from the VPN service";
const char kLoginPrompt[] = "User Message: Please enter your username and password.";
const char kStartEnded[] = "Notice (Error): The VPN service could not start the tunnel. Please try connecting again.";
const char kGap[] = "without its outcome being reported";

enum class Told { Yes, No, Any };
enum class Logout { Yes, No, Any };

struct Row {
    const char* name;
    std::vector<std::string> words;  // "{host}" is the gateway's address
    const char* agent;               // agent-sim's scenario
    const char* agentState;          // agent-sim's --state
    // gateway-sim's keys beside the user alice and her password; no gateway
    // when the row's words name none.
    std::vector<std::pair<std::string, Json>> gateway;
    CliInput input;
    const char* holdAt;  // a pause point of the run, or nullptr
    int signal;          // sent where the run is held, or once trigger is out (0: none)
    const char* trigger;
    const char* scale;
    std::vector<std::string> lines;  // in this order; the last says what ended the run
    std::vector<std::string> absent;
    int status;
    int startParameters;  // -1: any number
    Told told;
    Logout logout;
    int runs;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const char kAnswering[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                              "startParameters": {"states": [0, 1]}})";
// The agent's first state comes only after the library's own wait for it at
// attach has run out. The clean-up of that first state may tell the agent of
// a cancelled connect before any was asked for (the Disconnected state's
// clean-up), so what the agent hears is not asserted there.
const char kSlowAnswering[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                  "startParameters": {"states": [0, 1]},
                                  "state": {"ignore": true},
                                  "afterFirstState": [{"kind": "state", "state": 4, "pauseMs": 2500}]})";

CliInput typed(const std::string& text)
{
    CliInput input;
    input.kind = CliInput::Terminal;
    input.text = text;
    return input;
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"TunnelUp", {"connect", "{host}", "alice", "secret", "Sales"}, kAnswering, "disconnected",
         {{"groups", Json({"Sales"})}}, CliInput(), nullptr, 0, nullptr, "1",
         {kLoginPrompt, "Current State (1): Connected"}, {"Notice (Error)", kGap}, 0, 1, Told::No, Logout::No, 1},
        {"GroupNotOffered", {"connect", "{host}", "alice", "secret", "General"}, kAnswering, "disconnected",
         {{"groups", Json({"Sales"})}}, CliInput(), nullptr, 0, nullptr, "1",
         {kLoginPrompt, "Notice (Error): The group \"General\" is not offered; the groups offered are: \"Sales\"."},
         {"Current State (0)", kGap}, 1, 0, Told::Yes, Logout::Any, 8},
        {"TypedGroupWithoutAGroupList", {"connect", "{host}", "alice", "secret", "Sales"}, kAnswering, "disconnected",
         {{"group_list", false}}, CliInput(), nullptr, 0, nullptr, "1",
         {kLoginPrompt, "Notice (Error): The group \"Sales\" cannot be chosen: the secure gateway offered no group "
                        "list."},
         {"Current State (0)", kGap}, 1, 0, Told::Yes, Logout::Any, 2},
        {"TypedGroupWithAnEmptyGroupList", {"connect", "{host}", "alice", "secret", "Sales"}, kAnswering,
         "disconnected", {{"groups", Json::strings({})}}, CliInput(), nullptr, 0, nullptr, "1",
         {kLoginPrompt, "Notice (Error): The group \"Sales\" cannot be chosen: the secure gateway offered no group "
                        "list."},
         {"Current State (0)", kGap}, 1, 0, Told::Yes, Logout::Any, 1},
        {"NoGroupTypedWithoutAGroupList", {"connect", "{host}", "alice", "secret"}, kAnswering, "disconnected",
         {{"group_list", false}}, CliInput(), nullptr, 0, nullptr, "1", {kLoginPrompt, "Current State (1): Connected"},
         {"Notice (Error)", kGap}, 0, 1, Told::No, Logout::No, 1},
        // The group is applied on the token's main page; the page after it
        // has no group list and takes the password as every form does.
        {"TypedGroupThenATokenPageWithoutAList", {"connect", "{host}", "alice", "secret", "Sales"}, kAnswering,
         "disconnected", {{"groups", Json({"Sales"})}, {"token_pages", Json({"next_passcode"})}}, CliInput(), nullptr,
         0, nullptr, "1",
         {"User Message: Awaiting user input.", "Current State (1): Connected"},
         {"Notice (Error)", "cannot be chosen", kGap}, 0, 1, Told::No, Logout::No, 1},
        {"ConnectFromAnAgentSlowToItsFirstState", {"connect", "{host}", "alice", "secret", "Sales"}, kSlowAnswering,
         "disconnected", {{"groups", Json({"Sales"})}}, CliInput(), nullptr, 0, nullptr, "0.1",
         {kLoginPrompt, "Current State (1): Connected"}, {"A new connection will not be initiated", kNoAnswer, kGap},
         0, 1, Told::Any, Logout::No, 1},
        // The clean-up the library queues for the agent's first state is
        // held until the connect made after that state has been accepted.
        {"ConnectAcceptedBeforeTheFirstStatesCleanUp", {"connect", "{host}", "alice", "secret", "Sales"},
         kSlowAnswering, "disconnected", {{"groups", Json({"Sales"})}}, CliInput(), "queued-cleanup", 0,
         "Current State (4): Disconnected", "0.1", {kLoginPrompt, "Current State (1): Connected"},
         {"A new connection will not be initiated", kNoAnswer, kGap}, 0, 1, Told::Any, Logout::No, 1},
        {"PasswordAskedOfAnAgentSlowToItsFirstState", {"connect", "{host}", "alice"}, kSlowAnswering,
         "disconnected", {{"groups", Json({"Sales"})}}, typed("secret\n"), nullptr, 0, nullptr, "0.1",
         {kLoginPrompt, "Current State (1): Connected"}, {"A new connection will not be initiated", kNoAnswer, kGap},
         0, 1, Told::Any, Logout::No, 1},
        {"GroupsFromAnAgentSlowToItsFirstState", {"showGroups", "{host}"}, kSlowAnswering, "disconnected",
         {{"groups", Json({"Sales"})}}, CliInput(), nullptr, 0, nullptr, "0.1", {"Group List: \n\tSales"},
         {"A new connection will not be initiated", kNoAnswer, kGap}, 0, 0, Told::Any, Logout::Any, 1},
        // The agent answers at once with a state the client has no name for,
        // or one it records without reporting: the run says so at once, not
        // after the silence bound.
        {"StateOfAnAgentInAnUndefinedState", {"state"}, "{}", "undefined", {}, CliInput(), nullptr, 0, nullptr, "1",
         {"Tunnel down", "Current State (4): Unknown"}, {"Tunnel up", kNoAnswer, kGap}, 0, 0, Told::No, Logout::No,
         3},
        {"StateOfAnAgentThatIsAuthenticating", {"state"}, "{}", "authenticating", {}, CliInput(), nullptr, 0, nullptr,
         "1", {"Tunnel down", "Current State (4): Unknown"}, {"Tunnel up", kNoAnswer, kGap}, 0, 0, Told::No,
         Logout::No, 3},
        {"StopAtThePasswordPrompt", {"connect", "{host}", "alice"}, kAnswering, "disconnected",
         {{"groups", Json({"Sales"})}}, typed(""), "cli-password-prompt", SIGINT, nullptr, "1", {kCancelled},
         {"User Message", kGap}, 1, 0, Told::No, Logout::No, 1},
        {"HangUpAtThePasswordPrompt", {"connect", "{host}", "alice"}, kAnswering, "disconnected",
         {{"groups", Json({"Sales"})}}, typed(""), "cli-password-prompt", SIGHUP, nullptr, "1", {kCancelled},
         {"User Message", kGap}, 1, 0, Told::No, Logout::No, 1},
        {"HangUpWhileTheGatewayHoldsTheLogin", {"connect", "{host}", "alice", "secret", "Sales"}, kAnswering,
         "disconnected", {{"groups", Json({"Sales"})}}, CliInput(), "prompt-stored", SIGHUP, nullptr, "1",
         {kCancelled}, {"Current State (0)", kGap}, 1, 0, Told::Yes, Logout::Yes, 1},
        {"HangUpOnceTheStartParametersWentOut", {"connect", "{host}", "alice", "secret", "Sales"},
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0]}})",
         "disconnected", {{"groups", Json({"Sales"})}}, CliInput(), "tunnel-start-sent", SIGHUP, nullptr, "1",
         {"Current State (0): Connecting", kCancelled}, {"Current State (1)", kGap}, 1, 1, Told::Yes, Logout::Yes,
         1},
        {"ConnectingThenDisconnectedAnswersTheStart", {"connect", "{host}", "alice", "secret", "Sales"},
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 4]}})",
         "disconnected", {{"groups", Json({"Sales"})}}, CliInput(), nullptr, 0, nullptr, "1",
         {"Current State (0): Connecting", kStartEnded}, {"Current State (1)", kGap}, 1, 1, Told::Yes, Logout::Yes,
         5},
    };
    return table;
}

// What may follow the line that ended a failed run: the Disconnected the
// library reports for it, and the notice or status prompt that goes with it.
bool mayFollowTheEnd(const std::string& line)
{
    return line.empty() || line.rfind("Current State (4): ", 0) == 0 || line == "Notice (Info): Ready to connect." ||
           line == "User Message: Ready to connect.";
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        from = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

class QuillonCliRunEnd : public QuillonCliFixture, public ::testing::WithParamInterface<Row> {
protected:
    QuillonCliRunEnd() : QuillonCliFixture("Run End CA") {}

    bool startGateway(const Row& row)
    {
        GatewayScenario scenario;
        scenario.auth("user", "alice").auth("password", "secret").auth("server_cert_hash", kServerCertHash);
        for (const auto& member : row.gateway) {
            scenario.auth(member.first, member.second);
        }
        return startGatewayWith(scenario.path("/", aggAuthAnswer()));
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

    // Every client of the run closed its link in order (its closing frame
    // came), never dropped it.
    bool everyClientClosed() const
    {
        const auto deadline = std::chrono::steady_clock::now() + Patience(10000);
        for (;;) {
            size_t registered = 0;
            size_t closed = 0;
            for (const auto& record : readReceiveLog(dir.file("received.jsonl"))) {
                const std::string event = record.get<std::string>("event", "");
                registered += event == "masterRegistered" ? 1 : 0;
                closed += event == "readEnded" && record.get<std::string>("status", "") == "0xFE040010" ? 1 : 0;
            }
            if (registered > 0 && closed >= registered) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void runOnce(const Row& row);
};

std::string withHost(std::string word, const std::string& host)
{
    const size_t at = word.find("{host}");
    if (at != std::string::npos) {
        word.replace(at, 6, host);
    }
    return word;
}

void QuillonCliRunEnd::runOnce(const Row& row)
{
    ASSERT_TRUE(startAgentWith(row.agent, {"--state", row.agentState}));
    const bool withGateway = !row.gateway.empty() || row.words.size() > 1;
    if (withGateway) {
        ASSERT_TRUE(startGateway(row));
    }
    std::vector<std::string> words;
    for (const std::string& word : row.words) {
        words.push_back(withHost(word, withGateway ? host() : std::string()));
    }
    std::map<std::string, std::string> runEnv = env;
    runEnv["QUILLON_TEST_TIMEOUT_SCALE"] = TimeoutScaleText(std::stod(row.scale));
    runEnv["QUILLON_TEST_PAUSE_DIR"] = dir.path();
    std::unique_ptr<PausePoint> point;
    if (row.holdAt != nullptr) {
        point = std::make_unique<PausePoint>(dir.path(), row.holdAt);
    }

    std::atomic<pid_t> cli{0};
    std::mutex outLock;
    std::string outSoFar;
    auto printed = [&](const char* line) {
        std::lock_guard<std::mutex> guard(outLock);
        return line == nullptr || outSoFar.find(line) != std::string::npos;
    };
    std::atomic<bool> signalled{false};
    auto signal = [&] {
        if (row.signal != 0 && cli != 0 && !signalled.exchange(true)) {
            kill(cli, row.signal);
        }
    };
    // Held: once the point is reached and the trigger line is out, the
    // signal is sent, and then the point released.
    std::thread holder;
    if (point != nullptr) {
        holder = std::thread([&] {
            if (point->waitReached()) {
                const auto giveUp = std::chrono::steady_clock::now() + Patience(30000);
                while ((!printed(row.trigger) || cli == 0) && std::chrono::steady_clock::now() < giveUp) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                signal();
            }
            point->release();
        });
    }
    const CliRun run = runCli(
        words, runEnv,
        [&](pid_t pid, const std::string& out) {
            cli = pid;
            std::lock_guard<std::mutex> guard(outLock);
            outSoFar = out;
            if (point == nullptr && row.trigger != nullptr && out.find(row.trigger) != std::string::npos &&
                row.signal != 0 && !signalled.exchange(true)) {
                kill(pid, row.signal);
            }
            return false;
        },
        row.input);
    if (holder.joinable()) {
        holder.join();
    }

    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(row.status, run.status) << run.out;
    EXPECT_EQ(row.signal != 0, signalled.load()) << run.out;
    // The lines in their order; the last one says what ended the run, and
    // only the Disconnected report of a failed run follows it.
    size_t at = 0;
    for (const std::string& line : row.lines) {
        const std::string expected = withHost(line, withGateway ? host() : std::string());
        const size_t found = run.out.find(expected, at);
        EXPECT_NE(std::string::npos, found) << expected << "\n" << run.out;
        if (found != std::string::npos) {
            at = found + expected.size();
        }
    }
    if (row.status != 0 && at != 0) {
        const size_t lineEnd = run.out.find('\n', at);
        for (const std::string& line : linesOf(lineEnd == std::string::npos ? "" : run.out.substr(lineEnd + 1))) {
            EXPECT_TRUE(mayFollowTheEnd(line)) << "after the end: " << line << "\n" << run.out;
        }
    }
    for (const std::string& line : row.absent) {
        EXPECT_EQ(std::string::npos, run.out.find(line)) << line << "\n" << run.out;
    }
    if (row.startParameters >= 0) {
        EXPECT_EQ(static_cast<size_t>(row.startParameters), agentFrames(MESSAGE_ID_STARTPARMS).size()) << run.out;
    }
    const size_t told =
        agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size() + agentFrames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size() +
        agentFrames(MESSAGE_ID_CMD_DISCONNECT).size();
    if (row.told == Told::Yes) {
        EXPECT_LE(1u, told) << run.out;
    } else if (row.told == Told::No) {
        EXPECT_EQ(0u, told) << run.out;
    }
    // Every end detaches: the agent sees the client close, not drop. A run
    // stopped while its request runs does not wait for an agent that may no
    // longer read, so only the others are held to it.
    const bool stoppedRequest =
        row.signal != 0 && (row.holdAt == nullptr || std::string(row.holdAt) != "cli-password-prompt");
    if (!stoppedRequest) {
        EXPECT_TRUE(everyClientClosed()) << run.out;
    }
    if (withGateway) {
        if (row.logout != Logout::Any) {
            EXPECT_EQ(row.logout == Logout::Yes, gatewayLoggedOut()) << run.out;
        }
        gateway.stop();
    }
    agentSim.stop();
}

TEST_P(QuillonCliRunEnd, ShowsWhatEndedTheRun)
{
    const Row& row = GetParam();
    for (int i = 0; i < row.runs && !HasFailure(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        ::unlink(dir.file("received.jsonl").c_str());
        runOnce(row);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, QuillonCliRunEnd, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
