// The PEM file store on real files in a temporary home: enumeration rules,
// imports (modes, names, idempotence, links refused), trust anchors and
// their revalidation, and the verdicts of its verification.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <utility>
#include <functional>
#include <list>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include "CommonCrypt/Certificates/CFileCertStore.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/FullDisk.h"
#include "support/OpenSslCommand.h"
#include "support/TempCertHome.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// From here on the kernel kills this process (SIGSYS) at its first rename,
// whichever call asks for it: the moment a writer that renames its file into
// place has made its copy and not yet renamed it. For a child only.
bool dieAtTheFirstRename()
{
    const struct rlimit noCore = {0, 0};
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    const struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::setrlimit(RLIMIT_CORE, &noCore) == 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The regular files under dir (at any depth) whose bytes hold text.
std::set<std::string> filesHolding(const std::string& dir, const std::string& text)
{
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && !entry.is_symlink() &&
            TempDir::read(entry.path().string()).find(text) != std::string::npos) {
            found.insert(entry.path().string());
        }
    }
    return found;
}

class FileCertStoreTest : public ::testing::Test, protected TempCertHome {
protected:
    void SetUp() override
    {
        root = home.path() + "/.tavik/certificates/";
        ca = testpki::makeCa("Store Test CA");
    }

    std::unique_ptr<CFileCertStore> store(uint32_t bits = CERT_STORE_PEM_USER)
    {
        long rc = -1;
        auto s = std::make_unique<CFileCertStore>(rc, "", bits);
        EXPECT_EQ(0, rc);
        return s;
    }

    struct Verdict {
        long status;
        unsigned int reasons;
    };
    // verifiedName: the name the caller says it already found in the leaf.
    Verdict verify(CFileCertStore& s, const testpki::Identity& leaf, const std::vector<const testpki::Identity*>& sent = {},
                   const char* host = "gateway.test", const char* verifiedName = "")
    {
        CVerificationRequest request;
        request.verifiedServerName = verifiedName;
        for (const testpki::Identity* id : sent) {
            const std::string der = id->der();
            request.intermediates.emplace_back(der.begin(), der.end());
        }
        const std::string der = leaf.der();
        unsigned int reasons = 0;
        long status = s.VerifyServerCertificate(static_cast<unsigned int>(der.size()),
                                                reinterpret_cast<const unsigned char*>(der.data()), CERT_CONTEXT_SSL,
                                                host, reasons, CERT_VERIFY_REVOCATION_FALSE, false, &request);
        return {status, reasons};
    }

    static std::vector<unsigned char> pkcs12(const testpki::Identity& leaf, const std::vector<testpki::Identity>& cas,
                                             const std::string& password)
    {
        const std::string bytes = testpki::pkcs12(leaf, cas, password);
        return std::vector<unsigned char>(bytes.begin(), bytes.end());
    }

    std::string root;
    testpki::Identity ca;
};

TEST_F(FileCertStoreTest, EnumerationTakesPairedPemAndCrtFilesOnly)
{
    testpki::LeafOptions clientOptions;
    clientOptions.clientAuth = true;
    testpki::Identity a = testpki::issue(ca, clientOptions);
    testpki::Identity b = testpki::issue(ca, clientOptions);
    testpki::Identity c = testpki::issue(ca, clientOptions);
    home.write(".tavik/certificates/client/A.PEM", a.certPem());
    home.write(".tavik/certificates/client/private/A.key", a.keyPem());
    home.write(".tavik/certificates/client/B.pem", b.certPem());  // no key: skipped
    home.write(".tavik/certificates/client/C.cer", c.certPem());  // not a certificate file name
    home.write(".tavik/certificates/client/private/C.key", c.keyPem());
    home.write(".tavik/certificates/client/junk.crt", "-----BEGIN CERTIFICATE-----\nnot base64\n");
    home.write(".tavik/certificates/client/private/junk.key", "x");
    auto s = store();
    testsupport::CapturedLog log;

    std::list<CCertificate*> certs;
    EXPECT_EQ(0, s->Enumerate(CERT_TYPE_ENDENTITY, certs));
    ASSERT_EQ(1u, certs.size());
    std::string thumbprint;
    certs.front()->GetFingerprint(thumbprint, HASH_SHA1);
    EXPECT_EQ(a.sha1(), thumbprint);
    eCertType type = CERT_TYPE_INVALID;
    EXPECT_EQ(0, certs.front()->GetCertType(type));
    EXPECT_EQ(CERT_TYPE_ENDENTITY, type);
    s->FreeCertList(certs);

    const struct {
        eCertType type;
        long status;
    } cases[] = {
        {CERT_TYPE_SERVER, CERTSTORE_ERROR_CERT_NOT_FOUND},
        {CERT_TYPE_ROOT, CERTIFICATE_ERROR_BAD_PARAMETER},
        {CERT_TYPE_INVALID, CERTSTORE_ERROR_BAD_PARAMETER},
        {CERT_TYPE_CA, CERTSTORE_ERROR_CERT_NOT_FOUND},
    };
    home.write(".tavik/certificates/ca/readme.txt", "no certificates here");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.status, s->Enumerate(c.type, certs));
        EXPECT_TRUE(certs.empty());
    }
    EXPECT_TRUE(log.has("Could not acquire any X509 certificates in the " + root + "ca/ directory."));
    // A CA file holding only a key adds no anchor yet was read: found, with
    // nothing listed, and nothing said about converting it.
    home.write(".tavik/certificates/ca/only-a-key.pem", ca.keyPem());
    log.clear();
    EXPECT_EQ(0, s->Enumerate(CERT_TYPE_CA, certs));
    EXPECT_TRUE(certs.empty());
    EXPECT_FALSE(log.has("failed to convert file"));
    // Server files have no key: they are server certificates whatever they are.
    home.write(".tavik/certificates/server/ca-itself.pem", ca.certPem());
    EXPECT_EQ(0, s->Enumerate(CERT_TYPE_SERVER, certs));
    ASSERT_EQ(1u, certs.size());
    EXPECT_EQ(0, certs.front()->GetCertType(type));
    EXPECT_EQ(CERT_TYPE_SERVER, type);
    s->FreeCertList(certs);
}

