// The collective store with the NSS store among its stores: a chain anchored
// only in the NSS database verifies, the merged verdict stays UNTRUSTED when
// no store vouches, a machine without NSS still opens the PEM stores, and an
// import aimed at a browser's read-only database lands in the user's PEM
// store. Each test runs in a child process (NSS keeps one database per
// process).
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "CommonCrypt/Certificates/CCertificate.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/ChildRun.h"
#include "support/NssDatabase.h"
#include "support/OwnProcess.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using testsupport::runInChild;

class CollectiveNssTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        setenv("QUILLON_TEST_OPT_ROOT", opt.path().c_str(), 1);
        TestSeams::Reload();
        ca = testpki::makeCa("Collective NSS CA");
    }
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_HOME");
        unsetenv("QUILLON_TEST_OPT_ROOT");
        unsetenv("QUILLON_TEST_NSS_LIB_DIR");
        TestSeams::Reload();
    }

    static long verify(CCollectiveCertStore& store, const testpki::Identity& leaf, unsigned int& reasons)
    {
        const std::string der = leaf.der();
        reasons = 0;
        return store.VerifyServerCertificate(static_cast<unsigned>(der.size()),
                                             reinterpret_cast<const unsigned char*>(der.data()), CERT_CONTEXT_SSL,
                                             "gateway.test", reasons, CERT_VERIFY_REVOCATION_FALSE, false);
    }

    // In a child: the home on a private tmpfs holding the user's NSS
    // database, filled but for freeKb; the import of the container into the
    // NSS and PEM stores either succeeds or leaves both as they were.
    void importOnAFullDisk(const TempDir& disk, long freeKb, const std::string& p12) const
    {
        ASSERT_EQ(0, unshare(CLONE_NEWNS));
        ASSERT_EQ(0, mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
        ASSERT_EQ(0, mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=2m,mode=0700"))
            << std::strerror(errno);
        setenv("QUILLON_TEST_HOME", disk.path().c_str(), 1);
        TestSeams::Reload();
        const std::string certificates = disk.path() + "/.tavik/certificates";
        testsupport::NssDatabase db(certificates + "/nssdb");
        db.addCertificate("collective-ca", "C,,", ca);
        disk.write(".tavik/certificates/client/.keep", "");
        auto pemFiles = [&] {
            return testsupport::runProgram("find", {certificates, "-path", "*/nssdb", "-prune", "-o", "-print"})
                .output;
        };
        auto nssContents = [&] {
            return testsupport::runProgram("certutil", {"-L", "-d", "sql:" + db.dir()}).output +
                   testsupport::runProgram("certutil", {"-K", "-d", "sql:" + db.dir()}, "\n").output;
        };
        const std::string pemBefore = pemFiles();
        const std::string nssBefore = nssContents();

        // Fill the disk, then give back the room the row leaves.
        const std::string filler = disk.path() + "/filler";
        const int fd = open(filler.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_LE(0, fd);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        const off_t size = lseek(fd, 0, SEEK_END);
        ASSERT_EQ(0, ftruncate(fd, size - freeKb * 1024));
        close(fd);

        long status = 0;
        {
            CInstanceSmartPtr<CCollectiveCertStore> store;
            ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(store, CERT_STORE_PEM_USER | CERT_STORE_FIREFOX,
                                                            userName, CERT_CONTEXT_ANY));
            CCertificate* pCert = nullptr;
            status = store->ImportPKCS12(static_cast<unsigned>(p12.size()),
                                         reinterpret_cast<const unsigned char*>(p12.data()), "erin-pw", "", pCert,
                                         CERT_STORE_PEM_USER | CERT_STORE_FIREFOX);
            EXPECT_EQ(status == 0, pCert != nullptr);
            delete pCert;
        }
        unlink(filler.c_str());
        EXPECT_NE(0, status) << "the container does not fit, yet the import succeeded";
        EXPECT_EQ(pemBefore, pemFiles()) << "the PEM store changed";
        EXPECT_EQ(nssBefore, nssContents()) << "the NSS database changed";
        umount2(disk.path().c_str(), MNT_DETACH);
    }

    TempDir home;
    TempDir opt;
    testpki::Identity ca;
    std::string userName = testsupport::currentUserName();
};

TEST_F(CollectiveNssTest, ChainAnchoredOnlyInTheNssDatabaseVerifies)
{
    testsupport::NssDatabase db(home.path() + "/.tavik/certificates/nssdb");
    db.addCertificate("collective-ca", "C,,", ca);
    const testpki::Identity good = testpki::issue(ca, testpki::LeafOptions());
    const testpki::Identity stranger = testpki::issue(testpki::makeCa("Stranger CA"), testpki::LeafOptions());
    const testpki::Identity pemCa = testpki::makeCa("PEM Only CA");
    home.write(".tavik/certificates/ca/pem-only.pem", pemCa.certPem());
    const testpki::Identity pemAnchored = testpki::issue(pemCa, testpki::LeafOptions());

    const int child = runInChild([&] {
        CInstanceSmartPtr<CCollectiveCertStore> store;
        ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(store, CERT_STORE_PEM_USER | CERT_STORE_FIREFOX, userName,
                                                        CERT_CONTEXT_SSL));
        unsigned int reasons = 0;
        EXPECT_EQ(0, verify(*store, good, reasons));
        EXPECT_EQ(0u, reasons);
        EXPECT_EQ(0, verify(*store, pemAnchored, reasons));
        EXPECT_EQ(0u, reasons);
        // Neither the PEM store nor the NSS database vouches.
        EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, verify(*store, stranger, reasons));
        EXPECT_NE(0u, reasons & CERT_CONFIRM_UNTRUSTED);
    });
    EXPECT_EQ(0, child);
}

