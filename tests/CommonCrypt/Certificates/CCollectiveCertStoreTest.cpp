// The collective store over real PEM stores in a temporary home and machine
// root: a PKCS#12 imported into the user store, a server chain from the test
// CA checked with revocation against `openssl ocsp` on loopback, the merge
// rules, and verifications running side by side.
#include <atomic>
#include <cctype>
#include <sys/stat.h>
#include <cstdlib>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <set>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"
#include "CommonCrypt/Certificates/CFileCertStore.h"
#include "support/CapturedLog.h"
#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/OcspResponder.h"
#include "support/OpenSslCommand.h"
#include "support/TempCertHome.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

// Upper-case hexadecimal SHA-512 of the SubjectPublicKeyInfo, from the command line.
std::string spkiPin(const testpki::Identity& id)
{
    TempDir work;
    const std::string pem = work.write("c.pem", id.certPem());
    testsupport::CommandResult spki = testsupport::runOpenssl({"x509", "-in", pem, "-pubkey", "-noout"});
    const std::string keyFile = work.write("k.pem", spki.output);
    testsupport::CommandResult der =
        testsupport::runOpenssl({"pkey", "-pubin", "-in", keyFile, "-outform", "DER", "-out", work.file("k.der")});
    testsupport::CommandResult digest = testsupport::runOpenssl({"dgst", "-sha512", "-hex", work.file("k.der")});
    std::string hex = digest.output.substr(digest.output.rfind(' ') + 1);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) {
        hex.pop_back();
    }
    for (char& c : hex) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return hex;
}

class CollectiveStoreTest : public ::testing::Test, protected TempCertHome {
protected:
    void SetUp() override
    {
        root = testpki::makeCa("Collective Root");
        home.write(".tavik/certificates/ca/root.pem", root.certPem());
        ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(store, CERT_STORE_PEM_USER | CERT_STORE_PEM_MACHINE, "",
                                                        CERT_CONTEXT_ANY));
    }
    void TearDown() override
    {
        store.safeReleaseInstance();
    }

    struct Verdict {
        long status;
        unsigned int reasons;
    };
    Verdict verify(const testpki::Identity& leaf, const std::vector<const testpki::Identity*>& sent,
                   eCertVerifyRevocationType revocation = CERT_VERIFY_REVOCATION_FALSE, bool bCheckAll = true,
                   std::list<std::string> pins = {}, uint32_t allowed = 0xFFFFFFFF)
    {
        CVerificationRequest request;
        request.pins = std::move(pins);
        request.uiAllowedStores = allowed;
        for (const testpki::Identity* id : sent) {
            const std::string der = id->der();
            request.intermediates.emplace_back(der.begin(), der.end());
        }
        const std::string der = leaf.der();
        unsigned int reasons = 0;
        const long status = store->VerifyServerCertificate(
            static_cast<unsigned int>(der.size()), reinterpret_cast<const unsigned char*>(der.data()),
            CERT_CONTEXT_SSL, "gateway.test", reasons, revocation, bCheckAll, request);
        return {status, reasons};
    }

    testpki::Identity root;
    CInstanceSmartPtr<CCollectiveCertStore> store;
};

