// The core's side of headend selection, the default host and the host lists,
// through the public interface on a temporary install root and home with a
// hand-written profile, preferences and policy, against agent-sim on
// loopback. The selection engine is the library's own.
#include "Api/ClientIfc.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/VPNStats.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "PublicClientFixture.h"
#include "TestSeams.h"
#include "support/AgentSimProcess.h"

using namespace publicclient;
using namespace testsupport;

namespace {

// Selection on, two gateways given by address literals, one entry that names
// a tunnel group.
const char kProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <EnableAutomaticServerSelection UserControllable="false">true</EnableAutomaticServerSelection>
    <AutoConnectOnStart UserControllable="false">false</AutoConnectOnStart>
  </ClientInitialization>
  <ServerList>
    <HostEntry><HostName>Main</HostName><HostAddress>127.0.0.9</HostAddress></HostEntry>
    <HostEntry><HostName>Lab</HostName><HostAddress>127.0.0.10</HostAddress></HostEntry>
    <HostEntry><HostName>Staff</HostName><HostAddress>127.0.0.11</HostAddress><UserGroup>staff</UserGroup></HostEntry>
  </ServerList>
</QuillonProfile>
)";

const char kRestrictedPolicy[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayLocalPolicy>
<RestrictPreferenceCaching>AutomaticServerSelection</RestrictPreferenceCaching>
</GlimmerwayLocalPolicy>
)";

// Records the selection's result prompts and the threads its results
// arrive on.
class App : public SeenApp {
public:
    ~App() override { detach(); }

    std::vector<std::thread::id> resultThreads()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_resultThreads;
    }

    void AHSSelectedHost(const unsigned int uiReason, const std::vector<std::string>& headendList,
                         const long statusReturnCode, const std::string& extraInfo) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_resultThreads.push_back(std::this_thread::get_id());
        }
        ClientIfc::AHSSelectedHost(uiReason, headendList, statusReturnCode, extraInfo);
    }

protected:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        add("prompt " + std::to_string(prompt.getConnectPromptType()) + " " + prompt.getMessage());
    }

private:
    std::mutex m_mutex;
    std::vector<std::thread::id> m_resultThreads;
};

class ClientIfcHeadendTest : public PublicClientTest {
protected:
    ClientIfcHeadendTest() : PublicClientTest("root") {}

