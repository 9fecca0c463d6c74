// The application's requests through the public interface, against
// agent-sim on loopback: a refused connect tells the user why and is not
// handed on, a gateway's surrounding blanks are dropped, the tunnel questions
// before attach, and disconnect from a connected tunnel.
#include "Api/ClientIfc.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/VPNStats.h"
#include "Common/Logging/CAppLog.h"
#include "PublicClientFixture.h"
#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/SocketTestKit.h"

using namespace publicclient;
using namespace testsupport;

namespace {

// Records besides the statistics, the prompts and the web-launch hosts
// delivered, and answers the default host a test sets.
class App : public SeenApp {
public:
    ~App() override { detach(); }

    std::string getDefaultHostName() override { return defaultHost; }
    std::string defaultHost;
    size_t count(const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& s : seen()) {
            n += s.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

protected:
    void StatsCB(VPNStats&) override { add("stats"); }
    void UserPromptCB(ConnectPromptInfo&) override { add("prompt"); }
    void deliverWebLaunchHostCB(const std::string& host) override { add("host " + host); }
};

class ClientIfcRequestsTest : public PublicClientTest {
protected:
    void startAgent(const std::string& state) { startAgentWith({"--state", state}); }
};

TEST_F(ClientIfcRequestsTest, QuestionsBeforeAttachAnswerNoTunnel)
{
    App app;
    EXPECT_FALSE(app.isConnected(true));
    EXPECT_FALSE(app.isConnected(false));
    app.disconnect();
    app.getStats();
    EXPECT_TRUE(app.seen().empty());
}

TEST_F(ClientIfcRequestsTest, EmptyHostIsRefusedWithItsNotice)
{
    startAgent("disconnected");
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil("state 4 Disconnected"));
    EXPECT_FALSE(app.connect(""));
    ASSERT_TRUE(app.pumpUntil("notice 0 Please enter a secure gateway to connect to."));
    EXPECT_TRUE(store->has("Attempt to connect to empty host."));
}

TEST_F(ClientIfcRequestsTest, GatewayBlanksAreDroppedBeforeTheConnectionManager)
{
    startAgent("disconnected");
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil("state 4 Disconnected"));
    EXPECT_TRUE(app.connect(" \t127.0.0.1 \n"));
    // The connection manager is given the gateway as it is shown.
    EXPECT_TRUE(app.pumpUntil("host 127.0.0.1"));
}

// What the user typed is logged only in its loggable form: no user
// information, no query.
TEST_F(ClientIfcRequestsTest, ATypedHostIsLoggedWithoutUserInformationOrQuery)
{
    startAgent("disconnected");
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil("state 4 Disconnected"));
    app.connect("https://alice:s3cret@127.0.0.1/grp?token=t0ken&x=1");
    EXPECT_TRUE(store->has("VPN connection to https://127.0.0.1/grp has been requested by the user."));
    for (const std::string& text : store->texts()) {
        for (const char* secret : {"s3cret", "alice:", "t0ken", "x=1"}) {
            EXPECT_EQ(std::string::npos, text.find(secret)) << text;
        }
    }
}

TEST_F(ClientIfcRequestsTest, DisconnectFromConnectedReportsDisconnectingThenDisconnected)
{
    startAgent("connected");
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil("state 1 Connected"));
    EXPECT_TRUE(app.isConnected(true));
    app.disconnect();
    EXPECT_TRUE(app.pumpUntil("state 3 Disconnecting"));
    EXPECT_TRUE(app.pumpUntil("state 4 Disconnected"));
    EXPECT_FALSE(app.isConnected(true));
}

