// The agent facade: state conversion and texts, the tunnel-wait release,
// commands and start parameters as the agent stand-in decodes them, the
// connect-host answer matched to its request, single-sign-on decoding, and
// the proxy answer without a held request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "Api/AgentIfc.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "support/AgentFixture.h"

using namespace testsupport;
namespace pt = boost::property_tree;

namespace {

class AgentIfcTest : public AgentFixture {
protected:
    bool attachCli()
    {
        client.modes = CLI;
        return makeAgent().AgentAttach(true, false);
    }
};

TEST(AgentIfcConversion, StatesAndSubStatesConvertByTheTable)
{
    const std::pair<int, VPNState> states[] = {
        {STATE_CONNECTING, CONNECTING},   {STATE_CONNECTED, CONNECTED}, {STATE_RECONNECTING, RECONNECTING},
        {STATE_DISCONNECTING, DISCONNECTING}, {STATE_DISCONNECTED, DISCONNECTED}, {STATE_PAUSING, PAUSING},
        {STATE_PAUSED, PAUSED},           {STATE_AUTHENTICATING, DISCONNECTED}, {STATE_SSOPOLLING, UNKNOWN},
        {STATE_UNDEFINED, UNKNOWN},       {-1, UNKNOWN},                  {1000, UNKNOWN},
    };
    for (const auto& entry : states) {
        EXPECT_EQ(entry.second, AgentIfc::convertState(static_cast<STATE>(entry.first))) << entry.first;
    }
    for (uint32_t flag = 1; flag <= 512; flag <<= 1) {
        EXPECT_EQ(static_cast<int>(flag), AgentIfc::convertSubState(static_cast<VPNCON_SUBSTATE>(flag)));
    }
    for (uint32_t other : {0u, 3u, 1024u, 0x201u, 0xFFFFFFFFu}) {
        EXPECT_EQ(VPNSS_NORMAL, AgentIfc::convertSubState(static_cast<VPNCON_SUBSTATE>(other))) << other;
    }
    EXPECT_EQ("Authenticating", AgentIfc::getStateText(STATE_AUTHENTICATING, VCSS_NORMAL, NES_NETWORK_ACCESSIBLE));
    EXPECT_EQ("Unknown", AgentIfc::getStateText(STATE_SSOPOLLING, VCSS_NORMAL, NES_NETWORK_ACCESSIBLE));
}

TEST_F(AgentIfcTest, AuthenticatingIsRecordedButNotReported)
{
    startAgent(R"({"afterFirstState": [{"kind": "state", "state": "authenticating"},
                                        {"kind": "state", "state": "connecting"},
                                        {"kind": "state", "state": "connected"}]})");
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] { return agent->getCurrentState() == STATE_CONNECTED; }));
    std::vector<VPNState> reported;
    for (const auto& change : client.states()) {
        if (!change.initial) {
            reported.push_back(change.state);
        }
    }
    // Authenticating reached no callback; connected and disconnected each
    // released the connection manager's tunnel wait.
    EXPECT_EQ((std::vector<VPNState>{CONNECTING, CONNECTED}), reported);
    EXPECT_EQ(2, client.tunnelWaitReleases.load());
}

TEST_F(AgentIfcTest, DisconnectAndResetStatsSendOnlyWhileATunnelIsUp)
{
    startAgent(R"({"state": {"state": "disconnected"}})");
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] { return agent->getCurrentState() == STATE_DISCONNECTED; }));
    EXPECT_TRUE(agent->disconnect());
    agent->resetStats();
    // Reset first: agent-sim answers the disconnect with a disconnected state,
    // after which a reset would rightly send nothing.
    agent->setCurrentState(STATE_CONNECTED);
    agent->resetStats();
    EXPECT_TRUE(agent->disconnect());
    ASSERT_TRUE(client.waitFor([&] {
        return framesWithId(MESSAGE_ID_CMD_RESETSTATS).size() == 1 &&
               framesWithId(MESSAGE_ID_CMD_DISCONNECT).size() == 1;
    }));
}

