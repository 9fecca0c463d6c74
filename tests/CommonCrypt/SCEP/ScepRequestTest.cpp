// The request record of one enrollment: creation, the inputs, wrapping
// (read back by the test CA), the quick operations and the choice of the
// issued certificate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include "CommonCrypt/SCEP/scep.h"
#include "ScepTestKit.h"

namespace {

using scepkit::Bytes;

// Drives an enrollment request record from creation to the choice of the issued certificate. A
// record comes from scep_request_new plus setters, or ready-wrapped from a quick operation;
// scep_request_p7_wrap turns its inputs into request_payload, and the test CA reads those bytes
// back, so the checks see what a server would see. Inputs must be set before the wrap, because the
// PKCS#10 is made during it. The fixture supplies the CA, the bundle and the key, while the log
// store is shared by the whole process, so tests clear it before the step whose message they look
// for.
struct RequestFree {
    void operator()(scep_request_t* r) const { scep_request_destroy(r); }
};
typedef std::unique_ptr<scep_request_t, RequestFree> RequestPtr;

struct ReqFree {
    void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};

// Copies the payload, so the result stays usable after a later wrap replaces the bytes in the
// record. A null payload with length 0 gives an empty result.
Bytes payloadOf(const scep_request_t* request)
{
    return Bytes(request->request_payload, request->request_payload + request->request_payload_len);
}

// Parses the decrypted content as a PKCS#10. The caller owns the result, which is null when the
// bytes do not parse.
X509_REQ* p10Of(const testsupport::ScepReceived& got)
{
    // d2i moves the pointer it is given past the parsed bytes, so it gets a local one.
    const unsigned char* p = got.content.data();
    return d2i_X509_REQ(nullptr, &p, static_cast<long>(got.content.size()));
}

class ScepRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = &scepkit::library();
        // The stack borrows the certificates from the CA fixture; its deleter frees the list and
        // leaves the certificates alone.
        scepkit::StackPtr certs = scepkit::stackOf(ca.certificates());
        bundle.reset(scep_stack_to_bundle(certs.get(), 1));
        ASSERT_NE(bundle, nullptr);
        key = testsupport::scepTestKey(5);
    }
    // A request filled the way the enrollment client fills one.
    RequestPtr clientRequest()
    {
        // The setters are checked with EXPECT because ASSERT returns without a value and does not
        // compile in a function that returns one.
        RequestPtr request(scep_request_new(SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get()));
        // The same key signs the message and goes into the PKCS#10. The null means that no signing
        // certificate is supplied, so wrapping works with one made for this key.
        EXPECT_EQ(scep_request_p7_siginfo_set(request.get(), key.get(), nullptr), SCEP_STATUS_SUCCESS);
        EXPECT_EQ(scep_request_p10_keypair_set(request.get(), key.get()), SCEP_STATUS_SUCCESS);
        EXPECT_EQ(scep_request_p10_subject_name_set(request.get(), "/CN=client.test/O=Quillon Test"),
                  SCEP_STATUS_SUCCESS);
        EXPECT_EQ(scep_request_p10_challenge_password_set(request.get(), "one-time"), SCEP_STATUS_SUCCESS);
        return request;
    }

    testsupport::CaptureStore* log = nullptr;
    testsupport::ScepCa ca{{testsupport::ScepRaMode::Pair}};
    scepkit::BundlePtr bundle;
    std::shared_ptr<EVP_PKEY> key;
};

