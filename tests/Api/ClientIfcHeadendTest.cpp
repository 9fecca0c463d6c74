// The core's side of headend selection, the default host and the host lists,
// through the public interface on a temporary install root and home with a
// hand-written profile, preferences and policy, against agent-sim on
// loopback. The selection engine is the library's own.
#include "Api/ClientIfc.h"

#include <gtest/gtest.h>

#include "JsonPropertyTree.h"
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
#include "support/GatewaySimProcess.h"
#include "support/PausePoint.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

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

// Its selections select nothing; each request's end is recorded as
// "end <kind> <outcome> <reason>".
class NothingSelectedApp : public App {
public:
    ~NothingSelectedApp() override { detach(); }

    void AHSSelectedHost(const unsigned int uiReason, const std::vector<std::string>&, const long statusReturnCode,
                         const std::string& extraInfo) override
    {
        App::AHSSelectedHost(uiReason, std::vector<std::string>(), statusReturnCode, extraInfo);
    }

protected:
    void RequestEndCB(RequestKind kind, RequestOutcome outcome, const std::string& reason) override
    {
        add("end " + std::string(RequestKindName(kind)) + " " + RequestOutcomeName(outcome) + " " + reason);
    }
};

class ClientIfcHeadendTest : public PublicClientTest {
protected:
    ClientIfcHeadendTest() : PublicClientTest("root") {}

    // The selection cache's environment comes from a resolver file of the
    // test's own, never from the machine's configuration or its bus.
    void SetUp() override
    {
        root.write("etc/resolv.conf", "search x\nnameserver 10.0.0.10\n");
        setenv("QUILLON_TEST_ETC_ROOT", (root.path() + "/etc").c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root.path() + "/no-bus").c_str(), 1);
        PublicClientTest::SetUp();
    }
    void TearDown() override
    {
        PublicClientTest::TearDown();
        unsetenv("QUILLON_TEST_ETC_ROOT");
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        unsetenv("QUILLON_TEST_PAUSE_DIR");
        TestSeams::Reload();
    }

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

// The cache keeps results per network, told by the DNS servers of the
// host's interfaces other than loopback; a host with none of them is on no
// network the cache could know again, so each selection measures. The test
// gives the run a network of its own, the same wherever it runs.
TEST_F(ClientIfcHeadendTest, MeasuredGatewaysAreRankedAndTheNextSelectionAnswersFromTheCache)
{
    const PrivateNetwork network;
    if (!network.unavailable().empty()) {
        GTEST_SKIP() << network.unavailable();
    }
    // Three gateways answering after different delays, far enough apart
    // that a busy machine's stalls never reorder them (the best of three
    // probes counts), and short enough that every probe of the farthest fits
    // the run's seven seconds.
    std::vector<std::unique_ptr<GatewaySimProcess>> gateways;
    std::string hosts;
    const std::vector<std::pair<std::string, unsigned>> delays{{"Far", 600}, {"Near", 0}, {"Mid", 300}};
    for (const auto& gateway : delays) {
        gateways.emplace_back(new GatewaySimProcess());
        ASSERT_TRUE(gateways.back()->start(root.path(), gateway.first,
                                           R"({"plain_http": true, "default": {"status": 200, "delay_ms": )" +
                                               std::to_string(gateway.second) + "}}"));
        hosts += "<HostEntry><HostName>" + gateway.first + "</HostName><HostAddress>127.0.0.1:" +
                 std::to_string(gateways.back()->port()) + "</HostAddress></HostEntry>";
    }
    std::string profile = kProfile;
    const size_t from = profile.find("<ServerList>") + std::string("<ServerList>").size();
    profile.replace(from, profile.find("</ServerList>") - from, hosts);
    root.write("root/vpn/profile/corp.xml", profile);
    startAgent(kDisconnectedReachable);
    auto probes = [&gateways] {
        size_t n = 0;
        for (const auto& gateway : gateways) {
            n += gateway->requests().size();
        }
        return n;
    };
    {
        App app;
        ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app.pumpUntil("notice 3 Automatically selected server: Near"));
        EXPECT_TRUE(waitFor([&] { return app.isAHSHasRun(); }));
        EXPECT_EQ((std::vector<std::string>{"Near", "Mid", "Far"}), app.getAHSHostList());
        EXPECT_TRUE(logged("ZHS saving cache to preferences."));
        const size_t measured = probes();
        EXPECT_EQ(10u, measured);  // three per gateway and the test probe

        // A preference save measures again: this network was measured.
        app.startAHS(2, ProxyIfc(NoProxy, false));
        EXPECT_TRUE(waitFor([&] { return loggedCount("ZHS selected host 'Near'") == 2; }));
        EXPECT_TRUE(logged("Results obtained from ZHS cache. No ping tests were performed."));
        EXPECT_EQ(measured, probes());
    }
}

TEST_F(ClientIfcHeadendTest, AgentRequestIsAnsweredWithTheProfileAddress)
{
    root.write("root/vpn/profile/corp.xml", kProfile);
    // No reachable network: only the agent's request starts a selection. It
    // comes once the attach has turned selection on, or while the attach
    // still waits for the first state.
    const char* const scenarios[] = {
        R"({"state": {"state": "disconnected", "netEnv": 1},
            "afterFirstState": [{"kind": "hostSelection", "pauseMs": 1000}]})",
        R"({"state": {"state": "disconnected", "netEnv": 1},
            "beforeFirstState": [{"kind": "hostSelection"}]})",
    };
    for (const char* scenario : scenarios) {
        SCOPED_TRACE(scenario);
        store->clear();
        startAgent(scenario);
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
        // One selection for the one request.
        EXPECT_EQ(1u, store->count("ZHS selected host 'Main'"));
        app.detach();
        agentSim.stop();
    }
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