// A disconnect the agent has not answered is not sent again (a cancel's
// beside the application's own); Disconnecting is on the way to that answer,
// and a tunnel the agent reports again takes a new one. The statistics reset
// sent last marks the end of what was queued.
TEST_F(AgentIfcTest, OneDisconnectAtATimeUntilTheAgentAnswers)
{
    startAgent(R"({"state": {"state": "connected"}, "disconnect": {"ignore": true}})");
    ASSERT_TRUE(attachCli());
    ASSERT_TRUE(client.waitFor([&] { return agent->getCurrentState() == STATE_CONNECTED; }));
    EXPECT_TRUE(agent->disconnect());
    EXPECT_TRUE(agent->disconnect());
    EXPECT_TRUE(agent->isDisconnectAnswerAwaited());
    agent->setState(STATE_DISCONNECTING, VCSS_NORMAL, false);
    EXPECT_TRUE(agent->isDisconnectAnswerAwaited());
    EXPECT_TRUE(agent->disconnect());
    agent->setState(STATE_CONNECTED, VCSS_NORMAL, false);
    EXPECT_FALSE(agent->isDisconnectAnswerAwaited());
    EXPECT_TRUE(agent->disconnect());
    agent->resetStats();
    ASSERT_TRUE(client.waitFor([&] { return framesWithId(MESSAGE_ID_CMD_RESETSTATS).size() == 1; }));
    EXPECT_EQ(2u, framesWithId(MESSAGE_ID_CMD_DISCONNECT).size());
}

TEST_F(AgentIfcTest, StartParametersAreSentAttributeByAttributeInOrder)
{
    startAgent(R"({"expectedSecrets": ["cookie-1", "proxy-user"], "startParameters": {"ignore": true}})");
    ASSERT_TRUE(attachCli());
    unsetenv("DISPLAY");
    AgentIfc::START_PARAMS params;
    params.tstrProfile = "corp.xml";
    params.vpnType = PROTOCOL_TYPE_SSL;
    params.tstrHostAddress = "https://vpn.example/";
    params.tstrSGCookie = "cookie-1";
    params.tstrModules = "dart";
    params.tstrIKEIdentity = "not-for-ssl";
    params.userAuthMethod = USER_AUTH_IKE_PSK;
    params.tstrProxyHost = "proxy.example";
    params.tstrProxyUser = "clear-user";
    // The protected user wins over the clear one; the protected bytes here are
    // the test's own, so only their presence is checked.
    const unsigned char protectedUser[] = {1, 2, 3, 4};
    params.pbProxyEnUser = protectedUser;
    params.uiProxyEnUserSize = sizeof protectedUser;
    params.invokedByStr = "ui";
    ASSERT_EQ(0, agent->SendStartParams(params));
    ASSERT_TRUE(client.waitFor([&] { return framesWithId(MESSAGE_ID_STARTPARMS).size() == 1; }));

    const pt::ptree attrs = framesWithId(MESSAGE_ID_STARTPARMS).front().get_child("attrs");
    std::vector<std::string> order;
    for (const auto& attr : attrs) {
        order.push_back(attr.first);
    }
    const std::vector<std::string> expected{
        "profileName", "vpnType",       "cfgModules",      "proxyHost",     "proxyType",
        "proxyEnUser", "sgUrl",         "primarySgAddr",   "secondarySgAddr", "sgCookie",
        "invokedByText", "invokedBy",   "initiatorPid",    "guiDesktop",    "sgFriendlyHostName"};
    EXPECT_EQ(expected, order);
    // The desktop's bytes: "DISPLAY" and its terminator when there is none.
    EXPECT_EQ("444953504c415900", attrs.get<std::string>("guiDesktop"));
    EXPECT_EQ("0", attrs.get<std::string>("sgCookie.matches", ""));
    EXPECT_EQ("https://vpn.example/", attrs.get<std::string>("sgUrl"));

    // The display is read unless the tunnel was started by "tc"; an empty
    // one is no desktop either.
    const struct {
        const char* display;  // null: unset
        const char* invokedBy;
        const char* hex;
    } rows[] = {{":5", "tc", "444953504c415900"}, {":5", "ui", "3a3500"}, {"", "ui", "444953504c415900"}};
    for (const auto& row : rows) {
        setenv("DISPLAY", row.display, 1);
        params.invokedByStr = row.invokedBy;
        ASSERT_EQ(0, agent->SendStartParams(params));
    }
    unsetenv("DISPLAY");
    ASSERT_TRUE(client.waitFor([&] { return framesWithId(MESSAGE_ID_STARTPARMS).size() == 1 + std::size(rows); }));
    const auto frames = framesWithId(MESSAGE_ID_STARTPARMS);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].hex, frames[i + 1].get<std::string>("attrs.guiDesktop", "absent"))
            << rows[i].display << " " << rows[i].invokedBy;
    }
}

