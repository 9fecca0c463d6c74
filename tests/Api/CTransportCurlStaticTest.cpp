// The gateway transport against a real HTTPS server on loopback (gateway-sim)
// with certificates made by the test, and a real tinyproxy. Host names are
// pinned to 127.0.0.1 through the transport's resolve list: "gateway.test"
// never reaches the system resolver (it would not resolve there).
#include "Api/CTransportCurlStatic.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <fstream>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Api/Preferences/PreferenceBase.h"
#include "Api/TransportPreferences.h"
#include "Common/Event/SignalledFlag.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "CommonCrypt/Certificates/CFileCertificate.h"
#include "TestSeams.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CERTSTOREErrors.h"
#include "support/AgentSimProcess.h"
#include "support/CaptureLogger.h"
#include "support/ChildRun.h"
#include "support/GatewayExchangeFixture.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/SocketTestKit.h"
#include "support/ReleaseWatch.h"
#include "support/TempDir.h"
#include "support/TempInstallRoot.h"
#include "support/TestPki.h"
#include "support/TinyProxyProcess.h"

namespace {

using testsupport::GatewayScenario;
using testsupport::headerCount;
using testsupport::headerList;
using testsupport::Json;
using Members = std::vector<std::pair<std::string, Json>>;

// An answer with just a body and no status. The simulator sends it as a 200, which
// TrustedRequestHasOneOfEachHeaderAndPinsTheName checks on the transport's side.
Json textAnswer(const std::string& text) { return Json::object({{"body", text}}); }
Json status(int code) { return Json::object({{"status", code}}); }
Json action(const std::string& name) { return Json::object({{"action", name}}); }

// The transport's owner: records the question and gives the test's answer.
struct Owner : ITransportCB {
    // Counts the questions, so that a test can prove the owner was not asked at all (0), or that a
    // second send of the same request asked again (2).
    int calls = 0;
    std::string host;
    uint32_t reasons = 0;
    std::vector<uint8_t> der;
    // Zero accepts the certificate and lets the transfer go on. It is the default, so a test that
    // leaves it alone also accepts a wrong host name: CookiesStayWithTheirHost needs that for its
    // request to other.test. A decline code here ends the send with an error.
    STATUSCODE answer = 0;
    STATUSCODE OnPeerCertVerificationError(const std::string& h, uint32_t r, const std::vector<uint8_t>& d) override
    {
        ++calls;
        host = h;
        reasons = r;
        der = d;
        return answer;
    }
};

// Used for the file name of a client key, which has to be the lower-case form of the thumbprint.
// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

class TransportTest : public testsupport::GatewaySimTest {
protected:
    TransportTest() : GatewaySimTest("Transport Test CA") {}

    void SetUp() override
    {
        prefs.values.clear();  // every preference unset unless a test sets it
        GatewaySimTest::SetUp();
    }

    // The scenario's text: these paths, with these keys added to its TLS settings.
    static std::string scenario(const Members& paths, const Members& tls = Members())
    {
        GatewayScenario s;
        for (const auto& path : paths) {
            s.path(path.first, path.second);
        }
        for (const auto& member : tls) {
            s.tls(member.first, member.second);
        }
        return s.json();
    }

    // A transport aimed at the simulator, the host name pinned to loopback.
    std::unique_ptr<CTransportCurlStatic> transport(const std::string& path, const std::string& host = "gateway.test",
                                                    uint16_t port = 0)
    {
        // Starts at -1 so that the check below proves the constructor wrote its result: a
        // constructor that left the status alone would fail the test instead of passing by chance.
        long status = -1;
        auto t = std::make_unique<CTransportCurlStatic>(status);
        EXPECT_EQ(0, status);
        t->SetTransportCB(&owner);
        EXPECT_EQ(0, t->SetHttpUserAgent("quillon-test"));
        // A port of 0 becomes the simulator's own port, which the Host header check in
        // TrustedRequestHasOneOfEachHeaderAndPinsTheName confirms. The URL is therefore built
        // after the simulator was started, or with a port given by the test.
        EXPECT_EQ(0, t->SetPeerURL(url(path, host, port), true));
        long rc = 0;
        // Setting the address once is enough: CookiesStayWithTheirHost later moves the same
        // transport to other.test with SetPeerURL alone, and that request still reaches the
        // simulator.
        EXPECT_EQ(0, t->SetPeerAddress(CIPAddr(rc, "127.0.0.1")));
        return t;
    }

    // Copies the reply out of the transport by pointer and length, so zero bytes survive, as the
    // comparison of the gzip body needs. A null pointer gives an empty string, so a test that must
    // tell "no body" from "empty body" looks at GetResponseData itself, as the 302 case does.
    std::string body(const CTransport& t)
    {
        auto data = t.GetResponseData();
        return data.first == nullptr ? std::string() : std::string(reinterpret_cast<char*>(data.first), data.second);
    }

    // A member of the fixture, so it outlives the transports that the test bodies create with a
    // pointer to it. Tests that need another owner call SetTransportCB again on their transport.
    Owner owner;
};

TEST_F(TransportTest, ConstructionTakesThePolicyAndSetsTheDefaults)
{
    long status = -1;
    CTransportCurlStatic t(status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(8, t.GetConnectTimeout());
    EXPECT_EQ(38, t.GetReceiveTimeout());  // a whole-transfer limit: 30 plus the connection limit
    EXPECT_EQ(8, t.GetSendTimeout());
    EXPECT_FALSE(t.GetPolicyInfo().StrictCertTrustMode());
    ASSERT_EQ(1u, t.GetRequestHeaderList().size());
    // A header name with a colon and no value tells libcurl to leave that header out. Here it
    // keeps libcurl from adding "Expect: 100-continue" to larger POST bodies. The true in the next
    // check marks the line as persistent, so removing headers does not take it away.
    EXPECT_EQ("Expect:", t.GetRequestHeaderList().front().first);
    EXPECT_TRUE(t.GetRequestHeaderList().front().second);

    // Without the preference manager there is no policy copy and no transport.
    prefs.policyStatus = PREFERENCEMGR_ERROR_NO_INSTANCE;
    CTransportCurlStatic none(status);
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, status);
    TransportPreferences::SetSource(nullptr);
    TempInstallRoot root;  // where the policy is looked for
    CTransportCurlStatic noSource(status);
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, status);
    // The object exists although its construction reported a failure, so this call must still work
    // on it. With no source of preferences to ask, the answer is off.
    EXPECT_FALSE(noSource.IsAlwaysOnEnabled());
}

// A request set again from the transport's own copy stays as it was.
TEST_F(TransportTest, RequestSetFromItsOwnTextStays)
{
    long status = -1;
    CTransportCurlStatic t(status);
    ASSERT_EQ(0, status);
    ASSERT_EQ(0, t.SetRequestString("<config-auth/>"));
    // The argument comes from the very text the setter is about to replace. A setter that cleared
    // or wiped its old copy before taking the new one would store an empty or damaged request.
    ASSERT_EQ(0, t.SetRequestString(t.GetRequestString()));
    EXPECT_EQ("<config-auth/>", t.GetRequestString());
}

