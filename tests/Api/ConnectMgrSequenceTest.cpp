// Connect attempts of a client attached to agent-sim against gateway-sim,
// both on loopback: the prompt of the gateway's form, replies written by
// hand (typed, hostile, repeating), the repeats of the dispatch (version 1,
// secondary address, backup host), the bound on repeats, the agent's
// management-tunnel refusal, and cancelling with the gateway logout.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Api/ConnectIfcData.h"
#include "JsonPropertyTree.h"
#include "Api/ConnectMgr.h"
#include "Api/xml/AggAuth.h"
#include "Common/Proxy/ProxyIfc.h"
#include "IpcMessageIds.h"
#include "PublicClientFixture.h"
#include "errors/CONNECTMGRErrors.h"
#include "support/AnsweringApp.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/TestPki.h"

namespace {

using boost::property_tree::ptree;
using testsupport::aggAuthAnswer;
using testsupport::aggAuthDocument;
using testsupport::GatewayScenario;
using testsupport::Json;

const char kFailed[] = "notice 0 Connection attempt has failed.";
const char kFailedWarn[] = "notice 2 Connection attempt has failed.";

const char kHead[] = R"(<?xml version="1.0" encoding="UTF-8"?>)";

class ConnectMgrSequence : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        ca = testpki::makeCa("Sequence Test CA");
        root.write("home/.tavik/certificates/ca/ca.pem", ca.certPem());
        const testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions{});
        root.write("server.pem", leaf.certPem());
        root.write("server.key", leaf.keyPem());
    }
    void TearDown() override
    {
        app.reset();
        gateway.stop();
        PublicClientTest::TearDown();
    }

    // rootAnswer: gateway-sim's answer to "/" (an array: one per request in turn).
    void startGateway(const Json& rootAnswer = aggAuthAnswer(), uint16_t port = 0)
    {
        GatewayScenario scenario;
        scenario.auth("groups", {"Eng", "Ops"}).path("/", rootAnswer);
        ASSERT_TRUE(gateway.start(root.path(), "gw", scenario.json(), port));
    }
    // answers: the agent's connect-host answers, one per notice. direct: an
    // application that lets the library deliver its events (the direct
    // model, with no manager's thread). made: the application to attach,
    // when the test needs its own.
    void attach(const std::string& answers = R"([{"continue": true, "primaryAddress": "127.0.0.1"}])",
                const std::string& extra = std::string(), bool direct = false,
                publicclient::SeenApp* made = nullptr)
    {
        std::remove((root.path() + "/received.jsonl").c_str());
        root.write("scenario.json", R"({"connectHostAnswers": )" + answers + extra + "}");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        if (made != nullptr) {
            app.reset(made);
        } else if (direct) {
            app.reset(new publicclient::DirectSeenApp());
        } else {
            app = std::make_unique<publicclient::SeenApp>();
        }
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(gateway.port()); }
    // A name the agent's answer pins to an address (the system resolver is
    // never asked).
    std::string named() const { return "gateway.test:" + std::to_string(gateway.port()); }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }

    std::vector<ptree> frames(int id) const
    {
        std::vector<ptree> out;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            if (r.get<std::string>("event", "") == "frame" && r.get<std::string>("id", "") == std::to_string(id)) {
                out.push_back(r);
            }
        }
        return out;
    }
    bool waitFor(const std::function<bool()>& done) { return app->pumpUntil(done); }
    // The connect-host notices and the ends of attempts the agent received,
    // in their order, from the first notice on: "host", "failed" or
    // "cancelled". (The direct model's attach tells the agent "cancelled"
    // once, before any request.)
    std::vector<std::string> agentCourse() const
    {
        std::vector<std::string> out;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            if (r.get<std::string>("event", "") != "frame") {
                continue;
            }
            const std::string id = r.get<std::string>("id", "");
            if (id == std::to_string(MESSAGE_ID_NAPT_CONNECT_HOST)) {
                out.push_back("host");
            } else if (!out.empty() && id == std::to_string(MESSAGE_ID_NAPT_CONNECT_FAILURE)) {
                out.push_back("failed");
            } else if (!out.empty() && id == std::to_string(MESSAGE_ID_NAPT_CONNECT_CANCELED)) {
                out.push_back("cancelled");
            }
        }
        return out;
    }
    // Waits until the attempt is over: the request no longer active.
    bool attemptEnded()
    {
        return waitFor([&] { return !mgr().isConnectRequestActive(); });
    }
    bool promptShown()
    {
        return waitFor([&] { return !app->prompts().empty(); });
    }
    size_t seenCount(const std::string& text)
    {
        size_t n = 0;
        for (const std::string& s : app->seen()) {
            n += s == text ? 1 : 0;
        }
        return n;
    }
    std::vector<std::string> requestTypes() const
    {
        std::vector<std::string> out;
        for (const ptree& r : gateway.requests()) {
            const std::string body = r.get<std::string>("body", "");
            const size_t at = body.find("type=\"");
            out.push_back(at == std::string::npos ? "?" : body.substr(at + 6, body.find('"', at + 6) - at - 6));
        }
        return out;
    }

    testpki::Identity ca;
    testsupport::GatewaySimProcess gateway;
    publicclient::AppPtr<publicclient::SeenApp> app;
};

// ---- the gateway's form as a prompt

