// ctest: TIMEOUT 300
// The IPC thread against the agent stand-in over loopback TCP: attach
// (negotiation, key exchange, state), back-off re-attach, hostile agents,
// the send queue, inbound dispatch and the agent's notices and requests.
// What the agent received is read from its receive log.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

#include "Api/AgentIfc.h"
#include "Api/AgentPreferenceSource.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Api/Scripting/CScriptingMgr.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "TestSeams.h"
#include "support/AgentFixture.h"

using namespace testsupport;
namespace pt = boost::property_tree;

namespace {

class ApiIpcTest : public AgentFixture {
protected:
    // Attaches a command-line client with full capabilities.
    bool attachCli()
    {
        client.modes = CLI;
        return makeAgent().AgentAttach(true, false);
    }
    bool hasState(VPNState state, bool initial) const
    {
        for (const auto& change : client.states()) {
            if (change.state == state && change.initial == initial) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(ApiIpcTest, FullAttachNegotiatesExchangesKeysAndAppliesTheFirstState)
{
    startAgent(R"({"state": {"state": "disconnected", "netEnv": 32}})");
    CScriptingMgr* scripting = nullptr;
    ASSERT_EQ(0, CScriptingMgr::createSingletonInstance(scripting));

    ASSERT_TRUE(attachCli());
    EXPECT_TRUE(agent->isConnectedToAgent());
    EXPECT_TRUE(agent->isFullAgentConnection());

    // The agent saw the registration for full capabilities as "cli", accepted
    // the client's key and was asked for the state.
    const auto registrations = framesWithId(MESSAGE_ID_MESSAGE_TYPE_BITMAP);
    ASSERT_FALSE(registrations.empty());
    EXPECT_EQ("5405", registrations[0].get<std::string>("attrs.bitmap", ""));
    EXPECT_EQ("cli", registrations[0].get<std::string>("attrs.applicationName", ""));
    ASSERT_TRUE(waitForRecord("accepted", "true"));
    EXPECT_EQ(1u, framesWithId(MESSAGE_ID_STATE).size());

    // UNKNOWN as the thread starts, then the agent's first state, both initial.
    ASSERT_TRUE(client.waitFor([&] { return hasState(DISCONNECTED, true); }));
    const auto states = client.states();
    EXPECT_EQ(UNKNOWN, states.front().state);
    EXPECT_TRUE(states.front().initial);
    EXPECT_EQ(STATE_DISCONNECTED, agent->getCurrentState());
    EXPECT_TRUE(logged("Established Agent IPC"));
    // Disconnected with the network reachable starts headend selection.
    EXPECT_TRUE(client.waitFor([&] { return !client.ahsReasons().empty(); }));
    EXPECT_EQ(5u, client.ahsReasons().front());
    EXPECT_GE(client.tunnelWaitReleases.load(), 1);
    const auto calls = scripting->GetRecordedCalls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "SetFullAgentConnection 1"));
    scripting->releaseInstance();
}

TEST_F(ApiIpcTest, AbsentAgentFailsTheAttachThenRetriesWithBackoffUntilItAppears)
{
    ASSERT_FALSE(attachCli());
    EXPECT_EQ(1u, client.noticeCount("No connection to VPN service. Reattach failed."));
    // No "Reattaching..." before the first attempt.
    EXPECT_EQ(0u, client.noticeCount("No connection to VPN service. Reattaching..."));
    EXPECT_TRUE(agent->IsIpcThreadRunning());
    ASSERT_TRUE(client.waitFor([&] { return client.noticeCount("No connection to VPN service. Reattaching...") >= 3; }));
    EXPECT_TRUE(logged("Reinitializing Agent IPC in"));

    startAgent("");
    ASSERT_TRUE(client.waitFor([&] { return agent->isConnectedToAgent(); }));
    EXPECT_TRUE(client.waitFor([&] { return logged("Re-established Agent IPC in"); }));
}

TEST_F(ApiIpcTest, ManagementClientDoesNotReattach)
{
    // Neither GUI nor CLI: the management kind.
    makeAgent();
    ASSERT_FALSE(agent->AgentAttach(false, true));
    EXPECT_EQ(1u, client.noticeCount("Unable to contact the VPN service."));
    EXPECT_TRUE(client.waitFor([&] { return !agent->IsIpcThreadRunning(); }));
    EXPECT_EQ(0u, client.noticeCount("No connection to VPN service. Reattaching..."));
    EXPECT_FALSE(logged("Reinitializing Agent IPC in"));
}

TEST_F(ApiIpcTest, FipsMismatchShowsTheErrorAndExitsLater)
{
    // The agent runs in FIPS mode, this process does not.
    startAgent("", {"--policy", "2"});
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] {
        return client.noticeCount("The GUI and Agent Processes are not both in FIPS Mode.  Restarting your device may "
                                  "fix this issue.") == 1;
    }));
    EXPECT_TRUE(logged("Agent and API have conflicting FIPS mode settings: API is 'DISABLED', Agent is 'ENABLED'"));
    ASSERT_TRUE(client.waitFor([&] { return !client.exits().empty(); }));
    EXPECT_EQ(0, client.exits().front().code);
    EXPECT_TRUE(client.waitFor([&] { return !agent->IsIpcThreadRunning(); }));
}

