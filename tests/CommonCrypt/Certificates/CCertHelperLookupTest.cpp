// The certificate helper beyond the TLS handshake's form: the other
// verification forms, what one verification may leave behind (nothing),
// client-certificate lookup and order, chains, deletion and CRL points, with
// PEM stores in a temporary home and certificates made by the test.
#include "CommonCrypt/Certificates/CCertHelper.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Common/DNS/CHostLocator.h"
#include "CommonCrypt/Certificates/CCertNameList.h"
#include "CommonCrypt/Certificates/CCertPKCS7.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/NssDatabase.h"
#include "support/OpenSslCommand.h"
#include "support/OwnProcess.h"
#include "support/PropertyCountingCertificate.h"
#include "support/TempCertHome.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

// Copies byte for byte, embedded zeros included, so DER held in a std::string compares equal to
// the byte vectors the helper returns.
std::vector<unsigned char> bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// Packs the certificates in the order given and returns the DER encoding. The checks inside are
// EXPECT and not ASSERT because a gtest ASSERT returns without a value and so cannot stand in a
// function that returns one; after a failure the caller still gets whatever der holds.
std::vector<unsigned char> pkcs7Of(const std::vector<const testpki::Identity*>& chain)
{
    long rc = 0;
    CCertPKCS7 pkcs7(rc);
    for (const testpki::Identity* id : chain) {
        EXPECT_EQ(0, pkcs7.AddCertToPKCS7(id->cert.get()));
    }
    std::vector<unsigned char> der;
    EXPECT_EQ(0, pkcs7.GetPKCS7(der));
    return der;
}

// gtest builds a new fixture for each test, so every test starts with its own root, stores and
// log. TempCertHome is a base class and is therefore constructed before ca and log and destroyed
// after them.
class CertHelperLookupTest : public ::testing::Test, protected TempCertHome {
protected:
    void SetUp() override
    {
        // The root goes into the user's PEM store and nowhere else. Leaves issued by ca therefore
        // chain to a trusted root when the user's store may be used, and are untrusted when a
        // verification is held to the machine stores. The thread test below depends on that
        // difference.
        ca = testpki::makeCa("Lookup Root");
        home.write(".tavik/certificates/ca/root.pem", ca.certPem());
    }

    // Issues a client certificate from ca and stores certificate and key under the same base name,
    // the key in the private subdirectory. The name is both common name and file name: "alice"
    // gives client/alice.pem and client/private/alice.key. The options come by value, so the two
    // fields overwritten here do not change the caller's copy.
    testpki::Identity userClient(const std::string& name, testpki::LeafOptions options = testpki::LeafOptions())
    {
        options.clientAuth = true;
        options.commonName = name;
        testpki::Identity id = testpki::issue(ca, options);
        home.write(".tavik/certificates/client/" + name + ".pem", id.certPem());
        home.write(".tavik/certificates/client/private/" + name + ".key", id.keyPem());
        return id;
    }

    testpki::Identity ca;
    testsupport::CapturedLog log;
};

