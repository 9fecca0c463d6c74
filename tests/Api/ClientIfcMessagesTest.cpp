// The core's routing of agent messages to their owners, the tunnel-group
// switch inside a pending prompt, the single sign-on token of an external
// browser, the enrollment answers outside an enrollment, and the
// proxy-credentials prompt, on a core of its own with real frames and the
// real event manager.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Api/AgentIfc.h"
#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/TLV/CIpcMessage.h"
#include "CoreFixture.h"
#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/ConnectMgrInspector.h"
#include "support/IpcFrames.h"
#include "support/TimeoutScale.h"

namespace {

using corefixture::CoreTest;

class ClientIfcMessagesTest : public CoreTest {
protected:
    void SetUp() override { makeCore(); }

    // An agent message of that id with no attributes, as the transport
    // hands one over.
    static testsupport::Frame message(uint8_t id) { return testsupport::received(testsupport::ipcFrame(id, 1, {})); }

    // A gateway form with a group list of two groups and a password field.
    static ConnectPromptInfo groupForm()
    {
        ConnectPromptInfo form("Connect");
        form.setConnectPromptType(CREDENTIALS);
        form.addPromptEntry(new PromptEntry(PromptEntry::GroupList, "Group:", Prompt_Combo, "Staff",
                                            ApiStringMap{{"Staff", "staff"}, {"Lab", "lab"}}));
        form.addPromptEntry(new PromptEntry("password", "Password:", Prompt_Password, "",
                                            PromptEntryBase::EmptyLabelValues));
        return form;
    }

    static ConnectPromptInfo ssoForm(bool externalBrowser, const std::string& token)
    {
        ConnectPromptInfo form("Connect");
        form.setConnectPromptType(SINGLESIGNON);
        PromptEntry* sso = new PromptEntry("sso_token", "", Prompt_SSO, "", PromptEntryBase::EmptyLabelValues);
        PromptEntryBase::SingleAttributes attributes;
        attributes.SSOIsExternalBrowser = externalBrowser;
        sso->setSingleAttributes(attributes);
        if (!token.empty()) {
            sso->setValue(token);
        }
        form.addPromptEntry(sso);
        return form;
    }
};

TEST_F(ClientIfcMessagesTest, EachMessageIdGoesToItsOwner)
{
    enum Owner { ConnectionManager, EnrollmentClient, Nobody };
    struct Case {
        uint8_t id;
        Owner owner;
    };
    const Case cases[] = {
        {24, ConnectionManager},  // user authentication
        {25, ConnectionManager},  // downloader arguments
        {28, ConnectionManager},  // redirect
        {34, ConnectionManager},  // certificate expiry warning
        {38, ConnectionManager},  // downloader arguments, management tunnel
        {27, EnrollmentClient},   // enrollment
        {29, Nobody},             // key exchange: the IPC thread's own
        {26, Nobody},             // downloader arguments answer: outbound only
        {0, Nobody},
        {45, Nobody},
        {200, Nobody},
    };
    ConnectMgr& mgr = *core->getConnectMgr();
    // An IPsec session with the tunnel down needs nothing of a gateway
    // exchange for the downloader's answer.
    ConnectMgrInspector::setConnectionType(mgr, ConnectMgr::CONNTYPE_IPSEC);
    core->getAgentIfc(true)->setCurrentState(STATE_DISCONNECTED);
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        env.log.clear();
        const size_t before = ConnectMgrInspector::queuedMessages(mgr);
        testsupport::Frame frame = message(c.id);
        ASSERT_TRUE(frame);

        const bool handled = core->handleIpcMessage(frame.get());

        // Downloader requests are answered at once; the others wait on the
        // manager's queue for its thread (not running here).
        const bool answeredAtOnce =
            env.log.has("Answering the downloader's arguments request (id " + std::to_string(c.id) + ")");
        const size_t handedToManager = ConnectMgrInspector::queuedMessages(mgr) - before + (answeredAtOnce ? 1 : 0);
        const std::string unknown = "Unknown IPC message ID '" + std::to_string(c.id) + "'";
        switch (c.owner) {
        case ConnectionManager:
            EXPECT_TRUE(handled);
            EXPECT_EQ(1u, handedToManager);
            EXPECT_FALSE(env.log.has(unknown));
            break;
        case EnrollmentClient:
            // The enrollment client refuses today; its refusal is the core's.
            EXPECT_FALSE(handled);
            EXPECT_EQ(0u, handedToManager);
            EXPECT_TRUE(env.log.has("SCEPIfc::processIpcMessage"));
            EXPECT_FALSE(env.log.has(unknown));
            break;
        case Nobody:
            EXPECT_FALSE(handled);
            EXPECT_EQ(0u, handedToManager);
            EXPECT_EQ(1u, env.log.count(unknown));
            break;
        }
    }
    EXPECT_FALSE(core->handleIpcMessage(nullptr));
}