TEST_F(ScepRequests, NewRefusesWhatCannotBeSent)
{
    // A bundle with the CA certificate and no RA certificate, for the row where the CA itself is
    // the one to encrypt to.
    scepkit::StackPtr caOnly = scepkit::stackOf({ca.ca().cert.get()});
    scepkit::BundlePtr caBundle(scep_stack_to_bundle(caOnly.get(), 1));
    const struct {
        const char* name;
        scep_hash_alg_t sig;
        scep_enc_alg_t enc;
        scep_cert_bundle_t* certs;
        bool made;
    } rows[] = {
        {"complete", SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get(), true},
        {"CA alone encrypts", SCEP_HASH_SHA256, SCEP_ENC_3DES, caBundle.get(), true},
        {"no hash", SCEP_HASH_UNKNOWN, SCEP_ENC_AES, bundle.get(), false},
        {"no cipher", SCEP_HASH_SHA256, SCEP_ENC_UNKNOWN, bundle.get(), false},
        {"no bundle", SCEP_HASH_SHA256, SCEP_ENC_AES, nullptr, false},
    };
    for (const auto& row : rows) {
        RequestPtr request(scep_request_new(row.sig, row.enc, row.certs));
        // The bundle of the fixture serves several rows and is freed by the fixture, so destroying
        // a request at the end of a turn must leave its bundle alone.
        ASSERT_EQ(request != nullptr, row.made) << row.name;
        if (request) {
            // A new record starts as an enrollment whose reply is still undecided, before any
            // setter has run.
            EXPECT_EQ(request->operation, SCEP_OPERATION_ENROLL);
            EXPECT_EQ(request->reply.scep_reply_status, SCEP_REPLY_STATUS_UNKNOWN);
            EXPECT_EQ(request->reply.fail_info, SCEP_FAILINFO_NONE);
        }
    }
}

TEST_F(ScepRequests, WrapRefusals)
{
    RequestPtr request = clientRequest();
    log->clear();
    EXPECT_EQ(scep_request_p7_wrap(request.get(), SCEP_REQUEST_GETCERT), SCEP_STATUS_ERROR);
    EXPECT_TRUE(log->has("Bad request-type."));
    // The request type is now a valid one, so the refusal can come from the operation alone.
    request->operation = SCEP_OPERATION_GETCRL;
    EXPECT_EQ(scep_request_p7_wrap(request.get(), SCEP_REQUEST_PKCSREQ), SCEP_STATUS_ERROR);
    EXPECT_TRUE(log->has("Passed in a request that is not an enrollment request."));
    request->operation = SCEP_OPERATION_ENROLL;

    // Missing PKCS#10 inputs: nothing is made.
    RequestPtr bare(scep_request_new(SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get()));
    // The signing side is complete and the PKCS#10 side has no key, subject or password, which
    // pins the refusal to the missing PKCS#10 inputs.
    scep_request_p7_siginfo_set(bare.get(), key.get(), nullptr);
    EXPECT_EQ(scep_request_p7_wrap(bare.get(), SCEP_REQUEST_PKCSREQ), SCEP_STATUS_ERROR);
    EXPECT_EQ(bare->p10_request, nullptr);
    EXPECT_EQ(bare->request_payload, nullptr);

    // A signing certificate must belong to the signing key.
    log->clear();
    // The key is the one already in the record; the certificate holds the CA's key, so the pair
    // cannot verify.
    EXPECT_EQ(scep_request_p7_siginfo_set(request.get(), key.get(), ca.ca().cert.get()), SCEP_STATUS_ERROR);
    EXPECT_TRUE(log->has("Cert does not match key"));
    EXPECT_EQ(scep_request_p7_siginfo_set(request.get(), nullptr, nullptr), SCEP_STATUS_ERROR);
}

