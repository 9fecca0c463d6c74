// The NSS store over databases made by certutil and pk12util in a temporary
// home: listing, importing and finding certificates, passwords, nickname
// collisions, a browser's database left byte for byte as it was, and a link
// in place of the own database refused. Every test opens its database in a
// child process (NSS keeps one database per process).
#include "CommonCrypt/Certificates/CNSSCertStore.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "CommonCrypt/Certificates/CCertificate.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/ChildRun.h"
#include "support/NssDatabase.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using testsupport::runInChild;

std::vector<unsigned char> bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

std::string sha1Of(CCertificate* pCert)
{
    std::string tp;
    EXPECT_EQ(0, pCert->GetFingerprint(tp, HASH_SHA1));
    return tp;
}

class NssStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        TestSeams::Reload();
        ca = testpki::makeCa("NSS Store CA");
        testpki::LeafOptions client;
        client.clientAuth = true;
        client.commonName = "alice";
        user = testpki::issue(ca, client);
    }
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }
    std::string ownDb() const { return home.path() + "/.tavik/certificates/nssdb"; }

    TempDir home;
    testpki::Identity ca;
    testpki::Identity user;
    std::string userName = testsupport::currentUserName();
};

TEST_F(NssStoreTest, ListsImportsAndFindsInTheOwnDatabase)
{
    testsupport::NssDatabase db(ownDb());
    db.addCertificate("store-ca", "C,,", ca);
    db.importKeyed(user, {ca}, "p12pass");
    const std::string moduleDbBefore = TempDir::read(ownDb() + "/pkcs11.txt");
    ASSERT_FALSE(moduleDbBefore.empty());

    testpki::LeafOptions other;
    other.clientAuth = true;
    other.commonName = "bob";
    const testpki::Identity bob = testpki::issue(ca, other);
    const std::string bobP12 = testpki::pkcs12(bob, {ca}, "bob-pass");
    other.commonName = "erin";
    const testpki::Identity erin = testpki::issue(ca, other);
    const std::string legacyP12 = testpki::pkcs12(erin, {ca}, "erin-pass", {"", true});
    const testpki::Identity server = testpki::issue(ca, testpki::LeafOptions());

    const int child = runInChild([&] {
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);

        // The type is not a filter: every call lists the user certificates.
        for (eCertType type : {CERT_TYPE_ENDENTITY, CERT_TYPE_CA}) {
            std::list<CCertificate*> certs;
            ASSERT_EQ(0, store.Enumerate(type, certs));
            ASSERT_EQ(1u, certs.size());
            EXPECT_EQ(user.sha1(), sha1Of(certs.front()));
            EXPECT_EQ(static_cast<uint32_t>(CERT_STORE_FIREFOX), certs.front()->GetStoreType());
            std::list<CCertificate*> chain;
            EXPECT_EQ(0, store.GetCertChain(certs.front(), chain));
            ASSERT_EQ(2u, chain.size());
            EXPECT_EQ(ca.sha1(), sha1Of(chain.back()));
            store.FreeCertList(chain);
            store.FreeCertList(certs);
        }

        EXPECT_TRUE(store.FindCertInStore(bytes(user.der()), CERT_TYPE_ENDENTITY));
        // Opened is not stored: NSS knows it only for the moment.
        CCertificate* pOpened = nullptr;
        const std::string serverDer = server.der();
        ASSERT_EQ(0, store.OpenCertificate(static_cast<unsigned>(serverDer.size()),
                                           reinterpret_cast<const unsigned char*>(serverDer.data()), pOpened));
        delete pOpened;
        EXPECT_FALSE(store.FindCertInStore(bytes(serverDer), CERT_TYPE_SERVER));
        CCertificate* pImported = nullptr;
        ASSERT_EQ(0, store.ImportCertificate(bytes(serverDer), "", CERT_TYPE_SERVER, &pImported));
        ASSERT_NE(nullptr, pImported);
        EXPECT_EQ(server.sha1(), sha1Of(pImported));
        delete pImported;
        EXPECT_TRUE(store.FindCertInStore(bytes(serverDer), CERT_TYPE_SERVER));

        // A wrong container password is its own status, so the user is asked again.
        CCertificate* pCert = nullptr;
        EXPECT_EQ(CERTSTORE_ERROR_BAD_PKCS12_PASSWORD,
                  store.ImportPKCS12(static_cast<unsigned>(bobP12.size()),
                                     reinterpret_cast<const unsigned char*>(bobP12.data()), "wrong", "", pCert));
        EXPECT_EQ(nullptr, pCert);
        // The second import of the same container gives the certificate again.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            pCert = nullptr;
            ASSERT_EQ(0, store.ImportPKCS12(static_cast<unsigned>(bobP12.size()),
                                            reinterpret_cast<const unsigned char*>(bobP12.data()), "bob-pass", "",
                                            pCert));
            ASSERT_NE(nullptr, pCert);
            EXPECT_EQ(bob.sha1(), sha1Of(pCert));
            delete pCert;
        }
        EXPECT_TRUE(store.FindCertInStore(bytes(bob.der()), CERT_TYPE_ENDENTITY));
        // An old container (RC2 and 3DES) still decodes.
        pCert = nullptr;
        ASSERT_EQ(0, store.ImportPKCS12(static_cast<unsigned>(legacyP12.size()),
                                        reinterpret_cast<const unsigned char*>(legacyP12.data()), "erin-pass", "", pCert));
        ASSERT_NE(nullptr, pCert);
        EXPECT_EQ(erin.sha1(), sha1Of(pCert));
        delete pCert;

        // 512 characters are 1024 bytes of UCS-2: no room for the terminator.
        EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
                  store.ImportPKCS12(static_cast<unsigned>(bobP12.size()),
                                     reinterpret_cast<const unsigned char*>(bobP12.data()), std::string(512, 'a'), "",
                                     pCert));
        const unsigned char one = 0;
        EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store.OpenCertificate(0, &one, pOpened));
        EXPECT_EQ(CERTSTORE_ERROR_NOT_IMPLEMENTED, store.ClearVerificationCertificates());
        EXPECT_FALSE(store.FindCertInStore({}, CERT_TYPE_ENDENTITY));
    });
    EXPECT_EQ(0, child);
    // The root module was loaded for the process only.
    EXPECT_EQ(moduleDbBefore, TempDir::read(ownDb() + "/pkcs11.txt"));
}

