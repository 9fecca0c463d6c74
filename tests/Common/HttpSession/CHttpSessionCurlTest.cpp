// The HTTP session against a real HTTPS server on loopback (gateway-sim) with
// certificates made by the test, and a real tinyproxy for the proxy paths.
// Host names are pinned to 127.0.0.1 through libcurl's resolve list, so no
// name ever reaches the system resolver.
#include "Common/HttpSession/CHttpSessionCurl.h"

#include <atomic>
#include <cstdio>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <thread>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertHelper.h"
#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/CaptureLogger.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/ReleaseWatch.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/TinyProxyProcess.h"

namespace {

using testsupport::GatewaySimProcess;
using testsupport::headerList;
using testsupport::Json;
using Members = std::vector<std::pair<std::string, Json>>;

// Path entry that sets the reply text and nothing else, so everything about the reply but its text
// is left to the simulator.
Json body(const std::string& text) { return Json::object({{"body", text}}); }

// What the verification function saw and answers.
struct Verifier {
    // Atomic because the side-by-side test hands one Verifier to sessions that run on two threads.
    std::atomic<int> calls{0};
    // Returned unchanged when useStores is off; 0 accepts the certificate.
    long answer = 0;
    // CERT_CONFIRM_ bits reported next to the answer. They are separate so that a test can pair an
    // accepting answer with findings, or a refusal with none.
    uint32_t findings = 0;
    bool useStores = false;  // verify through the certificate stores instead
};

// Certificate callback given to the sessions; pContext is the fixture's Verifier. Each call is
// counted before a verdict is chosen, so a test can tell a certificate that was checked from one
// that was accepted or refused without asking. The verdict is either the canned answer or, with
// useStores, the result of a real check through CCertHelper.
long verifyCert(void* pContext, const X509_STORE_CTX* pStoreCtx, eCertContextID id, const std::string& server,
                HTTP_CERT_TRUST_MODE, const std::string& pinned, uint32_t& findings)
{
    Verifier* v = static_cast<Verifier*>(pContext);
    ++v->calls;
    // These expectations record a failure without leaving the function, so the session still gets
    // a verdict. The pin is empty because the sessions here are constructed with an empty pin
    // text.
    EXPECT_EQ(CERT_CONTEXT_SSL, id);
    EXPECT_TRUE(pinned.empty());
    if (v->useStores) {
        long rc = 0;
        CCertHelper helper(rc, CERT_STORE_PEM_USER, "");
        std::string thumbprint;
        unsigned int reasons = 0;
        rc = helper.VerifyServerCertificate(pStoreCtx, id, server.c_str(), thumbprint, reasons,
                                            CERT_VERIFY_REVOCATION_SYSTEM, true, 0xFFFFFFFF);
        findings = reasons;
        return rc;
    }
    findings = v->findings;
    return v->answer;
}

// Looks a header up in one recorded request. The loop runs to the end instead of stopping at the
// first match: a repeated header gives its last value, and count gives how often it came. A
// missing header gives "", the same as an empty one; only count tells the two apart. Names are
// compared with their exact case.
std::string header(const boost::property_tree::ptree& record, const std::string& name, size_t* count = nullptr)
{
    std::string value;
    size_t n = 0;
    for (const auto& h : record.get_child("headers")) {
        if (h.second.get<std::string>("name") == name) {
            value = h.second.get<std::string>("value");
            ++n;
        }
    }
    if (count != nullptr) {
        *count = n;
    }
    return value;
}

// Gives each test its own home directory, CA, server certificate, simulator and verifier. SetUp
// prepares the files but starts nothing: a test calls sim.start first and session() after it,
// because the session is built with the simulator's port.
class HttpSessionTest : public ::testing::Test {
protected:
    // libcurl's global setup belongs before any thread uses it, so it is done once for the suite
    // and not per test; the last test runs two sessions in parallel.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override
    {
        // The variable has to name the temporary directory before Reload runs. TearDown keeps the
        // same order, change first and Reload second, so that the next test doesn't inherit this
        // directory.
        setenv("QUILLON_TEST_HOME", dir.path().c_str(), 1);
        TestSeams::Reload();
        ca = testpki::makeCa("Session Test CA");
        // The CA goes below the test's home directory, where the checks made with useStores are
        // expected to find it. Without it, the cases that expect a certificate to pass the stores
        // would fail.
        dir.write(".tavik/certificates/ca/ca.pem", ca.certPem());
        useServer(testpki::issue(ca, testpki::LeafOptions{}));
    }
    void TearDown() override
    {
        // The server goes down before its environment is taken away.
        sim.stop();
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }

    // Replaces the server's certificate and key under fixed file names. To change the identity in
    // the middle of a test, stop the simulator, call this, then start it again, as the thumbprint
    // test does.
    void useServer(const testpki::Identity& leaf)
    {
        server = leaf;
        dir.write("server.pem", leaf.certPem());
        dir.write("server.key", leaf.keyPem());
    }