TEST_F(ClientIfcMessagesTest, TunnelGroupIsChosenInsideThePendingForm)
{
    EventMgr& events = *core->getEventMgr();
    attachEvents();

    // Nothing pending: nothing to choose in.
    EXPECT_FALSE(core->setNewTunnelGroup("Lab"));
    EXPECT_TRUE(env.log.has("setNewTunnelGroup failed: NULL ConnectPromptInfo"));

    core->setUserPrompt(groupForm());
    deliver();
    ASSERT_NE(nullptr, events.getPendingConnectPromptInfo());

    // A group the list does not offer changes nothing.
    EXPECT_FALSE(core->setNewTunnelGroup("Contractors"));
    EXPECT_TRUE(env.log.has("ConnectPromptInfo::setTunnelGroup failed"));
    EXPECT_EQ("Staff", events.getPendingConnectPromptInfo()->getPromptEntry(PromptEntry::GroupList)->getValue());

    EXPECT_TRUE(core->setNewTunnelGroup("Lab"));
    deliver();
    const ConnectPromptInfo* shown = events.getPendingConnectPromptInfo();
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ("Lab", shown->getPromptEntry(PromptEntry::GroupList)->getValue());
    EXPECT_EQ("lab", shown->getPromptEntry(PromptEntry::GroupList)->getTrueValue());
    EXPECT_EQ(2u, shown->countPromptEntry());
    EXPECT_FALSE(env.log.has("New tunnel group requested"));
}

TEST_F(ClientIfcMessagesTest, AggregateAuthenticationGroupSwitchNeedsAnAttachedService)
{
    // The gateway exchange, not the form, takes the group; before attach
    // there is none.
    ConnectMgrInspector::setAggAuthInUse(*core->getConnectMgr(), true);
    EXPECT_FALSE(core->setNewTunnelGroup("Lab"));
    EXPECT_TRUE(env.log.has("called when API service not ready"));
    EXPECT_FALSE(env.log.has("setNewTunnelGroup failed: NULL ConnectPromptInfo"));
    EXPECT_FALSE(env.log.has("New tunnel group requested"));
}

TEST_F(ClientIfcMessagesTest, SingleSignOnTokenIsDecodedOnlyForAnExternalBrowser)
{
    // No current answer, and an answer without a sign-on field.
    ClientIfcInternalTestPeer::setCurrentPrompt(*core, groupForm());
    EXPECT_FALSE(core->decodeSSOToken());
    EXPECT_TRUE(env.log.has("Unexpected null SSO entry"));

    // An embedded browser's field holds the token itself.
    ClientIfcInternalTestPeer::setCurrentPrompt(*core, ssoForm(false, "embedded-token"));
    EXPECT_TRUE(core->decodeSSOToken());
    EXPECT_EQ("embedded-token",
              ClientIfcInternalTestPeer::currentPrompt(*core)->getFirstPromptEntryOfType(Prompt_SSO)->getValue());

    ClientIfcInternalTestPeer::setCurrentPrompt(*core, ssoForm(true, ""));
    EXPECT_FALSE(core->decodeSSOToken());
    EXPECT_TRUE(env.log.has("Unexpected null SSO token value"));

    // The agent decodes; without it the value stays as it came.
    env.log.clear();
    ClientIfcInternalTestPeer::setCurrentPrompt(*core, ssoForm(true, "encoded-token"));
    EXPECT_FALSE(core->decodeSSOToken());
    EXPECT_TRUE(env.log.has("AgentIfc::decodeSSOToken"));
    EXPECT_EQ("encoded-token",
              ClientIfcInternalTestPeer::currentPrompt(*core)->getFirstPromptEntryOfType(Prompt_SSO)->getValue());
    EXPECT_FALSE(env.log.has("encoded-token"));
}

