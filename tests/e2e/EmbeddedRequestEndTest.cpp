// The end of a connect attempt as an application embedding the library sees
// it, in both of the library's models (the event model, and the direct model
// of an application that keeps the library's own EventAvailable), against
// agent-sim and gateway-sim: one row per way an attempt ends, each with the
// request's outcome, what the agent and the gateway received, exactly, and
// the callbacks delivered after the request's end (none: everything of the
// attempt comes before it). The direct model's results equal the event
// model's, row for row.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "IpcMessageIds.h"
#include "TestSeams.h"
#include "support/CaptureLogger.h"
#include "support/EmbeddedClient.h"
#include "support/GatewayScenario.h"
#include "support/PausePoint.h"
#include "support/QuillonCliFixture.h"
#include "support/TimeoutScale.h"
#include "support/UnreportedEnd.h"

using namespace testsupport;

namespace {

const char kServerCertHash[] = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";
const char kLogin[] = R"({"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}})";
const char kHeldLogin[] = R"([{"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}, {"action": "stall"},
                              {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}])";
const char kDescribed[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                              "startParameters": {"states": [0, 1]},
                              "sessionInfo": {"beforeFirstState": true, "invokedByCode": "tc"}})";
const char kHoldsStart[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                               "startParameters": {"states": [0]},
                               "onSignal": [{"kind": "terminate", "reason": 1, "delayMs": 600000}]})";
// The agent's terminate notice, one per end site of the library: a delayed
// terminate notice (kHoldsStart), one without a delay, the exit notice
// (reason 8) and the failure notice (reason 2: the link is torn down).
std::string holdsStartThenTerminates(unsigned reason, long delayMs)
{
    return R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0]},)"
           R"( "onSignal": [{"kind": "terminate", "reason": )" +
           std::to_string(reason) + R"(, "delayMs": )" + std::to_string(delayMs) + "}]}";
}
const std::string kHoldsStartTerminatingAtOnce = holdsStartThenTerminates(1, 0);
const std::string kHoldsStartExiting = holdsStartThenTerminates(8, 0);
const std::string kHoldsStartFailing = holdsStartThenTerminates(2, 0);
const std::string kHoldsStartFailingLater = holdsStartThenTerminates(0, 600000);

// What the row does once its trigger came: nothing, the application's
// cancel, a detach, the agent killed, the agent's signal push (its
// terminate notice), the application's disconnect, the agent killed for
// good (the row goes on until re-attaching it has been given up).
enum class Act { None, Cancel, Detach, KillAgent, SignalAgent, Disconnect, KillAgentForGood };
enum class Notice { None, Failure, Cancelled, AtMostOne };

struct Row {
    std::string name;
    const char* path;
    const char* agent;
    const char* gatewayRoot;
    Act act;
    // The state text part ("0 " for Connecting) or "login" (the gateway holds
    // the credentials) after which the act is done; nullptr: at once.
    const char* trigger;
    RequestOutcome outcome;
    int startParameters;
    Notice notice;
    int disconnects;
    int logouts;
    // The logout was sent before the request's end was reported.
    bool logoutBeforeEnd;
    // The row ends on a wait of the library running out (or waits the
    // re-attaches out): the library runs at the fixture's short scale. Every
    // other row gives it its waits' real length: at the short scale the
    // connect to the gateway has under half a second, and on a busy machine
    // a row that must get through it met a failed connect (or a reply limit
    // run out) instead of its act.
    bool shortWaits = false;
};

