// The IPC thread against the agent stand-in over loopback TCP: attach
// (negotiation, key exchange, state), back-off re-attach, hostile agents,
// the send queue, inbound dispatch and the agent's notices and requests.
// What the agent received is read from its receive log.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "Api/AgentAnswerWatch.h"
#include "Api/AgentIfc.h"
#include "Api/AgentPreferenceSource.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/Scripting/CScriptingMgr.h"
#include "Common/Base/CTimeVal.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "TestSeams.h"
#include "support/AgentCrypto.h"
#include "support/AgentFixture.h"
#include "support/HexDigest.h"
#include "support/TimeoutScale.h"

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
    EXPECT_TRUE(scripting->HasFullAgentConnection());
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

// A key the client refuses ends the attach at once (not after the whole
// negotiation wait) and closes the connection, with the log lines.
TEST_F(ApiIpcTest, ARefusedAgentKeyFailsTheAttachAtOnceAndClosesTheConnection)
{
    setSeams(1.0, getuid());  // the full two-minute negotiation wait
    AgentRsaKey shortKey(1024);
    AgentRsaKey real(2048);
    ASSERT_TRUE(shortKey.ok() && real.ok());
    const Bytes n = rsaModulus2048(real.publicDer());
    const struct {
        const char* what;
        std::string keyExchange;
        const char* logLine;
    } cases[] = {
        {"no key", R"({"omitKey": true})", "CKeyExchangeTLV::GetPublicKey"},
        {"1024 bits", "{\"publicKeyHex\": \"" + lowerHex(shortKey.publicDer()) + "\"}", "1024 bits refused"},
        {"exponent 1", "{\"publicKeyHex\": \"" + lowerHex(rsaPublicDerOf(n, {0x01})) + "\"}", "degenerate"},
        {"exponent 2", "{\"publicKeyHex\": \"" + lowerHex(rsaPublicDerOf(n, {0x02})) + "\"}", "degenerate"},
        {"not a key", R"({"publicKeyHex": "30820109028201"})", "CSingletonObfuscationMgr::SetPublicKey"},
        {"one byte", R"({"publicKeyHex": "00"})", "CSingletonObfuscationMgr::SetPublicKey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store->clear();
        startAgent("{\"keyExchange\": " + c.keyExchange + "}");
        makeAgent();
        client.modes = CLI;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(agent->AgentAttach(true, false));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                  static_cast<long long>(TestSeams::ScaledMs(120000)));
        EXPECT_TRUE(logged(c.logLine));
        EXPECT_TRUE(logged("Failed to exchange keys for obfuscating IPC"));
        // The client went away: the agent saw its registration end.
        EXPECT_TRUE(waitForRecord("event", "masterDeregistered"));
        EXPECT_TRUE(recordsWith(records(), "event", "keyExchange").empty());
        agent.reset();
        stopAgent();
    }
}

