// Redirect following of the gateway exchange against gateway-sim on two names
// of one loopback server ("gateway.test" and "other.test", both in its
// certificate and both pinned to 127.0.0.1 through the connection record's
// peer address): what each hop sends is read back from the simulator's
// request log.
#include "Api/ConnectIfc.h"

#include <gtest/gtest.h>

#include "support/CapturedLog.h"
#include "support/ConnectIfcInspector.h"
#include "support/GatewayExchangeFixture.h"
#include "support/GatewayScenario.h"

namespace {

using testsupport::headerValues;
using boost::property_tree::ptree;

const char kInit[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<config-auth client=\"vpn\" type=\"init\"><group-access>https://gateway.test/</group-access>"
                     "</config-auth>";
const char kAuthReply[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<config-auth client=\"vpn\" type=\"auth-reply\"><auth><username>alice</username>"
                          "<password>hunter2-secret</password></auth></config-auth>";
const char kFreshInit[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<config-auth client=\"vpn\" type=\"init\"><group-access>https://other.test/</group-access>"
                          "</config-auth>";

using testsupport::GatewayScenario;
using testsupport::headerList;
using testsupport::Json;
using Members = std::vector<std::pair<std::string, Json>>;

// An answer of the scenario: its status, then the further members.
Json answer(int status, Members more = Members())
{
    more.insert(more.begin(), {"status", status});
    return Json::object(more);
}
Json redirectTo(const std::string& location, Members more = Members())
{
    more.insert(more.begin(), {"location", location});
    return answer(302, more);
}
// A gateway answer that keeps aggregate authentication on.
Json aggAuthAnswer(const std::string& body)
{
    return answer(200,
                  {{"body", body}, {"content_type", "text/xml"}, {"headers", headerList({{"X-Aggregate-Auth", "1"}})}});
}

class RedirectTest : public testsupport::GatewayExchangeTest {
protected:
    void SetUp() override
    {
        GatewayExchangeTest::SetUp();
        // One server, two names.
        testpki::LeafOptions leaf;
        leaf.dnsNames = {"gateway.test", "other.test"};
        leaf.key = testpki::KeyKind::Ec;
        const testpki::Identity server = testpki::issue(ca, leaf);
        dir.write("server.pem", server.certPem());
        dir.write("server.key", server.keyPem());
    }

    // (Re)starts the simulator with this scenario.
    void start(const GatewayScenario& paths)
    {
        sim.stop();
        ASSERT_TRUE(startSim(paths));
    }

    // A record for the first request of an SSL attempt to gateway.test,
    // carrying a hand-written init document.
    std::unique_ptr<ConnectIfcData> record(const std::string& path)
    {
        auto data = std::make_unique<ConnectIfcData>();
        aimAt(*data, path);
        data->setAggAuthRequest(kInit);
        return data;
    }

    // The requests the simulator received since the last call.
    std::vector<ptree> newRequests()
    {
        std::vector<ptree> all = sim.requests();
        std::vector<ptree> fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }

    testsupport::CapturedLog log;
    size_t seen = 0;
};

TEST_F(RedirectTest, ASameHostRedirectIsFollowedWithAPlainGet)
{
    start(GatewayScenario()
              .path("/relative", redirectTo("/next"))
              .path("/absolute", redirectTo("https://gateway.test:{port}/next"))
              .path("/next", aggAuthAnswer("<config-auth/>")));
    for (const std::string path : {"/relative", "/absolute"}) {
        SCOPED_TRACE(path);
        auto data = record(path);
        auto e = exchange();
        EXPECT_EQ(0, e->connect(*data));
        EXPECT_EQ(ConnectIfcData::Response_Connected, data->getResponseType());
        EXPECT_EQ(url("/next"), data->getURL());
        EXPECT_TRUE(callbacks.hostNotices().empty());

        const auto requests = newRequests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ("POST", requests[0].get<std::string>("method"));
        EXPECT_EQ(kInit, requests[0].get<std::string>("body"));
        const ptree& hop = requests[1];
        EXPECT_EQ("GET", hop.get<std::string>("method"));
        EXPECT_EQ("/next", hop.get<std::string>("path"));
        // Neither the document nor anything else travels in the URL or body.
        EXPECT_FALSE(hop.get<bool>("has_query"));
        EXPECT_EQ("", hop.get<std::string>("body"));
        EXPECT_EQ(std::vector<std::string>{"gateway.test:" + std::to_string(sim.port())}, headerValues(hop, "Host"));
    }
}

TEST_F(RedirectTest, APlainHttpLocationIsACaptivePortal)
{
    // The scheme in any case: never taken for the gateway's host.
    for (const char* scheme : {"http", "HTTP", "Http", "hTtP"}) {
        SCOPED_TRACE(scheme);
        log.clear();
        start(GatewayScenario().path("/start", redirectTo(std::string(scheme) + "://portal.test/login?user=alice")));
        auto data = record("/start");
        auto e = exchange();
        EXPECT_EQ(CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, e->connect(*data));
        EXPECT_EQ(1u, sim.requests().size());
        EXPECT_TRUE(log.has(std::string("Captive portal redirect: ") + scheme + "://portal.test/login"));
        EXPECT_FALSE(log.has("user=alice"));  // no query in the log
        EXPECT_TRUE(callbacks.hostNotices().empty());
    }
}

// The gateway's own name in another case is the same host: followed as a
// same-host hop, with no agent consent and nothing of the host reset.
TEST_F(RedirectTest, TheSameHostInAnotherCaseIsNoMove)
{
    start(GatewayScenario()
              .path("/start", redirectTo("https://GATEWAY.Test:{port}/next"))
              .path("/next", aggAuthAnswer("<config-auth/>")));
    auto data = record("/start");
    auto e = exchange();
    EXPECT_EQ(0, e->connect(*data));
    EXPECT_EQ(ConnectIfcData::Response_Connected, data->getResponseType());
    EXPECT_TRUE(callbacks.hostNotices().empty());
    const auto requests = newRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("GET", requests[1].get<std::string>("method"));
}

TEST_F(RedirectTest, RedirectsThatAreNotFollowed)
{
    // No Location, or two of them: the answer in hand is the reply.
    const char* const cases[] = {
        "{\"status\": 301}",
        "{\"status\": 301, \"headers\": [[\"Location\", \"/a\"], [\"Location\", \"/b\"]]}",
        "{\"status\": 302, \"location\": \"\"}",
    };
    GatewayScenario paths;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        paths.path("/" + std::to_string(i), Json::raw(cases[i]));
    }
    start(paths);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i]);
        auto data = record("/" + std::to_string(i));
        auto e = exchange();
        EXPECT_EQ(0, e->connect(*data));
        EXPECT_EQ(1u, newRequests().size());
    }
}