struct Case {
    Row row;
    EmbeddedModel model;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.row.name << "/" << EmbeddedModelName(c.model); }

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"TunnelComesUp", "a tunnel that comes up", kDescribed, kLogin, Act::None, nullptr, RequestOutcome_Done, 1,
         Notice::None, 0, 0, false},
        {"CancelWhileTheGatewayHoldsTheCredentials", "the application's cancel while the gateway holds the credentials",
         kDescribed, kHeldLogin, Act::Cancel, "login", RequestOutcome_Cancelled, 0, Notice::Cancelled, 0, 1, true},
        {"CancelWhileTheAgentHoldsTheStart", "the application's cancel while the agent holds the start parameters",
         kHoldsStart, kLogin, Act::Cancel, "0 ", RequestOutcome_Cancelled, 1, Notice::Cancelled, 1, 1, true},
        {"DetachWhileTheAgentHoldsTheStart", "a detach without a cancel while the agent holds the start parameters",
         kHoldsStart, kLogin, Act::Detach, "0 ", RequestOutcome_Cancelled, 1, Notice::Cancelled, 1, 1, false},
        {"AgentKilledWhileItHoldsTheStart", "the agent killed while it holds the start parameters", kHoldsStart, kLogin,
         Act::KillAgent, "0 ", RequestOutcome_AgentLost, 1, Notice::None, 0, 1, true},
        {"AgentKilledWhileTheGatewayHoldsTheCredentials", "the agent killed while the gateway holds the credentials",
         kHoldsStart, kHeldLogin, Act::KillAgent, "login", RequestOutcome_AgentLost, 0, Notice::None, 0, 1, true},
        // The agent's terminate notice ends the attempt at once, its session
        // logged out before the end; the agent hears no more of it than its
        // one end notice while its link is up, and no disconnect (it takes
        // its tunnels down itself).
        {"TerminateWhileTheAgentHoldsTheStart", "the agent's delayed terminate notice while it holds the start parameters",
         kHoldsStart, kLogin, Act::SignalAgent, "0 ", RequestOutcome_AgentTerminating, 1, Notice::Cancelled, 0, 1, true},
        {"TerminateAtOnceWhileTheAgentHoldsTheStart", "the agent's terminate notice without a delay while it holds the start parameters",
         kHoldsStartTerminatingAtOnce.c_str(), kLogin, Act::SignalAgent, "0 ", RequestOutcome_AgentTerminating, 1, Notice::None,
         0, 1, true},
        {"ExitNoticeWhileTheAgentHoldsTheStart", "the agent's exit notice (reason 8) while it holds the start parameters",
         kHoldsStartExiting.c_str(), kLogin, Act::SignalAgent, "0 ", RequestOutcome_AgentTerminating, 1, Notice::Cancelled, 0, 1,
         true},
        {"ServiceFailureWhileTheAgentHoldsTheStart", "the agent's failure terminate notice (reason 2) while it holds the start parameters",
         kHoldsStartFailing.c_str(), kLogin, Act::SignalAgent, "0 ", RequestOutcome_AgentLost, 1, Notice::None, 0, 1, true},
        {"ServiceFailureWhileTheGatewayHoldsTheCredentials", "the agent's failure terminate notice (reason 0, delayed) while the gateway holds the credentials",
         kHoldsStartFailingLater.c_str(), kHeldLogin, Act::SignalAgent, "login", RequestOutcome_AgentLost, 0, Notice::None, 0, 1,
         true},
        {"TerminateWhileTheGatewayHoldsTheCredentials", "the agent's delayed terminate notice while the gateway holds the credentials",
         kHoldsStart, kHeldLogin, Act::SignalAgent, "login", RequestOutcome_AgentTerminating, 0, Notice::Cancelled, 0, 1,
         true},
        {"DisconnectDuringTheConnect", "the application's disconnect while the agent holds the start parameters",
         kHoldsStart, kLogin, Act::Disconnect, "0 ", RequestOutcome_Failed, 1, Notice::Cancelled, 1, 1, true},
        {"ConnectedThenDisconnected", "Connected then Disconnected as the agent's answer to the start", 
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 1, 4]},
             "sessionInfo": {"invokedByCode": "tc"}})",
         kLogin, Act::None, nullptr, RequestOutcome_Failed, 1, Notice::None, 0, 0, false},
        // The tunnel's wait running out: the agent's one failure notice,
        // the disconnect where its state calls for one (Connecting, not the
        // sign-on polling state), one logout.
        {"TunnelWaitRunsOut", "the tunnel's wait running out while the agent never said Connecting",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"ignore": true}})",
         kLogin, Act::None, nullptr, RequestOutcome_Failed, 1, Notice::Failure, 0, 1, true, true},
        {"TunnelWaitRunsOutWhileConnecting", "the tunnel's wait running out while the agent says Connecting",
         kHoldsStart, kLogin, Act::None, nullptr, RequestOutcome_Failed, 1, Notice::Failure, 1, 1, true, true},
        {"TunnelWaitRunsOutWhileTheAgentPollsForASignOn",
         "the tunnel's wait running out while the agent reports its sign-on polling state",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [8]}})",
         kLogin, Act::None, nullptr, RequestOutcome_Failed, 1, Notice::Failure, 0, 1, true, true},
        {"ConnectingThenDisconnected", "Connecting then Disconnected as the agent's answer to the start",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 4]}})",
         kLogin, Act::None, nullptr, RequestOutcome_Failed, 1, Notice::Failure, 0, 1, true},
        {"DisconnectedAnswersTheStart", "Disconnected alone as the agent's answer to the start",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [4]}})",
         kLogin, Act::None, nullptr, RequestOutcome_Failed, 1, Notice::Failure, 0, 1, true},
        {"StartAcknowledgedAsFailed", "the start parameters acknowledged as failed",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"ack": 1}})",
         kLogin, Act::None, nullptr, RequestOutcome_Failed, 1, Notice::Failure, 0, 1, true},
        // A Reconnecting counts as a tunnel up: it ends nothing, and the
        // request ends with the session's data.
        {"ConnectedThenReconnecting", "Connected then Reconnecting as the agent's answer",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 1, 2]},
             "sessionInfo": {"invokedByCode": "tc"}})",
         kLogin, Act::None, nullptr, RequestOutcome_Done, 1, Notice::None, 0, 0, false},
        // The agent gone for good while it holds the start: the attempt's
        // end comes with the lost link, and when re-attaching is given up
        // nothing of that attempt is reported again (the state the lost
        // agent said last is no tunnel coming up).
        {"AgentGoneForGoodWhileItHoldsTheStart", "the agent killed for good while it holds the start parameters",
         kHoldsStart, kLogin, Act::KillAgentForGood, "0 ", RequestOutcome_AgentLost, 1, Notice::None, 0, 1, true, true},
    };
    return table;
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const Row& row : rows()) {
        all.push_back({row, EmbeddedModel::Event});
        all.push_back({row, EmbeddedModel::Direct});
    }
    return all;
}

