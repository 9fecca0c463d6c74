// One owner for a connect attempt: whatever ends it from outside (the agent
// going away, the agent's own states after the start parameters, a cancel
// once the request ended) is handled by the thread that runs the attempt,
// and the teardown follows from how far the attempt got. Each case runs in
// both models: the event model (the manager's thread owns the attempt) and
// the direct model (the thread running the attempt owns it), and both must
// give the same result. agent-sim is the agent, gateway-sim's built-in
// exchange the gateway; the counts are of what the stand-ins received.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/property_tree/ptree.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/ConnectMgr.h"
#include "IpcMessageIds.h"
#include "PublicClientFixture.h"
#include "support/AnsweringApp.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/PausePoint.h"
#include "support/TempDir.h"
#include "TestSeams.h"
#include "support/TrustedGateway.h"

using boost::property_tree::ptree;

namespace {

const char kConnectHost[] = R"("connectHost": {"continue": true, "primaryAddress": "127.0.0.1"})";
const char kStartEnded[] = "notice 0 The VPN service could not start the tunnel. Please try connecting again.";

// Records each request's end as "end <outcome> <reason>".
template <class Answering>
class EndRecording : public Answering {
public:
    using Answering::Answering;

    std::vector<std::string> ends()
    {
        std::vector<std::string> out;
        for (const std::string& s : this->seen()) {
            if (s.rfind("end ", 0) == 0) {
                out.push_back(s);
            }
        }
        return out;
    }

protected:
    void RequestEndCB(RequestKind, RequestOutcome outcome, const std::string& reason) override
    {
        if (atEnd) {
            atEnd();
        }
        this->add("end " + std::to_string(outcome) + " " + reason);
    }

public:
    // Run as the end is reported, before it is recorded.
    std::function<void()> atEnd;
};

// Answers each prompt inside its callback.
template <class Base>
using EndRecordingApp = EndRecording<testsupport::AnsweringApp<Base>>;
// Answers the prompt shown only when the test says so, on the test's thread.
template <class Base>
using LaterEndRecordingApp = EndRecording<testsupport::LaterAnsweringApp<Base>>;

class ConnectAttemptOwner : public publicclient::PublicClientTest, public ::testing::WithParamInterface<bool> {
protected:
    bool direct() const { return GetParam(); }