TEST_F(CollectiveStoreTest, ImportedIdentityAndRevocationFromTheResponder)
{
    // The responders for the intermediate's and the leaves' certificates; the
    // certificates name their ports before they run.
    testsupport::OcspResponderProcess rootResponder, interResponder;
    testpki::LeafOptions interOptions;
    interOptions.ca = true;
    interOptions.commonName = "Collective Intermediate";
    interOptions.authorityInfoAccess = "OCSP;URI:http://127.0.0.1:" + std::to_string(rootResponder.port()) + "/";
    testpki::Identity inter = testpki::issue(root, interOptions);
    testpki::LeafOptions leafOptions;
    leafOptions.authorityInfoAccess = "OCSP;URI:http://127.0.0.1:" + std::to_string(interResponder.port()) + "/";
    testpki::Identity good = testpki::issue(inter, leafOptions);
    testpki::Identity revoked = testpki::issue(inter, leafOptions);
    testpki::LeafOptions clientOptions;
    clientOptions.clientAuth = true;
    testpki::Identity client = testpki::issue(inter, clientOptions);

    // The user's identity arrives as a PKCS#12 with its intermediate.
    const std::string p12 = testpki::pkcs12(client, {inter}, "imp");
    CCertificate* pImported = nullptr;
    ASSERT_EQ(0, store->ImportPKCS12(static_cast<unsigned>(p12.size()), reinterpret_cast<const unsigned char*>(p12.data()),
                                     "imp", "", pImported, CERT_STORE_PEM_USER));
    std::unique_ptr<CCertificate> imported(pImported);
    std::string thumbprint;
    ASSERT_TRUE(imported);
    imported->GetFingerprint(thumbprint, HASH_SHA1);
    EXPECT_EQ(client.sha1(), thumbprint);

    TempDir rootDir, interDir;
    testpki::LeafOptions signerOptions;
    signerOptions.commonName = "Collective OCSP Signer";
    signerOptions.extKeyUsage = "OCSPSigning";
    testpki::Identity signer = testpki::issue(inter, signerOptions);
    ASSERT_TRUE(rootResponder.start(rootDir.path(), root, root, {{&inter, false}}));
    ASSERT_TRUE(interResponder.start(interDir.path(), inter, signer, {{&good, false}, {&revoked, true}}));

    Verdict v = verify(good, {&inter}, CERT_VERIFY_REVOCATION_TRUE);
    EXPECT_EQ(0, v.status);
    EXPECT_EQ(0u, v.reasons);
    v = verify(revoked, {&inter}, CERT_VERIFY_REVOCATION_TRUE);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_REVOKED, v.status);
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_REVOKED), v.reasons);
    // Without revocation checking the same chain passes.
    EXPECT_EQ(0, verify(revoked, {&inter}).status);

    // A gateway certificate placed itself among the anchors is trusted as it
    // is: no issuer to ask about it, so revocation checking leaves it good.
    testpki::Identity pinned = testpki::issue(inter, leafOptions);
    home.write(".tavik/certificates/ca/pinned.pem", pinned.certPem());
    v = verify(pinned, {}, CERT_VERIFY_REVOCATION_TRUE);
    EXPECT_EQ(0, v.status);
    EXPECT_EQ(0u, v.reasons);

    // An untrusted chain is not taken to a responder: its answer would prove nothing.
    testpki::Identity stranger = testpki::makeCa("Stranger");
    testpki::Identity untrusted = testpki::issue(stranger, leafOptions);
    v = verify(untrusted, {}, CERT_VERIFY_REVOCATION_TRUE);
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED), v.reasons);
}