    // A scenario with the test's server files and these extra top-level members.
    // The scenario's text: these paths, with these keys added to its TLS settings.
    static std::string scenario(const Members& paths, const Members& tls = Members())
    {
        testsupport::GatewayScenario s;
        for (const auto& path : paths) {
            s.path(path.first, path.second);
        }
        for (const auto& member : tls) {
            s.tls(member.first, member.second);
        }
        return s.json();
    }

    // Builds a session aimed at the simulator, with the constructor's result in status. The raw
    // pointer to verifier means that a session must not outlive the fixture; sessions held in a
    // test's local variables end in time. Call it after sim.start, since the port is read here
    // once and not on each request.
    std::unique_ptr<CHttpSessionCurl> session(long& status, const std::string& host = "gateway.test",
                                              std::list<std::string> proxies = {},
                                              HTTP_CERT_TRUST_MODE mode = HTTP_CERT_TRUST_PROMPT_ALL)
    {
        const bool literal = host == "127.0.0.1";
        return std::make_unique<CHttpSessionCurl>(status, "https://" + host + "/", literal ? "" : "127.0.0.1",
                                                  proxies, "", "", "", "quillon-test", sim.port(), true, false,
                                                  mode, "", &verifier, &verifyCert, 16384, nullptr, nullptr);
    }

    // The port is spelled out because the simulator doesn't listen on the HTTPS default. A host
    // other than the session's own is how tests provoke a refusal by OpenRequest.
    std::string url(const std::string& path, const std::string& host = "gateway.test")
    {
        return "https://" + host + ":" + std::to_string(sim.port()) + path;
    }

    // A GET on a connection of its own.
    long get(CHttpSessionCurl& s, const std::string& path, unsigned& lastError, bool handleErrors = true,
             const std::string& host = "gateway.test")
    {
        long rc = s.OpenRequest(url(path, host), HTTP_SESSION_REQUEST_NONE, nullptr, HTTP_SESSION_VERB_GET);
        // A refused OpenRequest ends here: nothing is sent, and lastError keeps whatever the
        // caller had in it.
        if (rc != 0) {
            return rc;
        }
        rc = s.SendRequest(lastError, handleErrors, nullptr, 0, nullptr);
        // Closed whether or not the send worked, so that the same session can serve the next
        // get().
        s.CloseRequest();
        return rc;
    }

