// A privileged run working on another user's PEM store reaches only what
// that user could reach, and what it makes is the user's. The tests run as
// root for the account "nobody": the user has planted, at each name the
// store touches, a link into a tree only root may enter, a hard link to
// root's file, a FIFO or a link to a missing name in root's directory; a
// user-side process also swaps the store's directories while root imports.
// Root's tree is watched by inotify: nothing of it may be opened, read,
// written, changed or made, no run may crash or hang, and everything made
// under the home belongs to the user.
#include "CommonCrypt/Certificates/CFileCertStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ftw.h>
#include <functional>
#include <gtest/gtest.h>
#include <list>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CFileCertificate.h"
#include "TestSeams.h"
#include "support/CaptureLogger.h"
#include "support/ChildRun.h"
#include "support/PausePoint.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/UserAccount.h"

namespace {

const char kUser[] = "nobody";



using testsupport::Account;
using testsupport::account;
using testsupport::makeDir;

void writeFile(const std::string& path, const std::string& bytes, const Account& owner, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_LE(0, fd) << path;
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    ASSERT_EQ(0, fchown(fd, owner.uid, owner.gid));
    ASSERT_EQ(0, fchmod(fd, mode));
    close(fd);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A directory only root may enter, laid out like a store (so that a run led
// into it finds every directory it would write), holding root's certificate
// and key files and a FIFO; every directory and file of it watched.
class RootsTree {
public:
    explicit RootsTree(const std::string& dir) : m_dir(dir)
    {
        const testpki::Identity ca = testpki::makeCa("Root's own CA", testpki::KeyKind::Ec);
        makeDir(m_dir, Account{}, 0700);
        for (const char* sub : {"/tavik", "/tavik/certificates", "/tavik/certificates/client",
                                "/tavik/certificates/client/private", "/tavik/certificates/client/chain",
                                "/tavik/certificates/ca", "/tavik/certificates/server"}) {
            makeDir(m_dir + sub, Account{}, 0700);
            m_dirs.push_back(m_dir + sub);
        }
        m_dirs.push_back(m_dir);
        for (const char* sub : {"/tavik/certificates/ca/anchor.pem", "/tavik/certificates/client/chain/chain.pem",
                                "/tavik/certificates/client/root.pem", "/secret.pem"}) {
            writeFile(m_dir + sub, ca.certPem(), Account{}, 0600);
            m_files.push_back(m_dir + sub);
        }
        writeFile(m_dir + "/tavik/certificates/client/private/root.key", ca.keyPem(), Account{}, 0600);
        m_files.push_back(m_dir + "/tavik/certificates/client/private/root.key");
        EXPECT_EQ(0, mkfifo(fifo().c_str(), 0600));
        m_files.push_back(fifo());
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const uint32_t reached = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
        for (const std::string& path : m_dirs) {
            EXPECT_LE(0, inotify_add_watch(m_fd, path.c_str(), reached | IN_CREATE | IN_MOVED_TO | IN_DELETE));
        }
        // Each file itself too: a hard link reaches it from another directory.
        for (const std::string& path : m_files) {
            EXPECT_LE(0, inotify_add_watch(m_fd, path.c_str(), reached));
        }
    }
    ~RootsTree() { close(m_fd); }

    std::string path(const std::string& sub) const { return m_dir + sub; }
    std::string fifo() const { return m_dir + "/fifo"; }

    // The events since the last call, as "mask name" lines.
    std::string reached() const
    {
        return testsupport::inotifyText(m_fd);
    }

private:
    std::string m_dir;
    std::vector<std::string> m_dirs;
    std::vector<std::string> m_files;
    int m_fd = -1;
};

// Every name under dir, not following links.
std::vector<std::string> namesUnder(const std::string& dir)
{
    static std::vector<std::string>* s_names = nullptr;
    std::vector<std::string> names;
    s_names = &names;
    nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) {
            s_names->push_back(path);
            return 0;
        },
        16, FTW_PHYS);
    return names;
}

uid_t ownerOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A user-side process: as the user, and for as long as root's run goes on,
// each time something happens in the store's directory its client directory
// is swapped for a link into root's tree and back.
class Swapper {
public:
    Swapper(const std::string& certificates, const RootsTree& roots, const Account& user)
    {
        int ready[2];
        EXPECT_EQ(0, pipe(ready));
        EXPECT_EQ(0, pipe(m_stop));
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(m_stop[1]);
            if (setgid(user.gid) != 0 || setuid(user.uid) != 0) {
                _exit(2);
            }
            const int watch = inotify_init1(IN_CLOEXEC);
            inotify_add_watch(watch, certificates.c_str(), IN_ALL_EVENTS);
            close(ready[1]);
            const std::string client = certificates + "/client";
            const std::string kept = certificates + "/kept";
            const std::string bait = certificates + "/bait";
            alignas(inotify_event) char buffer[4096];
            for (long swaps = 0;; ++swaps) {
                pollfd fds[2] = {{watch, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
                if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0) {
                    _exit(swaps > 0 ? 0 : 3);
                }
                if (read(watch, buffer, sizeof buffer) <= 0) {
                    _exit(4);
                }
                unlink(bait.c_str());
                symlink(roots.path("/tavik/certificates/client").c_str(), bait.c_str());
                rename(client.c_str(), kept.c_str());
                rename(bait.c_str(), client.c_str());
                for (int i = 0; i < 50; ++i) {
                    std::this_thread::yield();  // the window for the run's next use of the name
                }
                unlink(client.c_str());
                rename(kept.c_str(), client.c_str());
            }
        }
        close(ready[1]);
        close(m_stop[0]);
        char none = 0;
        EXPECT_EQ(0, read(ready[0], &none, 1));  // end of file: the user watches
        close(ready[0]);
    }
    // The user's exit status: 0 when it swapped at least once.
    int stop()
    {
        close(m_stop[1]);
        int status = 0;
        return waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_stop[2] = {-1, -1};
};

class PemStoreAsTheUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to act for another user";
        }
        user = account(kUser);
        ASSERT_NE(0u, user.uid) << "no account " << kUser;
        ASSERT_EQ(0, chmod(base.path().c_str(), 0755));
        const testpki::Identity ca = testpki::makeCa("User's CA", testpki::KeyKind::Ec);
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = "nobody's client";
        options.key = testpki::KeyKind::Ec;
        leaf = testpki::issue(ca, options);
        caCert = ca;
        container = testpki::pkcs12(leaf, {ca}, "pw");
    }

    std::string home() const { return base.path() + "/home"; }
    std::string store() const { return home() + "/.tavik/certificates"; }

    // In a child of its own (the home seam and the store's caches are the
    // process's): opens nobody's store, imports the container, lists the
    // client certificates, signs with the imported one, reads the CA
    // directory, builds the chain and verifies a server certificate. Every
    // step may fail; none may reach root's files, crash or hang.
    struct Outcome {
        long import = -1;
        long sign = -1;
    };
    void runAll(const std::function<void(const RootsTree&)>& plant, const std::function<void(const Outcome&)>& check,
                bool bSwap = false)
    {
        const int status = testsupport::runInChild([&] {
            alarm(static_cast<unsigned>(TestSeams::ScaledMs(120000) / 1000));  // a run held up by a FIFO dies
            setenv("QUILLON_TEST_HOME", home().c_str(), 1);
            TestSeams::Reload();
            RootsTree roots(base.path() + "/roots");
            makeDir(home(), user, 0755);
            std::set<std::string> planted;
            plant(roots);
            for (const std::string& name : namesUnder(home())) {
                planted.insert(name);
            }
            roots.reached();  // what planting caused

            std::unique_ptr<Swapper> swapper(bSwap ? new Swapper(store(), roots, user) : nullptr);
            Outcome outcome;
            for (int round = 0; round < (bSwap ? 50 : 1); ++round) {
                outcome = runOnce();
            }
            if (swapper) {
                EXPECT_EQ(0, swapper->stop());
            }
            EXPECT_EQ("", roots.reached()) << "root's tree was reached";
            for (const std::string& name : namesUnder(home())) {
                if (planted.count(name) == 0) {
                    EXPECT_EQ(user.uid, ownerOf(name)) << name << " was made as root";
                }
            }
            check(outcome);
        });
        EXPECT_EQ(0, status) << "the run failed, crashed or hung";
        std::error_code ignored;
        std::filesystem::remove_all(home(), ignored);
        std::filesystem::remove_all(base.path() + "/roots", ignored);
    }

    Outcome runOnce() const
    {
        Outcome outcome;
        long rc = 0;
        CFileCertStore pem(rc, kUser, CERT_STORE_PEM_USER);
        if (rc != 0) {
            return outcome;
        }
        CCertificate* pImported = nullptr;
        outcome.import = pem.ImportPKCS12(static_cast<unsigned>(container.size()),
                                          reinterpret_cast<const unsigned char*>(container.data()), "pw", "",
                                          pImported);
        std::unique_ptr<CCertificate> imported(pImported);
        std::list<CCertificate*> listed;
        pem.Enumerate(CERT_TYPE_ENDENTITY, listed);
        for (CCertificate* pCert : listed) {
            const std::vector<unsigned char> digest(32, 0x5a);
            unsigned int length = 0;
            pCert->SignHash(digest.data(), 32, nullptr, length, HASH_SHA256, PADDING_RSA_PKCS1);
            std::vector<unsigned char> signature(length);
            const long sign =
                pCert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1);
            if (outcome.sign != 0) {
                outcome.sign = sign;
            }
        }
        if (!listed.empty()) {
            std::list<CCertificate*> chain;
            pem.GetCertChain(listed.front(), chain);
            pem.FreeCertList(chain);
        }
        pem.FreeCertList(listed);
        std::list<CCertificate*> cas;
        pem.Enumerate(CERT_TYPE_CA, cas);
        pem.FreeCertList(cas);
        const std::string der = leaf.der();
        unsigned int reasons = 0;
        pem.VerifyServerCertificate(static_cast<unsigned>(der.size()), reinterpret_cast<const unsigned char*>(der.data()),
                                    static_cast<eCertContextID>(0), "gateway.test", reasons,
                                    CERT_VERIFY_REVOCATION_FALSE, false);
        return outcome;
    }

    // Makes the store's directories down to sub, the user's, 0700.
    void userDirs(const std::vector<std::string>& subs) const
    {
        for (const std::string& sub : subs) {
            makeDir(home() + sub, user, 0700);
        }
    }

    TempDir base;
    Account user;
    testpki::Identity leaf;
    testpki::Identity caCert;
    std::string container;
};

