// A connect through the public interface in both models, against agent-sim
// and gateway-sim's built-in exchange: the login form is answered inside the
// prompt callback or later from the application's own thread, and the
// request must end as the tunnel does. In the direct model the answer runs
// the rest of the attempt on the answering thread; the agent's report of the
// tunnel comes in on the IPC thread meanwhile and must not wait for that
// answer to return. The long waits are scaled down, so a run that waits one
// out ends failed rather than hanging.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IpcMessageIds.h"
#include "PublicClientFixture.h"
#include "support/AnsweringApp.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/PausePoint.h"
#include "support/TempDir.h"
#include "support/TrustedGateway.h"
#include "TestSeams.h"

namespace {

using testsupport::AnsweringApp;
using testsupport::LaterAnsweringApp;

const testsupport::PromptAnswers kLogin{
    {{"username", "password"}, {{"username", {"alice"}}, {"password", {"Rig4t-pa55"}}}}};

// Adds the end of each request, "end <kind> <outcome>", to what Base records.
// Each state, notice, prompt and end it is handed also asks, from a thread of
// its own, for something the core answers under its lock: a callback run
// while the library holds that lock (the direct model runs them on the
// library's threads) finds the answer does not come, and records "held
// <callback>". An application may wait for its own threads in a callback.
template <class Base>
class EndRecording : public Base {
public:
    using Base::Base;
    ~EndRecording() override
    {
        this->detach();
        joinProbes();
    }
    void joinProbes()
    {
        std::vector<std::thread> probes;
        {
            std::lock_guard<std::mutex> guard(m_probeLock);
            probes.swap(m_probes);
        }
        for (std::thread& probe : probes) {
            probe.join();
        }
    }

protected:
    void RequestEndCB(RequestKind kind, RequestOutcome outcome, const std::string&) override
    {
        probe("RequestEndCB");
        this->add("end " + std::string(RequestKindName(kind)) + " " + RequestOutcomeName(outcome));
    }
    void StateCB(VPNState state, VPNSubState subState, std::string text) override
    {
        probe("StateCB");
        Base::StateCB(state, subState, text);
    }
    void NoticeCB(const std::string& notice, MessageType type, bool sensitive) override
    {
        probe("NoticeCB");
        Base::NoticeCB(notice, type, sensitive);
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        probe("UserPromptCB");
        Base::UserPromptCB(prompt);
    }

private:
    void probe(const char* callback)
    {
        auto answered = std::make_shared<std::promise<void>>();
        std::future<void> done = answered->get_future();
        {
            std::lock_guard<std::mutex> guard(m_probeLock);
            m_probes.emplace_back([this, answered] {
                (void)this->getLastVpnError();
                answered->set_value();
            });
        }
        if (done.wait_for(testsupport::Patience(5000)) != std::future_status::ready) {
            this->add(std::string("held ") + callback);
        }
    }
    std::mutex m_probeLock;
    std::vector<std::thread> m_probes;
};

bool anyHeld(const std::vector<std::string>& seen)
{
    for (const std::string& s : seen) {
        if (s.rfind("held ", 0) == 0) {
            return true;
        }
    }
    return false;
}

enum class Model { Event, Direct };
enum class Answer { InCallback, Later };

struct Row {
    const char* name;
    Model model;
    Answer answer;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ClientIfcDirectModel : public publicclient::PublicClientTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        testsupport::writeTrustedGateway(root, "Direct Model Test CA", "GlimmerwayLocalPolicy.xml");
    }
    void TearDown() override
    {
        app.reset();
        gateway.stop();
        PublicClientTest::TearDown();
    }
    template <class App>
    App* attach(std::unique_ptr<App> made)
    {
        App* raw = made.get();
        app.reset(made.release());
        EXPECT_TRUE(app->attach(ClientType_CLI, true, true));
        EXPECT_TRUE(app->pumpUntil("state 4 Disconnected"));
        return raw;
    }
    bool ended(const std::string& end)
    {
        return app->pumpUntil([&] {
            for (const std::string& s : app->seen()) {
                if (s.rfind("end ", 0) == 0) {
                    return true;
                }
            }
            return false;
        }) && app->indexOf(end) != std::string::npos;
    }

