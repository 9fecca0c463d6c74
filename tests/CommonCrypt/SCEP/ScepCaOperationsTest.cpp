// The CA operations against the loopback responder: capabilities, the CA
// certificates in both forms, the next CA, CRLs, GetCert, an enrollment end
// to end and the poll loop through PENDING answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include "CommonCrypt/SCEP/scep.h"
#include "ScepTestKit.h"
#include "TestSeams.h"
#include "support/ScepResponder.h"

namespace {

using scepkit::Bytes;
using testsupport::ScepHttpAnswer;
using testsupport::ScepReplySpec;
using testsupport::ScepResponder;

// The deleters let unique_ptr own the library's C objects. A failed ASSERT returns from the test
// body at once, and the object is still released on that path. unique_ptr skips its deleter for
// null, so a null result can be wrapped first and checked afterwards.
struct PeerFree {
    void operator()(scep_ca_info_t* p) const { scep_peer_destroy(p); }
};
typedef std::unique_ptr<scep_ca_info_t, PeerFree> PeerPtr;
struct RequestFree {
    void operator()(scep_request_t* r) const { scep_request_destroy(r); }
};
typedef std::unique_ptr<scep_request_t, RequestFree> RequestPtr;
struct CrlFree {
    void operator()(X509_CRL* c) const { X509_CRL_free(c); }
};
typedef std::unique_ptr<X509_CRL, CrlFree> CrlPtr;

// A wait for a reply (seconds, not scaled) that only a hung responder outlasts.
const int kAnswerWaitSeconds = 60;

// keyCertSign and cRLSign make the certificate usable as an issuer; digitalSignature and
// keyEncipherment let it also sign messages and receive encrypted ones itself, with no RA in
// between.
const char kCaUsage[] = "critical,keyCertSign,cRLSign,digitalSignature,keyEncipherment";

// A reply record as a host fills it from the bytes it fetched.
struct Reply {
    // Builds the whole response as text: status line, Content-Type, blank line, body. Reply(200,
    // "text/html", ...) starts with "HTTP/1.0 200 X". No Content-Length is written, so the body's
    // end follows from buffer_size alone.
    Reply(int status, const std::string& type, const Bytes& body)
    {
        std::string text = "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\n\r\n";
        text.append(body.begin(), body.end());
        http.buffer = static_cast<char*>(malloc(text.size() + 1));
        memcpy(http.buffer, text.data(), text.size());
        // The terminator is extra room and is not counted in buffer_size. DER bodies may contain
        // zero bytes, so their length has to come from buffer_size and not from the first NUL.
        http.buffer[text.size()] = '\0';
        http.buffer_size = text.size();
    }
    // Nothing in the struct frees the malloc'ed buffer itself; the record is handed to
    // http_reply_cleanup as a whole.
    ~Reply() { http_reply_cleanup(&http); }
    // Zeroed before the constructor body runs, so each field the constructor does not fill starts
    // as null or zero.
    scep_http_reply_t http{};
};

// Makes a CRL without revoked entries, valid from now for one day, in the issuer's name and signed
// with its key.
Bytes crlDer(const testsupport::ScepCert& issuer)
{
    X509_CRL* crl = X509_CRL_new();
    // The encoded version counts from zero, so 1 means a v2 CRL.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.cert.get()));
    ASN1_TIME* now = ASN1_TIME_adj(nullptr, time(nullptr), 0, 0);
    ASN1_TIME* next = ASN1_TIME_adj(nullptr, time(nullptr), 1, 0);
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, next);
    // Signing comes last because the signature covers version, issuer and both dates; a field
    // changed after it would invalidate the CRL.
    X509_CRL_sign(crl, issuer.key.get(), EVP_sha256());
    // A null output pointer makes the i2d function allocate the buffer, which then has to go back
    // through OPENSSL_free. The two PKCS#7 helpers below use the same pattern.
    unsigned char* der = nullptr;
    const int length = i2d_X509_CRL(crl, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    // The set1 calls above stored copies, so both times still belong to this function.
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    return out;
}

// Wraps a CRL in a signed-data structure that has no signer and no certificate, so that the CRL is
// all it carries.
Bytes crlInPkcs7(const Bytes& crl)
{
    // d2i moves the pointer it is given past the bytes it read, hence a local copy of the address.
    const unsigned char* p = crl.data();
    X509_CRL* parsed = d2i_X509_CRL(nullptr, &p, static_cast<long>(crl.size()));
    PKCS7* p7 = PKCS7_new();
    // The type has to be set before the content and the CRL are added: both calls look at it to
    // find out where their data belongs.
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    PKCS7_add_crl(p7, parsed);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(p7, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    PKCS7_free(p7);
    // PKCS7_add_crl took a reference of its own, so the one from parsing is released here in
    // addition to the PKCS#7.
    X509_CRL_free(parsed);
    return out;
}

// A signed-data whose content is a certificates-only PKCS#7, as a CA
// answers GetNextCACert.
Bytes signedCerts(const testsupport::ScepCert& signer, const std::vector<X509*>& certs)
{
    const Bytes inner = testsupport::certsOnlyPkcs7(certs);
    // The memory BIO reads straight from inner without copying it, so inner has to live until the
    // signing is done.
    BIO* in = BIO_new_mem_buf(inner.data(), static_cast<int>(inner.size()));
    // PKCS7_BINARY keeps the DER content from being altered by text line-end conversion. As
    // PKCS7_DETACHED is not set, the content travels inside the structure, where the receiver
    // finds it as payload.
    PKCS7* p7 = PKCS7_sign(signer.cert.get(), signer.key.get(), nullptr, in, PKCS7_BINARY);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(p7, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    PKCS7_free(p7);
    BIO_free(in);
    return out;
}

class ScepCaOperations : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Poll intervals of seconds pass in hundredths.
        setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.01", 1);
        // The reload follows setenv, and the teardown repeats the pair in the same order. With a
        // scale of 0.01 a poll interval of 1 second takes about 10 ms.
        TestSeams::Reload();
    }
    // Undoes the scaling, so suites that run later in the same process get their full waits.
    static void TearDownTestSuite()
    {
        unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
        TestSeams::Reload();
    }
    // This only fetches the shared log and clears nothing itself. Where a test must tie an entry
    // to one particular call, it clears the log just before that call.
    void SetUp() override { log = &scepkit::library(); }

    // Each call gives a new peer with no capabilities learned yet. The peer is built from the URL
    // alone and does not keep the responder alive, so the server has to stay in scope while the
    // peer is used.
    PeerPtr peerOf(const ScepResponder& server)
    {
        PeerPtr peer(scep_url_to_peer(server.url().c_str()));
        scep_peer_timeout_set(peer.get(), 20);
        return peer;
    }

    testsupport::CaptureStore* log = nullptr;
};

// Words may be separated by line ends or spaces, and blank lines or double spaces add no word.
// Matching is exact: "sha-256" fails on case, and "XSHA-256" is not accepted for the SHA-256
// inside it. Unknown words are counted for the log and do not spoil the known ones, so the last
// row still yields AES.
TEST_F(ScepCaOperations, CapabilityWords)
{
    const struct {
        const char* text;
        scep_caps_t caps;
        const char* logged;
    } rows[] = {
        {"POSTPKIOperation\nSHA-256\n", SCEP_CAPS_POSTPKIOperation | SCEP_CAPS_SHA256, nullptr},
        {"AES\r\nSCEPStandard\r\nSHA-224\r\n", SCEP_CAPS_AES | SCEP_CAPS_SCEPStandard | SCEP_CAPS_SHA224, nullptr},
        {"GetNextCACert Renewal  CertPolicy\n\nDES3\nSHA-1\nSHA-512", 2 | 8 | 256 | 128 | 64 | 16, nullptr},
        {"", SCEP_CAPS_NONE, nullptr},
        {"Frobnicate\n", SCEP_CAPS_NONE, "Ignored 1 unknown capability"},
        {"sha-256\n", SCEP_CAPS_NONE, "Ignored 1 unknown capability"},
        {"XSHA-256\nRenewal\n", SCEP_CAPS_Renewal, "Ignored 1 unknown capability"},
        {"a\tb AES\r\n\x01 c\n", SCEP_CAPS_AES, "Ignored 3 unknown capabilities"},
    };
    for (const auto& row : rows) {
        log->clear();
        // The parser takes a non-const char*, so it gets a writable copy. Failure messages print
        // the literal from the row and not this copy.
        char* text = strdup(row.text);
        EXPECT_EQ(scep_GetCaps_parse_caps_str(text), row.caps) << row.text;
        free(text);
        // A null expectation means the log is not checked for that row, not that it has to be
        // empty.
        if (row.logged != nullptr) {
            EXPECT_TRUE(log->has(row.logged)) << row.text;
        }
    }
    EXPECT_EQ(scep_GetCaps_parse_caps_str(nullptr), static_cast<scep_caps_t>(SCEP_CAPS_NONE));
    char* words = scep_capsstr_new(SCEP_CAPS_GetNextCACert | SCEP_CAPS_DES3);
    EXPECT_STREQ(words, "GetNextCACert\nDES3\n");
    free(words);
    // The order of the words is the writer's own: AES comes out before SHA-224 although the flag
    // is named second here. Each word ends with a newline, the last one included.
    words = scep_capsstr_new(SCEP_CAPS_SHA224 | SCEP_CAPS_AES);
    EXPECT_STREQ(words, "AES\nSHA-224\n");
    free(words);
    // An empty set gives null and not an empty string, so callers have to check the result before
    // using it as text.
    EXPECT_EQ(scep_capsstr_new(0), nullptr);
}

TEST_F(ScepCaOperations, CapabilitiesAreAskedOncePerPeer)
{
    testsupport::ScepCa ca;
    ScepResponder server(ca);
    server.setCaps("POSTPKIOperation\nSHA-256\nAES\n");
    PeerPtr peer = peerOf(server);
    const scep_caps_t expected = SCEP_CAPS_POSTPKIOperation | SCEP_CAPS_SHA256 | SCEP_CAPS_AES;
    EXPECT_EQ(scep_exchange_GetCaps(peer.get(), nullptr), expected);
    EXPECT_EQ(scep_exchange_GetCaps(peer.get(), nullptr), expected);
    // Two calls but one request: the second answer came from what the peer remembered.
    EXPECT_EQ(server.operations(), std::vector<std::string>{"GetCACaps"});
    // A null identifier is not left out of the request; this default text is sent in its place.
    EXPECT_EQ(server.requests()[0].message, "CAIdentifier");

    // A server error page is no capability list.
    ScepHttpAnswer failing;
    failing.status = 500;
    server.answerWith("GetCACaps", failing);
    // The first peer would answer from memory and never meet the failing server, so the error case
    // needs a peer of its own.
    PeerPtr second = peerOf(server);
    EXPECT_EQ(scep_exchange_GetCaps(second.get(), "ca-2"), static_cast<scep_caps_t>(SCEP_CAPS_NONE));
    EXPECT_TRUE(log->has("Server returned 500"));
}

// The type and count expected for each combination of RA mode and answer form. The count covers
// the whole bundle, so a CA with an RA pair gives 1 + 2 = 3.
struct CaCertRow {
    const char* name;
    testsupport::ScepRaMode ra;
    ScepResponder::CaCertForm form;
    cert_bundle_type type;
    int count;
};

TEST_F(ScepCaOperations, GetCaCertInBothForms)
{
    const CaCertRow rows[] = {
        {"single DER", testsupport::ScepRaMode::None, ScepResponder::CaCertForm::SingleDer, CA_ONLY, 1},
        {"CA alone in a PKCS#7", testsupport::ScepRaMode::None, ScepResponder::CaCertForm::Bundle, CA_ONLY, 1},
        {"CA and RA pair", testsupport::ScepRaMode::Pair, ScepResponder::CaCertForm::Bundle, SIG_ENC_CERT, 3},
        {"CA and general RA", testsupport::ScepRaMode::General, ScepResponder::CaCertForm::Bundle, USAGE_CERT, 2},
    };
    for (const CaCertRow& row : rows) {
        testsupport::ScepCa ca({row.ra});
        ScepResponder server(ca);
        server.setCaCertForm(row.form);
        PeerPtr peer = peerOf(server);
        scepkit::BundlePtr bundle(scep_exchange_GetCaCert(peer.get(), nullptr));
        ASSERT_NE(bundle, nullptr) << row.name;
        EXPECT_EQ(bundle->type, row.type) << row.name;
        EXPECT_EQ(scep_cert_bundle_count(bundle.get()), row.count) << row.name;
        EXPECT_EQ(X509_cmp(scep_cacert_get(bundle.get()), ca.ca().cert.get()), 0) << row.name;
        // The bundle's encryption certificate has to be the one the test CA names as its own,
        // whatever the RA mode. A wrong choice here would encrypt requests for the wrong key.
        EXPECT_EQ(X509_cmp(scep_enccert_get(bundle.get()), ca.encryption().cert.get()), 0) << row.name;
        EXPECT_EQ(server.operations(), std::vector<std::string>{"GetCACert"}) << row.name;
    }
}

TEST_F(ScepCaOperations, GetCaCertRefusals)
{
    testsupport::ScepCa ca({testsupport::ScepRaMode::General});
    const testsupport::ScepCert& ra = ca.encryption();
    // No issuer is named here, unlike mine.test further below, which names the test CA. This RA
    // certificate therefore does not chain to the CA it is bundled with.
    testsupport::ScepCert stranger = testsupport::makeScepCert({"Stranger RA", nullptr, false, "digitalSignature", 6});

    // An RA certificate alone is a CA only where non-CA certificates are allowed.
    {
        Reply strict(200, "application/x-x509-ca-cert", ra.der());
        // The plain analysis refuses the same bytes that the variant with its last argument set to
        // 1 accepts, so only the policy makes the difference.
        EXPECT_EQ(scep_GetCaCert_analyze_response(&strict.http), nullptr);
        Reply allowed(200, "application/x-x509-ca-cert", ra.der());
        log->clear();
        scepkit::BundlePtr bundle(scep_GetCaCert_analyze_response_with_check_policy(&allowed.http, 1));
        ASSERT_NE(bundle, nullptr);
        EXPECT_TRUE(log->has("Certificate is not a CA cert, assuming SCEP proxy."));
    }
    // Each row spoils one thing. The error status, for example, comes with a valid CA certificate,
    // so nothing but the status can cause the refusal. Rows without a log text check the null
    // result only.
    const struct {
        const char* name;
        int status;
        std::string type;
        Bytes body;
        const char* logged;
    } rows[] = {
        {"HTML", 200, "text/html", Bytes{'<', 'p', '>'}, "wrong MIME content type"},
        {"an error status", 500, "application/x-x509-ca-cert", ca.ca().der(), "Server returned 500"},
        {"undecodable DER", 200, "application/x-x509-ca-cert", Bytes{0x30, 0x03, 0x01}, "error reading getcacert data"},
        {"undecodable PKCS#7", 200, "application/x-x509-ca-ra-cert", Bytes{0x30, 0x03, 0x01},
         "error reading getcacert data"},
        {"empty body", 200, "application/x-x509-ca-cert", Bytes{}, nullptr},
        {"RA from another CA", 200, "application/x-x509-ca-ra-cert",
         testsupport::certsOnlyPkcs7({ca.ca().cert.get(), stranger.cert.get()}), nullptr},
    };
    for (const auto& row : rows) {
        log->clear();
        Reply reply(row.status, row.type, row.body);
        EXPECT_EQ(scep_GetCaCert_analyze_response(&reply.http), nullptr) << row.name;
        if (row.logged != nullptr) {
            EXPECT_TRUE(log->has(row.logged)) << row.name;
        }
    }
}

TEST_F(ScepCaOperations, GetNextCaCertIsVerifiedAgainstTheCurrentBundle)
{
    testsupport::ScepCa ca;
    testsupport::ScepCert next = testsupport::makeScepCert({"SCEP Next CA", nullptr, true, kCaUsage, 7});
    // A CA with the same key usage as the next one. What sets it apart is that the current bundle
    // does not contain it, so its signature must not count.
    testsupport::ScepCert stranger = testsupport::makeScepCert({"Stranger", nullptr, true, kCaUsage, 6});
    scepkit::StackPtr current = scepkit::stackOf({ca.ca().cert.get()});
    scepkit::BundlePtr bundle(scep_stack_to_bundle(current.get(), 1));

    ScepResponder server(ca);
    server.setCaps("GetNextCACert\n");
    // The answer holds the current CA as well as the next one. The count of 1 below shows that the
    // current CA is dropped and only the new certificate is kept.
    server.setNextCaCert(signedCerts(ca.ca(), {ca.ca().cert.get(), next.cert.get()}));
    PeerPtr peer = peerOf(server);
    scepkit::BundlePtr nextBundle(scep_exchange_GetNextCaCert(bundle.get(), peer.get(), nullptr));
    ASSERT_NE(nextBundle, nullptr);
    EXPECT_EQ(X509_cmp(scep_cacert_get(nextBundle.get()), next.cert.get()), 0);
    EXPECT_EQ(scep_cert_bundle_count(nextBundle.get()), 1);
    // The exchange asks for the capabilities by itself before it sends GetNextCACert; the test
    // never called GetCaps.
    EXPECT_EQ(server.operations(), (std::vector<std::string>{"GetCACaps", "GetNextCACert"}));

    // These bodies go straight to the analysis without a server. The last row carries a good
    // signature by the current CA, but once that CA is dropped no certificate is left to build a
    // bundle from.
    const struct {
        const char* name;
        Bytes body;
        const char* logged;
    } rows[] = {
        {"signed by a stranger", signedCerts(stranger, {next.cert.get()}), "Could not verify next-ca-cert p7-data"},
        {"unsigned", testsupport::certsOnlyPkcs7({next.cert.get()}), "No payload"},
        {"not PKCS#7", Bytes{0x04, 0x01, 0x00}, "Could not read next-ca-cert p7-data"},
        {"only the current CA", signedCerts(ca.ca(), {ca.ca().cert.get()}), "Could not verify certs and create bundle"},
    };
    for (const auto& row : rows) {
        log->clear();
        Reply reply(200, "application/x-x509-ca-ra-cert", row.body);
        EXPECT_EQ(scep_GetNextCaCert_analyze_response(bundle.get(), &reply.http), nullptr) << row.name;
        EXPECT_TRUE(log->has(row.logged)) << row.name;
    }

    // A CA that announced no GetNextCACert is not asked.
    ScepResponder plain(ca);
    plain.setCaps("");
    PeerPtr plainPeer = peerOf(plain);
    log->clear();
    EXPECT_EQ(scep_exchange_GetNextCaCert(bundle.get(), plainPeer.get(), nullptr), nullptr);
    EXPECT_TRUE(log->has("CA does not support GetNextCaCert"));
    // GetCACaps is the only request that arrived, so the refusal came before GetNextCACert was
    // sent.
    EXPECT_EQ(plain.operations(), std::vector<std::string>{"GetCACaps"});
}

TEST_F(ScepCaOperations, CrlLight)
{
    testsupport::ScepCa ca;
    ScepResponder server(ca);
    const Bytes crl = crlDer(ca.ca());
    server.setCrl(crl);
    PeerPtr peer = peerOf(server);
    CrlPtr got(scep_exchange_GetCRL_light(peer.get(), nullptr));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(got.get()), X509_get_subject_name(ca.ca().cert.get())), 0);

    // The body is the same CRL that was accepted above, so only the content type can be the reason
    // for the refusal.
    Reply html(200, "text/html", crl);
    EXPECT_EQ(scep_GetCRL_light_analyze_response(&html.http), nullptr);
    EXPECT_TRUE(log->has("Wrong mime type returned."));
    Reply junk(200, "application/pkix-crl", Bytes{0x30, 0x00});
    EXPECT_EQ(scep_GetCRL_light_analyze_response(&junk.http), nullptr);
    EXPECT_TRUE(log->has("CRL could not be parsed."));
}