TEST_F(ClientIfcMessagesTest, EnrollmentAnswersOutsideAnEnrollment)
{
    core->linuxCertImportWarnUserResponse(true);
    EXPECT_TRUE(env.log.has("Unexpected cert warning response"));
    EXPECT_FALSE(env.log.has("SCEPIfc::ProcessImportCert"));

    core->setOperatingMode(SCEPMode);
    env.log.clear();
    core->linuxCertImportWarnUserResponse(false);
    EXPECT_FALSE(env.log.has("Unexpected cert warning response"));
    EXPECT_TRUE(env.log.has("SCEPIfc::ProcessImportCert"));
    // During an enrollment only the answer to its own prompt is its: a login
    // form answered meanwhile is the gateway's.
    ConnectPromptInfo enrollment = groupForm();
    enrollment.setEnrollmentRequest(true);
    ClientIfcInternalTestPeer::setCurrentPrompt(*core, enrollment);
    EXPECT_TRUE(core->isSCEPRedirect());
    ClientIfcInternalTestPeer::setCurrentPrompt(*core, groupForm());
    EXPECT_FALSE(core->isSCEPRedirect());
    core->unsetOperatingMode(SCEPMode);
    ClientIfcInternalTestPeer::setCurrentPrompt(*core, enrollment);
    EXPECT_FALSE(core->isSCEPRedirect());

    // Enrollment not chosen in the answer: not an enrollment redirect.
    ClientIfcInternalTestPeer::setCurrentPrompt(*core, groupForm());
    EXPECT_FALSE(core->isSCEPRedirect());

    // Before attach nobody can be warned: nothing is posted to the manager's
    // thread (not running here), the import is refused instead (none is
    // pending here). The enrolled certificate goes to the manager.
    env.log.clear();
    core->linuxCertImportWarnUser();
    EXPECT_FALSE(env.log.has("NULL object. Cannot establish a connection at this time."));
    core->setEnrollClientCert(nullptr);
    // The manager takes the enrolled certificate over and releases it (a
    // leak fails the sanitized run).
    core->setEnrollClientCert(new CertObj(std::string(40, 'A'), CertObj::ClientCertificate, false));
    EXPECT_FALSE(core->requestImportLocalization("de", {1, 2, 3}));
}

// The posture token's verdict is the current conversation's.
TEST_F(ClientIfcMessagesTest, PostureTokenVerdictComesFromTheConversation)
{
    ConnectIfcData& data = ConnectMgrInspector::data(*core->getConnectMgr());
    EXPECT_FALSE(core->IsRlmTokenVerified());
    data.setRLMTokenVerified();
    EXPECT_TRUE(core->IsRlmTokenVerified());
    data.clearRLMTokenVerified();
    EXPECT_FALSE(core->IsRlmTokenVerified());
}