TEST_F(CertHelperLookupTest, SortIsOneOrderWhateverTheInputOrder)
{
    // Each call passes both an RSA size and a curve, though one key kind needs just one of them:
    // the EC rows give 0 bits and the RSA rows a filler P-256. notAfter counts seconds from now.
    auto make = [](testpki::KeyKind kind, int rsaBits, const char* curve, long notAfter) {
        testpki::LeafOptions o;
        o.key = kind;
        o.rsaBits = rsaBits;
        o.ecCurve = curve;
        o.notAfterOffset = notAfter;
        return o;
    };
    const long day = 86400;
    // Written in the order the sort must produce: EC before RSA, then the larger key, then the
    // later expiry. P-384 with one day left precedes P-256 with two, so size outranks expiry; RSA
    // 4096 with one day precedes RSA 2048 with three for the same reason. The two RSA 2048 entries
    // differ in expiry alone, and three days comes before one.
    std::vector<testpki::Identity> ordered = {
        testpki::selfSigned(make(testpki::KeyKind::Ec, 0, "P-384", day)),
        testpki::selfSigned(make(testpki::KeyKind::Ec, 0, "P-256", 2 * day)),
        testpki::selfSigned(make(testpki::KeyKind::Rsa, 4096, "P-256", day)),
        testpki::selfSigned(make(testpki::KeyKind::Rsa, 2048, "P-256", 3 * day)),
        testpki::selfSigned(make(testpki::KeyKind::Rsa, 2048, "P-256", day)),
    };
    // A key of neither kind, and two whose properties cannot be read: last,
    // by thumbprint.
    TempDir work;
    ASSERT_EQ(0, testsupport::runOpenssl({"req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout",
                                          work.file("ed.key"), "-out", work.file("ed.pem"), "-subj", "/CN=ed",
                                          "-days", "2"})
                     .exitStatus);
    // The parsed X509 keeps no link to the BIO, so the BIO can be freed at once; the shared
    // pointer releases the certificate through X509_free.
    BIO* pBio = BIO_new_file(work.file("ed.pem").c_str(), "r");
    std::shared_ptr<X509> ed(PEM_read_bio_X509(pBio, nullptr, nullptr, nullptr), X509_free);
    BIO_free(pBio);
    ASSERT_TRUE(ed);
    // Both have nine days left, and P-521 is the largest EC key here, so this one would come first
    // if its properties counted. Finding it in the tail shows that the sort gave no weight to
    // properties it could not read.
    testpki::Identity unreadableA = testpki::selfSigned(make(testpki::KeyKind::Ec, 0, "P-521", 9 * day));
    testpki::Identity unreadableB = testpki::selfSigned(make(testpki::KeyKind::Rsa, 3072, "P-256", 9 * day));

    // Owns the wrappers for the whole test; every other list here holds bare pointers into it. The
    // first five entries run parallel to ordered, and the three special ones follow at indexes 5
    // to 7.
    std::vector<std::unique_ptr<PropertyCountingCertificate>> certs;
    long rc = 0;
    for (auto& id : ordered) {
        certs.emplace_back(new PropertyCountingCertificate(id.cert.get(), rc));
    }
    std::vector<PropertyCountingCertificate*> tail;
    certs.emplace_back(new PropertyCountingCertificate(ed.get(), rc));
    certs.emplace_back(new PropertyCountingCertificate(unreadableA.cert.get(), rc, true));
    certs.emplace_back(new PropertyCountingCertificate(unreadableB.cert.get(), rc, true));
    ASSERT_EQ(0, rc);
    for (size_t i = ordered.size(); i < certs.size(); ++i) {
        tail.push_back(certs[i].get());
    }
    // The keys are new in each run and so are the thumbprints, which means the order of the tail
    // has to be worked out here and cannot be written down. It is the plain string order of the
    // SHA-1 thumbprints.
    std::sort(tail.begin(), tail.end(), [](CCertificate* a, CCertificate* b) {
        std::string ta, tb;
        a->GetFingerprint(ta, HASH_SHA1);
        b->GetFingerprint(tb, HASH_SHA1);
        return ta < tb;
    });
    std::vector<CCertificate*> expected;
    for (size_t i = 0; i < ordered.size(); ++i) {
        expected.push_back(certs[i].get());
    }
    expected.insert(expected.end(), tail.begin(), tail.end());

    std::vector<CCertificate*> input(expected);
    // A fixed seed keeps the sequence of shuffles the same from run to run, so a failing round can
    // be repeated. Each round shuffles the result of the one before.
    std::mt19937 random(7);
    for (int round = 0; round < 25; ++round) {
        std::shuffle(input.begin(), input.end(), random);
        CERTIFICATE_LIST list(input.begin(), input.end());
        // The counter must go back to zero before each sort, or the check below would see the sum
        // of all rounds. A comparison that read properties itself would push the count above one
        // with eight certificates; the two unreadable ones must also stay at one, so a failed read
        // is not tried again.
        for (auto& c : certs) {
            c->propertyReads = 0;
        }
        CCertHelper::SortCertList(list);
        EXPECT_EQ(expected, std::vector<CCertificate*>(list.begin(), list.end())) << "round " << round;
        for (auto& c : certs) {
            EXPECT_EQ(1, c->propertyReads) << "properties are read once per certificate and sort";
        }
    }
    CERTIFICATE_LIST empty;
    CCertHelper::SortCertList(empty);
    EXPECT_TRUE(empty.empty());
}