// A second connect while one runs is refused without a state report, and
// the running request's gateway is shown as the active host. The running
// attempt's gateway takes the connection and never answers, so the attempt
// stays at its contact: a state of its own (its failure's Disconnected)
// cannot come between the second connect and its refusal.
TEST_F(ClientIfcRequestsTest, SecondConnectWhileOneRuns)
{
    uint16_t port = 0;
    const int silentGateway = listenLoopback(AF_INET, port);
    ASSERT_LE(0, silentGateway);
    const std::string first = "127.0.0.1:" + std::to_string(port);
    startAgent("disconnected");
    {
        App app;
        ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app.pumpUntil("state 4 Disconnected"));
        EXPECT_TRUE(app.connect(first));
        ASSERT_TRUE(app.pumpUntil("host " + first));
        const size_t states = app.count("state ");
        EXPECT_FALSE(app.connect("gw2.example"));
        ASSERT_TRUE(app.pumpUntil("notice 0 Connect already in progress. Please wait."));
        EXPECT_EQ(states, app.count("state ")) << testing::PrintToString(app.seen());
        // The running attempt's own notices may still come; the active host
        // stays the running request's.
        std::string activeHost;
        for (const std::string& seen : app.seen()) {
            if (seen.rfind("host ", 0) == 0) {
                activeHost = seen;
            }
        }
        EXPECT_EQ("host " + first, activeHost);
        EXPECT_FALSE(store->has("gw2.example has been requested"));
    }
    close(silentGateway);
}

TEST_F(ClientIfcRequestsTest, AlwaysOnAllowsOnlyProfileHosts)
{
    root.write("vpn/profile/corp.xml",
               "<?xml version=\"1.0\"?>\n<QuillonProfile><ServerList><HostEntry><HostName>Main</HostName>"
               "<HostAddress>vpn.example.com</HostAddress></HostEntry></ServerList></QuillonProfile>\n");
    startAgent("disconnected");
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil("state 4 Disconnected"));
    app.setOperatingMode(AlwaysOnVpn);
    const size_t states = app.count("state 4 ");
    EXPECT_FALSE(app.connect("elsewhere.example"));
    ASSERT_TRUE(app.pumpUntil("notice 3 Connections to this secure gateway are not permitted."));
    // The refusal ends with a state report.
    EXPECT_LT(states, app.count("state 4 "));
    EXPECT_TRUE(store->has("Always-On enabled: SG 'elsewhere.example' not found in the profile"));
    EXPECT_TRUE(app.connect("Main"));
    EXPECT_TRUE(app.pumpUntil("host Main"));
}

TEST_F(ClientIfcRequestsTest, HeadendSelectionConnectsToTheDefaultHost)
{
    startAgent("disconnected");
    App app;
    app.defaultHost = "default.example";
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil("state 4 Disconnected"));
    app.setOperatingMode(AutomaticHeadendSelection);
    EXPECT_TRUE(app.connect("typed.example"));
    EXPECT_TRUE(app.pumpUntil("host default.example"));
    EXPECT_EQ(1u, app.count("host "));
}

TEST_F(ClientIfcRequestsTest, ConnectWithoutTheCapabilityTellsWhy)
{
    startAgent("disconnected");
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, false, true));
    ASSERT_TRUE(app.pumpUntil("state 4 Disconnected"));
    const size_t states = app.count("state 4 ");
    EXPECT_FALSE(app.connect("gw.example"));
    ASSERT_TRUE(app.pumpUntil("notice 0 Connect capability is unavailable. The function was not requested by this "
                              "application. Contact your system administrator."));
    EXPECT_LT(states, app.count("state 4 "));
    EXPECT_TRUE(store->has("Connect button - no connect"));
}

// With AutoConnectOnStart, attaching connects to the default host unless
// the application suppresses it.
TEST_F(ClientIfcRequestsTest, AutoConnectOnStartAtAttach)
{
    root.write("vpn/profile/corp.xml",
               "<?xml version=\"1.0\"?>\n<QuillonProfile><ClientInitialization>"
               "<AutoConnectOnStart UserControllable=\"false\">true</AutoConnectOnStart></ClientInitialization>"
               "<ServerList><HostEntry><HostName>Main</HostName><HostAddress>vpn.example.com</HostAddress>"
               "</HostEntry></ServerList></QuillonProfile>\n");
    startAgent("disconnected");
    {
        App app;
        app.defaultHost = "Main";
        ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
        EXPECT_FALSE(store->has("has been requested"));
    }
    App app;
    app.defaultHost = "Main";
    ASSERT_TRUE(app.attach(ClientType_GUI, true, false));
    EXPECT_TRUE(store->has(
        "VPN connection to Main has been requested because the auto connect on start preference is enabled."));
}

}  // namespace