TEST_F(FileCertStoreTest, AnUnknownUserHasNoStore)
{
    long rc = 0;
    {
        // Not even in a home given by the seam: there is nobody to own its files.
        CFileCertStore inSeamHome(rc, "no-such-user-quillon", CERT_STORE_PEM_USER);
        EXPECT_EQ(CERTSTORE_ERROR_CERTSTORE_NOT_FOUND, rc);
    }
    unsetenv("QUILLON_TEST_HOME");
    TestSeams::Reload();
    CFileCertStore s(rc, "no-such-user-quillon", CERT_STORE_PEM_USER);
    EXPECT_EQ(CERTSTORE_ERROR_CERTSTORE_NOT_FOUND, rc);
    CFileCertStore machine(rc, "no-such-user-quillon", CERT_STORE_PEM_MACHINE);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(opt.path() + "/.tavik/certificates/", machine.GetStoreLocation());
}

TEST_F(FileCertStoreTest, ImportWritesPrivateFilesOnceAndKeepsTheChainOutOfTheAnchors)
{
    testpki::LeafOptions interOptions;
    interOptions.ca = true;
    interOptions.commonName = "Import Intermediate";
    testpki::Identity inter = testpki::issue(ca, interOptions);
    testpki::LeafOptions clientOptions;
    clientOptions.clientAuth = true;
    testpki::Identity client = testpki::issue(inter, clientOptions);
    const auto bytes = pkcs12(client, {inter}, "p12pass");
    home.write(".tavik/vpn/keep", "");  // a sibling of the store that is not ours to change
    ::chmod((home.path() + "/.tavik").c_str(), 0755);
    auto s = store();

    CCertificate* pCert = nullptr;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PKCS12_PASSWORD,
              s->ImportPKCS12(static_cast<unsigned>(bytes.size()), bytes.data(), "wrong", "", pCert));
    EXPECT_EQ(nullptr, pCert);
    EXPECT_FALSE(exists(root + "client"));

    const std::string name = lower(client.sha1());
    const std::string keyFile = root + "client/private/" + name + ".key";
    pid_t gone = -1;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            // A key left by an earlier writer that was killed goes with the
            // next write of that key; one whose writer still runs stays.
            gone = fork();
            if (gone == 0) {
                _exit(0);
            }
            ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
            home.write(".tavik/certificates/client/private/" + name + ".key.tmp" + std::to_string(gone), "KEY");
            home.write(".tavik/certificates/client/private/" + name + ".key.tmp" + std::to_string(getpid()), "KEY");
        }
        ASSERT_EQ(0, s->ImportPKCS12(static_cast<unsigned>(bytes.size()), bytes.data(), "p12pass", "", pCert));
        if (round == 1) {
            EXPECT_FALSE(exists(keyFile + ".tmp" + std::to_string(gone)));
            EXPECT_TRUE(exists(keyFile + ".tmp" + std::to_string(getpid())));
            EXPECT_EQ(0, ::unlink((keyFile + ".tmp" + std::to_string(getpid())).c_str()));
        }
        std::unique_ptr<CCertificate> imported(pCert);
        pCert = nullptr;
        EXPECT_EQ(0644u, modeOf(root + "client/" + name + ".pem"));
        EXPECT_EQ(0600u, modeOf(root + "client/private/" + name + ".key"));
        EXPECT_EQ(0644u, modeOf(root + "client/chain/" + lower(inter.sha1()) + ".pem"));
        for (const char* dir : {"client", "client/private", "client/chain"}) {
            EXPECT_EQ(0700u, modeOf(root + dir)) << dir;
        }
        EXPECT_FALSE(exists(root + "ca"));
        EXPECT_EQ(0755u, modeOf(home.path() + "/.tavik"));
    }
    // Nothing else (no temporary file) was left behind.
    std::list<CCertificate*> certs;
    EXPECT_EQ(0, s->Enumerate(CERT_TYPE_ENDENTITY, certs));
    ASSERT_EQ(1u, certs.size());

    // The chain presented still holds the intermediate ...
    home.write(".tavik/certificates/ca/root.pem", ca.certPem());
    std::list<CCertificate*> chain;
    EXPECT_EQ(0, s->GetCertChain(certs.front(), chain));
    EXPECT_EQ(3u, chain.size());
    s->FreeCertList(chain);
    s->FreeCertList(certs);
    ::unlink((root + "ca/root.pem").c_str());
    // Without anchors, and with an intermediate that does not decode, the
    // chain is still built; both are logged.
    {
        testsupport::CapturedLog log;
        const unsigned char junk[] = {0x30, 0x03, 0x01, 0x02};
        ASSERT_EQ(0, s->AddVerificationCertificate(sizeof junk, junk));
        ASSERT_EQ(0, s->Enumerate(CERT_TYPE_ENDENTITY, certs));
        ASSERT_EQ(1u, certs.size());
        EXPECT_EQ(0, s->GetCertChain(certs.front(), chain));
        EXPECT_EQ(2u, chain.size());
        s->FreeCertList(chain);
        s->FreeCertList(certs);
        s->ClearVerificationCertificates();
        EXPECT_TRUE(log.has("Invoked Function: enumerateCert\n"));
        EXPECT_TRUE(log.has("Invoked Function: COpenSSLCertUtils::GetX509FromDER\n"));
    }

    // ... but a server certificate from that intermediate is not trusted.
    testpki::Identity server = testpki::issue(inter, testpki::LeafOptions{});
    Verdict v = verify(*s, server);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, v.status);
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED), v.reasons);
}

