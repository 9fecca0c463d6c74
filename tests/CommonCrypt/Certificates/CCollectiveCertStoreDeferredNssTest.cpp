// NSS beside the PEM stores is opened only when something needs it: a chain
// a PEM store vouches for leaves NSS unloaded, a chain only the NSS database
// vouches for still verifies through it, enumerating the client
// certificates reads an existing database (without the root-certificate
// module, which only trust needs) but never makes one (nor loads NSS) for a
// user who has none, and an import that fails takes away a database it made
// (never one the user had). Each case runs in a child process: NSS,
// once loaded, stays for the life of the process.
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <gtest/gtest.h>
#include <list>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CNSSCertUtils.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/ChildRun.h"
#include "support/FullDisk.h"
#include "support/NssDatabase.h"
#include "support/OwnProcess.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using testsupport::fileSize;
using testsupport::runInChild;

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The sizes of the two files of an empty database as NSS makes it here, the
// marks at which a full disk stops each step of a first import.
struct FreshDatabaseSizes {
    long cert = 0;
    long key = 0;
};

FreshDatabaseSizes freshDatabaseSizes()
{
    TempDir sizes;
    testsupport::NssDatabase fresh(sizes.path() + "/db");
    return {fileSize(fresh.dir() + "/cert9.db"), fileSize(fresh.dir() + "/key4.db")};
}

// The names in a directory that start with prefix.
std::vector<std::string> namesStartingWith(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> names;
    if (DIR* pDir = ::opendir(dir.c_str())) {
        while (const dirent* pEntry = ::readdir(pDir)) {
            const std::string name = pEntry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) {
                names.push_back(name);
            }
        }
        ::closedir(pDir);
    }
    return names;
}

class DeferredNssTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        setenv("QUILLON_TEST_OPT_ROOT", opt.path().c_str(), 1);
        setenv("QUILLON_TEST_ETC_ROOT", etc.path().c_str(), 1);
        TestSeams::Reload();
        ca = testpki::makeCa("Deferred NSS CA");
    }
    void TearDown() override
    {
        for (const char* name : {"QUILLON_TEST_HOME", "QUILLON_TEST_OPT_ROOT", "QUILLON_TEST_ETC_ROOT"}) {
            unsetenv(name);
        }
        TestSeams::Reload();
    }

    static void acquire(CInstanceSmartPtr<CCollectiveCertStore>& store, const std::string& user)
    {
        ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(store, CERT_STORE_PEM_USER | CERT_STORE_PEM_MACHINE |
                                                                   CERT_STORE_FIREFOX,
                                                        user, CERT_CONTEXT_SSL));
    }

    std::string nssDb() const { return home.path() + "/.tavik/certificates/nssdb"; }

    // A user's certificate and key in a container, and an import of it.
    struct Container {
        testpki::Identity leaf;
        std::string p12;
        std::string der;
    };
    Container container(const char* commonName, const char* password) const
    {
        testpki::LeafOptions client;
        client.clientAuth = true;
        client.commonName = commonName;
        Container c{testpki::issue(ca, client), "", ""};
        c.p12 = testpki::pkcs12(c.leaf, {ca}, password);
        c.der = c.leaf.der();
        return c;
    }
    long import(const Container& c, const char* password) const
    {
        CInstanceSmartPtr<CCollectiveCertStore> store;
        acquire(store, userName);
        if (store == nullptr) {
            return -1;
        }
        CCertificate* pCert = nullptr;
        const long status = store->ImportPKCS12(static_cast<unsigned>(c.p12.size()),
                                                reinterpret_cast<const unsigned char*>(c.p12.data()), password, "",
                                                pCert, CERT_STORE_FIREFOX);
        delete pCert;
        return status;
    }

    TempDir home;
    TempDir opt;
    TempDir etc;
    testpki::Identity ca;
    std::string userName = testsupport::currentUserName();
};