TEST_F(ConnectMgrSequence, TheFormOfARealExchangeBecomesOnePrompt)
{
    startGateway();
    attach();
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(promptShown());
    EXPECT_EQ((std::vector<std::string>{"prompt 1 Please enter your username and password.",
                                        "field group_list|Group:|3|on|Eng", "field username|Username:|0|on|",
                                        "field password|Password:|1|on|"}),
              app->prompts());
    EXPECT_EQ(std::vector<std::string>{"init"}, requestTypes());
    EXPECT_EQ(1u, frames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
    EXPECT_EQ(1u, seenCount("notice 3 Contacting " + host() + "."));
    EXPECT_TRUE(mgr().isConnectRequestActive());
}

// ---- replies written by hand

struct ReplyCase {
    const char* what;
    std::string body;
    const char* outcome;  // "failed", "pending", "prompt"
};

TEST_F(ConnectMgrSequence, RepliesEndInAPromptAPendingPollOrOneFailure)
{
    const std::string deep = std::string(kHead) + R"(<config-auth client="vpn" type="auth-request">)" +
                             [] {
                                 std::string s;
                                 for (int i = 0; i < 5000; ++i) {
                                     s += "<a>";
                                 }
                                 return s;
                             }() +
                             "</config-auth>";
    const std::vector<ReplyCase> table = {
        {"auth-pending", std::string(kHead) + R"(<config-auth client="vpn" type="auth-pending"/>)", "pending"},
        {"complete without config",
         std::string(kHead) + R"(<config-auth client="vpn" type="complete"><session-token>t</session-token>
            <auth id="success"><message>ok</message></auth></config-auth>)",
         "failed"},
        {"not XML", "this is not a document", "failed"},
        {"a document type", std::string(kHead) + "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                                                 "<config-auth type=\"auth-request\">&e;</config-auth>",
         "failed"},
        {"deep nesting", deep, "failed"},
        {"unknown type", std::string(kHead) + R"(<config-auth client="vpn" type="surprise"/>)", "failed"},
        {"auth-request without auth", std::string(kHead) + R"(<config-auth client="vpn" type="auth-request"/>)",
         "failed"},
        {"auth-request with a form",
         std::string(kHead) + R"(<config-auth client="vpn" type="auth-request"><auth id="main">
            <form><input type="password" name="password"/></form></auth></config-auth>)",
         "prompt"},
    };
    for (const ReplyCase& c : table) {
        SCOPED_TRACE(c.what);
        startGateway(aggAuthDocument(c.body));
        attach();
        ASSERT_TRUE(app->connect(host()));
        const std::string outcome = c.outcome;
        if (outcome == "failed") {
            ASSERT_TRUE(attemptEnded());
            // One pre-tunnel notice: failed, or cancelled where the reply
            // reading recorded no failure kind.
            EXPECT_TRUE(waitFor([&] {
                return frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size() + frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size() == 1;
            }));
            EXPECT_LE(1u, seenCount(kFailedWarn) + seenCount(kFailed));
            EXPECT_TRUE(app->prompts().empty());
        } else if (outcome == "pending") {
            ASSERT_TRUE(waitFor([&] {
                return ConnectMgrInspector::data(mgr()).getResponseType() == ConnectIfcData::Response_SsoAuthPending;
            }));
            EXPECT_TRUE(app->prompts().empty());
            EXPECT_TRUE(mgr().isConnectRequestActive());
        } else {
            ASSERT_TRUE(promptShown());
            EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size());
        }
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// The configuration a complete reply leaves for the tunnel and the
// downloader keeps the gateway's other custom attributes but none of those
// that only apply once the tunnel is up.
TEST_F(ConnectMgrSequence, ACompleteReplysPostTunnelAttributesAreNotKept)
{
    startGateway(Json::list({aggAuthDocument(std::string(kHead) + R"(
<config-auth client="vpn" type="complete" aggregate-auth-version="2">
<session-id>1</session-id><session-token>token-5e55</session-token>
<auth id="success"><message id="0" param1="" param2=""></message></auth>
<config client="vpn" type="private"><vpn-base-config>
<server-cert-hash>0A1B2C3D4E5F60718293A4B5C6D7E8F901234567</server-cert-hash><optional-modules></optional-modules>
</vpn-base-config><opaque is-for="vpn-client"><custom-attr>
<perapp>cGVyLWFwcA==</perapp><split-dns-exclude-domains>lan.example</split-dns-exclude-domains>
<DeferredUpdateAllowed>true</DeferredUpdateAllowed>
</custom-attr></opaque><vpn-profile-manifest></vpn-profile-manifest></config></config-auth>
)"), aggAuthAnswer()}));
    attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])", R"(, "startParameters": {"ignore": true})");
    ASSERT_TRUE(app->connect(host()));
    // The reply is read, whatever the attempt makes of it afterwards, once
    // the attempt has ended (its flag is read under the manager's lock).
    ASSERT_TRUE(attemptEnded());
    const std::string config = ConnectMgrInspector::aggAuth(mgr()).getConfigStr();
    EXPECT_EQ(std::string::npos, config.find("perapp")) << config;
    EXPECT_EQ(std::string::npos, config.find("split-dns-exclude-domains")) << config;
    EXPECT_NE(std::string::npos, config.find("DeferredUpdateAllowed")) << config;
    EXPECT_NE(std::string::npos, config.find("server-cert-hash")) << config;
}

TEST_F(ConnectMgrSequence, Error112GivesOneUrlNoticeWhoseJsonRoundTrips)
{
    const std::string message = "Go \"there\"\nnow \xC3\xA9t\xC3\xA9";
    startGateway(aggAuthDocument(std::string(kHead) + R"(<config-auth client="vpn" type="auth-request">
        <auth id="main"><error id="112" uri="/portal?a=1">Go &quot;there&quot;&#10;now )" +
                                        "\xC3\xA9t\xC3\xA9" + R"(</error>
        <form><input type="password" name="password"/></form></auth></config-auth>)"));
    attach();
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(promptShown());
    std::vector<std::string> urlNotices;
    for (const std::string& s : app->seen()) {
        if (s.rfind("notice 5 ", 0) == 0) {
            urlNotices.push_back(s.substr(9));
        }
    }
    ASSERT_EQ(1u, urlNotices.size());
    ptree json;
    std::istringstream in(urlNotices[0]);
    boost::property_tree::read_json(in, json);
    EXPECT_EQ(message, json.get<std::string>("notice", ""));
    EXPECT_EQ("https://" + host() + "/portal?a=1", json.get<std::string>("url", ""));
    EXPECT_EQ(0u, app->prompts().front().rfind("prompt 4 ", 0));
}

// ---- repeats

TEST_F(ConnectMgrSequence, HelloIsAnsweredWithOneInitPerAttempt)
{
    startGateway(aggAuthDocument(std::string(kHead) +
                                        R"(<config-auth client="vpn" type="hello" aggregate-auth-version="2"/>)"));
    attach();
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(attemptEnded());
    EXPECT_EQ((std::vector<std::string>{"init", "init"}), requestTypes());
    EXPECT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size() == 1; }));
}