TEST_F(FileCertStoreTest, ALinkInPlaceOfAStoreDirectoryIsRefused)
{
    TempDir elsewhere;
    home.write(".tavik/certificates/.keep", "");
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), (root + "client").c_str()));
    testpki::LeafOptions clientOptions;
    clientOptions.clientAuth = true;
    testpki::Identity client = testpki::issue(ca, clientOptions);
    const auto bytes = pkcs12(client, {}, "p");
    auto s = store();
    CCertificate* pCert = nullptr;
    testsupport::CapturedLog log;
    EXPECT_NE(0, s->ImportPKCS12(static_cast<unsigned>(bytes.size()), bytes.data(), "p", "", pCert));
    EXPECT_EQ(nullptr, pCert);
    EXPECT_FALSE(exists(elsewhere.path() + "/private"));
    EXPECT_TRUE(log.has("Failed to create client cert import path: " + root + "client/"));
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), (root + "server").c_str()));
    const std::string serverDer = testpki::issue(ca, testpki::LeafOptions{}).der();
    EXPECT_NE(0, s->ImportCertificate(std::vector<unsigned char>(serverDer.begin(), serverDer.end()), "",
                                      CERT_TYPE_SERVER, nullptr));
    EXPECT_TRUE(log.has("Failed to create server cert import path: " + root + "server/"));
    // A role other than server is no single-certificate import.
    const std::string caDer = ca.der();
    EXPECT_EQ(CERTSTORE_ERROR_NOT_IMPLEMENTED,
              s->ImportCertificate(std::vector<unsigned char>(caDer.begin(), caDer.end()), "", CERT_TYPE_CA, nullptr));
}

// Every regular file below the store's root, by its path from there.
std::set<std::string> storeFiles(const std::string& root)
{
    std::set<std::string> files;
    std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        DIR* listing = ::opendir((root + relative).c_str());
        while (listing != nullptr) {
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                break;
            }
            const std::string name = entry->d_name;
            struct stat st {};
            if (name == "." || name == ".." || ::lstat((root + relative + name).c_str(), &st) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                walk(relative + name + "/");
            } else {
                files.insert(relative + name);
            }
        }
        if (listing != nullptr) {
            ::closedir(listing);
        }
    };
    walk("");
    return files;
}