TEST_F(DeferredNssTest, NssOpensOnlyForAChainNoPemStoreVouchesFor)
{
    // A child forked from a process that loaded NSS has it loaded too.
    if (!testsupport::InOwnProcess()) {
        return;
    }
    testsupport::NssDatabase db(nssDb());
    db.addCertificate("deferred-ca", "C,,", ca);
    const testpki::Identity pemCa = testpki::makeCa("PEM Only CA");
    home.write(".tavik/certificates/ca/pem-only.pem", pemCa.certPem());

    const struct {
        const char* name;
        testpki::Identity leaf;
        long status;
        bool bUntrusted;
        bool bNssLoaded;
    } cases[] = {
        {"vouched for by the PEM store", testpki::issue(pemCa, testpki::LeafOptions()), 0, false, false},
        {"vouched for by the NSS database only", testpki::issue(ca, testpki::LeafOptions()), 0, false, true},
        {"vouched for by nobody", testpki::issue(testpki::makeCa("Stranger CA"), testpki::LeafOptions()),
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int child = runInChild([&] {
            testsupport::CapturedLog log;
            CInstanceSmartPtr<CCollectiveCertStore> store;
            acquire(store, userName);
            EXPECT_FALSE(CNSSCertUtils::IsApiInitialized());
            const std::string der = c.leaf.der();
            unsigned int reasons = 0;
            EXPECT_EQ(c.status, store->VerifyServerCertificate(static_cast<unsigned>(der.size()),
                                                               reinterpret_cast<const unsigned char*>(der.data()),
                                                               CERT_CONTEXT_SSL, "gateway.test", reasons,
                                                               CERT_VERIFY_REVOCATION_FALSE, false));
            EXPECT_EQ(c.bUntrusted, (reasons & CERT_CONFIRM_UNTRUSTED) != 0) << reasons;
            EXPECT_EQ(c.bNssLoaded, CNSSCertUtils::IsApiInitialized());
            EXPECT_EQ(c.bNssLoaded ? 1u : 0u, log.count("Opening the Firefox Certificate store"));
            EXPECT_EQ(c.bNssLoaded ? 1u : 0u, log.count("Loading the NSS root certificate module"));
        });
        EXPECT_EQ(0, child);
    }
}

TEST_F(DeferredNssTest, EnumerationWithoutADatabaseMakesNoneAndLoadsNoNss)
{
    // A child forked from a process that loaded NSS has it loaded too.
    if (!testsupport::InOwnProcess()) {
        return;
    }
    const int child = runInChild([&] {
        CInstanceSmartPtr<CCollectiveCertStore> store;
        acquire(store, userName);
        std::list<CCertificate*> certs;
        EXPECT_EQ(0, store->Enumerate(CERT_TYPE_ENDENTITY, certs, CERT_STORE_ALL));
        EXPECT_TRUE(certs.empty());
        store->FreeCertList(certs);
        EXPECT_FALSE(CNSSCertUtils::IsApiInitialized());
    });
    EXPECT_EQ(0, child);
    EXPECT_FALSE(exists(nssDb()));
    EXPECT_FALSE(exists(home.path() + "/.tavik/certificates")) << "a read made the store's directories";
}

TEST_F(DeferredNssTest, EnumerationReadsAnExistingDatabase)
{
    testsupport::NssDatabase db(nssDb());
    db.addCertificate("deferred-ca", "C,,", ca);
    testpki::LeafOptions client;
    client.clientAuth = true;
    client.commonName = "carol";
    const testpki::Identity carol = testpki::issue(ca, client);
    db.importKeyed(carol, {ca}, "carol-pw");

    const int child = runInChild([&] {
        testsupport::CapturedLog log;
        CInstanceSmartPtr<CCollectiveCertStore> store;
        acquire(store, userName);
        std::list<CCertificate*> certs;
        EXPECT_EQ(0, store->Enumerate(CERT_TYPE_ENDENTITY, certs, CERT_STORE_ALL));
        EXPECT_EQ(0u, log.count("Loading the NSS root certificate module"));
        ASSERT_EQ(1u, certs.size());
        EXPECT_EQ(static_cast<uint32_t>(CERT_STORE_FIREFOX), certs.front()->GetStoreType());
        store->FreeCertList(certs);
        EXPECT_TRUE(CNSSCertUtils::IsApiInitialized());
    });
    EXPECT_EQ(0, child);
}

// The disk fills while an import opens NSS on a user's first database: before
// NSS could write it whole, before the key database's password was set, or
// while the container went in. Files are limited in size for the importing
// child alone, so a write past the limit fails as on a full disk. The
// database the import made goes again, the store opens anew for the next
// import in the same process, and a database the user had stays byte for byte.
TEST_F(DeferredNssTest, AFailedImportTakesAwayTheDatabaseItMade)
{
    testpki::LeafOptions client;
    client.clientAuth = true;
    client.commonName = "dave";
    const testpki::Identity dave = testpki::issue(ca, client);
    const std::string p12 = testpki::pkcs12(dave, {ca}, "dave-pw");
    const FreshDatabaseSizes sizes = freshDatabaseSizes();
    const long certDbSize = sizes.cert;
    const long keyDbSize = sizes.key;
    ASSERT_LT(certDbSize, keyDbSize);

    const std::string daveDer = dave.der();
    auto importDave = [&](CInstanceSmartPtr<CCollectiveCertStore>& store, CCertificate*& pCert) {
        return store->ImportPKCS12(static_cast<unsigned>(p12.size()), reinterpret_cast<const unsigned char*>(p12.data()),
                                   "dave-pw", "", pCert, CERT_STORE_FIREFOX);
    };
    auto importUnder = [&](long limit, bool bOpened) {
        ASSERT_TRUE(testsupport::limitFileSize(limit));
        CInstanceSmartPtr<CCollectiveCertStore> store;
        acquire(store, userName);
        CCertificate* pCert = nullptr;
        EXPECT_NE(0, importDave(store, pCert));
        EXPECT_EQ(nullptr, pCert);
        delete pCert;
        EXPECT_FALSE(exists(nssDb())) << "a failed import left the database it made";
        if (!bOpened) {
            return;  // a store that could not open is not tried again by this one
        }
        // The disk has room again: the same process opens NSS anew and imports.
        ASSERT_TRUE(testsupport::liftFileSizeLimit());
        ASSERT_EQ(0, importDave(store, pCert));
        ASSERT_NE(nullptr, pCert);
        delete pCert;
        EXPECT_TRUE(store->FindCertInStore(std::vector<unsigned char>(daveDer.begin(), daveDer.end()),
                                           CERT_STORE_FIREFOX, CERT_TYPE_ENDENTITY));
    };
    const struct {
        const char* where;
        long limit;
        bool bOpened;
    } cases[] = {
        {"while NSS makes the database", 4096, false},
        {"before the key database has its password", certDbSize + 1, true},
        {"while the container goes in", keyDbSize + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_FALSE(exists(nssDb()));
        EXPECT_EQ(0, runInChild([&] { importUnder(c.limit, c.bOpened); }));
        if (!c.bOpened) {
            continue;
        }
        // What the second import stored is a database certutil reads.
        const testsupport::CommandResult list = testsupport::runProgram("certutil", {"-L", "-d", "sql:" + nssDb()});
        EXPECT_EQ(0, list.exitStatus) << list.output;
        EXPECT_NE(std::string::npos, list.output.find("u,u,u")) << list.output;
        testsupport::runProgram("rm", {"-r", home.path() + "/.tavik"});
    }

    // A database the user had is never the import's to take.
    testsupport::NssDatabase had(nssDb());
    had.addCertificate("deferred-ca", "C,,", ca);
    const auto before = had.snapshot();
    EXPECT_EQ(0, runInChild([&] {
        ASSERT_TRUE(testsupport::limitFileSize(4096));
        CInstanceSmartPtr<CCollectiveCertStore> store;
        acquire(store, userName);
        CCertificate* pCert = nullptr;
        EXPECT_NE(0, importDave(store, pCert));
        delete pCert;
    }));
    EXPECT_EQ(before, had.snapshot());
}

// A verification calls the stores without the collective lock while it
// waits on a responder. A user without an NSS database has the NSS store open
// on NSS without one; an import on another thread meanwhile makes the first
// database, fails in it, and would take the NSS store (and NSS) away under
// the verification, which still holds the store in its list. The
// verification is held inside the user PEM store's revocation query, at a
// listener of the test's own, while the import fails; the NSS store it asks
// next must still be there, and the database made for nothing goes once the
// verification is done.
TEST_F(DeferredNssTest, AStoreAVerificationMayStillCallIsNeverTakenAway)
{
    const Container frank = container("frank", "frank-pw");
    const FreshDatabaseSizes sizes = freshDatabaseSizes();
    home.write(".tavik/certificates/ca/ca.pem", ca.certPem());

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(listener, 4));
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    testpki::LeafOptions gateway;
    gateway.authorityInfoAccess = "OCSP;URI:http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    const testpki::Identity leaf = testpki::issue(ca, gateway);
    const std::string der = leaf.der();

    EXPECT_EQ(0, runInChild([&] {
        // The NSS store opened first, on NSS without a database (the user
        // has none), so every verification's list of stores holds it.
        CInstanceSmartPtr<CCollectiveCertStore> nssOnly;
        ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(nssOnly, CERT_STORE_FIREFOX, userName, CERT_CONTEXT_SSL));
        ASSERT_TRUE(CNSSCertUtils::IsDatabaseOpen()) << "the NSS store did not open";
        ASSERT_FALSE(exists(nssDb())) << "opening NSS made a database";
        CInstanceSmartPtr<CCollectiveCertStore> store;
        acquire(store, userName);

        long verdict = -1;
        std::thread verification([&] {
            unsigned int reasons = 0;
            verdict = store->VerifyServerCertificate(static_cast<unsigned>(der.size()),
                                                     reinterpret_cast<const unsigned char*>(der.data()),
                                                     CERT_CONTEXT_SSL, "gateway.test", reasons,
                                                     CERT_VERIFY_REVOCATION_TRUE, true);
        });
        // The verification is inside the PEM store's query once it connects.
        pollfd waiting{listener, POLLIN, 0};
        const bool bConnected = ::poll(&waiting, 1, static_cast<int>(TestSeams::ScaledMs(60000))) == 1;
        const int query = bConnected ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        EXPECT_GE(query, 0);

        ASSERT_TRUE(testsupport::limitFileSize(sizes.key + 1));
        CCertificate* pCert = nullptr;
        EXPECT_NE(0, store->ImportPKCS12(static_cast<unsigned>(frank.p12.size()),
                                         reinterpret_cast<const unsigned char*>(frank.p12.data()), "frank-pw", "",
                                         pCert, CERT_STORE_FIREFOX));
        delete pCert;
        ASSERT_TRUE(testsupport::liftFileSizeLimit());
        // The import made the first database and stored nothing in it: what
        // is left is the discard of a database made for nothing.
        EXPECT_TRUE(CNSSCertUtils::IsDatabaseMadeEmpty()) << "no database made for nothing is open: the import "
                                                             "made none, or it went already";
        EXPECT_TRUE(exists(nssDb())) << "the database went while a verification could still use it";

        // The responder goes away: the verification moves on to the next stores.
        ::close(listener);
        if (query >= 0) {
            ::close(query);
        }
        verification.join();
        EXPECT_NE(-1, verdict);
        EXPECT_FALSE(exists(nssDb())) << "the database made for nothing stayed after the verification";
    }));
    ::close(listener);
}