    void SetUp() override
    {
        PublicClientTest::SetUp();
        testsupport::writeTrustedGateway(root, "Attempt Owner Test CA", "GlimmerwayLocalPolicy.xml");
    }
    void TearDown() override
    {
        app.reset();
        gateway.stop();
        PublicClientTest::TearDown();
    }
    void start(const std::string& agentScenario, bool holdLogin = false, bool answerLater = false)
    {
        testsupport::GatewayScenario scenario;
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "Rig4t-pa55");
        scenario.auth("session_token", "token-0123").auth("session_cookie", "cookie-0123");
        scenario.auth("config_cookie", "cfg-0123");
        if (holdLogin) {
            // The login form, then the credentials held without an answer,
            // then an answer for the logout.
            scenario.path("/", testsupport::Json::raw(R"([{"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}},
                                                          {"action": "stall"},
                                                          {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}])"));
        } else {
            scenario.path("/", testsupport::aggAuthAnswer());
        }
        // Runs of one test start afresh: what the stand-ins recorded goes.
        std::remove((root.path() + "/gw.jsonl").c_str());
        std::remove((root.path() + "/received.jsonl").c_str());
        ASSERT_TRUE(gateway.start(root.path(), "gw", scenario.json()));
        root.write("scenario.json", agentScenario);
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        const testsupport::PromptAnswers answers{
            {{"username", "password"}, {{"username", {"alice"}}, {"password", {"Rig4t-pa55"}}}}};
        const std::function<void()> atEnd = [this] { logoutsAtEnd = logouts().size(); };
        if (answerLater && direct()) {
            auto* made = new LaterEndRecordingApp<publicclient::DirectSeenApp>(answers);
            made->atEnd = atEnd;
            submitShown = [made] { return made->submitShown(); };
            app.reset(made);
        } else if (answerLater) {
            auto* made = new LaterEndRecordingApp<publicclient::SeenApp>(answers);
            made->atEnd = atEnd;
            submitShown = [made] { return made->submitShown(); };
            app.reset(made);
        } else if (direct()) {
            auto* made = new EndRecordingApp<publicclient::DirectSeenApp>(answers, std::nullopt);
            made->atEnd = atEnd;
            app.reset(made);
        } else {
            auto* made = new EndRecordingApp<publicclient::SeenApp>(answers, std::nullopt);
            made->atEnd = atEnd;
            app.reset(made);
        }
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
        ASSERT_EQ(!direct(), app->isUsingEventModel());
    }
    // The connect, on a thread of its own: the direct model runs the whole
    // attempt inside the call.
    void connect()
    {
        connector = std::thread([this] { connected = app->connect("127.0.0.1:" + std::to_string(gateway.port())); });
    }
    void joinConnect()
    {
        if (connector.joinable()) {
            connector.join();
        }
    }
    std::vector<std::string> ends() { return endsOf(*app); }
    static std::vector<std::string> endsOf(publicclient::SeenApp& a)
    {
        std::vector<std::string> out;
        for (const std::string& s : a.seen()) {
            if (s.rfind("end ", 0) == 0) {
                out.push_back(s);
            }
        }
        return out;
    }
    bool ended() { return app->pumpUntil([&] { return !ends().empty(); }); }
    // Waits until a thread holds at each point; how many did.
    int awaitReached(std::initializer_list<testsupport::PausePoint*> points)
    {
        std::atomic<int> reached{0};
        std::atomic<bool> waited{false};
        std::thread waiter([&] {
            for (testsupport::PausePoint* point : points) {
                reached += point->waitReached() ? 1 : 0;
            }
            waited = true;
        });
        awaitBeforeTheAnswer([&] { return waited.load(); });
        waiter.join();
        return reached.load();
    }
    // Waits for what the attempt does before the login is answered. The
    // event model's prompt is answered as this thread delivers it; in the
    // direct model each event is delivered on the thread that stores it, and
    // this thread must not deliver: a prompt its pass took would be answered
    // here, and the attempt run on this thread, inside the wait.
    bool awaitBeforeTheAnswer(const std::function<bool()>& done)
    {
        if (!direct()) {
            return app->pumpUntil(done);
        }
        const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    size_t frames(int id) const
    {
        size_t n = 0;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            n += r.get<std::string>("event", "") == "frame" && r.get<std::string>("id", "") == std::to_string(id);
        }
        return n;
    }
    std::vector<std::string> logouts() const
    {
        std::vector<std::string> out;
        for (const ptree& request : gateway.requests()) {
            const std::string body = request.get<std::string>("body", "");
            if (body.find("type=\"logout\"") != std::string::npos) {
                out.push_back(body);
            }
        }
        return out;
    }
    bool attemptOver()
    {
        return app->pumpUntil([&] { return !ConnectMgrInspector::of(*app).isConnectRequestActive(); });
    }
    // The attempt's end steps are over: a cancel posted to the manager's
    // thread was handled (the direct model's owner ran what was handed to it
    // before its call returned), so what they send is out.
    void settled()
    {
        ConnectMgrInspector::of(*app).awaitPostedCancel();
        EXPECT_EQ(0u, ConnectMgrInspector::of(*app).offOwnerSteps()) << "a teardown step ran off the attempt's owner" << trace();
    }
    std::string trace()
    {
        std::string out = testing::PrintToString(app->seen());
        if (getenv("OWNER_TEST_LOG") != nullptr) {
            for (const std::string& line : store->texts()) {
                out += "\n  " + line;
            }
        }
        return out;
    }

    testsupport::GatewaySimProcess gateway;
    publicclient::AppPtr<publicclient::SeenApp> app;
    // The application answering later: fills and submits the prompt shown.
    std::function<bool()> submitShown;
    std::thread connector;
    std::atomic<bool> connected{false};
    std::atomic<size_t> logoutsAtEnd{0};
};