    // Declared first and therefore destroyed last, after the simulator that was started in this
    // directory.
    TempDir dir;
    testpki::Identity ca;
    testpki::Identity server;
    GatewaySimProcess sim;
    Verifier verifier;
};

// Sends three requests through one session so that anything carried from one to the next shows up:
// the added header, the buffering switch, the stored Location value and the connection itself.
TEST_F(HttpSessionTest, RequestsReachThePinnedAddressAndCollectTheResponse)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario({{"/page", Json::object({{"body", "hello body"},
                                                            {"headers", Json::object({{"X-Extra", " padded "}})}})},
                                    {"/moved",
                                     Json::object({{"status", 302}, {"location", "https://gateway.test/12345678"}})},
                                    {"/lower", Json::object({{"status", 302},
                                                             {"headers", headerList({{"location", "/x"}})}})}})));
    long status = -1;
    auto s = session(status);
    ASSERT_EQ(0, status);

    unsigned lastError = 0;
    ASSERT_EQ(0, s->OpenRequest(url("/page"), HTTP_SESSION_REQUEST_FLAGS_DEFAULT, nullptr, HTTP_SESSION_VERB_GET));
    ASSERT_EQ(0, s->SetRequestHeader("X-Brisvane-Version", "1"));
    s->SetDownloadToBuffer(true);
    ASSERT_EQ(0, s->SendRequest(lastError, true, nullptr, 0, nullptr));
    s->CloseRequest();
    std::vector<unsigned char> body;
    s->GetDownloadedFile(body);
    EXPECT_EQ("hello body", std::string(body.begin(), body.end()));
    unsigned code = 0;
    EXPECT_EQ(0, s->GetStatusCode(lastError, &code));
    EXPECT_EQ(200u, code);
    unsigned length = 0;
    EXPECT_EQ(0, s->GetContentLength(lastError, &length));
    // "hello body" is 5 + 1 + 4 = 10 bytes.
    EXPECT_EQ(10u, length);
    std::string raw;
    s->GetResponseHeaders(lastError, raw);
    // Two spaces follow the colon: the separator and the first character of the value " padded ".
    // The raw text has to keep the value's outer blanks and the line ending as received.
    EXPECT_NE(std::string::npos, raw.find("X-Extra:  padded \r\n"));
    EXPECT_EQ(1, verifier.calls);

    // Headers and buffering served that request only.
    ASSERT_EQ(0, s->OpenRequest(url("/moved"), static_cast<HTTP_SESSION_REQUEST_FLAGS>(
                                                   HTTP_SESSION_REQUEST_FLAGS_DEFAULT | HTTP_SESSION_REQUEST_NO_AUTO_REDIRECT),
                                nullptr, HTTP_SESSION_VERB_HEAD));
    ASSERT_EQ(0, s->SendRequest(lastError, true, nullptr, 0, nullptr));
    s->CloseRequest();
    // body still holds "hello body" from the first request, so finding it empty shows two things:
    // this reply wasn't buffered, and GetDownloadedFile replaces the vector's content instead of
    // adding to it.
    s->GetDownloadedFile(body);
    EXPECT_TRUE(body.empty());
    char location[64];
    unsigned size = 30;  // "https://gateway.test/12345678" is 29 characters
    // The argument sets size to 29 before passing its address, which overrides the 30 above. 29
    // bytes hold the characters but not the terminating zero, so the call fails and writes back
    // the 30 it needs. The next call passes that 30 and succeeds, which pins the limit to the
    // exact byte.
    EXPECT_EQ(HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER,
              s->HttpQueryHeaders(lastError, HTTP_SESSION_QUERY_LOCATION, location, &(size = 29), nullptr));
    EXPECT_EQ(30u, size);
    EXPECT_EQ(0, s->HttpQueryHeaders(lastError, HTTP_SESSION_QUERY_LOCATION, location, &size, nullptr));
    EXPECT_STREQ("https://gateway.test/12345678", location);

    // Names are compared exactly: a lower-case "location" is not "Location",
    // and the earlier value stays.
    ASSERT_EQ(0, s->OpenRequest(url("/lower"), static_cast<HTTP_SESSION_REQUEST_FLAGS>(
                                                   HTTP_SESSION_REQUEST_FLAGS_DEFAULT | HTTP_SESSION_REQUEST_NO_AUTO_REDIRECT),
                                nullptr, HTTP_SESSION_VERB_GET));
    ASSERT_EQ(0, s->SendRequest(lastError, true, nullptr, 0, nullptr));
    // size was last used as an in-out value, so the full capacity of 64 is set again before the
    // next query.
    size = sizeof location;
    EXPECT_EQ(0, s->HttpQueryHeaders(lastError, HTTP_SESSION_QUERY_LOCATION, location, &size, nullptr));
    EXPECT_STREQ("https://gateway.test/12345678", location);
    EXPECT_EQ(HTTP_SESSION_ERROR_BAD_PARAMETER,
              s->HttpQueryHeaders(lastError, static_cast<HTTP_SESSION_QUERY_TYPE>(5), location, &size, nullptr));

    // Only the three sent requests are recorded; the header queries, failed ones included, work on
    // what the session already holds.
    const auto requests = sim.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("GET", requests[0].get<std::string>("method"));
    EXPECT_EQ("gateway.test:" + std::to_string(sim.port()), header(requests[0], "Host"));
    EXPECT_EQ("quillon-test", header(requests[0], "User-Agent"));
    EXPECT_EQ("1", header(requests[0], "X-Brisvane-Version"));
    EXPECT_EQ("GET", requests[1].get<std::string>("method"));  // HEAD is sent as GET
    // header() gives "" for a missing name: the header set for the first request was not sent
    // again.
    EXPECT_EQ("", header(requests[1], "X-Brisvane-Version"));
    // The default flags keep the connection.
    EXPECT_EQ(requests[0].get<std::string>("connection"), requests[1].get<std::string>("connection"));
    // Still one check after all three requests, not one per request.
    EXPECT_EQ(1, verifier.calls);
}

