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
#include "PublicClientFixture.h"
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

}  // namespace