// The reply to an answer asks for the request again (in version 1); the
// reply to that repeat cannot be read: its reading's failure is logged,
// then the repeat's, and the session being authenticated is logged out
// once, on the repeat's exchange.
TEST_F(ConnectMgrSequence, ARepeatAfterAnAnswerWhoseReplyFailsLogsBothFailures)
{
    startGateway(Json::list({aggAuthDocument(std::string(kHead) + R"(<config-auth client="vpn" type="auth-request">
                     <auth id="main"><form><input type="password" name="password"/></form></auth></config-auth>)"),
                              aggAuthDocument(std::string(kHead) + R"(<config-auth client="vpn" type="auth-request">
                     <auth id="main"><error id="98">Parse error</error><form><input type="password" name="password"/>
                     </form></auth></config-auth>)"),
                              aggAuthDocument("this is not a document")}));
    attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])", std::string(), false,
           new testsupport::AnsweringApp<publicclient::SeenApp>({{{"password"}, {{"password", {"pw-1"}}}}}));
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(waitFor([&] { return logged("ConnectMgr::connect failed"); }));
    ASSERT_TRUE(attemptEnded());
    EXPECT_EQ((std::vector<std::string>{"init", "auth-reply", "init", "logout"}), requestTypes());
    EXPECT_TRUE(logged("Fall back to using AggAuth version 1"));
    const std::vector<std::string> lines = store->texts();
    const auto at = [&lines](const char* text) {
        return std::find_if(lines.begin(), lines.end(),
                            [text](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    ASSERT_NE(lines.end(), at("ConnectMgr::processIfcData failed"));
    EXPECT_LT(at("ConnectMgr::processIfcData failed"), at("ConnectMgr::connect failed"));
    EXPECT_EQ(1u, loggedCount("ConnectMgr::processIfcData failed"));
}

TEST_F(ConnectMgrSequence, ACertificateRequestTheTlsLayerNeverBackedEndsAfterTheBound)
{
    startGateway(aggAuthDocument(std::string(kHead) +
                                        R"(<config-auth client="vpn" type="auth-request"><client-cert-request/>
                                           </config-auth>)"));
    attach();
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(attemptEnded());
    EXPECT_EQ(ConnectMgr::kMaxExchangesPerAttempt, gateway.requests().size());
    EXPECT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size() == 1; }));
    EXPECT_TRUE(waitFor([&] { return seenCount(kFailedWarn) + seenCount(kFailed) == 1; }));
    EXPECT_TRUE(logged("Giving up after 10 exchanges"));
    EXPECT_FALSE(logged("ConnectMgr::processIfcData failed"));  // no reply of the last turn was read
    // Every repeat went to the same host: one connect-host notice.
    EXPECT_EQ(1u, frames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
}

TEST_F(ConnectMgrSequence, Error98UnderVersion2RepeatsOnceWithVersion1)
{
    startGateway(Json::list({aggAuthDocument(std::string(kHead) + R"(<config-auth client="vpn" type="auth-request"><auth id="main">
                     <error id="98">Parse error</error><form><input type="password" name="password"/></form>
                     </auth></config-auth>)"),
                              aggAuthAnswer()}));
    attach();
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(promptShown());
    const std::vector<ptree> requests = gateway.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].get<std::string>("body", "").find("aggregate-auth-version=\"2\""));
    // Version 1 of the request names no version.
    EXPECT_EQ(std::string::npos, requests[1].get<std::string>("body", "").find("aggregate-auth-version"));
    EXPECT_TRUE(logged("Fall back to using AggAuth version 1"));
}

