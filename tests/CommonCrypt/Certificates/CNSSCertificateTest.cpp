// The NSS-held certificate: signatures made with the key inside NSS verify
// with `openssl pkeyutl -verify`; verification anchors only on the trust the
// database gives for the context (trusted CA, not merely valid CA), reports
// explicit distrust, and ends its issuer walk on a cycle of cross-certified
// CAs. Each database is opened in a child process.
#include "CommonCrypt/Certificates/CNSSCertificate.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CNSSCertStore.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/AgentSimProcess.h"
#include "support/ChildRun.h"
#include "support/NssDatabase.h"
#include "support/OcspResponder.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using testsupport::runInChild;

// Each test gets a home directory of its own. SetUp points the code under test at it, the test
// fills a database below it, and a child process then opens a store on that database. The fixture
// itself opens no database.
class NssCertificateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable has to be set before Reload, and TearDown removes it before its own Reload.
        // In the other order the reload would run under the old environment and a test could work
        // on the wrong home.
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        TestSeams::Reload();
    }
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }
    // The tests create their database at this path, and a store opened for userName finds the
    // certificates put there. If the two places drift apart, the lookups by thumbprint return
    // null.
    std::string ownDb() const { return home.path() + "/.tavik/certificates/nssdb"; }

    // The user certificate of the store with this thumbprint (caller owns).
    static CCertificate* userCertificate(CNSSCertStore& store, const std::string& sha1)
    {
        std::list<CCertificate*> certs;
        EXPECT_EQ(0, store.Enumerate(CERT_TYPE_ENDENTITY, certs));
        CCertificate* pFound = nullptr;
        // The loop leaves right after the erase, because the erased iterator must not be
        // incremented. When no thumbprint matches, the result is null, which the caller has to
        // check.
        for (auto it = certs.begin(); it != certs.end(); ++it) {
            std::string tp;
            (*it)->GetFingerprint(tp, HASH_SHA1);
            if (tp == sha1) {
                pFound = *it;
                // Taking the match out of the list keeps it from FreeCertList below. Left in, it
                // would be freed there and the caller would own a dangling pointer.
                certs.erase(it);
                break;
            }
        }
        store.FreeCertList(certs);
        return pFound;
    }

    TempDir home;
    std::string userName = testsupport::currentUserName();
};