// The disk fills in the middle of an import: at the leaf's certificate (its
// key written), or at a chain certificate (key and leaf written). Files are
// limited in size for the importing child alone, so each write beyond the
// limit fails as on a full disk; whatever the import wrote goes again.
TEST_F(FileCertStoreTest, AnImportThatCannotFinishLeavesTheStoreAsItWas)
{
    testpki::LeafOptions interOptions;
    interOptions.ca = true;
    interOptions.commonName = "Import Intermediate";
    interOptions.rsaBits = 4096;
    for (int i = 0; i < 40; ++i) {
        interOptions.dnsNames.push_back("name-" + std::to_string(i) + ".intermediate.example.test");
    }
    testpki::Identity inter = testpki::issue(ca, interOptions);
    testpki::LeafOptions clientOptions;
    clientOptions.clientAuth = true;
    clientOptions.key = testpki::KeyKind::Ec;
    testpki::Identity client = testpki::issue(inter, clientOptions);
    const auto bytes = pkcs12(client, {inter}, "p12pass");
    const std::string name = lower(client.sha1());
    const std::string keyFile = root + "client/private/" + name + ".key";
    const std::string leafFile = root + "client/" + name + ".pem";
    const std::string chainFile = root + "client/chain/" + lower(inter.sha1()) + ".pem";

    // The sizes the store writes, from an import that finishes.
    {
        auto s = store();
        CCertificate* pCert = nullptr;
        ASSERT_EQ(0, s->ImportPKCS12(static_cast<unsigned>(bytes.size()), bytes.data(), "p12pass", "", pCert));
        delete pCert;
    }
    const long keySize = testsupport::fileSize(keyFile);
    const long leafSize = testsupport::fileSize(leafFile);
    const long chainSize = testsupport::fileSize(chainFile);
    ASSERT_LT(keySize, leafSize);
    ASSERT_LT(std::max(keySize, leafSize), chainSize);
    for (const std::string& path : {keyFile, leafFile, chainFile}) {
        ASSERT_EQ(0, ::unlink(path.c_str()));
    }
    // A certificate the user had before the import is not the import's to take.
    home.write(".tavik/certificates/client/chain/kept.pem", ca.certPem());

    struct Case {
        const char* where;
        long limit;
    };
    for (const Case& c : {Case{"at the leaf", keySize + 1}, Case{"at the chain", std::max(keySize, leafSize) + 1}}) {
        SCOPED_TRACE(c.where);
        const pid_t child = fork();
        ASSERT_LE(0, child);
        if (child == 0) {
            long rc = testsupport::limitFileSize(c.limit) ? 0 : -1;
            CFileCertStore s(rc, "", CERT_STORE_PEM_USER);
            CCertificate* pCert = nullptr;
            rc = rc != 0 ? 0 : s.ImportPKCS12(static_cast<unsigned>(bytes.size()), bytes.data(), "p12pass", "", pCert);
            _exit(rc != 0 && pCert == nullptr ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the import did not fail: " << status;
        EXPECT_EQ(std::set<std::string>{"client/chain/kept.pem"}, storeFiles(root));
    }
}

// A writer killed between naming its file and the rename leaves a whole copy
// under a hidden name; the store removes such copies of its own when a
// process first opens it, and nothing of anyone else's.
TEST_F(FileCertStoreTest, CopiesLeftByAKilledWriterGoWhenTheStoreOpens)
{
    const std::string name = "0123456789abcdef0123456789abcdef01234567";
    home.write(".tavik/certificates/client/private/." + name + ".key.k3v9q0zz", "half a key");
    home.write(".tavik/certificates/client/." + name + ".pem.abcdefgh", "a certificate");
    home.write(".tavik/certificates/server/.other.pem.zz00zz00", "a certificate");
    // Not names the store makes, and one a writer still holds.
    home.write(".tavik/certificates/client/private/.keep", "kept");
    home.write(".tavik/certificates/client/private/" + name + ".key.abcdefgh", "kept");
    const std::string live = home.write(".tavik/certificates/client/private/.live.key.live0001", "kept");
    const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, liveFd);
    ASSERT_EQ(0, ::flock(liveFd, LOCK_EX));
    // A role directory that is a link is not followed.
    TempDir elsewhere;
    elsewhere.write(".elsewhere.pem.abcdefgh", "not the store's");
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), (root + "ca").c_str()));

    store();

    EXPECT_EQ((std::set<std::string>{"client/private/.keep", "client/private/" + name + ".key.abcdefgh",
                                     "client/private/.live.key.live0001", "ca"}),
              storeFiles(root));
    EXPECT_EQ("not the store's", TempDir::read(elsewhere.path() + "/.elsewhere.pem.abcdefgh"));
    ::close(liveFd);
}