TEST_F(RedirectTest, ACrossHostRedirectStartsTheNewHostAfreshWithTheAgentsConsent)
{
    // The first exchange, then an auth-reply holding the password that the
    // gateway answers with a redirect to its other name.
    start(GatewayScenario()
              .path("/start", Json::list({aggAuthAnswer("<config-auth type='auth-request'/>"),
                                          redirectTo("https://other.test:{port}/other")}))
              .path("/other", aggAuthAnswer("<config-auth type='auth-request'/>")));
    auto data = record("/start");
    data->setGroupURLCookie("tg=0grp; path=/");
    auto e = exchange();
    ASSERT_EQ(0, e->connect(*data));
    ASSERT_FALSE(data->getServerCertThumbprint().empty());

    ASSERT_FALSE(ConnectIfcInspector::transport(*e)->GetPeerCertThumbprint().empty());
    std::string thumbprintAtNotice = "unset";
    std::string transportThumbprintAtNotice = "unset";
    std::string documentAtNotice = "unset";
    callbacks.onHostNotice = [&](const std::string&) {
        thumbprintAtNotice = data->getServerCertThumbprint();
        transportThumbprintAtNotice = ConnectIfcInspector::transport(*e)->GetPeerCertThumbprint();
        documentAtNotice = data->getAggAuthRequest();
        data->setAggAuthRequest(kFreshInit);  // what the connection manager does on consent
    };
    data->setAggAuthRequest(kAuthReply);
    EXPECT_EQ(0, e->send(*data));

    const auto notices = callbacks.hostNotices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("other.test", notices[0].host);
    EXPECT_TRUE(notices[0].determineProxy);
    EXPECT_EQ("", thumbprintAtNotice);
    EXPECT_EQ("", transportThumbprintAtNotice);
    EXPECT_EQ("", documentAtNotice);  // the password is gone before the agent is asked
    EXPECT_EQ(url("/other", "other.test"), data->getURL());

    const auto requests = sim.requests();
    ASSERT_EQ(3u, requests.size());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(std::vector<std::string>{"tg=0grp; path=/"}, headerValues(requests[i], "Cookie")) << i;
    }
    EXPECT_EQ(kAuthReply, requests[1].get<std::string>("body"));
    const ptree& hop = requests[2];
    EXPECT_EQ("POST", hop.get<std::string>("method"));
    EXPECT_EQ("/other", hop.get<std::string>("path"));
    EXPECT_EQ(std::vector<std::string>{"other.test:" + std::to_string(sim.port())}, headerValues(hop, "Host"));
    EXPECT_EQ(kFreshInit, hop.get<std::string>("body"));
    EXPECT_EQ(std::vector<std::string>{"1"}, headerValues(hop, "X-Aggregate-Auth"));
    // The old host's cookie stays with the old host.
    EXPECT_TRUE(headerValues(hop, "Cookie").empty());
    EXPECT_FALSE(data->hasGroupURLCookie());
}

