// The gateway exchange's connect and send against gateway-sim, directly and
// through a real tinyproxy: what goes on the wire (read back from the
// simulator's request log), what the connection record holds afterwards,
// the proxy choice, and what reaches the journal.
#include "Api/ConnectIfc.h"

#include <gtest/gtest.h>
#include <initializer_list>

#include "Api/xml/XmlAggAuthMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Api/CPublicProxies.h"
#include "Common/Proxy/ProxyIfc.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "CertificateTypes.h"
#include "errors/CTRANSPORTErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/PREFERENCEMGRErrors.h"
#include "support/AgentSimProcess.h"
#include "support/CaptureLogger.h"
#include "support/ConnectIfcInspector.h"
#include "TestSeams.h"
#include "support/GatewayExchangeFixture.h"
#include "support/GatewayScenario.h"
#include "support/TempDir.h"
#include "support/Journal.h"
#include "support/TinyProxyProcess.h"

namespace {

using testsupport::headerCount;
using boost::property_tree::ptree;

using testsupport::aggAuthAnswer;
using testsupport::GatewayScenario;
using testsupport::headerList;
using testsupport::Json;

// Walks the tree depth first and appends values in document order, duplicates included. It doesn't
// empty the output first, so the caller passes a new vector; the login form of these tests gives
// General, then Sales.
void collectOptions(const XmlHierarchicalElement& element, std::vector<std::string>& out)
{
    if (element.getElementName() == "option") {
        out.push_back(element.getElementValue());
    }
    for (const XmlHierarchicalElement* child : element.getChildElements()) {
        collectOptions(*child, out);
    }
}

// Adds the two-step login and the clean-up of the public proxy list to the shared fixture, whose
// simulator, XML manager, temporary directory and preferences the tests use directly.
class ConnectIfcTest : public testsupport::GatewayExchangeTest {
protected:
    void TearDown() override
    {
        // A list a test registered must not outlive it.
        while (CPublicProxiesCommon* pList = CPublicProxiesCommon::acquireInstance()) {
            // One release pays back the acquire in the loop condition, the other the reference
            // that a test stopped by a failed ASSERT did not give back. Tests that reach their end
            // have released the list themselves, and the loop then finds null at once.
            pList->releaseInstance();
            pList->releaseInstance();
        }
        GatewayExchangeTest::TearDown();
    }

    // init, the login form with its group list, the answer with user,
    // password and group, and the complete reply with both cookies.
    void authenticate(ConnectIfc& exchange, ConnectIfcData& data)
    {
        // Needs an idle exchange and a record already aimed at the simulator. A failed ASSERT in
        // this helper returns from the helper alone, so the calling test goes on with its own
        // checks.
        ASSERT_EQ(0, exchange.connect(data));
        EXPECT_EQ(ConnectIfcData::Response_Connected, data.getResponseType());
        EXPECT_EQ(CONNECTIFC_STATE_CONNECTED, exchange.getConnectState());
        EXPECT_EQ(ContentType_XML, data.getContentType());
        EXPECT_EQ("1", data.getAggAuthFlag());

        XmlAggAuthMgr form;
        // The same manager reads the form here and writes the reply below, which is why a test
        // that logs in a second time clears it first.
        ASSERT_EQ(0, agg.processXML(data.getResponseString(), form, true));
        ASSERT_EQ("auth-request", form.getDocType());
        std::vector<std::string> groups;
        ASSERT_NE(nullptr, form.getAuthPart());
        collectOptions(*form.getAuthPart(), groups);
        // Compares order as well as content, so the groups must arrive as the scenario lists them.
        EXPECT_EQ((std::vector<std::string>{"General", "Sales"}), groups);

        TStrPairList answers{{"username", "alice"}, {"password", "Pa55-w0rd!"}, {"group_list", "Sales"}};
        // The reply replaces the init document in the record; send then posts whatever document
        // the record holds at that moment.
        data.setAggAuthRequest(agg.CreateAuthReplyXML(answers, nullptr));
        ASSERT_EQ(0, exchange.send(data));
        EXPECT_EQ(ConnectIfcData::Response_UserAuthenticated, data.getResponseType());
        EXPECT_EQ("session-7f3a", data.getAuthCookie());
        EXPECT_EQ("config-c0ffee", data.getConfigCookie());
        // The state moves on from connected because this answer brings both cookies. A session
        // cookie without a config cookie would leave it at connected.
        EXPECT_EQ(CONNECTIFC_STATE_AUTHENTICATED, exchange.getConnectState());
        XmlAggAuthMgr complete;
        ASSERT_EQ(0, agg.processXML(data.getResponseString(), complete, true));
        EXPECT_EQ("complete", complete.getDocType());
        EXPECT_EQ(0, data.getLastErrorCode());
    }