// The user's store holds, under names a killed writer leaves, a copy of the
// user's own, a hard link to root's key and one to a file of root's that
// everyone may read: opening the store takes the user's leftover away, never
// opens root's key, and removes neither name of root's files.
TEST_F(PemStoreAsTheUserTest, TheSweepAtOpenTakesOnlyTheUsersOwnLeftovers)
{
    const std::string privateDir = store() + "/client/private";
    const std::string own = privateDir + "/.mine.key.a1b2c3d4";
    const std::string plantedKey = privateDir + "/.theirs.key.e5f6a7b8";
    const std::string plantedPublic = privateDir + "/.public.key.c9d0e1f2";
    runAll(
        [&](const RootsTree& roots) {
            userDirs({"/.tavik", "/.tavik/certificates", "/.tavik/certificates/client",
                      "/.tavik/certificates/client/private"});
            writeFile(own, "a key the user's writer left\n", user, 0600);
            ASSERT_EQ(0, link(roots.path("/tavik/certificates/client/private/root.key").c_str(), plantedKey.c_str()));
            writeFile(roots.path("/public"), "root's, for all to read\n", Account{}, 0644);
            ASSERT_EQ(0, link(roots.path("/public").c_str(), plantedPublic.c_str()));
        },
        [&](const Outcome&) {
            struct stat st {};
            EXPECT_NE(0, lstat(own.c_str(), &st)) << "the user's leftover stayed";
            EXPECT_EQ(0, lstat(plantedKey.c_str(), &st)) << "the name of root's key was removed";
            EXPECT_EQ(0, lstat(plantedPublic.c_str(), &st)) << "the name of root's readable file was removed";
        });
}

