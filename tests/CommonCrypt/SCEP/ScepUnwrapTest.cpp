// CertRep replies built by the independent CA fixture, read by the library.
#include <gtest/gtest.h>

#include <functional>

#include <openssl/provider.h>

#include "CommonCrypt/SCEP/ScepTestKit.h"

namespace {

using scepkit::Bytes;
using testsupport::ScepCa;
using testsupport::ScepCaOptions;
using testsupport::ScepRaMode;
using testsupport::ScepReplySpec;

// Each row is one pass through the parameterised test: shape edits a default reply spec, the CA
// fixture builds a reply from it, the library reads that reply, and the remaining fields say what
// must come out. The return value and the reported reply status are separate results. A FAILURE or
// PENDING reply that reads correctly still expects SCEP_STATUS_SUCCESS, with 2 or 3 as its reply
// status.
struct ReplyCase {
    const char* name;
    // Receives the request after pkcs7_wrap has succeeded, so a row can derive a near miss from
    // the real transaction id or sender nonce.
    std::function<void(ScepReplySpec&, const scep_request_t&)> shape;
    scep_status_t status;
    // Expected reply.scep_reply_status, checked even when the read is refused. It shows how far
    // the read got: -1 when no status was recorded, but 5 for the unknown pkiStatus "5", which is
    // kept although the call returns SCEP_STATUS_P7.
    int replyStatus;
    int failInfo;         // expected reply.fail_info
    // Many refusals share the same three results (SCEP_STATUS_P7, -1, -1), so this line is what
    // proves that the intended check refused the reply and not another one.
    const char* logLine;  // a line the read must log, or null
};

// Leaves the default spec as it is; the plain case is thus whatever the fixture builds unasked.
void success(ScepReplySpec&, const scep_request_t&) {}

const ReplyCase kReplies[] = {
    {"SuccessAes", success, SCEP_STATUS_SUCCESS, 0, -1, "signature ok"},
    {"Success3Des", [](ScepReplySpec& s, const scep_request_t&) { s.cipher = "DES-EDE3-CBC"; }, SCEP_STATUS_SUCCESS,
     0, -1, "pkistatus: SUCCESS"},
    {"SuccessSingleDesStillRead", [](ScepReplySpec& s, const scep_request_t&) { s.cipher = "DES-CBC"; },
     SCEP_STATUS_SUCCESS, 0, -1, "pkistatus: SUCCESS"},
    {"SuccessSignedNotEnveloped", [](ScepReplySpec& s, const scep_request_t&) { s.signedInner = true; },
     SCEP_STATUS_P7, 0, -1, "request is signed and should be enveloped."},
    {"FailureBadAlg",
     [](ScepReplySpec& s, const scep_request_t&) {
         // Code 0 is a real failure reason, so the expected fail_info of 0 must stay distinct from
         // -1, which the rows use for "none read".
         s.status = ScepReplySpec::Failure;
         s.failInfo = "0";
     },
     SCEP_STATUS_SUCCESS, 2, 0, "reason: Unrecognized or unsupported algorithm ident"},
    {"FailureBadMessageCheck",
     [](ScepReplySpec& s, const scep_request_t&) {
         s.status = ScepReplySpec::Failure;
         s.failInfo = "1";
     },
     SCEP_STATUS_SUCCESS, 2, 1, "reason: Integrity check failed"},
    {"FailureBadRequest",
     [](ScepReplySpec& s, const scep_request_t&) {
         s.status = ScepReplySpec::Failure;
         s.failInfo = "2";
     },
     SCEP_STATUS_SUCCESS, 2, 2, "reason: Transaction not permitted or supported"},
    {"FailureBadTime",
     [](ScepReplySpec& s, const scep_request_t&) {
         s.status = ScepReplySpec::Failure;
         s.failInfo = "3";
     },
     SCEP_STATUS_SUCCESS, 2, 3, "reason: Message time field was not sufficiently close to the system time"},
    {"FailureBadCertId",
     [](ScepReplySpec& s, const scep_request_t&) {
         s.status = ScepReplySpec::Failure;
         s.failInfo = "4";
     },
     SCEP_STATUS_SUCCESS, 2, 4, "reason: No certificate could be identified matching"},
    {"FailureUnknownFailInfo",
     [](ScepReplySpec& s, const scep_request_t&) {
         // The number parses but has no known meaning: the read returns SCEP_STATUS_P7, yet 7 must
         // still be found in fail_info.
         s.status = ScepReplySpec::Failure;
         s.failInfo = "7";
     },
     SCEP_STATUS_P7, 2, 7, "wrong failInfo(7) in reply"},
    {"FailureWithoutFailInfo",
     [](ScepReplySpec& s, const scep_request_t&) {
         s.status = ScepReplySpec::Failure;
         s.failInfo = "";
     },
     SCEP_STATUS_P7, 2, -1, "cannot find failInfo"},
    {"FailureFailInfoWithJunk",
     [](ScepReplySpec& s, const scep_request_t&) {
         // The leading digit must not be accepted on its own: "2x" gives -1 and not 2, with the
         // same log line as a failInfo that cannot be found.
         s.status = ScepReplySpec::Failure;
         s.failInfo = "2x";
     },
     SCEP_STATUS_P7, 2, -1, "cannot find failInfo"},
    {"Pending", [](ScepReplySpec& s, const scep_request_t&) { s.status = ScepReplySpec::Pending; },
     SCEP_STATUS_SUCCESS, 3, -1, "pkistatus: PENDING"},
    {"PendingWithoutSenderNonce",
     [](ScepReplySpec& s, const scep_request_t&) {
         // A missing senderNonce is logged but tolerated; the read still succeeds with status 3. A
         // missing recipientNonce, in a later row, is refused.
         s.status = ScepReplySpec::Pending;
         s.senderNonce = false;
     },
     SCEP_STATUS_SUCCESS, 3, -1, "cannot find senderNonce"},
    {"MessageTypePkcsReq", [](ScepReplySpec& s, const scep_request_t&) { s.messageType = "19"; }, SCEP_STATUS_P7,
     -1, -1, "wrong message type in reply"},
    {"MessageTypeRespelled", [](ScepReplySpec& s, const scep_request_t&) { s.messageType = " 3"; }, SCEP_STATUS_P7,
     -1, -1, "wrong message type in reply"},
    {"TransactionIdPrefix",
     [](ScepReplySpec& s, const scep_request_t& r) { s.transactionId = std::string(r.transaction_id).substr(0, 20); },
     SCEP_STATUS_P7, -1, -1, "transaction id mismatch"},
    {"TransactionIdLonger",
     [](ScepReplySpec& s, const scep_request_t& r) { s.transactionId = std::string(r.transaction_id) + "0"; },
     SCEP_STATUS_P7, -1, -1, "transaction id mismatch"},
    {"TransactionIdOneCharacterOff",
     [](ScepReplySpec& s, const scep_request_t& r) {
         // Changes one character and keeps the length, so only a comparison of the full contents
         // can notice. An 'A' at index 39 becomes 'B', and any other character becomes 'A', so the
         // id differs in every case. The id must have at least 40 characters for this index to be
         // valid.
         std::string id = r.transaction_id;
         id[39] = id[39] == 'A' ? 'B' : 'A';
         s.transactionId = id;
     },
     SCEP_STATUS_P7, -1, -1, "transaction id mismatch"},
    {"TransactionIdAsOctetString",
     [](ScepReplySpec& s, const scep_request_t&) { s.attributeTypes["transId"] = V_ASN1_OCTET_STRING; },
     SCEP_STATUS_P7, -1, -1, "cannot find transId"},
    {"RecipientNonceNotOurs", [](ScepReplySpec& s, const scep_request_t&) { s.recipientNonce = Bytes(16, 0xA5); },
     SCEP_STATUS_P7, -1, -1, "corrupted nonce received"},
    {"RecipientNonceShortened",
     [](ScepReplySpec& s, const scep_request_t& r) { s.recipientNonce = Bytes(r.sender_nonce->nonce, r.sender_nonce->nonce + 15); },
     SCEP_STATUS_P7, -1, -1, "corrupted nonce received"},
    {"RecipientNonceMissing", [](ScepReplySpec& s, const scep_request_t&) { s.omitRecipientNonce = true; },
     SCEP_STATUS_P7, -1, -1, "cannot find recipientNonce"},
    {"PkiStatusAsOctetString",
     [](ScepReplySpec& s, const scep_request_t&) { s.attributeTypes["pkiStatus"] = V_ASN1_OCTET_STRING; },
     SCEP_STATUS_P7, -1, -1, "cannot find pkiStatus"},
    {"PkiStatusUnknownNumber", [](ScepReplySpec& s, const scep_request_t&) { s.pkiStatus = "5"; }, SCEP_STATUS_P7,
     5, -1, "wrong pkistatus in reply"},
    {"PkiStatusMinusOne", [](ScepReplySpec& s, const scep_request_t&) { s.pkiStatus = "-1"; }, SCEP_STATUS_P7, -1,
     -1, "Reply could not be parsed"},
    {"SignedByCertificateInReply",
     [](ScepReplySpec& s, const scep_request_t&) { s.signer = ScepReplySpec::Foreign; }, SCEP_STATUS_P7, -1, -1,
     "Could not verify signature."},
    {"SignedByImpostorWithSignersIssuerAndSerial",
     [](ScepReplySpec& s, const scep_request_t&) { s.signer = ScepReplySpec::Impostor; }, SCEP_STATUS_P7, -1, -1,
     "Could not verify signature."},
    {"SignedByCaWhereRaSigns", [](ScepReplySpec& s, const scep_request_t&) { s.signer = ScepReplySpec::ByCa; },
     SCEP_STATUS_P7, -1, -1, "Could not verify signature."},
};

// Holds no state, since each row builds its own CA and request; only the captured log is shared
// between tests.
class CertRepRead : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CertRepRead, GivesTheExpectedStatus)
{
    testsupport::CaptureStore& log = scepkit::library();
    const ReplyCase& c = GetParam();
    ScepCa ca(ScepCaOptions{ScepRaMode::Pair});
    scepkit::Request request(ca);
    ASSERT_NE(request.r.ca_certs, nullptr);
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    // The reply is built from what the CA read out of the real payload, combined with the spec, so
    // a row changes only the part it is about.
    const testsupport::ScepReceived got = ca.read(request.payload());
    ScepReplySpec spec;
    c.shape(spec, request.r);
    const Bytes reply = ca.reply(got, spec);