    // The built-in exchange on "/" with this user and these cookies.
    static GatewayScenario authScenario()
    {
        GatewayScenario scenario;
        // These values are repeated as literals in authenticate and in the list of secrets of the
        // journal test. Changing one here without the others breaks the login or makes the journal
        // search look for a string that is no longer sent.
        scenario.auth("user", "alice").auth("password", "Pa55-w0rd!").auth("groups", {"General", "Sales"});
        scenario.auth("session_cookie", "session-7f3a").auth("config_cookie", "config-c0ffee");
        scenario.auth("session_token", "token-9d8e");
        return scenario.path("/", aggAuthAnswer());
    }

    // Every request went as a POST of a document, never with a query.
    void expectOnlyPosts(size_t count)
    {
        // The simulator's log runs on for the whole test, so the count is a total since its start:
        // 2 after one login, 4 after a second.
        const auto requests = sim.requests();
        ASSERT_EQ(count, requests.size());
        for (const ptree& r : requests) {
            EXPECT_EQ("POST", r.get<std::string>("method"));
            EXPECT_FALSE(r.get<bool>("has_query"));
        }
    }
};

TEST_F(ConnectIfcTest, FirstExchangeIsThePostOfInitWithEachHeaderOnce)
{
    ASSERT_TRUE(startSim(GatewayScenario().path("/", aggAuthAnswer())));
    auto exchange = this->exchange();
    ConnectIfcData data;
    aimAt(data, "/");
    data.SetPlintPubKey("pub-key-1", "dh-key-2");
    // Copied before the connect, so that the body on the wire is compared with the document as it
    // was handed over, whatever connect does to the record.
    const std::string init = data.getAggAuthRequest();

    ASSERT_EQ(0, exchange->connect(data));
    const auto requests = sim.requests();
    ASSERT_EQ(1u, requests.size());
    const ptree& r = requests[0];
    EXPECT_EQ("POST", r.get<std::string>("method"));
    EXPECT_EQ("/", r.get<std::string>("path"));
    EXPECT_FALSE(r.get<bool>("has_query"));
    EXPECT_EQ(init, r.get<std::string>("body"));
    EXPECT_NE(std::string::npos, init.find("type=\"init\""));

    // Besides its value, each header must occur exactly once: a header added twice, say by the
    // exchange and again by the transport, would fail on the count even with the right value.
    const struct {
        const char* name;
        const char* value;
    } kHeaders[] = {
        {"X-Brisvane-Version", "1"},
        {"X-Aggregate-Auth", "1"},
        {"Connection", "close"},
        {"X-Glimmerway-PLINT-Pubkey", "pub-key-1"},
        {"X-Glimmerway-PLINT-DH-Pubkey", "dh-key-2"},
    };
    for (const auto& h : kHeaders) {
        std::string value;
        EXPECT_EQ(1u, headerCount(r, h.name, &value)) << h.name;
        EXPECT_EQ(h.value, value) << h.name;
    }
    std::string agent;
    ASSERT_EQ(1u, headerCount(r, "User-Agent", &agent));
    // A search backwards that may start only at position 0 is a prefix test; what follows the
    // platform name is left open.
    EXPECT_EQ(0u, agent.rfind("Glimmerway Linux_64 ", 0)) << agent;
    // libcurl can add an Expect header to a larger POST and wait for an interim answer, so its
    // absence is checked on the wire.
    EXPECT_EQ(0u, headerCount(r, "Expect"));

    EXPECT_EQ(ConnectIfcData::Response_Connected, data.getResponseType());
    EXPECT_EQ(CONNECTIFC_STATE_CONNECTED, exchange->getConnectState());
    // The record still names the address it was aimed at, so later requests can be built from it.
    EXPECT_EQ(url("/"), data.getURL());
    // The "Connection: close" of the first request is gone again.
    for (const auto& line : ConnectIfcInspector::transport(*exchange)->GetRequestHeaderList()) {
        EXPECT_NE(0u, line.first.rfind("Connection", 0)) << line.first;
    }

    // A second first request is refused without traffic.
    EXPECT_EQ(CONNECTIFC_ERROR_ALREADY_CONNECTED, exchange->connect(data));
    // The refusal still rewrites the record: the response type turns from connected to failed and
    // the last error gets the translated text, though the earlier connect had succeeded.
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    EXPECT_EQ("Internal Error (state: not idle).", data.getLastError());
    EXPECT_EQ(1u, sim.requests().size());
}

// Two results are derived from the cookies separately. The session cookie alone makes the response
// type "user authenticated", while the state needs the config cookie too: /session therefore gives
// an authenticated response on an exchange that is merely connected.
TEST_F(ConnectIfcTest, CookiesOfTheFirstAnswerDecideTheState)
{
    GatewayScenario scenario;
    // The attributes after the semicolon must be cut off: "quorvel=abc; path=/" has to end up in
    // the record as "abc".
    scenario.path("/both",
                  Json::object({{"headers", headerList({{"Set-Cookie", "quorvel=abc; path=/"},
                                                        {"Set-Cookie", "quorvelc=def; secure"}})},
                                {"body", "<x/>"}}));
    scenario.path("/session",
                  Json::object({{"headers", headerList({{"Set-Cookie", "quorvel=abc; path=/"}})}, {"body", "<x/>"}}));
    scenario.path("/none", Json::object({{"body", "<x/>"}}));
    ASSERT_TRUE(startSim(scenario));
    const struct {
        const char* path;
        ConnectIfcData::ResponseType type;
        ConnectIfcState state;
        const char* session;
        const char* config;
    } kCases[] = {
        {"/both", ConnectIfcData::Response_UserAuthenticated, CONNECTIFC_STATE_AUTHENTICATED, "abc", "def"},
        {"/session", ConnectIfcData::Response_UserAuthenticated, CONNECTIFC_STATE_CONNECTED, "abc", ""},
        {"/none", ConnectIfcData::Response_Connected, CONNECTIFC_STATE_CONNECTED, "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        // Each case needs a new exchange and record, since a connected exchange refuses another
        // connect and cookies left in the record would blur the next result.
        auto exchange = this->exchange();
        ConnectIfcData data;
        aimAt(data, c.path);
        ASSERT_EQ(0, exchange->connect(data));
        EXPECT_EQ(c.type, data.getResponseType());
        EXPECT_EQ(c.state, exchange->getConnectState());
        EXPECT_EQ(c.session, data.getAuthCookie());
        EXPECT_EQ(c.config, data.getConfigCookie());
        EXPECT_EQ("<x/>", data.getResponseString());
    }
}

TEST_F(ConnectIfcTest, AnswerWithoutGatewayMarkerIsRefusedForSslOnly)
{
    // The simulator answers the request normally but leaves out its gateway marker, so the failure
    // comes from the check of the answer and not from the connection.
    ASSERT_TRUE(startSim(
        GatewayScenario().path("/", Json::object({{"gateway_marker", false}, {"body", "<html>a router</html>"}}))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    aimAt(data, "/");
    EXPECT_EQ(CTRANSPORT_ERROR_NON_TAVIK_GATEWAY, exchange->connect(data));
    // The exchange stays idle although an HTTP answer arrived, so the refusal does not count as a
    // connection.
    EXPECT_EQ(CONNECTIFC_STATE_IDLE, exchange->getConnectState());
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    EXPECT_EQ(CTRANSPORT_ERROR_NON_TAVIK_GATEWAY, data.getLastErrorCode());
    EXPECT_EQ("Cannot connect to this gateway. Please choose another gateway and try again", data.getLastError());

    auto ipsec = this->exchange();
    ConnectIfcData ipsecData;
    aimAt(ipsecData, "/");
    // This exchange is made exactly like the first; the protocol set in the record is what lets
    // the same unmarked answer through.
    ipsecData.setProtocolType(PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(0, ipsec->connect(ipsecData));
    EXPECT_EQ(CONNECTIFC_STATE_CONNECTED, ipsec->getConnectState());
}

// Runs the same login twice against one simulator, first directly and then through a proxy, so
// both paths must give the same documents, cookies and states.
TEST_F(ConnectIfcTest, WholeAuthenticationDirectlyAndThroughTinyproxy)
{
    ASSERT_TRUE(startSim(authScenario()));
    {
        SCOPED_TRACE("direct");
        auto exchange = this->exchange();
        ConnectIfcData data;
        aimAt(data, "/");
        authenticate(*exchange, data);
        expectOnlyPosts(2);
        // A direct connection is recorded as a proxy object of type NoProxy, not as a missing one,
        // so the type can be read after the connect.
        ASSERT_TRUE(data.hasProxy());
        EXPECT_EQ(NoProxy, data.getProxy()->getProxyType());
    }

    // A proxy resolves the gateway's name itself: the target is an address.
    testsupport::TinyProxyProcess proxy;
    dir.write("proxy/.keep", "");
    ASSERT_TRUE(proxy.start(dir.path() + "/proxy"));
    {
        SCOPED_TRACE("tinyproxy");
        // Drops what the manager kept from the direct login, so the second one starts from its own
        // init document.
        agg.Clear();
        auto exchange = this->exchange();
        ConnectIfcData data;
        aimAt(data, "/", "127.0.0.1");
        // The test hands the object to the record through setProxy and does not delete it itself.
        auto* pProxy = new ProxyIfc(BasicProxy, false);
        pProxy->setProxyHostData("127.0.0.1", std::to_string(proxy.port()));
        data.setProxy(pProxy);
        authenticate(*exchange, data);
        // The total is 4: two posts from the direct login and two that came through the proxy.
        expectOnlyPosts(4);
        EXPECT_EQ(BasicProxy, data.getProxy()->getProxyType());
    }
}

// A demand for credentials is a final answer for the caller to act on, not a dead proxy: the
// exchange must report it with the realm and must not try the gateway by another way. This is
// checked for a proxy named in the record and for one taken from the public list.
TEST_F(ConnectIfcTest, ProxyDemandingBasicAuthGivesItsRealmAndNoDirectAttempt)
{
    ASSERT_TRUE(startSim(GatewayScenario().path("/", aggAuthAnswer())));
    testsupport::TinyProxyProcess proxy;
    dir.write("guarded/.keep", "");
    ASSERT_TRUE(proxy.start(dir.path() + "/guarded", "proxyuser", "proxypass"));

    for (bool fromList : {false, true}) {
        SCOPED_TRACE(fromList ? "public list" : "explicit proxy");
        auto exchange = this->exchange();
        ConnectIfcData data;
        aimAt(data, "/", "127.0.0.1");
        CPublicProxies* pList = nullptr;
        if (fromList) {
            // With a proxy of its own the record would not leave the choice to the list.
            data.clearProxy();
            ASSERT_EQ(0, CPublicProxies::CreateSingletonInstance(pList, nullptr));
            long rc = 0;
            pList->AddProxyServerToList(CProxyServer("127.0.0.1", proxy.port(), CIPAddr(rc, "127.0.0.1")));
            // Adding an entry is not enough: a list that is not marked as in use is passed over
            // and the connect goes direct.
            pList->SetProxyStateToUseProxy();
        } else {
            // Starts as NTLM on purpose. The check for BasicProxy below then shows that the type
            // was taken from the proxy's challenge and not kept from the record.
            auto* pProxy = new ProxyIfc(NTLMProxy, false);
            pProxy->setProxyHostData("127.0.0.1", std::to_string(proxy.port()));
            data.setProxy(pProxy);
        }
        EXPECT_EQ(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, exchange->connect(data));
        EXPECT_EQ(ConnectIfcData::Response_RequestProxyAuth, data.getResponseType());
        EXPECT_EQ(CONNECTIFC_STATE_IDLE, exchange->getConnectState());
        EXPECT_EQ(ContentType_XML, data.getContentType());
        ASSERT_TRUE(data.hasProxy());
        EXPECT_EQ(BasicProxy, data.getProxy()->getProxyType());
        const std::string realm = data.getProxy()->getProxyRealm();
        EXPECT_FALSE(realm.empty());
        // The realm must be the one in the challenge the transport received; since tinyproxy
        // chooses its text, the test compares the two places and fixes no wording.
        EXPECT_EQ(realm, ConnectIfcInspector::transport(*exchange)->GetResponseHeader().getProxyAuthRealm("Basic"));
        EXPECT_EQ(0u, sim.requests().size());  // never went direct
        if (pList != nullptr) {
            // The list stays in use, so a later attempt with credentials can go through the same
            // proxy.
            EXPECT_EQ(CProxyCommonInfo::PCS_USE_PROXY, pList->GetProxyState());
            pList->releaseInstance();
        }
    }
}

// The three blocks share one simulator, so its request total climbs from 1 to 2 to 3, while the
// captured log is cleared between blocks and counted afresh.
TEST_F(ConnectIfcTest, PublicListSkipsADeadProxyAndFallsBackDirectOnceWhenAllAreDead)
{
    ASSERT_TRUE(startSim(GatewayScenario().path("/", aggAuthAnswer())));
    testsupport::TinyProxyProcess proxy;
    dir.write("proxy/.keep", "");
    ASSERT_TRUE(proxy.start(dir.path() + "/proxy"));
    // Shared between the logger and the test, which reads from it what the exchange wrote.
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = 0;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    long rc = 0;
    const CIPAddr loopback(rc, "127.0.0.1");
    // The public list of these proxies on loopback, in use or not.
    const auto publicList = [&](std::initializer_list<uint16_t> ports, bool inUse) {
        CPublicProxies* pList = nullptr;
        EXPECT_EQ(0, CPublicProxies::CreateSingletonInstance(pList, nullptr));
        if (pList != nullptr) {
            for (const uint16_t port : ports) {
                pList->AddProxyServerToList(CProxyServer("127.0.0.1", port, loopback));
            }
            if (inUse) {
                pList->SetProxyStateToUseProxy();
            }
        }
        return pList;
    };
    // A fresh exchange's connect with no proxy of its own, so the list decides.
    const auto connectByList = [&](ConnectIfcData& data) {
        aimAt(data, "/", "127.0.0.1");
        data.clearProxy();
        return this->exchange()->connect(data);
    };

    {
        SCOPED_TRACE("dead, then tinyproxy");
        // Held bound, not listening, so that it keeps refusing.
        const testsupport::ReservedLoopbackPort dead;
        // The dead port goes in first, so that reaching the gateway proves the exchange moved on
        // to the second entry.
        CPublicProxies* pList = publicList({dead.port(), proxy.port()}, true);
        ASSERT_NE(nullptr, pList);
        ConnectIfcData data;
        ASSERT_EQ(0, connectByList(data));
        ASSERT_TRUE(data.hasProxy());
        EXPECT_EQ(BasicProxy, data.getProxy()->getProxyType());
        // The record must name the proxy that worked and not the first one tried, as both have the
        // same address and differ in port alone.
        EXPECT_EQ(std::to_string(proxy.port()), data.getProxy()->getProxyPort());
        EXPECT_EQ(1u, sim.requests().size());
        EXPECT_EQ(CProxyCommonInfo::PCS_USE_PROXY, pList->GetProxyState());
        // One line for the dead entry shows that it was really tried, and tried once.
        EXPECT_EQ(1u, store->count("connection via proxy [127.0.0.1]:" + std::to_string(dead.port())));
        EXPECT_FALSE(store->has("Falling back to direct connect"));
        pList->releaseInstance();
    }
    {
        SCOPED_TRACE("all dead");
        store->clear();
        const testsupport::ReservedLoopbackPort dead1, dead2;
        CPublicProxies* pList = publicList({dead1.port(), dead2.port()}, true);
        ASSERT_NE(nullptr, pList);
        ConnectIfcData data;
        ASSERT_EQ(0, connectByList(data));
        EXPECT_EQ(NoProxy, data.getProxy()->getProxyType());
        EXPECT_EQ(2u, sim.requests().size());  // one more, the direct one
        // The text stops before the port, so it matches both dead entries: one failed attempt
        // each, then the single fallback.
        EXPECT_EQ(2u, store->count("connection via proxy [127.0.0.1]:"));
        EXPECT_EQ(1u, store->count("Falling back to direct connect to 127.0.0.1 at IP address 127.0.0.1"));
        pList->releaseInstance();
    }
    {
        SCOPED_TRACE("list not in use, and no list at all");
        store->clear();
        const testsupport::ReservedLoopbackPort dead;
        // The one entry is dead, so a list wrongly consulted would leave a failed proxy attempt in
        // the log.
        CPublicProxies* pList = publicList({dead.port()}, false);
        ASSERT_NE(nullptr, pList);
        ConnectIfcData data;
        ASSERT_EQ(0, connectByList(data));
        EXPECT_FALSE(store->has("connection via proxy"));
        EXPECT_EQ(3u, sim.requests().size());
        // Released before the last connect, which needs a process without a public list. A missing
        // list is an error there and does not lead to a direct connection, so the request total
        // stays at 3.
        pList->releaseInstance();

        ConnectIfcData none;
        EXPECT_EQ(PUBLICPROXIES_ERROR_NO_INSTANCE, connectByList(none));
        EXPECT_EQ(ConnectIfcData::Response_Failed, none.getResponseType());
        EXPECT_EQ(3u, sim.requests().size());
    }
}

// Guards the repeat after an empty reply: one further attempt with the same method and document,
// then the error is passed on. A repeat turned into a GET would lose the document.
TEST_F(ConnectIfcTest, EmptyReplyToAPostIsSentOnceMoreAsAPostNeverAsAGet)
{
    const Json empty = Json::object({{"action", "empty"}});
    // A list of answers is served in order, so /once gives an empty reply and then the form; a
    // single answer, as for /always, serves every request to that path.
    ASSERT_TRUE(
        startSim(GatewayScenario().path("/once", Json::list({empty, aggAuthAnswer()})).path("/always", empty)));
    {
        SCOPED_TRACE("one empty reply");
        auto exchange = this->exchange();
        ConnectIfcData data;
        aimAt(data, "/once");
        ASSERT_EQ(0, exchange->connect(data));
        EXPECT_EQ(ConnectIfcData::Response_Connected, data.getResponseType());
    }
    {
        SCOPED_TRACE("every reply empty");
        auto exchange = this->exchange();
        ConnectIfcData data;
        aimAt(data, "/always");
        EXPECT_EQ(CTRANSPORT_ERROR_EMPTY_REPLY, exchange->connect(data));
        EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
        EXPECT_EQ(CTRANSPORT_ERROR_EMPTY_REPLY, data.getLastErrorCode());
        // Still set up for a POST of the document.
        EXPECT_EQ(ConnectIfcData::CONNECTIFCDATA_OP_POST, data.getOpcode());
        EXPECT_EQ("1", data.getAggAuthFlag());
        EXPECT_FALSE(ConnectIfcInspector::transport(*exchange)->GetUseHttpGet());
    }
    const auto requests = sim.requests();
    ASSERT_EQ(4u, requests.size());  // 2 to /once, 2 to /always
    // Covers the repeats too: all four requests must carry the init document in full.
    for (const ptree& r : requests) {
        EXPECT_EQ("POST", r.get<std::string>("method"));
        EXPECT_FALSE(r.get<bool>("has_query"));
        EXPECT_NE(std::string::npos, r.get<std::string>("body").find("type=\"init\""));
    }
}

// A logout goes to the gateway once: an empty reply to it is not answered
// with the same logout, neither on the exchange the session was opened on
// nor on one made for it when that exchange is gone (the logout is then the
// first request of a connection of its own).
TEST_F(ConnectIfcTest, SendOnceIsNeverRepeatedAndConnectsWhenNoExchangeIsUp)
{
    const Json empty = Json::object({{"action", "empty"}});
    // The last answer of the list goes on serving later requests: the first connect gets the form
    // and every request after it an empty reply.
    ASSERT_TRUE(startSim(GatewayScenario().path("/", Json::list({aggAuthAnswer(), empty}))));
    ConnectIfcData data;
    aimAt(data, "/");
    auto opened = this->exchange();
    ASSERT_EQ(0, opened->connect(data));
    data.setAggAuthRequest(agg.CreateLogoutXML("on the exchange"));
    // The empty reply comes back as an error after one request. An ordinary send would have posted
    // the logout again and made the total below 3.
    EXPECT_EQ(CTRANSPORT_ERROR_EMPTY_REPLY, opened->sendOnce(data));
    EXPECT_EQ(2u, sim.requests().size());

    auto fresh = this->exchange();
    data.setAggAuthRequest(agg.CreateLogoutXML("anew"));
    // This exchange has not connected, so sendOnce opens the connection with the logout itself as
    // first document; no init goes ahead of it.
    EXPECT_EQ(CTRANSPORT_ERROR_EMPTY_REPLY, fresh->sendOnce(data));
    // Without a document there is nothing to send.
    data.clearAggAuthData();
    // Refused on an exchange that has already sent and, below, on one that has not, in both cases
    // before any traffic: the total stays at 3.
    EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER, fresh->sendOnce(data));
    auto never = this->exchange();
    EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER, never->sendOnce(data));

    const auto requests = sim.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].get<std::string>("body").find("type=\"init\""));
    EXPECT_NE(std::string::npos, requests[1].get<std::string>("body").find("on the exchange"));
    EXPECT_NE(std::string::npos, requests[2].get<std::string>("body").find("anew"));
    for (const ptree& r : requests) {
        EXPECT_EQ("POST", r.get<std::string>("method"));
        EXPECT_FALSE(r.get<bool>("has_query"));
    }
    // The empty-reply repeat of the dialogue stays as it was once sendOnce
    // is over.
    auto later = this->exchange();
    // Aiming again also gives the record a new document after the clearing above.
    aimAt(data, "/");
    EXPECT_EQ(CTRANSPORT_ERROR_EMPTY_REPLY, later->connect(data));
    // Three requests so far, then the init and its one repeat make 5, so the suppression of
    // repeats ended with sendOnce.
    EXPECT_EQ(5u, sim.requests().size());
}

TEST_F(ConnectIfcTest, SendNeedsAConnectedExchangeAndTheSameHost)
{
    ASSERT_TRUE(startSim(authScenario()));
    auto exchange = this->exchange();
    ConnectIfcData data;
    aimAt(data, "/");
    // The record is aimed and has its document, so the missing connection is the sole reason for
    // the refusal.
    EXPECT_EQ(CONNECTIFC_ERROR_NOT_CONNECTED, exchange->send(data));
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    EXPECT_EQ(ContentType_Unknown, data.getContentType());
    EXPECT_EQ(0u, sim.requests().size());

    authenticate(*exchange, data);
    // The session cookie came from gateway.test at the simulator's port; a
    // record naming another server (another host, or another port of the
    // same host) must not receive the session's next request, and a refused
    // request leaves nothing that lets its repeat through.
    const std::string otherPort =
        "https://gateway.test:" + std::to_string(sim.port() == 65535 ? 1 : sim.port() + 1) + "/";
    // Each target is tried twice in a row, since a first refusal that stored the new host would
    // let the second attempt pass. The other port is the next one up, or 1 when the simulator has
    // 65535, so it is valid and different.
    for (const std::string& target : {url("/", "localhost"), url("/", "localhost"), otherPort, otherPort}) {
        SCOPED_TRACE(target);
        data.setURL(target);
        EXPECT_EQ(CONNECTIFC_ERROR_HOST_CHANGED, exchange->send(data));
        EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
        EXPECT_TRUE(data.getResponseString().empty());
        // Still the two requests of the login: the refusal comes before anything is sent.
        EXPECT_EQ(2u, sim.requests().size());
    }
    // The session's own server, its name spelled in another case, still is.
    data.setURL(url("/", "GATEWAY.test"));
    EXPECT_EQ(0, exchange->send(data));
    EXPECT_EQ(3u, sim.requests().size());

    // Without its transport the exchange does nothing at all.
    exchange->setHttpNotAllowed(true);
    // Back to the right address, so that the error below can come from the missing transport alone
    // and not from a changed host.
    data.setURL(url("/"));
    EXPECT_EQ(CONNECTIFC_ERROR_NOT_INITIALIZED, exchange->send(data));
    EXPECT_EQ(3u, sim.requests().size());
}

// Covers both ways to end up without a transport: the constructor fails to get the local policy,
// or HTTP is forbidden on an exchange that was built properly. Both must give the same error from
// connect, with no request sent.
TEST_F(ConnectIfcTest, WithoutItsTransportTheExchangeSendsNothing)
{
    ASSERT_TRUE(startSim(GatewayScenario().path("/", aggAuthAnswer())));
    // No local policy, no transport.
    prefs.policyStatus = PREFERENCEMGR_ERROR_NO_INSTANCE;
    long status = 0;
    // A constructor failure is reported through the status argument. The object exists all the
    // same, so its methods have to cope with the missing transport.
    ConnectIfc broken(status, PROTOCOL_TYPE_SSL, &callbacks);
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, status);
    ConnectIfcData data;
    aimAt(data, "/");
    EXPECT_EQ(CONNECTIFC_ERROR_NOT_INITIALIZED, broken.connect(data));
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    EXPECT_EQ(CONNECTIFC_ERROR_NOT_INITIALIZED, data.getLastErrorCode());