// A process killed while it makes the user's first database (the kernel
// ends it at a write past its file-size limit: SIGXFSZ, not ignored) leaves
// no half-made database for another reader: certutil finds the whole
// database or none (or SQLite's journal of an unfinished change, which the
// next writer rolls back, as for any database), the container's key is
// never left under a hidden name, and the next import works and sweeps what
// the killed one left beside the database.
TEST_F(DeferredNssTest, AKillWhileTheFirstDatabaseIsMadeLeavesItWholeOrAbsent)
{
    const Container erin = container("erin", "erin-pw");
    const FreshDatabaseSizes sizes = freshDatabaseSizes();
    const long certDbSize = sizes.cert;
    const long keyDbSize = sizes.key;
    const struct {
        const char* where;
        long limit;
        bool bStored;  // the kill may come after the import stored something
    } cases[] = {
        {"as NSS starts the certificate database", 1, false},
        {"while NSS makes the certificate database", 4096, false},
        {"while NSS makes the key database", certDbSize + 1, true},
        {"while the container goes in", keyDbSize + 1, true},
    };
    const std::string certificates = home.path() + "/.tavik/certificates";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_FALSE(exists(nssDb()));
        const int killed = runInChild([&] {
            ::signal(SIGXFSZ, SIG_DFL);
            const struct rlimit small = {static_cast<rlim_t>(c.limit), RLIM_INFINITY};
            ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
            import(erin, "erin-pw");
        });
        EXPECT_EQ(-1, killed) << "the import was not killed";

        if (c.bStored) {
            EXPECT_TRUE(namesStartingWith(certificates, ".nssdb").empty())
                << "what the import stored is left under a hidden name";
        }
        const bool bAny = exists(nssDb() + "/cert9.db") || exists(nssDb() + "/key4.db");
        const bool bUnfinished = exists(nssDb() + "/cert9.db-journal") || exists(nssDb() + "/key4.db-journal");
        if (bAny && !bUnfinished) {
            const testsupport::CommandResult list =
                testsupport::runProgram("certutil", {"-L", "-d", "sql:" + nssDb()});
            EXPECT_EQ(0, list.exitStatus) << "a database certutil cannot read:\n" << list.output;
        }
        if (bAny) {
            EXPECT_TRUE(exists(nssDb() + "/cert9.db") && exists(nssDb() + "/key4.db")) << "half a database";
        }

        EXPECT_EQ(0, runInChild([&] { EXPECT_EQ(0, import(erin, "erin-pw")); }));
        const testsupport::CommandResult list = testsupport::runProgram("certutil", {"-L", "-d", "sql:" + nssDb()});
        EXPECT_EQ(0, list.exitStatus) << list.output;
        EXPECT_NE(std::string::npos, list.output.find("u,u,u")) << list.output;
        EXPECT_TRUE(namesStartingWith(certificates, ".nssdb").empty()) << "left beside the database";
        testsupport::runProgram("rm", {"-r", home.path() + "/.tavik"});
    }

    // A database the user had, killed while the container goes in: SQLite's
    // journal of the unfinished change stays beside it, and the next open
    // for writing (ours) rolls it back before the import goes in.
    testsupport::NssDatabase had(nssDb());
    had.addCertificate("deferred-ca", "C,,", ca);
    const long hadKeyDbSize = fileSize(nssDb() + "/key4.db");
    EXPECT_EQ(-1, runInChild([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        const struct rlimit small = {static_cast<rlim_t>(hadKeyDbSize + 1), RLIM_INFINITY};
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
        import(erin, "erin-pw");
    }));
    EXPECT_EQ(0, runInChild([&] { EXPECT_EQ(0, import(erin, "erin-pw")); }));
    const testsupport::CommandResult list = testsupport::runProgram("certutil", {"-L", "-d", "sql:" + nssDb()});
    EXPECT_EQ(0, list.exitStatus) << list.output;
    EXPECT_NE(std::string::npos, list.output.find("u,u,u")) << list.output;
    EXPECT_NE(std::string::npos, list.output.find("deferred-ca")) << list.output;
}