TEST_F(TransportTest, HeaderLinesKeepPersistentAndSuppressionEntries)
{
    long status = -1;
    CTransportCurlStatic t(status);
    ASSERT_EQ(0, status);
    // The list starts with the constructor's "Expect:". The line with x is persistent and survives
    // the removal, the one with y is not and goes, and "Expected" must stay although it begins
    // with the removed name. That leaves three lines, in the order they were added.
    ASSERT_EQ(0, t.AddRequestHeader("Expect", "x", true));
    ASSERT_EQ(0, t.AddRequestHeader("Expect", "y", false));
    ASSERT_EQ(0, t.AddRequestHeader("Expected", "z", false));
    ASSERT_EQ(0, t.RemoveRequestHeader("Expect"));
    std::vector<std::string> lines;
    for (const auto& line : t.GetRequestHeaderList()) {
        lines.push_back(line.first);
    }
    EXPECT_EQ((std::vector<std::string>{"Expect:", "Expect: x", "Expected: z"}), lines);
    ASSERT_EQ(0, t.ReplaceRequestHeader("X-Aggregate-Auth", "1"));
    // The second call must replace the first line and not add another: a caller that sets the
    // marker before each request would otherwise send it twice.
    ASSERT_EQ(0, t.ReplaceRequestHeader("X-Aggregate-Auth", "1"));
    size_t marker = 0;
    for (const auto& line : t.GetRequestHeaderList()) {
        marker += line.first == "X-Aggregate-Auth: 1" ? 1 : 0;
    }
    EXPECT_EQ(1u, marker);
    EXPECT_EQ(CTRANSPORT_ERROR_BAD_PARAMETER, t.AddRequestHeader("", "v", false));
    // No line break may smuggle a header of its own in.
    const std::pair<const char*, const char*> hostile[] = {
        {"X-Ok", "v\r\nX-Injected: 1"}, {"X-Ok", "v\nX-Injected: 1"}, {"X-Ok", "v\r"},
        {"X-Bad\r\nX-Injected", "1"}, {"X-Bad: 1\r\nX", "v"}, {"X-Colon:", "v"}};
    // The status alone would not prove a refusal, so the length of the list is compared too: a
    // line that was added and then reported as bad would still go out with the next request.
    const size_t before = t.GetRequestHeaderList().size();
    for (const auto& h : hostile) {
        EXPECT_EQ(CTRANSPORT_ERROR_BAD_PARAMETER, t.AddRequestHeader(h.first, h.second, false)) << h.first;
    }
    EXPECT_EQ(before, t.GetRequestHeaderList().size());
    // An empty group cookie is refused, and the status for it is the one named after the proxy
    // setting.
    EXPECT_EQ(CTRANSPORT_ERROR_SET_PROXY, t.SetGroupURLCookie(""));
}

TEST_F(TransportTest, VerdictsAlwaysOnAndProxySchemesMapAsDecided)
{
    // Pairs of the verdict that comes in and the transport status that goes out. Two different NSS
    // failures share one status. The transport's own codes are not passed through: they end as the
    // general peer-certificate error, just as an unknown value such as 0x12345 does.
    const std::pair<long, long> verdicts[] = {
        {CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, CTRANSPORT_ERROR_PEER_CERT_REJECTED},
        {CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT},
        {CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED},
        {CERTSTORE_ERROR_NSS_INIT_FAILED, CTRANSPORT_ERROR_NSS_INIT_FAILED},
        {CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND, CTRANSPORT_ERROR_NSS_INIT_FAILED},
        {CERTSTORE_ERROR_NO_STORE, CTRANSPORT_ERROR_NO_CERT_STORE},
        {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, CTRANSPORT_ERROR_PEER_CERT},
        {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_PEER_CERT},
        {0x12345, CTRANSPORT_ERROR_PEER_CERT},
    };
    for (const auto& v : verdicts) {
        EXPECT_EQ(v.second, CTransport::TranslateCertificateErrors(v.first)) << std::hex << v.first;
    }

    long status = -1;
    CTransportCurlStatic t(status);
    ASSERT_EQ(0, status);
    const struct {
        const char* automatic;
        const char* alwaysOn;
        bool expected;
    } alwaysOn[] = {{"true", "true", true}, {"true", "false", false}, {"false", "true", false},
                    {"True", "true", false}, {"true", "true ", false}};
    // Both preferences must read exactly "true": another case ("True") or a trailing blank counts
    // as off. One transport answers all the rows, so the preferences have to be read at the time
    // of the call and not remembered from construction.
    for (const auto& c : alwaysOn) {
        prefs.values[AutomaticVPNPolicy] = {c.automatic, true};
        prefs.values[AlwaysOn] = {c.alwaysOn, true};
        EXPECT_EQ(c.expected, t.IsAlwaysOnEnabled()) << c.automatic << "/" << c.alwaysOn;
    }
    // The automatic policy is still "true" from the last row, so the missing second preference is
    // the one thing that can turn the answer to off.
    prefs.values.erase(AlwaysOn);
    EXPECT_FALSE(t.IsAlwaysOnEnabled());  // a failed fetch counts as off
}

// The transport's copies of a POST body (which may hold a password) are
// wiped whenever they are released. The body is larger than libcurl keeps
// beside the request headers, and the secret stands at its start, so that
// libcurl's own buffers no longer hold it when they are released.
TEST_F(TransportTest, PostBodyCopiesAreWipedWhenReleased)
{
    if (!testsupport::ReleaseWatch::available()) {
        GTEST_SKIP() << "needs the sanitizer's free hook";
    }
    auto server = testpki::issue(ca, testpki::LeafOptions{});
    useServer(server);
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/auth", textAnswer("<reply/>")}})));
    const std::string secret = "<password>a-secret-long-enough-to-find</password>";
    const std::string document = secret + std::string(200 * 1024, ' ');
    {
        // The watch surrounds the inner block, so that the frees done by the transport's
        // destructor are seen before the copies are counted. The test's own strings live outside
        // it and are released after the watch has ended, so they do not count.
        testsupport::ReleaseWatch watch(secret);
        {
            auto t = transport("/auth");
            ASSERT_EQ(0, t->SetUseHttpGet(false));
            ASSERT_EQ(0, t->SetRequestString(document));
            // Two sends on one transport also cover what the second request releases or replaces
            // of the first, not just what the destructor releases at the end.
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(0, t->SendRequest()) << i;
            }
        }
        EXPECT_EQ(0, watch.copies());
    }
    // Without this check a count of zero could simply mean that the body was never handed over for
    // sending.
    EXPECT_EQ(2u, sim.requests().size());
}

TEST_F(TransportTest, TrustedRequestHasOneOfEachHeaderAndPinsTheName)
{
    auto server = testpki::issue(ca, testpki::LeafOptions{});
    useServer(server);
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario({{"/auth", Json::object({{"body", "<reply/>"},
                                                            {"headers", headerList({{"Set-Cookie",
                                                                                     "sessionpref=1; path=/"}})}})}})));
    auto t = transport("/auth");
    ASSERT_EQ(0, t->AddRequestHeader("X-Brisvane-Version", "1", true));
    ASSERT_EQ(0, t->ReplaceRequestHeader("X-Aggregate-Auth", "1"));
    ASSERT_EQ(0, t->SetUseHttpGet(false));
    const std::string document = "<?xml version=\"1.0\"?><config-auth type=\"init\"/>";
    ASSERT_EQ(0, t->SetRequestString(document));
    // One transport sends three times, to show that header lines do not pile up from one request
    // to the next and that the cookie of the first reply goes out with the second and third.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, t->SendRequest()) << i;
    }
    EXPECT_EQ("<reply/>", body(*t));
    EXPECT_EQ("200", t->GetResponseHeader().getResponseCode());
    EXPECT_EQ(0, owner.calls);  // a trusted chain needs nobody's consent
    EXPECT_EQ(server.sha1(), t->GetPeerCertThumbprint());
    EXPECT_EQ(0u, t->getCertConfirmReasons());
    // The counted line ends in a blank, unlike the constructor's "Expect:", so a fresh transport
    // has none of it. After three sends there must be exactly one: a line added on each send would
    // give three here.
    size_t expectLines = 0;
    for (const auto& line : t->GetRequestHeaderList()) {
        expectLines += line.first == "Expect: " ? 1 : 0;
    }
    EXPECT_EQ(1u, expectLines);

    const auto requests = sim.requests();
    ASSERT_EQ(3u, requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        SCOPED_TRACE(i);
        EXPECT_EQ("POST", r.get<std::string>("method"));
        EXPECT_EQ(document, r.get<std::string>("body"));
        std::string value;
        EXPECT_EQ(1u, headerCount(r, "Host", &value));
        EXPECT_EQ("gateway.test:" + std::to_string(sim.port()), value);
        EXPECT_EQ(1u, headerCount(r, "X-Brisvane-Version"));
        EXPECT_EQ(1u, headerCount(r, "X-Aggregate-Auth"));
        EXPECT_EQ(1u, headerCount(r, "User-Agent", &value));
        EXPECT_EQ("quillon-test", value);
        EXPECT_EQ(0u, headerCount(r, "Expect"));
        // The first request cannot carry a cookie yet. Each reply sets the same cookie again, and
        // the later requests must still send a single Cookie header, holding the pair without its
        // path attribute.
        EXPECT_EQ(i == 0 ? 0u : 1u, headerCount(r, "Cookie", &value));
    }
    std::string cookie;
    headerCount(requests[2], "Cookie", &cookie);
    EXPECT_EQ("sessionpref=1", cookie);
}