// An IPsec tunnel adds its IKE identity (when it has one) and its
// authentication method after the proxy credentials; the protected form of
// each proxy credential wins over the clear one on its own.
TEST_F(AgentIfcTest, IpsecStartParametersCarryTheIkeFieldsAndEachCredentialInOneForm)
{
    startAgent(R"({"expectedSecrets": ["cookie-2", "clear-password"], "startParameters": {"ignore": true}})");
    ASSERT_TRUE(attachCli());
    const unsigned char protectedBytes[] = {5, 6, 7, 8};
    const std::vector<std::string> tail{"sgUrl",      "primarySgAddr", "secondarySgAddr", "sgCookie",
                                        "invokedByText", "invokedBy",  "initiatorPid",    "guiDesktop",
                                        "sgFriendlyHostName"};
    const struct {
        const char* ikeIdentity;
        bool protectedPassword;
        bool protectedAuthority;
        std::vector<std::string> middle;  // between the proxy type and the gateway URL
    } rows[] = {
        {"vpn-user@example", false, true, {"proxyPassword", "proxyEnAuthority", "ikeIdentity", "authMethod"}},
        {"", true, false, {"proxyEnPassword", "proxyAuthority", "authMethod"}},
    };
    for (const auto& row : rows) {
        AgentIfc::START_PARAMS params;
        params.tstrProfile = "corp.xml";
        params.vpnType = PROTOCOL_TYPE_IPSEC;
        params.tstrHostAddress = "vpn.example";
        params.tstrSGCookie = "cookie-2";
        params.tstrIKEIdentity = row.ikeIdentity;
        params.userAuthMethod = USER_AUTH_IKE_EAP_MD5;
        params.tstrProxyPswd = "clear-password";
        params.tstrProxyAuthority = "clear-authority";
        if (row.protectedPassword) {
            params.pbProxyEnPswd = protectedBytes;
            params.uiProxyEnPswdSize = sizeof protectedBytes;
        }
        if (row.protectedAuthority) {
            params.pbProxyEnAuthority = protectedBytes;
            params.uiProxyEnAuthoritySize = sizeof protectedBytes;
        }
        params.invokedByStr = "tc";
        ASSERT_EQ(0, agent->SendStartParams(params));
    }
    ASSERT_TRUE(client.waitFor([&] { return framesWithId(MESSAGE_ID_STARTPARMS).size() == std::size(rows); }));
    const auto frames = framesWithId(MESSAGE_ID_STARTPARMS);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> expected{"profileName", "vpnType", "proxyType"};
        expected.insert(expected.end(), rows[i].middle.begin(), rows[i].middle.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        std::vector<std::string> order;
        for (const auto& attr : frames[i].get_child("attrs")) {
            order.push_back(attr.first);
        }
        EXPECT_EQ(expected, order);
    }
    EXPECT_EQ("vpn-user@example", frames[0].get<std::string>("attrs.ikeIdentity", ""));
    EXPECT_EQ("1", frames[0].get<std::string>("attrs.proxyPassword.matches", ""));
    EXPECT_EQ("clear-authority", frames[1].get<std::string>("attrs.proxyAuthority", ""));
}

TEST_F(AgentIfcTest, ClearStartParamsKeepsTheFriendlyName)
{
    AgentIfc::START_PARAMS params;
    params.tstrSGCookie = "cookie-1";
    params.tstrSGFriendlyHostName = "Corporate";
    params.vpnType = PROTOCOL_TYPE_IPSEC;
    params.uiProxyEnUserSize = 4;
    AgentIfc::ClearStartParams(params);
    EXPECT_TRUE(params.tstrSGCookie.empty());
    EXPECT_EQ("Corporate", params.tstrSGFriendlyHostName);
    EXPECT_EQ(PROTOCOL_TYPE_UNKNOWN, params.vpnType);
    EXPECT_EQ(0, params.uiProxyEnUserSize);
}