TEST_F(NssStoreTest, NicknameCollisionTakesTheThumbprint)
{
    testsupport::NssDatabase db(ownDb());
    db.addCertificate("shared", "C,,", ca);
    testpki::LeafOptions options;
    options.clientAuth = true;
    options.commonName = "carol";
    const testpki::Identity carol = testpki::issue(ca, options);
    const std::string p12 = testpki::pkcs12(carol, {}, "pw", {"shared"});

    const int child = runInChild([&] {
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);
        CCertificate* pCert = nullptr;
        ASSERT_EQ(0, store.ImportPKCS12(static_cast<unsigned>(p12.size()),
                                        reinterpret_cast<const unsigned char*>(p12.data()), "pw", "", pCert));
        ASSERT_NE(nullptr, pCert);
        delete pCert;
    });
    EXPECT_EQ(0, child);
    const testsupport::CommandResult list = testsupport::runProgram("certutil", {"-L", "-d", "sql:" + ownDb()});
    EXPECT_NE(std::string::npos, list.output.find(carol.sha1())) << list.output;
}

TEST_F(NssStoreTest, DatabasePasswordIsCheckedAndUsed)
{
    testsupport::NssDatabase db(ownDb(), "db-secret");
    const std::string p12 = testpki::pkcs12(user, {ca}, "p12pass");

    const int child = runInChild([&] {
        testsupport::CapturedLog log;
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);
        CCertificate* pCert = nullptr;
        EXPECT_EQ(CERTSTORE_ERROR_BAD_PASSWORD,
                  store.ImportPKCS12(static_cast<unsigned>(p12.size()),
                                     reinterpret_cast<const unsigned char*>(p12.data()), "p12pass", "not-it", pCert));
        EXPECT_EQ(nullptr, pCert);
        ASSERT_EQ(0, store.ImportPKCS12(static_cast<unsigned>(p12.size()),
                                        reinterpret_cast<const unsigned char*>(p12.data()), "p12pass", "db-secret",
                                        pCert));
        ASSERT_NE(nullptr, pCert);
        // The key is used with the password the import set.
        const std::vector<uint8_t> digest(32, 7);
        std::vector<uint8_t> signature(256);
        uint32_t length = 256;
        EXPECT_EQ(0, pCert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
        delete pCert;
        // No password reached the log.
        EXPECT_GT(log.count(), 0u);
        EXPECT_FALSE(log.has("db-secret"));
        EXPECT_FALSE(log.has("not-it"));
    });
    EXPECT_EQ(0, child);
}