    void startAgent(const std::string& scenario)
    {
        startAgentWith({"--scenario", root.write("scenario.json", scenario)});
    }
    bool waitLogged(const std::string& text)
    {
        return waitFor([&] { return logged(text); });
    }
    template <typename Condition>
    static bool waitFor(Condition condition)
    {
        const auto giveUp = std::chrono::steady_clock::now() + waitLimit();
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
};

const char kDisconnectedReachable[] = R"({"state": {"state": "disconnected", "netEnv": 32}})";

TEST_F(ClientIfcHeadendTest, ResultArrivesOnItsOwnThreadAndIsReusedOrMeasuredAgainByReason)
{
    root.write("root/vpn/profile/corp.xml", kProfile);
    startAgent(kDisconnectedReachable);
    {
        App app;
        ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
        // The disconnected state starts a selection; its searching prompt
        // comes first, then the notice and the result prompt.
        ASSERT_TRUE(app.pumpUntil("prompt 4 Ready to connect."));
        const size_t searching = app.indexOf("prompt 4 Searching for optimal server. Please wait...");
        const size_t notice = app.indexOf("notice 3 Automatically selected server: Main");
        ASSERT_NE(std::string::npos, searching);
        ASSERT_NE(std::string::npos, notice);
        EXPECT_LT(searching, notice);
        EXPECT_LT(notice, app.indexOf("prompt 4 Ready to connect."));
        ASSERT_EQ(1u, app.resultThreads().size());
        EXPECT_NE(std::this_thread::get_id(), app.resultThreads()[0]);
        // The selection is marked complete on its thread after the prompt.
        EXPECT_TRUE(waitFor([&] { return app.isAHSHasRun(); }));
        EXPECT_EQ(std::vector<std::string>{"Main"}, app.getAHSHostList());
        EXPECT_EQ("Main", app.getDefaultHostName());

        // A connect, an attach and a disconnect reuse the result.
        const ProxyIfc noProxy(NoProxy, false);
        for (unsigned int reason : {0u, 4u, 5u}) {
            app.startAHS(reason, noProxy);
        }
        EXPECT_EQ(3u, store->count("ZHS was already performed, previous selection will be used."));
        EXPECT_EQ(1u, app.resultThreads().size());

        // A preference save measures again, on a new thread after the old
        // one was joined.
        app.startAHS(2, noProxy);
        ASSERT_TRUE(waitLogged("MESSAGE_ID_API_CMD_HOST_SELECTION request message is NULL"));
        EXPECT_EQ(2u, app.resultThreads().size());
        EXPECT_TRUE(waitFor([&] { return app.getAHSState() == 2u; }));
    }
    // The core went with its selection thread joined: nothing reports late.
    EXPECT_EQ(2u, store->count("ZHS selected host 'Main'"));
}

TEST_F(ClientIfcHeadendTest, AgentRequestIsAnsweredWithTheProfileAddress)
{
    root.write("root/vpn/profile/corp.xml", kProfile);
    // No reachable network: only the agent's request starts a selection.
    // The request comes once attach has read the selection preference: one
    // that arrives before it is not answered (see the attach order).
    startAgent(R"({"state": {"state": "disconnected", "netEnv": 1},
                   "afterFirstState": [{"kind": "hostSelection", "pauseMs": 1000}]})");
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil("notice 3 Automatically selected server: Main"));
    ASSERT_TRUE(waitLogged("ZHS selected host 'Main'"));
    bool answered = false;
    const auto giveUp = std::chrono::steady_clock::now() + waitLimit();
    while (!answered && std::chrono::steady_clock::now() < giveUp) {
        for (const auto& frame : recordsWith(readReceiveLog(root.path() + "/received.jsonl"), "name",
                                             "API_CMD_HOST_SELECTION")) {
            std::ostringstream text;
            boost::property_tree::write_json(text, frame, false);
            answered = answered || text.str().find("127.0.0.9") != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(answered);
}

TEST_F(ClientIfcHeadendTest, RestrictedCachingDiscardsOnDisconnectAndConnectsAfterTheNextSelection)
{
    root.write("root/vpn/profile/corp.xml", kProfile);
    root.write("root/GlimmerwayLocalPolicy.xml", kRestrictedPolicy);
    // The agent leaves the connect-host notice unanswered: the attempt the
    // selection starts waits there, and its failure (which throws the result
    // away as a disconnect does) comes only after the checks below.
    startAgent(R"({"state": {"state": "disconnected", "netEnv": 32}, "connectHost": {"ignore": true}})");
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil("state 4 Disconnected"));
    ASSERT_TRUE(app.IsAHSCachingRestricted());
    // Neither attach (auto-connect on start is off) nor the disconnected
    // state ran a selection.
    EXPECT_EQ(0u, app.getAHSState());
    EXPECT_FALSE(logged("ZHS selected host"));

    // A connect request selects first and connects when the result comes.
    const ProxyIfc noProxy(NoProxy, false);
    app.startAHS(0, noProxy);
    ASSERT_TRUE(waitLogged("VPN connection to Main has been requested"));
    EXPECT_TRUE(waitFor([&] { return app.getAHSState() == 2u; }));
    EXPECT_EQ(std::vector<std::string>{"Main"}, app.getAHSHostList());

    // A disconnect throws the result away.
    app.startAHS(5, noProxy);
    EXPECT_EQ(0u, app.getAHSState());
    EXPECT_TRUE(app.getAHSHostList().empty());
    EXPECT_FALSE(app.isAHSHasRun());
}

TEST_F(ClientIfcHeadendTest, DefaultHostIsStoredInTheProfilesSpelling)
{
    struct Case {
        const char* what;
        bool withProfile;
        std::string given;
        std::string stored;  // the default host afterwards
    };
    const Case cases[] = {
        {"a name in another case", true, "lAB", "Lab"},
        {"an address", true, "127.0.0.10", "Lab"},
        {"no profile host", true, "elsewhere.example", "Main"},  // nothing stored: the first host
        {"without profiles, as given", false, "Elsewhere.Example", "Elsewhere.Example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + root.path() + "/root'").c_str()));
        if (c.withProfile) {
            root.write("root/vpn/profile/corp.xml", kProfile);
        }
        App app;
        std::string host = c.given;
        app.setDefaultHost(host);
        EXPECT_EQ(c.stored, app.getDefaultHostName());
    }
}

TEST_F(ClientIfcHeadendTest, ManagementTunnelUsesTheGroupEntry)
{
    root.write("root/vpn/profile/corp.xml", kProfile);
    App app;
    EXPECT_EQ(VPN_TUNNEL_SCOPE_USER, app.getVpnTunnelScope());
    app.setOperatingMode(Management);
    EXPECT_EQ(VPN_TUNNEL_SCOPE_MACHINE, app.getVpnTunnelScope());
    EXPECT_EQ("Staff", app.getDefaultHostName());
    std::string host = "Lab";
    app.setDefaultHost(host);
    app.unsetOperatingMode(Management);
    EXPECT_EQ("Main", app.getDefaultHostName());
}

}  // namespace