// Follows a body through three steps: refused with GET, sent with POST, and gone from the GET
// after it. OpenRequest is called again each time without CloseRequest, so opening must also
// replace a request that was refused or has finished.
TEST_F(HttpSessionTest, BodiesGoWithPostOnlyAndAreCopied)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/post", body("ok")}})));
    long status = -1;
    auto s = session(status);
    ASSERT_EQ(0, status);
    unsigned lastError = 0;

    std::string data = "<config-auth type=\"init\"/>";
    ASSERT_EQ(0, s->OpenRequest(url("/post"), HTTP_SESSION_REQUEST_FLAGS_DEFAULT, nullptr, HTTP_SESSION_VERB_GET));
    EXPECT_EQ(HTTP_SESSION_ERROR_BAD_PARAMETER,
              s->SendRequest(lastError, true, &data[0], static_cast<unsigned>(data.size()), nullptr));

    ASSERT_EQ(0, s->OpenRequest(url("/post"), HTTP_SESSION_REQUEST_FLAGS_DEFAULT, nullptr, HTTP_SESSION_VERB_POST));
    std::vector<char> caller(data.begin(), data.end());
    ASSERT_EQ(0, s->SendRequest(lastError, true, caller.data(), static_cast<unsigned>(caller.size()), nullptr));
    caller.assign(caller.size(), 'X');  // the caller's buffer may change at once
    ASSERT_EQ(0, s->OpenRequest(url("/post"), HTTP_SESSION_REQUEST_FLAGS_DEFAULT, nullptr, HTTP_SESSION_VERB_GET));
    ASSERT_EQ(0, s->SendRequest(lastError, true, nullptr, 0, nullptr));

    const auto requests = sim.requests();
    // Two records for three SendRequest calls: the GET with a body was refused before anything
    // reached the server.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("POST", requests[0].get<std::string>("method"));
    EXPECT_EQ(data, requests[0].get<std::string>("body"));
    EXPECT_EQ("GET", requests[1].get<std::string>("method"));
    // The POST body must not leak into the following GET on the same session. The record's values
    // are read as text, hence "0".
    EXPECT_EQ("0", requests[1].get<std::string>("body_length"));

    // A pinned address must be an address: a list or a second entry is refused.
    for (const char* address : {"127.0.0.1,10.0.0.1", "127.0.0.1 ", "gateway.test", "[::1]"}) {
        SCOPED_TRACE(address);
        CHttpSessionCurl odd(status, "https://gateway.test/", address, {}, "", "", "", "agent", sim.port(), true,
                             false, HTTP_CERT_TRUST_PROMPT_ALL, "", &verifier, &verifyCert, 16384, nullptr, nullptr);
        // The constructor accepts such an address; the refusal comes from OpenRequest. Code that
        // looks only at the constructor's status won't notice a bad address.
        ASSERT_EQ(0, status);
        EXPECT_EQ(HTTP_SESSION_ERROR_BAD_PARAMETER,
                  odd.OpenRequest(url("/post"), HTTP_SESSION_REQUEST_FLAGS_DEFAULT, nullptr, HTTP_SESSION_VERB_GET));
    }

    // A URL for another host is refused; the same name in another case is
    // the same host.
    EXPECT_EQ(HTTP_SESSION_ERROR_BAD_PARAMETER,
              s->OpenRequest(url("/post", "other.test"), HTTP_SESSION_REQUEST_FLAGS_DEFAULT, nullptr,
                             HTTP_SESSION_VERB_GET));
    EXPECT_EQ(0, s->OpenRequest(url("/post", "Gateway.test"), HTTP_SESSION_REQUEST_FLAGS_DEFAULT, nullptr,
                                HTTP_SESSION_VERB_GET));
    s->CloseRequest();
}

// The session's copy of a POST body (which may hold a password) is wiped
// whenever it is released. The body is larger than libcurl keeps beside the
// request headers, and the secret stands at its start, so that libcurl's own
// buffers no longer hold it when they are released.
TEST_F(HttpSessionTest, PostBodyCopyIsWipedWhenReleased)
{
    if (!testsupport::ReleaseWatch::available()) {
        GTEST_SKIP() << "needs the sanitizer's free hook";
    }
    // The scenario is built here, before the local string named body below hides the helper
    // function body().
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/post", body("ok")}})));
    const std::string secret = "password=a-secret-long-enough-to-find";
    std::string body = secret + std::string(200 * 1024, 'x');
    unsigned lastError = 0;
    {
        // The watch opens before the session and is read after the session is gone, so it covers
        // copies released between requests as well as those released on destruction. The test's
        // own strings, secret and body, live longer than the watch and don't count.
        testsupport::ReleaseWatch watch(secret);
        {
            long status = -1;
            auto s = session(status);
            ASSERT_EQ(0, status);
            // Two rounds, because a copy can be released in two ways: when the next request
            // replaces it and when the session ends.
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(0, s->OpenRequest(url("/post"), HTTP_SESSION_REQUEST_FLAGS_DEFAULT, nullptr,
                                            HTTP_SESSION_VERB_POST));
                ASSERT_EQ(0, s->SendRequest(lastError, true, &body[0], static_cast<unsigned>(body.size()), nullptr));
                s->CloseRequest();
            }
        }
        // Read while the watch is still open but after the inner block has destroyed the session.
        EXPECT_EQ(0, watch.copies());
    }
    // Shows that both bodies were really sent; otherwise zero copies could just mean that none was
    // ever made.
    EXPECT_EQ(2u, sim.requests().size());
}

// Covers a session's memory of an accepted certificate: it saves the second check, and it refuses
// a different certificate even from the same CA.
TEST_F(HttpSessionTest, TheThumbprintPinnedOnceHoldsAcrossConnections)
{
    // The second simulator comes back on the port of the first: held across
    // both, so that no other test takes it in between.
    const testsupport::ReservedLoopbackPort reserved;
    const uint16_t port = reserved.port();
    ASSERT_TRUE(sim.start(dir.path(), "first", scenario({{"/", body("x")}}), port));
    long status = -1;
    auto s = session(status);
    ASSERT_EQ(0, status);
    unsigned lastError = 0;
    // get() opens with HTTP_SESSION_REQUEST_NONE, so each call makes a connection of its own, as
    // the differing connection values below confirm. The second handshake passes without calling
    // the verification function.
    EXPECT_EQ(0, get(*s, "/", lastError));
    EXPECT_EQ(0, get(*s, "/", lastError));
    EXPECT_EQ(1, verifier.calls);
    const auto requests = sim.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(requests[0].get<std::string>("connection"), requests[1].get<std::string>("connection"));

    // The same name, a certificate from the same trusted CA, but a new one.
    sim.stop();
    // Issued by the same CA with the same options, so neither chain nor name gives a reason to
    // refuse it; only the thumbprint differs.
    useServer(testpki::issue(ca, testpki::LeafOptions{}));
    ASSERT_TRUE(sim.start(dir.path(), "second", scenario({{"/", body("x")}}), port));
    EXPECT_EQ(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, get(*s, "/", lastError));
    EXPECT_EQ(static_cast<unsigned>(CURLE_PEER_FAILED_VERIFICATION), lastError);
    // The count stays at 1: the changed certificate is refused without asking the verification
    // function, which would have accepted it with its answer of 0.
    EXPECT_EQ(1, verifier.calls);
    EXPECT_TRUE(sim.requests().empty());

    // A new session trusts it afresh.
    auto fresh = session(status);
    EXPECT_EQ(0, get(*fresh, "/", lastError));
    EXPECT_EQ(2, verifier.calls);
}