TEST_F(CollectiveStoreTest, MergeRulesOfTheStores)
{
    testpki::LeafOptions expired;
    expired.notBeforeOffset = -7200;
    expired.notAfterOffset = -3600;
    testpki::Identity old = testpki::issue(root, expired);
    // Without bCheckAll the certificate's own dates end it before any store.
    Verdict v = verify(old, {}, CERT_VERIFY_REVOCATION_FALSE, false);
    EXPECT_EQ(CERTIFICATE_ERROR_EXPIRED, v.status);
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_EXPIRED), v.reasons);
    v = verify(old, {});
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, v.status);
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_EXPIRED), v.reasons);

    // A user anchor vouches even when the machine store, asked second, does not know it.
    testpki::Identity machineCa = testpki::makeCa("Machine CA");
    opt.write(".tavik/certificates/ca/machine.pem", machineCa.certPem());
    ::chmod((opt.path() + "/.tavik/certificates/ca").c_str(), 0755);
    EXPECT_EQ(0, verify(testpki::issue(machineCa, testpki::LeafOptions{}), {}).status);
    EXPECT_EQ(0, verify(testpki::issue(root, testpki::LeafOptions{}), {}).status);

    // Code signing: an expired signer still signs; a signer listing its
    // usages must list code signing, one listing none may sign.
    auto codeSign = [&](const testpki::Identity& signer) {
        const std::string der = signer.der();
        unsigned int reasons = 0;
        const long status = store->VerifyServerCertificate(
            static_cast<unsigned int>(der.size()), reinterpret_cast<const unsigned char*>(der.data()),
            CERT_CONTEXT_CODESIGN, nullptr, reasons, CERT_VERIFY_REVOCATION_FALSE, false, CVerificationRequest{});
        return Verdict{status, reasons};
    };
    testpki::LeafOptions signing;
    signing.extKeyUsage = "codeSigning";
    EXPECT_EQ(0u, codeSign(testpki::issue(root, signing)).reasons);
    signing.notBeforeOffset = -7200;
    signing.notAfterOffset = -3600;
    EXPECT_EQ(0u, codeSign(testpki::issue(root, signing)).reasons);
    testpki::LeafOptions noUsages;
    noUsages.noExtKeyUsage = true;
    EXPECT_EQ(0u, codeSign(testpki::issue(root, noUsages)).reasons);
    Verdict serverOnly = codeSign(testpki::issue(root, testpki::LeafOptions{}));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_POLICY_FAILED, serverOnly.status);
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_WRONG_PURPOSE), serverOnly.reasons);

    // A certificate naming nothing does not name the server: the name
    // finding, at once without bCheckAll.
    testpki::LeafOptions nameless;
    nameless.commonName.clear();
    nameless.dnsNames.clear();
    nameless.ipAddresses.clear();
    const testpki::Identity anonymous = testpki::issue(root, nameless);
    v = verify(anonymous, {}, CERT_VERIFY_REVOCATION_FALSE, false);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, v.status);
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_NAME_MISMATCH), v.reasons);
    // With bCheckAll the file store is asked too, and for its own check a
    // certificate without names is a bad parameter, which ends the walk.
    v = verify(anonymous, {}, CERT_VERIFY_REVOCATION_FALSE, true);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, v.status);
    EXPECT_EQ(0u, v.reasons);
    // Address entries alone name no host: their common name is not asked.
    testpki::LeafOptions addressOnly;
    addressOnly.dnsNames.clear();
    v = verify(testpki::issue(root, addressOnly), {}, CERT_VERIFY_REVOCATION_FALSE, false);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, v.status);
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_NAME_MISMATCH), v.reasons);

    // No store may vouch: never 0.
    testpki::Identity fine = testpki::issue(root, testpki::LeafOptions{});
    EXPECT_EQ(0, verify(fine, {}).status);
    v = verify(fine, {}, CERT_VERIFY_REVOCATION_FALSE, true, {}, 0);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, v.status);
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED), v.reasons);
}