    // Drops what wrapping the request may have logged, so that the expected line can only come
    // from the read below.
    log.clear();
    EXPECT_EQ(request.unwrap(reply), c.status);
    EXPECT_EQ(request.r.reply.scep_reply_status, c.replyStatus);
    EXPECT_EQ(request.r.reply.fail_info, c.failInfo);
    if (c.logLine != nullptr) {
        EXPECT_TRUE(log.has(c.logLine)) << ::testing::PrintToString(log.texts());
    }
    // Both conditions are needed. Pending returns success with status 3, and
    // SuccessSignedNotEnveloped has status 0 but returns SCEP_STATUS_P7; neither may leave a
    // p7_reply behind.
    const bool issued = c.status == SCEP_STATUS_SUCCESS && c.replyStatus == 0;
    ASSERT_EQ(request.r.reply.p7_reply != nullptr, issued);
    if (issued) {
        // The certificate is looked up by the request's own key and its subject compared with the
        // PKCS#10 request, so another certificate in the reply would not pass. X509_NAME_cmp gives
        // 0 for equal names.
        X509* cert = find_p7_cert_by_key(request.r.reply.p7_reply, request.r.sig_pkey);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_REQ_get_subject_name(request.r.p10_request)), 0);
    }
    // Single DES was lent for that one decryption only.
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
}