// Uses a new session for each verdict, because a session that has accepted a certificate doesn't
// ask about it again and would hide the next answer.
TEST_F(HttpSessionTest, CertificateVerdictsBecomeStatuses)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/", body("x")}})));
    unsigned lastError = 0;
    long status = -1;

    verifier.answer = CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
    verifier.findings = CERT_CONFIRM_PIN_FAILED;
    auto pinFailed = session(status);
    EXPECT_EQ(HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, get(*pinFailed, "/", lastError));

    verifier.answer = 0;
    verifier.findings = 0;
    // From here on the real check decides, against the CA that SetUp stored. It stays on for the
    // wrong-name case below, which needs a genuine comparison of names.
    verifier.useStores = true;
    auto trusted = session(status);
    EXPECT_EQ(0, get(*trusted, "/", lastError));
    auto byAddress = session(status, "127.0.0.1");
    EXPECT_EQ(0, get(*byAddress, "/", lastError, true, "127.0.0.1"));

    // A name the certificate does not carry, pinned to the same server.
    auto wrongName = session(status, "other.test");
    EXPECT_EQ(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, get(*wrongName, "/", lastError, true, "other.test"));

    // Without a verification function nothing is trusted; trust-any skips it.
    const int before = verifier.calls;
    CHttpSessionCurl none(status, "https://gateway.test/", "127.0.0.1", {}, "", "", "", "agent", sim.port(), true,
                          false, HTTP_CERT_TRUST_PROMPT_ALL, "", nullptr, nullptr, 16384, nullptr, nullptr);
    EXPECT_EQ(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, get(none, "/", lastError));
    auto any = session(status, "gateway.test", {}, HTTP_CERT_TRUST_ANY);
    EXPECT_EQ(0, get(*any, "/", lastError));
    EXPECT_EQ(before, verifier.calls);
}

// Nobody can be asked about a certificate here: the verification function's
// status alone decides, a status one could ask a person about refuses like any
// other, and findings that come with an accepted certificate change nothing.
TEST_F(HttpSessionTest, OnlyWhatTheVerificationAcceptedIsTrusted)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/", body("x")}})));
    struct Case {
        const char* what;
        long answer;
        uint32_t findings;
        long expected;
    };
    // The expected status follows from two values. An answer of 0 accepts, whatever the findings
    // say. Any other answer refuses, and the findings then choose the status: with
    // CERT_CONFIRM_PIN_FAILED set it is the pin status, otherwise the untrusted one. The row with
    // two bits set shows that the pin bit counts among others too.
    const Case cases[] = {
        {"askable status and finding", static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER),
         CERT_CONFIRM_UNTRUSTED, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE},
        {"name mismatch", static_cast<long>(CERTIFICATE_ERROR_VERIFY_NAME_FAILED), CERT_CONFIRM_NAME_MISMATCH,
         HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE},
        {"askable status, no finding", static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER), 0,
         HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE},
        {"plain failure", static_cast<long>(CERTIFICATE_ERROR_UNEXPECTED), 0, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE},
        {"failed pin among others", static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER),
         CERT_CONFIRM_PIN_FAILED | CERT_CONFIRM_UNTRUSTED, HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {"accepted with findings", 0, CERT_CONFIRM_UNTRUSTED | CERT_CONFIRM_EXPIRED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        verifier.answer = c.answer;
        verifier.findings = c.findings;
        // The verifier is shared by all rows and its count keeps growing, so each row is measured
        // from its own starting value.
        const int before = verifier.calls;
        long status = -1;
        // A new session per row, so that no certificate accepted earlier can answer for this one.
        auto s = session(status);
        ASSERT_EQ(0, status);
        unsigned lastError = 0;
        EXPECT_EQ(c.expected, get(*s, "/", lastError));
        EXPECT_EQ(before + 1, verifier.calls);
    }
}