// PKCSReq, then GetCertInitial while the CA has not decided: one
// transaction, one sender nonce, one signing certificate.
TEST_F(ScepRequests, RewrapKeepsTransactionAndNonce)
{
    RequestPtr request = clientRequest();
    ASSERT_EQ(scep_request_p7_wrap(request.get(), SCEP_REQUEST_PKCSREQ), SCEP_STATUS_SUCCESS);
    // Must be read before the second wrap, which puts a new message into request_payload.
    const testsupport::ScepReceived first = ca.read(payloadOf(request.get()));
    ASSERT_TRUE(first.verified && first.decrypted);
    // Kept as a bare pointer: the later comparison shows that the second wrap reuses the same
    // object instead of making an equal certificate.
    X509* wrapping = request->wrapping_sig_cert;
    ASSERT_EQ(scep_request_p7_wrap(request.get(), SCEP_REQUEST_GETCERTINIT), SCEP_STATUS_SUCCESS);
    const testsupport::ScepReceived second = ca.read(payloadOf(request.get()));
    ASSERT_TRUE(second.verified && second.decrypted);
    // SCEP carries the message type as a decimal number in text: 19 is PKCSReq and 20 is
    // GetCertInitial.
    EXPECT_EQ(first.text("messageType"), "19");
    EXPECT_EQ(second.text("messageType"), "20");
    EXPECT_EQ(second.text("transId"), first.text("transId"));
    EXPECT_EQ(second.attributes.at("senderNonce"), first.attributes.at("senderNonce"));
    EXPECT_EQ(request->wrapping_sig_cert, wrapping);
    EXPECT_EQ(X509_cmp(second.signer.get(), first.signer.get()), 0);
    EXPECT_EQ(first.cipher, "AES-128-CBC");
    EXPECT_EQ(first.digest, "SHA256");

    // The PKCS#10 made at wrapping time carries the inputs.
    std::unique_ptr<X509_REQ, ReqFree> p10(p10Of(first));
    ASSERT_NE(p10, nullptr);
    // A start position of -1 searches from the first attribute; the result is an index, or -1 when
    // there is none.
    const int at = X509_REQ_get_attr_by_NID(p10.get(), NID_pkcs9_challengePassword, -1);
    ASSERT_GE(at, 0);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(p10.get(), at), 0);
    // The length is passed along because an ASN.1 string need not end in a zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.asn1_string)),
                          ASN1_STRING_length(value->value.asn1_string)),
              "one-time");
}

TEST_F(ScepRequests, BasicConstraintsReachThePkcs10AndLeaveThePassword)
{
    RequestPtr request = clientRequest();
    ASSERT_EQ(scep_request_p10_basic_constraints_set(request.get(), "critical,CA:FALSE"), SCEP_STATUS_SUCCESS);
    // The password was set earlier by clientRequest(), so this catches a setter that writes to the
    // wrong field or resets its neighbours.
    EXPECT_STREQ(request->p10_info.challenge_password, "one-time");
    EXPECT_STREQ(request->p10_info.basic_constraints, "critical,CA:FALSE");
    ASSERT_EQ(scep_request_p7_wrap(request.get(), SCEP_REQUEST_PKCSREQ), SCEP_STATUS_SUCCESS);
    // OpenSSL builds a new stack here, so the test must free both the list and its elements.
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(request->p10_request);
    EXPECT_GE(X509v3_get_ext_by_NID(exts, NID_basic_constraints, -1), 0);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
}