// A failed import takes away what it added, by name, as the user: when the
// user has meanwhile made the client directory a link into root's tree,
// where root keeps files of the same names, root's files stay.
TEST_F(PemStoreAsTheUserTest, AFailedImportsUndoReachesNothingOfRoots)
{
    testpki::LeafOptions interOptions;
    interOptions.ca = true;
    interOptions.commonName = "User's intermediate";
    interOptions.key = testpki::KeyKind::Ec;
    const testpki::Identity intermediate = testpki::issue(caCert, interOptions);
    testpki::LeafOptions options;
    options.clientAuth = true;
    options.commonName = "nobody's chained client";
    options.key = testpki::KeyKind::Ec;
    const testpki::Identity chained = testpki::issue(intermediate, options);
    const std::string chainedContainer = testpki::pkcs12(chained, {intermediate, caCert}, "pw");
    const std::string fp = lower(chained.sha1());
    const std::string pauseDir = base.path() + "/pause";
    ASSERT_EQ(0, mkdir(pauseDir.c_str(), 0700));

    const int status = testsupport::runInChild([&] {
        alarm(static_cast<unsigned>(TestSeams::ScaledMs(120000) / 1000));
        setenv("QUILLON_TEST_HOME", home().c_str(), 1);
        setenv("QUILLON_TEST_PAUSE_DIR", pauseDir.c_str(), 1);
        TestSeams::Reload();
        RootsTree roots(base.path() + "/roots");
        makeDir(home(), user, 0755);
        const std::string rootsKey = roots.path("/tavik/certificates/client/private/" + fp + ".key");
        const std::string rootsPem = roots.path("/tavik/certificates/client/" + fp + ".pem");
        writeFile(rootsKey, "root's own key\n", Account{}, 0600);
        writeFile(rootsPem, "root's own certificate\n", Account{}, 0600);
        roots.reached();

        testsupport::PausePoint leafStored(pauseDir, "pkcs12-leaf-stored");
        long rc = 0;
        long import = 0;
        std::thread importer([&] {
            CFileCertStore pem(rc, kUser, CERT_STORE_PEM_USER);
            CCertificate* pImported = nullptr;
            import = pem.ImportPKCS12(static_cast<unsigned>(chainedContainer.size()),
                                      reinterpret_cast<const unsigned char*>(chainedContainer.data()), "pw", "",
                                      pImported);
            delete pImported;
        });
        const bool bReached = leafStored.waitReached();
        EXPECT_TRUE(bReached) << "the import never stored its certificate";
        if (bReached) {
            EXPECT_EQ(0, rename((store() + "/client").c_str(), (store() + "/kept").c_str()));
            EXPECT_EQ(0, symlink(roots.path("/tavik/certificates/client").c_str(), (store() + "/client").c_str()));
            EXPECT_EQ(0, lchown((store() + "/client").c_str(), user.uid, user.gid));
        }
        leafStored.release();
        importer.join();
        EXPECT_EQ(0, rc);
        EXPECT_NE(0, import) << "the import went on through the link";
        EXPECT_EQ("", roots.reached()) << "root's tree was reached";
        EXPECT_EQ("root's own key\n", TempDir::read(rootsKey));
        EXPECT_EQ("root's own certificate\n", TempDir::read(rootsPem));
    });
    EXPECT_EQ(0, status) << "the run failed, crashed or hung";
}