TEST_F(CertHelperLookupTest, ClientCertificateLookupAndStoreMasks)
{
    testpki::Identity client = userClient("alice");
    long rc = -1;
    CCertHelper helper(rc, CERT_STORE_ALL, "");
    ASSERT_EQ(0, rc);

    CERTIFICATE_LIST list;
    // Finding nothing is a success with an empty list, not an error; callers have to look at the
    // list as well as the status.
    EXPECT_EQ(0, helper.GetClientCertificates(nullptr, nullptr, list, CERT_STORE_MACHINE_MASK));
    EXPECT_TRUE(list.empty()) << "the only client certificate lies in the user store";
    EXPECT_EQ(0, helper.GetClientCertificates(nullptr, nullptr, list, CERT_STORE_PEM_USER));
    ASSERT_EQ(1u, list.size());
    helper.FreeCertificates(list);

    // Thumbprint lookup is exact about case: the same digits in lower case are reported as no such
    // entry, and the output pointer stays null. Code that gets a thumbprint from elsewhere must
    // bring it to the form sha1() gives before it asks.
    std::string lower = client.sha1();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    CCertificate* pCert = nullptr;
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, helper.OpenClientCertificate(lower, pCert, CERT_STORE_ALL));
    EXPECT_EQ(nullptr, pCert);
    ASSERT_EQ(0, helper.OpenClientCertificate(client.sha1(), pCert, CERT_STORE_ALL));
    // An opened certificate belongs to the caller, unlike the lists, which go back through
    // FreeCertificates.
    std::unique_ptr<CCertificate> opened(pCert);

    // The chain we would present: the client and its root, both ways.
    std::vector<unsigned char> pkcs7;
    // Two routes must agree. One builds a PKCS#7 and takes it apart again, the other asks for the
    // DER chain directly. Both give two entries with the client first, and the self-signed root is
    // part of the chain.
    ASSERT_EQ(0, helper.GetCertPKCS7(client.sha1(), pkcs7));
    std::list<std::vector<unsigned char>> chain;
    ASSERT_EQ(0, CCertHelper::GetCertificateChain(pkcs7, chain));
    ASSERT_EQ(2u, chain.size());
    EXPECT_EQ(bytes(client.der()), chain.front());
    std::list<std::vector<unsigned char>> derChain;
    ASSERT_EQ(0, helper.GetCertDERChain(client.sha1(), derChain, CERT_STORE_PEM_USER));
    EXPECT_EQ(chain, derChain);
    std::string tp;
    EXPECT_EQ(0, helper.GetCertThumbprintPKCS7(pkcs7, tp, HASH_SHA1));
    EXPECT_EQ(client.sha1(), tp);

    // Deletion needs a thumbprint and a store; mask 0 touches nothing.
    const std::string file = home.file(".tavik/certificates/client/alice.pem");
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.DeleteCertificate(client.sha1(), 0, ""));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.DeleteCertificate("", CERT_STORE_ALL, ""));
    // The status alone would not show that the refused calls left the store untouched, so the file
    // itself is looked for.
    EXPECT_EQ(0, ::access(file.c_str(), F_OK));
}

// The SHA-1 thumbprints of a list, sorted; the list is freed.
std::vector<std::string> takeThumbprints(CCertHelper& helper, CERTIFICATE_LIST& list)
{
    // Sorting makes the result independent of the order in which stores are read. The thumbprints
    // are copied into strings before the certificates are freed, so the result outlives them.
    std::vector<std::string> out;
    for (CCertificate* pCert : list) {
        std::string thumbprint;
        EXPECT_EQ(0, pCert->GetFingerprint(thumbprint, HASH_SHA1));
        out.push_back(thumbprint);
    }
    helper.FreeCertificates(list);
    std::sort(out.begin(), out.end());
    return out;
}