TEST_F(CollectiveNssTest, WithoutNssThePemStoresStillOpen)
{
    // A child forked from a process that loaded NSS has it loaded too.
    if (!testsupport::InOwnProcess()) {
        return;
    }
    TempDir noLibraries;
    setenv("QUILLON_TEST_NSS_LIB_DIR", noLibraries.path().c_str(), 1);
    TestSeams::Reload();
    const int child = runInChild([&] {
        testsupport::CapturedLog log;
        {
            CInstanceSmartPtr<CCollectiveCertStore> store;
            EXPECT_EQ(0, CCollectiveCertStore::AcquireStore(store, CERT_STORE_PEM_USER | CERT_STORE_FIREFOX, userName,
                                                            CERT_CONTEXT_SSL));
            EXPECT_EQ(1u, log.count("The Firefox Certificate store was not found"));
        }
        CInstanceSmartPtr<CCollectiveCertStore> nssOnly;
        EXPECT_EQ(CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND,
                  CCollectiveCertStore::AcquireStore(nssOnly, CERT_STORE_FIREFOX, userName, CERT_CONTEXT_SSL));
    });
    EXPECT_EQ(0, child);
}

TEST_F(CollectiveNssTest, ImportBesideABrowserDatabaseGoesToThePemStore)
{
    testsupport::NssDatabase db(home.path() + "/.mozilla/firefox/xyz.default-release");
    db.addCertificate("browser-ca", "C,,", ca);
    home.write(".mozilla/firefox/profiles.ini", "[Profile0]\nName=default-release\nIsRelative=1\nPath=xyz.default-release\n");
    const auto before = db.snapshot();
    testpki::LeafOptions client;
    client.clientAuth = true;
    client.commonName = "dave";
    const testpki::Identity dave = testpki::issue(ca, client);
    const std::string p12 = testpki::pkcs12(dave, {ca}, "dave-pw");

    const int child = runInChild([&] {
        CInstanceSmartPtr<CCollectiveCertStore> store;
        ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(store, CERT_STORE_PEM_USER | CERT_STORE_FIREFOX, userName,
                                                        CERT_CONTEXT_ANY));
        CCertificate* pCert = nullptr;
        ASSERT_EQ(0, store->ImportPKCS12(static_cast<unsigned>(p12.size()),
                                         reinterpret_cast<const unsigned char*>(p12.data()), "dave-pw", "", pCert,
                                         CERT_STORE_PEM_USER | CERT_STORE_FIREFOX));
        ASSERT_NE(nullptr, pCert);
        delete pCert;
    });
    EXPECT_EQ(0, child);
    EXPECT_EQ(before, db.snapshot());
    std::string lower = dave.sha1();
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(0, access((home.path() + "/.tavik/certificates/client/" + lower + ".pem").c_str(), F_OK));
}