// The agent dies while it holds the start parameters of a granted session.
// The lost link's cancel is the owner's: the session is logged out once, by
// one thread (two threads on one exchange crashed the direct model), and the
// request ends as the agent lost.
TEST_P(ConnectAttemptOwner, AnAgentLostDuringTheTunnelWaitEndsTheAttemptOnce)
{
    start(std::string("{") + kConnectHost + R"(, "startParameters": {"states": [0]}})");
    connect();
    ASSERT_TRUE(awaitBeforeTheAnswer([&] { return frames(MESSAGE_ID_STARTPARMS) == 1; })) << trace();
    ASSERT_EQ(0, kill(agentSim.pid(), SIGKILL));
    ASSERT_TRUE(ended()) << trace();
    joinConnect();
    ASSERT_TRUE(attemptOver()) << trace();
    settled();
    EXPECT_EQ(1u, logouts().size()) << trace();
    EXPECT_EQ(std::vector<std::string>{"end 4 The connection to the VPN service was lost."}, ends()) << trace();
}

// The agent ends the start itself (Connecting, then Disconnected): a failed
// start in either model, with the true notice and one logout.
TEST_P(ConnectAttemptOwner, AnAgentThatEndsTheStartFailsTheAttemptWithOneLogout)
{
    start(std::string("{") + kConnectHost + R"(, "startParameters": {"states": [0, 4]}})");
    connect();
    ASSERT_TRUE(ended()) << trace();
    joinConnect();
    ASSERT_TRUE(attemptOver()) << trace();
    settled();
    ASSERT_EQ(1u, logouts().size()) << trace();
    EXPECT_NE(std::string::npos, logouts()[0].find("Unable to establish VPN.")) << logouts()[0];
    EXPECT_NE(std::string::npos, app->indexOf(kStartEnded)) << trace();
    EXPECT_EQ(1u, ends().size()) << trace();
    EXPECT_EQ(0u, frames(MESSAGE_ID_CMD_DISCONNECT)) << trace();
}

// A tunnel that leaves as soon as it came up, before the request's end (the
// session's data not in yet), fails the request; the tunnel did start, so
// the gateway hears no logout and the agent no start-failure notice. A
// Reconnecting is a tunnel still active: it ends nothing.
TEST_P(ConnectAttemptOwner, ATunnelThatLeavesAtOnceEndsOneWayEveryRun)
{
    const struct {
        const char* states;
        const char* end;  // the request's end
        bool failureShown;
    } table[] = {
        {"[0, 1, 4]", "end 2 The VPN tunnel went down as soon as it came up.", false},
        {"[0, 1, 3, 4]", "end 2 The VPN tunnel went down as soon as it came up.", false},
        {"[1, 4]", "end 2 The VPN tunnel went down as soon as it came up.", false},
        {"[0, 1, 2]", nullptr, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.states);
        start(std::string("{") + kConnectHost + R"(, "startParameters": {"states": )" + c.states + "}}");
        // The clean-up after the agent's first Disconnected (the direct model
        // runs it at attach) is no part of the attempt.
        const size_t cancelledBefore = frames(MESSAGE_ID_NAPT_CONNECT_CANCELED);
        connect();
        if (c.end != nullptr) {
            ASSERT_TRUE(ended()) << trace();
            EXPECT_EQ(std::vector<std::string>{c.end}, ends()) << trace();
        }
        joinConnect();
        ASSERT_TRUE(attemptOver()) << trace();
        settled();
        EXPECT_EQ(0u, logouts().size()) << trace();
        EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE)) << trace();
        EXPECT_EQ(cancelledBefore, frames(MESSAGE_ID_NAPT_CONNECT_CANCELED)) << trace();
        EXPECT_EQ(0u, frames(MESSAGE_ID_CMD_DISCONNECT)) << trace();
        EXPECT_EQ(std::string::npos, app->indexOf(kStartEnded)) << trace();
        EXPECT_EQ(std::string::npos, app->indexOf("notice 2 Connection attempt has failed.")) << trace();
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// A tunnel that leaves at once while the attempt's owner is still in its
// steps after the Connected: the owner ends the request, after what those
// steps show, whichever of the two threads goes on first; the Disconnected's
// own handling, however late it comes to its message, adds no line after
// that end.
TEST_P(ConnectAttemptOwner, ATunnelThatLeavesDuringTheOwnersStepsIsEndedByTheOwnerAlone)
{
    for (const bool ownerFirst : {true, false}) {
        SCOPED_TRACE(ownerFirst ? "the owner goes on first" : "the Disconnected's handling goes on first");
        TempDir pauses;
        setenv("QUILLON_TEST_PAUSE_DIR", pauses.path().c_str(), 1);
        TestSeams::Reload();
        start(std::string("{") + kConnectHost + R"(, "startParameters": {"states": [0, 1, 4]}})");
        // Made after the attach, whose own Disconnected is no attempt's.
        testsupport::PausePoint owner(pauses.path(), "network-refresh-read");
        testsupport::PausePoint disconnected(pauses.path(), "disconnected-bookkeeping-done");
        connect();
        EXPECT_EQ(2, awaitReached({&owner, &disconnected})) << trace();
        // Lets the Disconnected's handling go on and waits until it is over.
        auto handleDisconnected = [&] {
            testsupport::PausePoint handled(pauses.path(), "state-handled");
            disconnected.release();
            EXPECT_EQ(1, awaitReached({&handled})) << trace();
            handled.release();
            app->ProcessEvents();
        };
        if (ownerFirst) {
            owner.release();
            EXPECT_TRUE(ended()) << trace();
            EXPECT_TRUE(attemptOver()) << trace();
            handleDisconnected();
        } else {
            handleDisconnected();
            EXPECT_TRUE(ends().empty()) << "the request ended while its owner was held" << trace();
            owner.release();
        }
        EXPECT_TRUE(ended()) << trace();
        joinConnect();
        EXPECT_TRUE(attemptOver()) << trace();
        settled();
        app->ProcessEvents();
        EXPECT_EQ(std::vector<std::string>{"end 2 The VPN tunnel went down as soon as it came up."}, ends())
            << trace();
        const std::vector<std::string> seen = app->seen();
        const auto end = std::find_if(seen.begin(), seen.end(), [](const std::string& s) { return s.rfind("end ", 0) == 0; });
        for (auto it = end; it != seen.end(); ++it) {
            EXPECT_NE(0u, it->rfind("notice ", 0)) << "a notice after the end: " << *it << trace();
        }
        EXPECT_EQ(0u, logouts().size()) << trace();
        app.reset();
        gateway.stop();
        agentSim.stop();
        unsetenv("QUILLON_TEST_PAUSE_DIR");
        TestSeams::Reload();
    }
}