TEST_F(ScepRequests, SecondAuthorizationIsRefused)
{
    RequestPtr request = clientRequest();
    const unsigned char a[] = {1, 2, 3};
    const unsigned char b[] = {4, 5};
    scep_authz_t* first = scep_authz_create(a, sizeof a, 0);
    scep_authz_t* second = scep_authz_create(b, sizeof b, 0);
    EXPECT_EQ(scep_request_p10_authz_set(request.get(), first), SCEP_STATUS_SUCCESS);
    // A second authorization is turned down, not swapped in: the slot still points to the first
    // one afterwards.
    EXPECT_EQ(scep_request_p10_authz_set(request.get(), second), SCEP_STATUS_ERROR);
    EXPECT_EQ(request->p10_info.authorization, first);
    EXPECT_EQ(scep_request_p7_authz_set(request.get(), first), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(scep_request_p7_authz_set(request.get(), second), SCEP_STATUS_ERROR);
    EXPECT_EQ(request->p7_authorization, first);
    // One hold is the test's own, one belongs to the PKCS#10 slot and one to the PKCS#7 slot,
    // which makes 3. The second stays at 1, so a refused call takes no hold.
    EXPECT_EQ(first->refcount, 3);
    EXPECT_EQ(second->refcount, 1);
    scep_authz_destroy(first);
    scep_authz_destroy(second);
    // The request drops its two holds when destroyed (the sanitizer sees a leak otherwise).
}

TEST_F(ScepRequests, TextsAndCopies)
{
    RequestPtr request = clientRequest();
    // Starts with a junk pointer and a length of 99, so the checks below prove that a failing call
    // resets both outputs.
    unsigned char* copy = reinterpret_cast<unsigned char*>(1);
    size_t length = 99;
    EXPECT_EQ(scep_request_p7_get(request.get(), &copy, &length), SCEP_STATUS_ERROR);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(length, 0u);

    log->clear();
    // The hash type is checked before the PKCS#10. With neither present the first message appears;
    // once the hash is set, the second one does.
    EXPECT_EQ(scep_p10_fingerprint(request.get()), nullptr);
    EXPECT_TRUE(log->has("No hash algorithm type specified in scep_key_fingerprint."));
    scep_request_fp_alg_set(request.get(), SCEP_HASH_SHA256);
    EXPECT_EQ(scep_p10_fingerprint(request.get()), nullptr);
    EXPECT_TRUE(log->has("No pkcs#10 request found."));

    // An identifier set before the wrap is used in place of a generated one. The length 4 leaves
    // out the terminator.
    ASSERT_EQ(scep_request_p7_transid_set(request.get(), "TX-1", 4), SCEP_STATUS_SUCCESS);
    ASSERT_EQ(scep_request_p7_wrap(request.get(), SCEP_REQUEST_PKCSREQ), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(ca.read(payloadOf(request.get())).text("transId"), "TX-1");
    ASSERT_EQ(scep_request_p7_get(request.get(), &copy, &length), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(copy, copy + length), payloadOf(request.get()));
    // The copy belongs to the caller and is released with free.
    free(copy);

    char* fingerprint = scep_p10_fingerprint(request.get());
    char* expected = p10_fingerprint(request->p10_request, SCEP_HASH_SHA256);
    ASSERT_NE(fingerprint, nullptr);
    EXPECT_STREQ(fingerprint, expected);
    free(fingerprint);
    free(expected);
    char* md5 = scep_request_keyhash_md5_get(request.get());
    char* md5Expected = key_fingerprint(key.get(), SCEP_HASH_MD5);
    ASSERT_NE(md5, nullptr);
    // An MD5 hash has 16 bytes and each takes two hex digits, so 32 characters leave no room for
    // separators.
    EXPECT_EQ(strlen(md5), 32u);
    EXPECT_STREQ(md5, md5Expected);
    free(md5);
    free(md5Expected);
}

TEST_F(ScepRequests, QuickEnrollWrapsWithASelfSignedCertificateOfTheSubject)
{
    RequestPtr request(scep_enroll_quick("/CN=quick.test/O=Quillon Test", 0, SCEP_HASH_SHA256, SCEP_ENC_AES,
                                         bundle.get()));
    ASSERT_NE(request, nullptr);
    // The key size was passed as 0, which selects 2048 bits.
    EXPECT_EQ(EVP_PKEY_get_bits(request->sig_pkey), 2048);
    EXPECT_EQ(request->p10_info.sig_pkey, request->sig_pkey);
    X509* wrapping = request->wrapping_sig_cert;
    ASSERT_NE(wrapping, nullptr);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(wrapping), X509_REQ_get_subject_name(request->p10_request)), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(wrapping), X509_get_issuer_name(wrapping)), 0);
    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(wrapping), X509_get0_notAfter(wrapping)), 1);
    // The difference comes split into days and seconds: 6 days and 7200 seconds give 518400 + 7200
    // = 525600.
    EXPECT_EQ(days * 86400L + seconds, 525600L);

    const testsupport::ScepReceived got = ca.read(payloadOf(request.get()));
    EXPECT_TRUE(got.verified && got.decrypted);
    EXPECT_EQ(got.text("messageType"), "19");
    // No challenge password is built in.
    std::unique_ptr<X509_REQ, ReqFree> p10(p10Of(got));
    ASSERT_NE(p10, nullptr);
    EXPECT_EQ(X509_REQ_get_attr_by_NID(p10.get(), NID_pkcs9_challengePassword, -1), -1);

    // A configured default goes in; keys below 2048 bits and empty subjects are refused.
    ASSERT_EQ(scep_default_challenge_password_set("configured"), SCEP_STATUS_SUCCESS);
    RequestPtr withPassword(
        scep_enroll_quick("/CN=quick.test", 2048, SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get()));
    ASSERT_NE(withPassword, nullptr);
    EXPECT_STREQ(withPassword->p10_info.challenge_password, "configured");
    // The default is held by the library and not by a request, so it would leak into later tests
    // if it stayed set.
    scep_default_challenge_password_set(nullptr);
    EXPECT_EQ(scep_enroll_quick("/CN=small", 1024, SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get()), nullptr);
    EXPECT_EQ(scep_enroll_quick("", 0, SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get()), nullptr);
    EXPECT_EQ(scep_enroll_quick("/CN=x", 0, SCEP_HASH_SHA256, SCEP_ENC_UNKNOWN, bundle.get()), nullptr);
}