// A full client attaches only once its key was exchanged: a key exchange
// for the other tunnel scope is not answered, and when the negotiation wait
// ends without an exchange the attach fails instead of going on with
// values that would travel unprotected.
TEST_F(ApiIpcTest, FullClientAttachesOnlyWithItsOwnScopesKeyExchange)
{
    const struct {
        const char* what;
        const char* scenario;
        bool offered;
    } cases[] = {
        {"machine scope offered to a user client", R"({"keyExchange": {"scope": 1}})", true},
        {"no key exchange", R"({"keyExchange": {"skip": true}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store->clear();
        startAgent(c.scenario);
        makeAgent();
        client.modes = CLI;
        EXPECT_FALSE(agent->AgentAttach(true, false));
        EXPECT_EQ(c.offered, logged("Unexpected tunnel scope received"));
        EXPECT_TRUE(logged("Failed to exchange keys for obfuscating IPC"));
        // No key went to the agent and nothing was asked over the link.
        EXPECT_TRUE(framesWithId(MESSAGE_ID_KEY_EXCHANGE).empty());
        EXPECT_TRUE(framesWithId(MESSAGE_ID_STATE).empty());
        EXPECT_FALSE(logged("Established Agent IPC"));
        agent.reset();
        stopAgent();
    }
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
    // The client's negotiation frame arrived: the client is in its wait
    // for the answer, or about to be.
    ASSERT_TRUE(waitForRecord("event", "frame"));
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
        RecordingClientHub own;
        own.modes = CLI;
        {
            AgentIfc facade(own);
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
    setSeams(TimeoutScale(kTimeoutScale), getuid() + 1);
    ASSERT_FALSE(attachCli());
    EXPECT_FALSE(agent->isConnectedToAgent());
    // Refused before anything was sent to it.
    EXPECT_TRUE(framesWithId(MESSAGE_ID_MESSAGE_TYPE_BITMAP).empty());
    EXPECT_TRUE(client.waitFor([&] { return client.noticeCount("No connection to VPN service. Reattaching...") >= 1; }));
}

// ---------------------------------------------------------------------------
// The send queue

CNotifyAgentPreTunnelTlv* preTunnel(IPC_MESSAGE_ID id, const std::string& host)
{
    long status = 0;
    auto* message = new CNotifyAgentPreTunnelTlv(status, id, IpcResponseToReceiveCB());
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, message->SetHostAddress(host));
    return message;
}

TEST_F(ApiIpcTest, HandedOverMessagesAreWrittenInOrder)
{
    startAgent("");
    ASSERT_TRUE(attachCli());
    for (const char* host : {"first.example", "second.example", "third.example"}) {
        std::unique_ptr<CNotifyAgentPreTunnelTlv> message(preTunnel(MESSAGE_ID_NAPT_CONNECT_FAILURE, host));
        ASSERT_EQ(0, agent->sendPreTunnelNotification(*message));
    }
    ASSERT_TRUE(client.waitFor([&] { return framesWithId(MESSAGE_ID_NAPT_CONNECT_FAILURE).size() == 3; }));
    const auto frames = framesWithId(MESSAGE_ID_NAPT_CONNECT_FAILURE);
    EXPECT_EQ("first.example", frames[0].get<std::string>("attrs.hostAddress", ""));
    EXPECT_EQ("second.example", frames[1].get<std::string>("attrs.hostAddress", ""));
    EXPECT_EQ("third.example", frames[2].get<std::string>("attrs.hostAddress", ""));
    // The client's tunnel scope went with each.
    EXPECT_EQ("0", frames[0].get<std::string>("attrs.tunnelScope", ""));
}

// A detach right behind a hand-over (a cancel's notice, then the
// application leaving) ends the thread's loop before its turns have written
// the queue: what was handed over while the link was up still goes out.
TEST_F(ApiIpcTest, MessagesHandedOverBeforeADetachStillGoOut)
{
    startAgent("");
    ASSERT_TRUE(attachCli());
    const std::vector<std::string> hosts = {"first.example", "second.example", "third.example", "fourth.example"};
    for (const std::string& host : hosts) {
        std::unique_ptr<CNotifyAgentPreTunnelTlv> message(preTunnel(MESSAGE_ID_NAPT_CONNECT_CANCELED, host));
        ASSERT_EQ(0, agent->sendPreTunnelNotification(*message));
    }
    agent->AgentDetach();
    agent->JoinIpcThread();
    ASSERT_TRUE(client.waitFor([&] { return framesWithId(MESSAGE_ID_NAPT_CONNECT_CANCELED).size() >= hosts.size(); }))
        << framesWithId(MESSAGE_ID_NAPT_CONNECT_CANCELED).size();
    const auto frames = framesWithId(MESSAGE_ID_NAPT_CONNECT_CANCELED);
    ASSERT_EQ(hosts.size(), frames.size());
    for (size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_EQ(hosts[i], frames[i].get<std::string>("attrs.hostAddress", ""));
    }
}

TEST_F(ApiIpcTest, MessagesQueuedWithoutTransportAreDroppedWithOneWarningEach)
{
    ASSERT_FALSE(attachCli());  // no agent: the thread is in its outage
    std::unique_ptr<CNotifyAgentPreTunnelTlv> request(preTunnel(MESSAGE_ID_NAPT_CONNECT_HOST, "gw.example"));
    ASSERT_EQ(0, agent->sendPreTunnelNotification(*request));
    // An answer: no callback, marked as a response.
    long status = 0;
    CIpcResponseInfo routing(nullptr, 7, 1);
    CNotifyAgentPreTunnelTlv answer(status, MESSAGE_ID_NAPT_CONNECT_HOST, routing);
    ASSERT_EQ(0, status);
    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, answer.getIpcMessage(frame));
    EXPECT_EQ(0, agent->SendIpcMessageToAgent(*frame));  // a copy is queued; the frame stays ours
    frame->destroyIpcMessage();

    ASSERT_TRUE(client.waitFor([&] { return loggedCount("Dropping VPN service bound message") >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(2u, loggedCount("Dropping VPN service bound message"));
    EXPECT_EQ(1u, loggedCount("ID: '23', Type: '1', Request: 'YES', Response: 'NO'"));
    EXPECT_EQ(1u, loggedCount("ID: '23', Type: '1', Request: 'NO', Response: 'YES'"));
}

TEST_F(ApiIpcTest, LostAgentIsReattachedWithBackoff)
{
    startAgent("");
    ASSERT_TRUE(attachCli());
    stopAgent();
    ASSERT_TRUE(client.waitFor([&] { return client.noticeCount("Lost connection to VPN service. Reattaching...") >= 1; }));
    EXPECT_TRUE(client.waitFor([&] { return client.noticeCount("Lost connection to VPN service. Reattach failed.") >= 1; }));
    startAgent("");
    EXPECT_TRUE(client.waitFor([&] { return logged("Re-established Agent IPC in"); }));
    EXPECT_TRUE(agent->isConnectedToAgent());
}

// A link that closes while the first state is awaited is a failed attempt,
// not an established attach: the re-attach goes on counting from the same
// outage, and only the attach that gets its state says it was re-established.
TEST_F(ApiIpcTest, LinkClosedDuringTheInitialStateWaitIsAFailedAttempt)
{
    startAgent(R"({"state": {"dieOnRequest": true}})");
    attachCli();
    EXPECT_EQ(1u, client.noticeCount("Lost connection to VPN service. Reattach failed."));
    EXPECT_TRUE(logged("Agent IPC closed while waiting for the initial VPN state."));
    EXPECT_FALSE(logged("Established Agent IPC"));
    // The stand-in killed itself on the state request.
    const AgentSimProcess::Exit died = agentSim.stop();
    EXPECT_TRUE(died.killed && died.code == SIGKILL);
    startAgent("");
    ASSERT_TRUE(client.waitFor([&] { return logged("Re-established Agent IPC in"); }));
    EXPECT_FALSE(logged("Re-established Agent IPC in 1 attempt(s)"));
}

// ---------------------------------------------------------------------------
// Inbound: tunnel state, session information, counters

TEST_F(ApiIpcTest, StateTransitionsFollowTheTableAndLogRefusals)
{
    startAgent(R"({"state": {"state": "disconnected", "netEnv": 0},
        "sessionInfo": {"sgHostName": "vpn.example", "clientIPv4Addr": "10.8.0.2"},
        "afterFirstState": [
            {"kind": "state", "state": "connected"},
            {"kind": "state", "state": "connecting"},
            {"kind": "state", "state": "connected"},
            {"kind": "state", "state": "authenticating"},
            {"kind": "state", "state": "disconnected", "netEnv": 32},
            {"kind": "state", "state": "disconnecting", "netEnv": 32}]})");
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] { return loggedCount("Bad state transition detected.") == 3; }));
    ASSERT_TRUE(client.waitFor([&] { return !client.activeHosts().empty(); }));

    std::vector<VPNState> reported;
    for (const auto& change : client.states()) {
        if (!change.initial) {
            reported.push_back(change.state);
        }
    }
    EXPECT_EQ((std::vector<VPNState>{CONNECTED, DISCONNECTED}), reported);
    EXPECT_TRUE(logged("Bad state transition detected. Current state: 'Connected', New state: 'Connecting'"));
    EXPECT_TRUE(logged("Bad state transition detected. Current state: 'Disconnected', New state: 'Disconnecting'"));
    // Connected without session information asked for it once.
    EXPECT_EQ(1u, framesWithId(MESSAGE_ID_SESSION_INFO).size());
    EXPECT_EQ("vpn.example", client.activeHosts().front().host);
    // The session information carried no invoked-by code: a warning.
    EXPECT_TRUE(logged("CSessionInfoTlv::GetInvokedByCode"));
    // Disconnected with the network reachable started headend selection.
    const auto reasons = client.ahsReasons();
    EXPECT_NE(reasons.end(), std::find(reasons.begin(), reasons.end(), 5u));
    EXPECT_EQ(STATE_DISCONNECTED, agent->getCurrentState());
}

