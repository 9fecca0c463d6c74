// The enrollment request builder: subject names, usages and alternative
// names as tables; the whole exchange against the loopback SCEP responder,
// carried by the test as a caller would (each request path sent, each reply
// handed back).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/SCEP/Enroller/CCertSCEPEnroller.h"
#include "CommonCrypt/SCEP/Enroller/ICAChainTrust.h"
#include "support/CaptureLogger.h"
#include "support/HexDigest.h"
#include "support/OpenSslCommand.h"
#include "support/ScepCa.h"
#include "support/ScepResponder.h"
#include "support/TempDir.h"

namespace {

using testsupport::Bytes;

// Creates the capture store and the one CAppLog of the process on the first call; later calls
// return the same store. Whatever is logged therefore piles up across tests, which is why tests
// that look for a message call clear() first. The order of the statics matters: the logger is
// built from the store.
testsupport::CaptureStore& logStore()
{
    static std::shared_ptr<testsupport::CaptureStore> store = std::make_shared<testsupport::CaptureStore>();
    static long status = 0;
    static CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    return *store;
}

// Turns a DER name into the one-line form used in the tables, such as "/CN=alice/O=Tavik". Bytes
// that do not decode give a text that no row expects, so the comparison fails readably instead of
// crashing.
std::string nameText(const std::vector<unsigned char>& der)
{
    // d2i_X509_NAME moves the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char* p = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (name == nullptr) {
        return "(undecodable)";
    }
    char buffer[512];
    X509_NAME_oneline(name, buffer, sizeof buffer);
    X509_NAME_free(name);
    return buffer;
}

// --- Names, usages, alternative names -------------------------------------