// The container's self-signed root reaches no store: neither the NSS
// database nor the PEM store's anchors hold it after the import, while the
// leaf and its intermediate are there. A container without a private key
// fails before any store takes part of it, and hands back nothing.
TEST_F(CollectiveNssTest, AnImportLeavesTheContainersRootOutAndNeedsAKey)
{
    testsupport::NssDatabase db(home.path() + "/.tavik/certificates/nssdb");
    testpki::LeafOptions caOptions;
    caOptions.ca = true;
    caOptions.commonName = "Import Intermediate";
    const testpki::Identity inter = testpki::issue(ca, caOptions);
    testpki::LeafOptions client;
    client.clientAuth = true;
    client.commonName = "erin";
    const testpki::Identity erin = testpki::issue(inter, client);
    const std::string p12 = testpki::pkcs12(erin, {inter, ca}, "erin-pw");
    testpki::Pkcs12Options keyless;
    keyless.withoutKey = true;
    const std::string certsOnly = testpki::pkcs12(erin, {inter, ca}, "erin-pw", keyless);

    const int child = runInChild([&] {
        CInstanceSmartPtr<CCollectiveCertStore> store;
        ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(store, CERT_STORE_PEM_USER | CERT_STORE_FIREFOX, userName,
                                                        CERT_CONTEXT_ANY));
        CCertificate* pCert = nullptr;
        EXPECT_NE(0, store->ImportPKCS12(static_cast<unsigned>(certsOnly.size()),
                                         reinterpret_cast<const unsigned char*>(certsOnly.data()), "erin-pw", "",
                                         pCert, CERT_STORE_PEM_USER | CERT_STORE_FIREFOX));
        EXPECT_EQ(nullptr, pCert);
        ASSERT_EQ(0, store->ImportPKCS12(static_cast<unsigned>(p12.size()),
                                         reinterpret_cast<const unsigned char*>(p12.data()), "erin-pw", "", pCert,
                                         CERT_STORE_PEM_USER | CERT_STORE_FIREFOX));
        ASSERT_NE(nullptr, pCert);
        // The user PEM store's certificate is the one handed back.
        EXPECT_EQ(static_cast<uint32_t>(CERT_STORE_PEM_USER), pCert->GetStoreType());
        delete pCert;
        // A wrong password is told apart at the strip step, so the user is asked again.
        EXPECT_EQ(CERTSTORE_ERROR_BAD_PKCS12_PASSWORD,
                  store->ImportPKCS12(static_cast<unsigned>(p12.size()),
                                      reinterpret_cast<const unsigned char*>(p12.data()), "not-erin", "", pCert,
                                      CERT_STORE_PEM_USER | CERT_STORE_FIREFOX));
        EXPECT_EQ(nullptr, pCert);
    });
    EXPECT_EQ(0, child);
    const std::vector<std::string> inNss = db.certificatesPem();
    auto holds = [&](const std::vector<std::string>& pems, const testpki::Identity& id) {
        const std::string want = id.certPem();
        return std::any_of(pems.begin(), pems.end(),
                           [&](const std::string& pem) { return want.find(pem) != std::string::npos; });
    };
    EXPECT_TRUE(holds(inNss, erin));
    EXPECT_TRUE(holds(inNss, inter));
    EXPECT_FALSE(holds(inNss, ca));
    // Nor any file of the PEM store (anchors, chain, client): the root's
    // first PEM line appears nowhere, the intermediate's does.
    const std::string tree = home.path() + "/.tavik/certificates";
    auto filesHolding = [&](const testpki::Identity& id) {
        const std::string pem = id.certPem();
        const size_t line = pem.find('\n') + 1;
        return testsupport::runProgram("grep", {"-rlF", "--exclude-dir=nssdb", pem.substr(line, 64), tree}).output;
    };
    EXPECT_NE("", filesHolding(inter));
    EXPECT_EQ("", filesHolding(ca));
}

// A root, an upper and a lower intermediate and a leaf, served without the root.
struct ServedChain {
    explicit ServedChain(const std::string& prefix)
    {
        root = testpki::makeCa(prefix + " Root");
        testpki::LeafOptions caOptions;
        caOptions.ca = true;
        caOptions.commonName = prefix + " Upper";
        upper = testpki::issue(root, caOptions);
        caOptions.commonName = prefix + " Intermediate";
        inter = testpki::issue(upper, caOptions);
        staleInter = testpki::expiredCopy(inter, upper);
        leaf = testpki::issue(inter, testpki::LeafOptions());
        // The intermediate's name on another key: the leaf's signature does not hold.
        forged = testpki::issue(testpki::issue(upper, caOptions), testpki::LeafOptions());
    }
    testpki::Identity root, upper, inter, staleInter, leaf, forged;
};