// The user's CA directory is a link into root's tree: whether anything is
// there is asked as the user, who cannot see, so listing the anchors says
// nothing about root's directory.
TEST_F(PemStoreAsTheUserTest, TheUsersCaDirectoryIsLookedAtAsTheUser)
{
    const int status = testsupport::runInChild([&] {
        setenv("QUILLON_TEST_HOME", home().c_str(), 1);
        TestSeams::Reload();
        auto captured = std::make_shared<testsupport::CaptureStore>();
        long logStatus = 0;
        CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(captured));
        RootsTree roots(base.path() + "/roots");
        makeDir(home(), user, 0755);
        userDirs({"/.tavik", "/.tavik/certificates"});
        ASSERT_EQ(0, unlink(roots.path("/tavik/certificates/ca/anchor.pem").c_str()));
        ASSERT_EQ(0, symlink(roots.path("/tavik/certificates/ca").c_str(), (store() + "/ca").c_str()));
        long rc = 0;
        CFileCertStore pem(rc, kUser, CERT_STORE_PEM_USER);
        ASSERT_EQ(0, rc);
        std::list<CCertificate*> cas;
        pem.Enumerate(CERT_TYPE_CA, cas);
        pem.FreeCertList(cas);
        EXPECT_FALSE(captured->has("Could not acquire any X509 certificates in the " + store() + "/ca/ directory."))
            << "root looked behind the user's link";
    });
    EXPECT_EQ(0, status);
}