// A process killed after it made a copy of a private key and before the copy
// took its place leaves the key under no name but its own: nothing is left
// for a sweep, so no later run, one that never opens the store included,
// finds the key anywhere else. The import is killed at its first rename:
// with no key there yet, with the same key there, and with another file in
// the key's place.
TEST_F(FileCertStoreTest, AKeyNeverOutlivesItsWriterUnderASecondName)
{
    testpki::LeafOptions clientOptions;
    clientOptions.clientAuth = true;
    const testpki::Identity client = testpki::issue(ca, clientOptions);
    const auto bytes = pkcs12(client, {ca}, "p12pass");
    const std::string keyFile = root + "client/private/" + lower(client.sha1()) + ".key";
    auto import = [&] {
        auto s = store();
        CCertificate* pCert = nullptr;
        const long rc = s->ImportPKCS12(static_cast<unsigned>(bytes.size()), bytes.data(), "p12pass", "", pCert);
        delete pCert;
        return rc;
    };
    // The key's bytes as the store writes them.
    ASSERT_EQ(0, import());
    const std::string key = TempDir::read(keyFile);
    ASSERT_NE(std::string::npos, key.find("PRIVATE KEY")) << key;

    const struct {
        const char* before;
        std::function<void()> prepare;
    } cases[] = {
        {"no key yet", [&] { std::filesystem::remove_all(root); }},
        {"the same key", [] {}},
        {"another file in the key's place",
         [&] {
             ASSERT_EQ(0, ::unlink(keyFile.c_str()));
             home.write(".tavik/certificates/client/private/" + lower(client.sha1()) + ".key", "not this key");
             ASSERT_EQ(0, ::chmod(keyFile.c_str(), 0600));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        c.prepare();
        const pid_t child = fork();
        ASSERT_LE(0, child);
        if (child == 0) {
            auto s = store();
            CCertificate* pCert = nullptr;
            if (dieAtTheFirstRename()) {
                s->ImportPKCS12(static_cast<unsigned>(bytes.size()), bytes.data(), "p12pass", "", pCert);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "the import was not killed at a rename: "
                                                                       << status;
        const std::set<std::string> holding = filesHolding(home.path(), key);
        EXPECT_TRUE(holding.empty() || holding == std::set<std::string>{keyFile})
            << "the key is left under a second name: " << *holding.rbegin();
    }
    // A run that opens the store and imports again ends with the key once.
    ASSERT_EQ(0, import());
    EXPECT_EQ(std::set<std::string>{keyFile}, filesHolding(home.path(), key));
    EXPECT_EQ(0600u, modeOf(keyFile));
}

// A private key signs only when it is the user's own file in the user's own
// private directory, neither of them a link nor writable by anyone else.
// Each case starts from a store whose key signs, then changes one thing.
TEST_F(FileCertStoreTest, AKeySomeoneElseCouldHavePutThereNeverSigns)
{
    testpki::LeafOptions clientOptions;
    clientOptions.clientAuth = true;
    testpki::Identity client = testpki::issue(ca, clientOptions);
    const std::string privateDir = root + "client/private";
    const std::string key = privateDir + "/client.key";
    const bool bRoot = ::geteuid() == 0;
    TempDir elsewhere;
    auto moveAway = [&](const std::string& path) {
        const std::string target = elsewhere.file(std::to_string(::random()));
        ASSERT_EQ(0, ::rename(path.c_str(), target.c_str()));
        ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* logged;  // nullptr: the key signs
        bool bNeedsRoot;
    };
    const std::vector<Case> cases = {
        {"the user's own key", [] {}, nullptr, false},
        {"a link to a key", [&] { moveAway(key); }, "a link", false},
        {"a key of another user", [&] { ASSERT_EQ(0, ::chown(key.c_str(), 65534, 65534)); }, "another user", true},
        {"a key the group may write", [&] { ASSERT_EQ(0, ::chmod(key.c_str(), 0620)); }, "group or others may write",
         false},
        {"a key others may write", [&] { ASSERT_EQ(0, ::chmod(key.c_str(), 0602)); }, "group or others may write",
         false},
        {"a FIFO in its place",
         [&] {
             ASSERT_EQ(0, ::unlink(key.c_str()));
             ASSERT_EQ(0, ::mkfifo(key.c_str(), 0600));
         },
         "not a regular file", false},
        {"a directory in its place",
         [&] {
             ASSERT_EQ(0, ::unlink(key.c_str()));
             ASSERT_EQ(0, ::mkdir(key.c_str(), 0700));
         },
         "not a regular file", false},
        {"a private directory that is a link", [&] { moveAway(privateDir); }, "a link", false},
        {"a private directory of another user", [&] { ASSERT_EQ(0, ::chown(privateDir.c_str(), 65534, 65534)); },
         "belongs to someone else", true},
        {"a private directory others may write", [&] { ASSERT_EQ(0, ::chmod(privateDir.c_str(), 0777)); },
         "others may write", false},
    };
    const std::vector<uint8_t> digest(32, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bNeedsRoot && !bRoot) {
            continue;  // only root can give a file away
        }
        testsupport::runProgram("rm", {"-rf", root + "client"});
        home.write(".tavik/certificates/client/client.pem", client.certPem());
        home.write(".tavik/certificates/client/private/client.key", client.keyPem());
        ASSERT_EQ(0, ::chmod(privateDir.c_str(), 0700));
        ASSERT_EQ(0, ::chmod(key.c_str(), 0600));
        c.change();
        auto s = store();
        std::list<CCertificate*> certs;
        ASSERT_EQ(0, s->Enumerate(CERT_TYPE_ENDENTITY, certs));
        ASSERT_EQ(1u, certs.size());
        testsupport::CapturedLog log;
        std::vector<uint8_t> signature(256);
        uint32_t length = 256;
        const long rc =
            certs.front()->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1);
        if (c.logged == nullptr) {
            EXPECT_EQ(0, rc);
        } else {
            EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, rc);
            EXPECT_TRUE(log.has("Refusing the private key")) << c.logged;
            EXPECT_TRUE(log.has(c.logged));
        }
        s->FreeCertList(certs);
    }
}

// Running privileged for a user, the user's store signs with the user's own
// keys, never with one of root's placed among them.
TEST_F(FileCertStoreTest, APrivilegedRunSignsOnlyWithTheUsersKeys)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act for another user";
    }
    testpki::LeafOptions clientOptions;
    clientOptions.clientAuth = true;
    testpki::Identity client = testpki::issue(ca, clientOptions);
    home.write(".tavik/certificates/client/client.pem", client.certPem());
    const std::string key = home.write(".tavik/certificates/client/private/client.key", client.keyPem());
    // The home is the user's: the run reaches it with the user's identity.
    ASSERT_EQ(0, testsupport::runProgram("chown", {"-R", "65534:65534", home.path()}).exitStatus);
    ASSERT_EQ(0, ::chmod(key.c_str(), 0600));
    const std::vector<uint8_t> digest(32, 7);
    for (const uid_t keyOwner : {65534u, 0u}) {
        SCOPED_TRACE(keyOwner);
        ASSERT_EQ(0, ::chown(key.c_str(), keyOwner, keyOwner));
        long rc = -1;
        CFileCertStore s(rc, "nobody", CERT_STORE_PEM_USER);
        ASSERT_EQ(0, rc);
        std::list<CCertificate*> certs;
        ASSERT_EQ(0, s.Enumerate(CERT_TYPE_ENDENTITY, certs));
        ASSERT_EQ(1u, certs.size());
        std::vector<uint8_t> signature(256);
        uint32_t length = 256;
        EXPECT_EQ(keyOwner == 0 ? static_cast<long>(CERTIFICATE_ERROR_PROVIDER_ERROR) : 0L,
                  certs.front()->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
        s.FreeCertList(certs);
    }
}