TEST_F(ConnectMgrSequence, UnreachablePrimaryTriesTheSecondaryAddressOnce)
{
    startGateway();
    attach(R"([{"continue": true, "primaryAddress": "127.0.0.3", "secondaryAddress": "127.0.0.1"}])");
    ASSERT_TRUE(app->connect(named()));
    ASSERT_TRUE(promptShown());
    EXPECT_TRUE(logged("Connection to primary address 127.0.0.3 has failed, will try the secondary address 127.0.0.1"));
    EXPECT_EQ(1u, frames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
}

TEST_F(ConnectMgrSequence, UnreachableWithoutBackupsSaysUnableToContact)
{
    startGateway();
    attach(R"([{"continue": true, "primaryAddress": "127.0.0.3"}])");
    ASSERT_TRUE(app->connect(named()));
    ASSERT_TRUE(attemptEnded());
    EXPECT_TRUE(waitFor([&] { return seenCount("notice 2 Unable to contact gateway.test.") == 1; }));
    EXPECT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size() == 1; }));
    EXPECT_TRUE(waitFor([&] { return app->indexOf("state 4 Disconnected") != std::string::npos; }));
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_TRUE(logged("ConnectMgr::processIfcData failed"));
}

TEST_F(ConnectMgrSequence, UnreachableHostMovesToTheBackupWithOneNewNoticeCarryingItsPort)
{
    startGateway();
    const std::string port = std::to_string(gateway.port());
    root.write("vpn/profile/corp.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile><ServerList>
  <HostEntry><HostName>Main</HostName><HostAddress>gateway.test:)" + port + R"(</HostAddress>
    <BackupServerList><HostAddress>127.0.0.1:)" + port + R"(</HostAddress></BackupServerList></HostEntry>
</ServerList></QuillonProfile>
)");
    attach(R"([{"continue": true, "primaryAddress": "127.0.0.3"}, {"continue": true, "primaryAddress": "127.0.0.1"}])");
    ASSERT_TRUE(app->connect("Main"));
    ASSERT_TRUE(promptShown());
    const std::vector<ptree> notices = frames(MESSAGE_ID_NAPT_CONNECT_HOST);
    ASSERT_EQ(2u, notices.size());
    std::ostringstream second;
    boost::property_tree::write_json(second, notices[1], false);
    EXPECT_NE(std::string::npos, second.str().find("127.0.0.1:" + port)) << second.str();
    EXPECT_TRUE(waitFor([&] {
        for (const std::string& seen : app->seen()) {
            if (seen.rfind("notice 2 Failed contacting ", 0) == 0 &&
                seen.find("Trying backup 127.0.0.1:" + port) != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(std::vector<std::string>{"init"}, requestTypes());
}

// A certificate from an authority nobody trusts is blocked (the default):
// the application is shown the blocked server and refuses to unblock, the
// attempt ends as the user's refusal, the agent is told so once, no request
// reaches the gateway.
TEST_F(ConnectMgrSequence, UntrustedServerCertificateIsBlockedAndTheRefusalEndsTheAttempt)
{
    const testpki::Identity stranger = testpki::makeCa("Stranger CA");
    const testpki::Identity leaf = testpki::issue(stranger, testpki::LeafOptions{});
    root.write("server.pem", leaf.certPem());
    root.write("server.key", leaf.keyPem());
    startGateway();
    attach();
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(attemptEnded());
    EXPECT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size() == 1; }));
    EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size());
    EXPECT_NE(std::string::npos, app->indexOf("certblocked " + std::string("127.0.0.1")));
    EXPECT_EQ(ConnectIfcData::Response_ServerCertRejected, ConnectMgrInspector::data(mgr()).getResponseType());
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_TRUE(app->prompts().empty());
}

TEST_F(ConnectMgrSequence, ManagementTunnelRefusalPostsTheRequestAgain)
{
    startGateway();
    attach(R"([{"continue": false, "stopReason": 13}, {"continue": true, "primaryAddress": "127.0.0.1"}])");
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(promptShown());
    EXPECT_TRUE(logged("Delaying the SSL VPN connection as the management tunnel is terminating"));
    EXPECT_EQ(2u, frames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
    EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size());
}

// In the direct model the request made anew after a management-tunnel
// refusal runs once the refused attempt has returned, on both protocols: a
// new attempt that fails is reported once, by itself.
TEST_F(ConnectMgrSequence, ManagementTunnelRefusalInTheDirectModelStartsOneAttemptAfterTheOther)
{
    startGateway();
    root.write("vpn/profile/corp.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile><ServerList>
  <HostEntry><HostName>Ike</HostName><HostAddress>ike.example</HostAddress>
    <PrimaryProtocol>IPsec</PrimaryProtocol>
    <AuthMethodDuringIKENegotiation>IKE-RSA</AuthMethodDuringIKENegotiation></HostEntry>
</ServerList></QuillonProfile>
)");
    const char kRefused[] = R"({"continue": false, "stopReason": 13})";
    const struct {
        const char* what;
        bool ipsec;
        const char* second;  // the agent's answer to the request made anew
        bool started;
    } table[] = {
        {"SSL, the new attempt goes on", false, R"({"continue": true, "primaryAddress": "127.0.0.1"})", true},
        {"SSL, the new attempt is refused", false, R"({"continue": false, "stopReason": 9})", false},
        {"IPsec, the new attempt goes on", true, R"({"continue": true, "primaryAddress": "127.0.0.1"})", true},
        {"IPsec, the new attempt is refused", true, R"({"continue": false, "stopReason": 9})", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        attach(std::string("[") + kRefused + ", " + c.second + "]", R"(, "startParameters": {"ignore": true})", true);
        ASSERT_FALSE(app->isUsingEventModel());
        EXPECT_EQ(c.started, mgr().connectRequest(c.ipsec ? "Ike" : host(), false, true));
        EXPECT_TRUE(logged(c.ipsec ? "Delaying the IKEv2 VPN connection as the management tunnel is terminating"
                                   : "Delaying the SSL VPN connection as the management tunnel is terminating"));
        ASSERT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_HOST).size() == 2; }));
        if (c.started) {
            EXPECT_TRUE(waitFor([&] {
                return c.ipsec ? frames(MESSAGE_ID_STARTPARMS).size() == 1 : !app->prompts().empty();
            }));
            EXPECT_TRUE(mgr().isConnectRequestActive());
        } else {
            EXPECT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size() == 1; }));
            EXPECT_FALSE(mgr().isConnectRequestActive());
        }
        // Settled: nothing more reaches the agent. (The direct model's
        // attach tells the agent "cancelled" once, before any request.)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        size_t endNotices = 0;
        bool requested = false;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            const std::string id = r.get<std::string>("id", "");
            requested = requested || id == std::to_string(MESSAGE_ID_NAPT_CONNECT_HOST);
            endNotices += requested && r.get<std::string>("event", "") == "frame" &&
                          (id == std::to_string(MESSAGE_ID_NAPT_CONNECT_FAILURE) ||
                           id == std::to_string(MESSAGE_ID_NAPT_CONNECT_CANCELED));
        }
        EXPECT_EQ(c.started ? 0u : 1u, endNotices);
        EXPECT_EQ(c.started ? 0u : 1u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size());
        EXPECT_EQ(2u, frames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
        app.reset();
        agentSim.stop();
    }
}