// The private keys are used through the store in the child, while openssl gets just the
// certificate, the digest and the signature. A signature therefore passes only if it fits the
// public key in the certificate.
TEST_F(NssCertificateTest, SignaturesVerifyWithTheOpensslCommand)
{
    const testpki::Identity ca = testpki::makeCa("NSS Signing CA");
    testpki::LeafOptions options;
    options.clientAuth = true;
    options.commonName = "rsa-user";
    // One options object serves both certificates. The RSA user is issued before the key kind is
    // switched to Ec, so the order of these assignments decides which key each one gets.
    const testpki::Identity rsa = testpki::issue(ca, options);
    options.commonName = "ec-user";
    options.key = testpki::KeyKind::Ec;
    const testpki::Identity ec = testpki::issue(ca, options);
    testsupport::NssDatabase db(ownDb());
    db.importKeyed(rsa, {ca}, "pw");
    db.importKeyed(ec, {ca}, "pw");
    TempDir work;
    const std::string rsaPem = work.write("rsa.pem", rsa.certPem());
    const std::string ecPem = work.write("ec.pem", ec.certPem());

    // One signature to make and check. bEc picks the certificate, the PEM file and the conversion
    // to DER together; digestLength is the number of bytes given to SignHash; each entry of
    // pkeyopts becomes one -pkeyopt argument.
    struct Row {
        const char* name;
        bool bEc;
        eRSAPaddingType padding;
        eHashAlg hash;
        size_t digestLength;
        std::vector<std::string> pkeyopts;
    };
    // MD5+SHA-1 is 16 + 20 = 36 bytes and names no digest, so openssl compares the bytes as they
    // are, without a DigestInfo around them. The PSS rows demand a salt as long as the digest, 32
    // bytes for SHA-256, so a signature with another salt length fails.
    const std::vector<Row> rows = {
        {"PKCS#1 SHA-256", false, PADDING_RSA_PKCS1, HASH_SHA256, 32, {"digest:sha256"}},
        {"PKCS#1 SHA-512", false, PADDING_RSA_PKCS1, HASH_SHA512, 64, {"digest:sha512"}},
        {"PKCS#1 MD5+SHA-1 as given", false, PADDING_RSA_PKCS1, HASH_SSL_SHAMD5, 36, {}},
        {"PSS SHA-256", false, PADDING_RSA_PSS, HASH_SHA256, 32,
         {"digest:sha256", "rsa_padding_mode:pss", "rsa_pss_saltlen:digest"}},
        {"PSS SHA-384", false, PADDING_RSA_PSS, HASH_SHA384, 48,
         {"digest:sha384", "rsa_padding_mode:pss", "rsa_pss_saltlen:digest"}},
        {"PSS SHA-512", false, PADDING_RSA_PSS, HASH_SHA512, 64,
         {"digest:sha512", "rsa_padding_mode:pss", "rsa_pss_saltlen:digest"}},
        {"ECDSA raw", true, PADDING_RSA_NONE, HASH_SHA256, 32, {"digest:sha256"}},
    };

    // An ASSERT inside the lambda leaves the lambda only, not the test, so the parent checks the
    // returned number afterwards. The lambda refers to the identities and files made above, which
    // must exist before the child starts.
    const int child = runInChild([&] {
        // The status starts at -1, so the check passes only if the constructor has written 0.
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);
        // The pointers own what userCertificate took out of the list. Being declared after the
        // store, they are destroyed before it.
        std::unique_ptr<CCertificate> pRsa(userCertificate(store, rsa.sha1()));
        std::unique_ptr<CCertificate> pEc(userCertificate(store, ec.sha1()));
        ASSERT_TRUE(pRsa && pEc);

        uint32_t length = 0;
        const std::vector<uint8_t> digest32(32, 0x42);
        // A null buffer with length 0 asks for the size. The call reports the insufficient buffer
        // and writes the needed length, 256 bytes for a 2048-bit modulus.
        EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
                  pRsa->SignHash(digest32.data(), 32, nullptr, length, HASH_SHA256, PADDING_RSA_PKCS1));
        EXPECT_EQ(256u, length);
        std::vector<uint8_t> signature(512);
        length = static_cast<uint32_t>(signature.size());
        // The log is captured before the refused call, since its message is what the next check
        // looks for.
        testsupport::CapturedLog log;
        // SHA-1 with PSS is refused although 20 is the right digest length for it, so the hash is
        // the cause and not the size.
        EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED,
                  pRsa->SignHash(digest32.data(), 20, signature.data(), length, HASH_SHA1, PADDING_RSA_PSS));
        EXPECT_TRUE(log.has("Unsupported hash type"));
        // PADDING_RSA_NONE is refused for the RSA key, while the ECDSA row below passes the same
        // value and succeeds.
        EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED,
                  pRsa->SignHash(digest32.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_NONE));

        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            std::vector<uint8_t> digest(row.digestLength);
            for (size_t i = 0; i < digest.size(); ++i) {
                // The bytes run 1, 8, 15 and so on, and the cast wraps them: index 37 gives 260,
                // stored as 4. Up to 64 bytes no value repeats, so a shortened or reordered digest
                // would not verify.
                digest[i] = static_cast<uint8_t>(i * 7 + 1);
            }
            CCertificate* pCert = row.bEc ? pEc.get() : pRsa.get();
            // The length is the buffer's capacity on the way in and the signature's size on the
            // way out. It must be reset for each row, or the size of the previous signature would
            // be taken as the capacity.
            length = static_cast<uint32_t>(signature.size());
            ASSERT_EQ(0, pCert->SignHash(digest.data(), static_cast<uint32_t>(digest.size()), signature.data(),
                                         length, row.hash, row.padding));
            std::vector<uint8_t> sig(signature.begin(), signature.begin() + length);
            // SignHash gives r and s side by side for an EC key, while openssl reads an ECDSA
            // signature in DER, so the form is changed before the file is written.
            if (row.bEc) {
                std::vector<uint8_t> der;
                ASSERT_EQ(0, COpenSSLCertUtils::GetECDSASigFromRawSig(sig, der));
                sig = der;
            }
            const std::string in = work.write("digest.bin", std::string(digest.begin(), digest.end()));
            const std::string sigFile = work.write("sig.bin", std::string(sig.begin(), sig.end()));
            // With -certin the -inkey file is a certificate, and openssl takes the public key out
            // of it.
            std::vector<std::string> args{"pkeyutl", "-verify", "-certin", "-inkey", row.bEc ? ecPem : rsaPem,
                                          "-in",     in,        "-sigfile", sigFile};
            for (const std::string& opt : row.pkeyopts) {
                args.push_back("-pkeyopt");
                args.push_back(opt);
            }
            const testsupport::CommandResult r = testsupport::runProgram("openssl", args);
            EXPECT_EQ(0, r.exitStatus) << r.output;
        }

        std::string sigalgs;
        bool bTls13 = false;
        eRSADigestFormat format = DIGEST_RSA_INVALID;
        EXPECT_EQ(0, pRsa->GetClientSignCapabilities(sigalgs, bTls13, format));
        EXPECT_EQ("RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512", sigalgs);
        EXPECT_EQ(DIGEST_RSA_PLAIN_DIGEST, format);
        // The same variables are passed again. The RSA call left DIGEST_RSA_PLAIN_DIGEST in
        // format, so the DIGEST_RSA_INVALID expected below proves that the EC call writes the
        // field itself.
        EXPECT_EQ(0, pEc->GetClientSignCapabilities(sigalgs, bTls13, format));
        EXPECT_EQ("ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512", sigalgs);
        EXPECT_TRUE(bTls13);
        EXPECT_EQ(DIGEST_RSA_INVALID, format);
        EXPECT_EQ(CERTIFICATE_ERROR_NOT_IMPLEMENTED, pEc->AddVerificationCert(1, digest32.data()));
    });
    EXPECT_EQ(0, child);
}