class EmbeddedConnect : public QuillonCliFixture {
protected:
    EmbeddedConnect() : QuillonCliFixture("Embedded Request End CA") {}

    void SetUp() override
    {
        QuillonCliFixture::SetUp();
        long status = -1;
        log = std::make_unique<CAppLog>(status, "wrb_vpnapi", new CaptureLogger(store));
        // The library reads its seams from the environment; this process
        // runs one test at a time.
        for (const auto& kv : env) {
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        }
        setenv("QUILLON_TEST_PAUSE_DIR", dir.path().c_str(), 1);
        TestSeams::Reload();
    }
    void TearDown() override
    {
        for (const auto& kv : env) {
            unsetenv(kv.first.c_str());
        }
        unsetenv("QUILLON_TEST_PAUSE_DIR");
        TestSeams::Reload();
        for (const std::string& text : store->texts()) {
            EXPECT_EQ(std::string::npos, text.find(kUnreportedEndLog)) << text;
        }
        // The library's own account of a failed row, for a run by hand.
        if (HasFailure() && getenv("EMBEDDED_TEST_LOG") != nullptr) {
            for (const std::string& text : store->texts()) {
                std::cerr << "  log: " << text << "\n";
            }
        }
    }

    bool startGateway(const char* root)
    {
        GatewayScenario scenario;
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "secret");
        scenario.auth("server_cert_hash", kServerCertHash);
        return startGatewayWith(scenario.path("/", Json::raw(root)));
    }

    int gatewayLogouts() const
    {
        int n = 0;
        for (const auto& request : gateway.requests()) {
            n += request.get<std::string>("body", "").find("type=\"logout\"") != std::string::npos ? 1 : 0;
        }
        return n;
    }

    int framesOf(int id) const
    {
        int n = 0;
        for (const auto& record : readReceiveLog(dir.file("received.jsonl"))) {
            n += record.get<std::string>("event", "") == "frame" &&
                         record.get<std::string>("id", "") == std::to_string(id)
                     ? 1
                     : 0;
        }
        return n;
    }

    std::shared_ptr<CaptureStore> store = std::make_shared<CaptureStore>();
    std::unique_ptr<CAppLog> log;
};

class EmbeddedRequestEnd : public EmbeddedConnect, public ::testing::WithParamInterface<Case> {};