// After the first state (whose network states are always applied), a changed
// network is applied even when the tunnel state is refused, then with the
// interface told to update its messages; an unchanged one is not applied.
TEST_F(ApiIpcTest, ANetworkChangeIsAppliedEvenWithARefusedTunnelState)
{
    using Update = RecordingClientHub::NetworkUpdate;
    const struct {
        const char* state;
        int netEnv;
        std::vector<Update> updates;  // after the first state's
        bool disconnects;
        bool refusalLogged;
    } rows[] = {
        {"connecting", 64, {{NES_SECURE_GATEWAY_ACCESSIBLE, true}}, false, true},
        {"connected", 64, {{NES_SECURE_GATEWAY_ACCESSIBLE, true}}, false, false},
        {"connected", 32, {}, false, false},
        {"disconnected", 64, {{NES_SECURE_GATEWAY_ACCESSIBLE, false}}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.state) + " " + std::to_string(row.netEnv));
        const size_t refusalsBefore = loggedCount("Bad state transition detected.");
        startAgent(std::string(R"({"state": {"state": "connected", "netEnv": 32}, "afterFirstState": [
            {"kind": "state", "state": ")") +
                   row.state + R"(", "netEnv": )" + std::to_string(row.netEnv) + R"(},
            {"kind": "userMessage", "userMessageType": 3, "text": "marker"}]})");
        RecordingClientHub own;
        own.modes = CLI;
        {
            AgentIfc facade(own);
            ASSERT_TRUE(facade.AgentAttach(true, false));
            // The marker comes after the state: once it is shown, the state was handled.
            ASSERT_TRUE(own.waitFor([&] { return own.noticeCount("marker") == 1; }));
            std::vector<Update> expected{{NES_NETWORK_ACCESSIBLE, false}};
            expected.insert(expected.end(), row.updates.begin(), row.updates.end());
            const auto updates = own.networkUpdates();
            ASSERT_EQ(expected.size(), updates.size());
            for (size_t i = 0; i < updates.size(); ++i) {
                EXPECT_EQ(expected[i].netEnv, updates[i].netEnv) << i;
                EXPECT_EQ(expected[i].updateUI, updates[i].updateUI) << i;
            }
            std::vector<VPNState> reported;
            for (const auto& change : own.states()) {
                if (!change.initial) {
                    reported.push_back(change.state);
                }
            }
            EXPECT_EQ(row.disconnects ? std::vector<VPNState>{DISCONNECTED} : std::vector<VPNState>{}, reported);
            EXPECT_EQ(row.disconnects ? STATE_DISCONNECTED : STATE_CONNECTED, facade.getCurrentState());
            EXPECT_EQ(row.refusalLogged ? 1u : 0u, loggedCount("Bad state transition detected.") - refusalsBefore);
        }
        stopAgent();
    }
}