// Every operation of a helper stays within the stores it was made for (those
// the local policy allows), whatever other parts of the process opened, and
// whatever mask its caller names. One made for the user's store sees nothing
// of the machine's, which the code-signing check opened for the whole
// process; one made for the machine stores (a server check under
// RestrictServerCertStore) reads, imports into and deletes from nothing of
// the user's store that another helper opened.
TEST_F(CertHelperLookupTest, EveryOperationStaysWithinTheHelpersStores)
{
    // The two clients differ in place only: alice lies under home, the user's store, and bob under
    // opt, the machine's. Both come from the same root, so a result that holds one and not the
    // other can be put down to the store.
    const testpki::Identity alice = userClient("alice");
    testpki::LeafOptions bobOptions;
    bobOptions.clientAuth = true;
    bobOptions.commonName = "bob";
    const testpki::Identity bob = testpki::issue(ca, bobOptions);
    opt.write(".tavik/certificates/client/bob.pem", bob.certPem());
    opt.write(".tavik/certificates/client/private/bob.key", bob.keyPem());
    const testpki::Identity machineServer = testpki::selfSigned(testpki::LeafOptions());
    opt.write(".tavik/certificates/server/known.pem", machineServer.certPem());
    const std::string bobFile = opt.file(".tavik/certificates/client/bob.pem");
    const std::string aliceFile = home.file(".tavik/certificates/client/alice.pem");

    long rc = -1;
    CCertHelper userOnly(rc, CERT_STORE_PEM_USER, "");
    ASSERT_EQ(0, rc);
    // Acquired after userOnly was made and held to the end of the test, so the machine store is
    // open in the process during every check below. Without it the checks on bob could pass simply
    // because nobody had opened his store.
    CInstanceSmartPtr<CCollectiveCertStore> codeSigning;
    ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(codeSigning, CERT_STORE_PEM_MACHINE, std::string(),
                                                    CERT_CONTEXT_CODESIGN));
    const std::vector<std::string> onlyAlice{alice.sha1()};
    CERTIFICATE_LIST list;
    EXPECT_EQ(0, userOnly.GetClientCertificates(nullptr, nullptr, list, CERT_STORE_ALL));
    EXPECT_EQ(onlyAlice, takeThumbprints(userOnly, list));
    // An entry with all fields empty is a filter that restricts nothing, so it must give the same
    // list as the null filter above and must not widen the search to other stores.
    CERT_ENTRY anything{};
    EXPECT_EQ(0, userOnly.GetClientCertificates(&anything, nullptr, list, CERT_STORE_ALL));
    EXPECT_EQ(onlyAlice, takeThumbprints(userOnly, list));
    EXPECT_EQ(0, userOnly.Enumerate(CERT_TYPE_ENDENTITY, list, CERT_STORE_ALL));
    EXPECT_EQ(onlyAlice, takeThumbprints(userOnly, list));
    CCertificate* pCert = nullptr;
    // From here bob and the machine's server certificate are asked for by their exact thumbprint
    // or bytes and with a mask naming every store, so a failure can only come from the limit set
    // when the helper was made.
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, userOnly.OpenClientCertificate(bob.sha1(), pCert, CERT_STORE_ALL));
    EXPECT_EQ(nullptr, pCert);
    std::vector<unsigned char> pkcs7;
    EXPECT_NE(0, userOnly.GetCertPKCS7(bob.sha1(), pkcs7));
    std::list<std::vector<unsigned char>> derChain;
    EXPECT_NE(0, userOnly.GetCertDERChain(bob.sha1(), derChain, CERT_STORE_ALL));
    EXPECT_FALSE(userOnly.FindCertInStore(bytes(bob.der()), CERT_STORE_ALL, CERT_TYPE_ENDENTITY));
    EXPECT_FALSE(userOnly.FindCertInStore(bytes(machineServer.der()), CERT_STORE_ALL, CERT_TYPE_SERVER));
    EXPECT_NE(0, userOnly.DeleteCertificate(bob.sha1(), CERT_STORE_ALL, ""));
    EXPECT_EQ(0, ::access(bobFile.c_str(), F_OK));

    // The other way round: the user's store is open, the helper may not use it.
    CCertHelper machineOnly(rc, CERT_STORE_MACHINE_MASK, "");
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, machineOnly.GetClientCertificates(nullptr, nullptr, list, CERT_STORE_ALL));
    EXPECT_EQ(std::vector<std::string>{bob.sha1()}, takeThumbprints(machineOnly, list));
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, machineOnly.OpenClientCertificate(alice.sha1(), pCert, CERT_STORE_ALL));
    // A certificate object for bytes belongs to one of the helper's stores.
    const std::vector<unsigned char> aliceDer = bytes(alice.der());
    ASSERT_EQ(0, machineOnly.OpenCertificate(static_cast<unsigned int>(aliceDer.size()), aliceDer.data(), pCert));
    std::unique_ptr<CCertificate> opened(pCert);
    EXPECT_EQ(static_cast<uint32_t>(CERT_STORE_PEM_MACHINE), opened->GetStoreType());
    EXPECT_NE(0, machineOnly.DeleteCertificate(alice.sha1(), CERT_STORE_ALL, ""));
    EXPECT_EQ(0, ::access(aliceFile.c_str(), F_OK));
    const std::string userStore = home.file(".tavik/certificates");
    // Taken before the two imports and compared after them. A recursive listing shows a file added
    // or removed anywhere under the user's store; the delete just above is checked separately
    // through alice's file.
    const std::string listingBefore = testsupport::runProgram("ls", {"-R", userStore}).output;
    testpki::LeafOptions daveOptions;
    daveOptions.clientAuth = true;
    daveOptions.commonName = "dave";
    const std::string p12 = testpki::pkcs12(testpki::issue(ca, daveOptions), {}, "dave-pw");
    // pCert still holds the address of the object that opened now owns. The failed import has to
    // set it to null itself, which the next check demands; a caller that deleted a stale pointer
    // here would free that object twice.
    EXPECT_NE(0, machineOnly.ImportPKCS12(static_cast<unsigned int>(p12.size()),
                                          reinterpret_cast<const unsigned char*>(p12.data()), "dave-pw", "", pCert,
                                          CERT_STORE_ALL));
    EXPECT_EQ(nullptr, pCert);
    testpki::LeafOptions newServerOptions;
    newServerOptions.commonName = "new.test";
    const testpki::Identity newServer = testpki::selfSigned(newServerOptions);
    EXPECT_NE(0, machineOnly.ImportCertificate(bytes(newServer.der()), "", CERT_TYPE_SERVER, CERT_STORE_ALL, nullptr));
    EXPECT_EQ(listingBefore, testsupport::runProgram("ls", {"-R", userStore}).output);
    // Asked through the other helper, which can see the user's store, to show that the refused
    // import did not leave the server certificate there in any form a lookup would find.
    EXPECT_FALSE(userOnly.FindCertInStore(bytes(newServer.der()), CERT_STORE_ALL, CERT_TYPE_SERVER));
}