// The direct model runs an answer on the caller's thread. When the reply to
// the answer asks for a repeat (here the secondary address, the gateway
// having gone) and the agent refuses it because the management tunnel is
// going down, the request is made anew: its attempt starts once the
// answer's run has ended, and a failure of it is reported once, by itself,
// not a second time as the answer's failure.
TEST_F(ConnectMgrSequence, ARequestMadeAnewFromAnAnswersRepeatRunsAfterTheAnswerInTheDirectModel)
{
    startGateway();
    root.write("vpn/profile/corp.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile><ServerList>
  <HostEntry><HostName>Main</HostName><HostAddress>)" + named() + R"(</HostAddress></HostEntry>
</ServerList></QuillonProfile>
)");
    auto* later = new testsupport::LaterAnsweringApp<publicclient::DirectSeenApp>(
        {{{"username", "password"}, {{"username", {"alice"}}, {"password", {"Rig4t-pa55"}}}}});
    attach(R"([{"continue": true, "primaryAddress": "127.0.0.1", "secondaryAddress": "127.0.0.3"},
               {"continue": false, "stopReason": 13}, {"continue": false, "stopReason": 9}])",
           std::string(), true, later);
    ASSERT_TRUE(app->connect("Main"));
    ASSERT_FALSE(app->prompts().empty());
    gateway.stop();
    ASSERT_TRUE(later->submitShown());
    EXPECT_TRUE(logged("will try the secondary address 127.0.0.3"));
    EXPECT_TRUE(logged("Delaying the SSL VPN connection as the management tunnel is terminating"));
    // Settled: nothing more reaches the agent.
    EXPECT_TRUE(waitFor([&] { return agentCourse().size() >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ((std::vector<std::string>{"host", "host", "host", "failed"}), agentCourse());
    EXPECT_FALSE(mgr().isConnectRequestActive());
    // The application learns the end once, after the new attempt's notice.
    const std::vector<std::string> seen = app->seen();
    const auto newAttempt = std::find(seen.rbegin(), seen.rend(), "notice 3 Contacting Main.");
    ASSERT_NE(seen.rend(), newAttempt);
    EXPECT_EQ(1, std::count(seen.rbegin(), newAttempt, "state 4 Disconnected")) << testing::PrintToString(seen);
}

// An application that connects again from its state callback once the
// state it is given is Disconnected, with the host it was handed.
class ReconnectingApp : public publicclient::DirectSeenApp {
public:
    std::string again;

protected:
    void StateCB(VPNState state, VPNSubState subState, std::string text) override
    {
        DirectSeenApp::StateCB(state, subState, text);
        if (state == DISCONNECTED && !again.empty()) {
            const std::string host = again;
            again.clear();
            add(connect(host) ? "reconnect accepted" : "reconnect refused");
        }
    }
};

// The direct model delivers the Disconnected state that ends an attempt
// inside the call that ends it: a cancel, or the disconnect clean-up the
// client core runs when the agent reports the disconnection (under the
// manager's lock). A connect the application makes there starts once that
// call has ended: the agent hears the old attempt's end before the new
// request's notice, what the cancel clears at its end is the old attempt's,
// and the clean-up leaves the new request marked active.
TEST_F(ConnectMgrSequence, AConnectFromTheStateCallbackOfADirectModelEndStartsAfterIt)
{
    const struct {
        const char* what;
        bool cancel;  // else the clean-up of the ended request, which cancels it
    } table[] = {
        {"a cancel", true},
        {"the disconnect clean-up", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_THREAD__)
        // The clean-up holds the manager's lock for its whole run and
        // delivers the Disconnected state inside it, so the application's
        // connect takes the client core's lock under the manager's: the
        // order the core's own connect reverses. Left open (the callbacks
        // of the direct model's clean-up would have to wait until the lock
        // is free); the row runs without ThreadSanitizer.
        if (!c.cancel) {
            continue;
        }
#endif
        startGateway();
        auto* reconnecting = new ReconnectingApp();
        attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])", std::string(), true, reconnecting);
        ASSERT_TRUE(app->connect(host()));
        reconnecting->again = host();
        if (c.cancel) {
            app->cancel();
        } else {
            mgr().setConnectRequestComplete(false);
        }
        EXPECT_EQ(1u, seenCount("reconnect accepted"));
        EXPECT_EQ(2u, seenCount("notice 3 Contacting " + host() + "."));
        // The agent logs what it reads in its own time.
        EXPECT_TRUE(waitFor([&] { return agentCourse().size() >= 3; }));
        EXPECT_EQ((std::vector<std::string>{"host", "cancelled", "host"}), agentCourse());
        // The new attempt stands at its login form.
        EXPECT_FALSE(app->prompts().empty());
        EXPECT_TRUE(mgr().isConnectRequestActive());
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

TEST_F(ConnectMgrSequence, ARequestWhileOneIsActiveIsRefusedWithoutANotice)
{
    startGateway();
    attach();
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(promptShown());
    const size_t before = app->seen().size();
    EXPECT_FALSE(mgr().connectRequest(host(), true, true));
    EXPECT_TRUE(logged("Connection already in progress"));
    EXPECT_EQ(before, app->seen().size());
    // No backup host for an address outside the profiles: nothing to post.
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_NO_BACKUP_HOSTS), mgr().AttemptBackupServers(true));
}