// A state frame that moves nothing and answers no request is no answer: the
// silence the answer watch counts from a request goes on through it.
TEST_F(ApiIpcTest, AStateThatMovesNothingLeavesTheAnswerWatchRunning)
{
    // The same state again, well after the first; the marker after it shows
    // it was handled. The stand-in answers nothing meanwhile.
    startAgent(R"({"state": {"state": "disconnected", "netEnv": 32}, "afterFirstState": [
        {"kind": "state", "state": "disconnected", "netEnv": 32, "pauseMs": 300},
        {"kind": "userMessage", "userMessageType": 3, "text": "marker"}]})");
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] { return !client.states().empty(); }));
    // A request from here on: the watch counts from now at the latest.
    AgentAnswerWatch::RequestSent();
    const uint64_t asked = CTimeVal::MonotonicMs();
    ASSERT_TRUE(client.waitFor([&] { return client.noticeCount("marker") == 1; }));
    const uint64_t now = CTimeVal::MonotonicMs();
    uint64_t waited = 0;
    ASSERT_TRUE(AgentAnswerWatch::Awaited(waited));
    EXPECT_GE(waited, now - asked);
}

TEST_F(ApiIpcTest, CountersBeforeSessionInformationAreStoredNotDelivered)
{
    // Aggregated data bytes sent over all tunnels: category 2, sub-category 7, type 5.
    startAgent(R"({"state": {"state": "connected"},
        "statistics": {"beforeFirstState": true, "counters": [{"code": 34013189, "value": 1000}]}})");
    client.modes = CLI;
    makeAgent().mb_DeliverStats = true;
    ASSERT_TRUE(agent->AgentAttach(true, false));
    ASSERT_TRUE(client.waitFor([&] { return framesWithId(MESSAGE_ID_SESSION_INFO).size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(client.deliveredStats().empty());
    VPNStats stats = agent->getStats();
    EXPECT_EQ("1000", stats.getStatValue(VPNStats::BytesSent));
}

// ---------------------------------------------------------------------------
// The agent's notices and requests

TEST_F(ApiIpcTest, UserMessagesBecomeNotices)
{
    client.suppressPopups = true;
    startAgent(R"({"afterFirstState": [
        {"kind": "userMessage", "userMessageType": 1, "text": "Plain error"},
        {"kind": "userMessage", "userMessageType": 6, "text": "Deployment hidden"},
        {"kind": "userMessage", "userMessageType": 7, "text": "Service stopped hidden"},
        {"kind": "userMessage", "userMessageType": 5, "text": "Reason unknown shown"},
        {"kind": "userMessage", "userMessageType": 2, "text": "Hello %s and %s", "args": ["x", "y"]},
        {"kind": "userMessage", "userMessageType": 3, "parts": [
            {"text": "One ", "translate": true}, {"text": "%s two ", "translate": false},
            {"text": "three", "translate": true}]},
        {"kind": "userMessage", "userMessageType": 9, "text": "last"}]})");
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] { return client.noticeCount("last") == 1; }));
    std::vector<RecordingClientHub::Notice> notices;
    for (const auto& notice : client.notices()) {
        notices.push_back(notice);
    }
    ASSERT_EQ(5u, notices.size());
    EXPECT_EQ("Plain error", notices[0].text);
    EXPECT_EQ(MsgType_Error, notices[0].type);
    EXPECT_TRUE(notices[0].clearLast);
    EXPECT_EQ("Reason unknown shown", notices[1].text);
    EXPECT_EQ(MsgType_Error, notices[1].type);
    EXPECT_TRUE(client.isOperatingMode(ErrorSuppressed));
    EXPECT_EQ("Hello x and y", notices[2].text);
    EXPECT_EQ(MsgType_Warn, notices[2].type);
    // Parts joined without separators; a part is never a format.
    EXPECT_EQ("One %s two three", notices[3].text);
    EXPECT_EQ(MsgType_Info, notices[3].type);
    EXPECT_EQ(MsgType_Ephemeral_Alert, notices[4].type);
}