TEST_F(NssStoreTest, WrongDatabasePasswordStopsSigning)
{
    testsupport::NssDatabase db(ownDb(), "db-secret");
    db.importKeyed(user, {ca}, "p12pass");

    const int child = runInChild([&] {
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);
        std::list<CCertificate*> certs;
        ASSERT_EQ(0, store.Enumerate(CERT_TYPE_ENDENTITY, certs));
        ASSERT_EQ(1u, certs.size());
        ASSERT_EQ(0, certs.front()->SetPassword("guess"));
        const std::vector<uint8_t> digest(32, 7);
        std::vector<uint8_t> signature(256);
        uint32_t length = 256;
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PASSWORD, certs.front()->SignHash(digest.data(), 32, signature.data(), length,
                                                                          HASH_SHA256, PADDING_RSA_PKCS1));
        store.FreeCertList(certs);
    });
    EXPECT_EQ(0, child);
}

TEST_F(NssStoreTest, DatabaseWithoutUserCertificatesListsNothingQuietly)
{
    testsupport::NssDatabase db(ownDb());
    db.addCertificate("store-ca", "C,,", ca);
    const int child = runInChild([&] {
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);
        testsupport::CapturedLog log;
        std::list<CCertificate*> certs;
        EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store.Enumerate(CERT_TYPE_ENDENTITY, certs));
        EXPECT_TRUE(certs.empty());
        EXPECT_FALSE(log.has("CERT_FindUserCertsByUsage"));
    });
    EXPECT_EQ(0, child);
}

// A verification keeps what it found for the next one of the same chain,
// but never past a change of the database, here made by another program
// (certutil) while the store is open: a trusted root added, then distrusted.
// Each change is older than the two seconds in which file times cannot tell
// two changes apart, so only the database's own signature can show it.
TEST_F(NssStoreTest, AKeptVerdictLastsOnlyWhileTheDatabaseIsUnchanged)
{
    testsupport::NssDatabase db(ownDb());
    testpki::LeafOptions intermediateOptions;
    intermediateOptions.ca = true;
    intermediateOptions.commonName = "NSS Store Intermediate";
    const testpki::Identity intermediate = testpki::issue(ca, intermediateOptions);
    const testpki::Identity server = testpki::issue(intermediate, testpki::LeafOptions());

    const int child = runInChild([&] {
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);
        auto verify = [&] {
            CVerificationRequest request;
            const std::string sent = intermediate.der();
            request.intermediates.emplace_back(sent.begin(), sent.end());
            const std::string der = server.der();
            unsigned int reasons = 0;
            store.VerifyServerCertificate(static_cast<unsigned>(der.size()),
                                          reinterpret_cast<const unsigned char*>(der.data()), CERT_CONTEXT_SSL,
                                          "gateway.test", reasons, CERT_VERIFY_REVOCATION_FALSE, false, &request);
            return reasons;
        };
        ::sleep(2);
        EXPECT_EQ(static_cast<unsigned>(CERT_CONFIRM_UNTRUSTED), verify());
        EXPECT_EQ(static_cast<unsigned>(CERT_CONFIRM_UNTRUSTED), verify());
        db.addCertificate("store-ca", "C,,", ca);
        ::sleep(2);
        EXPECT_EQ(0u, verify());
        EXPECT_EQ(0u, verify());
        db.addCertificate("store-ca", "p,,", ca);
        ::sleep(2);
        EXPECT_NE(0u, verify() & (CERT_CONFIRM_UNTRUSTED | CERT_CONFIRM_DISTRUSTED));
    });
    EXPECT_EQ(0, child);
}