TEST_F(ClientIfcMessagesTest, EnrollmentChosenInTheFormNeedsAProfileWithEnrollmentData)
{
    env.profile("enroll.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <CertificateEnrollment><CertificateSCEP/></CertificateEnrollment>
  </ClientInitialization>
  <ServerList>
    <HostEntry><HostName>Enroll</HostName><HostAddress>enroll.example.com</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)");
    loadProfile("enroll.xml", true);
    ConnectPromptInfo answer = groupForm();
    answer.setUseEnrollmentCA(true);
    ClientIfcInternalTestPeer::setCurrentPrompt(*core, answer);

    struct Case {
        const char* host;
        bool redirect;
    };
    const Case cases[] = {{"enroll.example.com", true}, {"vpn.example.com", false}, {"unknown.example.com", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        core->getConnectMgr()->SetConnectHost(c.host);
        EXPECT_EQ(c.redirect, core->isSCEPRedirect());
    }

    // Outside an enrollment the agent is asked to enroll for the host, and so
    // it is for a gateway's form answered during one; the enrollment's own
    // prompt goes to the enrollment client. All refuse today.
    core->processSCEPRedirect();
    EXPECT_TRUE(env.log.has("SCEPIfc::InformatAgentManualRequest"));
    EXPECT_FALSE(env.log.has("SCEPIfc::ProcessSCEPInfoFromPrompt"));
    core->setOperatingMode(SCEPMode);
    core->processSCEPRedirect();
    EXPECT_FALSE(env.log.has("SCEPIfc::ProcessSCEPInfoFromPrompt"));
    answer.setEnrollmentRequest(true);
    ClientIfcInternalTestPeer::setCurrentPrompt(*core, answer);
    core->processSCEPRedirect();
    EXPECT_TRUE(env.log.has("SCEPIfc::ProcessSCEPInfoFromPrompt"));
}

TEST_F(ClientIfcMessagesTest, ProxyPromptShowsTheErrorTextItWasGiven)
{
    struct Case {
        const char* given;
        const char* shown;
    };
    const Case cases[] = {
        {"Proxy authentication failed. Check the user name and password.",
         "Proxy authentication failed. Check the user name and password."},
        {"", "Proxy requires authentication"},
    };
    attachEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ProxyIfc proxy(NTLMProxy, true);
        proxy.setProxyHostData("127.0.0.1", "3128");
        proxy.setProxyRealm("corp");
        proxy.setProxyMessage("Proxy requires authentication");

        core->setProxyAuthPrompts(&proxy, c.given);
        deliver();

        const ConnectPromptInfo* shown = core->getEventMgr()->getPendingConnectPromptInfo();
        ASSERT_NE(nullptr, shown);
        EXPECT_EQ(PROXY, shown->getConnectPromptType());
        EXPECT_EQ(c.shown, shown->getMessage());
        EXPECT_TRUE(shown->isAgentRequest());
        std::list<std::string> names;
        shown->getListPromptNames(names);
        EXPECT_EQ((std::list<std::string>{"proxyhostdata", "proxyrealm", "proxyuser", "proxypswd", "proxyauthority"}),
                  names);
        EXPECT_EQ(ENABLED, shown->getSubmitButtonState());
    }
    core->setProxyAuthPrompts(nullptr, "ignored");
    EXPECT_TRUE(env.log.has("Unexpected null proxy"));
}

// ---- with the core attached to agent-sim

class AttachedCoreTest : public ClientIfcMessagesTest {
protected:
    void SetUp() override
    {
        const uint16_t port = agentPort.port();
        ASSERT_NE(0, port);
        setenv("QUILLON_TEST_AGENT_PORT", std::to_string(port).c_str(), 1);
        setenv("QUILLON_TEST_AGENT_UID", std::to_string(getuid()).c_str(), 1);
        setenv("QUILLON_TEST_TIMEOUT_SCALE", testsupport::TimeoutScaleText(0.05).c_str(), 1);
        TestSeams::Reload();
        ASSERT_TRUE(agentSim.start({"--log", env.home.path() + "/received.jsonl", "--state", "disconnected"},
                                   {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)}}));
        makeCore();
        ClientIfcInternalTestPeer::completeHandshake(*core);
        ASSERT_TRUE(core->attach(ClientType_CLI, true, true, true));
        loadProfile("corp.xml");
    }
    void TearDown() override
    {
        core.reset();
        agentSim.stop();
        for (const char* name : {"QUILLON_TEST_AGENT_PORT", "QUILLON_TEST_AGENT_UID", "QUILLON_TEST_TIMEOUT_SCALE"}) {
            unsetenv(name);
        }
        TestSeams::Reload();
    }

    // Held for the whole test, so that no other test's stand-in or client
    // takes the port between its choice and the agent's start.
    testsupport::ReservedLoopbackPort agentPort;
    testsupport::AgentSimProcess agentSim;
};