// The row name becomes the end of the test name, as in
// Replies/CertRepRead.GivesTheExpectedStatus/SuccessAes. GoogleTest needs these names to be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Replies, CertRepRead, ::testing::ValuesIn(kReplies),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// A reply read by a request that holds no key to decrypt it with says so.
TEST(CertRepRead, WithoutTheRequestKeyTheInnerEnvelopeIsNotDecrypted)
{
    testsupport::CaptureStore& log = scepkit::library();
    ScepCa ca(ScepCaOptions{ScepRaMode::Pair});
    scepkit::Request request(ca);
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    const Bytes reply = ca.reply(ca.read(request.payload()), ScepReplySpec());
    // The key is taken out only after wrapping and replying, so the read alone lacks it. Between
    // here and its return only EXPECT is used, because a failing ASSERT would leave the test with
    // the pointer still null.
    EVP_PKEY* key = request.r.sig_pkey;
    request.r.sig_pkey = nullptr;
    log.clear();
    EXPECT_EQ(SCEP_STATUS_P7, request.unwrap(reply));
    request.r.sig_pkey = key;
    EXPECT_TRUE(log.has("error decrypting inner PKCS#7")) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(request.r.reply.p7_reply, nullptr);
}

// Replies of CAs without an RA and with one general-use RA are signed by
// that CA or RA, and read.
TEST(CertRepSigners, CaAndGeneralRa)
{
    scepkit::library();
    // The table above runs with ScepRaMode::Pair; this loop repeats the plain exchange for the
    // other two modes, each with a fresh CA and request.
    for (ScepRaMode mode : {ScepRaMode::None, ScepRaMode::General}) {
        ScepCa ca(ScepCaOptions{mode});
        scepkit::Request request(ca);
        ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
        const Bytes reply = ca.reply(ca.read(request.payload()), ScepReplySpec{});
        EXPECT_EQ(request.unwrap(reply), SCEP_STATUS_SUCCESS);
        EXPECT_EQ(request.r.reply.scep_reply_status, SCEP_REPLY_STATUS_SUCCESS);
    }
}

