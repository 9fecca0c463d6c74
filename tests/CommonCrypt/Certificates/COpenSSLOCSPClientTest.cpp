// Revocation through real OCSP responders on loopback (`openssl ocsp`
// started by the test) and through listeners of our own that misbehave.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "CommonCrypt/Certificates/CCertStore.h"
#include "CommonCrypt/Certificates/COpenSSLOCSPClient.h"
#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/CapturedLog.h"
#include "support/OcspResponder.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using testsupport::HostileOcspListener;
using testsupport::OcspResponderProcess;

struct StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};

std::unique_ptr<STACK_OF(X509), StackFree> stackOf(const std::vector<const testpki::Identity*>& ids)
{
    std::unique_ptr<STACK_OF(X509), StackFree> stack(sk_X509_new_null());
    for (const testpki::Identity* id : ids) {
        sk_X509_push(stack.get(), id->cert.get());
    }
    return stack;
}

std::string aia(uint16_t port, const std::string& scheme = "http")
{
    return "OCSP;URI:" + scheme + "://127.0.0.1:" + std::to_string(port) + "/";
}

long check(const testpki::Identity& anchor, const std::vector<const testpki::Identity*>& chain)
{
    auto anchors = stackOf({&anchor});
    long rc = -1;
    COpenSSLOCSPClient client(rc, anchors.get());
    EXPECT_EQ(0, rc);
    auto stack = stackOf(chain);
    return client.CheckRevocationStatus(stack.get());
}

// The nextUpdate offset of an answer that has none.
const long kNoNextUpdate = LONG_MIN;
const long kDay = 24 * 60 * 60;

// A signed OCSP answer made here, for validity windows the command cannot make.
// Several statuses make one single answer each, in order, for the same certificate.
std::string signedAnswer(const testpki::Identity& subject, const testpki::Identity& issuer,
                         const std::vector<int>& statuses, long thisOffset, long nextOffset)
{
    OCSP_BASICRESP* pBasic = OCSP_BASICRESP_new();
    OCSP_CERTID* pId = OCSP_cert_to_id(nullptr, subject.cert.get(), issuer.cert.get());
    ASN1_TIME* pThis = X509_gmtime_adj(nullptr, thisOffset);
    ASN1_TIME* pNext = nextOffset == kNoNextUpdate ? nullptr : X509_gmtime_adj(nullptr, nextOffset);
    ASN1_TIME* pRevoked = X509_gmtime_adj(nullptr, thisOffset);
    for (int status : statuses) {
        OCSP_basic_add1_status(pBasic, pId, status, 0, status == V_OCSP_CERTSTATUS_REVOKED ? pRevoked : nullptr,
                               pThis, pNext);
    }
    OCSP_basic_sign(pBasic, issuer.cert.get(), issuer.key.get(), EVP_sha256(), nullptr, 0);
    OCSP_RESPONSE* pResponse = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, pBasic);
    unsigned char* pDER = nullptr;
    const int length = i2d_OCSP_RESPONSE(pResponse, &pDER);
    std::string der(reinterpret_cast<char*>(pDER), static_cast<size_t>(length > 0 ? length : 0));
    OPENSSL_free(pDER);
    OCSP_RESPONSE_free(pResponse);
    ASN1_TIME_free(pThis);
    ASN1_TIME_free(pNext);
    ASN1_TIME_free(pRevoked);
    OCSP_CERTID_free(pId);
    OCSP_BASICRESP_free(pBasic);
    return der;
}

std::string signedAnswer(const testpki::Identity& subject, const testpki::Identity& issuer, int status,
                         long thisOffset, long nextOffset)
{
    return signedAnswer(subject, issuer, std::vector<int>{status}, thisOffset, nextOffset);
}

class OcspClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testpki::makeCa("OCSP Root");
        testpki::LeafOptions interOptions;
        interOptions.ca = true;
        interOptions.commonName = "OCSP Intermediate";
        interOptions.authorityInfoAccess = aia(rootResponder.port());
        inter = testpki::issue(root, interOptions);
        testpki::LeafOptions signerOptions;
        signerOptions.commonName = "OCSP Signer";
        signerOptions.extKeyUsage = "OCSPSigning";
        signer = testpki::issue(inter, signerOptions);
        testpki::LeafOptions leafOptions;
        leafOptions.authorityInfoAccess = aia(interResponder.port());
        good = testpki::issue(inter, leafOptions);
        revoked = testpki::issue(inter, leafOptions);
    }

    bool startResponders(bool interRevoked = false)
    {
        return rootResponder.start(rootDir.path(), root, root, {{&inter, interRevoked}}) &&
               interResponder.start(interDir.path(), inter, signer, {{&good, false}, {&revoked, true}});
    }

    // Each case's signed answer about leaf, checked by one client that
    // trusts the root alone, gives the case's expected result.
    template <typename Cases, typename Answer>
    void expectEach(const testpki::Identity& leaf, const Cases& cases, Answer answer)
    {
        auto anchors = stackOf({&root});
        long rc = -1;
        COpenSSLOCSPClient client(rc, anchors.get());
        ASSERT_EQ(0, rc);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string der = answer(c);
            EXPECT_EQ(c.expected, client.CheckResponse(reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                                       leaf.cert.get(), root.cert.get()));
        }
    }

    testpki::Identity root, inter, signer, good, revoked;
    TempDir rootDir, interDir;
    OcspResponderProcess rootResponder, interResponder;
};

TEST_F(OcspClientTest, AnswersOfTheResponderCommand)
{
    ASSERT_TRUE(startResponders());
    EXPECT_EQ(0, check(root, {&good, &inter}));
    EXPECT_EQ(OCSPCLIENT_ERROR_RESPONSE_STATUS_REVOKED, check(root, {&revoked, &inter}));
    // The issuer of the intermediate is the anchor: it is asked about too.
    EXPECT_EQ(0, check(root, {&inter, &root}));
}

