// The agent's user-authentication requests (message 24) pushed by agent-sim
// to a client that has no client certificate: which requests are answered,
// in which order and with which status, and which stay pending.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/ConnectMgr.h"
#include "Api/Prompt/PromptEntry.h"
#include "PublicClientFixture.h"
#include "support/TestPki.h"
#include "support/AgentSimProcess.h"
#include "support/ConnectMgrInspector.h"

namespace {

using boost::property_tree::ptree;

class ConnectMgrAgentAuth : public publicclient::PublicClientTest {
protected:
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
    }
    void startWith(const std::string& pushes)
    {
        root.write("scenario.json", "{\"afterFirstState\": [" + pushes + "]}");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        app = std::make_unique<publicclient::SeenApp>();
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    }
    // "type status" of each answer agent-sim received, in order.
    std::vector<std::string> answers() const
    {
        std::vector<std::string> out;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            if (r.get<std::string>("event", "") == "frame" && r.get<std::string>("name", "") == "USER_AUTHENTICATION") {
                out.push_back(r.get<std::string>("attrs.attr0.kind", "?") + " " +
                              r.get<std::string>("attrs.attr17.status", "-"));
            }
        }
        return out;
    }
    bool waitForLog(const std::string& text) const
    {
        const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
        while (!logged(text) && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return logged(text);
    }
    std::unique_ptr<publicclient::SeenApp> app;
};

TEST_F(ConnectMgrAgentAuth, EachRequestGetsAtMostOneAnswerInOrder)
{
    // A thumbprint request without candidates, a second-certificate request
    // without one, a signing request for a certificate the client does not
    // use (no answer), an unknown type replacing it (no answer), and a
    // thumbprint request replacing that.
    startWith("{\"kind\": \"userAuth\", \"userAuthType\": 3},"
              "{\"kind\": \"userAuth\", \"userAuthType\": 7},"
              "{\"kind\": \"userAuth\", \"userAuthType\": 4, \"server\": \"0123456789ABCDEF0123456789ABCDEF01234567\","
              " \"text\": \"to be signed\", \"reason\": 4},"
              "{\"kind\": \"userAuth\", \"userAuthType\": 0},"
              "{\"kind\": \"userAuth\", \"userAuthType\": 3}");
    char unknown[16];
    std::snprintf(unknown, sizeof unknown, "0x%08lX", static_cast<unsigned long>(CONNECTMGR_ERROR_UNKNOWN));
    const std::vector<std::string> expected{std::string("3 ") + unknown, std::string("7 ") + unknown,
                                            std::string("3 ") + unknown};
    const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
    while (answers().size() < expected.size() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(expected, answers());
    EXPECT_TRUE(logged("Certificate thumbprint does not match expected value"));
    EXPECT_TRUE(logged("Unknown User Authentication type"));
    EXPECT_EQ(2u, loggedCount("Unexpected User Auth while User Auth is in progress"));
}

TEST_F(ConnectMgrAgentAuth, AnAnswerWithoutAPendingRequestSendsNothing)
{
    startWith("");
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    EXPECT_EQ(CONNECTMGR_ERROR_NOT_INITIALIZED, mgr.sendAuthCompleteResponseToAgent(0));
    EXPECT_EQ(CONNECTMGR_ERROR_NOT_INITIALIZED, mgr.sendEapCredentialsResponseToAgent("user", "secret"));
    EXPECT_TRUE(logged("No Response Info for response"));
    EXPECT_TRUE(answers().empty());
}

// An application that declines banners and answers a credentials prompt
// with "alice" and "secret".
class BridgeApp : public publicclient::SeenApp {
protected:
    void BannerCB(const std::string& banner) override
    {
        add("banner " + banner);
        setBannerResponse(false);
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        SeenApp::UserPromptCB(prompt);
        PromptEntry* user = prompt.getPromptEntry("username");
        PromptEntry* password = prompt.getPromptEntry("password");
        if (user != nullptr && password != nullptr) {
            user->setValue("alice");
            password->setValue("secret");
            if (PromptEntry* verify = prompt.getPromptEntry("verify_password")) {
                verify->setValue("secret");
            }
            UserSubmit();
        }
    }
};

class ConnectMgrAgentBridge : public publicclient::PublicClientTest {
protected:
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
    }
    // The pushes go out right after the attach; the connection is an IPsec
    // one from the start.
    void startWith(const std::string& pushes)
    {
        root.write("scenario.json", "{\"expectedSecrets\": [\"secret\", \"token-1\", \"token-2\"],"
                                    " \"afterFirstState\": [" + pushes + "]}");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        app = std::make_unique<BridgeApp>();
        ConnectMgrInspector::setConnectionType(ConnectMgrInspector::of(*app), ConnectMgr::CONNTYPE_IPSEC);
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
    }
    std::vector<ptree> answerFrames() const
    {
        std::vector<ptree> out;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            if (r.get<std::string>("event", "") == "frame" && r.get<std::string>("name", "") == "USER_AUTHENTICATION") {
                out.push_back(r);
            }
        }
        return out;
    }
    // Delivers the application's events until n answers have arrived.
    std::vector<ptree> waitForAnswers(size_t n)
    {
        const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
        while (answerFrames().size() < n && std::chrono::steady_clock::now() < giveUp) {
            app->ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return answerFrames();
    }
    static std::string kindAndStatus(const ptree& frame)
    {
        return frame.get<std::string>("attrs.attr0.kind", "?") + " " + frame.get<std::string>("attrs.attr17.status", "-");
    }
    static std::string hex(long code)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(code));
        return text;
    }
    std::unique_ptr<BridgeApp> app;
};