// A bundle's signing certificate that the CA did not issue is no signer,
// even when the reply's signature verifies with its key: here a certificate
// with the RA's key, issuer name and serial number, signed by that key
// instead of the CA.
TEST(CertRepSigners, SigningCertificateMustChainToCa)
{
    scepkit::library();
    ScepCa ca(ScepCaOptions{ScepRaMode::General});
    testsupport::ScepCertSpec forged{"SCEP RA", nullptr, false, "critical,digitalSignature,keyEncipherment", 1};
    // A PKCS#7 signer entry names its certificate by issuer and serial number. Copying both makes
    // the stranger match the entry in the reply, so the lookup alone cannot reject it.
    forged.issuerNameOverride = "SCEP CA";
    forged.serialFrom = &ca.encryption();
    const testsupport::ScepCert stranger = testsupport::makeScepCert(forged);
    scepkit::BundlePtr bundle(scep_cert_bundle_new(ca.ca().cert.get(), stranger.cert.get(), nullptr));
    // The bundle itself must be accepted, so that the refusal is seen when the reply is read and
    // not here.
    ASSERT_NE(bundle, nullptr);
    ASSERT_EQ(bundle->type, USAGE_CERT);
    scepkit::Request request(ca);
    // Set before wrapping, so that wrapping and reading use the same bundle. The request holds a
    // raw pointer; bundle is declared first and therefore destroyed after the request.
    request.r.ca_certs = bundle.get();
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    const Bytes reply = ca.reply(ca.read(request.payload()), ScepReplySpec{});
    EXPECT_EQ(request.unwrap(reply), SCEP_STATUS_P7);
    EXPECT_TRUE(scepkit::library().has("The signing certificate was not issued by the CA."));
}

