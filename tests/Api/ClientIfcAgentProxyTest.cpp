// The agent's proxy question through the public interface against agent-sim:
// credentials reach the agent only as the user gave them, a second request
// for the same proxy waits for that answer, and a cancelled or undeliverable
// answer leaves nothing behind that a later request could be answered with.
#include "Api/ClientIfc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "IpcMessageIds.h"
#include "PublicClientFixture.h"

using namespace publicclient;

namespace {

const char kProxyRequest[] =
    R"({"kind": "proxyAuth", "server": "proxy.example:3128", "realm": "corp", "scheme": "Basic"})";
const char kFailure[] = "Unable to process remote proxy request.  Please try again.";

// Fills each proxy question with the user's answer, or cancels it.
class App : public SeenApp {
public:
    ~App() override { detach(); }

    bool cancel = false;

    size_t proxyPrompts()
    {
        size_t n = 0;
        for (const std::string& line : prompts()) {
            n += line.rfind("prompt 2 ", 0) == 0 ? 1 : 0;
        }
        return n;
    }

protected:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        SeenApp::UserPromptCB(prompt);
        if (prompt.getConnectPromptType() != PROXY) {
            return;
        }
        prompt.setCanceled(cancel);
        if (PromptEntry* user = prompt.getPromptEntry("proxyuser")) {
            user->setValue("alice");
        }
        if (PromptEntry* password = prompt.getPromptEntry("proxypswd")) {
            password->setValue("s3cret");
        }
    }
};

class ClientIfcAgentProxyTest : public PublicClientTest {
protected:
    void startAgent(const std::vector<std::string>& pushes)
    {
        std::string list;
        for (const std::string& push : pushes) {
            list += (list.empty() ? "" : ", ") + push;
        }
        startAgentWith({"--scenario", root.write("scenario.json", R"({"expectedSecrets": ["alice", "s3cret"],
            "afterFirstState": [)" + list + "]}")});
    }
    // The proxy answers the running agent-sim received.
    std::vector<boost::property_tree::ptree> proxyAnswers()
    {
        std::vector<boost::property_tree::ptree> out;
        for (const auto& record : testsupport::recordsWith(testsupport::readReceiveLog(root.path() + "/received.jsonl"), "event", "frame")) {
            if (record.get<std::string>("id", "") == std::to_string(MESSAGE_ID_PROXYAUTH)) {
                out.push_back(record);
            }
        }
        return out;
    }
    // Stops agent-sim and waits until the client has learned it is gone.
    void loseTheAgent(App& app)
    {
        agentSim.stop();
        ASSERT_TRUE(app.pumpUntil([&] {
            for (const std::string& seen : app.seen()) {
                if (seen.find("Lost connection to VPN service. Reattaching...") != std::string::npos) {
                    return true;
                }
            }
            return false;
        }));
    }
};

TEST_F(ClientIfcAgentProxyTest, ASecondRequestForTheSameProxyWaitsForTheUsersAnswer)
{
    startAgent({kProxyRequest, kProxyRequest});
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil([&] {
        return app.proxyPrompts() == 1 &&
               logged("Proxy request while its prompt is open; it waits for the user's answer.");
    }));
    EXPECT_TRUE(proxyAnswers().empty());
    app.UserSubmit();
    ASSERT_TRUE(app.pumpUntil([&] { return !proxyAnswers().empty(); }));
    const auto answers = proxyAnswers();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("0", answers[0].get<std::string>("attrs.enPrincipal.matches", ""));
    EXPECT_EQ("1", answers[0].get<std::string>("attrs.enPassword.matches", ""));
    EXPECT_EQ(1u, app.proxyPrompts());
    EXPECT_EQ(std::string::npos, app.indexOf(std::string("notice 0 ") + kFailure));
}

// A cancelled question, or an answer given while the agent is out of reach,
// holds no credentials: the agent's next request for that proxy, once it is
// back, asks the user again instead of being answered with empty ones.
TEST_F(ClientIfcAgentProxyTest, ACancelledOrUndeliveredAnswerAsksAgainOnTheNextRequest)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "answered while the agent was out of reach");
        // The second time the agent says it stops right behind its question:
        // from then on it counts as out of reach.
        startAgent(cancel ? std::vector<std::string>{kProxyRequest}
                          : std::vector<std::string>{kProxyRequest, R"({"kind": "terminate", "reason": 3})"});
        App app;
        app.cancel = cancel;
        ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app.pumpUntil([&] {
            return app.proxyPrompts() == 1 &&
                   (cancel || app.indexOf("notice 3 The VPN service was stopped") != std::string::npos);
        }));
        if (cancel) {
            app.UserSubmit();
            ASSERT_NO_FATAL_FAILURE(loseTheAgent(app));
        } else {
            agentSim.stop();
            app.UserSubmit();
        }
        startAgent({kProxyRequest});
        ASSERT_TRUE(app.pumpUntil([&] { return app.proxyPrompts() == 2; }));
        EXPECT_TRUE(proxyAnswers().empty());
        app.detach();
        agentSim.stop();
    }
}

}  // namespace