TEST_F(TransportTest, CookiesStayWithTheirHost)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario({{"/set", Json::object({{"headers", headerList({{"Set-Cookie",
                                                                                   "quorvel=secret; path=/"}})}})},
                                    {"/echo", textAnswer("x")}})));
    auto t = transport("/set");
    ASSERT_EQ(0, t->SendRequest());
    // The owner's default answer accepts the wrong name, so this request really arrives. It has
    // to, because a refused handshake would leave no request in which the cookie's absence could
    // be checked.
    ASSERT_EQ(0, t->SetPeerURL(url("/echo", "other.test"), true));
    ASSERT_EQ(0, t->SendRequest());
    // Going back to the first host shows that the cookie was held back from the other one and not
    // thrown away.
    ASSERT_EQ(0, t->SetPeerURL(url("/echo"), true));
    ASSERT_EQ(0, t->SendRequest());
    const auto requests = sim.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(0u, headerCount(requests[1], "Cookie"));  // the other host never sees it
    std::string cookie;
    EXPECT_EQ(1u, headerCount(requests[2], "Cookie", &cookie));
    EXPECT_EQ("quorvel=secret", cookie);
    EXPECT_EQ(1, owner.calls);  // other.test is not a name of the certificate
}

TEST_F(TransportTest, RetryRuleCountsTransfers)
{
    // The retry window is wall-clock time: widened, so that slow handshakes
    // on a busy machine cannot close it before the retries are spent.
    scaleTimeouts("10");
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario({{"/500", status(500)},
                                    {"/503", status(503)},
                                    {"/502", status(502)},
                                    {"/404", status(404)},
                                    {"/302", Json::object({{"status", 302}, {"location", "https://gateway.test/x"}})},
                                    {"/flaky", Json::list({status(500), status(504), textAnswer("third")})}})));
    // The last column counts the requests that reach the simulator. A lasting 500, 502 or 503
    // gives 4, the first try and three more. A 404 is final at once. A 302 is a success that is
    // not followed. The flaky path answers 500, 504 and then 200, which makes 3.
    const struct {
        const char* path;
        long status;
        const char* code;
        size_t transfers;
    } cases[] = {
        {"/500", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "500", 4},
        {"/503", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "503", 4},
        {"/502", CTRANSPORT_ERROR_BAD_GATEWAY, "502", 4},
        {"/404", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "404", 1},
        {"/302", 0, "302", 1},
        {"/flaky", 0, "200", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The simulator's list grows over all the cases, so the transfers of one case are the
        // difference from this starting count.
        const size_t before = sim.requests().size();
        auto t = transport(c.path);
        EXPECT_EQ(c.status, t->SendRequest());
        EXPECT_EQ(c.code, t->GetResponseHeader().getResponseCode());
        EXPECT_EQ(c.transfers, sim.requests().size() - before);
        if (std::string(c.path) == "/302") {
            // The redirect is handed to the caller: the target is in the parsed header, and the
            // body pointer is null instead of pointing to an empty buffer.
            EXPECT_EQ("https://gateway.test/x", t->GetResponseHeader().getLocation());
            EXPECT_EQ(nullptr, t->GetResponseData().first);
        }
    }

    // A refused port is not tried again, and its failure is a connection status.
    // The port is held bound, not listening, so that it keeps refusing.
    const testsupport::ReservedLoopbackPort closedPort;
    const uint16_t closed = closedPort.port();
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = 0;
    {
        CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
        auto t = transport("/", "gateway.test", closed);
        EXPECT_EQ(CTRANSPORT_ERROR_CONNECT_FAILED, t->SendRequest());
    }
    // 7 is libcurl's code for a connection that could not be made. One log line means one attempt,
    // which is how the test sees that there was no retry: a refused port leaves no request to
    // count.
    EXPECT_EQ(1u, store->count("CURL error: 7 ="));
}

TEST_F(TransportTest, ATransferRunningIntoItsLimitIsNotRetried)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario({{"/ready", textAnswer("ready")}, {"/stall", action("stall")}})));
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = 0;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    // The connection is made first under the usual limits, so that a slow
    // handshake on a busy machine cannot be what runs into the short ones.
    auto t = transport("/ready");
    ASSERT_EQ(0, t->SendRequest());
    // 28 is libcurl's timeout code. The count so far is taken off at the end, so that a timeout
    // logged during the preparation is not mistaken for the one under test.
    const size_t timeoutsBefore = store->count("CURL error: 28 =");

    // Limits of 2 s to connect and 9.5 s in all, a retry window of 6 s.
    scaleTimeouts("0.25");
    // The constructor's rule gives the figures: 8 × 0.25 is 2 s to connect, and 30 plus the 8 of
    // the connection, times 0.25, is 9.5 s for the whole transfer. As 9.5 is more than 6, the
    // retry window has already closed when the transfer runs into its limit.
    ASSERT_EQ(0, t->SetConnectTimeout(8));
    ASSERT_EQ(0, t->SetReceiveTimeout(30));
    ASSERT_EQ(0, t->SetPeerURL(url("/stall"), true));
    EXPECT_EQ(CTRANSPORT_ERROR_TIMEOUT, t->SendRequest());
    // The transport is closed and the simulator stopped before the requests are counted, so that a
    // late second attempt could not arrive after the count and go unnoticed.
    t.reset();
    sim.stop();
    size_t stalls = 0;
    for (const auto& r : sim.requests()) {
        stalls += r.get<std::string>("path", "") == "/stall" ? 1 : 0;
    }
    EXPECT_EQ(1u, stalls);
    EXPECT_EQ(1u, store->count("CURL error: 28 =") - timeoutsBefore);
}

// The owner of an attempt that is being cancelled: the abandon comes from
// another thread, with or without a descriptor for the transfer to wait on
// (without one the transfer still looks at least once a second).
struct AbandoningOwner : Owner {
    explicit AbandoningOwner(bool withDescriptor) : withDescriptor(withDescriptor) {}
    bool IsRequestAbandoned() override { return static_cast<bool>(abandon); }
    // A value of -1 tells the transport that there is nothing to wait on. It then has to notice
    // the abandon by asking IsRequestAbandoned from time to time.
    int RequestAbandonDescriptor() override { return withDescriptor ? abandon.descriptor() : -1; }
    const bool withDescriptor;
    // Set by the cancelling thread while the sending thread asks for it through the two methods
    // above. It is both the state and the source of the descriptor, so the two cannot disagree.
    SignalledFlag abandon;
};