// One wrapped request is reused for several inputs that are no complete CertRep, and each must
// come back as SCEP_STATUS_P7.
TEST(CertRepInput, TruncatedEmptyAndNotSigned)
{
    scepkit::library();
    ScepCa ca;
    scepkit::Request request(ca);
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    Bytes reply = ca.reply(ca.read(request.payload()), ScepReplySpec{});
    // Half of the DER encoding: the outer length promises more bytes than are present.
    const Bytes truncated(reply.begin(), reply.begin() + static_cast<long>(reply.size() / 2));
    EXPECT_EQ(request.unwrap(truncated), SCEP_STATUS_P7);
    // Called directly in order to pass a valid pointer with length 0, and then a null pointer with
    // a non-zero length. Each must be refused on its own.
    EXPECT_EQ(pkcs7_unwrap_and_verify(reply.data(), 0, &request.r.reply, &request.r), SCEP_STATUS_P7);
    EXPECT_EQ(pkcs7_unwrap_and_verify(nullptr, 10, &request.r.reply, &request.r), SCEP_STATUS_P7);
    // Our own pkiMessage is signed but no CertRep: its messageType is 19
    // and it has no recipientNonce.
    EXPECT_EQ(request.unwrap(ca.certsOnlyDer()), SCEP_STATUS_P7);
    EXPECT_EQ(request.r.reply.scep_reply_status, SCEP_REPLY_STATUS_UNKNOWN);
}

// A certificates-only container passes the signature check; a signed-data
// without signers that still carries content does not.
TEST(SignatureCheck, DegenerateContainers)
{
    scepkit::library();
    ScepCa ca;
    scepkit::BundlePtr bundle(scep_cert_bundle_new(ca.ca().cert.get(), nullptr, nullptr));
    const Bytes certsOnly = ca.certsOnlyDer();
    // d2i_PKCS7 moves the pointer it is given past the parsed bytes, so it gets this separate one.
    const unsigned char* p = certsOnly.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(certsOnly.size()));
    ASSERT_NE(p7, nullptr);
    EXPECT_EQ(pkcs7_check_signature(p7, bundle.get()), SCEP_STATUS_SUCCESS);
    // The same with content bytes.
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    // The 7 counts the letters of "payload" without the terminating null.
    ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>("payload"), 7);
    // From here p7 owns data, and PKCS7_free releases it along with the container.
    p7->d.sign->contents->d.data = data;
    EXPECT_EQ(pkcs7_check_signature(p7, bundle.get()), SCEP_STATUS_P7);
    PKCS7_free(p7);
}

TEST(Nonces, CompareAndText)
{
    scepkit::library();
    // The first two arrays hold the same bytes in a different order, and the third starts with the
    // first, so order and length are tested separately.
    const unsigned char ab[] = {1, 2};
    const unsigned char ba[] = {2, 1};
    const unsigned char abc[] = {1, 2, 3};
    scep_nonce_t* a = scep_nonce_create(2, ab);
    scep_nonce_t* b = scep_nonce_create(2, ba);
    scep_nonce_t* c = scep_nonce_create(3, abc);
    scep_nonce_t* same = scep_nonce_create(2, ab);
    EXPECT_EQ(compare_nonce(a, same), 0);
    EXPECT_NE(compare_nonce(a, b), 0);
    // Comparing only the first two bytes would call these equal; differing lengths must give
    // exactly 1.
    EXPECT_EQ(compare_nonce(a, c), 1);

    scep_nonce_t* random = scep_nonce_create(16, nullptr);
    ASSERT_NE(random, nullptr);
    char small[32];
    char exact[33];
    // Each byte takes two hex digits, so 16 bytes need 32 characters and a terminator. A buffer of
    // 32 is one short and gives null, while 33 fits and is itself returned.
    EXPECT_EQ(nonce_to_str(random, small, sizeof small), nullptr);
    ASSERT_EQ(nonce_to_str(random, exact, sizeof exact), exact);
    EXPECT_EQ(strlen(exact), 32u);
    EXPECT_EQ(std::string(exact).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // With no buffer given, the function allocates the text and the caller frees it. The bytes 1
    // and 2 become "0102", leading zeros kept.
    char* made = nonce_to_str(a, nullptr, 0);
    EXPECT_STREQ(made, "0102");
    free(made);
    // Release takes two steps in this order: scep_nonce_destroy leaves the struct itself
    // allocated, and free then releases it.
    for (scep_nonce_t* n : {a, b, c, same, random}) {
        scep_nonce_destroy(n);
        free(n);
    }
}

// Only OCTET STRING and PrintableString values are read, and only when the
// value has the type asked for.
TEST(Attributes, ValueOfTheWrongTypeIsNotRead)
{
    scepkit::library();
    STACK_OF(X509_ATTRIBUTE)* attrs = sk_X509_ATTRIBUTE_new_null();
    const unsigned char text[] = {'1', '9'};
    ASSERT_EQ(scep_attribute_add(attrs, scep_oids.nid_messageType, V_ASN1_UTF8STRING, text, 2), 1);
    ASSERT_EQ(scep_attribute_add(attrs, scep_oids.nid_transId, V_ASN1_PRINTABLESTRING, text, 2), 1);
    // An empty value is refused when it is added, with 0 in place of 1.
    EXPECT_EQ(scep_attribute_add(attrs, scep_oids.nid_pkiStatus, V_ASN1_PRINTABLESTRING, text, 0), 0);
    unsigned char* out = nullptr;
    EXPECT_EQ(scep_attribute_get(attrs, scep_oids.nid_messageType, V_ASN1_PRINTABLESTRING, &out), 0);
    // Asking for the type the value really has does not help: a UTF8String can be added but is not
    // read back.
    EXPECT_EQ(scep_attribute_get(attrs, scep_oids.nid_messageType, V_ASN1_UTF8STRING, &out), 0);
    EXPECT_EQ(scep_attribute_get(attrs, scep_oids.nid_transId, V_ASN1_OCTET_STRING, &out), 0);
    // The result counts the terminator: "19" has two characters and gives 3, while 0 means nothing
    // was read. The caller owns the buffer and frees it.
    ASSERT_EQ(scep_attribute_get(attrs, scep_oids.nid_transId, V_ASN1_PRINTABLESTRING, &out), 3);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "19");
    free(out);
    sk_X509_ATTRIBUTE_pop_free(attrs, X509_ATTRIBUTE_free);
}

}  // namespace