// A proxy named in the environment is not used: the queries go to the
// responders themselves. The variables are set in a child of their own so
// that no other test sees them.
TEST_F(OcspClientTest, AProxyInTheEnvironmentIsNotUsed)
{
    ASSERT_TRUE(startResponders());
    EXPECT_EXIT(
        {
            // Nothing listens on the discard port of loopback.
            setenv("http_proxy", "http://127.0.0.1:9", 1);
            setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
            unsetenv("no_proxy");
            unsetenv("NO_PROXY");
            const bool bGood = check(root, {&good, &inter}) == 0;
            const bool bRevoked = check(root, {&revoked, &inter}) == OCSPCLIENT_ERROR_RESPONSE_STATUS_REVOKED;
            std::_Exit(bGood && bRevoked ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(OcspClientTest, ARevokedIntermediateRevokesTheChain)
{
    ASSERT_TRUE(startResponders(true));
    EXPECT_EQ(OCSPCLIENT_ERROR_RESPONSE_STATUS_REVOKED, check(root, {&good, &inter}));
}

TEST_F(OcspClientTest, ASignerOutsideTheAnchorsIsUntrusted)
{
    testpki::Identity stranger = testpki::makeCa("Stranger");
    testpki::LeafOptions options;
    options.extKeyUsage = "OCSPSigning";
    testpki::Identity foreignSigner = testpki::issue(stranger, options);
    ASSERT_TRUE(interResponder.start(interDir.path(), inter, foreignSigner, {{&good, false}}));
    // The intermediate's own responder is down; only the leaf's answer matters here.
    auto anchors = stackOf({&root, &inter});
    long rc = -1;
    COpenSSLOCSPClient client(rc, anchors.get());
    auto chain = stackOf({&good, &inter});
    const long status = client.CheckRevocationStatus(chain.get());
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_OCSP_UNTRUSTED),
              CCertStore::GetConfirmReasonFromStatusCode(CCertStore::GetCertificateStatusCode(status)))
        << std::hex << status;
}

TEST_F(OcspClientTest, ChainsWithoutAnIssuerOrAResponder)
{
    testpki::Identity stranger = testpki::makeCa("Stranger");
    testpki::Identity orphan = testpki::issue(stranger, testpki::LeafOptions{});
    EXPECT_EQ(OCSPCLIENT_ERROR_ISSUER_CERTIFICATE_NOT_FOUND, check(root, {&orphan, &root}));
    // A chain of one is a certificate trusted as it is: nobody is asked,
    // although its responder (not started here) would not answer.
    EXPECT_EQ(0, check(root, {&good}));
    EXPECT_EQ(0, check(root, {&orphan}));
    // No responder named: nothing to ask, nothing found.
    testpki::Identity plain = testpki::issue(root, testpki::LeafOptions{});
    EXPECT_EQ(0, check(root, {&plain, &root}));
    // A self-signed certificate alone has nobody to vouch for it over OCSP.
    EXPECT_EQ(0, check(root, {&root}));
}

TEST_F(OcspClientTest, HttpsRespondersAreRefusedWithoutContact)
{
    HostileOcspListener listener(HostileOcspListener::Mode::Silent);
    ASSERT_TRUE(listener.ok());
    testpki::LeafOptions options;
    options.authorityInfoAccess = aia(listener.port(), "https");
    testpki::Identity leaf = testpki::issue(root, options);
    // Refused when the address is read: a contact with the silent listener
    // could only have ended on the query's time bound, with its own status.
    EXPECT_EQ(OCSPCLIENT_ERROR_PARSING_URL, check(root, {&leaf, &root}));
}

struct Hostile {
    const char* name;
    HostileOcspListener::Mode mode;
    std::string body;
    long expected;
    const char* log;  // a record the case leaves
};

TEST_F(OcspClientTest, HostileRespondersEndWithAStatus)
{
    setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.4", 1);  // the 5 s bound becomes 2 s
    TestSeams::Reload();
    using Mode = HostileOcspListener::Mode;
    const char* const kNoAnswer = "Unexpected null OCSP response";
    const Hostile cases[] = {
        {"never answers", Mode::Silent, "", OCSPCLIENT_ERROR_TIMEOUT, "OSSL_HTTP_transfer"},
        {"one byte now and then", Mode::Trickle, "", OCSPCLIENT_ERROR_TIMEOUT, "OSSL_HTTP_transfer"},
        {"try later", Mode::Reply, std::string("\x30\x03\x0A\x01\x03", 5), OCSPCLIENT_ERROR_RESPONSE_STATUS_TRYLATER,
         "COpenSSLOCSPClient::parseResponse"},
        {"not DER", Mode::Reply, "<html>hello</html>", OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN, kNoAnswer},
        {"DER but no OCSP response", Mode::Reply, std::string("\x02\x01\x05", 3),
         OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN, kNoAnswer},
        {"far too long", Mode::Reply, std::string(300 * 1024, '\x30'), OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN,
         kNoAnswer},
        {"empty", Mode::Reply, "", OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN, kNoAnswer},
        {"server error", Mode::Raw, "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
         OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN, kNoAnswer},
        {"not found", Mode::Raw, "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello",
         OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN, kNoAnswer},
        {"no HTTP", Mode::Raw, "garbage\r\n\r\n", OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN, kNoAnswer},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        HostileOcspListener listener(c.mode, c.body, 800);
        ASSERT_TRUE(listener.ok());
        testpki::LeafOptions options;
        options.authorityInfoAccess = aia(listener.port());
        testpki::Identity leaf = testpki::issue(root, options);
        testsupport::CapturedLog log;
        EXPECT_EQ(c.expected, check(root, {&leaf, &root}));
        EXPECT_TRUE(log.has(c.log));
        EXPECT_FALSE(log.has("Connect Error"));  // the responder was reached
    }

    // Nobody listens: the connection itself failed, and the log says why.
    OcspResponderProcess closed;  // its port is reserved, nothing listens there
    testpki::LeafOptions options;
    options.authorityInfoAccess = aia(closed.port());
    testpki::Identity leaf = testpki::issue(root, options);
    testsupport::CapturedLog log;
    EXPECT_EQ(OCSPCLIENT_ERROR_TIMEOUT, check(root, {&leaf, &root}));
    EXPECT_TRUE(log.has("Connect Error : connect")) << ::testing::PrintToString(log.count());
    EXPECT_FALSE(log.has("Connect Error : http"));  // the reason, not the URL
    unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
    TestSeams::Reload();
}

// OpenSSL's reasons for a URL it cannot use are mapped to the parsing
// failure where they are read: the reason is logged once, as a mapped one.
// (A reason without a mapping is logged a second time, and only the caller's
// fall-back would still call it a parsing failure.)
TEST_F(OcspClientTest, UnusableResponderUrlsAreParsingFailures)
{
    for (const char* url : {"ftp://127.0.0.1/", "ldap://127.0.0.1/cn=ocsp", "http://127.0.0.1:99999/",
                            "http://127.0.0.1:port/", "http://[::1/"}) {
        SCOPED_TRACE(url);
        testpki::LeafOptions options;
        options.authorityInfoAccess = std::string("OCSP;URI:") + url;
        testpki::Identity leaf = testpki::issue(root, options);
        testsupport::CapturedLog log;
        EXPECT_EQ(OCSPCLIENT_ERROR_PARSING_URL, check(root, {&leaf, &root}));
        EXPECT_TRUE(log.has("COpenSSLOCSPClient::parseOCSPurl"));
        EXPECT_EQ(1u, log.count("OCSP Client Error : ")) << testing::PrintToString(log.texts());
    }
}

TEST_F(OcspClientTest, AnUnknownResponderStatusGoesOnToTheBasicResponse)
{
    auto anchors = stackOf({&root});
    long rc = -1;
    COpenSSLOCSPClient client(rc, anchors.get());
    ASSERT_EQ(0, rc);
    testpki::Identity leaf = testpki::issue(root, testpki::LeafOptions{});
    // Status 4 is unassigned; without response bytes there is nothing to verify.
    const std::string der("\x30\x03\x0A\x01\x04", 5);
    EXPECT_EQ(OCSPCLIENT_ERROR_NO_RESPONSE_DATA,
              client.CheckResponse(reinterpret_cast<const unsigned char*>(der.data()), der.size(), leaf.cert.get(),
                                   root.cert.get()));
}

TEST_F(OcspClientTest, AnswersOutsideTheirWindowSayNothing)
{
    auto anchors = stackOf({&root});
    long rc = -1;
    COpenSSLOCSPClient client(rc, anchors.get());
    ASSERT_EQ(0, rc);
    testpki::Identity leaf = testpki::issue(root, testpki::LeafOptions{});
    auto check = [&](int status, long thisOffset, long nextOffset) {
        const std::string der = signedAnswer(leaf, root, status, thisOffset, nextOffset);
        return client.CheckResponse(reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                    leaf.cert.get(), root.cert.get());
    };
    EXPECT_EQ(0, check(V_OCSP_CERTSTATUS_GOOD, -60, 3600));
    EXPECT_EQ(OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN, check(V_OCSP_CERTSTATUS_GOOD, -7200, -3600));
    EXPECT_EQ(OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN, check(V_OCSP_CERTSTATUS_GOOD, 3600, 7200));
    EXPECT_EQ(OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN, check(V_OCSP_CERTSTATUS_UNKNOWN, -60, 3600));
    // Revoked is final, however old the answer.
    EXPECT_EQ(OCSPCLIENT_ERROR_RESPONSE_STATUS_REVOKED, check(V_OCSP_CERTSTATUS_REVOKED, -7200, -3600));
}

// Without nextUpdate nothing but its age tells a fresh "good" from one saved
// before a revocation and replayed: past 7 days it is a failed check.
TEST_F(OcspClientTest, AGoodAnswerWithoutNextUpdateAgesOut)
{
    testpki::Identity leaf = testpki::issue(root, testpki::LeafOptions{});
    const struct {
        const char* name;
        int status;
        long thisOffset;
        long nextOffset;
        long expected;
    } cases[] = {
        {"fresh", V_OCSP_CERTSTATUS_GOOD, -60, kNoNextUpdate, 0},
        {"six days old", V_OCSP_CERTSTATUS_GOOD, -6 * kDay, kNoNextUpdate, 0},
        {"eight days old", V_OCSP_CERTSTATUS_GOOD, -8 * kDay, kNoNextUpdate, OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN},
        {"three years old", V_OCSP_CERTSTATUS_GOOD, -3 * 365 * kDay, kNoNextUpdate,
         OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN},
        {"from the future", V_OCSP_CERTSTATUS_GOOD, 3600, kNoNextUpdate, OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN},
        {"old but with a nextUpdate ahead", V_OCSP_CERTSTATUS_GOOD, -30 * kDay, 3600, 0},
        {"revoked three years ago", V_OCSP_CERTSTATUS_REVOKED, -3 * 365 * kDay, kNoNextUpdate,
         OCSPCLIENT_ERROR_RESPONSE_STATUS_REVOKED},
    };
    expectEach(leaf, cases,
               [&](const auto& c) { return signedAnswer(leaf, root, c.status, c.thisOffset, c.nextOffset); });
}

// The clocks of responder and client may differ by a few minutes, no more:
// an answer from ten minutes ahead, or one whose nextUpdate passed ten
// minutes ago, says nothing; two minutes either way is taken.
TEST_F(OcspClientTest, TheValidityLeewayIsMinutesNotAnHour)
{
    testpki::Identity leaf = testpki::issue(root, testpki::LeafOptions{});
    const struct {
        const char* name;
        long thisOffset;
        long nextOffset;
        long expected;
    } cases[] = {
        {"issued two minutes ahead", 120, 3600, 0},
        {"issued ten minutes ahead", 600, 3600, OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN},
        {"expired two minutes ago", -3600, -120, 0},
        {"expired ten minutes ago", -3600, -600, OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN},
    };
    expectEach(leaf, cases, [&](const auto& c) {
        return signedAnswer(leaf, root, V_OCSP_CERTSTATUS_GOOD, c.thisOffset, c.nextOffset);
    });
}

// One signed answer that names the certificate more than once: any
// "revoked" among them is final, whatever comes first.
TEST_F(OcspClientTest, ARevokedEntryAnywhereInTheAnswerIsFinal)
{
    testpki::Identity leaf = testpki::issue(root, testpki::LeafOptions{});
    const struct {
        const char* name;
        std::vector<int> statuses;
        long expected;
    } cases[] = {
        {"good then revoked", {V_OCSP_CERTSTATUS_GOOD, V_OCSP_CERTSTATUS_REVOKED}, OCSPCLIENT_ERROR_RESPONSE_STATUS_REVOKED},
        {"revoked then good", {V_OCSP_CERTSTATUS_REVOKED, V_OCSP_CERTSTATUS_GOOD}, OCSPCLIENT_ERROR_RESPONSE_STATUS_REVOKED},
        {"good then unknown", {V_OCSP_CERTSTATUS_GOOD, V_OCSP_CERTSTATUS_UNKNOWN}, OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN},
        {"good twice", {V_OCSP_CERTSTATUS_GOOD, V_OCSP_CERTSTATUS_GOOD}, 0},
    };
    expectEach(leaf, cases, [&](const auto& c) { return signedAnswer(leaf, root, c.statuses, -60, 3600); });
}

}  // namespace