TEST_F(TransportTest, AnAbandonEndsAHeldRequestAndItIsNeverTriedAgain)
{
    // No limit of the transport can end the held request within the test's
    // own: only the abandon can.
    scaleTimeouts("1000");
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario({{"/ready", textAnswer("ready")},
                                    {"/held", action("stall")},
                                    {"/held-body", action("stall_body")},
                                    {"/busy", Json::list({status(503), action("stall")})}})));
    // Reads the simulator's list afresh at each call. While a request is held the cancelling
    // thread is the one that calls it; the test's own thread is inside SendRequest then and calls
    // it again after the join.
    const auto countOf = [&](const std::string& path) {
        size_t n = 0;
        for (const auto& r : sim.requests()) {
            n += r.get<std::string>("path", "") == path ? 1 : 0;
        }
        return n;
    };
    const struct {
        const char* path;
        bool withDescriptor;
        size_t heldRequest;  // the request the abandon comes in, counted from 1
    } cases[] = {
        {"/held", true, 1},
        {"/held-body", true, 1},
        {"/busy", true, 2},   // the retry after a 503 is held, then abandoned
        {"/held", false, 1},  // an owner without a descriptor is still heard
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.withDescriptor ? "" : " without a descriptor"));
        AbandoningOwner abandoning(c.withDescriptor);
        auto t = transport("/ready");
        t->SetTransportCB(&abandoning);
        ASSERT_EQ(0, t->SendRequest());
        // Two cases use the same path, so the wait counts from here. The first starts at 0 and
        // waits for 1 request, the last starts at 1 and waits for 2. With a fixed number the last
        // case would be abandoned before its request had arrived.
        const size_t before = countOf(c.path);
        ASSERT_EQ(0, t->SetPeerURL(url(c.path), true));
        // The abandon comes once the simulator holds the request.
        std::thread canceller([&] {
            while (countOf(c.path) < before + c.heldRequest) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            abandoning.abandon = true;
        });
        EXPECT_EQ(CTRANSPORT_ERROR_USER_CANCELED, t->SendRequest());
        // The join comes before the flag is taken back: otherwise the thread could set it after
        // that and abandon the next request too. The thread also refers to variables of this loop
        // pass, which it must not outlive.
        canceller.join();

        // The same transport serves the next request (a cancel's logout)
        // once the abandon is taken back, wherever the last one stopped.
        abandoning.abandon = false;
        ASSERT_EQ(0, t->SetPeerURL(url("/ready"), true));
        EXPECT_EQ(0, t->SendRequest());
        // The held-body case stops in the middle of a reply. An exact match shows that nothing of
        // the interrupted answer is left over in the body of the next one.
        EXPECT_EQ("ready", body(*t));
        t.reset();
        // Nothing more of the abandoned request reached the simulator.
        EXPECT_EQ(before + c.heldRequest, countOf(c.path));
    }
}

// An abandon that came before the request starts ends it before anything is
// sent; a later request of the same transport, with the abandon taken
// back, is not touched by it.
TEST_F(TransportTest, AnAbandonSetBeforeTheRequestSendsNothing)
{
    scaleTimeouts("1000");
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/ready", textAnswer("ready")}})));
    AbandoningOwner abandoning(true);
    auto t = transport("/ready");
    t->SetTransportCB(&abandoning);
    abandoning.abandon = true;
    EXPECT_EQ(CTRANSPORT_ERROR_USER_CANCELED, t->SendRequest());
    // The server's view counts here: the right status alone would not show that the transport
    // asked its owner before it sent anything.
    EXPECT_TRUE(sim.requests().empty());
    abandoning.abandon = false;
    // Succeeds without a new transport and without setting the owner again, so an earlier abandon
    // must not be remembered: the owner's present answer decides.
    EXPECT_EQ(0, t->SendRequest());
    EXPECT_EQ("ready", body(*t));
}

TEST_F(TransportTest, MalformedAnswersGiveTheirStatusAndALogLine)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario({{"/empty", action("empty")}, {"/huge", action("huge_header")}})));
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = 0;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    {
        auto t = transport("/empty");
        EXPECT_EQ(CTRANSPORT_ERROR_EMPTY_REPLY, t->SendRequest());
        // 52 is libcurl's code for a server that closed without sending anything. The single line
        // also shows that the log got one entry for the send.
        EXPECT_EQ(1u, store->count("CURL error: 52 ="));
    }
    {
        auto t = transport("/huge");
        const long rc = t->SendRequest();
        // libcurl refuses a header line it will not hold in memory.
        EXPECT_EQ(CTRANSPORT_ERROR_CONN_UNKNOWN, rc) << std::hex << rc;
        // 27 is libcurl's out-of-memory code, which it also gives for a header line beyond its
        // limit. It has no transport status of its own here and ends as the unknown connection
        // error, so the log line is what tells the cause.
        EXPECT_EQ(1u, store->count("27 : "));
    }
    // TLS settings are given when the simulator starts, so it is stopped and started again with
    // others. The next transport is made after that, because its URL needs the port of the new
    // run.
    sim.stop();
    ASSERT_TRUE(sim.start(dir.path(), "garbage", scenario({}, {{"garbage_instead_of_tls", true}})));
    auto t = transport("/");
    EXPECT_EQ(CTRANSPORT_ERROR_SSL_HANDSHAKE, t->SendRequest());
    EXPECT_EQ(1u, store->count("CURL error: 35 ="));
}