// The owner's steps after the Connected show the state again (the refresh
// after the host's preferences); the agent's Reconnecting is handled after
// the refresh read the Connected and before it showed it. Nothing of the
// Connected comes after the Reconnecting: the state the application is left
// with is the tunnel's, and no host line says it is connected.
TEST_P(ConnectAttemptOwner, ARefreshOfTheStateYieldsToANewerOne)
{
    TempDir pauses;
    setenv("QUILLON_TEST_PAUSE_DIR", pauses.path().c_str(), 1);
    TestSeams::Reload();
    start(std::string("{") + kConnectHost + R"(, "startParameters": {"states": [0, 1]},
                                                "sessionInfo": {"beforeFirstState": true, "invokedByCode": "tc"},
                                                "onSignal": [{"kind": "state", "state": 2}]})");
    // Made after the attach, whose own states are no attempt's.
    testsupport::PausePoint read(pauses.path(), "state-refresh-read");
    connect();
    ASSERT_EQ(1, awaitReached({&read})) << trace();
    ASSERT_EQ(0, kill(agentSim.pid(), SIGUSR1));
    const auto isReconnecting = [](const std::string& s) { return s.rfind("state 2 ", 0) == 0; };
    EXPECT_TRUE(awaitBeforeTheAnswer([&] {
        const std::vector<std::string> seen = app->seen();
        return std::any_of(seen.begin(), seen.end(), isReconnecting);
    })) << trace();
    read.release();
    joinConnect();
    EXPECT_TRUE(ended()) << trace();
    EXPECT_TRUE(attemptOver()) << trace();
    settled();
    app->ProcessEvents();
    const std::vector<std::string> seen = app->seen();
    const auto reconnecting = std::find_if(seen.begin(), seen.end(), isReconnecting);
    ASSERT_NE(seen.end(), reconnecting) << trace();
    for (auto it = reconnecting; it != seen.end(); ++it) {
        EXPECT_NE(0u, it->rfind("state 1 ", 0)) << "the Connected after the Reconnecting" << trace();
        EXPECT_EQ(std::string::npos, it->find("Connected to ")) << "a host line after the Reconnecting" << trace();
    }
    EXPECT_EQ(std::vector<std::string>{"end 0 "}, ends()) << trace();
    unsetenv("QUILLON_TEST_PAUSE_DIR");
    TestSeams::Reload();
}