// The method is the expected outcome of the caps: POST when POSTPKIOperation is announced, GET
// when it is not.
struct EnrollRow {
    const char* name;
    const char* caps;
    const char* method;
    testsupport::ScepRaMode ra;
};

// Capabilities, CA certificates, PKCSReq and an issued certificate whose
// key is ours, over both forms of PKIOperation.
TEST_F(ScepCaOperations, EnrollsEndToEnd)
{
    const EnrollRow rows[] = {
        {"POST to an RA pair", "POSTPKIOperation\nSHA-256\nAES\n", "POST", testsupport::ScepRaMode::Pair},
        {"GET to a CA", "SHA-256\n", "GET", testsupport::ScepRaMode::None},
    };
    for (const EnrollRow& row : rows) {
        testsupport::ScepCa ca({row.ra});
        ScepResponder server(ca);
        server.setCaps(row.caps);
        PeerPtr peer = peerOf(server);
        // The result is not needed here. The call makes the peer remember the capabilities, which
        // later decide between POST and GET.
        scep_exchange_GetCaps(peer.get(), nullptr);
        scepkit::BundlePtr bundle(scep_exchange_GetCaCert(peer.get(), nullptr));
        ASSERT_NE(bundle, nullptr) << row.name;

        std::shared_ptr<EVP_PKEY> key = testsupport::scepTestKey(5);
        RequestPtr request(scep_request_new(SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get()));
        // No certificate is passed because the requester does not have one yet. The same key signs
        // the message and goes into the PKCS#10, so the issued certificate has to match it.
        scep_request_p7_siginfo_set(request.get(), key.get(), nullptr);
        scep_request_p10_keypair_set(request.get(), key.get());
        scep_request_p10_subject_name_set(request.get(), "/CN=enrolled.test");
        scep_request_p10_challenge_password_set(request.get(), "one-time");
        // Wrapping turns the values set above into the message that is sent, so it has to come
        // after the setters.
        ASSERT_EQ(scep_request_p7_wrap(request.get(), SCEP_REQUEST_PKCSREQ), SCEP_STATUS_SUCCESS);
        // An interval of 1 second and a budget of 3. The CA issues at once here, so the budget
        // stays unused and the server sees three requests in all.
        ASSERT_EQ(scep_request_send_and_poll(request.get(), peer.get(), 1, 3, 0), SCEP_STATUS_SUCCESS) << row.name;
        X509* issued = scep_enrollment_analyze_response(request.get());
        ASSERT_NE(issued, nullptr) << row.name;
        EXPECT_EQ(X509_check_private_key(issued, key.get()), 1) << row.name;
        EXPECT_EQ(scep_verify_cert(ca.ca().cert.get(), issued), SCEP_STATUS_SUCCESS) << row.name;

        const std::vector<testsupport::ScepHttpRequest> seen = server.requests();
        // An ASSERT, because the lines below index the three entries.
        ASSERT_EQ(seen.size(), 3u) << row.name;
        EXPECT_EQ(seen[0].operation, "GetCACaps");
        EXPECT_EQ(seen[1].operation, "GetCACert");
        EXPECT_EQ(seen[2].operation, "PKIOperation");
        EXPECT_EQ(seen[2].method, row.method) << row.name;
        // The message has to arrive byte for byte as it was wrapped. For the GET row this also
        // proves that carrying it in the URL loses nothing.
        EXPECT_EQ(seen[2].pkiMessage, Bytes(request->request_payload,
                                             request->request_payload + request->request_payload_len))
            << row.name;
    }
}