TEST_F(FileCertStoreTest, AnchorsFollowTheirDirectories)
{
    testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions{});
    auto s = store();
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED), verify(*s, leaf).reasons);

    home.write(".tavik/certificates/ca/added.pem", ca.certPem());
    EXPECT_EQ(0, verify(*s, leaf).status);
    ::unlink((root + "ca/added.pem").c_str());
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED), verify(*s, leaf).reasons);

    // A CA file of three certificates gives three anchors.
    testpki::Identity second = testpki::makeCa("Second CA");
    testpki::Identity third = testpki::makeCa("Third CA");
    home.write(".tavik/certificates/ca/three.crt", ca.certPem() + second.certPem() + third.certPem());
    for (const testpki::Identity* issuer : {&ca, &second, &third}) {
        EXPECT_EQ(0, verify(*s, testpki::issue(*issuer, testpki::LeafOptions{})).status);
    }
    ::unlink((root + "ca/three.crt").c_str());

    // The machine's directories count only while nobody but their owner can write them.
    const std::string machineCa = opt.path() + "/.tavik/certificates/ca";
    opt.write(".tavik/certificates/ca/machine.pem", ca.certPem());
    const std::string etcCerts = etc.path() + "/ssl/certs";
    etc.write("ssl/certs/" + second.hashedName(), second.certPem());
    for (const std::string& dir : {machineCa, etcCerts}) {
        SCOPED_TRACE(dir);
        const testpki::Identity& issuer = dir == machineCa ? ca : second;
        testpki::Identity served = testpki::issue(issuer, testpki::LeafOptions{});
        ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
        EXPECT_EQ(0, verify(*s, served).status);
        ASSERT_EQ(0, ::chmod(dir.c_str(), 0775));
        EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED), verify(*s, served).reasons);
        ASSERT_EQ(0, ::chmod(dir.c_str(), 0757));
        EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED), verify(*s, served).reasons);
        ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    }
    setenv("QUILLON_TEST_MACHINE_CA_OWNER", std::to_string(::geteuid() + 1).c_str(), 1);
    TestSeams::Reload();
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED),
              verify(*s, testpki::issue(ca, testpki::LeafOptions{})).reasons);
}