// Only a certificate of the NSS store can be deleted: a helper made for the
// user's PEM store deletes nothing of the user's NSS database, though another
// helper opened it for the whole process and the caller names every store;
// the helper made for every store deletes it. In a process of its own: NSS
// keeps one database per process.
TEST_F(CertHelperLookupTest, ADeleteReachesOnlyTheHelpersStores)
{
    // Where this is false the body ends at once; the NSS work below runs only in the process for
    // which it returns true.
    if (!testsupport::InOwnProcess()) {
        return;
    }
    testpki::LeafOptions carolOptions;
    carolOptions.clientAuth = true;
    carolOptions.commonName = "carol";
    const testpki::Identity carol = testpki::issue(ca, carolOptions);
    testsupport::NssDatabase db(home.path() + "/.tavik/certificates/nssdb");
    db.importKeyed(carol, {ca}, "carol-pw");
    const std::string userName = testsupport::currentUserName();
    {
        long rc = -1;
        CCertHelper everyStore(rc, CERT_STORE_ALL, userName);
        ASSERT_EQ(0, rc);
        CCertHelper userPemOnly(rc, CERT_STORE_PEM_USER, userName);
        ASSERT_EQ(0, rc);
        // Looks in the NSS store alone and through the helper that may use it, so the answer
        // reflects the database and not the limits of userPemOnly. Deleting pCert is fine after a
        // failed lookup too, since it is then still null.
        auto held = [&] {
            CCertificate* pCert = nullptr;
            const long status = everyStore.OpenClientCertificate(carol.sha1(), pCert, CERT_STORE_FIREFOX);
            delete pCert;
            return status == 0;
        };
        // Checked before the refused deletes: if the certificate were not there, they would fail
        // for that reason and prove nothing about the helper's limits.
        ASSERT_TRUE(held()) << "the NSS database does not hold the certificate";
        // Tried with the mask for every store and with the NSS store named outright; neither may
        // widen what the helper was made for.
        EXPECT_NE(0, userPemOnly.DeleteCertificate(carol.sha1(), CERT_STORE_ALL, ""));
        EXPECT_NE(0, userPemOnly.DeleteCertificate(carol.sha1(), CERT_STORE_FIREFOX, ""));
        EXPECT_TRUE(held()) << "a helper of the PEM store deleted from the NSS database";
        // The same call with the same mask now succeeds, so the refusals above came from the
        // helper and not from the database or the certificate.
        EXPECT_EQ(0, everyStore.DeleteCertificate(carol.sha1(), CERT_STORE_FIREFOX, ""));
        EXPECT_FALSE(held());
    }
}

// A helper whose store could not be had still answers every call: a fault
// in the caller's arguments is named as such before the missing store.
TEST_F(CertHelperLookupTest, AHelperWithoutAStoreNamesParameterFaultsFirst)
{
    // Starts at success so that the check after the constructor proves the constructor reported
    // the failure. A store mask of 0 names no store at all.
    long rc = 0;
    CCertHelper helper(rc, 0, "");
    ASSERT_NE(0, rc);
    const testpki::Identity leaf = userClient("Storeless");
    const std::vector<unsigned char> der = bytes(leaf.der());
    // A value that is not null and points to nothing, so the null found afterwards must have been
    // written by the call. It may not be dereferenced or deleted.
    CCertificate* pCert = reinterpret_cast<CCertificate*>(0x1);
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.OpenCertificate(0, nullptr, pCert));
    EXPECT_EQ(nullptr, pCert);
    // The same call with proper bytes gets past the argument check and fails on the store instead.
    // The two deletes below form the same pair: mask 0 is a bad parameter, while a mask naming
    // stores reports that nothing is initialized.
    EXPECT_EQ(CERTSTORE_ERROR_NOT_INITIALIZED,
              helper.OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), pCert));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.AddVerificationCert(0, nullptr));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.ImportCertificate({}, "", CERT_TYPE_ENDENTITY, CERT_STORE_ALL, nullptr));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.DeleteCertificate("AB", 0, ""));
    EXPECT_EQ(CERTSTORE_ERROR_NOT_INITIALIZED, helper.DeleteCertificate("AB", CERT_STORE_ALL, ""));
    // These two return a bool and have no status to report the failure with; without a store they
    // answer false.
    EXPECT_FALSE(helper.ExternalVerificationNeeded());
    EXPECT_FALSE(helper.FindCertInStore(der, CERT_STORE_ALL, CERT_TYPE_ENDENTITY));
}