TEST_F(RedirectTest, WithAPostureTokenTheNewHostIsAskedWithAPlainGet)
{
    start(GatewayScenario()
              .path("/start", Json::list({aggAuthAnswer("<config-auth type='auth-request'/>"),
                                          redirectTo("https://other.test:{port}/other")}))
              .path("/other", aggAuthAnswer("<config-auth/>")));
    auto data = record("/start");
    auto e = exchange();
    ASSERT_EQ(0, e->connect(*data));
    data->setRLMToken("posture-token");
    data->setRLMTokenVerified();
    callbacks.onHostNotice = [&](const std::string&) { data->setAggAuthRequest(kFreshInit); };
    data->setAggAuthRequest(kAuthReply);
    EXPECT_EQ(0, e->send(*data));

    EXPECT_EQ(1u, callbacks.hostNotices().size());
    const auto requests = sim.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("GET", requests[2].get<std::string>("method"));
    EXPECT_EQ("/other", requests[2].get<std::string>("path"));
    EXPECT_FALSE(requests[2].get<bool>("has_query"));
    EXPECT_EQ("", requests[2].get<std::string>("body"));

    // The hop's answer turned aggregate authentication back on: the next
    // document goes to the new host in the body of a POST.
    data->setAggAuthRequest(kAuthReply);
    EXPECT_EQ(0, e->send(*data));
    const auto after = sim.requests();
    ASSERT_EQ(4u, after.size());
    EXPECT_EQ("POST", after[3].get<std::string>("method"));
    EXPECT_EQ("/other", after[3].get<std::string>("path"));
    EXPECT_FALSE(after[3].get<bool>("has_query"));
    EXPECT_EQ(kAuthReply, after[3].get<std::string>("body"));
    EXPECT_EQ(std::vector<std::string>{"1"}, headerValues(after[3], "X-Aggregate-Auth"));
}