// A count claiming more parts or arguments than the message holds is cut
// to those present, with one log line each: no notice of placeholders.
TEST_F(ApiIpcTest, ClaimedCountsAreCappedAtThePartsPresent)
{
    client.suppressPopups = true;
    startAgent(R"({"afterFirstState": [
        {"kind": "userMessage", "userMessageType": 3, "claimedParts": 65535, "parts": [{"text": "only part", "translate": false}]},
        {"kind": "userMessage", "userMessageType": 3, "claimedParts": 3, "parts": [
            {"text": "a", "translate": false}, {"text": "b", "translate": false}]},
        {"kind": "userMessage", "userMessageType": 3, "claimedParts": 1, "parts": [
            {"text": "first", "translate": false}, {"text": " second", "translate": false}]},
        {"kind": "userMessage", "userMessageType": 3, "text": "Hello %s and %s", "claimedArgs": 65535, "args": ["x"]},
        {"kind": "userMessage", "userMessageType": 9, "text": "last"}]})");
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] { return client.noticeCount("last") == 1; }));
    std::vector<std::string> texts;
    for (const auto& notice : client.notices()) {
        texts.push_back(notice.text);
    }
    EXPECT_EQ((std::vector<std::string>{"only part", "ab", "first", "Hello x and ", "last"}), texts);
    EXPECT_EQ(1u, loggedCount("User message claims 65535 parts, holds 1"));
    EXPECT_EQ(1u, loggedCount("User message claims 3 parts, holds 2"));
    EXPECT_EQ(1u, loggedCount("User message claims 65535 arguments, holds 1"));
    EXPECT_EQ(0u, loggedCount("CUserMessageTlv::GetMessage"));
}

struct TerminateCase {
    int reason;
    int delayMs;
    const char* text;
    bool exits;
    int exitCode;
};

