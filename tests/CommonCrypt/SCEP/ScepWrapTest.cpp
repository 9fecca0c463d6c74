// A pkiMessage made by the library, read back by the independent CA fixture.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "CommonCrypt/SCEP/ScepTestKit.h"
#include "support/HexDigest.h"

namespace {

using scepkit::Bytes;
using testsupport::ScepCa;
using testsupport::ScepCaOptions;
using testsupport::ScepRaMode;
using testsupport::ScepReceived;

// Each row pairs an RA layout and a requested cipher with the cipher name the fixture must report
// after decrypting. The name is also the last part of the test's name, so it has to be unique and
// made of letters and digits.
struct WrapCase {
    const char* name;
    ScepRaMode ra;
    scep_enc_alg_t cipher;
    const char* expectedCipher;
};

class PkcsReqWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(PkcsReqWrap, FixtureDecryptsAndVerifiesIt)
{
    scepkit::library();
    const WrapCase& c = GetParam();
    ScepCa ca(ScepCaOptions{c.ra});
    scepkit::Request request(ca, c.cipher);
    // Without a CA certificate there would be nobody to encrypt the message for, so the test stops
    // here rather than let the wrap fail for a different reason.
    ASSERT_NE(request.r.ca_certs, nullptr);
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);

    const ScepReceived got = ca.read(request.payload());
    // Parsing and decryption are asserted because the checks below read fields that only a message
    // opened this far can fill. A bad signature still lets the remaining checks run.
    ASSERT_TRUE(got.parsed);
    EXPECT_TRUE(got.verified);
    ASSERT_TRUE(got.decrypted);
    EXPECT_EQ(got.digest, "SHA256");
    EXPECT_EQ(got.cipher, c.expectedCipher);
    EXPECT_EQ(X509_cmp(got.signer.get(), request.r.wrapping_sig_cert), 0);
    // The transaction identifier is the SHA-1 digest of the request's signing key in hexadecimal,
    // so the same key gives the same identifier each time.
    EXPECT_EQ(got.text("transId"), testsupport::keyDigestHex(request.r.sig_pkey, EVP_sha1()));
    EXPECT_EQ(got.attributeTypes.at("transId"), V_ASN1_PRINTABLESTRING);
    // SCEP carries the message type as decimal digits in a PrintableString, not as an INTEGER. 19
    // is PKCSReq; the tests below expect 20 for GetCertInitial and 21 for GetCert.
    EXPECT_EQ(got.text("messageType"), "19");
    EXPECT_EQ(got.attributeTypes.at("messageType"), V_ASN1_PRINTABLESTRING);
    ASSERT_TRUE(got.has("senderNonce"));
    EXPECT_EQ(got.attributeTypes.at("senderNonce"), V_ASN1_OCTET_STRING);
    EXPECT_EQ(got.attributes.at("senderNonce").size(), 16u);
    // These two attributes belong to a CA's reply, so a request must not carry them.
    EXPECT_FALSE(got.has("recipientNonce"));
    EXPECT_FALSE(got.has("pkiStatus"));
    // The decrypted content must be the PKCS#10 byte for byte, since its own signature covers the
    // encoded form.
    EXPECT_EQ(got.content, scepkit::derOf(request.r.p10_request));
    // The CA can answer it: the PKCS#10 inside is whole and signed.
    EXPECT_NE(ca.issue(got.content), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Envelopes, PkcsReqWrap,
                         ::testing::Values(WrapCase{"CaOnlyAes", ScepRaMode::None, SCEP_ENC_AES, "AES-128-CBC"},
                                           WrapCase{"RaPairAes", ScepRaMode::Pair, SCEP_ENC_AES, "AES-128-CBC"},
                                           WrapCase{"GeneralRa3Des", ScepRaMode::General, SCEP_ENC_3DES,
                                                    "DES-EDE3-CBC"}),
                         [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST(PkcsReqWrapRefusals, CipherAndPreconditions)
{
    scepkit::library();
    ScepCa ca;
    {
        // Single DES is never offered, with or without a legacy provider.
        scepkit::Request request(ca, SCEP_ENC_DES);
        EXPECT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_P7);
        EXPECT_EQ(request.r.request_payload, nullptr);
        // OpenSSL 3 keeps single DES in its legacy provider. Repeating the wrap with that provider
        // loaded shows that the refusal comes from the choice of cipher and not from a missing
        // algorithm.
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        EXPECT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_P7);
        OSSL_PROVIDER_unload(legacy);
    }
    {
        scepkit::Request request(ca, SCEP_ENC_BLOWFISH);
        EXPECT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_P7);
    }
    {
        scepkit::Request request(ca);
        free(request.r.transaction_id);
        request.r.transaction_id = nullptr;
        // A missing transaction identifier is refused; the wrap does not make up a new one.
        EXPECT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_P7);
    }
    {
        scepkit::Request request(ca);
        request.r.request_type = SCEP_REQUEST_GETCERT;
        // GetCert names a certificate by issuer and serial number, and a serial of 0 counts as
        // none given.
        request.r.serial = 0;
        EXPECT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_P7);
    }
    {
        scepkit::Request request(ca);
        request.r.sig_pkey = nullptr;
        EXPECT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_P7);
        // A refused wrap leaves the payload length at 0, so a caller cannot send a partial
        // message.
        EXPECT_EQ(request.r.request_payload_len, 0u);
    }
}