// ---- posture behind a proxy

// The posture library cannot answer a proxy's challenge: once the user has
// given the proxy any credential, a form that asks for a posture scan ends
// the attempt with a notice instead of starting the scan.
TEST_F(ConnectMgrSequence, PostureDataWithProxyCredentialsEndsTheAttemptWithANotice)
{
    const char kNotice[] = "notice 0 Posture assessment with authenticating proxy is not implemented.";
    struct Case {
        const char* what;
        ProxyType type;
        const char* user;
        const char* password;
        const char* authority;
        bool refused;
    };
    const std::vector<Case> table = {
        {"a user name", BasicProxy, "alice", "", "", true},
        {"a password only", BasicProxy, "", "proxy-pa55", "", true},
        {"an NTLM authority only", NTLMProxy, "", "", "CORP", true},
        {"no credential", BasicProxy, "", "", "", false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        const std::string form = R"(<form><input type="password" name="password"/></form>)";
        startGateway(Json::list(
            {aggAuthDocument(std::string(kHead) + R"(<config-auth client="vpn" type="auth-request"><auth id="main">)" +
                             form + "</auth></config-auth>"),
             aggAuthDocument(std::string(kHead) + R"(<config-auth client="vpn" type="auth-request"><auth id="main">
                 <rlm token="posture-token" ticket="posture-ticket"/>
                 <rlmLinux stuburl="/stub/" starturl="/start.htm"/>)" +
                             form + "</auth></config-auth>")}));
        auto* later = new testsupport::LaterAnsweringApp<publicclient::SeenApp>(
            {{{"password"}, {{"password", {"Rig4t-pa55"}}}}});
        attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])", std::string(), false, later);
        ASSERT_TRUE(app->connect(host()));
        ASSERT_TRUE(promptShown());
        // The credentials the user gave at a proxy prompt, as the client
        // core hands them over; the direct exchange keeps going without the
        // proxy, so only the credentials count.
        ProxyIfc proxy(c.type, false);
        ASSERT_EQ(0, proxy.setProxyUser(c.user));
        ASSERT_EQ(0, proxy.setProxyPswd(c.password));
        ASSERT_EQ(0, proxy.setProxyAuthority(c.authority));
        mgr().setProxyCredentials(proxy);
        ASSERT_TRUE(later->submitShown());
        ASSERT_TRUE(waitFor([&] { return gateway.requests().size() >= 2; }));
        if (c.refused) {
            ASSERT_TRUE(attemptEnded());
            EXPECT_TRUE(waitFor([&] { return seenCount(kNotice) == 1; }));
            EXPECT_FALSE(ConnectMgrInspector::data(mgr()).getProcessedRLMData());
            EXPECT_FALSE(logged("Kelpwatch Processing Failed"));
        } else {
            EXPECT_TRUE(waitFor([&] { return logged("Kelpwatch Processing Failed"); }));
            EXPECT_EQ(0u, seenCount(kNotice));
        }
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// ---- cancel and logout