// A gateway that redirects to its login page first: the hop is a plain GET,
// and the document due next (the login) goes by POST with the aggregate-auth
// header, never in a URL.
TEST_F(RedirectTest, TheDocumentAfterASameHostRedirectGoesByPost)
{
    start(GatewayScenario()
              .path("/start", redirectTo("/login"))
              .path("/login", aggAuthAnswer("<config-auth type='auth-request'/>")));
    auto data = record("/start");
    auto e = exchange();
    ASSERT_EQ(0, e->connect(*data));
    ASSERT_EQ(url("/login"), data->getURL());
    ASSERT_EQ(2u, newRequests().size());
    // The answer turned aggregate authentication back on: the answers to
    // its form go into a document, not into the URL of a GET.
    EXPECT_EQ(ConnectIfcData::CONNECTIFCDATA_OP_POST, data->getOpcode());

    data->setAggAuthRequest(kAuthReply);
    EXPECT_EQ(0, e->send(*data));
    EXPECT_EQ(ConnectIfcData::Response_Connected, data->getResponseType());
    const auto requests = newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].get<std::string>("method"));
    EXPECT_EQ("/login", requests[0].get<std::string>("path"));
    EXPECT_FALSE(requests[0].get<bool>("has_query"));
    EXPECT_EQ(kAuthReply, requests[0].get<std::string>("body"));
    EXPECT_EQ(std::vector<std::string>{"1"}, headerValues(requests[0], "X-Aggregate-Auth"));
    EXPECT_EQ(ConnectIfcData::CONNECTIFCDATA_OP_POST, data->getOpcode());
}

// Another port of the gateway's own host is another server: a redirect there
// is a move to another host (the agent asked, a fresh start), and neither the
// session cookie the gateway set nor any other of its cookies goes along.
TEST_F(RedirectTest, AnotherPortOfTheSameHostIsAnotherOrigin)
{
    testsupport::GatewaySimProcess otherPort;
    ASSERT_TRUE(otherPort.start(dir.path(), "port2", GatewayScenario().path("/other", aggAuthAnswer("<config-auth/>")).json()));
    const std::string elsewhere = "https://gateway.test:" + std::to_string(otherPort.port()) + "/other";
    const Json session = answer(200, {{"body", "<config-auth type='auth-request'/>"},
                                      {"content_type", "text/xml"},
                                      {"headers", headerList({{"X-Aggregate-Auth", "1"},
                                                              {"Set-Cookie", "quorvel=s3ssion-secret; path=/"},
                                                              {"Set-Cookie", "other=kept-here; path=/"}})}});
    start(GatewayScenario()
              .path("/set", Json::list({session, redirectTo(elsewhere)}))
              .path("/own", redirectTo(elsewhere, {{"headers", headerList({{"Set-Cookie",
                                                                            "quorvel=s3ssion-secret; path=/"}})}})));

    // The session was set by an earlier answer.
    auto data = record("/set");
    auto e = exchange();
    ASSERT_EQ(0, e->connect(*data));
    callbacks.onHostNotice = [&](const std::string&) { data->setAggAuthRequest(kFreshInit); };
    data->setAggAuthRequest(kAuthReply);
    EXPECT_EQ(0, e->send(*data));
    ASSERT_EQ(1u, callbacks.hostNotices().size());
    EXPECT_EQ("gateway.test", callbacks.hostNotices()[0].host);
    auto arrived = otherPort.requests();
    ASSERT_EQ(1u, arrived.size());
    EXPECT_TRUE(headerValues(arrived[0], "Cookie").empty()) << testing::PrintToString(headerValues(arrived[0], "Cookie"));
    EXPECT_EQ("POST", arrived[0].get<std::string>("method"));
    EXPECT_EQ(kFreshInit, arrived[0].get<std::string>("body"));

    // The answer that sets the session sends us to the other port: refused.
    auto own = record("/own");
    auto e2 = exchange();
    EXPECT_EQ(CONNECTIFC_ERROR_HOST_CHANGED, e2->connect(*own));
    EXPECT_EQ(1u, otherPort.requests().size());
}