TEST_F(ApiIpcTest, MissingKeyFailsTheAttachAfterTheKeyWait)
{
    startAgent(R"({"keyExchange": {"omitKey": true}})");
    ASSERT_FALSE(attachCli());
    EXPECT_TRUE(logged("Failed to exchange keys for obfuscating IPC"));
    EXPECT_TRUE(logged("CKeyExchangeTLV::GetPublicKey"));
    EXPECT_EQ(1u, client.noticeCount("No connection to VPN service. Reattach failed."));
    EXPECT_TRUE(recordsWith(records(), "event", "keyExchange").empty());
}

TEST_F(ApiIpcTest, DetachDuringTheNegotiationWaitEndsItPromptly)
{
    // The full two-minute wait; a silent agent never answers.
    setSeams(1.0, getuid());
    startAgent("", {"--mode", "silent"});
    makeAgent();
    client.modes = CLI;
    const auto start = std::chrono::steady_clock::now();
    std::thread attacher([&] { agent->AgentAttach(true, false); });
    ASSERT_TRUE(waitForRecord("event", "accepted"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    agent->AgentDetach();
    attacher.join();
    agent.reset();  // joins the IPC thread
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
              static_cast<long long>(TestSeams::ScaledMs(120000)));
}

struct HostileCase {
    const char* name;
    std::vector<std::string> flags;
};

TEST_F(ApiIpcTest, HostileAgentsNeverCrashTheThreadWhichBacksOffAndReattaches)
{
    const HostileCase cases[] = {
        {"refuse", {"--mode", "refuse"}},
        {"silent", {"--mode", "silent"}},
        {"malformed tag", {"--mode", "malformed", "--malformed", "tag"}},
        {"malformed length", {"--mode", "malformed", "--malformed", "length"}},
        {"malformed header", {"--mode", "malformed", "--malformed", "header"}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        startAgent("", c.flags);
        RecordingClientIfc own;
        own.modes = CLI;
        {
            AgentIfc facade(&own);
            ASSERT_FALSE(facade.AgentAttach(true, false));
            EXPECT_TRUE(logged("ApiIpc::initIpc"));
            // Still running and trying again.
            ASSERT_TRUE(own.waitFor([&] { return own.noticeCount("No connection to VPN service. Reattaching...") >= 2; }));
            EXPECT_TRUE(facade.IsIpcThreadRunning());
        }
        stopAgent();
        store->clear();
    }
}

TEST_F(ApiIpcTest, PeerOwnedByAnotherUserIsRefused)
{
    startAgent("");
    setSeams(kTimeoutScale, getuid() + 1);
    ASSERT_FALSE(attachCli());
    EXPECT_FALSE(agent->isConnectedToAgent());
    // Refused before anything was sent to it.
    EXPECT_TRUE(framesWithId(MESSAGE_ID_MESSAGE_TYPE_BITMAP).empty());
    EXPECT_TRUE(client.waitFor([&] { return client.noticeCount("No connection to VPN service. Reattaching...") >= 1; }));
}

}  // namespace