// Auth complete without aggregate authentication: the session values are
// kept for the downloader's arguments and the post-authentication work
// runs; the second request brings a banner the user declines, which ends it
// before that work.
TEST_F(ConnectMgrAgentBridge, AuthCompleteKeepsTheSessionValuesAndADeclinedBannerEndsIt)
{
    startWith(R"({"kind": "userAuth", "userAuthType": 5, "text": "data-1",
                  "args": ["token-1", "id-1", "profile-1.xml", "hash-1", "127.0.0.1", "", ""]},
                 {"kind": "userAuth", "userAuthType": 5, "text": "data-2", "pauseMs": 500,
                  "args": ["token-2", "id-2", "profile-2.xml", "hash-2", "127.0.0.1", "", "Authorised use only."]})");
    const std::vector<ptree> frames = waitForAnswers(2);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ("5 " + hex(0), kindAndStatus(frames[0]));
    EXPECT_EQ("5 " + hex(CONNECTMGR_ERROR_USER_REJECTED_BANNER), kindAndStatus(frames[1]));
    EXPECT_TRUE(app->pumpUntil("banner Authorised use only."));
    EXPECT_EQ(1u, loggedCount("Skipping updates due to headend configuration."));
    size_t establishing = 0;
    for (const std::string& s : app->seen()) {
        establishing += s.find("Establishing VPN session...") != std::string::npos;
    }
    EXPECT_EQ(1u, establishing);

    const ConnectMgr::IKE_CONNECTION_INFO info = ConnectMgrInspector::ikeConnectInfo(ConnectMgrInspector::of(*app));
    EXPECT_EQ("token-2", info.SessionToken);
    EXPECT_EQ("id-2", info.SessionID);
    EXPECT_EQ(std::vector<uint8_t>({'d', 'a', 't', 'a', '-', '2'}), info.vecSessionData);
    EXPECT_EQ("profile-2.xml", info.ProfileURI);
    EXPECT_EQ("hash-2", info.ProfileHash);
    EXPECT_FALSE(logged("token-1"));
    EXPECT_FALSE(logged("token-2"));
}

// The gateway's chain as the agent relays it (PKCS#7): one the user's CA
// store vouches for is accepted without a question; one of an unknown CA is
// refused by the application and answered with the refusal's status.
TEST_F(ConnectMgrAgentBridge, ServerCertificateRequestsAreAnsweredWithTheVerdict)
{
    const testpki::Identity ca = testpki::makeCa("Bridge Root");
    const testpki::Identity stranger = testpki::makeCa("Stranger Root");
    root.write("home/.tavik/certificates/ca/root.pem", ca.certPem());
    root.write("trusted.pem", testpki::issue(ca, testpki::LeafOptions{}).certPem() + ca.certPem());
    root.write("untrusted.pem", testpki::issue(stranger, testpki::LeafOptions{}).certPem() + stranger.certPem());
    for (const char* name : {"trusted", "untrusted"}) {
        const std::string command = "openssl crl2pkcs7 -nocrl -certfile " + root.path() + "/" + name +
                                    ".pem -outform DER -out " + root.path() + "/" + name + ".p7b";
        ASSERT_EQ(0, std::system(command.c_str())) << command;
    }
    startWith("{\"kind\": \"userAuth\", \"userAuthType\": 6, \"server\": \"127.0.0.1\", \"dataFile\": \"" +
              root.path() + "/trusted.p7b\"}, {\"kind\": \"userAuth\", \"userAuthType\": 6, \"server\": "
                            "\"127.0.0.1\", \"dataFile\": \"" + root.path() + "/untrusted.p7b\"}");
    const std::vector<ptree> frames = waitForAnswers(2);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ("6 " + hex(0), kindAndStatus(frames[0]));
    EXPECT_EQ("6", kindAndStatus(frames[1]).substr(0, 1));
    EXPECT_NE(hex(0), frames[1].get<std::string>("attrs.attr17.status", hex(0)));
    EXPECT_NE(std::string::npos, app->indexOf("certblocked 127.0.0.1")) << "only the unknown chain is asked about";
}

// EAP credentials: the prompt goes to the application, and the answer goes
// to the agent once it submits, value-protected.
TEST_F(ConnectMgrAgentBridge, EapCredentialsAreAnsweredWhenTheApplicationSubmits)
{
    startWith(R"({"kind": "userAuth", "userAuthType": 2, "text": "Sign in to the network.",
                  "args": ["Username:", "Password:", ""]})");
    const std::vector<ptree> frames = waitForAnswers(1);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ("2", kindAndStatus(frames[0]).substr(0, 1));
    std::string matched;
    for (const auto& attr : frames[0].get_child("attrs")) {
        matched += attr.second.get<std::string>("matches", "");
    }
    EXPECT_NE(std::string::npos, matched.find("0")) << "the password travels protected and matches";
    EXPECT_FALSE(logged("secret"));
}

}  // namespace