TEST_F(ApiIpcTest, TerminateReasonsFollowTheTable)
{
    const TerminateCase cases[] = {
        {1, 300, "Exiting.  System shutting down.", true, 0},
        {7, -1, "Exiting. Bypassing start before logon.", true, 100001},
        {8, -1, "Exiting. User tunnel started.", true, 0},
        {3, -1, "The VPN service was stopped", false, 0},
        {0, -1, "The VPN service shutdown for unspecified reason.", false, 0},
        {42, -1, "The VPN service shutdown for unspecified reason.", false, 0},
    };
    // Right behind the first state answer the order may land inside the
    // attach or after it; before the answer it always lands inside.
    for (const char* placement : {"afterFirstState", "beforeFirstState"}) {
        for (const TerminateCase& c : cases) {
            SCOPED_TRACE(std::string(placement) + ": " + c.text);
            startAgent(std::string("{\"") + placement + R"(": [{"kind": "terminate", "reason": )" +
                       std::to_string(c.reason) +
                       (c.delayMs >= 0 ? ", \"delayMs\": " + std::to_string(c.delayMs) : std::string()) + "}]}");
            RecordingClientHub own;
            own.modes = CLI;
            {
                AgentIfc facade(own);
                const bool attached = facade.AgentAttach(true, false);
                if (c.exits) {
                    // An order to exit leaves the attach itself intact.
                    ASSERT_TRUE(attached);
                    ASSERT_TRUE(own.waitFor([&] { return !own.exits().empty(); }));
                    EXPECT_EQ(c.text, own.exits().front().text);
                    EXPECT_EQ(c.exitCode, own.exits().front().code);
                    // A terminate order ends the thread; an exit notice alone
                    // leaves it to the application.
                    if (c.reason != 8) {
                        EXPECT_TRUE(own.waitFor([&] { return !facade.IsIpcThreadRunning(); }));
                    }
                    // With a delay the text was shown first.
                    EXPECT_EQ(c.delayMs > 0 ? 1u : 0u, own.noticeCount(c.text));
                } else {
                    // A failure notice, then a re-attach with back-off; one
                    // handled inside the attach tears it down, and the
                    // re-attach ends that outage.
                    ASSERT_TRUE(own.waitFor([&] { return own.noticeCount(c.text) == 1; }));
                    EXPECT_TRUE(own.waitFor([&] { return logged("Re-established Agent IPC in"); }));
                    EXPECT_TRUE(own.exits().empty());
                    if (c.reason == 3) {
                        // The agent said it stopped: no reattach notices.
                        EXPECT_EQ(0u, own.noticeCount("Lost connection to VPN service. Reattaching..."));
                    }
                }
            }
            stopAgent();
            store->clear();
        }
    }
}

class FixedPreferences : public IAgentPreferenceSource {
public:
    explicit FixedPreferences(bool localLan) : m_localLan(localLan) {}
    STATUSCODE getPreferencesForAgent(Snapshot& rSnapshot) override
    {
        rSnapshot.profileName = "corp.xml";
        rSnapshot.preferences = {{3, "true"}, {9, "gw.example"}};
        return 0;
    }
    bool isLocalLanAccessAllowed() override { return m_localLan; }

private:
    bool m_localLan;
};

TEST_F(ApiIpcTest, LocalLanIsAnsweredFromTheEffectivePreference)
{
    for (int allowed : {-1, 0, 1}) {
        SCOPED_TRACE(allowed);
        FixedPreferences preferences(allowed == 1);
        AgentPreferences::SetSource(allowed >= 0 ? &preferences : nullptr);
        startAgent(R"({"afterFirstState": [{"kind": "localLan"}]})");
        RecordingClientHub own;
        own.modes = CLI;
        {
            AgentIfc facade(own);
            ASSERT_TRUE(facade.AgentAttach(true, false));
            ASSERT_TRUE(own.waitFor([&] { return framesWithId(MESSAGE_ID_LOCALLAN).size() == 1; }));
        }
        const auto answer = framesWithId(MESSAGE_ID_LOCALLAN).front();
        EXPECT_EQ("true", answer.get<std::string>("response", ""));
        EXPECT_EQ(allowed == 1 ? "1" : "0", answer.get<std::string>("attrs.localLan", ""));
        AgentPreferences::SetSource(nullptr);
        stopAgent();
    }
}

// A failed acknowledgement of the start parameters ends the attempt with an
// error notice; a failed one of a preference update is only told. A success
// changes nothing. Each row's other request is answered with success and
// sent on the side that is handled first, so the one awaited notice also
// shows the success was handled without one.
TEST_F(ApiIpcTest, FailedAcknowledgementsAreToldAndAFailedTunnelStartDisconnects)
{
    struct Row {
        const char* scenario;
        bool startParametersFirst;
        const char* notice;
        const char* logLine;
        bool disconnects;
    } rows[] = {
        {R"({"state": {"state": "connecting"}, "startParameters": {"ack": 5, "states": []}})", false,
         "Error initiating VPN session.", "Error initiating VPN session: received failed ACK value 5", true},
        {R"({"state": {"state": "connecting"}, "startParameters": {"ack": 0, "states": []},
            "preferenceUpdate": {"ack": 9}})",
         true, "Failed to update preferences.", "Agent Preference Update", false},
    };
    FixedPreferences preferences(false);
    AgentPreferences::SetSource(&preferences);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.notice);
        startAgent(row.scenario);
        RecordingClientHub own;
        own.modes = CLI;
        {
            AgentIfc facade(own);
            ASSERT_TRUE(facade.AgentAttach(true, false));
            AgentIfc::START_PARAMS params;
            params.tstrProfile = "corp.xml";
            params.vpnType = PROTOCOL_TYPE_SSL;
            params.tstrHostAddress = "https://vpn.example/";
            params.tstrSGCookie = "cookie-1";
            params.invokedByStr = "tc";
            if (row.startParametersFirst) {
                ASSERT_EQ(0, facade.SendStartParams(params));
                ASSERT_TRUE(facade.saveGlobalPreferences());
            } else {
                ASSERT_TRUE(facade.saveGlobalPreferences());
                ASSERT_EQ(0, facade.SendStartParams(params));
            }
            const auto disconnected = [&own] {
                for (const auto& change : own.states()) {
                    if (change.state == DISCONNECTED && !change.initial) {
                        return true;
                    }
                }
                return false;
            };
            // The notice comes first; its log line and the state change follow
            // on the same thread.
            ASSERT_TRUE(own.waitFor([&] {
                return own.noticeCount(row.notice) == 1 && logged(row.logLine) && (!row.disconnects || disconnected());
            }));
            const auto notices = own.notices();
            ASSERT_EQ(1u, notices.size());
            EXPECT_EQ(MsgType_Error, notices.front().type);
            EXPECT_FALSE(notices.front().clearLast);
            EXPECT_EQ(row.disconnects, disconnected());
            EXPECT_EQ(row.disconnects ? STATE_DISCONNECTED : STATE_CONNECTING, facade.getCurrentState());
        }
        stopAgent();
    }
    AgentPreferences::SetSource(nullptr);
}