// Where the anchor is (nowhere, only in the NSS database, only in the PEM
// store) against what is wrong with the chain: each verdict is what the
// stores give the first time, again when asked a second time, and the same
// for certificates handed over parsed or as DER.
TEST_F(CollectiveNssTest, EachVerdictHoldsWhenTheSameChainIsAskedAgain)
{
    const ServedChain stranger("Stranger");
    const ServedChain nss("NSS Anchored");
    const ServedChain pem("PEM Anchored");
    testsupport::NssDatabase db(home.path() + "/.tavik/certificates/nssdb");
    db.addCertificate("nss-anchored-root", "C,,", nss.root);
    home.write(".tavik/certificates/ca/pem-anchored.pem", pem.root.certPem());

    const long askUser = CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
    const unsigned int untrusted = CERT_CONFIRM_UNTRUSTED;
    const unsigned int expired = CERT_CONFIRM_EXPIRED;
    const struct {
        const char* name;
        const testpki::Identity& leaf;
        const testpki::Identity& inter;
        const testpki::Identity& upper;
        long status;
        unsigned int reasons;
    } cases[] = {
        {"no anchor anywhere", stranger.leaf, stranger.inter, stranger.upper, askUser, untrusted},
        {"anchor only in NSS", nss.leaf, nss.inter, nss.upper, 0, 0},
        {"anchor only in the PEM store", pem.leaf, pem.inter, pem.upper, 0, 0},
        {"expired intermediate, no anchor", stranger.leaf, stranger.staleInter, stranger.upper, askUser,
         untrusted | expired},
        {"expired intermediate, anchor in NSS", nss.leaf, nss.staleInter, nss.upper, askUser, expired},
        {"expired intermediate, anchor in the PEM store", pem.leaf, pem.staleInter, pem.upper, askUser, expired},
        {"bad leaf signature, no anchor", stranger.forged, stranger.inter, stranger.upper,
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, 0},
        {"bad leaf signature, anchor in NSS", nss.forged, nss.inter, nss.upper,
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, 0},
        {"bad leaf signature, anchor in the PEM store", pem.forged, pem.inter, pem.upper,
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, 0},
    };

    const int child = runInChild([&] {
        CInstanceSmartPtr<CCollectiveCertStore> store;
        ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(store, CERT_STORE_PEM_USER | CERT_STORE_FIREFOX, userName,
                                                        CERT_CONTEXT_SSL));
        for (int round = 0; round < 4; ++round) {
            const bool bParsed = round % 2 == 1;
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (bParsed ? ", parsed" : ", DER") + ", round " +
                             std::to_string(round));
                CVerificationRequest request;
                if (bParsed) {
                    request.pLeaf = c.leaf.cert.get();
                    request.intermediateCerts = {c.inter.cert.get(), c.upper.cert.get()};
                } else {
                    for (const testpki::Identity* pSent : {&c.inter, &c.upper}) {
                        const std::string der = pSent->der();
                        request.intermediates.emplace_back(der.begin(), der.end());
                    }
                }
                const std::string der = c.leaf.der();
                unsigned int reasons = 0;
                EXPECT_EQ(c.status, store->VerifyServerCertificate(
                                        static_cast<unsigned>(der.size()),
                                        reinterpret_cast<const unsigned char*>(der.data()), CERT_CONTEXT_SSL,
                                        "gateway.test", reasons, CERT_VERIFY_REVOCATION_FALSE, false, request));
                EXPECT_EQ(c.reasons, reasons);
            }
        }
    });
    EXPECT_EQ(0, child);
}

// The disk fills while a container goes into both the NSS database and the
// user's PEM store: with 8 to 48 kB left, NSS's part fails, and the import
// fails with it; neither store holds anything of the container afterwards.
// (A private tmpfs of a fixed size plays the disk.)
TEST_F(CollectiveNssTest, AnImportWhoseNssPartFailsForLackOfRoomFailsWhole)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private tmpfs";
    }
    testpki::LeafOptions client;
    client.clientAuth = true;
    client.commonName = "erin";
    // Names enough that the certificate does not fit in the room left.
    for (int i = 0; i < 1500; ++i) {
        client.dnsNames.push_back("host-" + std::to_string(i) + ".padding.example.test");
    }
    const testpki::Identity erin = testpki::issue(ca, client);
    const std::string p12 = testpki::pkcs12(erin, {ca}, "erin-pw");
    for (const long freeKb : {8L, 16L, 32L, 48L}) {
        SCOPED_TRACE(std::to_string(freeKb) + " kB free");
        TempDir disk;
        EXPECT_EQ(0, runInChild([&] { importOnAFullDisk(disk, freeKb, p12); }));
    }
}

}  // namespace