TEST_F(HttpSessionTest, ProxiesAreWalkedOnConnectionFailures)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/", body("through")}})));
    testsupport::TinyProxyProcess proxy;
    ASSERT_TRUE(proxy.start(dir.path()));
    // Proxies that refuse: ports held bound, not listening.
    const testsupport::ReservedLoopbackPort deadPort1, deadPort2;
    const std::string dead1 = "http://127.0.0.1:" + std::to_string(deadPort1.port());
    const std::string dead2 = "http://127.0.0.1:" + std::to_string(deadPort2.port());
    unsigned lastError = 0;
    long status = -1;

    // The walk has to pass a refusing proxy, an empty entry and another refusing proxy before it
    // reaches the working one. If the empty entry meant a direct connection, the request would
    // succeed there and the selected proxy checked below would not be the last.
    auto walk = session(status, "127.0.0.1", {dead1, "", dead2, proxy.url()});
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, get(*walk, "/", lastError, true, "127.0.0.1"));
    char selected[128];
    // In-out value: the buffer's capacity goes in, the length of the text with its terminating
    // zero comes out.
    unsigned long size = sizeof selected;
    EXPECT_EQ(0, walk->GetProxyServer(selected, size));
    EXPECT_EQ(proxy.url(), selected);
    EXPECT_EQ(proxy.url().size() + 1, size);
    // One record for four list entries: the failed tries never reached the server.
    ASSERT_EQ(1u, sim.requests().size());

    // With every proxy refusing, the session reports the failure and doesn't fall back to a direct
    // connection, which would have worked here; the final request count confirms it.
    auto noneLeft = session(status, "127.0.0.1", {dead1, dead2});
    EXPECT_EQ(HTTP_SESSION_ERROR_CANNOT_CONNECT, get(*noneLeft, "/", lastError, true, "127.0.0.1"));
    EXPECT_EQ(static_cast<unsigned>(CURLE_COULDNT_CONNECT), lastError);

    // handleErrors is false here, so the first refusal is returned at once although the next proxy
    // works. The session stays on dead1, and the size reported for the buffer that is too small is
    // therefore that of dead1.
    auto unhandled = session(status, "127.0.0.1", {dead1, proxy.url()});
    EXPECT_EQ(HTTP_SESSION_ERROR_CANNOT_CONNECT, get(*unhandled, "/", lastError, false, "127.0.0.1"));
    size = 4;
    EXPECT_EQ(HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER, unhandled->GetProxyServer(selected, size));
    EXPECT_EQ(dead1.size() + 1, size);
    EXPECT_EQ(1u, sim.requests().size());
}

TEST_F(HttpSessionTest, WeakServersAreRefusedAndStrongOnesNegotiateAead)
{
    // One server policy per row: tls is merged into the scenario, ok says whether the handshake
    // must succeed, and version is read only for rows that succeed. Rows with security_level 0
    // loosen the server's own rules, so that the refusal is left to the session.
    struct Case {
        const char* name;
        Members tls;
        bool ok;
        const char* version;
    } cases[] = {
        {"TLS 1.0", {{"min_version", "1.0"}, {"max_version", "1.0"}, {"security_level", 0}}, false, ""},
        {"TLS 1.1", {{"min_version", "1.1"}, {"max_version", "1.1"}, {"security_level", 0}}, false, ""},
        {"RSA key exchange, CBC", {{"max_version", "1.2"}, {"ciphers", "AES128-SHA:AES256-SHA256"}}, false, ""},
        {"ECDHE with CBC and SHA-1", {{"max_version", "1.2"}, {"ciphers", "ECDHE-RSA-AES128-SHA"}}, false, ""},
        {"DHE with GCM", {{"max_version", "1.2"}, {"ciphers", "DHE-RSA-AES128-GCM-SHA256"}}, false, ""},
        {"SHA-1 signatures only", {{"max_version", "1.2"}, {"sigalgs", "RSA+SHA1"}, {"security_level", 0}}, false, ""},
        {"TLS 1.3 with ChaCha only", {{"min_version", "1.3"}, {"ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}}, false,
         ""},
        {"TLS 1.2 defaults", {{"max_version", "1.2"}}, true, "TLSv1.2"},
        {"TLS 1.3 defaults", {}, true, "TLSv1.3"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulator is restarted for every row, and the counter gives each run its own name
        // (policy0, policy1 and so on), which keeps the runs apart.
        ASSERT_TRUE(sim.start(dir.path(), "policy" + std::to_string(n++), scenario({{"/", body("x")}}, c.tls)));
        long status = -1;
        auto s = session(status);
        unsigned lastError = 0;
        // The result is kept and judged only after the simulator has stopped and its records are
        // complete.
        const long rc = get(*s, "/", lastError);
        sim.stop();  // every connection thread has written its record then
        const auto records = sim.records();
        if (c.ok) {
            EXPECT_EQ(0, rc);
            auto requests = testsupport::recordsWith(records, "event", "request");
            ASSERT_EQ(1u, requests.size());
            EXPECT_EQ(c.version, requests[0].get<std::string>("tls_version"));
            // "GCM" occurs in the suite names of both TLS 1.2 and TLS 1.3, so one search serves
            // both accepted rows.
            const std::string cipher = requests[0].get<std::string>("cipher");
            EXPECT_TRUE(cipher.find("GCM") != std::string::npos) << cipher;
        } else {
            EXPECT_NE(0, rc);
            EXPECT_TRUE(testsupport::recordsWith(records, "event", "request").empty());
            // Exactly one failed handshake: the session doesn't try again with weaker settings.
            EXPECT_EQ(1u, testsupport::recordsWith(records, "event", "handshake_failed").size());
        }
    }
}

TEST_F(HttpSessionTest, BadAnswersGiveTheirStatus)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario({{"/empty", Json::object({{"action", "empty"}})},
                                    {"/huge", Json::object({{"action", "huge_header"}})},
                                    {"/500", Json::object({{"status", 500}})}})));
    long status = -1;
    auto s = session(status);
    unsigned lastError = 0;
    // /empty ends the connection without a single byte of reply, which libcurl reports with a code
    // of its own; that is why it has a different status from the other broken replies.
    EXPECT_EQ(HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE, get(*s, "/empty", lastError));
    EXPECT_EQ(static_cast<unsigned>(CURLE_GOT_NOTHING), lastError);
    EXPECT_EQ(HTTP_SESSION_ERROR_SEND_REQUEST, get(*s, "/huge", lastError));
    EXPECT_EQ(0, get(*s, "/500", lastError));  // an HTTP error is a response
    unsigned code = 0;
    EXPECT_EQ(0, s->GetStatusCode(lastError, &code));
    EXPECT_EQ(500u, code);
    // Set on the session, not on one request: it holds for the request that get() opens
    // afterwards, and the same 500 that counted as a reply above now fails.
    EXPECT_EQ(0, s->SetFailOnHttpError(true));
    EXPECT_EQ(HTTP_SESSION_ERROR_SEND_REQUEST, get(*s, "/500", lastError));
    EXPECT_EQ(static_cast<unsigned>(CURLE_HTTP_RETURNED_ERROR), lastError);
    sim.stop();

    // No paths are needed, because the handshake fails before any request could be sent.
    ASSERT_TRUE(sim.start(dir.path(), "garbage", scenario({}, {{"garbage_instead_of_tls", true}})));
    auto g = session(status);
    EXPECT_EQ(HTTP_SESSION_ERROR_SEND_REQUEST, get(*g, "/", lastError));
    EXPECT_EQ(static_cast<unsigned>(CURLE_SSL_CONNECT_ERROR), lastError);
    sim.stop();
    // Nothing listens after the stop, so this connection is refused, which gives a status distinct
    // from the failed handshake above.
    auto refused = session(status);
    EXPECT_EQ(HTTP_SESSION_ERROR_CANNOT_CONNECT, get(*refused, "/", lastError));
}