// The application answers the login on a thread of its own while the
// connect that showed it is still in its step (on its way out of the call).
// The answer waits for that step: the direct model's step sends it once its
// own work is over, the event model's thread takes it next. It never goes to
// the gateway beside the step, and the attempt ends once, on its owner.
TEST_P(ConnectAttemptOwner, AnAnswerGivenWhileTheConnectsStepRunsWaitsForIt)
{
    TempDir pauses;
    setenv("QUILLON_TEST_PAUSE_DIR", pauses.path().c_str(), 1);
    TestSeams::Reload();
    start(std::string("{") + kConnectHost + R"(, "startParameters": {"states": [0, 1]},
                                                "sessionInfo": {"beforeFirstState": true, "invokedByCode": "tc"}})",
          false, true);
    testsupport::PausePoint stepEnding(pauses.path(), "connect-step-ending");
    connect();
    ASSERT_EQ(1, awaitReached({&stepEnding})) << trace();
    ASSERT_TRUE(app->pumpUntil([&] { return !app->prompts().empty(); })) << trace();
    const size_t requestsBefore = gateway.requests().size();
    ASSERT_TRUE(submitShown()) << trace();
    EXPECT_EQ(requestsBefore, gateway.requests().size()) << "the answer went to the gateway beside the step" << trace();
    stepEnding.release();
    joinConnect();
    EXPECT_TRUE(ended()) << trace();
    EXPECT_TRUE(attemptOver()) << trace();
    settled();
    EXPECT_EQ(std::vector<std::string>{"end 0 "}, ends()) << trace();
    EXPECT_EQ(0u, logouts().size()) << trace();
    unsetenv("QUILLON_TEST_PAUSE_DIR");
    TestSeams::Reload();
}

// A cancel that comes once the request ended with its tunnel up, while the
// attempt's owner is still in its success steps, takes nothing down: the
// run said the tunnel is up, and it stays up. So for the cancel of the
// application's own requests (the command-line client's stop) and for the
// public cancel alike.
TEST_P(ConnectAttemptOwner, ACancelOnceTheRequestEndedWithItsTunnelTakesNothingDown)
{
    for (const bool ownOnly : {true, false}) {
        SCOPED_TRACE(ownOnly ? "cancelOpenRequests" : "cancel");
        TempDir pauses;
        setenv("QUILLON_TEST_PAUSE_DIR", pauses.path().c_str(), 1);
        TestSeams::Reload();
        testsupport::PausePoint held(pauses.path(), "network-refresh-read");
        start(std::string("{") + kConnectHost + R"(, "startParameters": {"states": [0, 1]},
                  "sessionInfo": {"beforeFirstState": true, "invokedByCode": "tc"}})");
        connect();
        const bool reached = awaitReached({&held}) == 1;
        EXPECT_TRUE(reached) << trace();
        if (reached) {
            EXPECT_TRUE(ended()) << trace();
            if (ownOnly) {
                app->cancelOpenRequests();
            } else {
                app->cancel();
            }
        }
        held.release();
        joinConnect();
        EXPECT_TRUE(attemptOver()) << trace();
        settled();
        EXPECT_EQ(std::vector<std::string>{"end 0 "}, ends()) << trace();
        EXPECT_EQ(0u, frames(MESSAGE_ID_CMD_DISCONNECT)) << trace();
        EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_CANCELED)) << trace();
        EXPECT_EQ(0u, logouts().size()) << trace();
        const std::vector<std::string> seen = app->seen();
        const auto up = std::find(seen.begin(), seen.end(), "state 1 Connected");
        EXPECT_NE(seen.end(), up) << trace();
        EXPECT_EQ(seen.end(), std::find(up, seen.end(), "state 4 Disconnected")) << trace();
        app.reset();
        gateway.stop();
        agentSim.stop();
        unsetenv("QUILLON_TEST_PAUSE_DIR");
        TestSeams::Reload();
    }
}