// What a killed maker left beside the database is swept; a name like it
// that is a link, a directory a living maker still locks, and one holding
// files NSS never makes are left as they are.
TEST_F(DeferredNssTest, TheNextOpenSweepsOnlyWhatAKilledMakerLeft)
{
    const std::string certificates = home.path() + "/.tavik/certificates";
    const std::string killed = certificates + "/.nssdb.new-Killed";
    const std::string locked = certificates + "/.nssdb.new-Living";
    const std::string foreign = certificates + "/.nssdb.new-Others";
    const std::string link = certificates + "/.nssdb.new-ALink0";
    home.write(".tavik/certificates/.nssdb.new-Killed/cert9.db", "half a database");
    home.write(".tavik/certificates/.nssdb.new-Killed/cert9.db-journal", "its journal");
    home.write(".tavik/certificates/.nssdb.new-Living/cert9.db", "being made");
    home.write(".tavik/certificates/.nssdb.new-Others/notes.txt", "not NSS's");
    TempDir elsewhere;
    const std::string target = elsewhere.write("cert9.db", "someone else's database");
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), link.c_str()));
    const int lockFd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_LE(0, lockFd);
    ASSERT_EQ(0, ::flock(lockFd, LOCK_EX));

    for (const char* when : {"a first database", "an existing database"}) {
        SCOPED_TRACE(when);
        home.write(".tavik/certificates/.nssdb.new-Killed/key4.db", "half a database");
        const Container frank = container("frank", "frank-pw");
        EXPECT_EQ(0, runInChild([&] { EXPECT_EQ(0, import(frank, "frank-pw")); }));
        EXPECT_FALSE(exists(killed));
        EXPECT_TRUE(exists(locked + "/cert9.db"));
        EXPECT_TRUE(exists(foreign + "/notes.txt"));
        EXPECT_EQ("someone else's database", TempDir::read(target));
        struct stat st {};
        EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        ASSERT_EQ(0, ::mkdir(killed.c_str(), 0700));
    }
    ::close(lockFd);
}