// The budget and the number of messages the CA should see. A budget of 3 with endless PENDING
// gives 3 messages, the PKCSReq counted among them; a budget of 0 still sends the PKCSReq, so it
// gives 1.
struct PollRow {
    const char* name;
    std::vector<ScepReplySpec::Status> plan;
    int pollCount;
    scep_status_t status;
    size_t messages;
};

// Sets the status alone and leaves the rest of the spec at its defaults.
ScepReplySpec specOf(ScepReplySpec::Status status)
{
    ScepReplySpec spec;
    spec.status = status;
    return spec;
}

// PKCSReq once, then GetCertInitial of the same transaction while the CA
// answers PENDING, until it decides or the budget is spent.
TEST_F(ScepCaOperations, PollLoop)
{
    const PollRow rows[] = {
        {"pending twice, then success",
         {ScepReplySpec::Pending, ScepReplySpec::Pending, ScepReplySpec::Success}, 3, SCEP_STATUS_SUCCESS, 3},
        {"pending beyond the budget", {ScepReplySpec::Pending}, 3, SCEP_STATUS_PENDING, 3},
        {"no budget", {ScepReplySpec::Pending}, 0, SCEP_STATUS_PENDING, 1},
        {"pending, then failure", {ScepReplySpec::Pending, ScepReplySpec::Failure}, 5, SCEP_STATUS_FAILURE, 2},
    };
    for (const PollRow& row : rows) {
        testsupport::ScepCa ca({testsupport::ScepRaMode::Pair});
        std::vector<ScepReplySpec> plan;
        for (ScepReplySpec::Status status : row.plan) {
            plan.push_back(specOf(status));
        }
        // One entry per answer. The row "pending beyond the budget" lists a single PENDING but
        // expects three messages, so it relies on the CA still answering PENDING once the plan is
        // used up.
        ca.plan(plan);
        ScepResponder server(ca);
        PeerPtr peer = peerOf(server);
        // Set directly on the peer, so POST is chosen without a GetCACaps exchange.
        peer->capabilities = SCEP_CAPS_POSTPKIOperation;
        scepkit::Request request(ca);
        ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
        // Cleared for each row, since the waits are counted below and those of an earlier row
        // would add to them.
        log->clear();
        EXPECT_EQ(scep_request_send_and_poll(&request.r, peer.get(), 1, row.pollCount, 0), row.status) << row.name;

        const std::vector<testsupport::ScepReceived> got = ca.received();
        ASSERT_EQ(got.size(), row.messages) << row.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(got[i].verified && got[i].decrypted) << row.name;
            // 19 is PKCSReq and 20 is GetCertInitial: only the first message carries the
            // enrollment, the later ones ask about it.
            EXPECT_EQ(got[i].text("messageType"), i == 0 ? "19" : "20") << row.name << " #" << i;
            EXPECT_EQ(got[i].text("transId"), got[0].text("transId")) << row.name;
            // The nonce stays the same through all polls of a transaction, as does the transaction
            // ID. A fresh nonce per poll would fail here.
            EXPECT_EQ(got[i].attributes.at("senderNonce"), got[0].attributes.at("senderNonce")) << row.name;
        }
        // There is a wait between two messages but none after the last: 3 messages give 2 waits, 1
        // message gives none.
        EXPECT_EQ(log->count("waiting for 1 secs"), row.messages - 1) << row.name;
        if (row.status == SCEP_STATUS_FAILURE) {
            EXPECT_EQ(request.r.reply.fail_info, SCEP_FAILINFO_BADREQ);
        }
        if (row.status == SCEP_STATUS_SUCCESS) {
            EXPECT_NE(scep_enrollment_analyze_response(&request.r), nullptr);
        }
    }
}