TEST(CCertSCEPEnrollerNames, ElementsAndLists)
{
    // Called only for its side effect: the log must exist before an enroller can write to it.
    logStore();
    // Status and name are expected separately because a failing list is not rolled back.
    // "CN=alice,X=1,O=Tavik" stops at X, returns the error and keeps "/CN=alice"; O is never
    // added. A trailing comma counts as one more, empty element and fails the same way.
    struct Row {
        const char* input;
        bool list;  // through AddDistNameAttributes
        long status;
        const char* name;  // the name after the call; "" none
    } rows[] = {
        {"CN=alice", false, 0, "/CN=alice"},
        {"cn=alice", false, 0, "/CN=alice"},
        {"ST=Vaud", false, 0, "/ST=Vaud"},
        {"SP=Vaud", false, 0, "/ST=Vaud"},
        {"gEnQ=III", false, 0, "/generationQualifier=III"},
        {"X=1", false, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {"CNN=alice", false, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {"CN", false, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {"CN=a=b", false, 0, "/CN=a=b"},
        // A single element is not trimmed: " CN" is no attribute name.
        {" CN=alice", true, CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        // Each element is trimmed as a whole; the space after "=" is the value's.
        {" CN=alice , O=Tavik ,OU= Lab", true, 0, "/CN=alice/O=Tavik/OU= Lab"},
        {"CN=alice,X=1,O=Tavik", true, CERTSCEPENROLLER_ERROR_UNKNOWN, "/CN=alice"},
        {"CN=alice,", true, CERTSCEPENROLLER_ERROR_UNKNOWN, "/CN=alice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        CCertSCEPEnroller enroller;
        const long status = row.list ? enroller.AddDistNameAttributes(row.input) : enroller.AddDistNameAttribute(row.input);
        // Does not stop the test on a mismatch, so the name left behind is still compared after a
        // refused call.
        EXPECT_EQ(status, row.status);
        std::vector<unsigned char> der;
        const long derStatus = enroller.GetDistNameDER(der);
        // A builder without any name element reports an error here; it does not return the
        // encoding of an empty name.
        if (*row.name == '\0') {
            EXPECT_EQ(derStatus, CERTSCEPENROLLER_ERROR_NULL_POINTER);
        } else {
            ASSERT_EQ(derStatus, 0);
            EXPECT_EQ(nameText(der), row.name);
        }
    }
}

TEST(CCertSCEPEnrollerNames, DerAsWrittenByHandAndRoundTrip)
{
    CCertSCEPEnroller enroller;
    std::vector<unsigned char> der;
    EXPECT_EQ(enroller.GetDistNameDER(der), CERTSCEPENROLLER_ERROR_NULL_POINTER);

    // The two-argument form takes type and value apart, where the tables above use "type=value"
    // text.
    ASSERT_EQ(enroller.AddDistNameAttribute("C", "CH"), 0);
    ASSERT_EQ(enroller.AddDistNameAttribute("CN", "alice"), 0);
    // The outer length in the expected bytes is 0x1d, or 29: the country set takes 2 + 11 = 13
    // bytes and the common name set 2 + 14 = 16. The string types differ as well, tag 13 for the
    // country and 0c for the common name, so a change of string type shows up here.
    ASSERT_EQ(enroller.GetDistNameDER(der), 0);
    // SEQUENCE { SET { SEQ { countryName, PrintableString "CH" } }
    //            SET { SEQ { commonName, UTF8String "alice" } } }
    EXPECT_EQ(testsupport::lowerHex(der), "301d"
                          "310b300906035504061302" "4348"
                          "310e300c06035504030c05" "616c696365");

    CCertSCEPEnroller other;
    EXPECT_EQ(other.SetDistNameDER({}), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    // The header announces five content bytes but one follows, so decoding has to fail. Which
    // error comes back is left open.
    EXPECT_NE(other.SetDistNameDER({0x30, 0x05, 0x31}), 0);
    // The two refused calls before must not have spoiled the object: it still takes a good name
    // and gives back identical bytes.
    ASSERT_EQ(other.SetDistNameDER(der), 0);
    std::vector<unsigned char> back;
    ASSERT_EQ(other.GetDistNameDER(back), 0);
    EXPECT_EQ(back, der);

    // Clearing brings back the state of a new builder, including its error for a missing name.
    enroller.ClearDistName();
    EXPECT_EQ(enroller.GetDistNameDER(der), CERTSCEPENROLLER_ERROR_NULL_POINTER);
}

TEST(CCertSCEPEnrollerNames, KeyUsageText)
{
    // The words come out in a fixed order, not in bit order: 0x8 alone gives nonRepudiation and
    // 0x4 alone keyEncipherment, yet with 0x1F nonRepudiation is written first. Bit 0x20 adds no
    // word, and no bits give an empty text.
    struct Row {
        unsigned int bits;
        const char* text;
    } rows[] = {
        {0x0, ""},
        {0x1 | 0x2, "critical,digitalSignature"},
        {0x4, "keyEncipherment"},
        {0x1F, "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"},
        {0x20 | 0x8, "nonRepudiation"},
    };
    CCertSCEPEnroller enroller;
    for (const Row& row : rows) {
        // One enroller serves all rows, so a call has to replace the earlier bits: after 0x1F, the
        // last row must yield nonRepudiation alone.
        enroller.SetKeyUsage(row.bits);
        EXPECT_EQ(enroller.GetKeyUsageText(), row.text) << row.bits;
    }
}

TEST(CCertSCEPEnrollerNames, SubjectAltNameValidation)
{
    logStore().clear();
    // Two kinds of refusal are told apart by the log text. "Malformed" stands for an empty piece:
    // a trailing comma, a double comma or no text. "Invalid" stands for a piece without a known
    // prefix: "dns:" in lower case, " IP:" with its leading space, or "DNShost" without a colon.
    // An empty log field means that the log is not looked at.
    struct Row {
        const char* text;
        long status;
        const char* log;
    } rows[] = {
        {"DNS:host.example,IP:192.0.2.1", 0, ""},
        {"email:a@example.com", 0, ""},
        {"otherName:1.2.3;UTF8:x,dirName:sect,RID:1.2.3,URI:http://x", 0, ""},
        {"DNS:host.example,", CERTSCEPENROLLER_ERROR_BAD_PARAMETER, "Malformed Subject Alt Name: \"DNS:host.example,\""},
        {"", CERTSCEPENROLLER_ERROR_BAD_PARAMETER, "Malformed Subject Alt Name"},
        {"DNS:a,,IP:192.0.2.1", CERTSCEPENROLLER_ERROR_BAD_PARAMETER, "Malformed Subject Alt Name"},
        {"dns:host.example", CERTSCEPENROLLER_ERROR_BAD_PARAMETER, "Invalid Subject Alt Name: \"dns:host.example\""},
        {"DNS:a, IP:192.0.2.1", CERTSCEPENROLLER_ERROR_BAD_PARAMETER, "Invalid Subject Alt Name"},
        {"DNShost", CERTSCEPENROLLER_ERROR_BAD_PARAMETER, "Invalid Subject Alt Name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Emptied for each row, since the same message from an earlier row would otherwise satisfy
        // the check.
        logStore().clear();
        CCertSCEPEnroller enroller;
        EXPECT_EQ(enroller.SetSubjectAltName(row.text), row.status);
        if (*row.log != '\0') {
            EXPECT_TRUE(logStore().has(row.log));
        }
    }
}

TEST(CCertSCEPEnrollerNames, KeysBelow2048BitsAreRefused)
{
    CCertSCEPEnroller enroller;
    EXPECT_EQ(enroller.SetKeySize(512), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    // 2047 and 2048 are the two sides of the limit; the lower bound itself is accepted.
    EXPECT_EQ(enroller.SetKeySize(2047), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    EXPECT_EQ(enroller.SetKeySize(2048), 0);
    EXPECT_EQ(enroller.SetKeySize(3072), 0);
}

// --- The exchange against the loopback responder --------------------------

struct HttpReply {
    std::string headers;  // status line and header lines
    // The bytes after the blank line; stays empty when the connection failed or no blank line
    // arrived.
    Bytes body;
};

// One plain HTTP/1.0 GET of `path` to the responder, read to the close.
HttpReply fetch(uint16_t port, const std::string& path)
{
    // A failed connection returns this empty reply instead of stopping the test. The caller
    // notices through ProcessResponse, which refuses empty headers or an empty body.
    HttpReply reply;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return reply;
    }
    // The path goes into the request line as it is, so it has to be escaped already, as
    // GetRequestData delivers it. MSG_NOSIGNAL turns a peer that has hung up into an error return,
    // where SIGPIPE would end the whole test run.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[4096];
    ssize_t n;
    // HTTP/1.0 lets the server mark the end of the body by closing. recv then returns 0 and the
    // loop ends; an error, -1, ends it too and keeps what came before.
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        all.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // The first blank line is the border, so the same four bytes inside a binary body do no harm.
    // The headers are kept without it, and the body starts 4 bytes further on.
    const size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos) {
        reply.headers = all;
        return reply;
    }
    reply.headers = all.substr(0, end);
    reply.body.assign(all.begin() + static_cast<long>(end) + 4, all.end());
    return reply;
}

// Plays the part of the trust stores with a single anchor, so the tests do not depend on what the
// machine trusts. X509_STORE_add_cert takes its own reference, so the certificate stays with the
// caller.
class AnchorTrust : public ICAChainTrust {
public:
    explicit AnchorTrust(X509* anchor) : m_store(X509_STORE_new()) { X509_STORE_add_cert(m_store, anchor); }
    ~AnchorTrust() override { X509_STORE_free(m_store); }
    // The chain is handed over as untrusted helpers: its certificates may fill gaps on the way up
    // but cannot serve as the anchor. Only a result of exactly 1 counts as trusted; 0 and negative
    // errors do not.
    bool IsTrustedCA(X509* pCACert, STACK_OF(X509) * pChain) override
    {
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, m_store, pCACert, pChain);
        const bool ok = X509_verify_cert(ctx) == 1;
        X509_STORE_CTX_free(ctx);
        return ok;
    }

private:
    X509_STORE* m_store;
};

// Gives the digest as plain hex without separators: 32 digits for MD5, 40 for SHA-1 and 64 for
// SHA-256. The choice of case lets the tests check that the comparison ignores it.
std::string fingerprint(X509* cert, const EVP_MD* md, bool upper)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert, md, digest, &length);
    std::string hex = testsupport::lowerHex(std::vector<unsigned char>(digest, digest + length));
    if (upper) {
        for (char& c : hex) {
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
    }
    return hex;
}

// Sets up a CA, a responder in front of it and an enroller that already knows its subject and the
// CA's SHA-256 fingerprint. GoogleTest builds a new fixture for each test, so the recorded
// messages and operations start out empty.
class CCertSCEPEnrollerExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        logStore().clear();
        ASSERT_EQ(enroller.AddDistNameAttributes("CN=alice,O=Tavik"), 0);
        // Without this fingerprint, and with no trust anchor set, the CA certificate would be
        // refused in the first round and enroll() would go no further.
        enroller.SetCAFingerprint(fingerprint(ca.ca().cert.get(), EVP_sha256(), true));
    }

    // Runs the steps the caller of the builder runs, up to the first failure.
    long enroll()
    {
        long status = enroller.Initialize(server.url());
        // Two rounds make up an enrollment: the first fetches the CA certificate, the second sends
        // the request to it. A step is repeated in no case.
        for (int step = 0; status == 0 && step < 2; ++step) {
            std::string path;
            status = enroller.GetRequestData(path);
            if (status != 0) {
                break;
            }
            const HttpReply reply = fetch(server.port(), path);
            // -2 is neither of the values expected below, so a delay that was never written is
            // noticed. After the first round 0 is expected, as the next request can follow at
            // once; after the second -1, as nothing is left to ask.
            int delay = -2;
            status = enroller.ProcessResponse(reply.body.data(), reply.body.size(), reply.headers, delay);
            if (status == 0) {
                EXPECT_EQ(delay, step == 0 ? 0 : -1);
            }
        }
        return status;
    }

    // Decodes the content of the first message the CA took in as a certificate request. Returns
    // null if there was none or if it does not decode. The caller frees the result, which holds
    // its own copy of the data and outlives the local list.
    X509_REQ* receivedRequest()
    {
        const std::vector<testsupport::ScepReceived> got = ca.received();
        if (got.empty()) {
            return nullptr;
        }
        const unsigned char* p = got[0].content.data();
        return d2i_X509_REQ(nullptr, &p, static_cast<long>(got[0].content.size()));
    }

    testsupport::ScepCa ca;
    // Built from ca, so it has to be declared after it; destruction then runs the other way round
    // and the responder goes first.
    testsupport::ScepResponder server{ca};
    CCertSCEPEnroller enroller;
};

TEST_F(CCertSCEPEnrollerExchange, EnrollsEndToEndAndPacksAPkcs12)
{
    enroller.SetKeyUsage(0x1 | 0x4);
    ASSERT_EQ(enroller.SetSubjectAltName("DNS:alice.example"), 0);
    ASSERT_EQ(enroll(), 0);
    EXPECT_EQ(enroller.GetState(), SCEP_REQUESTING_CERT_COMPLETE);
    // Exactly these two requests: a repeated or additional one would fail here.
    EXPECT_EQ(server.operations(), (std::vector<std::string>{"GetCACert", "PKIOperation"}));

    const std::vector<testsupport::ScepReceived> got = ca.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].verified);
    EXPECT_EQ(got[0].digest, "SHA256");
    // The cipher used when nobody has called SetCAOffersAES; ChallengeAndEnvelopeSettings shows
    // the other choice.
    EXPECT_EQ(got[0].cipher, "DES-EDE3-CBC");
    // In SCEP, message type 19 is PKCSReq, the request for a certificate.
    EXPECT_EQ(got[0].text("messageType"), "19");

    X509_REQ* request = receivedRequest();
    ASSERT_NE(request, nullptr);
    // The test sets no key size, so 2048 is what the builder picks by itself.
    EXPECT_EQ(EVP_PKEY_get_bits(X509_REQ_get0_pubkey(request)), 2048);
    // The first -1 starts the search at the beginning, the second is the answer "not found":
    // without a challenge password the attribute is left out altogether.
    EXPECT_EQ(X509_REQ_get_attr_by_NID(request, NID_pkcs9_challengePassword, -1), -1);
    X509_REQ_free(request);

    X509* issued = enroller.GetIssuedCert();
    ASSERT_NE(issued, nullptr);
    // Checks the signature with the CA's key only, not dates or a chain.
    EXPECT_EQ(X509_verify(issued, X509_get0_pubkey(ca.ca().cert.get())), 1);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(issued), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "alice");

    std::string sha1;
    ASSERT_EQ(enroller.GetCAFingerprint(sha1), 0);
    // The getter gives SHA-1 in upper case, although the fixture configured the CA with a SHA-256
    // value.
    EXPECT_EQ(sha1, fingerprint(ca.ca().cert.get(), EVP_sha1(), true));

    std::vector<unsigned char> p12;
    ASSERT_EQ(enroller.GetPKCS12("p12-secret", p12), 0);
    TempDir dir;
    const std::string file = dir.write("issued.p12", std::string(p12.begin(), p12.end()));
    // The openssl command reads the file, so the container is judged by a reader other than the
    // code that wrote it. With -nodes the key is printed unencrypted, which is what makes "BEGIN
    // PRIVATE KEY" appear in the output.
    const testsupport::CommandResult info =
        testsupport::runOpenssl({"pkcs12", "-info", "-in", file, "-passin", "pass:p12-secret", "-nodes"});
    EXPECT_EQ(info.exitStatus, 0) << info.output;
    // The spacing around "=" is that of the openssl command's own output and can change with its
    // release.
    EXPECT_NE(info.output.find("subject=CN = alice, O = Tavik"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_NE(info.output.find("pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos);
    const testsupport::CommandResult wrong =
        testsupport::runOpenssl({"pkcs12", "-info", "-in", file, "-passin", "pass:other", "-nodes"});
    // A wrong password has to fail, or the successful run above would prove nothing about the
    // password.
    EXPECT_NE(wrong.exitStatus, 0);
}

TEST_F(CCertSCEPEnrollerExchange, ChallengeAndEnvelopeSettings)
{
    enroller.SetChallengePW("otp-4711");
    // Switches the envelope from triple DES to AES-128-CBC.
    enroller.SetCAOffersAES(true);
    ASSERT_EQ(enroll(), 0);
    const std::vector<testsupport::ScepReceived> got = ca.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cipher, "AES-128-CBC");
    X509_REQ* request = receivedRequest();
    ASSERT_NE(request, nullptr);
    const int at = X509_REQ_get_attr_by_NID(request, NID_pkcs9_challengePassword, -1);
    // Stops here if the attribute is absent, since the index is used for the lookup that follows.
    ASSERT_GE(at, 0);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(request, at), 0);
    ASSERT_NE(value, nullptr);
    // Compared by explicit length, because an ASN.1 string carries its own length and need not end
    // at a zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.asn1_string)),
                          static_cast<size_t>(ASN1_STRING_length(value->value.asn1_string))),
              "otp-4711");
    X509_REQ_free(request);
}