// A trust string has three fields, for TLS, mail and object signing. C marks a CA trusted to
// issue, c a CA that is merely valid, and p an explicit distrust. The rows vary the flag, its
// field and the context asked for.
TEST_F(NssCertificateTest, TrustComesFromTheDatabaseFlagsForTheContext)
{
    const testpki::Identity trusted = testpki::makeCa("Trusted CA");      // C,,
    const testpki::Identity validOnly = testpki::makeCa("Valid CA");      // c,,
    const testpki::Identity codeSigning = testpki::makeCa("Signing CA");  // ,,C
    const testpki::Identity unknown = testpki::makeCa("Unknown CA");      // not in the database
    testpki::LeafOptions server;
    const testpki::Identity good = testpki::issue(trusted, server);
    // It has the same issuer and options as the good leaf, so its own p flag is what makes the
    // difference between the two rows.
    const testpki::Identity distrusted = testpki::issue(trusted, server);  // p,,
    const testpki::Identity underValid = testpki::issue(validOnly, server);
    const testpki::Identity underSigning = testpki::issue(codeSigning, server);
    const testpki::Identity stranger = testpki::issue(unknown, server);
    testpki::LeafOptions signer;
    // The signer carries no extended key usage and no host names. Its row accordingly passes no
    // host name to the verification.
    signer.noExtKeyUsage = true;
    signer.dnsNames.clear();
    signer.ipAddresses.clear();
    signer.commonName = "Code Signer";
    const testpki::Identity codeSigner = testpki::issue(codeSigning, signer);

    // Two CAs that certify each other: each one's issuer is the other.
    const testpki::Identity rootA = testpki::makeCa("Cross A");
    const testpki::Identity rootB = testpki::makeCa("Cross B");
    testpki::LeafOptions caOptions;
    caOptions.ca = true;
    caOptions.commonName = "Cross A";
    // Followed by name, the walk goes from the leaf to Cross A, to Cross B and back to Cross A.
    // Neither certificate is self-signed, so no root would stop it.
    const testpki::Identity crossA = testpki::issue(rootB, caOptions);
    caOptions.commonName = "Cross B";
    const testpki::Identity crossB = testpki::issue(crossA, caOptions);
    const testpki::Identity underCross = testpki::issue(crossA, server);

    testsupport::NssDatabase db(ownDb());
    db.addCertificate("trusted", "C,,", trusted);
    db.addCertificate("valid", "c,,", validOnly);
    db.addCertificate("signing", ",,C", codeSigning);
    db.addCertificate("distrusted", "p,,", distrusted);
    // Both get the merely valid flag. With C on either one the walk would find an anchor and the
    // cycle would go untested.
    db.addCertificate("cross-a", "c,,", crossA);
    db.addCertificate("cross-b", "c,,", crossB);

    // The masks test chosen bits of the reasons: all of mustHave must be set and none of
    // mustNotHave. A zero mask asks for nothing, and 0xFFFFFFFF in mustNotHave means the reasons
    // must be exactly 0.
    struct Row {
        const char* name;
        const testpki::Identity* leaf;
        eCertContextID context;
        bool bVerdictZero;
        unsigned int mustHave;
        unsigned int mustNotHave;
    };
    const std::vector<Row> rows = {
        {"trusted CA anchors TLS", &good, CERT_CONTEXT_SSL, true, 0, 0xFFFFFFFF},
        {"valid CA alone does not", &underValid, CERT_CONTEXT_SSL, false, CERT_CONFIRM_UNTRUSTED, 0},
        {"code-signing trust does not anchor TLS", &underSigning, CERT_CONTEXT_SSL, false, CERT_CONFIRM_UNTRUSTED, 0},
        {"code-signing trust anchors code signing", &codeSigner, CERT_CONTEXT_CODESIGN, true, 0,
         CERT_CONFIRM_UNTRUSTED | CERT_CONFIRM_DISTRUSTED},
        {"CA unknown to the database", &stranger, CERT_CONTEXT_SSL, false, CERT_CONFIRM_UNTRUSTED, 0},
        {"explicitly distrusted leaf", &distrusted, CERT_CONTEXT_SSL, false, CERT_CONFIRM_DISTRUSTED, 0},
        {"issuers naming each other end the walk", &underCross, CERT_CONTEXT_SSL, false, CERT_CONFIRM_UNTRUSTED, 0},
    };

    const int child = runInChild([&] {
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const std::string der = row.leaf->der();
            unsigned int reasons = 0;
            // Revocation is switched off, so the verdict rests on trust and the certificate's own
            // properties. The host name is given for TLS alone.
            const long verdict = store.VerifyServerCertificate(
                static_cast<unsigned>(der.size()), reinterpret_cast<const unsigned char*>(der.data()), row.context,
                row.context == CERT_CONTEXT_SSL ? "gateway.test" : nullptr, reasons, CERT_VERIFY_REVOCATION_FALSE,
                false);
            if (row.bVerdictZero) {
                EXPECT_EQ(0, verdict);
            } else {
                EXPECT_NE(0, verdict);
            }
            // Other bits may accompany the expected one: untrusted plus some further finding still
            // passes, because the reasons are masked first.
            EXPECT_EQ(row.mustHave, reasons & row.mustHave) << std::hex << reasons;
            EXPECT_EQ(0u, reasons & row.mustNotHave) << std::hex << reasons;
        }
    });
    EXPECT_EQ(0, child);
}