TEST_F(CollectiveStoreTest, SideBySideVerificationsKeepTheirOwnPinsAndStores)
{
    testpki::Identity pinned = testpki::issue(root, testpki::LeafOptions{});
    testpki::Identity other = testpki::issue(root, testpki::LeafOptions{});
    const std::string pin = spkiPin(pinned);
    ASSERT_EQ(128u, pin.size());
    std::atomic<int> wrong{0};
    auto run = [&](int kind) {
        for (int i = 0; i < 20; ++i) {
            Verdict v{};
            bool ok = false;
            switch (kind) {
            case 0:  // its pin matches
                v = verify(pinned, {}, CERT_VERIFY_REVOCATION_FALSE, true, {pin});
                ok = v.status == 0 && v.reasons == 0;
                break;
            case 1:  // the same pin names another key
                v = verify(other, {}, CERT_VERIFY_REVOCATION_FALSE, true, {pin});
                ok = v.status == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED && v.reasons == CERT_CONFIRM_PIN_FAILED;
                break;
            default:  // no store allowed
                v = verify(pinned, {}, CERT_VERIFY_REVOCATION_FALSE, true, {}, 0);
                ok = v.reasons == CERT_CONFIRM_UNTRUSTED;
                break;
            }
            wrong += ok ? 0 : 1;
        }
    };
    std::thread a(run, 0), b(run, 1), c(run, 2);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace

namespace {

// A certificate whose details cannot be read is one candidate less, never
// the end of the selection, wherever the directory lists it.
TEST_F(CollectiveStoreTest, AnOddClientCertificateIsLeftOutAndTheOthersOffered)
{
    testpki::LeafOptions client;
    client.clientAuth = true;
    const std::string dir = ".tavik/certificates/client/";
    std::vector<testpki::Identity> fine;
    for (int i = 0; i < 6; ++i) {
        client.commonName = "client" + std::to_string(i);
        fine.push_back(testpki::issue(root, client));
        home.write(dir + "c" + std::to_string(i) + ".pem", fine.back().certPem());
        home.write(dir + "private/c" + std::to_string(i) + ".key", fine.back().keyPem());
    }
    // The directory's own order, which the stores follow.
    long rc = -1;
    CFileCertStore userStore(rc, "", CERT_STORE_PEM_USER);
    ASSERT_EQ(0, rc);
    std::list<CCertificate*> listed;
    ASSERT_EQ(0, userStore.Enumerate(CERT_TYPE_ENDENTITY, listed));
    std::vector<int> order;
    for (CCertificate* pCert : listed) {
        std::string thumbprint;
        pCert->GetFingerprint(thumbprint, HASH_SHA1);
        for (int i = 0; i < 6; ++i) {
            if (fine[i].sha1() == thumbprint) {
                order.push_back(i);
            }
        }
    }
    userStore.FreeCertList(listed);
    ASSERT_EQ(6u, order.size());

    testpki::LeafOptions nulOu = client;
    nulOu.commonName = "odd";
    nulOu.extraSubject = {{"OU", std::string("Sa\0les", 6)}};
    const testpki::Identity withNul = testpki::issue(root, nulOu);
    // The same certificate with an issuer name of no entries.
    testpki::Identity noIssuer = testpki::issue(root, client);
    {
        X509* pCopy = X509_dup(noIssuer.cert.get());
        X509_NAME* pEmpty = X509_NAME_new();
        X509_set_issuer_name(pCopy, pEmpty);
        X509_NAME_free(pEmpty);
        X509_sign(pCopy, root.key.get(), EVP_sha256());
        noIssuer.cert.reset(pCopy, X509_free);
    }
    const struct {
        const char* name;
        const testpki::Identity* odd;
    } kinds[] = {{"OU holding a NUL", &withNul}, {"issuer without entries", &noIssuer}};
    for (const auto& kind : kinds) {
        for (size_t position : {size_t(0), size_t(3), size_t(5)}) {
            SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(position));
            const int replaced = order[position];
            const std::string name = dir + "c" + std::to_string(replaced);
            home.write(name + ".pem", kind.odd->certPem());
            home.write(dir + "private/c" + std::to_string(replaced) + ".key", kind.odd->keyPem());
            std::set<std::string> expected;
            for (int i = 0; i < 6; ++i) {
                if (i != replaced) {
                    expected.insert(fine[i].sha1());
                }
            }
            auto thumbprints = [&userStore](std::list<CCertificate*>& certs) {
                std::set<std::string> out;
                for (CCertificate* pCert : certs) {
                    std::string thumbprint;
                    pCert->GetFingerprint(thumbprint, HASH_SHA1);
                    out.insert(thumbprint);
                }
                userStore.FreeCertList(certs);
                return out;
            };
            testsupport::CapturedLog log;
            CERT_ENTRY criteria{};
            std::list<CCertificate*> selected;
            EXPECT_EQ(0, userStore.GetCertificates(&criteria, nullptr, selected));
            EXPECT_EQ(expected, thumbprints(selected));
            EXPECT_TRUE(log.has("Ignoring client certificate whose details cannot be read."));
            EXPECT_EQ(0, store->GetCertificates(&criteria, nullptr, selected, CERT_STORE_ALL));
            EXPECT_EQ(expected, thumbprints(selected));
            // The listing drops it too, and still filters what follows it.
            EXPECT_EQ(0, store->Enumerate(CERT_TYPE_ENDENTITY, selected, CERT_STORE_ALL));
            EXPECT_EQ(expected, thumbprints(selected));
            home.write(name + ".pem", fine[replaced].certPem());
            home.write(dir + "private/c" + std::to_string(replaced) + ".key", fine[replaced].keyPem());
        }
    }
}

TEST_F(CollectiveStoreTest, StoreOperationsOverTheOpenStores)
{
    testpki::LeafOptions interOptions;
    interOptions.ca = true;
    interOptions.commonName = "Ops Intermediate";
    testpki::Identity inter = testpki::issue(root, interOptions);
    testpki::LeafOptions clientOptions;
    clientOptions.clientAuth = true;
    testpki::Identity client = testpki::issue(inter, clientOptions);
    const std::string p12 = testpki::pkcs12(client, {inter}, "p");
    CCertificate* pImported = nullptr;
    ASSERT_EQ(0, store->ImportPKCS12(static_cast<unsigned>(p12.size()), reinterpret_cast<const unsigned char*>(p12.data()),
                                     "p", "", pImported, CERT_STORE_PEM_USER));
    std::unique_ptr<CCertificate> imported(pImported);

    // Client listing, presence, and the chain we would present.
    std::list<CCertificate*> certs;
    EXPECT_EQ(0, store->Enumerate(CERT_TYPE_ENDENTITY, certs, CERT_STORE_ALL));
    ASSERT_EQ(1u, certs.size());
    std::list<CCertificate*> chain;
    EXPECT_EQ(0, store->GetCertChain(certs.front(), chain, CERT_STORE_ALL));
    EXPECT_EQ(3u, chain.size());  // client, intermediate from the container, root anchor
    store->FreeCertList(chain);
    store->FreeCertList(certs);
    const std::string der = client.der();
    EXPECT_TRUE(store->FindCertInStore(std::vector<unsigned char>(der.begin(), der.end()), CERT_STORE_ALL, CERT_TYPE_ENDENTITY));
    const std::string interDer = inter.der();
    EXPECT_FALSE(store->FindCertInStore(std::vector<unsigned char>(interDer.begin(), interDer.end()), CERT_STORE_ALL,
                                        CERT_TYPE_SERVER));
    EXPECT_TRUE(store->ExternalVerificationNeeded(CERT_STORE_ALL));

    // One store at a time, for one holder.
    CCertStore* pLocked = nullptr;
    ASSERT_EQ(0, store->GetCertStoreWithCollectiveLock(CERT_STORE_PEM_USER, pLocked));
    ASSERT_NE(nullptr, pLocked);
    CCertStore* pSecond = nullptr;
    EXPECT_EQ(CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE,
              store->GetCertStoreWithCollectiveLock(CERT_STORE_PEM_MACHINE, pSecond));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->ReleaseCollectiveLock(pSecond));
    EXPECT_EQ(0, store->ReleaseCollectiveLock(pLocked));
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store->GetCertStoreWithCollectiveLock(CERT_STORE_FIREFOX, pSecond));

    // An intermediate that does not parse is refused, and the log says where.
    testsupport::CapturedLog log;
    const unsigned char junk[] = {0x30, 0x03, 0x01, 0x02};
    EXPECT_NE(0, store->AddVerificationCertificate(sizeof junk, junk));
    EXPECT_TRUE(log.has("Invoked Function: COpenSSLCertificate::Open\n"));
}

}  // namespace
