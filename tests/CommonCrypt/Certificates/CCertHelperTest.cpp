// Server-certificate verification as the TLS code asks for it: a store
// context holding the server's leaf and the chain it sent, checked against
// the user's PEM store with certificates made by the test.
#include "CommonCrypt/Certificates/CCertHelper.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "CommonCrypt/Certificates/CCertPKCS7.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"
#include "Common/Logging/CAppLog.h"
#include "TestSeams.h"
#include "support/CaptureLogger.h"
#include "support/HexDigest.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

// The pin is a SHA-512 digest of the certificate's public key, so it names a key and not one
// particular certificate. X509_get0_pubkey lends the key, so there is nothing to free here.
std::string spkiPin(const testpki::Identity& id)
{
    return testsupport::keyDigestHex(X509_get0_pubkey(id.cert.get()), EVP_sha512());
}

class CertHelperTest : public ::testing::Test {
protected:
    // The variable has to be set before the reload, and the CA has to be on disk before a test
    // builds its CCertHelper. gtest makes a new fixture object for each test, so home is a fresh
    // directory and ca a fresh key in each one.
    void SetUp() override
    {
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        TestSeams::Reload();
        ca = testpki::makeCa("Helper Test CA");
        home.write(".tavik/certificates/ca/test-ca.pem", ca.certPem());
    }
    // Runs before the fixture's members are destroyed, so the variable is gone and the settings
    // are reloaded while the directory still exists. Without this a later test in the same process
    // would inherit a path that has been removed.
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }

    // The starting values differ from what a successful verification gives (status 0, reasons 0),
    // so a call that leaves its outputs untouched cannot pass for a success.
    struct Result {
        long status = -1;
        unsigned int reasons = 0xFFFFFFFF;
        std::string thumbprint;
    };

    // Builds a new CCertHelper for each call, so two calls in one test share no helper state; what
    // they do share is the content of home and the pins member. The certificates in sent follow
    // the leaf in the order given, as a server would send them.
    Result verify(const testpki::Identity& leaf, const char* host,
                  const std::vector<const testpki::Identity*>& sent = {},
                  eCertVerifyRevocationType revocation = CERT_VERIFY_REVOCATION_SYSTEM)
    {
        Result r;
        long rc = -1;
        CCertHelper helper(rc, CERT_STORE_ALL, "");
        EXPECT_EQ(0, rc);
        // An empty pins list means SetCertificatePinList is not called at all, which is how a test
        // verifies without pinning.
        if (!pins.empty()) {
            EXPECT_EQ(0, helper.SetCertificatePinList(pins));
        }
        // This store stays empty, so the context itself brings no trust anchor. A status of 0
        // therefore has to come from the test CA that SetUp wrote under home.
        X509_STORE* pStore = X509_STORE_new();
        STACK_OF(X509)* pChain = sk_X509_new_null();
        // sk_X509_push takes no reference of its own. The certificates stay owned by their
        // Identity objects, which is why the stack is released with sk_X509_free below and not
        // with sk_X509_pop_free, which would free them a second time.
        sk_X509_push(pChain, leaf.cert.get());
        for (const testpki::Identity* p : sent) {
            sk_X509_push(pChain, p->cert.get());
        }
        X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(pCtx, pStore, leaf.cert.get(), pChain);
        r.status = helper.VerifyServerCertificate(pCtx, CERT_CONTEXT_SSL, host, r.thumbprint, r.reasons,
                                                  revocation, true, 0xFFFFFFFF);
        // The context borrows both the store and the chain, so it goes first and they follow.
        X509_STORE_CTX_free(pCtx);
        sk_X509_free(pChain);
        X509_STORE_free(pStore);
        return r;
    }

    TempDir home;
    testpki::Identity ca;
    // Read by verify at the time of the call, so a test changes the pins between calls by
    // assigning this list.
    std::list<std::string> pins;
};