TEST_F(FileCertStoreTest, VerdictsOfTheStore)
{
    home.write(".tavik/certificates/ca/root.pem", ca.certPem());
    testpki::LeafOptions expired;
    expired.notBeforeOffset = -7200;
    expired.notAfterOffset = -3600;
    testpki::Identity selfSigned = testpki::selfSigned(testpki::LeafOptions{});
    testpki::Identity leafAnchor = testpki::issue(testpki::makeCa("Elsewhere"), testpki::LeafOptions{});
    home.write(".tavik/certificates/ca/self.pem", selfSigned.certPem());
    home.write(".tavik/certificates/ca/leaf.pem", leafAnchor.certPem());
    testpki::Identity forged = testpki::issue(ca, testpki::LeafOptions{});
    // The same name and key under another issuer's signature.
    testpki::Identity impostor = testpki::issue(testpki::makeCa("Store Test CA"), testpki::LeafOptions{});
    // Only a common name, with a NUL inside: the store alone must see the mismatch.
    testpki::LeafOptions nulName;
    nulName.commonName = std::string("gateway.test\0.evil", 18);
    nulName.dnsNames.clear();
    nulName.ipAddresses.clear();
    // No alternative name and no common name: nothing to check the name against.
    testpki::LeafOptions nameless = nulName;
    nameless.commonName.clear();
    // Address entries alone: the store hands the common name to the matcher.
    testpki::LeafOptions addressOnly;
    addressOnly.dnsNames.clear();
    auto s = store();

    const struct {
        const char* name;
        testpki::Identity leaf;
        const char* host;
        long status;
        unsigned int reasons;
        const char* verifiedName;  // found in the leaf by the caller before
    } cases[] = {
        {"trusted", testpki::issue(ca, testpki::LeafOptions{}), "gateway.test", 0, 0, nullptr},
        {"wrong name", testpki::issue(ca, testpki::LeafOptions{}), "other.test", CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
         CERT_CONFIRM_NAME_MISMATCH, nullptr},
        {"expired", testpki::issue(ca, expired), "gateway.test", CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
         CERT_CONFIRM_EXPIRED, nullptr},
        {"self-signed anchor", selfSigned, "gateway.test", 0, 0, nullptr},
        {"leaf placed among the anchors", leafAnchor, "gateway.test", 0, 0, nullptr},
        {"bad signature", impostor, "gateway.test", CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, 0, nullptr},
        {"common name with a NUL inside", testpki::issue(ca, nulName), "gateway.test",
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CERT_CONFIRM_NAME_MISMATCH, nullptr},
        {"no name at all", testpki::issue(ca, nameless), "gateway.test", CERTIFICATE_ERROR_BAD_PARAMETER, 0, nullptr},
        {"address entries and the common name", testpki::issue(ca, addressOnly), "gateway.test", 0, 0, nullptr},
        // A name the caller found stands for that name only.
        {"wrong name, another one found before", testpki::issue(ca, testpki::LeafOptions{}), "other.test",
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CERT_CONFIRM_NAME_MISMATCH, "gateway.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Verdict v = verify(*s, c.leaf, {}, c.host, c.verifiedName != nullptr ? c.verifiedName : "");
        EXPECT_EQ(c.status, v.status);
        EXPECT_EQ(c.reasons, v.reasons);
    }
    // A chain error without a finding is logged with OpenSSL's own code and
    // text, once under the store's verification.
    testsupport::CapturedLog log;
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, verify(*s, impostor).status);
    const std::string signatureFailure = "Invoked Function: X509_verify_cert\nReturn Code: " +
                                         std::to_string(X509_V_ERR_CERT_SIGNATURE_FAILURE) + " (0x0000000" +
                                         std::to_string(X509_V_ERR_CERT_SIGNATURE_FAILURE) + ")";
    EXPECT_TRUE(log.has(signatureFailure));
    EXPECT_TRUE(log.has("certificate signature failure"));
    EXPECT_EQ(1u, log.count("Invoked Function: CFileCertificate::Verify\n"));
}

}  // namespace