TEST_P(EmbeddedRequestEnd, EndsOnceAfterItsTeardown)
{
    const Row& row = GetParam().row;
    const EmbeddedModel model = GetParam().model;
    SCOPED_TRACE(row.path);
    ASSERT_TRUE(startAgentWith(row.agent));
    ASSERT_TRUE(startGateway(row.gatewayRoot));
    const pid_t agent = agentSim.pid();
    if (!row.shortWaits) {
        setenv("QUILLON_TEST_TIMEOUT_SCALE", TimeoutScaleText(1).c_str(), 1);
        TestSeams::Reload();
    }

    auto app = std::make_unique<EmbeddedClient>(model, EmbeddedLogin{"alice", "secret", "Eng"});
    int logoutsAtEnd = -1;
    app->onEnd = [&](RequestKind kind, RequestOutcome) {
        if (kind == RequestKind_Connect && logoutsAtEnd < 0) {
            logoutsAtEnd = gatewayLogouts();
        }
    };
    ASSERT_TRUE(app->attach(ClientType_GUI, true, true));
    ASSERT_TRUE(app->pumpUntil([&] { return app->saw("state", "4 "); })) << app->transcript();
    ASSERT_TRUE(app->connect(host()));

    auto triggered = [&] {
        if (row.trigger == nullptr) {
            return true;
        }
        if (std::string(row.trigger) == "login") {
            return app->saw("prompt", "") && gateway.requests().size() >= 2;
        }
        // The library says Connecting itself once the session is granted;
        // the agent holds the start parameters once it logged them, and has
        // said Connecting once the library took its state (the disconnect's
        // rule reads that state).
        return app->saw("state", row.trigger) &&
               (std::string(row.trigger) != "0 " ||
                (framesOf(MESSAGE_ID_STARTPARMS) > 0 && app->getCurrentState() == CONNECTING));
    };
    auto connectEnded = [&] { return app->ends(RequestKind_Connect) >= 1; };
    if (row.act != Act::None) {
        ASSERT_TRUE(app->pumpUntil([&] { return triggered() || connectEnded(); })) << app->transcript();
        ASSERT_FALSE(connectEnded()) << app->transcript();
        switch (row.act) {
        case Act::Cancel:
            app->cancel();
            break;
        case Act::Detach:
            app->detach();
            break;
        case Act::KillAgent:
        case Act::KillAgentForGood:
            kill(agent, SIGKILL);
            break;
        case Act::SignalAgent:
            kill(agent, SIGUSR1);
            break;
        case Act::Disconnect:
            app->disconnect();
            break;
        case Act::None:
            break;
        }
    }
    if (row.act != Act::Detach) {
        ASSERT_TRUE(app->pumpUntil(connectEnded)) << app->transcript();
    }
    // Re-attaching is given up after the quick attempts, each told as it
    // fails; the one after the give-up's shows that all of it was delivered.
    auto reattachesFailed = [&] {
        size_t n = 0;
        for (const EmbeddedEvent& e : app->events()) {
            n += e.kind == "notice" && e.text.find("Reattach failed.") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    if (row.act == Act::KillAgentForGood) {
        ASSERT_TRUE(app->pumpUntil([&] { return reattachesFailed() >= 4; })) << app->transcript();
    }
    // The teardown's traces at the gateway and the agent, then one more
    // delivery: anything of the attempt still queued comes now.
    if (row.logouts > 0) {
        app->pumpUntil([&] { return gatewayLogouts() >= row.logouts; }, Patience(10000));
    }
    if (row.act != Act::KillAgent && row.act != Act::KillAgentForGood && row.startParameters > 0) {
        awaitAgentFrame(MESSAGE_ID_STARTPARMS);
    }
    if (model == EmbeddedModel::Event && row.act != Act::Detach) {
        app->ProcessEvents();
    }
    const std::vector<EmbeddedEvent> after = app->afterEnd(RequestKind_Connect);
    const std::string transcript = app->transcript();
    app.reset();

    size_t connectEnds = 0;
    std::string endText;
    {
        size_t at = 0;
        while ((at = transcript.find("end: RequestKind_Connect", at)) != std::string::npos) {
            ++connectEnds;
            const size_t lineEnd = transcript.find('\n', at);
            if (endText.empty()) {
                endText = transcript.substr(at, lineEnd - at);
            }
            at = lineEnd;
        }
    }
    if (row.act != Act::Detach) {
        EXPECT_EQ(1u, connectEnds) << transcript;
    }
    if (row.act != Act::Detach) {
        EXPECT_NE(std::string::npos, endText.find(RequestOutcomeName(row.outcome))) << transcript;
    }
    // The agent may repeat the tunnel's state (its session's data came
    // again, its network states with the tunnel's): the repeat after the end
    // is the tunnel's next report, not the attempt's, and its line says
    // nothing the run had not shown before it. A notice repeated comes only
    // with a tunnel that is up.
    const std::string beforeEnd = transcript.substr(0, transcript.find("end: RequestKind_Connect"));
    // A lost link is re-attached in the background: once it is, what comes
    // (its notices, their window hints, the agent's states on the new link)
    // is the link's, not the attempt's.
    bool reattached = false;
    for (const EmbeddedEvent& e : after) {
        reattached = reattached || (row.outcome == RequestOutcome_AgentLost && row.act != Act::KillAgentForGood &&
                                    e.kind == "notice" &&
                                    e.text.find("connection to VPN service. Reattach") != std::string::npos);
    }
    // The agent's failure notice tears the link down and the agent, still
    // there, is attached again: the new link's first state (a repeat of the
    // Disconnected, with its message) may come after the end.
    const bool linkComesBack = row.outcome == RequestOutcome_AgentLost && row.act == Act::SignalAgent;
    bool followsRepeatedState = false;
    // The application's disconnect is a request of its own: what it shows
    // up to its end (its Disconnecting, the Disconnected it reports itself)
    // is its, also where it comes after the connect's end.
    size_t disconnectsOwn = 0;
    if (row.act == Act::Disconnect) {
        for (size_t i = 0; i < after.size(); ++i) {
            if (after[i].kind == "end" && after[i].requestKind == RequestKind_Disconnect) {
                disconnectsOwn = i + 1;
                break;
            }
        }
    }
    std::string late;
    for (const EmbeddedEvent& e : std::vector<EmbeddedEvent>(after.begin() + disconnectsOwn, after.end())) {
        // A link that never comes back: the attempts to re-attach it are
        // the link's, each told with its notice and window hint.
        if (row.act == Act::KillAgentForGood &&
            ((e.kind == "notice" && e.text.find("connection to VPN service. Reattach") != std::string::npos) ||
             e.kind == "hint")) {
            continue;
        }
        const std::string line = e.kind + ": " + e.text + "\n";
        // The disconnect's Disconnecting is reported twice (the library's
        // own and the agent's answer); the direct model may hand the second
        // one's message over once the owner's step is over, after the ends.
        const bool repeat = (e.kind == "notice" || e.kind == "state") && beforeEnd.find(line) != std::string::npos &&
                            (row.outcome == RequestOutcome_Done || e.kind == "state" ||
                             (linkComesBack && followsRepeatedState) || row.act == Act::Disconnect);
        followsRepeatedState = repeat && e.kind == "state";
        if ((e.kind != "end" || e.requestKind == RequestKind_Connect) && !repeat && !reattached) {
            late += line;
        }
    }
    EXPECT_EQ("", late) << transcript;

    std::string heard;
    for (const auto& record : readReceiveLog(dir.file("received.jsonl"))) {
        heard += record.get<std::string>("event", "") + ":" + record.get<std::string>("name", "") + " ";
    }
    const int failed = framesOf(MESSAGE_ID_NAPT_CONNECT_FAILURE);
    const int cancelled = framesOf(MESSAGE_ID_NAPT_CONNECT_CANCELED);
    EXPECT_EQ(row.startParameters, framesOf(MESSAGE_ID_STARTPARMS)) << heard;
    switch (row.notice) {
    case Notice::None:
        EXPECT_EQ(0, failed + cancelled) << heard;
        break;
    case Notice::Failure:
        EXPECT_EQ(1, failed) << heard;
        EXPECT_EQ(0, cancelled) << heard;
        break;
    case Notice::Cancelled:
        EXPECT_EQ(0, failed) << heard;
        EXPECT_EQ(1, cancelled) << heard;
        break;
    case Notice::AtMostOne:
        EXPECT_GE(1, failed + cancelled) << heard;
        break;
    }
    EXPECT_EQ(row.disconnects, framesOf(MESSAGE_ID_CMD_DISCONNECT)) << heard;
    EXPECT_EQ(row.logouts, gatewayLogouts());
    if (row.logoutBeforeEnd) {
        EXPECT_EQ(row.logouts, logoutsAtEnd) << transcript;
    }
    gateway.stop();
    agentSim.stop();
}

INSTANTIATE_TEST_SUITE_P(Ends, EmbeddedRequestEnd, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.row.name + EmbeddedModelName(info.param.model);
                         });

// Two sessions granted one after the other on a sign-on poll's reply, each
// start ended by the agent: each attempt tells the agent its failure once,
// the second as the first (nothing of the first is left to silence it), and
// each session is logged out once. (The poll runs on the manager's thread:
// the event model.)
TEST_F(EmbeddedConnect, EachStartEndedOnASignOnPollsReplyTellsTheAgentOnce)
{
    ::chmod(dir.write("usr/bin/xdg-open", "#!/bin/sh\nexit 0\n").c_str(), 0755);
    setenv("QUILLON_TEST_USR_ROOT", dir.file("usr").c_str(), 1);
    TestSeams::Reload();
    ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                   "startParameters": {"states": [0, 4]}})"));
    GatewayScenario scenario;
    scenario.auth("groups", {"Eng"}).auth("server_cert_hash", kServerCertHash);
    scenario.auth("sso_login", "https://idp.example.test/login?s={session}").auth("sso_hash_algorithms", {"sha256"});
    ASSERT_TRUE(startGatewayWith(scenario.path("/", Json::raw(kLogin))));
    auto app = std::make_unique<EmbeddedClient>(EmbeddedModel::Event, EmbeddedLogin{"alice", "secret", "Eng", true});
    ASSERT_TRUE(app->attach(ClientType_GUI, true, true));
    ASSERT_TRUE(app->pumpUntil([&] { return app->saw("state", "4 "); })) << app->transcript();
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(app->connect(host()));
        ASSERT_TRUE(app->pumpUntil([&] { return app->ends(RequestKind_Connect) == attempt; })) << app->transcript();
        EXPECT_EQ(RequestOutcome_Failed, app->end(RequestKind_Connect, attempt - 1).outcome) << app->transcript();
        ASSERT_TRUE(app->pumpUntil([&] { return gatewayLogouts() >= static_cast<int>(attempt); }, Patience(10000)));
        EXPECT_EQ(static_cast<int>(attempt), framesOf(MESSAGE_ID_NAPT_CONNECT_FAILURE)) << app->transcript();
        EXPECT_EQ(0, framesOf(MESSAGE_ID_NAPT_CONNECT_CANCELED)) << app->transcript();
    }
    app.reset();
    EXPECT_EQ(2, gatewayLogouts());
    EXPECT_EQ(0, framesOf(MESSAGE_ID_CMD_DISCONNECT));
    unsetenv("QUILLON_TEST_USR_ROOT");
    gateway.stop();
    agentSim.stop();
}

