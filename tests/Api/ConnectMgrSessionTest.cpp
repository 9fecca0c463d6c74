// A granted session seen through the recording application: agent-sim as the
// agent, gateway-sim's built-in exchange as the gateway. The application
// answers the login form itself and decides the banner; the journal of the
// run is read back for secrets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Api/ConnectMgr.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/Logging/CAppLog.h"
#include "IpcMessageIds.h"
#include "errors/CONNECTMGRErrors.h"
#include "PublicClientFixture.h"
#include "support/AnsweringApp.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/Journal.h"
#include "support/ProfileDigest.h"
#include "support/TestPki.h"
#include "support/TrustedGateway.h"

using boost::property_tree::ptree;

namespace {

// Answers the login form with its own passwords (each in turn, the last one
// repeating) and accepts or refuses the banner.
using AnsweringApp = testsupport::AnsweringApp<publicclient::SeenApp>;

class ConnectMgrSession : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        // A browser sign-on opens its page through a stand-in opener in the
        // test build's "/usr/bin", so no browser runs.
        ::setenv("QUILLON_TEST_USR_ROOT", (root.path() + "/usr").c_str(), 1);
        PublicClientTest::SetUp();
        ca = testsupport::writeTrustedGateway(root, "Session Test CA", "GlimmerwayLocalPolicy.xml");
        ::chmod(root.write("usr/bin/xdg-open", "#!/bin/sh\nexit 0\n").c_str(), 0755);
    }
    void TearDown() override
    {
        app.reset();
        gateway.stop();
        ::unsetenv("QUILLON_TEST_USR_ROOT");
        PublicClientTest::TearDown();
    }
    // The built-in exchange: the login form, then the session with the
    // banner.
    testsupport::GatewayScenario scenarioWith(const std::string& banner)
    {
        testsupport::GatewayScenario scenario;
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "Rig4t-pa55");
        scenario.auth("session_token", "token-5e55").auth("session_cookie", "cookie-5e55");
        scenario.auth("config_cookie", "cfg-5e55").auth("banner", banner);
        scenario.path("/", testsupport::aggAuthAnswer());
        return scenario;
    }
    void start(const std::string& banner, std::vector<std::string> passwords, std::optional<bool> acceptBanner)
    {
        startWith(scenarioWith(banner),
                  testsupport::PromptAnswers{
                      {{"username", "password"}, {{"username", {"alice"}}, {"password", passwords}}}},
                  acceptBanner);
    }
    void startWith(const testsupport::GatewayScenario& scenario, const testsupport::PromptAnswers& answers,
                   std::optional<bool> acceptBanner, bool direct = false)
    {
        // Runs of one test start afresh: what the stand-ins recorded goes.
        std::remove((root.path() + "/gw.jsonl").c_str());
        std::remove((root.path() + "/received.jsonl").c_str());
        ASSERT_TRUE(gateway.start(root.path(), "gw", scenario.json()));
        root.write("scenario.json", R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}})");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        if (direct) {
            app.reset(new testsupport::AnsweringApp<publicclient::DirectSeenApp>(answers, acceptBanner));
        } else {
            app = std::make_unique<AnsweringApp>(answers, acceptBanner);
        }
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    }
    // A session whose banner comes on the attempt's own reply (the gateway
    // grants it on the first request, as it does a certificate-only login)
    // or on the reply to a single sign-on poll; no form to answer.
    void startWithBannerOn(bool pollReply, std::optional<bool> acceptBanner)
    {
        const char kBanner[] = "Authorised use only.";
        testsupport::GatewayScenario scenario = scenarioWith(kBanner);
        if (pollReply) {
            scenario.auth("sso_login", "https://idp.example.test/login?s={session}");
            scenario.auth("sso_hash_algorithms", {"sha256"}).auth("sso_pending", 0);
        } else {
            const std::string granted = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="complete" aggregate-auth-version="2">
<session-id>1</session-id><session-token>token-5e55</session-token>
<auth id="success"><banner>)") + kBanner + R"(</banner><message id="0" param1="" param2=""></message></auth>
<config client="vpn" type="private"><vpn-base-config>
<server-cert-hash>0A1B2C3D4E5F60718293A4B5C6D7E8F901234567</server-cert-hash><optional-modules></optional-modules>
</vpn-base-config><opaque is-for="vpn-client"><custom-attr></custom-attr></opaque>
<vpn-profile-manifest></vpn-profile-manifest></config></config-auth>
)";
            // The first request is granted; the built-in exchange answers
            // what follows (the logout).
            scenario.path("/", testsupport::Json::list(
                                   {testsupport::aggAuthDocument(granted), testsupport::aggAuthAnswer()}));
        }
        startWith(scenario, testsupport::PromptAnswers(), acceptBanner);
    }
    std::string lastRequestBody()
    {
        const std::vector<ptree> requests = gateway.requests();
        return requests.empty() ? std::string() : requests.back().get<std::string>("body", "");
    }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }
    bool waitFor(const std::function<bool()>& done) { return app->pumpUntil(done); }
    bool attemptEnded()
    {
        return waitFor([&] { return !mgr().isConnectRequestActive(); });
    }
    size_t frames(int id) const
    {
        size_t n = 0;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            n += r.get<std::string>("event", "") == "frame" && r.get<std::string>("id", "") == std::to_string(id);
        }
        return n;
    }

    std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    testpki::Identity ca;
    testsupport::GatewaySimProcess gateway;
    publicclient::AppPtr<publicclient::SeenApp> app;
};