TEST_F(ScepRequests, ReEnrollSignsWithTheCurrentCertificate)
{
    testsupport::ScepCert current = testsupport::makeScepCert({"renew.test", &ca.ca(), false, "digitalSignature", 6});
    RequestPtr request(scep_re_enroll_quick(current.cert.get(), current.key.get(), SCEP_HASH_SHA256, SCEP_ENC_AES,
                                            bundle.get()));
    ASSERT_NE(request, nullptr);
    const testsupport::ScepReceived got = ca.read(payloadOf(request.get()));
    ASSERT_TRUE(got.verified && got.decrypted);
    // The signer is the certificate being renewed, not a self-signed one, which is how the CA can
    // recognise the holder.
    EXPECT_EQ(X509_cmp(got.signer.get(), current.cert.get()), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_REQ_get_subject_name(request->p10_request), X509_get_subject_name(current.cert.get())),
              0);

    log->clear();
    EXPECT_EQ(scep_re_enroll_quick(current.cert.get(), key.get(), SCEP_HASH_SHA256, SCEP_ENC_AES, bundle.get()),
              nullptr);
    EXPECT_TRUE(log->has("Cert does not match key"));
}

// From a reply holding several certificates, the one for our key that is
// not self-signed.
TEST_F(ScepRequests, IssuedCertificateIsTheOneWithOurKey)
{
    RequestPtr request = clientRequest();
    ASSERT_EQ(scep_request_p7_wrap(request.get(), SCEP_REQUEST_PKCSREQ), SCEP_STATUS_SUCCESS);
    const testsupport::ScepReceived got = ca.read(payloadOf(request.get()));
    std::shared_ptr<X509> issued = ca.issue(got.content);
    testsupport::ScepCert other = testsupport::makeScepCert({"other.test", &ca.ca(), false, "digitalSignature", 6});
    // Two certificates hold other keys, and the wrapping certificate holds our key but is
    // self-signed. It stands before the issued one, so picking the first key match would choose
    // wrongly.
    const Bytes certsOnly = testsupport::certsOnlyPkcs7(
        {ca.ca().cert.get(), other.cert.get(), request->wrapping_sig_cert, issued.get()});
    const unsigned char* p = certsOnly.data();
    request->reply.p7_reply = d2i_PKCS7(nullptr, &p, static_cast<long>(certsOnly.size()));
    X509* chosen = scep_enrollment_analyze_response(request.get());
    ASSERT_NE(chosen, nullptr);
    // Compared by content, because the chosen certificate was decoded from the reply and is a
    // different object from the issued one.
    EXPECT_EQ(X509_cmp(chosen, issued.get()), 0);

    log->clear();
    // The reply stays in place and just the type changes, so the refusal cannot come from the
    // certificates.
    request->request_type = SCEP_REQUEST_GETCRL;
    EXPECT_EQ(scep_enrollment_analyze_response(request.get()), nullptr);
    EXPECT_TRUE(log->has("Wrong request type."));
}

TEST(ScepNames, RaOrganisationalUnit)
{
    scepkit::library();
    // The match needs the whole value in the same case and in the OU attribute: a longer value,
    // lower case or the same text under O gives 0.
    const struct {
        const char* subject;
        int ra;
    } rows[] = {
        {"/CN=ra/OU=vexru RA", 1},
        {"/CN=ra/OU=vexru RA2", 0},
        {"/CN=ra/OU=vexru ra", 0},
        {"/CN=ra/O=vexru RA", 0},
        {"/CN=ra", 0},
    };
    for (const auto& row : rows) {
        X509_NAME* name = scep_x509_name_create(row.subject);
        ASSERT_NE(name, nullptr) << row.subject;
        EXPECT_EQ(scep_name_is_ra(name), row.ra) << row.subject;
        X509_NAME_free(name);
    }
    EXPECT_EQ(scep_name_is_ra(nullptr), 0);
}

}  // namespace