// The disk fills after NSS stored the key of a container and before its
// certificate (a large one) fits in the certificate database: the key the
// import stored goes again, while the user's own key and certificate stay,
// and the import works once there is room.
TEST_F(DeferredNssTest, AFailedImportLeavesNoKeyWithoutItsCertificate)
{
    testpki::LeafOptions client;
    client.clientAuth = true;
    client.commonName = "gina";
    for (int i = 0; i < 3000; ++i) {
        client.dnsNames.push_back("host-" + std::to_string(i) + ".padding.example.test");
    }
    Container gina{testpki::issue(ca, client), "", ""};
    gina.p12 = testpki::pkcs12(gina.leaf, {ca}, "gina-pw");
    gina.der = gina.leaf.der();

    testsupport::NssDatabase had(nssDb());
    had.addCertificate("deferred-ca", "C,,", ca);
    const Container carol = container("carol", "carol-pw");
    had.importKeyed(carol.leaf, {ca}, "carol-pw");
    auto keys = [&] { return testsupport::runProgram("certutil", {"-K", "-d", "sql:" + nssDb()}, "\n"); };
    const testsupport::CommandResult keysBefore = keys();
    ASSERT_EQ(0, keysBefore.exitStatus) << keysBefore.output;

    // Room for the key in the key database, none for the certificate.
    const long limit = fileSize(nssDb() + "/key4.db") + 24576;
    ASSERT_GT(fileSize(nssDb() + "/cert9.db") + static_cast<long>(gina.der.size()), limit + 24576);
    EXPECT_EQ(0, runInChild([&] {
        ASSERT_TRUE(testsupport::limitFileSize(limit));
        EXPECT_NE(0, import(gina, "gina-pw"));
    }));
    const testsupport::CommandResult keysAfter = keys();
    EXPECT_EQ(keysBefore.output, keysAfter.output) << "a key without its certificate stayed";
    const testsupport::CommandResult list = testsupport::runProgram("certutil", {"-L", "-d", "sql:" + nssDb()});
    EXPECT_EQ(std::string::npos, list.output.find("gina")) << list.output;

    EXPECT_EQ(0, runInChild([&] { EXPECT_EQ(0, import(gina, "gina-pw")); }));
    const testsupport::CommandResult users = testsupport::runProgram("certutil", {"-L", "-d", "sql:" + nssDb()});
    size_t userCerts = 0;
    for (size_t at = users.output.find("u,u,u"); at != std::string::npos; at = users.output.find("u,u,u", at + 1)) {
        ++userCerts;
    }
    EXPECT_EQ(2u, userCerts) << "carol and gina, each with a key:\n" << users.output;
}