namespace {

// The whole exchange through the fixture's PKIOperation: PENDING, then a
// GetCertInitial of the same transaction gets the certificate.
TEST(CertRepExchange, PendingThenPolledToSuccess)
{
    scepkit::library();
    ScepCa ca(ScepCaOptions{ScepRaMode::Pair});
    ScepReplySpec pending;
    pending.status = ScepReplySpec::Pending;
    // The specs are used in order, one for each answer: first PENDING, then the default success
    // reply.
    ca.plan({pending, ScepReplySpec{}});
    scepkit::Request request(ca);
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(request.unwrap(ca.answer(request.payload())), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(request.r.reply.scep_reply_status, SCEP_REPLY_STATUS_PENDING);

    // The same request object is wrapped again with only its type changed, which keeps the poll in
    // the same transaction and under the same key.
    request.r.request_type = SCEP_REQUEST_GETCERTINIT;
    ASSERT_EQ(pkcs7_wrap(&request.r), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(request.unwrap(ca.answer(request.payload())), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(request.r.reply.scep_reply_status, SCEP_REPLY_STATUS_SUCCESS);
    EXPECT_NE(find_p7_cert_by_key(request.r.reply.p7_reply, request.r.sig_pkey), nullptr);
    EXPECT_EQ(ca.received().size(), 2u);

    // A message that was tampered with is refused with badMessageCheck.
    Bytes tampered = request.payload();
    // Flips a single bit and leaves the length alone. The CA's refusal is itself a well-formed
    // reply, so the read succeeds and the refusal shows up in scep_reply_status and fail_info.
    tampered[tampered.size() - 10] ^= 0x01;
    EXPECT_EQ(request.unwrap(ca.answer(tampered)), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(request.r.reply.scep_reply_status, SCEP_REPLY_STATUS_FAILURE);
    EXPECT_EQ(request.r.reply.fail_info, SCEP_FAILINFO_BADMSGCHK);
    // These two bytes are an empty DER SEQUENCE, which is no message to reply to, so the fixture
    // gives back no bytes at all.
    EXPECT_TRUE(ca.answer(Bytes{0x30, 0x00}).empty());
}

}  // namespace