// Without an anchor for a chain the store can only find it untrusted, and a
// chain it found nothing else wrong with is not walked again: every answer
// must still be the one a full walk gives, whatever was asked before.
TEST_F(FileCertStoreTest, AnUnanchoredChainIsJudgedAsAFullWalkWould)
{
    // Root, upper and lower intermediate, leaf: the walk never reaches the
    // root, and judges the dates of everything below the highest certificate.
    const testpki::Identity root = testpki::makeCa("Unanchored Root");
    testpki::LeafOptions caOptions;
    caOptions.ca = true;
    caOptions.commonName = "Unanchored Upper";
    const testpki::Identity upper = testpki::issue(root, caOptions);
    caOptions.commonName = "Unanchored Intermediate";
    const testpki::Identity inter = testpki::issue(upper, caOptions);
    const testpki::Identity staleInter = testpki::expiredCopy(inter, upper);
    const testpki::Identity leaf = testpki::issue(inter, testpki::LeafOptions{});
    // The intermediate's name on another key: the leaf's signature does not hold.
    const testpki::Identity forger = testpki::issue(upper, caOptions);
    const testpki::Identity forged = testpki::issue(forger, testpki::LeafOptions{});
    auto s = store();

    struct Case {
        const char* name;
        const testpki::Identity* leaf;
        const testpki::Identity* sent;
        const char* host;
        std::list<std::string> pins;
        long status;
        unsigned int reasons;
    };
    // The status and reasons of the case's chain, judged now.
    auto judge = [&](const Case& c) {
        CVerificationRequest request;
        for (const testpki::Identity* pSent : {c.sent, &upper}) {
            const std::string sent = pSent->der();
            request.intermediates.emplace_back(sent.begin(), sent.end());
        }
        request.pins = c.pins;
        const std::string der = c.leaf->der();
        unsigned int reasons = 0;
        const long status = s->VerifyServerCertificate(static_cast<unsigned int>(der.size()),
                                                       reinterpret_cast<const unsigned char*>(der.data()),
                                                       CERT_CONTEXT_SSL, c.host, reasons,
                                                       CERT_VERIFY_REVOCATION_FALSE, false, &request);
        return std::make_pair(status, reasons);
    };
    auto verifyCase = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        const auto judged = judge(c);
        EXPECT_EQ(c.status, judged.first);
        EXPECT_EQ(c.reasons, judged.second);
    };
    const unsigned int untrusted = CERT_CONFIRM_UNTRUSTED;
    const long askUser = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER;
    const Case clean{"untrusted only", &leaf, &inter, "gateway.test", {}, askUser, untrusted};
    const Case cases[] = {
        clean,
        {"another server name of the same length", &leaf, &inter, "gateway.fake", {},
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, untrusted | CERT_CONFIRM_NAME_MISMATCH},
        {"an expired intermediate", &leaf, &staleInter, "gateway.test", {}, askUser, untrusted | CERT_CONFIRM_EXPIRED},
        {"a leaf the intermediate never signed", &forged, &inter, "gateway.test", {},
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, untrusted},
        {"a pin nothing matches", &leaf, &inter, "gateway.test", {std::string(128, '0')},
         CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, untrusted | CERT_CONFIRM_PIN_FAILED},
    };
    // Each right after the clean chain was judged, and again after itself.
    for (const Case& c : cases) {
        verifyCase(clean);
        verifyCase(c);
        verifyCase(c);
    }

    // A chain judged while valid is judged again once a certificate of it
    // expired. The leaf is made just before it is judged valid, and judged
    // expired once its last second is past, however slow the machine: one
    // too slow to judge it within its life gets a longer-lived leaf.
    testpki::LeafOptions shortLived;
    testpki::Identity brief;
    time_t issuedBy = 0;
    for (shortLived.notAfterOffset = 5;; shortLived.notAfterOffset *= 2) {
        const time_t issuedAt = ::time(nullptr);
        brief = testpki::issue(inter, shortLived);
        issuedBy = ::time(nullptr);
        const Case valid{"short-lived leaf, valid", &brief, &inter, "gateway.test", {}, askUser, untrusted};
        const auto judged = judge(valid);
        if (::time(nullptr) < issuedAt + shortLived.notAfterOffset) {
            SCOPED_TRACE(valid.name);
            EXPECT_EQ(valid.status, judged.first);
            EXPECT_EQ(valid.reasons, judged.second);
            break;
        }
        ASSERT_LT(shortLived.notAfterOffset, 86400) << "no leaf was judged within its life";
    }
    while (::time(nullptr) <= issuedBy + shortLived.notAfterOffset + 1) {
        ::sleep(1);
    }
    verifyCase({"short-lived leaf, expired", &brief, &inter, "gateway.test", {}, askUser,
                untrusted | CERT_CONFIRM_EXPIRED});

    // An anchor added since counts at once.
    home.write(".tavik/certificates/ca/root.pem", root.certPem());
    verifyCase({"anchored now", &leaf, &inter, "gateway.test", {}, 0, 0});
}