TEST_F(AttachedCoreTest, AggregateAuthenticationGroupGoesToTheGatewayExchange)
{
    ConnectMgr& mgr = *core->getConnectMgr();
    ConnectMgrInspector::setAggAuthInUse(mgr, true);
    struct Case {
        const char* name;
        bool alwaysOn;
        const char* host;
        bool accepted;
    };
    const Case cases[] = {
        {"any gateway", false, "other.example.com", true},
        {"always-on, profile gateway", true, "vpn.example.com", true},
        {"always-on, gateway outside the profiles", true, "other.example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.log.clear();
        if (c.alwaysOn) {
            core->setOperatingMode(AlwaysOnVpn);
        } else {
            core->unsetOperatingMode(AlwaysOnVpn);
        }
        // An SSL authentication in progress with this host, as the connect
        // sequence leaves it.
        mgr.SetConnectHost(c.host);
        ConnectMgrInspector::setConnectionType(mgr, ConnectMgr::CONNTYPE_SSL);
        mgr.setConnectGroup("");

        EXPECT_EQ(c.accepted, core->setNewTunnelGroup("Lab"));

        EXPECT_EQ(c.accepted, env.log.has("New tunnel group requested: Lab"));
        // The attempt's set-up takes the group into the first request
        // (cached there) and clears the request's own.
        if (c.accepted) {
            const std::string requested = mgr.getConnectGroup();
            EXPECT_TRUE(requested == "Lab" || mgr.getAggAuthCachedConnectGroup() == "Lab");
            // The next case sets the group again; this attempt's set-up must
            // have taken and cleared it by then, or it would take the next
            // case's group away.
            for (int i = 0; i < 2000 && !mgr.getConnectGroup().empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ("Lab", mgr.getAggAuthCachedConnectGroup());
        } else {
            EXPECT_EQ("", mgr.getConnectGroup());
        }
        EXPECT_EQ(!c.accepted, env.log.has("Connections to this secure gateway are not permitted."));
    }
}

// The link is what counts, not that it was up once: a group switch asked
// after the agent went away is refused before it reaches the exchange, and
// the user is told the service is unavailable.
TEST_F(AttachedCoreTest, RequestsWithTheAgentLinkDownAreRefusedAsServiceUnavailable)
{
    ConnectMgr& mgr = *core->getConnectMgr();
    ConnectMgrInspector::setAggAuthInUse(mgr, true);
    mgr.SetConnectHost("vpn.example.com");
    ConnectMgrInspector::setConnectionType(mgr, ConnectMgr::CONNTYPE_SSL);
    mgr.setConnectGroup("");
    AgentIfc* agent = core->getAgentIfc(true);
    ASSERT_NE(nullptr, agent);
    agentSim.stop();
    const auto deadline = std::chrono::steady_clock::now() + testsupport::Patience(20000);
    while (agent->IsIpcConnected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(agent->IsIpcConnected());
    env.log.clear();

    EXPECT_FALSE(core->setNewTunnelGroup("Lab"));

    EXPECT_TRUE(env.log.has("Tunnel group selection - no connect"));
    EXPECT_TRUE(env.log.has("Connect capability is unavailable because the VPN service is unavailable."));
    EXPECT_FALSE(env.log.has("New tunnel group requested: Lab"));
    EXPECT_EQ("", mgr.getConnectGroup());

    // A connect is told the same reason: no other application holds the
    // capability.
    env.log.clear();
    EXPECT_FALSE(core->connect("vpn.example.com", CO_USER));
    EXPECT_TRUE(env.log.has("Connect button - no connect"));
    EXPECT_TRUE(env.log.has("Connect capability is unavailable because the VPN service is unavailable."));
    EXPECT_FALSE(env.log.has("Another Tavik Quillon application acquired it"));
}

TEST_F(AttachedCoreTest, ExternalBrowserTokenIsDecodedByTheAgent)
{
    ClientIfcInternalTestPeer::setCurrentPrompt(*core, ssoForm(true, "encoded-token"));
    EXPECT_TRUE(core->decodeSSOToken());
    // agent-sim answers with the token it was sent behind a fixed prefix.
    EXPECT_EQ("decoded:encoded-token",
              ClientIfcInternalTestPeer::currentPrompt(*core)->getFirstPromptEntryOfType(Prompt_SSO)->getValue());
    EXPECT_FALSE(env.log.has("decoded:encoded-token"));
}

}  // namespace