// The agent goes away while the gateway holds the credentials: the session
// being authenticated is logged out before the request's end is reported,
// and nothing of the attempt (no state, no notice) comes after that end.
TEST_P(ConnectAttemptOwner, AnAgentLostDuringTheLoginEndsTheRequestAfterItsLogout)
{
    start(std::string("{") + kConnectHost + R"(, "startParameters": {"states": [0, 1]}})", true);
    connect();
    ASSERT_TRUE(awaitBeforeTheAnswer([&] { return gateway.requests().size() >= 2; })) << trace();
    ASSERT_EQ(0, kill(agentSim.pid(), SIGKILL));
    ASSERT_TRUE(ended()) << trace();
    joinConnect();
    ASSERT_TRUE(attemptOver()) << trace();
    settled();
    app->ProcessEvents();
    EXPECT_EQ(std::vector<std::string>{"end 4 The connection to the VPN service was lost."}, ends()) << trace();
    EXPECT_EQ(1u, logoutsAtEnd.load()) << trace();
    EXPECT_EQ(1u, logouts().size()) << trace();
    EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS)) << trace();
    // What the link itself says (its reattach notices) may follow; nothing
    // of the attempt does.
    const std::vector<std::string> seen = app->seen();
    const auto end = std::find(seen.begin(), seen.end(), ends().front());
    for (auto after = end; after != seen.end(); ++after) {
        EXPECT_TRUE(after->rfind("state ", 0) != 0 && *after != "notice 3 Ready to connect.") << trace();
    }
}

// The application's cancel while the gateway holds the credentials: the
// owner takes the request for its teardown, and the cancel, looking after
// it, finds it no longer carried. The request still ends once, after the
// logout, and nothing of the attempt comes after that end.
TEST_P(ConnectAttemptOwner, ACancelLeavesTheEndOfARequestTheOwnerTookToItsTeardown)
{
    if (direct()) {
        // The direct model's answer runs no step of the owner: the cancel's
        // teardown runs on the cancelling thread or on the one in the
        // exchange, whichever comes first, so no hold can keep the cancel's
        // look apart from the teardown.
        GTEST_SKIP() << "the direct model's cancel may run the teardown on its own thread";
    }
    TempDir pauses;
    setenv("QUILLON_TEST_PAUSE_DIR", pauses.path().c_str(), 1);
    TestSeams::Reload();
    start(std::string("{") + kConnectHost + R"(, "startParameters": {"states": [0, 1]}})", true);
    connect();
    ASSERT_TRUE(awaitBeforeTheAnswer([&] { return gateway.requests().size() >= 2; })) << trace();
    testsupport::PausePoint taken(pauses.path(), "cancel-request-taken");
    testsupport::PausePoint posted(pauses.path(), "cancel-posted");
    std::thread canceller([&] { app->cancel(); });
    EXPECT_EQ(2, awaitReached({&taken, &posted})) << trace();
    // The cancel looks while the owner holds the request it took.
    posted.release();
    canceller.join();
    app->ProcessEvents();
    EXPECT_TRUE(ends().empty()) << "the cancel ended a request its owner took for its teardown" << trace();
    taken.release();
    ASSERT_TRUE(ended()) << trace();
    joinConnect();
    ASSERT_TRUE(attemptOver()) << trace();
    settled();
    app->ProcessEvents();
    EXPECT_EQ(std::vector<std::string>{"end 3 "}, ends()) << trace();
    EXPECT_EQ(1u, logoutsAtEnd.load()) << trace();
    const std::vector<std::string> seen = app->seen();
    const auto end = std::find(seen.begin(), seen.end(), ends().front());
    for (auto after = end + 1; after != seen.end(); ++after) {
        EXPECT_TRUE(after->rfind("state ", 0) != 0 && after->rfind("notice ", 0) != 0) << trace();
    }
    app.reset();
    unsetenv("QUILLON_TEST_PAUSE_DIR");
    TestSeams::Reload();
}