TEST_F(ClientIfcHeadendTest, ABrokenPolicyRestrictsCachingAsTheStrictestPolicyWould)
{
    root.write("root/vpn/profile/corp.xml", kProfile);
    // Cut off inside an element: the policy cannot be read at all.
    root.write("root/GlimmerwayLocalPolicy.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayLocalPolicy>\n<RestrictPreferenceCach");
    App app;
    EXPECT_TRUE(app.IsAHSCachingRestricted());
    EXPECT_TRUE(logged("PreferenceMgr::getLocalPolicyInfo"));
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

namespace {

const char kPlainProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ServerList>
    <HostEntry><HostName>Main</HostName><HostAddress>127.0.0.9</HostAddress></HostEntry>
    <HostEntry><HostName>Lab</HostName><HostAddress>127.0.0.10</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)";

TEST_F(ClientIfcHeadendTest, ActiveHostOfARunningTunnel)
{
    // The connection manager learns the host either way; only a connection
    // of this client's own makes it the default and tells the user.
    for (const bool standalone : {false, true}) {
        SCOPED_TRACE(standalone ? "standalone" : "own connection");
        ASSERT_EQ(0, system(("rm -rf '" + root.path() + "/root' '" + home + "/.vpn'").c_str()));
        root.write("root/vpn/profile/corp.xml", kPlainProfile);
        root.write("home/.vpn/.glimmerway", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayPreferences>\n"
                                            "<DefaultHostName>Main</DefaultHostName>\n</GlimmerwayPreferences>\n");
        startAgent(R"({"state": {"state": "connected", "netEnv": 32}})");
        App app;
        ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app.pumpUntil("state 1 Connected"));
        app.setStandaloneConnection(standalone);
        app.deliverActiveHost("127.0.0.10", PROTOCOL_TYPE_UNKNOWN, false);
        EXPECT_EQ("Lab", app.getConnectHost());
        EXPECT_EQ(standalone ? "Main" : "Lab", app.getDefaultHostName());
        if (!standalone) {
            EXPECT_TRUE(app.pumpUntil("notice 3 Connected to Lab."));
        }
        app.detach();
        agentSim.stop();
    }
}

// A connect handed to a selection that selects nothing, with auto-connect on
// start: the selection's own auto-connect hands the same request to a
// selection again while this one still runs, so none will carry it. It
// still ends, once, as a connect the selection started none for. The
// selection runs on its own thread and may take the request before the
// application's connect has returned: the held row makes that order sure,
// and the connect must leave the request to the selection's end.
TEST_F(ClientIfcHeadendTest, AConnectTheSelectionsOwnAutoConnectHandsBackStillEnds)
{
    std::string profile = kProfile;
    const std::string off = "<AutoConnectOnStart UserControllable=\"false\">false</AutoConnectOnStart>";
    const std::string on = "<AutoConnectOnStart UserControllable=\"false\">true</AutoConnectOnStart>";
    profile.replace(profile.find(off), off.size(), on);
    root.write("root/vpn/profile/corp.xml", profile);
    root.write("root/GlimmerwayLocalPolicy.xml", kRestrictedPolicy);
    for (const bool takenBeforeTheConnectReturns : {false, true}) {
        SCOPED_TRACE(takenBeforeTheConnectReturns ? "the selection takes the request first" : "as it comes");
        TempDir pauses;
        if (takenBeforeTheConnectReturns) {
            setenv("QUILLON_TEST_PAUSE_DIR", pauses.path().c_str(), 1);
        }
        TestSeams::Reload();
        // No network the agent calls reachable: the attach starts no selection.
        startAgent(R"({"state": {"state": "disconnected"}, "connectHost": {"ignore": true}})");
        {
            NothingSelectedApp app;
            ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
            ASSERT_TRUE(app.pumpUntil("state 4 Disconnected"));
            ASSERT_TRUE(app.IsAHSCachingRestricted());
            ASSERT_EQ(0u, app.getAHSState());

            if (takenBeforeTheConnectReturns) {
                PausePoint returned(pauses.path(), "connect-returned");
                PausePoint taken(pauses.path(), "selection-hold-taken");
                std::thread connecting([&] { app.connect("Main"); });
                const bool bothReached = returned.waitReached() && taken.waitReached();
                returned.release();
                connecting.join();
                taken.release();
                ASSERT_TRUE(bothReached);
            } else {
                app.connect("Main");
            }
            ASSERT_TRUE(app.pumpUntil([&] {
                for (const std::string& s : app.seen()) {
                    if (s.rfind("end ", 0) == 0) {
                        return true;
                    }
                }
                return false;
            })) << testing::PrintToString(app.seen());
            EXPECT_NE(std::string::npos, app.indexOf("end RequestKind_Connect RequestOutcome_Failed "
                                                     "The automatic server selection started no connection."))
                << testing::PrintToString(app.seen());
            EXPECT_TRUE(waitFor([&] { return app.getAHSState() == 2u; }));
        }
        agentSim.stop();
        unsetenv("QUILLON_TEST_PAUSE_DIR");
    }
}

}  // namespace