// A cancel asked while the agent says Connecting, and the agent's Connected
// after it, before the attempt's own handling of the cancel ran: the request
// ends cancelled, not done, and the agent is told to drop the tunnel.
TEST_F(EmbeddedConnect, ACancelBeforeConnectedOutlivesTheConnected)
{
    ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                   "startParameters": {"states": [0]},
                                   "sessionInfo": {"beforeFirstState": true, "invokedByCode": "tc"},
                                   "onSignal": [{"kind": "state", "state": 1}]})"));
    ASSERT_TRUE(startGateway(kLogin));
    PausePoint started(dir.path(), "tunnel-start-sent");
    PausePoint queued(dir.path(), "connected-state-queued");
    auto app = std::make_unique<EmbeddedClient>(EmbeddedModel::Event, EmbeddedLogin{"alice", "secret", "Eng"});
    ASSERT_TRUE(app->attach(ClientType_GUI, true, true));
    ASSERT_TRUE(app->pumpUntil([&] { return app->saw("state", "4 "); })) << app->transcript();
    ASSERT_TRUE(app->connect(host()));
    // The manager holds at the start it sent; the agent says Connecting.
    ASSERT_TRUE(app->pumpUntil([&] { return framesOf(MESSAGE_ID_STARTPARMS) > 0; })) << app->transcript();
    ASSERT_TRUE(started.waitReached());
    app->cancel();
    kill(agentSim.pid(), SIGUSR1);
    // The IPC thread has the Connected state; once let go it settles the
    // request before the manager, still held, handles the cancel.
    ASSERT_TRUE(queued.waitReached());
    queued.release();
    started.release();
    ASSERT_TRUE(app->pumpUntil([&] { return app->ends(RequestKind_Connect) == 1; })) << app->transcript();
    EXPECT_EQ(RequestOutcome_Cancelled, app->end(RequestKind_Connect).outcome) << app->transcript();
    app.reset();
    EXPECT_EQ(1, framesOf(MESSAGE_ID_CMD_DISCONNECT));
    gateway.stop();
    agentSim.stop();
}