    testsupport::GatewaySimProcess gateway;
    publicclient::AppPtr<publicclient::SeenApp> app;
};

// The login answered, the agent brings the tunnel up at once: the connect
// ends with its tunnel, in either model and whichever thread answers.
TEST_P(ClientIfcDirectModel, AnsweredLoginEndsWithTheTunnelUp)
{
    const Row& row = GetParam();
    testsupport::GatewayScenario scenario;
    scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "Rig4t-pa55");
    scenario.auth("session_token", "token-d1").auth("session_cookie", "cookie-d1").auth("config_cookie", "cfg-d1");
    scenario.path("/", testsupport::aggAuthAnswer());
    ASSERT_TRUE(gateway.start(root.path(), "gw", scenario.json()));
    root.write("scenario.json", R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                    "startParameters": {"states": ["connecting", "connected"]},
                                    "sessionInfo": {"beforeFirstState": true}})");
    startAgentWith({"--scenario", root.path() + "/scenario.json"});
    const std::string host = "127.0.0.1:" + std::to_string(gateway.port());

    LaterAnsweringApp<EndRecording<publicclient::DirectSeenApp>>* laterDirect = nullptr;
    LaterAnsweringApp<EndRecording<publicclient::SeenApp>>* laterEvent = nullptr;
    if (row.model == Model::Direct && row.answer == Answer::InCallback) {
        attach(std::make_unique<AnsweringApp<EndRecording<publicclient::DirectSeenApp>>>(kLogin));
    } else if (row.model == Model::Direct) {
        laterDirect = attach(std::make_unique<LaterAnsweringApp<EndRecording<publicclient::DirectSeenApp>>>(kLogin));
    } else if (row.answer == Answer::InCallback) {
        attach(std::make_unique<AnsweringApp<EndRecording<publicclient::SeenApp>>>(kLogin));
    } else {
        laterEvent = attach(std::make_unique<LaterAnsweringApp<EndRecording<publicclient::SeenApp>>>(kLogin));
    }
    ASSERT_EQ(row.model == Model::Event, app->isUsingEventModel());
    EXPECT_TRUE(app->connect(host));
    if (laterDirect != nullptr) {
        // The form is shown inside connect; the answer, and the rest of the
        // attempt, run inside this call.
        ASSERT_TRUE(laterDirect->submitShown()) << testing::PrintToString(app->prompts());
    } else if (laterEvent != nullptr) {
        ASSERT_TRUE(app->pumpUntil([&] { return laterEvent->submitShown(); }))
            << testing::PrintToString(app->prompts());
    }
    ASSERT_TRUE(ended("end RequestKind_Connect RequestOutcome_Done")) << testing::PrintToString(app->seen());
    EXPECT_NE(std::string::npos, app->indexOf("state 1 Connected")) << testing::PrintToString(app->seen());
    EXPECT_EQ(std::string::npos, app->indexOf("end RequestKind_Connect RequestOutcome_Failed"));
    EXPECT_FALSE(anyHeld(app->seen())) << testing::PrintToString(app->seen());
}