TEST_F(NssStoreTest, BrowserDatabaseIsReadButNeverWritten)
{
    const std::string firefox = home.path() + "/.mozilla/firefox/";
    testsupport::NssDatabase db(firefox + "abc.default-release");
    db.addCertificate("browser-ca", "C,,", ca);
    db.importKeyed(user, {ca}, "p12pass");
    home.write(".mozilla/firefox/profiles.ini",
               "[Profile0]\nName=default-release\nIsRelative=1\nPath=abc.default-release\n");
    const auto before = db.snapshot();
    const testpki::Identity server = testpki::issue(ca, testpki::LeafOptions());
    const std::string p12 = testpki::pkcs12(user, {ca}, "p12pass");

    const int child = runInChild([&] {
        long status = -1;
        CNSSCertStore store(status, userName);
        ASSERT_EQ(0, status);
        std::list<CCertificate*> certs;
        EXPECT_EQ(0, store.Enumerate(CERT_TYPE_ENDENTITY, certs));
        EXPECT_EQ(1u, certs.size());
        store.FreeCertList(certs);

        const std::string der = server.der();
        unsigned int reasons = 0;
        EXPECT_EQ(0, store.VerifyServerCertificate(static_cast<unsigned>(der.size()),
                                                   reinterpret_cast<const unsigned char*>(der.data()), CERT_CONTEXT_SSL,
                                                   "gateway.test", reasons, CERT_VERIFY_REVOCATION_FALSE, false));
        EXPECT_EQ(0u, reasons);

        CCertificate* pCert = nullptr;
        EXPECT_EQ(CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED,
                  store.ImportPKCS12(static_cast<unsigned>(p12.size()),
                                     reinterpret_cast<const unsigned char*>(p12.data()), "p12pass", "", pCert));
        EXPECT_EQ(CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED,
                  store.ImportCertificate(bytes(der), "", CERT_TYPE_SERVER, nullptr));
        EXPECT_EQ(nullptr, pCert);
    });
    EXPECT_EQ(0, child);
    EXPECT_EQ(before, db.snapshot());
    EXPECT_EQ(0, access((home.path() + "/.tavik").c_str(), F_OK) == 0 ? 1 : 0);
}

TEST_F(NssStoreTest, LinkInPlaceOfTheOwnDatabaseIsRefused)
{
    TempDir elsewhere;
    testsupport::NssDatabase db(elsewhere.path() + "/db");
    db.addCertificate("store-ca", "C,,", ca);
    const auto before = db.snapshot();
    testsupport::runProgram("mkdir", {"-p", home.path() + "/.tavik/certificates"});
    ASSERT_EQ(0, symlink((elsewhere.path() + "/db").c_str(), ownDb().c_str()));

    const int child = runInChild([&] {
        testsupport::CapturedLog log;
        long status = -1;
        CNSSCertStore store(status, userName);
        EXPECT_EQ(CERTSTORE_ERROR_UNEXPECTED, status);
        EXPECT_TRUE(log.has("a link"));
    });
    EXPECT_EQ(0, child);
    EXPECT_EQ(before, db.snapshot());
}

TEST_F(NssStoreTest, UnknownUserFails)
{
    const int child = runInChild([&] {
        long status = -1;
        CNSSCertStore store(status, "no-such-user-q7");
        EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, status);
    });
    EXPECT_EQ(0, child);
}

}  // namespace