// A connect made from the Disconnected state of another attempt's teardown
// (the agent ended the start; the attempt's logout waits on a gateway that
// holds it): it is refused with a line saying an attempt is in progress, and
// ends at once; the first request ends once, failed, by its own end step,
// after its one failure notice and its one logout. Nothing of either attempt
// is let go of unreported, and no second attempt runs beside the teardown.
TEST_F(EmbeddedConnect, AConnectDuringATeardownIsRefusedAndNeverLost)
{
    for (const EmbeddedModel model : {EmbeddedModel::Event, EmbeddedModel::Direct}) {
        SCOPED_TRACE(EmbeddedModelName(model));
        ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                       "startParameters": {"states": [0, 4]}})"));
        ASSERT_TRUE(startGateway(R"([{"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}},
                                     {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}},
                                     {"action": "stall"},
                                     {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}])"));
        auto app = std::make_unique<EmbeddedClient>(model, EmbeddedLogin{"alice", "secret", "Eng"});
        ASSERT_TRUE(app->attach(ClientType_GUI, true, true));
        ASSERT_TRUE(app->pumpUntil([&] { return app->saw("state", "4 "); })) << app->transcript();
        ASSERT_TRUE(app->connect(host()));
        // The agent's Disconnected after its Connecting: the gateway then
        // holds the attempt's logout.
        ASSERT_TRUE(app->pumpUntil([&] {
            const std::string t = app->transcript();
            const size_t connecting = t.find("state: 0 ");
            return connecting != std::string::npos && t.find("state: 4 ", connecting) != std::string::npos &&
                   gatewayLogouts() == 1;
        })) << app->transcript();
        ASSERT_EQ(0u, app->ends(RequestKind_Connect)) << app->transcript();
        EXPECT_FALSE(app->connect(host())) << app->transcript();
        ASSERT_TRUE(app->pumpUntil([&] { return app->ends(RequestKind_Connect) == 2; })) << app->transcript();
        if (model == EmbeddedModel::Event) {
            app->ProcessEvents();
        }
        const std::string transcript = app->transcript();
        EXPECT_TRUE(app->saw("notice", "Connect already in progress. Please wait.")) << transcript;
        EXPECT_EQ(RequestOutcome_Failed, app->end(RequestKind_Connect, 0).outcome) << transcript;
        EXPECT_EQ(RequestOutcome_Failed, app->end(RequestKind_Connect, 1).outcome) << transcript;
        // One attempt's prompt and one Contacting line: the refused connect
        // started nothing.
        EXPECT_EQ(1u, app->count("prompt")) << transcript;
        size_t contacting = 0;
        for (size_t at = transcript.find("Contacting "); at != std::string::npos;
             at = transcript.find("Contacting ", at + 1)) {
            ++contacting;
        }
        EXPECT_EQ(1u, contacting) << transcript;
        app.reset();
        EXPECT_LE(1, framesOf(MESSAGE_ID_NAPT_CONNECT_FAILURE) + framesOf(MESSAGE_ID_NAPT_CONNECT_CANCELED));
        EXPECT_EQ(1, framesOf(MESSAGE_ID_STARTPARMS));
        EXPECT_EQ(1, gatewayLogouts());
        gateway.stop();
        agentSim.stop();
        dir.write("received.jsonl", "");
    }
}