TEST_F(ConnectMgrSession, ARefusedBannerLogsOutAndStartsNoTunnel)
{
    start("Authorised use only.", {"Rig4t-pa55"}, false);
    ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
    ASSERT_TRUE(app->pumpUntil("banner Authorised use only."));
    ASSERT_TRUE(attemptEnded());
    ASSERT_TRUE(app->pumpUntil("notice 3 Connection attempt terminated."));
    // The logout follows the end of the request.
    ASSERT_TRUE(waitFor([&] { return gateway.requests().size() >= 3 && frames(MESSAGE_ID_NAPT_CONNECT_CANCELED) > 0; }));
    const std::vector<ptree> requests = gateway.requests();
    ASSERT_EQ(3u, requests.size());
    const std::string logout = requests[2].get<std::string>("body", "");
    EXPECT_NE(std::string::npos, logout.find("type=\"logout\"")) << logout;
    EXPECT_NE(std::string::npos, logout.find("User rejected the post-authentication banner.")) << logout;
    EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
    EXPECT_EQ(1u, frames(MESSAGE_ID_NAPT_CONNECT_CANCELED));
    EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE));
}

// The banner does not hold the manager's thread: a cancel while it is out
// and unanswered is carried out at once (logout, the agent told "cancelled",
// no tunnel).
TEST_F(ConnectMgrSession, ACancelWhileTheBannerIsOutEndsTheAttemptAtOnce)
{
    start("Authorised use only.", {"Rig4t-pa55"}, std::nullopt);
    ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
    ASSERT_TRUE(app->pumpUntil("notice 3 Please respond to banner."));
    ASSERT_EQ(0, mgr().cancelUserAuth(true));
    ASSERT_TRUE(attemptEnded());
    ASSERT_TRUE(app->pumpUntil("notice 3 Connection attempt terminated."));
    ASSERT_TRUE(waitFor([&] { return gateway.requests().size() >= 3 && frames(MESSAGE_ID_NAPT_CONNECT_CANCELED) > 0; }));
    const std::vector<ptree> requests = gateway.requests();
    ASSERT_EQ(3u, requests.size());
    const std::string logout = requests[2].get<std::string>("body", "");
    EXPECT_NE(std::string::npos, logout.find("User canceled authentication.")) << logout;

    EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
}