TEST_F(CertHelperTest, FindingsOfMadeCertificates)
{
    // Two negative offsets put the whole validity window in the past, two positive ones put it in
    // the future. Everything else in those options stays at its default, so the date is the one
    // thing wrong with the certificate.
    testpki::LeafOptions good;
    testpki::LeafOptions expired;
    expired.notBeforeOffset = -7200;
    expired.notAfterOffset = -3600;
    testpki::LeafOptions future;
    future.notBeforeOffset = 3600;
    future.notAfterOffset = 7200;
    testpki::LeafOptions clientOnly;
    clientOnly.clientAuth = true;
    testpki::LeafOptions ecKey;
    ecKey.key = testpki::KeyKind::Ec;
    // This CA is not written under home, so a leaf it issues is well formed and names the right
    // host but leads to no known root.
    testpki::Identity stranger = testpki::makeCa("Stranger CA");
    // The common name is no host name and the addresses are cleared, so the DNS names passed in
    // are the one thing a host can match.
    auto named = [](std::vector<std::string> dnsNames) {
        testpki::LeafOptions options;
        options.commonName = "not a host";
        options.dnsNames = std::move(dnsNames);
        options.ipAddresses.clear();
        return options;
    };

    // Reasons are compared for equality, so a row also demands that no second finding is reported.
    // For the wildcard rows, "*.example.test" covers one label: it fits vpn.example.test but not
    // a.vpn.example.test, and "f*.example.test" does not fit foo.example.test because the star has
    // to be a whole label.
    struct Case {
        const char* name;
        testpki::Identity leaf;
        const char* host;
        long status;
        unsigned int reasons;
    } cases[] = {
        {"trusted, by name", testpki::issue(ca, good), "gateway.test", 0, 0},
        {"trusted, by name in another case", testpki::issue(ca, good), "GATEWAY.test", 0, 0},
        {"trusted, by address", testpki::issue(ca, good), "127.0.0.1", 0, 0},
        {"trusted EC key", testpki::issue(ca, ecKey), "localhost", 0, 0},
        {"wrong name", testpki::issue(ca, good), "other.test", CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
         CERT_CONFIRM_NAME_MISMATCH},
        {"name that only prefixes a SAN", testpki::issue(ca, good), "gateway.test.evil",
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_NAME_MISMATCH},
        {"wrong address", testpki::issue(ca, good), "127.0.0.2", CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
         CERT_CONFIRM_NAME_MISMATCH},
        {"expired", testpki::issue(ca, expired), "gateway.test", CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
         CERT_CONFIRM_EXPIRED},
        {"not yet valid", testpki::issue(ca, future), "gateway.test",
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_NOT_YET_VALID},
        {"untrusted root", testpki::issue(stranger, good), "gateway.test",
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_UNTRUSTED},
        {"client-only usage", testpki::issue(ca, clientOnly), "gateway.test",
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_WRONG_PURPOSE},
        {"whole-label wildcard", testpki::issue(ca, named({"*.example.test"})), "vpn.example.test", 0, 0},
        {"partial-label wildcard", testpki::issue(ca, named({"f*.example.test"})), "foo.example.test",
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_NAME_MISMATCH},
        {"wildcard over two labels", testpki::issue(ca, named({"*.example.test"})), "a.vpn.example.test",
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_NAME_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = verify(c.leaf, c.host);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.reasons, r.reasons);
        // Checked for the refused rows as well: the thumbprint has to be filled in even when the
        // status asks the user, and it is the leaf's, not the issuer's.
        EXPECT_EQ(c.leaf.sha1(), r.thumbprint);
    }
}