// The cookie and the proxy credentials leave nothing behind in their storage,
// not even the tail of a longer value a shrink in place (an unescaped cookie)
// left beyond the end; the other texts are only emptied.
TEST(AgentIfcStartParams, ClearingWipesTheCredentialsStorageAndAll)
{
    const std::string secret = "secret-value-long-enough-to-live-on-the-heap-0123456789";
    const struct {
        const char* name;
        std::string AgentIfc::START_PARAMS::*field;
    } rows[] = {
        {"cookie", &AgentIfc::START_PARAMS::tstrSGCookie},
        {"proxy user", &AgentIfc::START_PARAMS::tstrProxyUser},
        {"proxy password", &AgentIfc::START_PARAMS::tstrProxyPswd},
        {"proxy authority", &AgentIfc::START_PARAMS::tstrProxyAuthority},
    };
    for (const auto& row : rows) {
        AgentIfc::START_PARAMS params;
        std::string& text = params.*row.field;
        text = secret;
        text.resize(6);  // what unescaping does to a cookie: shorter, same storage
        const char* storage = text.data();
        const size_t capacity = text.capacity();
        AgentIfc::ClearStartParams(params);
        EXPECT_TRUE(text.empty()) << row.name;
        ASSERT_EQ(storage, text.data()) << row.name;  // cleared in place, so the bytes can be looked at
        EXPECT_EQ(std::string(capacity, '\0'), std::string(storage, capacity)) << row.name;
    }
}

TEST_F(AgentIfcTest, ConnectHostAnswerIsMatchedToItsHostAndStaleAnswersAreDropped)
{
    startAgent(R"({"connectHost": {"primaryAddress": "127.0.0.2", "deviceName": "box"}})");
    ASSERT_TRUE(attachCli());
    ASSERT_EQ(0, agent->notifyAgentOfConnectHost("vpn.example", "corp.xml", "SSL", false));
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer = agent->getAgentNotifyConnectResponse();
    EXPECT_TRUE(answer.bValidResponse);
    EXPECT_TRUE(answer.bConnectContinue);
    EXPECT_EQ("vpn.example", answer.tstrHostAddress);
    EXPECT_EQ("127.0.0.2", answer.tstrPrimaryHostIPAddr);
    EXPECT_EQ("box", answer.tstrDeviceName);
    const auto notices = framesWithId(MESSAGE_ID_NAPT_CONNECT_HOST);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("PST_NO_PROXY", notices[0].get<std::string>("attrs.proxySettingType", ""));

    // An answer nobody waits for (another host, or after the wait) changes nothing.
    long status = 0;
    CIpcResponseInfo routing(nullptr, 1, 1);
    CNotifyAgentPreTunnelTlv stale(status, MESSAGE_ID_NAPT_CONNECT_HOST, routing);
    ASSERT_EQ(0, status);
    ASSERT_EQ(0, stale.SetHostAddress("other.example"));
    ASSERT_EQ(0, stale.SetProxyString(""));
    ASSERT_EQ(0, stale.SetHostRequiresProxyWithAlwaysOn(false));
    ASSERT_EQ(0, stale.SetHostMightRequireProxyWithAlwaysOn(false));
    ASSERT_EQ(0, stale.SetConnectContinue(false));
    agent->activateAgentConnectNotifyResponseEvent(stale);
    EXPECT_EQ("vpn.example", agent->getAgentNotifyConnectResponse().tstrHostAddress);
    EXPECT_TRUE(logged("Dropping a connect-host answer for 'other.example'"));
}