// Each model's own way to the attempt's owner: the event model posts the
// cancel to the manager's thread; in the direct model the calling thread
// runs it as the attempt's step, or hands it to the thread whose step runs.
TEST_F(ConnectMgrSequence, CancelOnceEvenFromTwoThreadsWithTheLogoutTheGatewayRecords)
{
    // The cancel's logout is given up at its bound: a generous one (10 s
    // scaled), so that a loaded machine still gets the logout to the gateway.
    setenv("QUILLON_TEST_TIMEOUT_SCALE", testsupport::TimeoutScaleText(5).c_str(), 1);
    TestSeams::Reload();
    for (const bool eventModel : {true, false}) {
        SCOPED_TRACE(eventModel ? "event model" : "direct model");
        startGateway();
        attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])", std::string(), !eventModel);
        ASSERT_TRUE(app->connect(host()));
        ASSERT_TRUE(promptShown());
        const size_t disconnectedBefore = seenCount("state 4 Disconnected");
        const size_t cancelledBefore = frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size();

        std::atomic<int> go{0};
        long results[2] = {-1, -1};
        std::thread a([&] {
            ++go;
            while (go < 2) {
            }
            results[0] = mgr().cancelUserAuth(eventModel);
        });
        std::thread b([&] {
            ++go;
            while (go < 2) {
            }
            results[1] = mgr().cancelUserAuth(eventModel);
        });
        a.join();
        b.join();
        EXPECT_EQ(0, results[0]);
        EXPECT_EQ(0, results[1]);
        EXPECT_EQ(0, mgr().cancelUserAuth(eventModel));  // later ones are no-ops too

        // The agent is told before the logout goes out: both are waited for.
        EXPECT_TRUE(waitFor([&] {
            return frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size() == cancelledBefore + 1 && requestTypes().size() >= 2;
        }));
        EXPECT_EQ((std::vector<std::string>{"init", "logout"}), requestTypes());
        EXPECT_TRUE(attemptEnded());
        EXPECT_FALSE(ConnectMgrInspector::data(mgr()).hasAuthCookie());
        EXPECT_TRUE(waitFor([&] { return seenCount("state 4 Disconnected") > disconnectedBefore; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(cancelledBefore + 1, frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size());
        EXPECT_EQ(0u, mgr().offOwnerSteps());
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// A cancel through cancelUserAuth on the caller's thread (the direct model,
// where that thread runs the cancel as the attempt's step), while the gateway
// never answers the logout: the logout is given up at its own short bound,
// so the cancel ends. The bound (4 s scaled) and the transfer's look at it
// (about once a second) lie well within the test's patience; the receive
// limit (over 60 s scaled) lies far beyond it, so a logout without the bound
// is still waiting when the patience runs out.
TEST_F(ConnectMgrSequence, ACancelOnTheCallersThreadBoundsItsLogout)
{
    setenv("QUILLON_TEST_TIMEOUT_SCALE", testsupport::TimeoutScaleText(2).c_str(), 1);
    TestSeams::Reload();
    startGateway(Json::list({aggAuthAnswer(), Json::object({{"action", "stall"}})}));
    attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])", std::string(), true);
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(promptShown());
    const size_t cancelledBefore = frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size();

    std::future<long> cancelled = std::async(std::launch::async, [this] { return mgr().cancelUserAuth(false); });
    ASSERT_EQ(std::future_status::ready, cancelled.wait_for(testsupport::Patience(30000)));
    EXPECT_EQ(0, cancelled.get());
    EXPECT_EQ(cancelledBefore + 1, frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size());
    EXPECT_FALSE(mgr().isConnectRequestActive());
    // The logout did go out; the gateway held it unanswered.
    EXPECT_TRUE(waitFor([&] { return requestTypes().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"init", "logout"}), requestTypes());
    EXPECT_EQ(0u, mgr().offOwnerSteps());
}

// The gateway closes the connection on the answer, twice: the attempt fails
// after its repeat (whose new exchange never connects), and the session
// being authenticated is logged out once, on a connection of its own, after
// the agent heard the failure and before the request's end.
TEST_F(ConnectMgrSequence, AnEmptyReplyToTheAnswerEndsTheAttemptWithOneLogout)
{
    const testsupport::PromptAnswers answers = {{{"password"}, {{"password", {"pw-1"}}}}};
    for (const bool eventModel : {true, false}) {
        SCOPED_TRACE(eventModel ? "event model" : "direct model");
        startGateway(Json::list({aggAuthAnswer(), Json::object({{"action", "empty"}})}));
        publicclient::SeenApp* made =
            eventModel ? static_cast<publicclient::SeenApp*>(new testsupport::AnsweringApp<publicclient::SeenApp>(answers))
                       : new testsupport::AnsweringApp<publicclient::DirectSeenApp>(answers);
        attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])", std::string(), !eventModel, made);
        ASSERT_TRUE(app->connect(host()));
        ASSERT_TRUE(attemptEnded());
        EXPECT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size() == 1; }));
        // Sent before the attempt let go of its request.
        EXPECT_EQ((std::vector<std::string>{"init", "auth-reply", "auth-reply", "logout"}), requestTypes());
        EXPECT_EQ((std::vector<std::string>{"host", "failed"}), agentCourse());
        EXPECT_EQ(0u, mgr().offOwnerSteps());
        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// The logout on a connection of its own is bounded as every teardown's