TEST_F(ApiIpcTest, ProxyRequestsPromptByRealmAndSchemeAndAnswerProtected)
{
    startAgent(R"({"expectedSecrets": ["alice", "s3cret"], "afterFirstState": [
        {"kind": "proxyAuth", "server": "proxy.example", "realm": "corp", "scheme": "Basic"}]})");
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] { return client.prompts().size() == 1; }));
    const auto prompt = client.prompts().front();
    EXPECT_EQ(PROXY, prompt.type);
    EXPECT_TRUE(prompt.agentRequest);
    EXPECT_EQ((std::vector<std::string>{"proxyhostdata", "proxyrealm", "proxyuser", "proxypswd"}), prompt.fieldNames);

    ConnectPromptInfo answer(std::string("Connect"));
    answer.setConnectPromptType(PROXY);
    auto* user = new PromptEntry("proxyuser", "User", Prompt_Input, "", PromptEntryBase::EmptyLabelValues);
    user->setValue("alice");
    auto* password = new PromptEntry("proxypswd", "Password", Prompt_Password, "", PromptEntryBase::EmptyLabelValues);
    password->setValue("s3cret");
    answer.addPromptEntry(user);
    answer.addPromptEntry(password);
    agent->sendResponse(answer);

    ASSERT_TRUE(client.waitFor([&] { return framesWithId(MESSAGE_ID_PROXYAUTH).size() == 1; }));
    const auto frame = framesWithId(MESSAGE_ID_PROXYAUTH).front();
    EXPECT_EQ("true", frame.get<std::string>("response", ""));
    EXPECT_EQ("true", frame.get<std::string>("attrs.enPrincipal.decrypted", ""));
    EXPECT_EQ("0", frame.get<std::string>("attrs.enPrincipal.matches", ""));
    EXPECT_EQ("1", frame.get<std::string>("attrs.enPassword.matches", ""));
    EXPECT_TRUE(logged("Successfully sent proxy data to agent."));
}