TEST_F(CertHelperLookupTest, ServerWithoutAcceptableIssuersGivesNoList)
{
    long rc = -1;
    CCertHelper helper(rc, CERT_STORE_ALL, "");
    SSL_CTX* pCtx = SSL_CTX_new(TLS_client_method());
    // No handshake has taken place, so the connection holds no list of issuers from a server. That
    // is reported differently from a null connection, and in the first case the output pointer
    // must be reset from its marker value to null.
    SSL* pSSL = SSL_new(pCtx);
    CCertNameList* pNames = reinterpret_cast<CCertNameList*>(0x1);
    EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, helper.GetAcceptableIssuerList(pSSL, pNames));
    EXPECT_EQ(nullptr, pNames);
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.GetAcceptableIssuerList(nullptr, pNames));
    SSL_free(pSSL);
    SSL_CTX_free(pCtx);
}

TEST_F(CertHelperLookupTest, CrlPointsOfAChainOncePerLocatorWithTheDefaultPort)
{
    // Three URIs are spread over two certificates, and a.crl appears in both. The result has two
    // entries, in the order first met: crl.test with port 80, because its URI names none, and
    // crl2.test with the 8080 it gives.
    testpki::LeafOptions interOptions;
    interOptions.ca = true;
    interOptions.commonName = "CDP Intermediate";
    interOptions.crlDistributionPoints = "URI:http://crl.test/a.crl";
    testpki::Identity inter = testpki::issue(ca, interOptions);
    testpki::LeafOptions leafOptions;
    leafOptions.crlDistributionPoints = "URI:http://crl.test/a.crl,URI:http://crl2.test:8080/b.crl";
    testpki::Identity leaf = testpki::issue(inter, leafOptions);

    long rc = -1;
    CCertHelper helper(rc, CERT_STORE_ALL, "");
    std::list<CHostLocator> points;
    ASSERT_EQ(0, helper.GetCertCDPsFromChain({leaf.cert.get(), inter.cert.get()}, points));
    ASSERT_EQ(2u, points.size());
    EXPECT_EQ("crl.test", points.front().getDomainName());
    EXPECT_EQ(80, points.front().getPort());
    EXPECT_EQ("crl2.test", points.back().getDomainName());
    EXPECT_EQ(8080, points.back().getPort());
    // An empty chain is a fault of the caller and not a chain without CRL points, so it does not
    // yield success with an empty list.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.GetCertCDPsFromChain(std::list<const X509*>(), points));
}

