// The seed corpora of the enrollment library's fuzz targets are made by the
// CA fixture from fixed identities. The CertRep seeds must keep reading to
// their statuses with those identities, or the fuzz target would only ever
// see signature failures. Rewrite the seeds with
//   test_CommonCrypt_SCEP --gtest_also_run_disabled_tests --gtest_filter='*WriteSeeds*'
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <openssl/pem.h>

#include "CommonCrypt/SCEP/ScepTestKit.h"
#include "../../../fuzz/FuzzScepIdentities.h"

namespace {

using scepkit::Bytes;
using testsupport::ScepReplySpec;

// The path starts at the source directory fixed at build time, so reading and rewriting do not
// depend on the working directory. File names are appended directly, hence the closing slash.
const std::string kCorpus = std::string(VPN_SOURCE_DIR) + "/fuzz/corpus/";

// The length -1 makes OpenSSL measure the text up to its terminator. Text that does not parse
// gives a pointer holding null, which X509_free accepts.
std::shared_ptr<X509> certFrom(const char* pem)
{
    BIO* bio = BIO_new_mem_buf(pem, -1);
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return std::shared_ptr<X509>(cert, X509_free);
}

// Works like certFrom. The PEM key has to be stored without a passphrase, because with no callback
// given OpenSSL would ask for one at the terminal.
std::shared_ptr<EVP_PKEY> keyFrom(const char* pem)
{
    BIO* bio = BIO_new_mem_buf(pem, -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// One row serves both tests: shape tells the writer how to alter the reply, and the other two
// fields tell the reader what to expect. A changed shape has no effect on the reading test until
// the seeds are rewritten.
struct Seed {
    const char* file;
    std::function<void(ScepReplySpec&)> shape;
    scep_status_t status;
    // Stays at -1 when reading stops before the reply's status has been taken over.
    int replyStatus;
};

const Seed kCertRepSeeds[] = {
    {"success_aes", [](ScepReplySpec&) {}, SCEP_STATUS_SUCCESS, 0},
    {"success_3des", [](ScepReplySpec& s) { s.cipher = "DES-EDE3-CBC"; }, SCEP_STATUS_SUCCESS, 0},
    {"success_des", [](ScepReplySpec& s) { s.cipher = "DES-CBC"; }, SCEP_STATUS_SUCCESS, 0},
    {"pending", [](ScepReplySpec& s) { s.status = ScepReplySpec::Pending; }, SCEP_STATUS_SUCCESS, 3},
    {"failure_badreq",
     [](ScepReplySpec& s) {
         s.status = ScepReplySpec::Failure;
         s.failInfo = "2";
     },
     SCEP_STATUS_SUCCESS, 2},
    {"failure_7",
     [](ScepReplySpec& s) {
         s.status = ScepReplySpec::Failure;
         // 7 has no failure text, and the reply is refused. The status is already stored by then,
         // so the row expects 2 together with an error.
         s.failInfo = "7";
     },
     SCEP_STATUS_P7, 2},
    {"pending_no_sender_nonce",
     [](ScepReplySpec& s) {
         s.status = ScepReplySpec::Pending;
         // A pending reply without this attribute is still accepted.
         s.senderNonce = false;
     },
     SCEP_STATUS_SUCCESS, 3},
    {"message_type_19", [](ScepReplySpec& s) { s.messageType = "19"; }, SCEP_STATUS_P7, -1},
    {"transid_prefix", [](ScepReplySpec& s) { s.transactionId = std::string(scepfixed::kTransactionId, 20); },
     SCEP_STATUS_P7, -1},
    {"recipient_nonce_other", [](ScepReplySpec& s) { s.recipientNonce = Bytes(16, 0x11); }, SCEP_STATUS_P7, -1},
    {"pkistatus_octet_string", [](ScepReplySpec& s) { s.attributeTypes["pkiStatus"] = V_ASN1_OCTET_STRING; },
     SCEP_STATUS_P7, -1},
    {"foreign_signer", [](ScepReplySpec& s) { s.signer = ScepReplySpec::Foreign; }, SCEP_STATUS_P7, -1},
};

// Holds the request that the seeds answer. The constructor stores raw pointers to the members in
// r, so an object must not be copied or moved. Members are initialised in the order declared, and
// bundle needs ca before it.
struct FixedRequest {
    std::shared_ptr<X509> ca = certFrom(scepfixed::kCaCertPem);
    std::shared_ptr<X509> client = certFrom(scepfixed::kClientCertPem);
    std::shared_ptr<EVP_PKEY> key = keyFrom(scepfixed::kClientKeyPem);
    scepkit::BundlePtr bundle{scep_cert_bundle_new(ca.get(), nullptr, nullptr)};
    // Points straight at the constant array, and the cast only satisfies the field's type. The
    // bytes must be neither written nor freed through this holder.
    scep_nonce_t nonce{sizeof scepfixed::kSenderNonce, const_cast<unsigned char*>(scepfixed::kSenderNonce)};
    std::string transactionId = scepfixed::kTransactionId;
    scep_request_t r{};

    FixedRequest()
    {
        r.ca_certs = bundle.get();
        r.sig_pkey = key.get();
        r.wrapping_sig_cert = client.get();
        r.sender_nonce = &nonce;
        r.transaction_id = &transactionId[0];
    }
    scep_status_t read(const Bytes& reply)
    {
        // Releases the previous reply's message before the next line overwrites the pointer to it.
        // On the first call the pointer is null, which PKCS7_free accepts.
        PKCS7_free(r.reply.p7_reply);
        r.reply = scep_reply_t{};
        // Zero means SUCCESS, so a reply that was merely zeroed would look successful whenever
        // reading stops early.
        r.reply.scep_reply_status = SCEP_REPLY_STATUS_UNKNOWN;
        r.reply.fail_info = SCEP_FAILINFO_NONE;
        return pkcs7_unwrap_and_verify(reply.data(), reply.size(), &r.reply, &r);
    }
    ~FixedRequest() { PKCS7_free(r.reply.p7_reply); }
};

// A file that cannot be opened gives an empty result and no error, so the caller has to check for
// that.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The directory has to exist already, as ofstream creates none.
void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(FuzzSeeds, CertRepSeedsReadToTheirStatuses)
{
    scepkit::library();
    FixedRequest request;
    ASSERT_NE(request.bundle, nullptr);
    for (const Seed& seed : kCertRepSeeds) {
        const Bytes bytes = readFile(kCorpus + "scep_certrep/" + seed.file);
        // Keeps a missing seed apart from a refused one, since several rows expect an error
        // anyway.
        ASSERT_FALSE(bytes.empty()) << seed.file;
        EXPECT_EQ(request.read(bytes), seed.status) << seed.file;
        EXPECT_EQ(request.r.reply.scep_reply_status, seed.replyStatus) << seed.file;
    }
}

// GoogleTest skips names that begin with DISABLED_, so an ordinary run does not overwrite the
// corpus.
TEST(FuzzSeeds, DISABLED_WriteSeeds)
{
    scepkit::library();
    FixedRequest request;
    testsupport::ScepCert ca{keyFrom(scepfixed::kCaKeyPem), request.ca};
    testsupport::ScepCa fixture(ca, nullptr);

    // What the CA would have read from the fixed request's pkiMessage.
    testsupport::ScepReceived got;
    // No message is actually received. The flags and fields are filled in by hand so that the
    // fixture answers as if it had opened one from the fixed client.
    got.parsed = got.verified = got.decrypted = true;
    got.signer = request.client;
    got.attributes["transId"] = Bytes(request.transactionId.begin(), request.transactionId.end());
    got.attributes["senderNonce"] = Bytes(scepfixed::kSenderNonce, scepfixed::kSenderNonce + 16);
    X509_NAME* subject = scep_x509_cn_name_create("fuzz.client");
    X509_REQ* p10 = p10_enrollment_request_new(request.key.get(), SCEP_HASH_SHA256, subject, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, 0, 0, nullptr);
    got.content = scepkit::derOf(p10);
    p10_enrollment_request_destroy(p10);
    X509_NAME_free(subject);

    for (const Seed& seed : kCertRepSeeds) {
        // A new spec for each row, so that no change made by one shape carries over to the next
        // seed.
        ScepReplySpec spec;
        seed.shape(spec);
        writeFile(kCorpus + "scep_certrep/" + seed.file, fixture.reply(got, spec));
    }
    const Bytes success = fixture.reply(got, ScepReplySpec{});
    // The first 300 bytes of a good reply: its outer DER length promises more than the file holds.
    writeFile(kCorpus + "scep_certrep/truncated", Bytes(success.begin(), success.begin() + 300));

    testsupport::ScepCa pair(testsupport::ScepCaOptions{testsupport::ScepRaMode::Pair});
    testsupport::ScepCa general(testsupport::ScepCaOptions{testsupport::ScepRaMode::General, true});
    writeFile(kCorpus + "scep_bundle/ra_pair.p7", pair.certsOnlyDer());
    writeFile(kCorpus + "scep_bundle/general_ra_intermediate.p7", general.certsOnlyDer());
    writeFile(kCorpus + "scep_bundle/intermediate_without_root.p7",
              testsupport::certsOnlyPkcs7({general.ca().cert.get(), general.encryption().cert.get()}));
    writeFile(kCorpus + "scep_bundle/two_cas.p7",
              testsupport::certsOnlyPkcs7({pair.ca().cert.get(), general.root()->cert.get()}));
    // Two CAs that issued each other, with an RA under one of them.
    const testsupport::ScepCert seedB = testsupport::makeScepCert({"Loop B", nullptr, true, "keyCertSign", 3});
    const testsupport::ScepCert loopA = testsupport::makeScepCert({"Loop A", &seedB, true, "keyCertSign", 0});
    // Takes the name and the final 3 of seedB, so loopA, issued by seedB, also appears to be
    // issued by this certificate. seedB only gets the circle started and stays out of the bundle.
    const testsupport::ScepCert loopB = testsupport::makeScepCert({"Loop B", &loopA, true, "keyCertSign", 3});
    const testsupport::ScepCert loopRa =
        testsupport::makeScepCert({"Loop RA", &loopA, false, "digitalSignature,keyEncipherment", 1});
    writeFile(kCorpus + "scep_bundle/cas_issuing_each_other.p7",
              testsupport::certsOnlyPkcs7({loopA.cert.get(), loopB.cert.get(), loopRa.cert.get()}));
    writeFile(kCorpus + "scep_bundle/single_ca.der", pair.ca().der());
    writeFile(kCorpus + "scep_bundle/single_ra.der", pair.signing().der());
}

}  // namespace