// A chain without a certificate reaches the parse step of the verification:
// the bad-parameter status with the finding of a certificate that does not
// parse, from the stack, the PKCS#7 and the collective store's own form.
TEST_F(CertHelperTest, AChainWithoutACertificateIsOneThatDoesNotParse)
{
    long rc = -1;
    CCertHelper helper(rc, CERT_STORE_ALL, "");
    ASSERT_EQ(0, rc);
    // Set back to 0 before each call in this test, so the finding that is compared was written by
    // that call and is not left over from the one before.
    unsigned int reasons = 0;
    // A stack that exists but has no entries, which is a different input from a null pointer.
    STACK_OF(X509)* pEmpty = sk_X509_new_null();
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              helper.VerifyServerCertificate(pEmpty, CERT_CONTEXT_IKEv2, "gateway.test", reasons,
                                             CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF));
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_NOT_FIPS), reasons);
    sk_X509_free(pEmpty);

    // A certs-only PKCS#7 holding no certificate.
    PKCS7* pPkcs7 = PKCS7_new();
    // The type has to be set first, because that creates the signed-data part which
    // PKCS7_content_new and the assignment to d.sign->cert then fill.
    ASSERT_EQ(1, PKCS7_set_type(pPkcs7, NID_pkcs7_signed));
    ASSERT_EQ(1, PKCS7_content_new(pPkcs7, NID_pkcs7_data));
    // PKCS7_new leaves this field null. An empty stack makes the certificate set present in the
    // encoding but without members, and PKCS7_free releases it together with the rest.
    pPkcs7->d.sign->cert = sk_X509_new_null();
    unsigned char* pDer = nullptr;
    // With pDer null, i2d_PKCS7 allocates the buffer itself. The bytes are copied into a vector so
    // that the buffer can go back through OPENSSL_free at once.
    const int length = i2d_PKCS7(pPkcs7, &pDer);
    ASSERT_GT(length, 0);
    const std::vector<unsigned char> pkcs7(pDer, pDer + length);
    OPENSSL_free(pDer);
    PKCS7_free(pPkcs7);
    reasons = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              helper.VerifyServerCertificate(pkcs7, CERT_CONTEXT_SSL, "gateway.test", reasons,
                                             CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF));
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_NOT_FIPS), reasons);

    CInstanceSmartPtr<CCollectiveCertStore> store;
    ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(store, CERT_STORE_PEM_USER, "", CERT_CONTEXT_SSL));
    const unsigned char none[1] = {0};
    // With a length of 0 the pointer must not matter: a null pointer and a valid one have to give
    // the same status and the same finding.
    for (const unsigned char* pBytes : {static_cast<const unsigned char*>(nullptr), none}) {
        reasons = 0;
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
                  store->VerifyServerCertificate(0, pBytes, CERT_CONTEXT_SSL, "gateway.test", reasons,
                                                 CERT_VERIFY_REVOCATION_FALSE, true));
        EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_NOT_FIPS), reasons);
    }
}

// The order of the two calls is the point. The intermediate is sent in the first and is in no
// store, so if the first verification left it behind anywhere, the second would find a complete
// chain and return 0 instead of reporting an untrusted root.
TEST_F(CertHelperTest, TheChainTheServerSentServesThatVerificationOnly)
{
    testpki::LeafOptions intermediateOptions;
    intermediateOptions.ca = true;
    intermediateOptions.commonName = "Intermediate";
    testpki::Identity intermediate = testpki::issue(ca, intermediateOptions);
    testpki::Identity leaf = testpki::issue(intermediate, testpki::LeafOptions{});

    Result withChain = verify(leaf, "gateway.test", {&intermediate});
    EXPECT_EQ(0, withChain.status);
    EXPECT_EQ(0u, withChain.reasons);
    Result without = verify(leaf, "gateway.test");
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, without.status);
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED), without.reasons);
}

// The chain is leaf, intermediate, CA. One matching pin is enough: the list with the
// intermediate's key alone passes although the keys of the leaf and the CA are not in it.
TEST_F(CertHelperTest, PinsNameAKeyOfTheChainAndServeOneVerification)
{
    testpki::LeafOptions intermediateOptions;
    intermediateOptions.ca = true;
    intermediateOptions.commonName = "Intermediate";
    testpki::Identity intermediate = testpki::issue(ca, intermediateOptions);
    testpki::Identity leaf = testpki::issue(intermediate, testpki::LeafOptions{});

    pins = {spkiPin(ca), spkiPin(leaf)};
    EXPECT_EQ(0, verify(leaf, "gateway.test", {&intermediate}).status);
    pins = {spkiPin(intermediate)};
    EXPECT_EQ(0, verify(leaf, "gateway.test", {&intermediate}).status);

    pins = {spkiPin(ca)};  // the anchor ends the verified chain: its key may be pinned too
    EXPECT_EQ(0, verify(leaf, "gateway.test", {&intermediate}).status);

    // Neither entry can match: one is the digest of a key outside the chain, the other is two
    // digits where a SHA-512 digest in hex has 128. The short entry is still accepted when the
    // list is set, since verify expects 0 from SetCertificatePinList.
    pins = {spkiPin(testpki::makeCa("Unrelated CA")), "00"};
    Result wrong = verify(leaf, "gateway.test", {&intermediate});
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, wrong.status);
    // The chain itself is good, so the pin finding stands alone, and the status is its own code
    // and not the one that asks the user.
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_PIN_FAILED), wrong.reasons);

    // Verifying once more without pins shows that the failed list was not kept anywhere outside
    // the helper it was given to.
    pins.clear();
    EXPECT_EQ(0, verify(leaf, "gateway.test", {&intermediate}).status);
}