// A request goes to the session's own server only; its name compares
// without regard to case.
TEST_F(HttpSessionTest, RequestsNameTheSessionsServerInAnyCase)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario({{"/page", body("x")}})));
    long status = -1;
    auto s = session(status);
    ASSERT_EQ(0, status);
    // "gateway.test.evil" begins with the session's host name, so it catches a comparison that
    // looks only at the start; the whole name has to match. Nothing is sent in this test:
    // OpenRequest alone decides.
    const struct {
        const char* host;
        long expected;
    } cases[] = {{"gateway.test", 0}, {"GATEWAY.TEST", 0}, {"Gateway.Test", 0},
                 {"gateway.test.evil", HTTP_SESSION_ERROR_BAD_PARAMETER}, {"other.test", HTTP_SESSION_ERROR_BAD_PARAMETER}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, s->OpenRequest(url("/page", c.host), HTTP_SESSION_REQUEST_NONE, nullptr,
                                             HTTP_SESSION_VERB_GET))
            << c.host;
        // Also runs after a refused OpenRequest, so closing has to cope with a request that was
        // never opened.
        s->CloseRequest();
    }
}

// Bodies are refused while they arrive once they pass the limit of where
// they go: the reply buffer, a download file.
TEST_F(HttpSessionTest, BodiesAreBoundedWhileTheyArrive)
{
    // The sizes sit on both sides of the limit: exactly sm_uiMaxBufferBytes must pass and one byte
    // more must fail. /endless names no size, so only a check made while data arrives can end it.
    const size_t buffer = CHttpSessionCurl::sm_uiMaxBufferBytes;
    ASSERT_TRUE(sim.start(
        dir.path(), "sim",
        scenario({{"/at", Json::object({{"action", "filler"}, {"filler_bytes", buffer}})},
                  {"/over", Json::object({{"action", "filler"}, {"filler_bytes", buffer + 1}})},
                  {"/endless", Json::object({{"action", "filler"}})}})));
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = 0;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    const struct {
        const char* path;
        long status;
        size_t bytes;
    } cases[] = {{"/at", 0, buffer}, {"/over", HTTP_SESSION_ERROR_SEND_REQUEST, 0},
                 {"/endless", HTTP_SESSION_ERROR_SEND_REQUEST, 0}};
    long status = -1;
    auto s = session(status);
    ASSERT_EQ(0, status);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared per row, so that the refusal message of an earlier row isn't taken for this
        // one's.
        store->clear();
        unsigned lastError = 0;
        ASSERT_EQ(0, s->OpenRequest(url(c.path), HTTP_SESSION_REQUEST_NONE, nullptr, HTTP_SESSION_VERB_GET));
        s->SetDownloadToBuffer(true);
        EXPECT_EQ(c.status, s->SendRequest(lastError, false, nullptr, 0, nullptr));
        s->CloseRequest();
        std::vector<unsigned char> body;
        s->GetDownloadedFile(body);
        // The exact size matters only for the accepted body. For a refused one this compares the
        // size with itself, and the next line sets the bound: a part may remain, but never more
        // than the limit.
        EXPECT_EQ(c.status == 0 ? c.bytes : body.size(), body.size());
        EXPECT_LE(body.size(), buffer);
        EXPECT_EQ(c.status != 0, store->has("Reply body larger than 10485760 bytes refused"));
        // libcurl returns CURLE_WRITE_ERROR when its write callback takes less than it was
        // offered, which is how a transfer is broken off midway.
        EXPECT_EQ(c.status != 0 ? static_cast<unsigned>(CURLE_WRITE_ERROR) : 0u, lastError);
    }

    // A download to a file stops at its own, larger limit.
    store->clear();
    FILE* pFile = std::fopen(dir.file("download").c_str(), "wb");
    ASSERT_NE(nullptr, pFile);
    unsigned lastError = 0;
    ASSERT_EQ(0, s->OpenRequest(url("/endless"), HTTP_SESSION_REQUEST_NONE, nullptr, HTTP_SESSION_VERB_GET));
    // Set after OpenRequest, like the buffering switch above, since such settings belong to the
    // request that is open.
    ASSERT_EQ(0, s->SetDestinationFileHandle(pFile));
    EXPECT_EQ(HTTP_SESSION_ERROR_SEND_REQUEST, s->SendRequest(lastError, false, nullptr, 0, nullptr));
    s->CloseRequest();
    EXPECT_EQ(static_cast<unsigned>(CURLE_WRITE_ERROR), lastError);
    // The file position gives the bytes written so far. It must lie above the 10485760 bytes
    // allowed in memory and at most at the 104857600 allowed for a file, which shows that the file
    // has its own limit.
    EXPECT_LE(std::ftell(pFile), static_cast<long>(CHttpSessionCurl::sm_uiMaxFileBytes));
    EXPECT_GT(std::ftell(pFile), static_cast<long>(buffer));
    // The test opened the file and closes it; the session only writes to it, and the handle was
    // still usable after CloseRequest.
    std::fclose(pFile);
    EXPECT_TRUE(store->has("Download larger than 104857600 bytes refused"));
}