    // Forbidden by the gateway's policy after the fact.
    prefs.policyStatus = 0;
    // The policy status must be back at 0 before this exchange is made, or it would fail for the
    // first reason again.
    auto exchange = this->exchange();
    exchange->setHttpNotAllowed(true);
    EXPECT_TRUE(exchange->getHttpNotAllowed());
    EXPECT_EQ(CONNECTIFC_ERROR_NOT_INITIALIZED, exchange->connect(data));
    EXPECT_EQ(0u, sim.requests().size());
}

// A whole authentication, with the default levels and with every trace of
// the HTTP library on: no password, cookie, token or document in the
// journal, nor a cookie or authorization line of libcurl's own.
// A server certificate that the FIPS policy refuses: the last error names
// the policy findings the check recorded, one a line, and nothing of the
// other findings.
TEST_F(ConnectIfcTest, ANonFipsServerCertificateNamesItsFindings)
{
    ASSERT_TRUE(startSim(GatewayScenario().path("/", aggAuthAnswer())));
    auto exchange = this->exchange();
    ConnectIfcData data;
    aimAt(data, "/");
    // A real connect first, so the exchange has a transport on which the findings can be set.
    ASSERT_EQ(0, exchange->connect(data));
    // The text depends on the FIPS flag alone: key size, signature algorithm and expiry add
    // nothing beside it, and the last row, which lacks the flag, gives an empty text for the same
    // error.
    const struct {
        uint32_t findings;
        const char* lastError;
    } rows[] = {
        {CERT_CONFIRM_NOT_FIPS | CERT_CONFIRM_SIGNATURE_ALGORITHM | CERT_CONFIRM_KEY_SIZE,
         "Certificate is not compliant with FIPS policy.\n"},
        {CERT_CONFIRM_NOT_FIPS | CERT_CONFIRM_EXPIRED, "Certificate is not compliant with FIPS policy.\n"},
        {CERT_CONFIRM_SIGNATURE_ALGORITHM, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.findings);
        ConnectIfcInspector::transport(*exchange)->setCertConfirmReasons(row.findings);
        // The outcome is passed in directly, so no server with such a certificate is needed; the
        // code given must come back unchanged.
        EXPECT_EQ(CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT,
                  ConnectIfcInspector::connectOutcome(*exchange, data, CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT));
        EXPECT_EQ(ConnectIfcData::Response_ServerCertError, data.getResponseType());
        EXPECT_EQ(row.lastError, data.getLastError());
        // The certificate error itself travels in the return value; the record's last error code
        // is the general one in all rows, even where the text is empty.
        EXPECT_EQ(GLOBAL_ERROR_UNKNOWN, data.getLastErrorCode());
    }
}