TEST_F(RedirectTest, ACrossHostRedirectThatCannotBeFollowed)
{
    const std::string other = "https://other.test:{port}/other";
    struct Case {
        const char* name;
        Json answer;
        bool callback;
        STATUSCODE agent;
        STATUSCODE expected;
        size_t notices;
        bool dropAddresses;  // the agent's answer leaves no address
    } cases[] = {
        // The old host handed out the session: it may not send us elsewhere.
        {"session cookie", redirectTo(other, {{"headers", headerList({{"Set-Cookie", "quorvel=abc; path=/"}})}}), true, 0,
         CONNECTIFC_ERROR_HOST_CHANGED, 0, false},
        {"no callback object", redirectTo(other), false, 0, CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, 0, false},
        {"agent refuses", redirectTo(other), true, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT,
         CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, 1, false},
        {"no address to go direct to", redirectTo(other), true, 0,
         CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA, 1, true},
    };
    GatewayScenario paths;
    paths.path("/other", aggAuthAnswer("<config-auth/>"));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        paths.path("/" + std::to_string(i), cases[i].answer);
    }
    start(paths);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        testsupport::RecordingConnectIfcCB agent;
        agent.hostAnswer = c.agent;
        auto data = record("/" + std::to_string(i));
        agent.onHostNotice = [&](const std::string&) {
            // What the connection manager leaves from the agent's answer.
            if (c.agent != 0) {
                data->setResponseType(ConnectIfcData::Response_DnsFailed);
                data->setLastError("the agent said no", 1);
            }
            if (c.dropAddresses) {
                data->clearPrimaryHostAddr();
            }
        };
        long rc = -1;
        ConnectIfc e(rc, PROTOCOL_TYPE_SSL, c.callback ? &agent : nullptr);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(c.expected, e.connect(*data));
        EXPECT_EQ(c.notices, agent.hostNotices().size());
        EXPECT_EQ(1u, newRequests().size());
        if (c.agent != 0) {
            EXPECT_EQ(ConnectIfcData::Response_DnsFailed, data->getResponseType());
            EXPECT_EQ("the agent said no", data->getLastError());
        }
        if (!c.callback) {
            EXPECT_EQ("", data->getServerCertThumbprint());
        }
    }
}

TEST_F(RedirectTest, TenHopsAtMost)
{
    const struct {
        int redirects;
        STATUSCODE expected;
        size_t requests;
    } cases[] = {{9, 0, 10}, {10, 0, 11}, {11, CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED, 11}};
    // Path /N answers N redirects to itself, then the reply.
    GatewayScenario paths;
    for (const auto& c : cases) {
        const std::string path = "/" + std::to_string(c.redirects);
        std::vector<Json> answers(static_cast<size_t>(c.redirects), redirectTo(path));
        answers.push_back(aggAuthAnswer("<config-auth/>"));
        paths.path(path, Json::list(answers));
    }
    start(paths);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirects);
        auto data = record("/" + std::to_string(c.redirects));
        auto e = exchange();
        EXPECT_EQ(c.expected, e->connect(*data));
        const auto requests = newRequests();
        EXPECT_EQ(c.requests, requests.size());
        for (size_t i = 1; i < requests.size(); ++i) {
            EXPECT_EQ("GET", requests[i].get<std::string>("method")) << i;
        }
    }
}

TEST_F(RedirectTest, ARefusedTargetIsAnError)
{
    const char* const targets[] = {
        "https://gateway.test:443@evil.test/x",  // user information that hides the real host
        "https://gateway.test:99999/x",
        "https://gateway.test:0/x",
        "ftp://gateway.test/x",
    };
    const size_t n = sizeof targets / sizeof targets[0];
    GatewayScenario paths;
    for (size_t i = 0; i < n; ++i) {
        paths.path("/" + std::to_string(i), redirectTo(targets[i]));
    }
    start(paths);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(targets[i]);
        const std::string path = "/" + std::to_string(i);
        auto data = record(path);
        auto e = exchange();
        EXPECT_NE(0, e->connect(*data));
        EXPECT_EQ(1u, newRequests().size());
        EXPECT_TRUE(callbacks.hostNotices().empty());
        EXPECT_EQ(url(path), data->getURL());
    }
}

TEST_F(RedirectTest, TheGroupUrlCookieOfEveryHopIsKept)
{
    start(GatewayScenario()
              .path("/start", redirectTo("/next", {{"headers", headerList({{"Set-Cookie", "tg=0first; path=/"}})}}))
              .path("/next", Json::object({{"headers", headerList({{"Set-Cookie", "tg=0second; secure"},
                                                                   {"Set-Cookie", "x=1"}})}})));
    auto data = record("/start");
    auto e = exchange();
    EXPECT_EQ(0, e->connect(*data));
    EXPECT_EQ("tg=0second; secure", data->getGroupURLCookie());
}

}  // namespace