// A connect made at the end of an attempt the agent's terminate notice
// ended (the agent still says Connecting: it takes its tunnels down itself,
// and the application was told Disconnected): it is not refused as one made
// while an attempt is in progress, nor beside a tunnel the agent keeps. The
// connection manager refuses it, the agent's state not being Disconnected,
// and the refusal is reported Disconnected; it starts nothing.
TEST_F(EmbeddedConnect, AConnectAtATerminateEndIsRefusedAsTheAgentsStateSays)
{
    for (const EmbeddedModel model : {EmbeddedModel::Event, EmbeddedModel::Direct}) {
        SCOPED_TRACE(EmbeddedModelName(model));
        ASSERT_TRUE(startAgentWith(kHoldsStart));
        ASSERT_TRUE(startGateway(kLogin));
        auto app = std::make_unique<EmbeddedClient>(model, EmbeddedLogin{"alice", "secret", "Eng"});
        const std::string gatewayHost = host();
        bool again = false;
        bool accepted = true;
        app->onEnd = [&](RequestKind kind, RequestOutcome outcome) {
            if (kind == RequestKind_Connect && outcome == RequestOutcome_AgentTerminating && !again) {
                again = true;
                accepted = app->connect(gatewayHost);
            }
        };
        ASSERT_TRUE(app->attach(ClientType_GUI, true, true));
        ASSERT_TRUE(app->pumpUntil([&] { return app->saw("state", "4 "); })) << app->transcript();
        ASSERT_TRUE(app->connect(host()));
        ASSERT_TRUE(app->pumpUntil([&] { return framesOf(MESSAGE_ID_STARTPARMS) > 0; })) << app->transcript();
        kill(agentSim.pid(), SIGUSR1);
        ASSERT_TRUE(app->pumpUntil([&] { return app->ends(RequestKind_Connect) == 2; })) << app->transcript();
        if (model == EmbeddedModel::Event) {
            app->ProcessEvents();
        }
        const std::string transcript = app->transcript();
        EXPECT_TRUE(again) << transcript;
        EXPECT_FALSE(accepted) << transcript;
        EXPECT_EQ(RequestOutcome_Failed, app->end(RequestKind_Connect, 1).outcome) << transcript;
        EXPECT_FALSE(app->saw("notice", "Connect already in progress")) << transcript;
        EXPECT_FALSE(app->saw("notice", "A new connection will not be initiated")) << transcript;
        // Its Disconnected report comes between the first end and its own.
        const size_t firstEnd = transcript.find("end: RequestKind_Connect");
        const size_t secondEnd = transcript.find("end: RequestKind_Connect", firstEnd + 1);
        const size_t refusal = transcript.find("state: 4 ", firstEnd);
        EXPECT_TRUE(refusal != std::string::npos && refusal < secondEnd) << transcript;
        app.reset();
        EXPECT_EQ(1, framesOf(MESSAGE_ID_NAPT_CONNECT_HOST));
        EXPECT_EQ(1, framesOf(MESSAGE_ID_STARTPARMS));
        gateway.stop();
        agentSim.stop();
        dir.write("received.jsonl", "");
    }
}

// A request made while the agent's delayed terminate notice runs its delay
// (here a disconnect of the tunnel the agent still reports coming up, which
// it never takes down) ends when the delay is over and the link with it.
TEST_F(EmbeddedConnect, ARequestDuringATerminateDelayEndsWithTheDelay)
{
    for (const EmbeddedModel model : {EmbeddedModel::Event, EmbeddedModel::Direct}) {
        SCOPED_TRACE(EmbeddedModelName(model));
        const std::string delay = std::to_string(Patience(3000).count());
        ASSERT_TRUE(startAgentWith(
            R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0]},)"
            R"( "disconnect": {"ignore": true}, "onSignal": [{"kind": "terminate", "reason": 1, "delayMs": )" +
            delay + "}]}"));
        ASSERT_TRUE(startGateway(kLogin));
        auto app = std::make_unique<EmbeddedClient>(model, EmbeddedLogin{"alice", "secret", "Eng"});
        int connectEnds = 0;
        app->onEnd = [&](RequestKind kind, RequestOutcome) {
            if (kind == RequestKind_Connect && ++connectEnds == 1) {
                app->disconnect();
            }
        };
        ASSERT_TRUE(app->attach(ClientType_GUI, true, true));
        ASSERT_TRUE(app->pumpUntil([&] { return app->saw("state", "4 "); })) << app->transcript();
        ASSERT_TRUE(app->connect(host()));
        ASSERT_TRUE(app->pumpUntil([&] { return framesOf(MESSAGE_ID_STARTPARMS) > 0; })) << app->transcript();
        kill(agentSim.pid(), SIGUSR1);
        ASSERT_TRUE(app->pumpUntil([&] { return app->ends(RequestKind_Disconnect) == 1; }, Patience(30000)))
            << app->transcript();
        if (model == EmbeddedModel::Event) {
            app->ProcessEvents();
        }
        EXPECT_EQ(1u, app->ends(RequestKind_Connect)) << app->transcript();
        EXPECT_EQ(RequestOutcome_AgentTerminating, app->end(RequestKind_Connect).outcome) << app->transcript();
        EXPECT_EQ(RequestOutcome_AgentTerminating, app->end(RequestKind_Disconnect).outcome) << app->transcript();
        EXPECT_EQ(1, framesOf(MESSAGE_ID_STARTPARMS));
        EXPECT_EQ(1, framesOf(MESSAGE_ID_NAPT_CONNECT_CANCELED));
        EXPECT_EQ(0, framesOf(MESSAGE_ID_NAPT_CONNECT_FAILURE));
        EXPECT_EQ(1, framesOf(MESSAGE_ID_CMD_DISCONNECT));
        EXPECT_EQ(1, gatewayLogouts());
        app.reset();
        gateway.stop();
        agentSim.stop();
        dir.write("received.jsonl", "");
    }
}