// Here no server sends anything, so the issuers have to be found in the user's PEM store, where
// the CA and the intermediate are both written before the helper is created.
TEST_F(CertHelperTest, ChainsComeFromTheStoresLeafFirst)
{
    testpki::LeafOptions intermediateOptions;
    intermediateOptions.ca = true;
    intermediateOptions.commonName = "Store Intermediate";
    intermediateOptions.dnsNames.clear();
    intermediateOptions.ipAddresses.clear();
    testpki::Identity intermediate = testpki::issue(ca, intermediateOptions);
    home.write(".tavik/certificates/ca/intermediate.pem", intermediate.certPem());
    testpki::Identity leaf = testpki::issue(intermediate, testpki::LeafOptions{});
    // The issuer of this certificate is not stored, so its chain ends at the certificate itself.
    // That is not an error: GetCertPKCS7 still returns 0 and the bundle holds one entry.
    testpki::Identity orphan = testpki::issue(testpki::makeCa("Elsewhere"), testpki::LeafOptions{});

    long rc = -1;
    CCertHelper helper(rc, CERT_STORE_PEM_USER, "");
    ASSERT_EQ(0, rc);
    for (const auto& expected : {std::vector<const testpki::Identity*>{&leaf, &intermediate, &ca},
                                 std::vector<const testpki::Identity*>{&orphan}}) {
        const std::string der = expected.front()->der();
        CCertificate* pCert = nullptr;
        ASSERT_EQ(0, helper.OpenCertificate(static_cast<unsigned int>(der.size()),
                                            reinterpret_cast<const unsigned char*>(der.data()), pCert));
        // Created anew in each round, so the three certificates of the first chain cannot be
        // counted in the second.
        CCertPKCS7 pkcs7(rc);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(0, helper.GetCertPKCS7(pCert, pkcs7));
        // OpenCertificate leaves the object to the caller. It is deleted before the bundle is
        // read, so the bundle must not depend on it.
        delete pCert;
        std::list<std::vector<unsigned char>> ders;
        ASSERT_EQ(0, pkcs7.GetDERCertList(ders));
        // This has to be an ASSERT, because the loop below moves the iterator once per expected
        // certificate and would run past the end of a shorter list.
        ASSERT_EQ(expected.size(), ders.size());
        auto it = ders.begin();
        for (const testpki::Identity* id : expected) {
            EXPECT_EQ(id->der(), std::string(it->begin(), it->end()));
            ++it;
        }
    }
}

TEST_F(CertHelperTest, OpenedCertificatesGiveDerAndThumbprints)
{
    testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions{});
    long rc = -1;
    CCertHelper helper(rc, CERT_STORE_PEM_USER, "");
    ASSERT_EQ(0, rc);
    unsigned int length = 0;
    unsigned char* pDER = nullptr;
    // X509ToDER allocates the buffer and the caller releases it with delete[].
    ASSERT_EQ(0, CCertHelper::X509ToDER(leaf.cert.get(), length, pDER));
    EXPECT_EQ(leaf.der(), std::string(reinterpret_cast<char*>(pDER), length));
    CCertificate* pCert = nullptr;
    ASSERT_EQ(0, helper.OpenCertificate(length, pDER, pCert));
    // The buffer goes away before the certificate is used, so the opened object must not refer to
    // the bytes it was opened from.
    delete[] pDER;
    std::string thumbprint;
    EXPECT_EQ(0, pCert->GetFingerprint(thumbprint, HASH_SHA1));
    EXPECT_EQ(leaf.sha1(), thumbprint);
    std::string sigalgs;
    bool tls13 = false;
    eRSADigestFormat format = DIGEST_RSA_INVALID;
    EXPECT_EQ(0, pCert->GetClientSignCapabilities(sigalgs, tls13, format));
    // A list in OpenSSL's colon-separated form, PSS before PKCS#1. The TLS 1.3 flag agrees with
    // it, as TLS 1.3 takes PSS and not PKCS#1 for RSA handshake signatures.
    EXPECT_EQ("RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512", sigalgs);
    EXPECT_TRUE(tls13);
    EXPECT_EQ(DIGEST_RSA_ENCODED_PADDED, format);
    delete pCert;

    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01};
    // pCert still holds the address of the object deleted above, so the null check after this
    // shows that a failing open clears its output.
    EXPECT_NE(0, helper.OpenCertificate(sizeof junk, junk, pCert));
    EXPECT_EQ(nullptr, pCert);
}

}  // namespace