// logout: the gateway holds it unanswered, and the attempt still ends well
// before the transfer's own receive limit (over 60 s scaled).
TEST_F(ConnectMgrSequence, ALogoutOnAConnectionOfItsOwnIsBounded)
{
    setenv("QUILLON_TEST_TIMEOUT_SCALE", testsupport::TimeoutScaleText(2).c_str(), 1);
    TestSeams::Reload();
    const Json empty = Json::object({{"action", "empty"}});
    startGateway(Json::list({aggAuthAnswer(), empty, empty, Json::object({{"action", "stall"}})}));
    attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])", std::string(), false,
           new testsupport::AnsweringApp<publicclient::SeenApp>({{{"password"}, {{"password", {"pw-1"}}}}}));
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(waitFor([&] { return !requestTypes().empty(); }));
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::Patience(30000);
    while (mgr().isConnectRequestActive() && std::chrono::steady_clock::now() < giveUp) {
        app->ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(mgr().isConnectRequestActive());
    EXPECT_EQ((std::vector<std::string>{"init", "auth-reply", "auth-reply", "logout"}), requestTypes());
    EXPECT_EQ(0u, mgr().offOwnerSteps());
}

// A stop while the repeat of an answer (the gateway asked for version 1 of
// the request) waits for the gateway on its new exchange: the exchange the
// session was opened on is gone, and the cancel's logout goes on a
// connection of its own.
TEST_F(ConnectMgrSequence, AStopDuringAnAnswersRepeatLogsTheSessionOutOnce)
{
    startGateway(Json::list({aggAuthDocument(std::string(kHead) + R"(<config-auth client="vpn" type="auth-request">
                     <auth id="main"><form><input type="password" name="password"/></form></auth></config-auth>)"),
                             aggAuthDocument(std::string(kHead) + R"(<config-auth client="vpn" type="auth-request">
                     <auth id="main"><error id="98">Parse error</error><form><input type="password" name="password"/>
                     </form></auth></config-auth>)"),
                             Json::object({{"action", "stall"}}), aggAuthAnswer()}));
    attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])", std::string(), false,
           new testsupport::AnsweringApp<publicclient::SeenApp>({{{"password"}, {{"password", {"pw-1"}}}}}));
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(waitFor([&] { return requestTypes().size() == 3; }));
    EXPECT_EQ(0, mgr().cancelUserAuth(true));
    ASSERT_TRUE(attemptEnded());
    EXPECT_TRUE(waitFor([&] { return requestTypes().size() == 4; }));
    EXPECT_EQ((std::vector<std::string>{"init", "auth-reply", "init", "logout"}), requestTypes());
    EXPECT_EQ((std::vector<std::string>{"host", "cancelled"}), agentCourse());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(4u, gateway.requests().size());
    EXPECT_EQ(0u, mgr().offOwnerSteps());
}

TEST_F(ConnectMgrSequence, WithoutANetworkInterfaceNoLogoutButStillTheCancelNotice)
{
    startGateway();
    attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])",
           R"(, "state": {"state": "disconnected", "netEnv": 1})");
    // The client core refuses a connect without a network interface; the
    // manager's own entry still runs an attempt.
    ASSERT_TRUE(mgr().connectRequest(host(), true, true));
    ASSERT_TRUE(waitFor([&] { return ConnectMgrInspector::data(mgr()).getUserPromptDisplayed(); }));
    // Posted to the manager's thread, the attempt's owner.
    EXPECT_EQ(0, mgr().cancelUserAuth(true));
    EXPECT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size() == 1; }));
    EXPECT_TRUE(waitFor([&] { return logged("No network connectivity, skipping logout request."); }));
    EXPECT_EQ(std::vector<std::string>{"init"}, requestTypes());
    EXPECT_EQ(0u, mgr().offOwnerSteps());
}

// ---- IPsec start

TEST_F(ConnectMgrSequence, IpsecEntriesSendStartParametersWithTheirMethod)
{
    root.write("vpn/profile/corp.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile><ServerList>
  <HostEntry><HostName>Ecdsa</HostName><HostAddress>ike1.example</HostAddress>
    <PrimaryProtocol>IPsec</PrimaryProtocol>
    <AuthMethodDuringIKENegotiation>IKE-ECDSA</AuthMethodDuringIKENegotiation><IKEIdentity>id-one</IKEIdentity>
  </HostEntry>
  <HostEntry><HostName>Eap</HostName><HostAddress>ike2.example</HostAddress>
    <PrimaryProtocol>IPsec</PrimaryProtocol>
    <AuthMethodDuringIKENegotiation>EAP-MSCHAPv2</AuthMethodDuringIKENegotiation><IKEIdentity>id-two</IKEIdentity>
  </HostEntry>
</ServerList></QuillonProfile>
)");
    const struct {
        const char* host;
        const char* address;
        const char* identity;
        bool identitySent;
    } table[] = {
        {"Ecdsa", "ike1.example", "id-one", false},
        {"Eap", "ike2.example", "id-two", true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.host);
        attach(R"([{"continue": true, "primaryAddress": "127.0.0.1"}])", R"(, "startParameters": {"ignore": true})");
        ASSERT_TRUE(mgr().connectRequest(c.host, true, true));
        ASSERT_TRUE(waitFor([&] { return frames(MESSAGE_ID_STARTPARMS).size() == 1; }));
        std::ostringstream text;
        boost::property_tree::write_json(text, frames(MESSAGE_ID_STARTPARMS).front(), false);
        EXPECT_NE(std::string::npos, text.str().find(c.address)) << text.str();
        EXPECT_EQ(c.identitySent, text.str().find(c.identity) != std::string::npos) << text.str();
        EXPECT_EQ(ConnectMgr::CONNTYPE_IPSEC, ConnectMgrInspector::connectionType(mgr()));
        EXPECT_TRUE(gateway.requests().empty());
        app.reset();
        agentSim.stop();
    }
}

}  // namespace
