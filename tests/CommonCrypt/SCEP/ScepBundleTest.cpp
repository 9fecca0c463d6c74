// Certificate bundles from the certificates a CA hands out, and the
// comparison of the CA certificate with a configured fingerprint.
#include <gtest/gtest.h>

#include <functional>

#include <openssl/evp.h>

#include "CommonCrypt/SCEP/ScepTestKit.h"
#include "support/HexDigest.h"

namespace {

using testsupport::makeScepCert;
using testsupport::ScepCert;
using testsupport::ScepCertSpec;

// Key usage in the syntax of OpenSSL's extension settings. The sorting of certificates rests on
// it: kGeneral serves for both encryption and signing, the two constants after it for one of them
// each.
const char* const kCaUsage = "critical,keyCertSign,cRLSign";
const char* const kGeneral = "critical,digitalSignature,keyEncipherment";
const char* const kEncryption = "critical,keyEncipherment";
const char* const kSignature = "critical,digitalSignature";

// Certificates shared by the rows: made once per process.
struct Pki {
    // Members are initialised in the order they are declared, and many take the address of their
    // issuer. An issuer therefore has to stand above the certificates it signs; moving one down
    // would sign with an object not yet made.
    ScepCert root = makeScepCert({"Root", nullptr, true, kCaUsage, 0});
    ScepCert other = makeScepCert({"Other CA", nullptr, true, kCaUsage, 3});
    ScepCert intermediate = makeScepCert({"Intermediate", &root, true, kCaUsage, 2});
    ScepCert enc = makeScepCert({"RA Enc", &root, false, kEncryption, 1});
    ScepCert sig = makeScepCert({"RA Sig", &root, false, kSignature, 2});
    ScepCert sigOther = makeScepCert({"RA Sig Other", &other, false, kSignature, 2});
    ScepCert general = makeScepCert({"RA General", &root, false, kGeneral, 1});
    ScepCert generalUnderIntermediate = makeScepCert({"RA Under Intermediate", &intermediate, false, kGeneral, 1});
    ScepCert plain1 = makeScepCert({"Plain 1", &root, false, "", 4});
    ScepCert plain2 = makeScepCert({"Plain 2", &root, false, "", 4});
    ScepCert plain3 = makeScepCert({"Plain 3", &root, false, "", 4});
    // Claims the root as issuer but is signed by another key.
    ScepCert forgedGeneral = [this] {
        // The issuer is the other CA, while the name written into the certificate is "Root". A
        // lookup by issuer name finds the root, and only the signature check reveals the mismatch.
        ScepCertSpec spec{"RA Forged", &other, false, kGeneral, 1};
        spec.issuerNameOverride = "Root";
        return makeScepCert(spec);
    }();
    // Two CAs that issued each other, and an RA under one of them.
    ScepCert loopSeed = makeScepCert({"Loop B", nullptr, true, kCaUsage, 3});
    // Issued by loopSeed, whose name and last value loopB repeats below. loopB can thus stand in
    // as the issuer of loopA while being issued by loopA itself, which closes the circle.
    ScepCert loopA = makeScepCert({"Loop A", &loopSeed, true, kCaUsage, 0});
    ScepCert loopB = makeScepCert({"Loop B", &loopA, true, kCaUsage, 3});
    ScepCert loopRa = makeScepCert({"Loop RA", &loopA, false, kGeneral, 1});
};

const Pki& pki()
{
    // Made on first use, not at program start, and const because many rows share it.
    static const Pki made;
    return made;
}

// Expected outcome for one list of certificates. When made is false the test returns early, so the
// fields after it are read only for logLine.
struct BundleCase {
    const char* name;
    // A function instead of a ready list: the table is filled at program start, and the
    // certificates should not be made until a test runs.
    std::function<std::vector<X509*>(const Pki&)> certs;
    int verify;
    bool made;
    cert_bundle_type type;
    // A bundle may lack a CA, as OneRaCertificateNeverVerified shows. With a CA and no RA, the
    // other two getters return the CA itself.
    const char* ca;   // subject CN of cacert, "(none)"
    const char* enc;  // of scep_enccert_get
    const char* sig;  // of scep_sigcert_get
    int count;        // scep_cert_bundle_count
    // Can exceed count, which covers the certificates with a role: in
    // FiveCertificatesOneCaOneGeneral 2 have one, but 5 are listed.
    int listed;       // entries of the bundle's list
    // Null means that the log is not examined, not that it must be empty.
    const char* logLine;
};

// Separate encryption and signing certificates give SIG_ENC_CERT, one certificate for both gives
// USAGE_CERT, and a CA by itself gives CA_ONLY. In the refused rows the type is only a filler.
const BundleCase kBundles[] = {
    {"CaWithEncryptionAndSigningRa",
     [](const Pki& p) { return std::vector<X509*>{p.sig.cert.get(), p.root.cert.get(), p.enc.cert.get()}; }, 1, true,
     SIG_ENC_CERT, "Root", "RA Enc", "RA Sig", 3, 3, nullptr},
    {"PairPlusFurtherCertificates",
     [](const Pki& p) {
         // Two CAs alone are refused as ambiguous. Here the RA pair comes from Root, which becomes
         // the CA, and Other CA merely stays in the list: 3 counted, 4 listed.
         return std::vector<X509*>{p.root.cert.get(), p.enc.cert.get(), p.sig.cert.get(), p.other.cert.get()};
     },
     1, true, SIG_ENC_CERT, "Root", "RA Enc", "RA Sig", 3, 4, nullptr},
    {"TwoCasNoRa", [](const Pki& p) { return std::vector<X509*>{p.root.cert.get(), p.other.cert.get()}; }, 1, false,
     CA_ONLY, "", "", "", 0, 0, "Multiple cacerts provided. How do I choose?"},
    {"TwoCasNoRaUnverified", [](const Pki& p) { return std::vector<X509*>{p.root.cert.get(), p.other.cert.get()}; },
     0, false, CA_ONLY, "", "", "", 0, 0, "Multiple cacerts provided. How do I choose?"},
    {"RaPairUnderDifferentIssuers",
     [](const Pki& p) {
         // Encryption comes from Root and signing from Other CA; a pair has to share its issuer,
         // so no bundle is made.
         return std::vector<X509*>{p.root.cert.get(), p.other.cert.get(), p.enc.cert.get(), p.sigOther.cert.get()};
     },
     1, false, CA_ONLY, "", "", "", 0, 0, "encryption cert and signature cert have different issuers!"},
    {"OneCaCertificate", [](const Pki& p) { return std::vector<X509*>{p.root.cert.get()}; }, 1, true, CA_ONLY, "Root",
     "Root", "Root", 1, 1, nullptr},
    {"OneRaCertificateNeverVerified", [](const Pki& p) { return std::vector<X509*>{p.forgedGeneral.cert.get()}; }, 1,
     true, USAGE_CERT, "(none)", "RA Forged", "RA Forged", 1, 1, nullptr},
    {"IntermediateWithoutItsIssuer",
     [](const Pki& p) {
         // Root, the issuer of the intermediate, is absent. That earns a log line but no refusal,
         // even with verification on.
         return std::vector<X509*>{p.intermediate.cert.get(), p.generalUnderIntermediate.cert.get()};
     },
     1, true, USAGE_CERT, "Intermediate", "RA Under Intermediate", "RA Under Intermediate", 2, 2,
     "CA cert is not self-signed, but no higher cert given in reply."},
    {"RootAndIntermediateNoRa",
     [](const Pki& p) { return std::vector<X509*>{p.root.cert.get(), p.intermediate.cert.get()}; }, 1, false,
     CA_ONLY, "", "", "", 0, 0, "We have only have one of sig or enc, but need both."},
    {"GeneralRaThatDoesNotVerify",
     [](const Pki& p) { return std::vector<X509*>{p.root.cert.get(), p.forgedGeneral.cert.get()}; }, 1, false,
     CA_ONLY, "", "", "", 0, 0, "Signature cert did not verify."},
    {"FiveCertificatesOneCaOneGeneral",
     [](const Pki& p) {
         // The three plain certificates have no key usage and so get no role. They are logged as
         // unknown and kept, wherever they stand among the others.
         return std::vector<X509*>{p.plain1.cert.get(), p.root.cert.get(), p.plain2.cert.get(), p.general.cert.get(),
                                   p.plain3.cert.get()};
     },
     1, true, USAGE_CERT, "Root", "RA General", "RA General", 2, 5, "Unknown cert type in reply"},
    {"CasThatIssuedEachOther",
     [](const Pki& p) { return std::vector<X509*>{p.loopA.cert.get(), p.loopB.cert.get(), p.loopRa.cert.get()}; }, 1,
     true, USAGE_CERT, "Loop A", "Loop RA", "Loop RA", 2, 3, "CA chain loops back on itself."},
};

class StackToBundle : public ::testing::TestWithParam<BundleCase> {};

TEST_P(StackToBundle, Classifies)
{
    testsupport::CaptureStore& log = scepkit::library();
    const BundleCase& c = GetParam();
    const std::vector<X509*> certs = c.certs(pki());
    scepkit::StackPtr input = scepkit::stackOf(certs);
    // Emptied right before the call, so a line found afterwards comes from this row.
    log.clear();
    // Wrapped at once, so the bundle is released even when a failed assertion leaves the test
    // early.
    scepkit::BundlePtr bundle(scep_stack_to_bundle(input.get(), c.verify));
    // Stands before the early return, because the refused rows are the ones whose reason is mostly
    // read from the log.
    if (c.logLine != nullptr) {
        EXPECT_TRUE(log.has(c.logLine)) << ::testing::PrintToString(log.texts());
    }
    // The caller's list is untouched.
    ASSERT_EQ(sk_X509_num(input.get()), static_cast<int>(certs.size()));
    ASSERT_EQ(bundle != nullptr, c.made);
    if (!c.made) {
        return;
    }
    EXPECT_EQ(bundle->type, c.type);
    EXPECT_EQ(scepkit::subjectCn(scep_cacert_get(bundle.get())), c.ca);
    EXPECT_EQ(scepkit::subjectCn(scep_enccert_get(bundle.get())), c.enc);
    EXPECT_EQ(scepkit::subjectCn(scep_sigcert_get(bundle.get())), c.sig);
    EXPECT_EQ(scep_cert_bundle_count(bundle.get()), c.count);
    EXPECT_EQ(sk_X509_num(scep_cert_bundle_sk(bundle.get())), c.listed);
    // Copies only: no entry is one of the caller's objects.
    for (int i = 0; i < sk_X509_num(bundle->certs); ++i) {
        // Compares addresses, not contents. Shared objects would tie the bundle's lifetime to the
        // caller's list.
        for (X509* given : certs) {
            EXPECT_NE(sk_X509_value(bundle->certs, i), given);
        }
    }
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Lists, StackToBundle, ::testing::ValuesIn(kBundles),
                         [](const ::testing::TestParamInfo<BundleCase>& info) { return std::string(info.param.name); });

TEST(BundleOrder, CaThenEncryptionThenSignature)
{
    scepkit::library();
    const Pki& p = pki();
    // Given in the reverse of the expected order, so the result cannot simply be the input order.
    scepkit::StackPtr input = scepkit::stackOf({p.sig.cert.get(), p.enc.cert.get(), p.root.cert.get()});
    scepkit::BundlePtr bundle(scep_stack_to_bundle(input.get(), 1));
    ASSERT_NE(bundle, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < sk_X509_num(bundle->certs); ++i) {
        names.push_back(scepkit::subjectCn(sk_X509_value(bundle->certs, i)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Root", "RA Enc", "RA Sig"}));

    // PEM out and back in gives the same bundle.
    char* pem = scep_bundle_to_pem(bundle.get());
    ASSERT_NE(pem, nullptr);
    scepkit::BundlePtr again(scep_pem_to_bundle(pem, 1));
    // The text belongs to the caller and is released with free(); the parsed bundle no longer
    // needs it.
    free(pem);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(X509_cmp(scep_sigcert_get(again.get()), scep_sigcert_get(bundle.get())), 0);
    // Text without a certificate gives null, not an empty bundle.
    EXPECT_EQ(scep_pem_to_bundle("no certificates here", 1), nullptr);

    // A verification store holds each subject once.
    X509_STORE* store = bundle_to_store(bundle.get());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 3);
    X509_STORE_free(store);
}

TEST(BundleNew, CaTestAndUsageRules)
{
    testsupport::CaptureStore& log = scepkit::library();
    const Pki& p = pki();
    // A non-CA in the CA's place: only with the policy flag, and with a warning.
    EXPECT_EQ(scep_cert_bundle_new(p.general.cert.get(), nullptr, nullptr), nullptr);
    log.clear();
    // The last argument is the policy flag. The same certificate was refused just above, without
    // it.
    scepkit::BundlePtr proxy(scep_cert_bundle_new_with_check_policy(p.general.cert.get(), nullptr, nullptr, 1));
    EXPECT_NE(proxy, nullptr);
    EXPECT_TRUE(log.has("Warn : Certificate is not a CA cert, assuming SCEP proxy."));
    // Two general-use certificates, or a pair whose signer cannot sign.
    EXPECT_EQ(scep_cert_bundle_new(p.root.cert.get(), p.general.cert.get(), p.general.cert.get()), nullptr);
    EXPECT_EQ(scep_cert_bundle_new(p.root.cert.get(), p.enc.cert.get(), p.enc.cert.get()), nullptr);
    // The bundle record handed over as a list.
    STACK_OF(X509)* list = scep_bundle_to_stack(scep_cert_bundle_new(p.root.cert.get(), p.enc.cert.get(), p.sig.cert.get()));
    EXPECT_EQ(sk_X509_num(list), 3);
    // The list now owns the certificates, so they are released together with it; there is no
    // bundle left to free.
    sk_X509_pop_free(list, X509_free);
}

std::string lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST(Fingerprint, ComparedWholeWithoutRegardToCase)
{
    scepkit::library();
    X509* cert = pki().root.cert.get();
    const std::string sha256 = testsupport::certDigestHex(cert, EVP_sha256());
    const std::string sha1 = testsupport::certDigestHex(cert, EVP_sha1());
    const std::string md5 = testsupport::certDigestHex(cert, EVP_md5());

    char* computed = scep_cert_fingerprint(cert, SCEP_HASH_SHA256);
    ASSERT_NE(computed, nullptr);
    // The function returns upper or lower case exactly as certDigestHex does; only the comparison
    // further down ignores case.
    EXPECT_EQ(computed, sha256);
    free(computed);
    EXPECT_EQ(scep_cert_fingerprint(cert, SCEP_HASH_UNKNOWN), nullptr);

    struct Row {
        const char* name;
        const char* text;
        scep_hash_alg_t alg;
        scep_status_t expected;
    };
    // These strings need names because the rows keep bare c_str() pointers; a temporary would be
    // gone before the loop reads it.
    const std::string sha1Prefix = sha1.substr(0, 20);
    const std::string sha1First = sha1.substr(0, 1);
    const std::string withJunk = sha256 + "00";
    const std::string lowerSha256 = lower(sha256);
    // The algorithm argument decides, not the length of the text: a right SHA-256 value fails
    // under SHA-1. Shortened and lengthened values fail, so both lengths must match, and MD5 is
    // refused even with the correct digest.
    const Row rows[] = {
        {"sha256", sha256.c_str(), SCEP_HASH_SHA256, SCEP_STATUS_SUCCESS},
        {"sha256 lower case", lowerSha256.c_str(), SCEP_HASH_SHA256, SCEP_STATUS_SUCCESS},
        {"sha1", sha1.c_str(), SCEP_HASH_SHA1, SCEP_STATUS_SUCCESS},
        {"first 20 characters", sha1Prefix.c_str(), SCEP_HASH_SHA1, SCEP_STATUS_ERROR},
        {"one character", sha1First.c_str(), SCEP_HASH_SHA1, SCEP_STATUS_ERROR},
        {"empty", "", SCEP_HASH_SHA256, SCEP_STATUS_ERROR},
        {"absent", nullptr, SCEP_HASH_SHA256, SCEP_STATUS_ERROR},
        {"md5 even when right", md5.c_str(), SCEP_HASH_MD5, SCEP_STATUS_ERROR},
        {"sha256 text under sha1", sha256.c_str(), SCEP_HASH_SHA1, SCEP_STATUS_ERROR},
        {"junk after the value", withJunk.c_str(), SCEP_HASH_SHA256, SCEP_STATUS_ERROR},
        {"unknown algorithm", sha256.c_str(), SCEP_HASH_UNKNOWN, SCEP_STATUS_ERROR},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(scep_cert_verify_fingerprint(cert, row.text, row.alg), row.expected) << row.name;
    }
}

TEST(CertLists, UniqueUnionMergeAndSearches)
{
    scepkit::library();
    const Pki& p = pki();
    STACK_OF(X509)* into = sk_X509_new_null();
    // The list takes over the copy, also when it turns out to be a duplicate, so the caller frees
    // neither.
    sk_X509_push_uniq(into, X509_dup(p.root.cert.get()));
    sk_X509_push_uniq(into, X509_dup(p.root.cert.get()));  // released, not listed twice
    EXPECT_EQ(sk_X509_num(into), 1);

    scepkit::StackPtr from = scepkit::stackOf({p.root.cert.get(), p.enc.cert.get(), p.general.cert.get()});
    // Adds what the target lacks: root is there already, enc and general are new, so 1 becomes 3.
    // The source keeps its entries and is released by its own pointer.
    EXPECT_EQ(x509_stack_union(from.get(), into), 1);
    EXPECT_EQ(sk_X509_num(into), 3);
    EXPECT_EQ(x509_stack_union(from.get(), nullptr), 0);

    STACK_OF(X509)* moved = sk_X509_new_null();
    sk_X509_push(moved, X509_dup(p.enc.cert.get()));
    sk_X509_push(moved, X509_dup(p.sig.cert.get()));
    // Here the source is handed over: unlike from, moved is neither read nor released afterwards.
    // enc is a duplicate and sig is new, so 3 becomes 4.
    EXPECT_EQ(x509_stack_merge(moved, into), 1);
    EXPECT_EQ(sk_X509_num(into), 4);

    // The key search skips a self-signed certificate with the key.
    scepkit::StackPtr withSelfSigned = scepkit::stackOf({p.loopSeed.cert.get(), p.other.cert.get(), p.sigOther.cert.get()});
    // sigOther has a different key, so with the self-signed ones passed over nothing is left to
    // return.
    EXPECT_EQ(find_cert_by_key(withSelfSigned.get(), X509_get0_pubkey(p.other.cert.get())), nullptr);
    // The list now runs root, enc, general, sig. The result is the entry at index 1 itself, not a
    // copy, and must not be freed on its own.
    EXPECT_EQ(find_cert_by_key(into, X509_get0_pubkey(p.enc.cert.get())), sk_X509_value(into, 1));
    EXPECT_NE(find_cert_by_serial(into, X509_get0_serialNumber(p.sig.cert.get())), nullptr);
    EXPECT_NE(find_cert_by_subject(into, X509_get_subject_name(p.general.cert.get())), nullptr);
    // Null as the name finds nothing, rather than matching some entry.
    EXPECT_EQ(find_cert_by_subject(into, nullptr), nullptr);

    char* pem = stack_to_pem(into);
    STACK_OF(X509)* back = pem_to_stack(pem);
    EXPECT_EQ(sk_X509_num(back), 4);
    free(pem);
    sk_X509_pop_free(back, X509_free);
    EXPECT_EQ(stack_to_pem(nullptr), nullptr);
    sk_X509_pop_free(into, X509_free);

    // Searches of PKCS#7 containers: certificates-only, no CRL.
    const testsupport::Bytes der = testsupport::certsOnlyPkcs7({p.root.cert.get(), p.enc.cert.get()});
    // d2i_PKCS7 moves the pointer it is given, so it works on q and leaves the buffer's start
    // alone.
    const unsigned char* q = der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &q, static_cast<long>(der.size()));
    ASSERT_NE(p7, nullptr);
    EXPECT_NE(find_p7_cert_by_key(p7, X509_get0_pubkey(p.enc.cert.get())), nullptr);
    EXPECT_NE(find_p7_cert_by_subject(p7, X509_get_subject_name(p.root.cert.get())), nullptr);
    EXPECT_EQ(find_crl_p7(p7), nullptr);
    // Releases the certificates along with the container, so the pointers found in it are of no
    // use after this.
    PKCS7_free(p7);
}

}  // namespace