// A fixed system proxy is named in the connect-host notice: the proxy
// without the credentials written in front of it, the bypass list as it is.
TEST_F(AgentIfcTest, AFixedSystemProxyGoesToTheAgentWithoutItsCredentials)
{
    startAgent(R"({"connectHost": {"primaryAddress": "127.0.0.2"}})");
    ASSERT_TRUE(attachCli());
    const char* const names[] = {"https_proxy", "no_proxy"};
    std::string saved[2];
    bool wasSet[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        if (const char* value = std::getenv(names[i])) {
            wasSet[i] = true;
            saved[i] = value;
        }
    }
    setenv("https_proxy", "http://alice:s3cret@proxy.example:3128", 1);
    setenv("no_proxy", "localhost,.corp.example", 1);
    const long status = agent->notifyAgentOfConnectHost("vpn.example", "corp.xml", "SSL", false);
    for (int i = 0; i < 2; ++i) {
        if (wasSet[i]) {
            setenv(names[i], saved[i].c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
    ASSERT_EQ(0, status);
    const auto notices = framesWithId(MESSAGE_ID_NAPT_CONNECT_HOST);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("PST_FIXED_LOCAL", notices[0].get<std::string>("attrs.proxySettingType", ""));
    EXPECT_EQ("proxy.example:3128", notices[0].get<std::string>("attrs.proxyServers", ""));
    EXPECT_EQ("localhost,.corp.example", notices[0].get<std::string>("attrs.proxyBypass", ""));
    EXPECT_FALSE(logged("s3cret"));
}

TEST_F(AgentIfcTest, ConnectHostWithoutAnswerTimesOut)
{
    startAgent(R"({"connectHost": {"ignore": true}})");
    ASSERT_TRUE(attachCli());
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, agent->notifyAgentOfConnectHost("vpn.example", "corp.xml", "SSL", false));
}

TEST_F(AgentIfcTest, SingleSignOnDecodingWaitsForItsOwnAnswer)
{
    startAgent("");
    ASSERT_TRUE(attachCli());
    std::string decoded;
    ASSERT_EQ(0, agent->decodeSSOToken("token-1", decoded));
    EXPECT_EQ("decoded:token-1", decoded);
    // A late answer to an earlier request does not answer the next one.
    agent->onSSOTokenDecoded("decoded:stale");
    ASSERT_EQ(0, agent->decodeSSOToken("token-2", decoded));
    EXPECT_EQ("decoded:token-2", decoded);
}

TEST_F(AgentIfcTest, ProxyAnswerWithoutAHeldRequestGivesAFailureNotice)
{
    startAgent("");
    ASSERT_TRUE(attachCli());
    ConnectPromptInfo prompt(std::string("Connect"));
    prompt.setConnectPromptType(CREDENTIALS);
    agent->sendResponse(prompt);  // not a proxy prompt: ignored
    EXPECT_TRUE(client.notices().empty());
    prompt.setConnectPromptType(PROXY);
    agent->sendResponse(prompt);
    EXPECT_EQ(1u, client.noticeCount("Unable to process remote proxy request.  Please try again."));
    EXPECT_TRUE(framesWithId(MESSAGE_ID_PROXYAUTH).empty());
}

TEST_F(AgentIfcTest, AgentRequestsReachTheClientInterface)
{
    client.modes = CLI;
    startAgent(R"({"afterFirstState": [{"kind": "connectFailure", "reason": 1}, {"kind": "initiateConnect"}]})");
    ASSERT_TRUE(makeAgent().AgentAttach(true, false));
    ASSERT_TRUE(client.waitFor([&] { return !client.connects().empty(); }));
    EXPECT_EQ("default.example", client.connects().front());
    // The request is no longer pending once the connect it started returns,
    // which is just after the client recorded it.
    EXPECT_TRUE(client.waitFor([&] { return !agent->isConnectRequestPending(); }));
    EXPECT_EQ(CFR_HOST_UNREACHABLE, agent->GetConnectionFailure(true));
    EXPECT_EQ(CFR_NONE, agent->GetConnectionFailure(true));
}

TEST_F(AgentIfcTest, ReadersOnOtherThreadsWhileStatesArrive)
{
    std::string pushes;
    for (int i = 0; i < 20; ++i) {
        pushes += std::string(i == 0 ? "" : ",") + R"({"kind": "state", "state": ")" +
                  (i % 2 == 0 ? "connected" : "disconnected") + R"("})";
    }
    startAgent(R"({"sessionInfo": {"sgHostName": "vpn.example"}, "afterFirstState": [)" + pushes + "]}");
    ASSERT_TRUE(attachCli());
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                agent->getCurrentState();
                agent->getStateText();
                agent->isConnectedToAgent();
                agent->getStats();
                agent->isTunnelActive();
            }
        });
    }
    // UNKNOWN as the thread starts, the first state, then the twenty pushed.
    ASSERT_TRUE(client.waitFor([&] { return client.states().size() >= 22; }));
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(STATE_DISCONNECTED, agent->getCurrentState());
}

}  // namespace