// A user store's certificate made without its store (no store to name the
// key's owner) in a set-uid run: its key is the real user's, read with the
// user's identity, never required to be root's.
TEST_F(PemStoreAsTheUserTest, AKeyWithoutItsStoreIsTheRealUsers)
{
    const int status = testsupport::runInChild([&] {
        makeDir(home(), user, 0755);
        userDirs({"/.tavik", "/.tavik/certificates", "/.tavik/certificates/client",
                  "/.tavik/certificates/client/private"});
        writeFile(store() + "/client/private/" + lower(leaf.sha1()) + ".key", leaf.keyPem(), user, 0600);
        ASSERT_EQ(0, setresuid(user.uid, 0, 0));
        long rc = -1;
        CFileCertificate certificate(rc, store() + "/", CERT_STORE_PEM_USER);
        ASSERT_EQ(0, rc);
        const std::string der = leaf.der();
        ASSERT_EQ(0, certificate.Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
        const std::vector<unsigned char> digest(32, 0x5a);
        std::vector<unsigned char> signature(512);
        unsigned int length = static_cast<unsigned int>(signature.size());
        EXPECT_EQ(0, certificate.SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
        ASSERT_EQ(0, setresuid(0, 0, 0));
    });
    EXPECT_EQ(0, status);
}

// A user store without a user name is the real user's, as every per-user
// path is: a set-uid run never takes root's home for it.
TEST_F(PemStoreAsTheUserTest, NoUserNameMeansTheRealUser)
{
    const passwd* pw = getpwnam(kUser);
    ASSERT_NE(nullptr, pw);
    const std::string expected = std::string(pw->pw_dir) + "/.tavik/certificates/";
    const int status = testsupport::runInChild([&] {
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
        ASSERT_EQ(0, setresuid(user.uid, 0, 0));
        long rc = -1;
        CFileCertStore pem(rc, "", CERT_STORE_PEM_USER);
        ASSERT_EQ(0, setresuid(0, 0, 0));
        EXPECT_EQ(0, rc);
        EXPECT_EQ(expected, pem.GetStoreLocation());
    });
    EXPECT_EQ(0, status);
}

// A home without a store: the import makes it, all of it the user's, and
// the key it stored signs in the same run.
TEST_F(PemStoreAsTheUserTest, AStoreMadeForTheUserIsTheUsersAndSigns)
{
    runAll([](const RootsTree&) {},
           [](const Outcome& outcome) {
               EXPECT_EQ(0, outcome.import);
               EXPECT_EQ(0, outcome.sign);
           });
}

// Each name the store uses, planted by the user before root's run.
TEST_F(PemStoreAsTheUserTest, NamesPlantedByTheUserReachNothingOfRoots)
{
    const std::string fp = lower(leaf.sha1());
    const std::vector<std::string> upToClient = {"/.tavik", "/.tavik/certificates", "/.tavik/certificates/client"};
    const std::vector<std::string> upToPrivate = {"/.tavik", "/.tavik/certificates", "/.tavik/certificates/client",
                                                  "/.tavik/certificates/client/private"};
    const struct {
        const char* name;
        std::function<void(const RootsTree&)> plant;
    } cases[] = {
        {"~/.tavik a link to root's tree",
         [&](const RootsTree& roots) { symlink(roots.path("/tavik").c_str(), (home() + "/.tavik").c_str()); }},
        {"client a link to root's directory",
         [&](const RootsTree& roots) {
             userDirs({"/.tavik", "/.tavik/certificates"});
             symlink(roots.path("/tavik/certificates/client").c_str(), (store() + "/client").c_str());
         }},
        {"client/private a link to root's directory",
         [&](const RootsTree& roots) {
             userDirs(upToClient);
             symlink(roots.path("/tavik/certificates/client/private").c_str(), (store() + "/client/private").c_str());
         }},
        {"the key's name a link to a missing name in root's directory",
         [&](const RootsTree& roots) {
             userDirs(upToPrivate);
             symlink(roots.path("/made.key").c_str(), (store() + "/client/private/" + fp + ".key").c_str());
         }},
        {"the certificate's name a link to a missing name in root's directory",
         [&](const RootsTree& roots) {
             userDirs(upToPrivate);
             symlink(roots.path("/made.pem").c_str(), (store() + "/client/" + fp + ".pem").c_str());
         }},
        {"a listed certificate and key hard links to root's files",
         [&](const RootsTree& roots) {
             userDirs(upToPrivate);
             link(roots.path("/tavik/certificates/client/root.pem").c_str(), (store() + "/client/hard.pem").c_str());
             link(roots.path("/tavik/certificates/client/private/root.key").c_str(),
                  (store() + "/client/private/hard.key").c_str());
         }},
        {"a listed certificate and key links to root's files",
         [&](const RootsTree& roots) {
             userDirs(upToPrivate);
             symlink(roots.path("/tavik/certificates/client/root.pem").c_str(), (store() + "/client/soft.pem").c_str());
             symlink(roots.path("/tavik/certificates/client/private/root.key").c_str(),
                     (store() + "/client/private/soft.key").c_str());
         }},
        {"FIFOs for a listed certificate, its key and an anchor",
         [&](const RootsTree& roots) {
             userDirs(upToPrivate);
             userDirs({"/.tavik/certificates/ca"});
             symlink(roots.fifo().c_str(), (store() + "/client/fifo.pem").c_str());
             symlink(roots.fifo().c_str(), (store() + "/client/private/fifo.key").c_str());
             ASSERT_EQ(0, mkfifo((store() + "/client/own.pem").c_str(), 0600));
             ASSERT_EQ(0, chown((store() + "/client/own.pem").c_str(), user.uid, user.gid));
             ASSERT_EQ(0, mkfifo((store() + "/ca/own.pem").c_str(), 0600));
             ASSERT_EQ(0, chown((store() + "/ca/own.pem").c_str(), user.uid, user.gid));
         }},
        {"ca a link to root's CA directory",
         [&](const RootsTree& roots) {
             userDirs({"/.tavik", "/.tavik/certificates"});
             symlink(roots.path("/tavik/certificates/ca").c_str(), (store() + "/ca").c_str());
         }},
        {"client/chain a link to root's directory",
         [&](const RootsTree& roots) {
             userDirs(upToClient);
             symlink(roots.path("/tavik/certificates/client/chain").c_str(), (store() + "/client/chain").c_str());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runAll(c.plant, [](const Outcome&) {});
    }
}

// The user swaps the client directory for a link into root's tree whenever
// anything happens in the store, while root's run imports and lists again
// and again.
TEST_F(PemStoreAsTheUserTest, DirectoriesSwappedDuringTheRunReachNothingOfRoots)
{
    runAll([&](const RootsTree&) { userDirs({"/.tavik", "/.tavik/certificates", "/.tavik/certificates/client"}); },
           [](const Outcome&) {}, true);
}

}  // namespace