TEST_F(NssCertificateTest, RevocationIsAskedWhenTheCallerAsksForIt)
{
    const testpki::Identity ca = testpki::makeCa("NSS OCSP CA");
    testsupport::OcspResponderProcess responder;
    testpki::LeafOptions options;
    // The address goes into the certificates, so the port has to be known before they are issued,
    // and thus before the responder is started.
    options.authorityInfoAccess = "OCSP;URI:http://127.0.0.1:" + std::to_string(responder.port()) + "/";
    const testpki::Identity good = testpki::issue(ca, options);
    const testpki::Identity revoked = testpki::issue(ca, options);
    testsupport::NssDatabase db(ownDb());
    db.addCertificate("ocsp-ca", "C,,", ca);
    TempDir responderDir;
    // The responder starts after the leaves exist, because its list names each of them with a flag
    // that says whether it is revoked.
    ASSERT_TRUE(responder.start(responderDir.path(), ca, ca, {{&good, false}, {&revoked, true}}));

    // Unlike the trust rows, these compare the verdict and the reasons for equality, so an
    // additional finding fails the row.
    struct Row {
        const char* name;
        const testpki::Identity* leaf;
        eCertVerifyRevocationType type;
        long verdict;
        unsigned int reasons;
    };
    // The responder keeps running for the last two rows and has the leaf listed as revoked. A
    // verdict of 0 there shows that its answer had no part in the result; the system setting
    // behaves here as if revocation were off.
    const std::vector<Row> rows = {
        {"good", &good, CERT_VERIFY_REVOCATION_TRUE, 0, 0},
        {"revoked", &revoked, CERT_VERIFY_REVOCATION_TRUE, CERTIFICATE_ERROR_VERIFY_REVOKED, CERT_CONFIRM_REVOKED},
        {"revoked, revocation not asked for", &revoked, CERT_VERIFY_REVOCATION_FALSE, 0, 0},
        {"revoked, system setting", &revoked, CERT_VERIFY_REVOCATION_SYSTEM, 0, 0},
    };
    const int child = runInChild([&] {
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const std::string der = row.leaf->der();
            unsigned int reasons = 0;
            EXPECT_EQ(row.verdict, store.VerifyServerCertificate(static_cast<unsigned>(der.size()),
                                                                 reinterpret_cast<const unsigned char*>(der.data()),
                                                                 CERT_CONTEXT_SSL, "gateway.test", reasons, row.type,
                                                                 false));
            EXPECT_EQ(row.reasons, reasons);
        }
    });
    EXPECT_EQ(0, child);
}