// The agent's failure notice while it holds the start parameters: its
// Disconnected's clean-up is the owner's teardown, and the lost link then
// ends the application's requests on the IPC thread. The owner has called
// its teardown over and still has its Disconnected and the request's end to
// show: the link's end leaves the request to it, so the end comes once,
// after what the teardown shows, with the agent's outcome.
TEST_P(ConnectAttemptOwner, TheLostLinkLeavesTheEndToAnOwnerFinishingItsTeardown)
{
    TempDir pauses;
    setenv("QUILLON_TEST_PAUSE_DIR", pauses.path().c_str(), 1);
    TestSeams::Reload();
    start(std::string("{") + kConnectHost +
          R"(, "startParameters": {"states": [0]}, "onSignal": [{"kind": "terminate", "reason": 2, "delayMs": 0}]})");
    testsupport::PausePoint teardownOver(pauses.path(), "teardown-over");
    testsupport::PausePoint linkEnding(pauses.path(), "agent-link-ending");
    testsupport::PausePoint requestsEnded(pauses.path(), "agent-requests-ended");
    connect();
    ASSERT_TRUE(awaitBeforeTheAnswer([&] { return frames(MESSAGE_ID_STARTPARMS) == 1; })) << trace();
    ASSERT_EQ(0, kill(agentSim.pid(), SIGUSR1));
    // The owner holds between its teardown and what it shows; the IPC
    // thread, at the lost link, ends the requests meanwhile.
    ASSERT_EQ(2, awaitReached({&teardownOver, &linkEnding})) << trace();
    linkEnding.release();
    ASSERT_EQ(1, awaitReached({&requestsEnded})) << trace();
    app->ProcessEvents();
    EXPECT_TRUE(ends().empty()) << "the lost link ended a request its owner was still tearing down" << trace();
    requestsEnded.release();
    teardownOver.release();
    ASSERT_TRUE(ended()) << trace();
    joinConnect();
    ASSERT_TRUE(attemptOver()) << trace();
    settled();
    app->ProcessEvents();
    EXPECT_EQ(std::vector<std::string>{"end 4 The connection to the VPN service was lost."}, ends()) << trace();
    // The teardown's Disconnected and its line come before the end.
    const std::vector<std::string> seen = app->seen();
    const auto end = std::find(seen.begin(), seen.end(), ends().front());
    EXPECT_NE(end, std::find(seen.begin(), end, "notice 3 Ready to connect.")) << trace();
    app.reset();
    unsetenv("QUILLON_TEST_PAUSE_DIR");
    TestSeams::Reload();
}

// The guard the rows above rely on: a teardown step (here the agent's end
// notice) asked of a thread that does not own the attempt is counted and
// logged; asked inside the owner's step it is not. The event model's owner
// is the manager's thread, so the test's thread never is; in the direct
// model the test's thread owns the attempt inside a step of its own, unless
// another thread's step runs.
TEST_P(ConnectAttemptOwner, ATeardownStepOffTheOwnerIsCaught)
{
    start(std::string("{") + kConnectHost + "}");
    ConnectMgr& m = ConnectMgrInspector::of(*app);
    unsigned expected = 0;
    if (direct()) {
        {
            ConnectMgr::OwnerStep step(m);
            ConnectMgrInspector::tellAgentTunnelNotWanted(m);
        }
        EXPECT_EQ(0u, m.offOwnerSteps());
        std::promise<void> stepRuns;
        std::promise<void> release;
        std::thread other([&] {
            ConnectMgr::OwnerStep step(m);
            stepRuns.set_value();
            release.get_future().wait();
        });
        stepRuns.get_future().wait();
        {
            ConnectMgr::OwnerStep notOwner(m);
            ConnectMgrInspector::tellAgentTunnelNotWanted(m);
        }
        release.set_value();
        other.join();
        // Each teardown step the call reaches (the notice, and the failure
        // handling it goes through) is counted.
        EXPECT_LT(expected, m.offOwnerSteps());
        expected = m.offOwnerSteps();
    }
    ConnectMgrInspector::tellAgentTunnelNotWanted(m);
    EXPECT_LT(expected, m.offOwnerSteps());
    EXPECT_TRUE(logged("A teardown step of the connect attempt (the agent's end notice) was reached off its owner"));
}

INSTANTIATE_TEST_SUITE_P(BothModels, ConnectAttemptOwner, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Direct" : "Event");
                         });

}  // namespace