// A user without an NSS database whose gateway no PEM store vouches for:
// the verification asks NSS, which finds nothing, and nothing is made for
// it, visible or hidden. When another program makes the user's database
// later, the next import goes into that one and keeps what it held.
TEST_F(DeferredNssTest, AVerificationWithoutADatabaseMakesNothing)
{
    const Container hank = container("hank", "hank-pw");
    const testpki::Identity stranger = testpki::issue(testpki::makeCa("Stranger CA"), testpki::LeafOptions());
    const std::string certificates = home.path() + "/.tavik/certificates";
    const auto before = namesStartingWith(certificates, "");
    std::vector<std::pair<std::string, std::string>> other;
    EXPECT_EQ(0, runInChild([&] {
        CInstanceSmartPtr<CCollectiveCertStore> store;
        acquire(store, userName);
        const std::string der = stranger.der();
        unsigned int reasons = 0;
        EXPECT_NE(0, store->VerifyServerCertificate(static_cast<unsigned>(der.size()),
                                                    reinterpret_cast<const unsigned char*>(der.data()),
                                                    CERT_CONTEXT_SSL, "gateway.test", reasons,
                                                    CERT_VERIFY_REVOCATION_FALSE, false));
        EXPECT_TRUE(CNSSCertUtils::IsDatabaseOpen()) << "NSS was not asked";
        EXPECT_FALSE(CNSSCertUtils::IsDatabaseMadeEmpty());
        EXPECT_FALSE(exists(nssDb())) << "the verification made a database";
        EXPECT_TRUE(before == namesStartingWith(certificates, "")) << "the verification made something";

        testsupport::NssDatabase made(nssDb());
        made.addCertificate("deferred-ca", "C,,", ca);
        CCertificate* pCert = nullptr;
        EXPECT_EQ(0, store->ImportPKCS12(static_cast<unsigned>(hank.p12.size()),
                                         reinterpret_cast<const unsigned char*>(hank.p12.data()), "hank-pw", "", pCert,
                                         CERT_STORE_FIREFOX));
        delete pCert;
        EXPECT_TRUE(namesStartingWith(certificates, ".nssdb.new-").empty());
    }));
    const testsupport::CommandResult list = testsupport::runProgram("certutil", {"-L", "-d", "sql:" + nssDb()});
    EXPECT_NE(std::string::npos, list.output.find("deferred-ca")) << list.output;
    EXPECT_NE(std::string::npos, list.output.find("u,u,u")) << list.output;
}

}  // namespace