TEST_F(NssCertificateTest, IntermediatesServeTheirOneVerification)
{
    const testpki::Identity root = testpki::makeCa("NSS Root");
    testpki::LeafOptions caOptions;
    caOptions.ca = true;
    caOptions.commonName = "NSS Intermediate";
    const testpki::Identity intermediate = testpki::issue(root, caOptions);
    const testpki::Identity leaf = testpki::issue(intermediate, testpki::LeafOptions());
    testsupport::NssDatabase db(ownDb());
    // Only the root is in the database. The chain can be completed only with an intermediate that
    // comes from somewhere else.
    db.addCertificate("root", "C,,", root);

    const int child = runInChild([&] {
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);
        const std::string der = leaf.der();
        const std::string interDer = intermediate.der();
        CVerificationRequest request;
        request.intermediates.emplace_back(interDer.begin(), interDer.end());
        // Both rounds use the same store. Had it kept the intermediate from the first call, the
        // second would still build the chain up to the trusted root and would not report the leaf
        // as untrusted.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "with the server's intermediate" : "the next call, without it");
            unsigned int reasons = 0;
            const long verdict = store.VerifyServerCertificate(
                static_cast<unsigned>(der.size()), reinterpret_cast<const unsigned char*>(der.data()), CERT_CONTEXT_SSL,
                "gateway.test", reasons, CERT_VERIFY_REVOCATION_FALSE, false, round == 0 ? &request : nullptr);
            if (round == 0) {
                EXPECT_EQ(0, verdict);
                EXPECT_EQ(0u, reasons);
            } else {
                EXPECT_NE(0u, reasons & CERT_CONFIRM_UNTRUSTED);
            }
        }
    });
    EXPECT_EQ(0, child);
}

}  // namespace