// A row spoils either the pkiMessage through the spec or the HTTP answer around it. An empty http
// leaves the transport as the responder makes it. The status tells the layers apart: ERROR for a
// bad HTTP status or type, P7 for a message that fails its checks, NET when no reply came.
struct BadReplyRow {
    const char* name;
    ScepReplySpec spec;
    std::optional<ScepHttpAnswer> http;
    scep_status_t status;
    const char* logged;
};

TEST_F(ScepCaOperations, PollLoopRefusesBadReplies)
{
    ScepReplySpec wrongTransaction;
    wrongTransaction.transactionId = "SOMEONE-ELSE";
    ScepReplySpec wrongNonce;
    wrongNonce.recipientNonce = Bytes(16, 0x42);
    ScepReplySpec wrongType;
    // 19 is the type of a PKCSReq. A CA has to answer with a CertRep, so a reply of this type is
    // refused although it is otherwise left at the defaults.
    wrongType.messageType = "19";
    ScepReplySpec foreign;
    foreign.signer = ScepReplySpec::Foreign;
    ScepHttpAnswer notFound;
    notFound.status = 404;
    ScepHttpAnswer serverError;
    serverError.status = 500;
    ScepHttpAnswer html;
    html.contentType = "text/html";
    ScepHttpAnswer lyingLength;
    // The header announces 7 bytes while the real pkiMessage is longer. The row expects success,
    // so the reader must not cut the body at the announced length.
    lyingLength.contentLength = "7";
    ScepHttpAnswer lfOnly;
    lfOnly.lfOnly = true;
    ScepHttpAnswer empty;
    empty.behaviour = ScepHttpAnswer::Raw;
    ScepHttpAnswer silent;
    silent.behaviour = ScepHttpAnswer::Silent;
    const BadReplyRow rows[] = {
        {"404 with a pkiMessage", ScepReplySpec(), notFound, SCEP_STATUS_ERROR, "Server returned 404"},
        {"500 with a pkiMessage", ScepReplySpec(), serverError, SCEP_STATUS_ERROR, "Server returned 500"},
        {"wrong content type", ScepReplySpec(), html, SCEP_STATUS_ERROR, "Analyzing http reply failed."},
        {"wrong transactionID", wrongTransaction, std::nullopt, SCEP_STATUS_P7, nullptr},
        {"wrong recipientNonce", wrongNonce, std::nullopt, SCEP_STATUS_P7, nullptr},
        {"wrong messageType", wrongType, std::nullopt, SCEP_STATUS_P7, nullptr},
        {"signer outside the bundle", foreign, std::nullopt, SCEP_STATUS_P7, nullptr},
        {"empty reply", ScepReplySpec(), empty, SCEP_STATUS_NET, "No response read."},
        {"silent CA", ScepReplySpec(), silent, SCEP_STATUS_NET, "select timed out"},
        // Sound replies in unusual dress are read.
        {"Content-Length that lies", ScepReplySpec(), lyingLength, SCEP_STATUS_SUCCESS, "Content-Length lied"},
        {"LF-only lines", ScepReplySpec(), lfOnly, SCEP_STATUS_SUCCESS, nullptr},
    };
    for (const BadReplyRow& row : rows) {
        testsupport::ScepCa ca({testsupport::ScepRaMode::Pair});
        ca.plan({row.spec});
        ScepResponder server(ca);
        if (row.http) {
            // Replaces the answer to PKIOperation alone; rows without an override get the CA's
            // normal transport.
            server.answerWith("PKIOperation", *row.http);
        }
        PeerPtr peer = peerOf(server);
        scepkit::Request request(ca);
        ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
        log->clear();
        // Only the silent CA is meant to outlast the wait; every other reply
        // is waited for long enough that only a hung responder misses it, so
        // a slow answer on a loaded machine is not taken for none.
        const bool silent = row.http && row.http->behaviour == ScepHttpAnswer::Silent;
        const int waitSeconds = silent ? 1 : kAnswerWaitSeconds;
        EXPECT_EQ(scep_request_send_and_poll(&request.r, peer.get(), 1, 3, waitSeconds), row.status) << row.name;
        if (row.logged != nullptr) {
            EXPECT_TRUE(log->has(row.logged)) << row.name;
        }
        // One request per row although the budget allows three: a bad reply ends the exchange and
        // is not treated like PENDING.
        EXPECT_EQ(server.requests().size(), 1u) << row.name;
    }

    // Nobody listening: the network status of the first attempt.
    int port = 0;
    testsupport::ScepCa ca;
    {
        // The responder lives only inside this block. Its destruction leaves a port number that
        // was valid a moment ago and on which nobody listens any more.
        ScepResponder gone(ca);
        port = gone.port();
    }
    PeerPtr peer(scep_peer_new());
    scep_peer_host_set(peer.get(), "127.0.0.1", port);
    scepkit::Request request(ca);
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(scep_request_send_and_poll(&request.r, peer.get(), 1, 3, 1), SCEP_STATUS_NET);
    EXPECT_TRUE(log->has("Could not open connection or send data."));
    // The peer is still unreachable, so ERROR instead of NET shows that the operation is refused
    // before a connection is tried.
    request.r.operation = SCEP_OPERATION_UNKNOWN;
    EXPECT_EQ(scep_request_send_and_poll(&request.r, peer.get(), 1, 3, 1), SCEP_STATUS_ERROR);
}