// A body is refused as soon as it passes the limit, while it arrives: a
// Content-Length above it, a chunked body that never ends. No content
// encoding is offered and none is undone: a compressed body stays the bytes
// that came.
TEST_F(TransportTest, RepliesAreBoundedWhileTheyArriveAndNeverInflated)
{
    // Taken from the class, so the boundary cases follow a change of the limit. The log text
    // checked further down spells the number out (10485760, that is 10 × 1024 × 1024) and would
    // have to be changed along with it.
    const size_t limit = CTransportCurlStatic::sm_uiMaxResponseBytes;
    // 64 MiB of zeros in gzip: some 64 KiB on the wire.
    const std::string bomb = dir.file("bomb.gz");
    ASSERT_EQ(0, system(("head -c 67108864 /dev/zero | gzip -c > '" + bomb + "'").c_str()));
    const std::string bombBytes = TempDir::read(bomb);
    // Makes sure that the two compressed cases prove something. Below 1 MiB the file passes the 10
    // MiB limit as it is, while its 64 MiB of content would not: a transport that unpacked it
    // would refuse the reply.
    ASSERT_LT(bombBytes.size(), 1024u * 1024u);
    ASSERT_TRUE(sim.start(
        dir.path(), "sim",
        scenario({{"/at", Json::object({{"action", "filler"}, {"filler_bytes", limit}})},
                  {"/over", Json::object({{"action", "filler"}, {"filler_bytes", limit + 1}})},
                  {"/far", Json::object({{"action", "filler"}, {"filler_bytes", 1073741824}})},
                  {"/endless", action("filler")},
                  {"/gzip", Json::object({{"body_file", "bomb.gz"},
                                          {"headers", Json::object({{"Content-Encoding", "gzip"}})}})},
                  {"/deflate", Json::object({{"body_file", "bomb.gz"},
                                             {"headers", Json::object({{"Content-Encoding", "deflate, gzip"}})}})}})));
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = 0;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    const struct {
        const char* path;
        long status;
        size_t bodyBytes;
    } cases[] = {
        {"/at", 0, limit},
        {"/over", CTRANSPORT_ERROR_PARSE_RESPONSE, 0},
        {"/far", CTRANSPORT_ERROR_PARSE_RESPONSE, 0},
        {"/endless", CTRANSPORT_ERROR_PARSE_RESPONSE, 0},
        {"/gzip", 0, bombBytes.size()},
        {"/deflate", 0, bombBytes.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // One log serves all the cases. Without clearing it, the refusal logged for an earlier
        // path would count for the later ones that must log none.
        store->clear();
        auto t = transport(c.path);
        EXPECT_EQ(c.status, t->SendRequest());
        const std::string got = body(*t);
        EXPECT_EQ(c.bodyBytes, got.size());
        // The size tells the compressed cases apart from the others. The whole content is then
        // compared with EXPECT_TRUE, which keeps a failure from printing the binary data.
        if (c.bodyBytes == bombBytes.size()) {
            EXPECT_TRUE(got == bombBytes);
        }
        EXPECT_EQ(c.status != 0, store->has("Reply body larger than 10485760 bytes refused"));
    }
    for (const auto& request : sim.requests()) {
        EXPECT_EQ(0u, headerCount(request, "Accept-Encoding")) << request.get<std::string>("path");
    }
}

TEST_F(TransportTest, UntrustedServerCertificatesAskTheOwner)
{
    testpki::Identity stranger = testpki::makeCa("Stranger CA");
    // The offsets are seconds from now: -7200 to -3600 ended an hour ago, 3600 to 7200 starts in
    // an hour. The addresses are cleared, so the certificate names nothing but the given hosts.
    auto leaf = [](long notBefore, long notAfter, std::vector<std::string> names) {
        testpki::LeafOptions o;
        o.notBeforeOffset = notBefore;
        o.notAfterOffset = notAfter;
        o.dnsNames = std::move(names);
        o.ipAddresses.clear();
        return o;
    };
    const struct {
        const char* name;
        testpki::Identity server;
        // The finding that the row must produce. Each certificate is wrong in one way and right in
        // the others, so that the finding can be put down to that one defect: the stranger's
        // certificate, for example, has the right name and valid dates.
        uint32_t finding;
    } cases[] = {
        {"expired", testpki::issue(ca, leaf(-7200, -3600, {"gateway.test"})), CERT_CONFIRM_EXPIRED},
        {"not yet valid", testpki::issue(ca, leaf(3600, 7200, {"gateway.test"})), CERT_CONFIRM_NOT_YET_VALID},
        {"untrusted root", testpki::issue(stranger, leaf(-3600, 3600, {"gateway.test"})), CERT_CONFIRM_UNTRUSTED},
        {"wrong name", testpki::issue(ca, leaf(-3600, 3600, {"elsewhere.test"})), CERT_CONFIRM_NAME_MISMATCH},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useServer(c.server);
        ASSERT_TRUE(sim.start(dir.path(), "cert" + std::to_string(n++), scenario({{"/", textAnswer("in")}})));
        // Resets the counters and the answer in place. The transport made below gets the address
        // of this same object, so the counts of 1 and 2 are those of this row alone.
        owner = Owner();
        owner.answer = CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
        auto t = transport("/");
        EXPECT_EQ(CTRANSPORT_ERROR_PEER_CERT_REJECTED, t->SendRequest());
        EXPECT_EQ(1, owner.calls);
        EXPECT_EQ("gateway.test", owner.host);
        // Compared under a mask, as the reasons are a set of bits and further ones may be set
        // along with the expected one.
        EXPECT_EQ(c.finding, owner.reasons & c.finding);
        EXPECT_EQ(c.server.der(), std::string(owner.der.begin(), owner.der.end()));
        EXPECT_EQ(owner.reasons, t->getCertConfirmReasons());

        // Accepted: the same transport completes the same request.
        owner.answer = 0;
        // The refusal does not stick to the transport, and consent is asked for anew: with the
        // answer now 0 the same handshake goes through, and the owner's count rises to 2.
        EXPECT_EQ(0, t->SendRequest());
        EXPECT_EQ("in", body(*t));
        EXPECT_EQ(2, owner.calls);
        EXPECT_EQ(c.server.sha1(), t->GetPeerCertThumbprint());
        // Stopped before the records are read, so that the failed handshake and the accepted
        // request are both in them.
        sim.stop();
        const auto records = sim.records();
        EXPECT_EQ(1u, testsupport::recordsWith(records, "event", "request").size());
        // The refusal was not retried: one failed handshake only.
        EXPECT_EQ(1u, testsupport::recordsWith(records, "event", "handshake_failed").size());
    }
}

TEST_F(TransportTest, StrictTrustAlwaysOnAndUnrecoverableFindingsRefuseWithoutAsking)
{
    testpki::LeafOptions wrongName;
    wrongName.dnsNames = {"elsewhere.test"};
    wrongName.ipAddresses.clear();
    useServer(testpki::issue(ca, wrongName));
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/", textAnswer("in")}})));

    // The transport's own refusals all end as a peer-certificate failure.
    prefs.policy.StrictCertTrustMode(true);
    // A new transport for each setting, because the policy is copied when one is constructed:
    // changing prefs.policy has no effect on a transport that already exists.
    EXPECT_EQ(CTRANSPORT_ERROR_PEER_CERT, transport("/")->SendRequest());
    prefs.policy = testsupport::defaultLocalPolicy();
    prefs.policy.SetRestrictServerCertStore(true);  // the machine stores only, and strict
    EXPECT_EQ(CTRANSPORT_ERROR_PEER_CERT, transport("/")->SendRequest());
    // Back to the default policy, so that the refusal below can come from the always-on
    // preferences alone and not from a setting of the step before.
    prefs.policy = testsupport::defaultLocalPolicy();
    if (PreferenceBase::isValidPreference(AutomaticVPNPolicy)) {
        prefs.values[AutomaticVPNPolicy] = {"true", true};
        prefs.values[AlwaysOn] = {"true", true};
        EXPECT_EQ(CTRANSPORT_ERROR_PEER_CERT, transport("/")->SendRequest());
        prefs.values.clear();
    }
    // The owner would have accepted, as its answer is still 0. The failures above therefore show
    // that it was never asked, not that it declined.
    EXPECT_EQ(0, owner.calls);

    // A certificate that fails its pin is refused whatever anyone would say.
    sim.stop();
    useServer(testpki::issue(ca, testpki::LeafOptions{}));
    ASSERT_TRUE(sim.start(dir.path(), "pinned", scenario({{"/", textAnswer("in")}})));
    auto t = transport("/");
    // The server's certificate has a trusted chain and the right name this time, so a pin it does
    // not match is the one possible cause of the refusal.
    t->SetCertificatePins({std::string(128, 'A')});
    EXPECT_EQ(CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, t->SendRequest());
    EXPECT_EQ(CERT_CONFIRM_PIN_FAILED, t->getCertConfirmReasons() & CERT_CONFIRM_PIN_FAILED);
    EXPECT_EQ(0, owner.calls);
    EXPECT_TRUE(sim.requests().empty());
}

// Adds client certificates of a two-step chain: the fixture's root signs an issuing CA, which
// signs the user's certificate. The server is told about the root alone, so a handshake with a
// required certificate depends on the client sending the issuing CA as well.
class ClientCertTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        testpki::LeafOptions issuing;
        issuing.commonName = "Transport Issuing CA";
        issuing.ca = true;
        issuing.dnsNames.clear();
        issuing.ipAddresses.clear();
        intermediate = testpki::issue(ca, issuing);
        // Goes where the client side finds CA files, to complete the chain it presents. The two
        // files below are for the server instead: the root that really stands above the client's
        // certificate, and a CA that has nothing to do with it.
        dir.write(".tavik/certificates/ca/issuing.pem", intermediate.certPem());
        dir.write("clientca.pem", ca.certPem());
        dir.write("otherca.pem", testpki::makeCa("Unrelated CA").certPem());
    }

    // A client certificate of a PEM store, its key reachable only through it.
    std::unique_ptr<CFileCertificate> client(testpki::KeyKind kind, const std::string& pin = std::string(),
                                             const std::string& entered = std::string())
    {
        // The pin protects the key file, while the entered text is what the certificate object is
        // given as its password. The two are separate so that a test can make them differ, as with
        // "1234" and "4321". An empty entered text leaves the password unset.
        testpki::LeafOptions o;
        o.commonName = "client user";
        o.dnsNames.clear();
        o.ipAddresses.clear();
        o.clientAuth = true;
        o.key = kind;
        const testpki::Identity id = testpki::issue(intermediate, o);
        // The file name is the link between certificate and key: Open below gets nothing but the
        // certificate's bytes, so the store has to find the key by the thumbprint. A name in
        // another form would leave the key unfound.
        dir.write("store/client/private/" + lower(id.sha1()) + ".key", id.keyPem(pin));
        long rc = 0;
        auto cert = std::make_unique<CFileCertificate>(rc, dir.path() + "/store/", CERT_STORE_PEM_USER);
        EXPECT_EQ(0, rc);
        const std::string der = id.der();
        EXPECT_EQ(0, cert->Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
        if (!entered.empty()) {
            cert->SetPassword(entered.c_str());
        }
        // The caller owns the certificate. SetClientCert is given just the plain pointer, so the
        // object has to live for as long as the transport sends with it.
        return cert;
    }

    std::string clientScenario(const std::string& caFile, bool required, Members tls = Members())
    {
        // The list was passed by value, so the caller's copy is not changed. With required set to
        // false the server still asks for a certificate but also serves a client that sends none.
        tls.insert(tls.begin(), {{"client_ca", caFile}, {"require_client_cert", required}});
        return scenario({{"/", textAnswer("in")}}, tls);
    }

    testpki::Identity intermediate;
};