// A disconnect ends on the agent's own Disconnected: not on one the library
// asserts itself for a connect it refuses meanwhile.
TEST_F(EmbeddedConnect, ADisconnectEndsOnTheAgentsOwnReport)
{
    for (const EmbeddedModel model : {EmbeddedModel::Event, EmbeddedModel::Direct}) {
        SCOPED_TRACE(EmbeddedModelName(model));
        ASSERT_TRUE(startAgentWith(R"({"disconnect": {"ignore": true}, "onSignal": [{"kind": "state", "state": 4}]})",
                                   {"--state", "connected"}));
        auto app = std::make_unique<EmbeddedClient>(model, EmbeddedLogin{"alice", "secret", "Eng"});
        ASSERT_TRUE(app->attach(ClientType_GUI, true, true));
        ASSERT_TRUE(app->pumpUntil([&] { return app->saw("state", "1 "); })) << app->transcript();
        app->disconnect();
        ASSERT_TRUE(awaitAgentFrame(MESSAGE_ID_CMD_DISCONNECT));
        app->connect("");
        ASSERT_TRUE(app->pumpUntil([&] { return app->ends(RequestKind_Connect) == 1; })) << app->transcript();
        EXPECT_EQ(0u, app->ends(RequestKind_Disconnect)) << app->transcript();
        kill(agentSim.pid(), SIGUSR1);
        ASSERT_TRUE(app->pumpUntil([&] { return app->ends(RequestKind_Disconnect) == 1; })) << app->transcript();
        EXPECT_EQ(RequestOutcome_Done, app->end(RequestKind_Disconnect).outcome) << app->transcript();
        app.reset();
        agentSim.stop();
        dir.write("received.jsonl", "");
    }
}

// A connect from another thread while the clean-up after the agent's
// Disconnected runs on the manager's thread (held here at its start): it is
// answered at once, never held behind a step that may wait on a peer, and
// queued behind the clean-up, which cancels nothing of it. (The direct
// model's clean-up holds the manager's lock, so a connect from another
// thread waits for it there.)
TEST_F(EmbeddedConnect, AConnectWhileTheCleanUpRunsIsAnsweredAtOnce)
{
    for (const EmbeddedModel model : {EmbeddedModel::Event}) {
        SCOPED_TRACE(EmbeddedModelName(model));
        ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                       "onSignal": [{"kind": "state", "state": 4}]})",
                                   {"--state", "connected"}));
        ASSERT_TRUE(startGateway(kHeldLogin));
        auto app = std::make_unique<EmbeddedClient>(model, EmbeddedLogin{"alice", "secret", "Eng"});
        ASSERT_TRUE(app->attach(ClientType_GUI, true, true));
        ASSERT_TRUE(app->pumpUntil([&] { return app->saw("state", "1 "); })) << app->transcript();
        auto cleanup = std::make_unique<PausePoint>(dir.path(),
                                                    model == EmbeddedModel::Event ? "queued-cleanup" : "direct-cleanup");
        kill(agentSim.pid(), SIGUSR1);
        ASSERT_TRUE(cleanup->waitReached()) << app->transcript();
        std::atomic<int> accepted{-1};
        const std::string gatewayHost = host();
        std::thread other([&] { accepted = app->connect(gatewayHost) ? 1 : 0; });
        const bool answeredWhileHeld = app->pumpUntil([&] { return accepted.load() >= 0; }, Patience(10000));
        cleanup.reset();
        if (!answeredWhileHeld) {
            // Held behind the clean-up: it goes on once that is over, and a
            // detach ends whatever it started.
            app->detach();
        }
        other.join();
        ASSERT_TRUE(answeredWhileHeld) << app->transcript();
        if (model == EmbeddedModel::Direct) {
            EXPECT_EQ(0, accepted.load());
            ASSERT_TRUE(app->pumpUntil([&] { return app->ends(RequestKind_Connect) == 1; })) << app->transcript();
            EXPECT_TRUE(app->saw("notice", "Connect already in progress. Please wait.")) << app->transcript();
            EXPECT_EQ(RequestOutcome_Failed, app->end(RequestKind_Connect).outcome) << app->transcript();
            EXPECT_EQ(0u, app->count("prompt")) << app->transcript();
        } else {
            // Its attempt runs once the clean-up is over, up to the gateway
            // holding the credentials: the clean-up did not end it.
            EXPECT_EQ(1, accepted.load());
            ASSERT_TRUE(app->pumpUntil([&] { return app->saw("prompt", "") && gateway.requests().size() >= 2; }))
                << app->transcript();
            EXPECT_EQ(0u, app->ends(RequestKind_Connect)) << app->transcript();
            app->cancel();
            ASSERT_TRUE(app->pumpUntil([&] { return app->ends(RequestKind_Connect) == 1; })) << app->transcript();
            EXPECT_EQ(RequestOutcome_Cancelled, app->end(RequestKind_Connect).outcome) << app->transcript();
        }
        app.reset();
        gateway.stop();
        agentSim.stop();
        dir.write("received.jsonl", "");
    }
}

}  // namespace