TEST_F(CertHelperLookupTest, EachVerificationKeepsItsOwnPinsIntermediatesAndStores)
{
    testpki::LeafOptions interOptions;
    interOptions.ca = true;
    interOptions.commonName = "Sent Intermediate";
    testpki::Identity inter = testpki::issue(ca, interOptions);
    testpki::Identity leaf = testpki::issue(inter, testpki::LeafOptions());
    const std::string interDer = inter.der();
    // The intermediate is neither in this chain nor written to any store. The leaf can reach the
    // root only if the intermediate is handed to the helper separately.
    const std::vector<unsigned char> leafOnly = pkcs7Of({&leaf});

    long rc = -1;
    CCertHelper helper(rc, CERT_STORE_ALL, "");
    ASSERT_EQ(0, rc);
    unsigned int reasons = 0;
    // An intermediate given to the helper serves its next verification only.
    ASSERT_EQ(0, helper.AddVerificationCert(static_cast<unsigned>(interDer.size()),
                                            reinterpret_cast<const unsigned char*>(interDer.data())));
    EXPECT_EQ(0, helper.VerifyServerCertificate(leafOnly, CERT_CONTEXT_SSL, "gateway.test", reasons,
                                                CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF));
    EXPECT_EQ(0u, reasons);
    // Cleared so that the log check below sees this verification alone. The status is not looked
    // at, since the reason bits say more precisely what failed: the chain no longer reaches the
    // root, because the intermediate added above was used up.
    log.clear();
    helper.VerifyServerCertificate(leafOnly, CERT_CONTEXT_SSL, "gateway.test", reasons, CERT_VERIFY_REVOCATION_FALSE,
                                   true, 0xFFFFFFFF);
    EXPECT_NE(0u, reasons & CERT_CONFIRM_UNTRUSTED);
    EXPECT_FALSE(log.has("CCollectiveCertStore::VerifyServerCertificate")) << "an ordinary verdict is no warning";

    // A pin that fails once, then no pin at all.
    const std::vector<unsigned char> full = pkcs7Of({&leaf, &inter});
    // This chain is complete and trusted, so the pin, which matches none of its certificates, is
    // the only thing that can fail. The next verification passes without the list being cleared by
    // hand, so pins too serve one verification only.
    ASSERT_EQ(0, helper.SetCertificatePinList({std::string(128, 'A')}));
    helper.VerifyServerCertificate(full, CERT_CONTEXT_SSL, "gateway.test", reasons, CERT_VERIFY_REVOCATION_FALSE,
                                   true, 0xFFFFFFFF);
    EXPECT_NE(0u, reasons & CERT_CONFIRM_PIN_FAILED);
    EXPECT_EQ(0, helper.VerifyServerCertificate(full, CERT_CONTEXT_SSL, "gateway.test", reasons,
                                                CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF));
    EXPECT_EQ(0u, reasons);

    // A restricted and an unrestricted verification side by side on two
    // threads: each gets its own answer every time.
    std::atomic<int> wrong{0};
    // Held to the machine stores, this side cannot find the root in the user's store, so each
    // round must report the chain as untrusted. A round without that bit means the other thread's
    // wider stores leaked into this verification.
    auto restricted = [&] {
        long status = 0;
        CCertHelper own(status, CERT_STORE_ALL, "");
        for (int i = 0; i < 20; ++i) {
            unsigned int r = 0;
            own.VerifyServerCertificate(full, CERT_CONTEXT_SSL, "gateway.test", r, CERT_VERIFY_REVOCATION_FALSE,
                                        true, CERT_STORE_MACHINE_MASK);
            wrong += (r & CERT_CONFIRM_UNTRUSTED) == 0 ? 1 : 0;
        }
    };
    auto open = [&] {
        long status = 0;
        CCertHelper own(status, CERT_STORE_ALL, "");
        // The stack only borrows the certificates: pushing takes no reference, so it is released
        // with sk_X509_free, which leaves the elements alone. Releasing the elements as well would
        // free certificates that leaf and inter still own.
        STACK_OF(X509)* pChain = sk_X509_new_null();
        sk_X509_push(pChain, leaf.cert.get());
        sk_X509_push(pChain, inter.cert.get());
        for (int i = 0; i < 20; ++i) {
            X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
            // The context is given no trust store; it merely carries the leaf and the certificates
            // sent with it, and trust has to come from the helper's own stores.
            X509_STORE_CTX_init(pCtx, nullptr, leaf.cert.get(), pChain);
            unsigned int r = 0;
            std::string thumbprint;
            const long v = own.VerifyServerCertificate(pCtx, CERT_CONTEXT_SSL, "gateway.test", thumbprint, r,
                                                       CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF);
            // A round counts as wrong if the status, the reasons or the thumbprint is off, so a
            // mixture of one thread's verdict with the other's data is caught too.
            wrong += (v != 0 || r != 0 || thumbprint != leaf.sha1()) ? 1 : 0;
            X509_STORE_CTX_free(pCtx);
        }
        sk_X509_free(pChain);
    };
    std::thread a(restricted);
    std::thread b(open);
    // Both lambdas work on this test's locals by reference, so the threads must have ended before
    // the counter is read and before those locals go out of scope.
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(CertHelperLookupTest, HostileChainsGiveAStatusNeverACrash)
{
    testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions());
    testpki::Identity other = testpki::makeCa("Other CA");
    long rc = -1;
    CCertHelper helper(rc, CERT_STORE_ALL, "");
    unsigned int reasons = 0;

    // A store context with 200 intermediates: duplicates, the leaf again and
    // a null entry.
    STACK_OF(X509)* pChain = sk_X509_new_null();
    sk_X509_push(pChain, leaf.cert.get());
    // The leaf goes in again at i = 0, 50, 100 and 150, and the unrelated CA fills the other 196
    // places. With the leaf in front and the null entry put in at index 120, the stack holds 202
    // entries.
    for (int i = 0; i < 200; ++i) {
        sk_X509_push(pChain, i % 50 == 0 ? leaf.cert.get() : other.cert.get());
    }
    sk_X509_insert(pChain, nullptr, 120);
    X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(pCtx, nullptr, leaf.cert.get(), pChain);
    std::string thumbprint;
    EXPECT_EQ(0, helper.VerifyServerCertificate(pCtx, CERT_CONTEXT_SSL, "gateway.test", thumbprint, reasons,
                                                CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF));
    EXPECT_EQ(leaf.sha1(), thumbprint);
    std::vector<unsigned char> pkcs7;
    EXPECT_EQ(0, helper.GetCertPKCS7(pCtx, pkcs7)) << "null entries and the leaf again are left out";
    EXPECT_EQ(0, helper.CheckServerCertThumbprint(pCtx, leaf.sha1(), HASH_SHA1));
    // A wrong thumbprint and an empty one are told apart: the first is a mismatch, the second a
    // bad parameter, so an empty expectation cannot pass as a match.
    EXPECT_EQ(CERTSTORE_ERROR_HASH_MISMATCH, helper.CheckServerCertThumbprint(pCtx, other.sha1(), HASH_SHA1));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.CheckServerCertThumbprint(pCtx, "", HASH_SHA1));
    // Freeing the context leaves the stack in place, since the context only borrowed it; the stack
    // form below uses the same one.
    X509_STORE_CTX_free(pCtx);

    // The stack form stops at a null entry without verifying.
    EXPECT_EQ(CERTIFICATE_ERROR_UNKNOWN,
              helper.VerifyServerCertificate(pChain, CERT_CONTEXT_SSL, "gateway.test", reasons,
                                             CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF));
    sk_X509_free(pChain);
    STACK_OF(X509)* pEmpty = sk_X509_new_null();
    EXPECT_NE(0, helper.VerifyServerCertificate(pEmpty, CERT_CONTEXT_SSL, "gateway.test", reasons,
                                                CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF));
    sk_X509_free(pEmpty);
    // The cast chooses the overload for a stack. A bare nullptr would fit the form that takes a
    // store context just as well, and the call would be ambiguous.
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER,
              helper.VerifyServerCertificate(static_cast<const stack_st_X509*>(nullptr), CERT_CONTEXT_SSL, "x",
                                             reasons, CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF));

    // PKCS#7 chains that are empty, truncated, enveloped or without certificates.
    TempDir work;
    // Encrypting for the leaf gives a well-formed PKCS#7 of the enveloped kind, which is not the
    // signed kind that carries a chain. The second command, given no certificate file, gives one
    // that holds no certificates.
    ASSERT_EQ(0, testsupport::runOpenssl({"smime", "-encrypt", "-aes256", "-in", work.write("m.txt", "hello"),
                                          "-outform", "DER", "-out", work.file("env.der"),
                                          work.write("r.pem", leaf.certPem())})
                     .exitStatus);
    ASSERT_EQ(0, testsupport::runOpenssl({"crl2pkcs7", "-nocrl", "-outform", "DER", "-out", work.file("none.der")})
                     .exitStatus);
    const std::vector<unsigned char> good = pkcs7Of({&leaf});
    // The truncated case keeps the first half of a good encoding, so its outer DER length promises
    // more bytes than follow. It shows that the input's own length fields are not followed past
    // its end.
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
    } cases[] = {
        {"empty", {}},
        {"truncated", std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2)},
        {"enveloped", bytes(TempDir::read(work.file("env.der")))},
        {"no certificates", bytes(TempDir::read(work.file("none.der")))},
        {"junk", bytes("not a PKCS#7 at all")},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count below belongs to this input alone. Unlike an
        // ordinary untrusted verdict, a chain that cannot be read must leave a trace in the log.
        log.clear();
        EXPECT_NE(0, helper.VerifyServerCertificate(c.data, CERT_CONTEXT_SSL, "gateway.test", reasons,
                                                    CERT_VERIFY_REVOCATION_FALSE, true, 0xFFFFFFFF))
            << c.name;
        EXPECT_GT(log.count(), 0u) << c.name;
        std::vector<unsigned char> server;
        // The static extraction has to refuse the same inputs by itself, since it can be called
        // without any verification before it.
        EXPECT_NE(0, CCertHelper::GetServerCertificate(c.data, server)) << c.name;
    }
}

}  // namespace