// The signed GetCRL and GetCert exchanges: a budget of no polls, so a
// PENDING answer ends them at once.
TEST_F(ScepCaOperations, SignedGetCrlAndGetCert)
{
    testsupport::ScepCa ca({testsupport::ScepRaMode::Pair});
    scepkit::StackPtr certs = scepkit::stackOf(ca.certificates());
    scepkit::BundlePtr bundle(scep_stack_to_bundle(certs.get(), 1));
    // This certificate is issued by the test CA. GetCRL and GetCert are signed by a requester who
    // already holds a certificate, unlike the enrollment above.
    testsupport::ScepCert mine = testsupport::makeScepCert({"mine.test", &ca.ca(), false, "digitalSignature", 6});

    // The certificate asked for, with a serial number the test picks.
    X509* wanted = X509_dup(mine.cert.get());
    ASN1_INTEGER* serial = scep_x509_int_create(4242);
    X509_set_serialNumber(wanted, serial);
    ASN1_INTEGER_free(serial);
    // The serial number is part of the signed data, so the copy has to be signed again after the
    // change.
    X509_sign(wanted, ca.ca().key.get(), EVP_sha256());
    // Takes ownership of the raw pointer, which stays in use below and must not be freed by hand.
    std::shared_ptr<X509> wantedOwner(wanted, X509_free);

    ScepReplySpec crlReply;
    crlReply.successContent = crlInPkcs7(crlDer(ca.ca()));
    ScepReplySpec certReply;
    // The CA certificate comes along in the answer, so GetCert cannot simply return whatever it
    // finds first; it has to pick the one with serial 4242.
    certReply.successContent = testsupport::certsOnlyPkcs7({ca.ca().cert.get(), wanted});
    ScepReplySpec failure = specOf(ScepReplySpec::Failure);
    failure.failInfo = "4";
    // The answers are used up in this order, one for each of the four exchanges below: CRL,
    // certificate, PENDING, failure. Moving an exchange means moving its entry too.
    ca.plan({crlReply, certReply, specOf(ScepReplySpec::Pending), failure});
    ScepResponder server(ca);
    PeerPtr peer = peerOf(server);
    peer->capabilities = SCEP_CAPS_POSTPKIOperation;

    CrlPtr crl(scep_exchange_GetCRL(peer.get(), SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get(), mine.cert.get(),
                                    mine.key.get()));
    ASSERT_NE(crl, nullptr);
    X509* cert = scep_exchange_GetCert(peer.get(), SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get(), mine.cert.get(),
                                       mine.key.get(), 4242);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_cmp(cert, wanted), 0);
    X509_free(cert);
    log->clear();
    // The same call as before, now answered with PENDING. It gives null at once, and the total of
    // four messages below confirms that no poll followed.
    EXPECT_EQ(scep_exchange_GetCert(peer.get(), SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get(), mine.cert.get(),
                                    mine.key.get(), 4242),
              nullptr);
    EXPECT_TRUE(log->has("Sending and polling getcert failed!"));
    EXPECT_EQ(scep_exchange_GetCRL(peer.get(), SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get(), mine.cert.get(),
                                   mine.key.get()),
              nullptr);
    EXPECT_TRUE(log->has("Getcrl failed: "));

    const std::vector<testsupport::ScepReceived> got = ca.received();
    ASSERT_EQ(got.size(), 4u);
    // 22 is GetCRL and 21 is GetCert, in the order of the calls above.
    EXPECT_EQ(got[0].text("messageType"), "22");
    EXPECT_EQ(got[1].text("messageType"), "21");
    EXPECT_EQ(X509_cmp(got[1].signer.get(), mine.cert.get()), 0);

    log->clear();
    EXPECT_EQ(scep_exchange_GetCRL(peer.get(), SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get(), nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(log->has("Missing certs or key."));
    EXPECT_EQ(scep_exchange_GetCert(peer.get(), SCEP_HASH_UNKNOWN, SCEP_ENC_AES, bundle.get(), mine.cert.get(),
                                    mine.key.get(), 1),
              nullptr);
    EXPECT_TRUE(log->has("Encryption or signature algorithm not provided."));
    // Still four messages: the missing certificate and the unknown hash were both refused before
    // anything reached the CA.
    EXPECT_EQ(ca.received().size(), 4u);

    // The non-blocking analysis of GetCert reads only a GetCert request.
    scepkit::Request enroll(ca);
    log->clear();
    EXPECT_EQ(scep_GetCert_analyze_response(&enroll.r), nullptr);
    EXPECT_TRUE(log->has("Bad request-type in scep_GetCert_analyze_response."));
}

}  // namespace