INSTANTIATE_TEST_SUITE_P(BothModels, ClientIfcDirectModel,
                         ::testing::Values(Row{"EventModelInCallback", Model::Event, Answer::InCallback},
                                           Row{"EventModelLater", Model::Event, Answer::Later},
                                           Row{"DirectModelInCallback", Model::Direct, Answer::InCallback},
                                           Row{"DirectModelLater", Model::Direct, Answer::Later}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A disconnect the agent has taken ends on the agent's own Disconnected: not
// on one the library reports itself (a refused connect's), and not on the
// application's cancel, which cannot call the tunnel back.
class ClientIfcDisconnectEnd : public publicclient::PublicClientTest {
protected:
    void TearDown() override
    {
        app.reset();
        gateway.stop();
        PublicClientTest::TearDown();
    }
    void attachTo(const std::string& scenarioJson, const char* state)
    {
        root.write("scenario.json", scenarioJson);
        startAgentWith({"--scenario", root.path() + "/scenario.json", "--state", state});
        app.reset(new EndRecording<publicclient::SeenApp>());
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
    }
    bool seenEnd(const std::string& end) { return app->pumpUntil(end); }
    // The application of either delivery model.
    void makeApp(bool direct)
    {
        if (direct) {
            app.reset(new EndRecording<publicclient::DirectSeenApp>());
        } else {
            app.reset(new EndRecording<publicclient::SeenApp>());
        }
    }

    testsupport::GatewaySimProcess gateway;
    publicclient::AppPtr<publicclient::SeenApp> app;
};

const char kDisconnectDone[] = "end RequestKind_Disconnect RequestOutcome_Done";

TEST_F(ClientIfcDisconnectEnd, ADisconnectedTheLibraryReportsItselfEndsNoDisconnect)
{
    // The agent takes the command and reports Disconnecting only.
    ASSERT_NO_FATAL_FAILURE(attachTo(R"({"disconnect": {"states": ["disconnecting"]}})", "connected"));
    ASSERT_TRUE(app->pumpUntil("state 1 Connected"));
    app->disconnect();
    ASSERT_TRUE(app->pumpUntil([&] {
        for (const std::string& s : app->seen()) {
            if (s.rfind("state 3 ", 0) == 0) {
                return true;
            }
        }
        return false;
    })) << testing::PrintToString(app->seen());
    // Refused: its Disconnected is the library's, queued with its end.
    EXPECT_FALSE(app->connect(""));
    ASSERT_TRUE(seenEnd("end RequestKind_Connect RequestOutcome_Failed")) << testing::PrintToString(app->seen());
    // A stop of the application's changes nothing either.
    app->cancel();
    app->getState();
    ASSERT_TRUE(seenEnd("end RequestKind_State RequestOutcome_Done")) << testing::PrintToString(app->seen());
    for (const std::string& s : app->seen()) {
        EXPECT_NE(0u, s.rfind("end RequestKind_Disconnect", 0)) << testing::PrintToString(app->seen());
    }
}

TEST_F(ClientIfcDisconnectEnd, ADisconnectEndsOnTheAgentsDisconnectedAfterACancel)
{
    ASSERT_NO_FATAL_FAILURE(attachTo("{}", "connected"));
    ASSERT_TRUE(app->pumpUntil("state 1 Connected"));
    app->disconnect();
    app->cancel();
    ASSERT_TRUE(seenEnd(kDisconnectDone)) << testing::PrintToString(app->seen());
    EXPECT_EQ(std::string::npos, app->indexOf("end RequestKind_Disconnect RequestOutcome_Cancelled"));
    EXPECT_LT(app->indexOf("state 4 Disconnected"), app->indexOf(kDisconnectDone));
}

// The disconnect shows Disconnecting as it tells the agent, chosen from the
// state it read before; the agent's own answer (its Disconnected) is handled
// after the disconnect looked at what was shown last and before it showed
// its Disconnecting. The application is left with the tunnel's state: no
// Disconnecting after the agent's Disconnected, and no line saying a
// disconnect is in progress.
TEST_F(ClientIfcDisconnectEnd, TheDisconnectsOwnStateNeverFollowsTheAgentsAnswer)
{
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct model" : "event model");
        TempDir pauses;
        setenv("QUILLON_TEST_PAUSE_DIR", pauses.path().c_str(), 1);
        TestSeams::Reload();
        // The agent takes the command and answers once it is signalled.
        root.write("scenario.json", R"({"disconnect": {"ignore": true}, "onSignal": [{"kind": "state", "state": 4}]})");
        startAgentWith({"--scenario", root.path() + "/scenario.json", "--state", "connected"});
        makeApp(direct);
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 1 Connected"));
        testsupport::PausePoint checked(pauses.path(), "disconnecting-checked");
        std::thread disconnecting([&] { app->disconnect(); });
        EXPECT_TRUE(checked.waitReached());
        ASSERT_EQ(0, kill(agentSim.pid(), SIGUSR1));
        // The direct model delivers on the storing thread (the IPC thread's
        // Disconnected), the event model on this one.
        const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
        while (app->indexOf(kDisconnectDone) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
            if (direct) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                app->ProcessEvents();
            }
        }
        EXPECT_NE(std::string::npos, app->indexOf(kDisconnectDone)) << testing::PrintToString(app->seen());
        checked.release();
        disconnecting.join();
        app->ProcessEvents();
        const std::vector<std::string> seen = app->seen();
        const auto down = std::find(seen.begin(), seen.end(), "state 4 Disconnected");
        ASSERT_NE(seen.end(), down) << testing::PrintToString(seen);
        for (auto it = down; it != seen.end(); ++it) {
            EXPECT_NE(0u, it->rfind("state 3 ", 0)) << testing::PrintToString(seen);
        }
        for (const std::string& s : seen) {
            EXPECT_EQ(std::string::npos, s.find("Disconnect in progress")) << testing::PrintToString(seen);
        }
        app.reset();
        agentSim.stop();
        unsetenv("QUILLON_TEST_PAUSE_DIR");
        TestSeams::Reload();
    }
}