// Runs two sessions in parallel that fail in different ways, one in the TLS handshake and one
// while connecting. If they shared an error text, a line would pair one failure's code with the
// other's words.
TEST_F(HttpSessionTest, SessionsRunningSideBySideKeepTheirOwnErrorTexts)
{
    ASSERT_TRUE(sim.start(dir.path(), "garbage", scenario({}, {{"garbage_instead_of_tls", true}})));
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = 0;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    // Held bound, not listening, so that it keeps refusing.
    const testsupport::ReservedLoopbackPort closed;
    const uint16_t closedPort = closed.port();

    // Body of both threads. Each has its own session and status variable; what they share is the
    // verifier and the log. The return values are ignored because the test is judged by the logged
    // lines alone.
    auto run = [&](bool tls) {
        long rc = 0;
        CHttpSessionCurl s(rc, "https://gateway.test/", "127.0.0.1", {}, "", "", "", "agent",
                           tls ? sim.port() : closedPort, true, false, HTTP_CERT_TRUST_PROMPT_ALL, "", &verifier,
                           &verifyCert, 16384, nullptr, nullptr);
        // Repeated so that the two threads' failures overlap in time; each round is expected to
        // log one line.
        for (int i = 0; i < 20; ++i) {
            unsigned lastError = 0;
            s.OpenRequest("https://gateway.test/", HTTP_SESSION_REQUEST_FLAGS_DEFAULT, nullptr, HTTP_SESSION_VERB_GET);
            s.SendRequest(lastError, true, nullptr, 0, nullptr);
            s.CloseRequest();
        }
    };
    std::thread a(run, true);
    std::thread b(run, false);
    // Both threads must have finished before the store is read, or the counts could fall short.
    a.join();
    b.join();

    size_t tlsLines = 0;
    size_t connectLines = 0;
    for (const std::string& line : store->texts()) {
        // 35 and 7 are libcurl's codes for a failed TLS connect and a failed connection. The
        // search text "onnect to" leaves out the first letter so that it matches with either a
        // capital or a small c.
        if (line.find("curl_easy_perform error - 35 ") != std::string::npos) {
            ++tlsLines;
            EXPECT_EQ(std::string::npos, line.find("onnect to")) << line;
        } else if (line.find("curl_easy_perform error - 7 ") != std::string::npos) {
            ++connectLines;
            EXPECT_NE(std::string::npos, line.find("onnect to")) << line;
        }
    }
    // The totals show that no line was lost and that none carried an unexpected code, which the
    // loop above would pass over silently.
    EXPECT_EQ(20u, tlsLines);
    EXPECT_EQ(20u, connectLines);
}

}  // namespace