TEST(PkcsReqWrapRepeat, RewrapKeepsTransactionAndNonce)
{
    scepkit::library();
    ScepCa ca(ScepCaOptions{ScepRaMode::General});
    scepkit::Request request(ca);
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    // The first message is read before the second wrap, because both wraps put their result in the
    // same request.
    const ScepReceived first = ca.read(request.payload());
    request.r.request_type = SCEP_REQUEST_GETCERTINIT;
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    const ScepReceived second = ca.read(request.payload());
    ASSERT_TRUE(second.decrypted);
    EXPECT_EQ(second.text("messageType"), "20");
    // Polling has to carry the identifier of the enrollment it asks about, or the CA could not
    // match the two. Only the message type and the content change between the wraps.
    EXPECT_EQ(first.text("transId"), second.text("transId"));
    EXPECT_EQ(first.attributes.at("senderNonce"), second.attributes.at("senderNonce"));
}

// The names inside a GetCertInitial (SEQUENCE of issuer and subject).
std::vector<std::string> namesIn(const Bytes& content)
{
    std::vector<std::string> names;
    // d2i functions move the pointer they are given past what they read, so they get a copy and
    // never the owner's pointer.
    const unsigned char* p = content.data();
    // Decoding into untyped elements keeps this check independent of the library's own
    // issuer-and-subject template. If decoding fails, the stack is null, its count is -1, the loop
    // does not run and the result is empty.
    ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(content.size()));
    for (int i = 0; i < sk_ASN1_TYPE_num(seq); ++i) {
        ASN1_TYPE* item = sk_ASN1_TYPE_value(seq, i);
        // A null output pointer makes i2d allocate the buffer, which OPENSSL_free must release. q
        // walks over it so that der still points to its start.
        unsigned char* der = nullptr;
        const int length = i2d_ASN1_TYPE(item, &der);
        const unsigned char* q = der;
        X509_NAME* name = d2i_X509_NAME(nullptr, &q, length);
        char text[256] = {};
        X509_NAME_oneline(name, text, sizeof text);
        names.push_back(text);
        X509_NAME_free(name);
        OPENSSL_free(der);
    }
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return names;
}

std::string oneline(X509_NAME* name)
{
    // X509_NAME_oneline writes the form "/CN=.../O=..." and cuts it to the buffer, so at most 255
    // characters are compared.
    char text[256] = {};
    X509_NAME_oneline(name, text, sizeof text);
    return text;
}

// With an intermediate CA and no RA, the encryption certificate is the CA
// itself: its issuer is the root, but the certificate asked about is issued
// by the CA, so the CA's own name is the issuer named.
TEST(GetCertRequests, NameTheIssuingCa)
{
    scepkit::library();
    ScepCa ca(ScepCaOptions{ScepRaMode::None, true});
    scepkit::Request request(ca, SCEP_ENC_AES, {ca.ca().cert.get()});
    ASSERT_NE(request.r.ca_certs, nullptr);
    const std::string caName = oneline(X509_get_subject_name(ca.ca().cert.get()));

    request.r.request_type = SCEP_REQUEST_GETCERTINIT;
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    ScepReceived got = ca.read(request.payload());
    ASSERT_TRUE(got.decrypted);
    // The issuer comes first, then the subject. The parentheses around the vector keep the macro
    // from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(namesIn(got.content),
              (std::vector<std::string>{caName, "/CN=client.test/O=Quillon Test"}));

    request.r.request_type = SCEP_REQUEST_GETCERT;
    request.r.serial = 0x1234;
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    got = ca.read(request.payload());
    ASSERT_TRUE(got.decrypted);
    EXPECT_EQ(got.text("messageType"), "21");
    const unsigned char* p = got.content.data();
    PKCS7_ISSUER_AND_SERIAL* ias = d2i_PKCS7_ISSUER_AND_SERIAL(nullptr, &p, static_cast<long>(got.content.size()));
    ASSERT_NE(ias, nullptr);
    EXPECT_EQ(oneline(ias->issuer), caName);
    EXPECT_EQ(ASN1_INTEGER_get(ias->serial), 0x1234);
    PKCS7_ISSUER_AND_SERIAL_free(ias);
}