// A refused connect tells the application why (a notice, the Disconnected
// state, the request's end) after the core has let go of its lock.
TEST_F(ClientIfcDisconnectEnd, ARefusedConnectIsToldWithoutTheCoreLockHeld)
{
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct model" : "event model");
        root.write("scenario.json", "{}");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        makeApp(direct);
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
        EXPECT_FALSE(app->connect("   "));
        ASSERT_TRUE(seenEnd("end RequestKind_Connect RequestOutcome_Failed")) << testing::PrintToString(app->seen());
        EXPECT_NE(std::string::npos, app->indexOf("notice 0 Please enter a secure gateway to connect to."));
        EXPECT_FALSE(anyHeld(app->seen())) << testing::PrintToString(app->seen());
        app.reset();
        agentSim.stop();
    }
}

// A disconnect while the application's own connect waits at the login form:
// the tunnel is not wanted, so the attempt ends, and no tunnel is started.
TEST_F(ClientIfcDisconnectEnd, ADisconnectDuringTheApplicationsConnectEndsTheAttempt)
{
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct model" : "event model");
        testsupport::writeTrustedGateway(root, "Disconnect Test CA", "GlimmerwayLocalPolicy.xml");
        testsupport::GatewayScenario scenario;
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "Rig4t-pa55");
        scenario.path("/", testsupport::aggAuthAnswer());
        ASSERT_TRUE(gateway.start(root.path(), "gw", scenario.json()));
        root.write("scenario.json", R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}})");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        makeApp(direct);
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
        ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
        ASSERT_TRUE(app->pumpUntil([&] { return !app->prompts().empty(); }));
        app->disconnect();
        // The library ends the attempt itself (only the application's
        // cancel is Cancelled), with the reason.
        ASSERT_TRUE(seenEnd("end RequestKind_Connect RequestOutcome_Failed")) << testing::PrintToString(app->seen());
        ASSERT_TRUE(seenEnd(kDisconnectDone)) << testing::PrintToString(app->seen());
        size_t startParameters = 0;
        for (const auto& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            startParameters += r.get<std::string>("event", "") == "frame" &&
                               r.get<std::string>("id", "") == std::to_string(MESSAGE_ID_STARTPARMS);
        }
        EXPECT_EQ(0u, startParameters);
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

}  // namespace