TEST_F(ClientCertTest, TheCertificateAndItsChainArePresentedAndSignedThroughTheStore)
{
    const struct {
        const char* name;
        testpki::KeyKind key;
        Members tls;
        const char* version;
    } cases[] = {
        {"RSA, TLS 1.3", testpki::KeyKind::Rsa, {}, "TLSv1.3"},
        {"EC, TLS 1.3", testpki::KeyKind::Ec, {}, "TLSv1.3"},
        {"RSA, TLS 1.2", testpki::KeyKind::Rsa, {{"max_version", "1.2"}}, "TLSv1.2"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server trusts only the root: without the issuing CA from the
        // client the handshake would fail.
        ASSERT_TRUE(sim.start(dir.path(), "client" + std::to_string(n++), clientScenario("clientca.pem", true, c.tls)));
        auto cert = client(c.key);
        auto t = transport("/");
        ASSERT_TRUE(t->SetClientCert(cert.get()));
        EXPECT_EQ(0, t->SendRequest());
        const auto requests = sim.requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_NE(std::string::npos, requests[0].get<std::string>("client_cert").find("client user"));
        EXPECT_EQ(c.version, requests[0].get<std::string>("tls_version"));
        EXPECT_EQ(120, t->GetConnectTimeout());  // room for a PIN prompt
        sim.stop();
    }
}

TEST_F(ClientCertTest, ACertificateWidensTheLimitsUnlessTheTimeoutIsAvailable)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim", clientScenario("clientca.pem", true)));
    auto cert = client(testpki::KeyKind::Ec);
    // The connection limit goes to 120 in all three rows. The whole-transfer limit becomes 240
    // when the preference is found but marked as not available; when it is available, or not found
    // at all, the 38 from construction (30 plus 8) stays.
    const struct {
        bool known;
        bool available;
        int32_t transfer;
    } cases[] = {{true, false, 240}, {true, true, 38}, {false, false, 38}};
    for (const auto& c : cases) {
        prefs.values.clear();
        if (c.known) {
            prefs.values[AuthenticationTimeout] = {"30", c.available};
        }
        auto t = transport("/");
        ASSERT_TRUE(t->SetClientCert(cert.get()));
        EXPECT_EQ(0, t->SendRequest());
        EXPECT_EQ(120, t->GetConnectTimeout());
        EXPECT_EQ(c.transfer, t->GetReceiveTimeout()) << c.known << c.available;
    }
}

TEST_F(ClientCertTest, CaNamesThatMatchNothingPresentNothing)
{
    // The server names a CA that did not issue the client's certificate and does not insist on
    // one. The transport must keep the certificate to itself and still complete the request, and
    // the log line is the evidence of why nothing was presented.
    ASSERT_TRUE(sim.start(dir.path(), "sim", clientScenario("otherca.pem", false)));
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = 0;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    auto cert = client(testpki::KeyKind::Rsa);
    auto t = transport("/");
    ASSERT_TRUE(t->SetClientCert(cert.get()));
    EXPECT_EQ(0, t->SendRequest());
    const auto requests = sim.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("", requests[0].get<std::string>("client_cert"));
    EXPECT_EQ(1u, store->count("Issuer not found in CA Names from server for cert:"));
}

TEST_F(ClientCertTest, ACertificateChosenAfterTheServerAskedGoesOnAFreshConnection)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario({{"/", Json::object({{"body", "in"},
                                                        {"headers", headerList({{"Set-Cookie",
                                                                                 "quorvel=kept; path=/"}})}})}},
                                   {{"client_ca", "clientca.pem"}})));
    auto t = transport("/");
    // Unknown until a server has asked. The first request turns it to true, although that request
    // succeeds without a certificate because the server does not require one.
    EXPECT_FALSE(t->IsClientAuthCertNeeded());
    EXPECT_EQ(0, t->SendRequest());
    EXPECT_TRUE(t->IsClientAuthCertNeeded());
    auto cert = client(testpki::KeyKind::Ec);
    ASSERT_TRUE(t->SetClientCert(cert.get()));
    EXPECT_EQ(0, t->SendRequest());
    const auto requests = sim.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("", requests[0].get<std::string>("client_cert"));
    EXPECT_NE(std::string::npos, requests[1].get<std::string>("client_cert").find("client user"));
    // A client certificate is presented in the handshake, so reusing the open connection would
    // leave the server without it. Different connection ids show that the transport made a new
    // one.
    EXPECT_NE(requests[0].get<std::string>("connection"), requests[1].get<std::string>("connection"));
    std::string cookie;
    EXPECT_EQ(1u, headerCount(requests[1], "Cookie", &cookie));  // the copy of the handle kept it
    EXPECT_EQ("quorvel=kept", cookie);
}

TEST_F(ClientCertTest, AWrongPinEndsAsACertificatePasswordError)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim", clientScenario("clientca.pem", true)));
    auto cert = client(testpki::KeyKind::Rsa, "1234", "4321");
    auto t = transport("/");
    ASSERT_TRUE(t->SetClientCert(cert.get()));
    // The wrong password shows when the handshake needs a signature with the key. The caller must
    // see that cause and not a general handshake failure, and the empty request list below shows
    // that nothing got past the handshake.
    EXPECT_EQ(CTRANSPORT_ERROR_USER_CERT_PASSWORD, t->SendRequest());
    EXPECT_TRUE(sim.requests().empty());
    // Every later failed handshake of this transport maps the same way.
    cert->SetPassword("still wrong");
    EXPECT_EQ(CTRANSPORT_ERROR_USER_CERT_PASSWORD, t->SendRequest());
    // The right PIN on a new transport works.
    cert->SetPassword("1234");
    auto fresh = transport("/");
    ASSERT_TRUE(fresh->SetClientCert(cert.get()));
    EXPECT_EQ(0, fresh->SendRequest());
}

TEST_F(TransportTest, ProxiesTunnelAndDemandTheirScheme)
{
    // The target is an address literal: a proxy would resolve a name itself.
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/", textAnswer("through")}})));
    testsupport::TinyProxyProcess open;
    // Writing an empty file is the way to create the directory, which has to exist before the
    // proxy is started in it.
    dir.write("open/.keep", "");
    ASSERT_TRUE(open.start(dir.path() + "/open"));
    ProxyIfc plain(BasicProxy, false);
    plain.setProxyHostData("127.0.0.1", std::to_string(open.port()));
    auto t = transport("/", "127.0.0.1");
    ASSERT_EQ(0, t->SetProxy(&plain));
    EXPECT_EQ(0, t->SendRequest());
    EXPECT_EQ("through", body(*t));
    EXPECT_EQ("200", t->GetResponseHeader().getResponseCode());
    // The proxy answers the CONNECT with a header block of its own. It must not be mixed into the
    // server's, or the caller could read the tunnel's status as that of the request.
    EXPECT_EQ(std::string::npos, t->GetRawResponseHeader().find("Connection established"));
    EXPECT_EQ(0, owner.calls);

    testsupport::TinyProxyProcess guarded;
    dir.write("guarded/.keep", "");
    ASSERT_TRUE(guarded.start(dir.path() + "/guarded", "proxyuser", "proxypass"));
    ProxyIfc anonymous(BasicProxy, false);
    anonymous.setProxyHostData("127.0.0.1", std::to_string(guarded.port()));
    auto refused = transport("/", "127.0.0.1");
    ASSERT_EQ(0, refused->SetProxy(&anonymous));
    EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, refused->SendRequest());
    EXPECT_EQ("407", refused->GetResponseHeader().getResponseCode());
    // The scheme is taken from the challenge in the proxy's 407 reply, so it can be asked for once
    // a send has been refused, as it was here.
    EXPECT_EQ("Basic", refused->PickProxyAuthScheme());

    // Stored credentials are protected with the process's key store.
    CSingletonObfuscationMgr* pKeys = nullptr;
    ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(pKeys, nullptr, 0, false));
    unsigned int keyRef = 0;
    ASSERT_EQ(0, pKeys->GenerateSymmetricKey(keyRef));
    ProxyIfc withCredentials(BasicProxy, false);
    withCredentials.setProxyHostData("127.0.0.1", std::to_string(guarded.port()));
    ASSERT_EQ(0, withCredentials.setProxyUser("proxyuser"));
    ASSERT_EQ(0, withCredentials.setProxyPswd("proxypass"));
    auto admitted = transport("/", "127.0.0.1");
    ASSERT_EQ(0, admitted->SetProxy(&withCredentials));
    EXPECT_EQ(0, admitted->SendRequest());
    EXPECT_EQ("through", body(*admitted));
    // Two and not three: the open proxy and the admitted credentials each brought one request
    // through, and the refused tunnel never reached the server.
    EXPECT_EQ(2u, sim.requests().size());
    pKeys->releaseInstance();
}