// The GetCertInitial content against bytes written from RFC 8894's
// definition: SEQUENCE { Name CN=A, Name CN=B }, each name one RDN holding
// one AttributeTypeAndValue (2.5.4.3, UTF8String).
TEST(IssuerAndSubject, EncodesAsTwoNames)
{
    scepkit::library();
    // The lengths add up from the inside: 5 bytes of OID and 3 of string make 0x08, and each
    // enclosing header adds 2, giving 0x0A and 0x0C. A whole name is 14 bytes, and two of them
    // make 0x1C (28).
    const Bytes expected = {0x30, 0x1C,                                                        // SEQUENCE
                            0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03,  // Name, CN
                            0x0C, 0x01, 'A',                                                   // "A"
                            0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03,  // Name, CN
                            0x0C, 0x01, 'B'};
    PKCS7_ISSUER_AND_SUBJECT* ias = PKCS7_ISSUER_AND_SUBJECT_new();
    X509_NAME* a = scep_x509_cn_name_create("A");
    X509_NAME* b = scep_x509_cn_name_create("B");
    // X509_NAME_set stores a copy, so a and b stay owned by the test and are freed at the end
    // along with the structure.
    X509_NAME_set(&ias->issuer, a);
    X509_NAME_set(&ias->subject, b);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7_ISSUER_AND_SUBJECT(ias, &der);
    ASSERT_GT(length, 0);
    EXPECT_EQ(Bytes(der, der + length), expected);
    OPENSSL_free(der);

    const unsigned char* p = expected.data();
    PKCS7_ISSUER_AND_SUBJECT* back = d2i_PKCS7_ISSUER_AND_SUBJECT(nullptr, &p, static_cast<long>(expected.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(X509_NAME_cmp(back->subject, b), 0);
    PKCS7_ISSUER_AND_SUBJECT_free(back);

    // An empty name is refused both ways.
    X509_NAME* empty = X509_NAME_new();
    X509_NAME_set(&ias->subject, empty);
    der = nullptr;
    // i2d reports failure as zero or a negative number, so both are accepted. der starts as null
    // again, as the earlier buffer has already been freed.
    EXPECT_LE(i2d_PKCS7_ISSUER_AND_SUBJECT(ias, &der), 0);
    OPENSSL_free(der);
    // The lengths are right: a 14-byte issuer and the 2-byte empty subject (30 00) make 0x10. The
    // refusal can therefore only come from the empty name, not from broken DER.
    const Bytes emptySubject = {0x30, 0x10, 0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03,
                                0x55, 0x04, 0x03, 0x0C, 0x01, 'A',  0x30, 0x00};
    p = emptySubject.data();
    EXPECT_EQ(d2i_PKCS7_ISSUER_AND_SUBJECT(nullptr, &p, static_cast<long>(emptySubject.size())), nullptr);

    X509_NAME_free(empty);
    X509_NAME_free(a);
    X509_NAME_free(b);
    PKCS7_ISSUER_AND_SUBJECT_free(ias);
}

}  // namespace

namespace {

TEST(Fingerprints, DigestsAndTransactionIdentifier)
{
    scepkit::library();
    // FIPS 180's example: SHA-1 of "abc".
    char* abc = scep_fingerprint(reinterpret_cast<const unsigned char*>("abc"), 3, SCEP_HASH_SHA1);
    // Fingerprints are upper-case hexadecimal without separators, in a string the caller releases
    // with free.
    EXPECT_STREQ(abc, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    free(abc);
    // An unknown hash gives null, not an empty string.
    EXPECT_EQ(scep_fingerprint(reinterpret_cast<const unsigned char*>("abc"), 3, SCEP_HASH_UNKNOWN), nullptr);

    // Without a request the identifier is random, still 40 hexadecimal digits.
    char* first = scep_transaction_id_create(nullptr);
    char* second = scep_transaction_id_create(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // 40 digits are 20 bytes, the length of a SHA-1 digest, so a random identifier has the same
    // shape as one derived from a key.
    EXPECT_EQ(strlen(first), 40u);
    EXPECT_EQ(std::string(first).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_STRNE(first, second);
    free(first);
    free(second);

    ScepCa ca;
    scepkit::Request request(ca);
    char* p10 = p10_fingerprint(request.r.p10_request, SCEP_HASH_SHA256);
    const Bytes der = scepkit::derOf(request.r.p10_request);
    unsigned char digest[32];
    // The expected value is computed directly over the DER encoding, which ties p10_fingerprint to
    // the whole signed request and not just to its key.
    EVP_Digest(der.data(), der.size(), digest, nullptr, EVP_sha256(), nullptr);
    char* expected = scep_hex_upper(digest, sizeof digest);
    EXPECT_STREQ(p10, expected);
    free(p10);
    free(expected);
    char* key = key_fingerprint(request.r.sig_pkey, SCEP_HASH_SHA1);
    // This is the same digest the wrapping test expects as transId, so key_fingerprint with SHA-1
    // and the transaction identifier must stay in step.
    EXPECT_EQ(std::string(key), testsupport::keyDigestHex(request.r.sig_pkey, EVP_sha1()));
    free(key);
}

}  // namespace