TEST_F(CCertSCEPEnrollerExchange, CaThumbprints)
{
    X509* caCert = ca.ca().cert.get();
    const std::string sha256 = fingerprint(caCert, EVP_sha256(), true);
    const std::string sha1 = fingerprint(caCert, EVP_sha1(), false);
    std::string oneOff = sha256;
    // Changes the last of the 64 digits to one that is certain to differ, so a comparison that
    // stops early would be caught.
    oneOff[63] = oneOff[63] == '0' ? '1' : '0';
    // Full SHA-256 and SHA-1 values pass in either case, while a correct MD5 value is refused. The
    // prefix row is 40 digits long, just like a SHA-1 value, so a match on the leading digits of
    // the SHA-256 value must not count. With an empty value the decision passes to the trust
    // anchors, and without any the CA is refused.
    struct Row {
        const char* label;
        std::string expected;
        bool trust;  // a trust anchor of the stores holds the CA
        long status;
    } rows[] = {
        {"SHA-256 upper case", sha256, false, 0},
        {"SHA-256 lower case", fingerprint(caCert, EVP_sha256(), false), false, 0},
        {"SHA-1", sha1, false, 0},
        {"MD5", fingerprint(caCert, EVP_md5(), true), false, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {"prefix", sha256.substr(0, 40), false, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {"last digit off", oneOff, false, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {"1000 digits", std::string(1000, '7'), false, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {"empty, no anchor", "", false, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {"empty, CA is an anchor", "", true, 0},
    };
    // Lives outside the loop because the enrollers are given only its address; it has to outlast
    // them.
    AnchorTrust anchor(caCert);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        logStore().clear();
        // A new enroller for each row, as a refused CA leaves the old one stuck in its state.
        CCertSCEPEnroller fresh;
        fresh.SetCAFingerprint(row.expected);
        if (row.trust) {
            fresh.SetCAChainTrust(&anchor);
        }
        ASSERT_EQ(fresh.Initialize(server.url()), 0);
        std::string path;
        ASSERT_EQ(fresh.GetRequestData(path), 0);
        // Position 0 means that the path begins with this text: scheme and host are not part of
        // it, so it can go straight into a request line.
        EXPECT_EQ(path.find("/cgi-bin/pkiclient.exe?operation=GetCACert"), 0u) << path;
        const HttpReply reply = fetch(server.port(), path);
        int delay = -2;
        EXPECT_EQ(fresh.ProcessResponse(reply.body.data(), reply.body.size(), reply.headers, delay), row.status);
        if (row.status != 0) {
            // A refusal also reports -1, so the caller has to read the status to tell it from a
            // finished enrollment.
            EXPECT_EQ(delay, -1);
            EXPECT_EQ(fresh.GetState(), SCEP_REQUESTING_CA_CERTS);
            EXPECT_TRUE(logStore().has("CA_THUMBPRINT_MISMATCH") || logStore().has("thumbprint") ||
                        logStore().has("trusted anchor"));
            // Nothing goes on to the CA that failed the check.
            EXPECT_NE(fresh.GetRequestData(path), 0);
        }
    }
}

TEST_F(CCertSCEPEnrollerExchange, CaCertificatesFetchedByTheLibrary)
{
    // Initialize supplies the address, so before it there is nothing to fetch from.
    EXPECT_EQ(enroller.getCACerts(), CERTSCEPENROLLER_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(enroller.Initialize(server.url()), 0);
    ASSERT_EQ(enroller.getCACerts(), 0);
    std::string sha1;
    // The fetch leaves the enroller with the CA certificate, just as a reply passed to
    // ProcessResponse does.
    ASSERT_EQ(enroller.GetCAFingerprint(sha1), 0);
    EXPECT_EQ(sha1, fingerprint(ca.ca().cert.get(), EVP_sha1(), true));

    CCertSCEPEnroller other;
    // Forty digits, the length of a SHA-1 value, but the wrong ones.
    other.SetCAFingerprint(std::string(40, 'A'));
    ASSERT_EQ(other.Initialize(server.url()), 0);
    EXPECT_EQ(other.getCACerts(), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH);
    // The refused certificate is not kept, so there is no fingerprint to ask for.
    EXPECT_EQ(other.GetCAFingerprint(sha1), CERTSCEPENROLLER_ERROR_UNEXPECTED);
    // Two fetches for three calls: the one before Initialize sent nothing, and the mismatch was
    // found only after the download.
    EXPECT_EQ(server.operations(), (std::vector<std::string>{"GetCACert", "GetCACert"}));
}

TEST_F(CCertSCEPEnrollerExchange, RefusedReplies)
{
    // The CA's verdict and the HTTP status are set independently. The last two rows put a
    // successful CertRep under 404 and 500: the HTTP status has to win, and no certificate may
    // come out of it.
    struct Row {
        const char* label;
        testsupport::ScepReplySpec::Status caStatus;
        int httpStatus;
        long status;
        const char* log;
    } rows[] = {
        {"PENDING on a desktop", testsupport::ScepReplySpec::Pending, 200,
         CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED, "Unsupported SCEP polling mode detected"},
        {"FAILURE", testsupport::ScepReplySpec::Failure, 200, CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
         "Failure code returned by CA"},
        {"CertRep under HTTP 404", testsupport::ScepReplySpec::Success, 404,
         CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "scep_analyze_http_response failed"},
        {"CertRep under HTTP 500", testsupport::ScepReplySpec::Success, 500,
         CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "scep_analyze_http_response failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        logStore().clear();
        testsupport::ScepReplySpec spec;
        spec.status = row.caStatus;
        ca.plan({spec});
        testsupport::ScepHttpAnswer answer;
        answer.status = row.httpStatus;
        // Applies to PKIOperation only, so the GetCACert round still succeeds and the row's status
        // belongs to the second round.
        server.answerWith("PKIOperation", answer);
        CCertSCEPEnroller fresh;
        ASSERT_EQ(fresh.AddDistNameAttribute("CN=alice"), 0);
        fresh.SetCAFingerprint(fingerprint(ca.ca().cert.get(), EVP_sha256(), true));
        ASSERT_EQ(fresh.Initialize(server.url()), 0);
        std::string path;
        ASSERT_EQ(fresh.GetRequestData(path), 0);
        HttpReply reply = fetch(server.port(), path);
        int delay = -2;
        ASSERT_EQ(fresh.ProcessResponse(reply.body.data(), reply.body.size(), reply.headers, delay), 0);
        ASSERT_EQ(fresh.GetRequestData(path), 0);
        reply = fetch(server.port(), path);
        EXPECT_EQ(fresh.ProcessResponse(reply.body.data(), reply.body.size(), reply.headers, delay), row.status);
        EXPECT_EQ(delay, -1);
        // The state stays where the refused reply found it, and no certificate is available.
        EXPECT_EQ(fresh.GetState(), SCEP_REQUESTING_CERT);
        EXPECT_EQ(fresh.GetIssuedCert(), nullptr);
        EXPECT_TRUE(logStore().has(row.log));
        std::vector<unsigned char> p12;
        // Without an issued certificate there is nothing to pack, whatever the password.
        EXPECT_EQ(fresh.GetPKCS12("x", p12), CERTSCEPENROLLER_ERROR_UNEXPECTED);
    }
}

TEST_F(CCertSCEPEnrollerExchange, CallerMistakes)
{
    int delay = 0;
    // A lone SEQUENCE tag: not empty, so it passes the check for missing input, but it cannot be
    // decoded.
    const unsigned char body[] = {0x30};
    // Out of order, empty pieces, never initialised.
    EXPECT_EQ(enroller.ProcessResponse(body, 1, "HTTP/1.0 200 OK", delay), CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    EXPECT_EQ(enroller.ProcessResponse(nullptr, 0, "HTTP/1.0 200 OK", delay), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    EXPECT_EQ(enroller.ProcessResponse(body, 1, "", delay), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    EXPECT_EQ(enroller.SetProxy("127.0.0.1", 3128, "", ""), CERTSCEPENROLLER_ERROR_NOT_INITIALIZED);
    std::string path;
    // The refused calls before must leave the enroller fit for a normal start.
    ASSERT_EQ(enroller.Initialize(server.url()), 0);
    ASSERT_EQ(enroller.GetRequestData(path), 0);
    // Asked again while the CA's answer is outstanding: no message.
    EXPECT_EQ(enroller.GetRequestData(path), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    // The output is emptied on refusal, so a caller that ignores the status cannot send the old
    // path again.
    EXPECT_TRUE(path.empty());
    // Garbage where the CA certificate should be.
    EXPECT_EQ(enroller.ProcessResponse(body, 1, "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-cert", delay),
              CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED);
    // Empty text and text without a usable request get different errors.
    EXPECT_EQ(CCertSCEPEnroller::convertHTTPtoRequest("GET nothing HTTP/1.0\r\n", path),
              CERTSCEPENROLLER_ERROR_MALFORMED_REQUEST);
    EXPECT_EQ(CCertSCEPEnroller::convertHTTPtoRequest("", path), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    CCertSCEPEnroller bad;
    EXPECT_EQ(bad.Initialize("ftp://"), CERTSCEPENROLLER_ERROR_UNEXPECTED);
}

}  // namespace