// A loopback "proxy" that records each request head it receives and refuses
// the tunnel with 502, for `connections` connections in turn.
class RecordingProxy {
public:
    // The number must match the connections the test will make. The thread ends after that many,
    // and with fewer the destructor waits until the accept gives up.
    explicit RecordingProxy(size_t connections)
    {
        // Fills in the port before the thread starts, so port() can be used as soon as the object
        // exists.
        m_listenFd = testsupport::listenLoopback(AF_INET, m_port);
        m_thread = std::thread([this, connections] {
            for (size_t i = 0; i < connections; ++i) {
                const int fd = testsupport::acceptWithin(m_listenFd, 20000);
                if (fd < 0) {
                    return;
                }
                std::string request;
                while (request.find("\r\n\r\n") == std::string::npos) {
                    // Read one byte at a time up to the blank line that ends the head, so nothing
                    // after it is consumed. If the peer stops sending earlier, what has come so
                    // far is still recorded.
                    const std::string more = testsupport::recvUpTo(fd, 1, 20000);
                    if (more.empty()) {
                        break;
                    }
                    request += more;
                }
                {
                    // The request is stored before the reply goes out. Once a SendRequest that got
                    // this reply has returned, its request is therefore in the list, and
                    // requests() can read it from the test's thread under the same lock.
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_requests.push_back(request);
                }
                const std::string reply = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                testsupport::sendAll(fd, reply.data(), reply.size());
                close(fd);
            }
        });
    }
    ~RecordingProxy()
    {
        // The thread accepts on the listening descriptor, so it has to be finished before that is
        // closed.
        m_thread.join();
        close(m_listenFd);
    }
    uint16_t port() const { return m_port; }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// Credentials belong to the proxy they were given for: after a change of
// proxy (or to none and back) the next proxy never sees the earlier one's.
TEST_F(TransportTest, ProxyCredentialsNeverFollowAnotherProxy)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/", textAnswer("through")}})));
    testsupport::TinyProxyProcess guarded;
    dir.write("guarded/.keep", "");
    ASSERT_TRUE(guarded.start(dir.path() + "/guarded", "proxyuser", "proxypass"));
    CSingletonObfuscationMgr* pKeys = nullptr;
    ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(pKeys, nullptr, 0, false));
    unsigned int keyRef = 0;
    ASSERT_EQ(0, pKeys->GenerateSymmetricKey(keyRef));
    ProxyIfc a(BasicProxy, false);
    a.setProxyHostData("127.0.0.1", std::to_string(guarded.port()));
    ASSERT_EQ(0, a.setProxyUser("proxyuser"));
    ASSERT_EQ(0, a.setProxyPswd("proxypass"));

    const struct {
        const char* what;
        bool throughNone;           // SetNoProxy between the two proxies
        const char* user;           // B's own credentials, or none
        const char* password;
        std::string expected;       // B's authorization line, or none
    } cases[] = {
        {"to a proxy without credentials", false, nullptr, nullptr, ""},
        {"through no proxy", true, nullptr, nullptr, ""},
        {"to a proxy with its own", false, "buser", "bpass", "Proxy-Authorization: Basic YnVzZXI6YnBhc3M=\r\n"},
        {"with a user only", false, "buser", "", "Proxy-Authorization: Basic YnVzZXI6\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One connection for the proxy of the case and one for the bare setting after it. Both
        // settings point to this same port, so the second request shows what stays behind even
        // when host and port do not change.
        RecordingProxy b(2);
        ProxyIfc other(BasicProxy, false);
        other.setProxyHostData("127.0.0.1", std::to_string(b.port()));
        if (c.user != nullptr) {
            ASSERT_EQ(0, other.setProxyUser(c.user));
            ASSERT_EQ(0, other.setProxyPswd(c.password));
        }
        ProxyIfc bare(BasicProxy, false);
        bare.setProxyHostData("127.0.0.1", std::to_string(b.port()));

        auto t = transport("/", "127.0.0.1");
        ASSERT_EQ(0, t->SetProxy(&a));
        // This has to succeed first: it shows that A's credentials were really in use on this
        // transport, without which their absence at B would mean nothing.
        EXPECT_EQ(0, t->SendRequest());  // A admits its own credentials
        if (c.throughNone) {
            ASSERT_EQ(0, t->SetNoProxy());
        }
        ASSERT_EQ(0, t->SetProxy(&other));
        EXPECT_NE(0, t->SendRequest());
        // And B's own never stay for the next proxy setting without any.
        ASSERT_EQ(0, t->SetProxy(&bare));
        EXPECT_NE(0, t->SendRequest());
        t.reset();
        const auto seen = b.requests();
        ASSERT_EQ(2u, seen.size());
        // rfind with position 0 is a test for the beginning of the text: the request must be for a
        // tunnel to the target's address.
        EXPECT_EQ(0u, seen[0].rfind("CONNECT 127.0.0.1:", 0)) << seen[0];
        const size_t at = seen[0].find("Proxy-Authorization:");
        // Cuts out the authorization line from its name to its line end. The 2 takes the line
        // break in as well, as the expected texts end with it. With no such line an empty text is
        // compared.
        EXPECT_EQ(c.expected, at == std::string::npos ? "" : seen[0].substr(at, seen[0].find("\r\n", at) + 2 - at));
        EXPECT_EQ(std::string::npos, seen[1].find("Proxy-Authorization")) << seen[1];
        EXPECT_EQ(std::string::npos, seen[0].find("cHJveHl1c2VyOnByb3h5cGFzcw==")) << seen[0];
    }
    pKeys->releaseInstance();
}

TEST_F(TransportTest, NtlmWinsThenBasicAndNothingElseIsChosen)
{
    // A proxy that refuses every tunnel with the challenges of the case.
    const std::pair<const char*, const char*> cases[] = {
        {"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic realm=x\r\nProxy-Authenticate: ntlm\r\n", "NTLM"},
        {"Proxy-Authenticate: BASIC realm=x\r\n", "Basic"},
        {"Proxy-Authenticate: Digest realm=x\r\n", ""},
    };
    // NTLM is chosen in the first case although it stands last and in lower case, so neither the
    // order nor the spelling of the challenges decides. The result has a fixed spelling, as
    // "BASIC" shows. Digest alone gives an empty text, meaning that no scheme was chosen.
    for (const auto& c : cases) {
        uint16_t port = 0;
        const int listenFd = testsupport::listenLoopback(AF_INET, port);
        ASSERT_GE(listenFd, 0);
        std::thread proxy([&] {
            const int fd = testsupport::acceptWithin(listenFd, 20000);
            if (fd < 0) {
                return;
            }
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                const std::string more = testsupport::recvUpTo(fd, 1, 20000);
                if (more.empty()) {
                    break;
                }
                request += more;
            }
            const std::string reply = std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") + c.first +
                                      "Content-Length: 0\r\n\r\n";
            testsupport::sendAll(fd, reply.data(), reply.size());
            // Keeps the connection open until the client has closed it, so that the reply is not
            // cut off by an early close on this side.
            testsupport::seesEof(fd, 20000);
            close(fd);
        });
        ProxyIfc refusing(BasicProxy, false);
        refusing.setProxyHostData("127.0.0.1", std::to_string(port));
        // Port 1 of the target is never contacted, because the proxy refuses each tunnel. This
        // test therefore starts no simulator.
        auto t = transport("/", "127.0.0.1", 1);
        ASSERT_EQ(0, t->SetProxy(&refusing));
        EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, t->SendRequest());
        EXPECT_EQ("407", t->GetResponseHeader().getResponseCode());
        EXPECT_EQ(c.second, t->PickProxyAuthScheme());
        // Must come before the join: the proxy thread waits for the connection to end, and the
        // transport may keep it open for reuse for as long as it exists.
        t.reset();
        proxy.join();
        close(listenFd);
    }
}