// A second request while the user is being asked about the first one's
// proxy: for the same proxy it waits for the user's answer, which then
// answers it with the user's credentials; any other proxy (server, port or
// realm) is a question of its own.
TEST_F(ApiIpcTest, RequestWhileItsProxyPromptIsOpenWaitsForTheUsersAnswer)
{
    struct Case {
        const char* name;
        const char* server;
        const char* realm;
        bool waits;
    };
    const Case cases[] = {
        {"the same proxy, its name in other letters", "PROXY.example:3128", "corp", true},
        {"another proxy server", "other.example:3128", "corp", false},
        {"another realm of the same server", "proxy.example:3128", "lab", false},
        {"another port of the same host", "proxy.example:8080", "corp", false},
        {"the same host without its port", "proxy.example", "corp", false},
        {"a port with more digits", "proxy.example:31280", "corp", false},
    };
    const char kWaits[] = "Proxy request while its prompt is open; it waits for the user's answer.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->clear();
        startAgent(std::string(R"({"expectedSecrets": ["alice", "s3cret"], "afterFirstState": [
            {"kind": "proxyAuth", "server": "proxy.example:3128", "realm": "corp", "scheme": "Basic"},
            {"kind": "proxyAuth", "server": ")") +
                   c.server + R"(", "realm": ")" + c.realm + R"(", "scheme": "Basic"}]})");
        const size_t before = client.prompts().size();
        ASSERT_TRUE(attachCli());
        if (!c.waits) {
            ASSERT_TRUE(client.waitFor([&] { return client.prompts().size() == before + 2; }));
            EXPECT_TRUE(framesWithId(MESSAGE_ID_PROXYAUTH).empty());
            EXPECT_FALSE(logged(kWaits));
            agent.reset();
            stopAgent();
            continue;
        }
        // Nothing goes out before the user has answered.
        ASSERT_TRUE(client.waitFor([&] { return logged(kWaits); }));
        EXPECT_EQ(before + 1, client.prompts().size());
        EXPECT_TRUE(framesWithId(MESSAGE_ID_PROXYAUTH).empty());

        ConnectPromptInfo answer(std::string("Connect"));
        answer.setConnectPromptType(PROXY);
        auto* user = new PromptEntry("proxyuser", "User", Prompt_Input, "", PromptEntryBase::EmptyLabelValues);
        user->setValue("alice");
        auto* password =
            new PromptEntry("proxypswd", "Password", Prompt_Password, "", PromptEntryBase::EmptyLabelValues);
        password->setValue("s3cret");
        answer.addPromptEntry(user);
        answer.addPromptEntry(password);
        agent->sendResponse(answer);

        ASSERT_TRUE(client.waitFor([&] { return !framesWithId(MESSAGE_ID_PROXYAUTH).empty(); }));
        const auto frames = framesWithId(MESSAGE_ID_PROXYAUTH);
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ("0", frames[0].get<std::string>("attrs.enPrincipal.matches", ""));
        EXPECT_EQ("1", frames[0].get<std::string>("attrs.enPassword.matches", ""));
        EXPECT_EQ(0u, client.noticeCount("Unable to process remote proxy request.  Please try again."));
        agent.reset();
        stopAgent();
    }
}

TEST_F(ApiIpcTest, NtlmProxyRequestWithoutRealmAsksForTheAuthority)
{
    startAgent(R"({"afterFirstState": [{"kind": "proxyAuth", "server": "proxy.example", "scheme": "NTLM",
        "sgDomain": "gw.example"}]})");
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] { return client.prompts().size() == 1; }));
    EXPECT_EQ((std::vector<std::string>{"proxyhostdata", "proxyuser", "proxypswd", "proxyauthority"}),
              client.prompts().front().fieldNames);
    ASSERT_FALSE(client.activeHosts().empty());
    EXPECT_EQ("gw.example", client.activeHosts().front().host);
}

TEST_F(ApiIpcTest, HostSelectionAnswersTheLatestRequest)
{
    startAgent(R"({"afterFirstState": [{"kind": "hostSelection"}, {"kind": "hostSelection"}]})");
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] { return client.ahsReasons().size() == 2; }));
    EXPECT_EQ((std::vector<unsigned int>{1, 1}), client.ahsReasons());
    agent->setHostSelection("");  // only a log line
    agent->setHostSelection("gw.example");
    ASSERT_TRUE(client.waitFor([&] { return framesWithId(MESSAGE_ID_API_CMD_HOST_SELECTION).size() == 1; }));
    const auto frame = framesWithId(MESSAGE_ID_API_CMD_HOST_SELECTION).front();
    EXPECT_EQ("gw.example", frame.get<std::string>("attrs.parameter", ""));
    EXPECT_EQ("true", frame.get<std::string>("response", ""));
    // Routed to the second request the agent sent.
    std::vector<std::string> requests;
    for (const auto& sent : recordsWith(records(), "event", "sent")) {
        if (sent.get<std::string>("id", "") == std::to_string(MESSAGE_ID_API_CMD_HOST_SELECTION)) {
            requests.push_back(sent.get<std::string>("request", ""));
        }
    }
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(requests[1], frame.get<std::string>("request", ""));
    EXPECT_TRUE(logged("Selected host is empty."));
}

}  // namespace