// The agent's disconnect cleans up while the banner is out: the waiting run
// goes with the conversation, and an answer given afterwards (or one already
// on its way) resumes nothing: no tunnel, no further request.
TEST_F(ConnectMgrSession, ACleanUpWhileTheBannerIsOutLeavesALaterAnswerNothingToStart)
{
    for (const bool answerFirst : {false, true}) {
        SCOPED_TRACE(answerFirst ? "answered before the clean-up is handled" : "answered after the clean-up");
        start("Authorised use only.", {"Rig4t-pa55"}, std::nullopt);
        ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
        ASSERT_TRUE(app->pumpUntil("notice 3 Please respond to banner."));
        if (answerFirst) {
            // Held, the manager's thread finds the clean-up and the answer's
            // resume on its list in one pass, the clean-up first. The resume
            // is posted to the manager directly: the application's own call
            // takes the client's lock, which comes before this one.
            {
                CAutoLock hold(ConnectMgrInspector::connectLock(mgr()));
                mgr().setConnectRequestComplete(true);
                mgr().activateUserResponseEvent();
            }
            app->setBannerResponse(true);
        } else {
            mgr().setConnectRequestComplete(true);
        }
        ASSERT_TRUE(attemptEnded());
        ASSERT_TRUE(app->pumpUntil("notice 3 Connection attempt terminated."));
        // The agent is told before the logout goes out: both are waited for.
        ASSERT_TRUE(waitFor([&] {
            return frames(MESSAGE_ID_NAPT_CONNECT_CANCELED) > 0 &&
                   lastRequestBody().find("User canceled authentication.") != std::string::npos;
        })) << lastRequestBody();
        const size_t requestsAtCleanUp = gateway.requests().size();
        if (!answerFirst) {
            app->setBannerResponse(true);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        waitFor([&] { return std::chrono::steady_clock::now() > until; });
        EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
        EXPECT_EQ(requestsAtCleanUp, gateway.requests().size());
        EXPECT_FALSE(mgr().isConnectRequestActive());
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// Wherever the banner comes, it does not hold the manager's thread: a cancel
// while it is out is carried out at once (logout, the agent told
// "cancelled" once, no tunnel).
TEST_F(ConnectMgrSession, ACancelWhileABannerOfAnyReplyIsOutEndsTheAttemptAtOnce)
{
    for (const bool pollReply : {false, true}) {
        SCOPED_TRACE(pollReply ? "on a poll's reply" : "on the attempt's own reply");
        startWithBannerOn(pollReply, std::nullopt);
        ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
        ASSERT_TRUE(app->pumpUntil("notice 3 Please respond to banner."));
        ASSERT_EQ(0, mgr().cancelUserAuth(true));
        ASSERT_TRUE(attemptEnded());
        ASSERT_TRUE(waitFor([&] {
            return lastRequestBody().find("type=\"logout\"") != std::string::npos &&
                   frames(MESSAGE_ID_NAPT_CONNECT_CANCELED) > 0;
        })) << gateway.requests().size() << " requests, the last: " << lastRequestBody() << "; cancels to the agent: "
            << frames(MESSAGE_ID_NAPT_CONNECT_CANCELED);
        EXPECT_NE(std::string::npos, lastRequestBody().find("User canceled authentication.")) << lastRequestBody();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(1u, frames(MESSAGE_ID_NAPT_CONNECT_CANCELED));
        EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE));
        EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// The answer to a banner that came on the attempt's own reply or on a
// poll's reply: accepted, the tunnel starts; refused, the session is logged
// out, the agent told "cancelled" and no start parameters are sent.
TEST_F(ConnectMgrSession, TheAnswerToABannerOfAnyReplyStartsTheTunnelOrLogsOut)
{
    for (const bool pollReply : {false, true}) {
        for (const bool accept : {true, false}) {
            SCOPED_TRACE(std::string(pollReply ? "on a poll's reply" : "on the attempt's own reply") +
                         (accept ? ", accepted" : ", refused"));
            startWithBannerOn(pollReply, accept);
            ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
            ASSERT_TRUE(app->pumpUntil("banner Authorised use only."));
            if (accept) {
                ASSERT_TRUE(app->pumpUntil("state 1 Connected"));
                EXPECT_EQ(1u, frames(MESSAGE_ID_STARTPARMS));
            } else {
                ASSERT_TRUE(attemptEnded());
                ASSERT_TRUE(app->pumpUntil("notice 3 Connection attempt terminated."));
                // A failed poll also cancels the authentication: that
                // cancel finds the attempt torn down already, and the agent
                // hears of its end once.
                const size_t cancels = 1u;
                ASSERT_TRUE(waitFor([&] {
                    return lastRequestBody().find("User rejected the post-authentication banner.") !=
                               std::string::npos &&
                           frames(MESSAGE_ID_NAPT_CONNECT_CANCELED) >= cancels;
                }));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
                EXPECT_EQ(cancels, frames(MESSAGE_ID_NAPT_CONNECT_CANCELED));
            }
            EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE));
            app.reset();
            gateway.stop();
            agentSim.stop();
        }
    }
}

// A granted session whose configuration lacks what the tunnel needs (the
// base configuration, or the server certificate's hash in it) starts no
// tunnel: the agent gets no start parameters, the user is told, and the
// session is logged out of the gateway with its reason.
TEST_F(ConnectMgrSession, AGrantedSessionWithoutItsBaseConfigurationStartsNoTunnel)
{
    // Each refusal ends the tunnel start with its own status.
    const struct {
        const char* what;
        const char* config;
        unsigned long status;
    } cases[] = {
        {"no base configuration", "<opaque is-for=\"vpn-client\"><custom-attr></custom-attr></opaque>",
         CONNECTMGR_ERROR_UNEXPECTED},
        {"no server certificate hash",
         "<vpn-base-config><server-cert-hash></server-cert-hash><optional-modules></optional-modules>"
         "</vpn-base-config>",
         CONNECTMGR_ERROR_PARSING_CONFIG_XML},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store->clear();
        const std::string granted = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="complete" aggregate-auth-version="2">
<session-id>1</session-id><session-token>token-5e55</session-token>
<auth id="success"><message id="0" param1="" param2=""></message></auth>
<config client="vpn" type="private">)") + c.config + R"(</config></config-auth>
)";
        testsupport::GatewayScenario scenario = scenarioWith("");
        scenario.path("/", testsupport::Json::list({testsupport::aggAuthDocument(granted), testsupport::aggAuthAnswer()}));
        startWith(scenario, testsupport::PromptAnswers(), std::nullopt);
        ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
        ASSERT_TRUE(attemptEnded());
        ASSERT_TRUE(waitFor([&] {
            for (const std::string& line : app->seen()) {
                if (line.find("was not able to establish a connection to the specified secure gateway") !=
                    std::string::npos) {
                    return true;
                }
            }
            return false;
        }));
        ASSERT_TRUE(waitFor([&] { return lastRequestBody().find("Unable to establish VPN.") != std::string::npos; }));
        EXPECT_NE(std::string::npos, lastRequestBody().find("type=\"logout\""));
        EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
        char code[64];
        std::snprintf(code, sizeof code, "Return Code: %d (0x%.8lX)", static_cast<int>(c.status), c.status);
        EXPECT_TRUE(logged(std::string("Invoked Function: ConnectMgr::initiateTunnel\n") + code));
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// The gateway names the profile of the session, and the local policy
// bypasses the downloader, so the local copy must be the one the gateway's
// hash describes before the tunnel starts. A mismatch (another hash, the
// hash in lower case, no local copy) starts no tunnel: the user is told, the
// session is logged out with the reason, and the agent gets no start
// parameters. The gateway's own hash of the local copy starts the tunnel.
TEST_F(ConnectMgrSession, TheProfileTheGatewayNamesMustMatchItsHashBeforeTheTunnelStarts)
{
    const std::string profile = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile>\n</QuillonProfile>\n";
    root.write("vpn/profile/corp.xml", profile);
    const std::string digest = testsupport::profileDigest(profile);
    std::string lower = digest;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string reason = "Automatic profile updates are disabled and the local VPN profile does not match the "
                               "secure gateway VPN profile.";
    const struct {
        const char* what;
        const char* uri;
        std::string hash;
        bool tunnel;
    } rows[] = {
        {"the gateway's hash of the local copy", "/profiles/corp.xml", digest, true},
        {"another hash", "/profiles/corp.xml", std::string(40, 'A'), false},
        {"the hash in lower case", "/profiles/corp.xml", lower, false},
        {"no local copy", "/profiles/absent.xml", digest, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        store->clear();
        testsupport::GatewayScenario scenario = scenarioWith("");
        scenario.auth("profile_uri", row.uri).auth("profile_hash", row.hash);
        startWith(scenario,
                  testsupport::PromptAnswers{
                      {{"username", "password"}, {{"username", {"alice"}}, {"password", {"Rig4t-pa55"}}}}},
                  std::nullopt);
        ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
        if (row.tunnel) {
            ASSERT_TRUE(app->pumpUntil("state 1 Connected")) << testing::PrintToString(app->seen());
            EXPECT_EQ(1u, frames(MESSAGE_ID_STARTPARMS));
            EXPECT_FALSE(logged("ConnectMgr::verifyAndSync"));
        } else {
            ASSERT_TRUE(attemptEnded());
            ASSERT_TRUE(app->pumpUntil("notice 0 " + reason + "  Contact your system administrator."))
                << testing::PrintToString(app->seen());
            ASSERT_TRUE(waitFor([&] { return lastRequestBody().find(reason) != std::string::npos; }))
                << lastRequestBody();
            EXPECT_NE(std::string::npos, lastRequestBody().find("type=\"logout\""));
            EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
            EXPECT_TRUE(logged("ConnectMgr::verifyAndSync"));
        }
        EXPECT_TRUE(logged("The profile configured on the secure gateway is: " +
                           std::string(row.uri).substr(std::string(row.uri).rfind('/') + 1)));
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// The direct model has no thread of its own to return to, and its banner
// holds nothing either: the application answers inside its callback, and a
// banner left unanswered there ends the attempt at once as not shown.
TEST_F(ConnectMgrSession, TheDirectModelsBannerIsAnsweredInItsCallbackOrEndsTheAttempt)
{
    const struct {
        const char* what;
        std::optional<bool> answer;
        const char* logoutReason;  // none: the tunnel starts
    } table[] = {
        {"accepted", true, nullptr},
        {"refused", false, "User rejected the post-authentication banner."},
        {"left unanswered", std::nullopt, "Failed to display the post-authentication banner."},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        startWith(scenarioWith("Authorised use only."),
                  testsupport::PromptAnswers{
                      {{"username", "password"}, {{"username", {"alice"}}, {"password", {"Rig4t-pa55"}}}}},
                  c.answer, true);
        ASSERT_FALSE(app->isUsingEventModel());
        // The whole attempt runs inside the call.
        const bool connected = app->connect("127.0.0.1:" + std::to_string(gateway.port()));
        EXPECT_NE(std::string::npos, app->indexOf("notice 3 Please respond to banner."));
        EXPECT_EQ(c.answer.has_value(), app->indexOf("banner Authorised use only.") != std::string::npos);
        if (c.logoutReason == nullptr) {
            EXPECT_TRUE(connected);
            ASSERT_TRUE(app->pumpUntil("state 1 Connected")) << testing::PrintToString(app->seen());
            EXPECT_EQ(1u, frames(MESSAGE_ID_STARTPARMS));
        } else {
            EXPECT_FALSE(mgr().isConnectRequestActive());
            EXPECT_NE(std::string::npos, app->indexOf("notice 3 Connection attempt terminated."));
            EXPECT_NE(std::string::npos, lastRequestBody().find(c.logoutReason)) << lastRequestBody();
            EXPECT_EQ(!c.answer.has_value(),
                      app->indexOf("notice 2 Programming error: Banner response has not been set.") !=
                          std::string::npos);
            EXPECT_EQ(0u, frames(MESSAGE_ID_STARTPARMS));
        }
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// A wrong password, then the right one, then the tunnel: nothing of the
// answers, the session token or the cookies reaches the journal.
TEST_F(ConnectMgrSession, TheJournalOfARunHoldsNoSecret)
{
    ASSERT_TRUE(testsupport::EnsureJournald());
    // The run logs to the real journal, at the most detailed levels.
    root.write("debuglogconfig.json", "{\"vpn_curl\": 3, \"vpn_api\": 3}");
    long status = -1;
    log.reset();
    log = std::make_unique<CAppLog>(status, "wrb_vpnapi", nullptr);
    ASSERT_EQ(0, status);
    start("", {"Wr0ng-pa55", "Rig4t-pa55"}, true);
    const std::string begin = testsupport::UniqueMarker("session-run-start");
    CAPPLOG_DEBUG(DBG_Error, "%s", begin.c_str());
    ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
    ASSERT_TRUE(app->pumpUntil("state 1 Connected")) << testing::PrintToString(app->seen());
    const std::string end = testsupport::UniqueMarker("session-run-end");
    CAPPLOG_DEBUG(DBG_Error, "%s", end.c_str());
    ASSERT_EQ(1u, testsupport::ReadOwnRecords(end).size());
    bool inRun = false;
    size_t runRecords = 0;
    bool sawSuccess = false;
    for (const auto& record : testsupport::ReadOwnRecords("", 1)) {
        const std::string& message = record.at("MESSAGE");
        inRun = inRun || message.find(begin) != std::string::npos;
        if (!inRun) {
            continue;
        }
        ++runRecords;
        sawSuccess = sawSuccess || message.find("Authentication succeeded") != std::string::npos;
        for (const char* secret : {"Wr0ng-pa55", "Rig4t-pa55", "token-5e55", "cookie-5e55", "cfg-5e55"}) {
            EXPECT_EQ(std::string::npos, message.find(secret)) << secret << " in: " << message;
        }
    }
    // The run's own records were read, the granted session among them.
    EXPECT_GT(runRecords, 2u);
    EXPECT_TRUE(sawSuccess);
}

}  // namespace