// A download in the real user's keeping, in a set-uid run (real user nobody,
// effective root): written as the user, and a link the user planted into a
// directory only root may enter leads nowhere.
TEST_F(TransportTest, ADownloadForTheRealUserIsTheUsersAndStaysOutOfRootsDirectories)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act for another user";
    }
    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(nullptr, pw);
    const uid_t uid = pw->pw_uid;
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/q", textAnswer("file body")}})));
    // Lets the other user pass through the test's directory. Otherwise the good download would
    // fail too, and the refused link would prove nothing.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    const std::string users = dir.path() + "/users";
    const std::string roots = dir.path() + "/roots";
    ASSERT_EQ(0, mkdir(users.c_str(), 0755));
    ASSERT_EQ(0, chown(users.c_str(), uid, pw->pw_gid));
    ASSERT_EQ(0, mkdir(roots.c_str(), 0700));
    // The link itself lies in the user's directory but leads to one with mode 0700 that belongs to
    // root. Root's rights would open it, the user's do not, so the result shows whose rights were
    // applied.
    ASSERT_EQ(0, symlink(roots.c_str(), (users + "/link").c_str()));
    // The user ids belong to the whole process, so they are changed in a child and the tests that
    // follow keep theirs. Failed checks in the child come back as its exit status.
    const int exitStatus = testsupport::runInChild([&] {
        // Sets the real id to the user and leaves the effective and saved ids at 0, which is the
        // state of a set-uid root program started by that user.
        EXPECT_EQ(0, setresuid(uid, 0, 0));
        auto t = transport("/q");
        EXPECT_FALSE(t->SetFileDownloader(users + "/link/download.bin", true));
        ASSERT_TRUE(t->SetFileDownloader(users + "/download.bin", true));
        EXPECT_EQ(0, t->SendRequest());
        t->CloseFileDownloader();
    }, testsupport::ChildExit::Immediate);
    EXPECT_EQ(0, exitStatus) << "the run failed or crashed";
    struct stat st {};
    EXPECT_NE(0, lstat((roots + "/download.bin").c_str(), &st)) << "written into root's directory";
    ASSERT_EQ(0, lstat((users + "/download.bin").c_str(), &st));
    EXPECT_EQ(uid, st.st_uid) << "written as root";
    std::ifstream file(users + "/download.bin");
    EXPECT_EQ("file body", std::string(std::istreambuf_iterator<char>(file), {}));
}

TEST_F(TransportTest, GetQueriesCookiesAndBodiesTheCallerKeeps)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario({{"/q", textAnswer("file body")},
                                    {"/p12", Json::object({{"body", "PKCS12BYTES"},
                                                           {"content_type", "application/x-pkcs12"}})}})));
    auto t = transport("/q");
    // With GET, which is the default, the request text goes out as the query of the URL, giving
    // "/q?a=1&b=two". Setting it to an empty text further down removes the query again.
    ASSERT_EQ(0, t->SetRequestString("a=1&b=two"));
    ASSERT_EQ(0, t->SetGroupURLCookie("tg=0group"));
    ASSERT_TRUE(t->SetFileDownloader(dir.path() + "/download.bin"));
    // A second target is refused while the first is in place, so a reply cannot be split between
    // two files or sent to the wrong one.
    EXPECT_FALSE(t->SetFileDownloader(dir.path() + "/other.bin"));
    ASSERT_EQ(0, t->SendRequest());
    // Closed before the file is read, so that everything written is in it. It also ends the
    // redirection: the later replies are held in memory again.
    t->CloseFileDownloader();
    EXPECT_EQ("/q?a=1&b=two", t->GetOrigURL().getLocation());
    std::ifstream file(dir.path() + "/download.bin");
    EXPECT_EQ("file body", std::string(std::istreambuf_iterator<char>(file), {}));

    // The session cookie replaces the group cookie on every later request.
    ASSERT_EQ(0, t->SetPeerURL(url("/q"), true));
    ASSERT_EQ(0, t->SetRequestString(""));
    ASSERT_EQ(0, t->SetQuorvelCookie("session"));
    ASSERT_EQ(0, t->SendRequest());

    // A PKCS#12 body passes to the caller: the next request and the
    // transport's end leave it alone.
    ASSERT_EQ(0, t->SetPeerURL(url("/p12"), true));
    ASSERT_EQ(0, t->SendRequest());
    auto p12 = t->GetResponseData();
    ASSERT_NE(nullptr, p12.first);
    ASSERT_EQ(0, t->SendRequest());
    auto again = t->GetResponseData();  // the caller owns this one too
    // The transport is destroyed while the test still holds both buffers. Reading the first one
    // afterwards shows that neither the second send nor the destructor freed it.
    t.reset();
    EXPECT_EQ("PKCS12BYTES", std::string(reinterpret_cast<char*>(p12.first), p12.second));
    // An ASSERT and not an EXPECT, because equal pointers would make the two deletes below free
    // the same block twice.
    ASSERT_NE(p12.first, again.first);
    delete[] p12.first;
    delete[] again.first;

    const auto requests = sim.requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("GET", requests[0].get<std::string>("method"));
    EXPECT_EQ("true", requests[0].get<std::string>("has_query"));
    std::string cookie;
    EXPECT_EQ(1u, headerCount(requests[0], "Cookie", &cookie));
    EXPECT_EQ("tg=0group", cookie);
    // A count of 1 with the new value means that the group cookie is gone and not sent beside the
    // session cookie. The request after the PKCS#12 reply shows that the same still holds later.
    EXPECT_EQ(1u, headerCount(requests[1], "Cookie", &cookie));
    EXPECT_EQ("quorvel=session", cookie);
    EXPECT_EQ(1u, headerCount(requests[3], "Cookie", &cookie));
    EXPECT_EQ("quorvel=session", cookie);
}

TEST_F(TransportTest, WeakServersAreRefused)
{
    // Each server offers nothing but the weak choice of its row: the first two, for example, fix
    // the lowest and the highest version to the same value. A security level of 0 makes the server
    // side willing to use it, so that the refusal is the transport's.
    const std::pair<const char*, Members> weak[] = {
        {"TLS 1.0", {{"min_version", "1.0"}, {"max_version", "1.0"}, {"security_level", 0}}},
        {"TLS 1.1", {{"min_version", "1.1"}, {"max_version", "1.1"}, {"security_level", 0}}},
        {"CBC with SHA-1", {{"max_version", "1.2"}, {"ciphers", "ECDHE-RSA-AES128-SHA:AES128-SHA"}}},
        {"SHA-1 signatures", {{"max_version", "1.2"}, {"sigalgs", "RSA+SHA1"}, {"security_level", 0}}},
    };
    int n = 0;
    for (const auto& c : weak) {
        SCOPED_TRACE(c.first);
        ASSERT_TRUE(sim.start(dir.path(), "weak" + std::to_string(n++), scenario({{"/", textAnswer("x")}}, c.second)));
        auto t = transport("/");
        EXPECT_EQ(CTRANSPORT_ERROR_SSL_HANDSHAKE, t->SendRequest());
        sim.stop();
        // The failed handshake must come before anything is sent: a request in the records would
        // mean that its headers, cookies included, had already gone over the weak connection.
        EXPECT_TRUE(testsupport::recordsWith(sim.records(), "event", "request").empty());
    }
}

}  // namespace