// Logs in twice, with default levels and with libcurl traced, and searches what reached the
// journal between two markers. The second run matters because libcurl's own trace prints headers
// that the exchange does not log itself.
TEST_F(ConnectIfcTest, AuthenticationLeavesNoSecretInTheJournal)
{
    ASSERT_TRUE(testsupport::EnsureJournald());
    ASSERT_TRUE(startSim(authScenario()));
    const struct {
        const char* what;
        const char* levels;  // debuglogconfig.json, or none
    } cases[] = {
        {"default levels", nullptr},
        {"libcurl traced", "{\"vpn_curl\": 3, \"vpn_api\": 3}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        if (c.levels != nullptr) {
            root.write("debuglogconfig.json", c.levels);
        }
        // The order counts: the variable must be set before the reload picks it up, and the log
        // object created after both, because it reads the levels when it is constructed.
        setenv("QUILLON_TEST_INSTALL_ROOT", root.path().c_str(), 1);
        TestSeams::Reload();
        long status = 0;
        CAppLog log(status, "wrb_vpnapi", nullptr);  // reads the levels afresh
        ASSERT_EQ(0, status);

        agg.Clear();
        // Unique per run, so records of an earlier case or an earlier process cannot be taken for
        // the start of this one.
        const std::string start = testsupport::UniqueMarker("auth-run-start");
        // Logged as an error so that the marker gets through at the default levels as well.
        CAPPLOG_DEBUG(DBG_Error, "%s", start.c_str());
        auto exchange = this->exchange();
        ConnectIfcData data;
        aimAt(data, "/");
        data.SetPlintPubKey("pub-key-1", "dh-key-2");
        authenticate(*exchange, data);
        // A failing run logs more: a wrong password and a refused host.
        TStrPairList wrong{{"username", "alice"}, {"password", "Wr0ng-pa55"}};
        data.setAggAuthRequest(agg.CreateAuthReplyXML(wrong, nullptr));
        // The result is ignored: the request is made for the extra lines it causes, and the search
        // below must not find the wrong password in them either.
        exchange->send(data);
        const std::string end = testsupport::UniqueMarker("auth-run-end");
        CAPPLOG_DEBUG(DBG_Error, "%s", end.c_str());

        // Finding the end marker first shows that the run has arrived in the journal; reading
        // earlier could miss records and let the search pass on too little.
        ASSERT_EQ(1u, testsupport::ReadOwnRecords(end).size());
        const auto records = testsupport::ReadOwnRecords("", 1);
        bool inRun = false;
        size_t seen = 0;
        size_t curlLines = 0;
        for (const auto& record : records) {
            const std::string& message = record.at("MESSAGE");
            if (message.find(start) != std::string::npos) {
                inRun = true;
            }
            // The read is not limited to this case, so what precedes the start marker, such as the
            // other case's run, is skipped.
            if (!inRun) {
                continue;
            }
            // Both markers are counted here too, so the later check for more than 2 demands at
            // least one record from the login itself.
            ++seen;
            curlLines += message.find("Connected to gateway.test") != std::string::npos ? 1 : 0;
            // Holds the secret values and also fragments such as "quorvel=" and "Set-Cookie",
            // which catch a cookie or document line even if its value were changed or cut short.
            for (const char* secret : {"Pa55-w0rd!", "Wr0ng-pa55", "session-7f3a", "config-c0ffee", "token-9d8e",
                                       "<config-auth", "quorvel=", "Added cookie", "Replaced cookie", "Set-Cookie",
                                       "Cookie:", "Authorization:"}) {
                EXPECT_EQ(std::string::npos, message.find(secret)) << secret << " in: " << message;
            }
        }
        EXPECT_GT(seen, 2u);
        // The trace was really on when asked for.
        EXPECT_EQ(c.levels != nullptr, curlLines > 0);
        // Removed before the second reload, so the settings return to normal before the temporary
        // directory is deleted at the end of this pass.
        unsetenv("QUILLON_TEST_INSTALL_ROOT");
        TestSeams::Reload();
    }
}

}  // namespace
