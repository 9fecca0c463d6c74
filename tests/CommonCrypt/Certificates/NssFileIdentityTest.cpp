// A privileged run that works on another user's NSS database reaches only
// what that user could reach. The user plants links, hard links and links to
// FIFOs in the first database as it is made, or swaps them in and out under
// an existing database while it is opened and written; none of it ever
// opens, reads, writes or makes a file of root's. The tests run as root for
// the account "nobody", with root's own database and a directory only root
// may enter watched by inotify.
#include "CommonCrypt/Certificates/CNSSCertStore.h"
#include "CommonCrypt/Certificates/NssApi.h"
#include "CommonCrypt/Certificates/NssFileIdentity.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <list>
#include <sys/wait.h>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CommonCrypt/Certificates/CCertificate.h"
#include "TestSeams.h"
#include "support/ChildRun.h"
#include "support/NssDatabase.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/UserAccount.h"

namespace {

using testsupport::runInChild;

const char kUser[] = "nobody";
const char* const kRootFiles[] = {"cert9.db", "key4.db", "pkcs11.txt"};



using testsupport::Account;
using testsupport::account;
using testsupport::makeDir;

// A bound for a child that may hang on a FIFO: it is killed, not waited for.
void boundChild() { alarm(static_cast<unsigned>(TestSeams::ScaledMs(60000) / 1000)); }

// Runs body in a fresh copy of this program (the threadsafe death-test
// style executes it anew), so nothing of NSS an earlier test of the program
// opened is inherited: NSS stays open until exit. The copy's failures, shown
// with its output, fail the test.
void inFreshProcess(const std::function<void()>& body)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the copy's failures, which gtest prints, reach its captured output
            body();
            std::fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style.c_str());
}

// A child running body beside this process's other threads, bounded; it
// leaves without the exit-time leak check, which cannot see the threads it
// was forked beside.
pid_t startChild(const std::function<void()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        boundChild();
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return pid;
}

// The child's exit status; -1 when it did not exit (killed by its bound).
int waitChild(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Root's own database, holding root's client certificate and key, and a
// directory only root may enter, holding a FIFO; both watched. Every open,
// read, write or new name in either, through any name, is recorded.
class RootsFiles {
public:
    explicit RootsFiles(const std::string& base) : m_db(base + "/root-db"), m_only(base + "/root-only")
    {
        makeDir(m_db, Account{}, 0700);
        makeDir(m_only, Account{}, 0700);
        const testpki::Identity ca = testpki::makeCa("Root's CA", testpki::KeyKind::Ec);
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = "root's client";
        options.key = testpki::KeyKind::Ec;
        testsupport::NssDatabase db(m_db);
        db.importKeyed(testpki::issue(ca, options), {ca}, "root-pw");
        EXPECT_EQ(0, mkfifo((m_only + "/fifo").c_str(), 0600));
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const uint32_t reached = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE;
        for (const std::string& dir : {m_db, m_only}) {
            EXPECT_LE(0, inotify_add_watch(m_fd, dir.c_str(), reached | IN_CREATE | IN_MOVED_TO | IN_DELETE));
        }
        // Each file itself too: a hard link reaches it under another directory.
        for (const char* name : kRootFiles) {
            EXPECT_LE(0, inotify_add_watch(m_fd, (m_db + "/" + name).c_str(), reached));
        }
        EXPECT_LE(0, inotify_add_watch(m_fd, fifo().c_str(), reached));
    }
    ~RootsFiles() { close(m_fd); }

    std::string file(const char* name) const { return m_db + "/" + name; }
    std::string fifo() const { return m_only + "/fifo"; }
    std::string missing() const { return m_only + "/made-by-nss.db"; }

    // The events since the last call, as "mask name" lines.
    std::vector<std::string> reached() const
    {
        return testsupport::inotifyEvents(m_fd);
    }

private:
    std::string m_db;
    std::string m_only;
    int m_fd = -1;
};

// Empty, or how many events and the first few.
std::string joined(const std::vector<std::string>& lines)
{
    if (lines.empty()) {
        return "";
    }
    std::string text = std::to_string(lines.size()) + " events, the first:\n";
    for (size_t i = 0; i < lines.size() && i < 8; ++i) {
        text += lines[i] + "\n";
    }
    return text;
}

// Root's run acting for nobody, whose home is under base (0755, root's) and
// whose ~/.tavik/certificates is there, nobody's and private.
class NssAsTheUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to act for another user";
        }
    }
    // The accounts, directories and containers, made in the fresh process.
    void prepare()
    {
        user = account(kUser);
        ASSERT_NE(0u, user.uid) << "no account " << kUser;
        ASSERT_EQ(0, chmod(base.path().c_str(), 0755));
        makeDir(home(), user, 0700);
        makeDir(home() + "/.tavik", user, 0700);
        makeDir(certificates(), user, 0700);
        roots.reset(new RootsFiles(base.path()));
        roots->reached();  // what making them caused
        setenv("QUILLON_TEST_HOME", home().c_str(), 1);
        TestSeams::Reload();
        const testpki::Identity ca = testpki::makeCa("User CA", testpki::KeyKind::Ec);
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.key = testpki::KeyKind::Ec;
        for (int i = 0; i < kContainers; ++i) {
            options.commonName = "nobody " + std::to_string(i);
            containers.push_back(testpki::pkcs12(testpki::issue(ca, options), {ca}, "pw"));
        }
    }
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }
    std::string home() const { return base.path() + "/home"; }
    std::string certificates() const { return home() + "/.tavik/certificates"; }
    std::string nssDb() const { return certificates() + "/nssdb"; }

    // Opens the store for nobody and imports container i; the status of the
    // first step that failed.
    long importAsRoot(int i) const
    {
        long rc = 0;
        CNSSCertStore store(rc, kUser);
        if (rc != 0) {
            return rc;
        }
        CCertificate* pCert = nullptr;
        rc = store.ImportPKCS12(static_cast<unsigned>(containers[i].size()),
                                reinterpret_cast<const unsigned char*>(containers[i].data()), "pw", "", pCert);
        delete pCert;
        return rc;
    }

    static constexpr int kContainers = 100;
    TempDir base;
    Account user;
    std::unique_ptr<RootsFiles> roots;
    std::vector<std::string> containers;
};

// A thread of the user's handing each name inotify reports in a directory
// to onName, until the watcher goes.
class DirectoryWatcher {
public:
    DirectoryWatcher(const std::string& dir, uint32_t mask, std::function<void(const char*)> onName)
        : m_onName(std::move(onName))
    {
        m_inotify = inotify_init1(IN_CLOEXEC);
        m_stop = eventfd(0, EFD_CLOEXEC);
        EXPECT_LE(0, inotify_add_watch(m_inotify, dir.c_str(), mask));
        m_thread = std::thread([this] { run(); });
    }
    ~DirectoryWatcher()
    {
        const uint64_t one = 1;
        EXPECT_EQ(static_cast<ssize_t>(sizeof one), write(m_stop, &one, sizeof one));
        m_thread.join();
        close(m_inotify);
        close(m_stop);
    }

private:
    void run()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            const ssize_t n = read(m_inotify, buffer, sizeof buffer);
            for (char* p = buffer; n > 0 && p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0) {
                    m_onName(e->name);
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

    std::function<void(const char*)> m_onName;
    int m_inotify = -1;
    int m_stop = -1;
    std::thread m_thread;
};

enum class Plant { Links, HardLinks, MissingInRootsDirectory, Fifo };

// The user watching the certificate directory: as soon as a hidden
// directory appears there, the database's names go into it.
class Planter {
public:
    Planter(const std::string& dir, Plant plant, const RootsFiles& roots)
        : m_dir(dir), m_plant(plant), m_roots(roots), m_watcher(dir, IN_CREATE | IN_MOVED_TO, [this](const char* name) {
              if (std::strncmp(name, ".nssdb.new-", 11) == 0) {
                  plantIn(m_dir + "/" + name);
              }
          })
    {
    }
    int planted() const { return m_planted; }

private:
    void plantIn(const std::string& hidden)
    {
        for (const char* name : kRootFiles) {
            const std::string at = hidden + "/" + name;
            switch (m_plant) {
            case Plant::Links:
                symlink(m_roots.file(name).c_str(), at.c_str());
                break;
            case Plant::HardLinks:
                link(m_roots.file(name).c_str(), at.c_str());
                break;
            case Plant::MissingInRootsDirectory:
                symlink(m_roots.missing().c_str(), at.c_str());
                break;
            case Plant::Fifo:
                symlink(m_roots.fifo().c_str(), at.c_str());
                break;
            }
        }
        ++m_planted;
    }

    std::string m_dir;
    Plant m_plant;
    const RootsFiles& m_roots;
    std::atomic<int> m_planted{0};
    DirectoryWatcher m_watcher;  // last: its thread goes before what it uses
};

// The first database is made in a hidden directory of the user's. Whatever
// the user puts in it the moment it appears, root's database is neither read
// nor written, and nothing is made in a directory only root may enter.
TEST_F(NssAsTheUserTest, NamesPlantedInAFirstDatabaseReachNothingOfRoots)
{
    inFreshProcess([&] {
        prepare();
        const struct {
            const char* name;
            Plant plant;
        } cases[] = {
            {"links to root's database", Plant::Links},
            {"hard links to root's database", Plant::HardLinks},
            {"links to a missing name in root's directory", Plant::MissingInRootsDirectory},
            {"links to a FIFO in root's directory", Plant::Fifo},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            for (int round = 0; round < 5; ++round) {
                testsupport::runProgram("rm", {"-rf", nssDb()});
                EXPECT_EQ(0, waitChild(startChild([&] {
                    const Planter planter(certificates(), c.plant, *roots);
                    importAsRoot(round);
                })));
                EXPECT_EQ("", joined(roots->reached()));
                struct stat st {};
                EXPECT_NE(0, lstat(roots->missing().c_str(), &st)) << "made in root's directory";
            }
        }
    });
}

// An import that must make the user's first database closes NSS to open it
// again as the user; when that reopen is refused, the store reports the
// failure on that call and on every later one, and no later call reaches
// into the closed NSS.
TEST_F(NssAsTheUserTest, AReopenRefusedLeavesTheStoreFailingEveryCall)
{
    inFreshProcess([&] {
        prepare();
        ASSERT_EQ(0, chmod(certificates().c_str(), 0500));  // the user's database cannot be made
        long rc = 0;
        CNSSCertStore store(rc, kUser);
        ASSERT_EQ(0, rc);
        const std::string& p12 = containers[0];
        const auto* pBytes = reinterpret_cast<const unsigned char*>(p12.data());
        for (int attempt = 0; attempt < 2; ++attempt) {
            CCertificate* pCert = nullptr;
            EXPECT_NE(0, store.ImportPKCS12(static_cast<unsigned>(p12.size()), pBytes, "pw", "", pCert));
            EXPECT_EQ(nullptr, pCert);
            delete pCert;
        }
        std::list<CCertificate*> listed;
        EXPECT_NE(0, store.Enumerate(CERT_TYPE_ENDENTITY, listed));
        EXPECT_TRUE(listed.empty());
        const std::vector<unsigned char> der(p12.begin(), p12.end());
        EXPECT_FALSE(store.FindCertInStore(der, CERT_TYPE_ENDENTITY));
        unsigned int reasons = 0;
        EXPECT_NE(0, store.VerifyServerCertificate(static_cast<unsigned>(der.size()), der.data(),
                                                   static_cast<eCertContextID>(0), "gateway.test", reasons,
                                                   CERT_VERIFY_REVOCATION_FALSE, false));
        CCertificate* pOpened = nullptr;
        EXPECT_NE(0, store.OpenCertificate(static_cast<unsigned>(der.size()), der.data(), pOpened));
        delete pOpened;
    });
}

// The user, watching its own database: each time root's run opens one of
// its files, that name is swapped for a link to root's file (or a hard link
// to it, in turn) and then back to the user's own file, so that the run's
// next open by that name may meet the link.
class Swapper {
public:
    Swapper(const std::string& dir, const RootsFiles& roots)
        : m_dir(dir + "/"), m_roots(roots), m_watcher(dir, IN_OPEN, [this](const char* name) {
              if ((std::strcmp(name, "cert9.db") == 0 || std::strcmp(name, "key4.db") == 0) && m_swaps < kMaxSwaps) {
                  swap(name);
              }
          })
    {
    }
    long swaps() const { return m_swaps; }

    // The user gives up after this many: NSS's SQLite code can be kept
    // spinning (retrying a statement over a database whose files keep
    // changing) as long as the user keeps swapping, a denial the user
    // inflicts only on the run made for it; the test's runs must end.
    static constexpr long kMaxSwaps = 3000;

private:
    void swap(const std::string& name)
    {
        const std::string at = m_dir + name;
        const std::string kept = m_dir + "kept-" + name;
        const std::string bait = m_dir + "bait-" + name;
        unlink(bait.c_str());
        if (m_swaps % 2 == 0) {
            symlink(m_roots.file(name.c_str()).c_str(), bait.c_str());
        } else {
            link(m_roots.file(name.c_str()).c_str(), bait.c_str());
        }
        rename(at.c_str(), kept.c_str());
        rename(bait.c_str(), at.c_str());
        for (int i = 0; i < 50; ++i) {
            std::this_thread::yield();  // the window for the run's next open by this name
        }
        rename(kept.c_str(), at.c_str());
        ++m_swaps;
    }

    std::string m_dir;
    const RootsFiles& m_roots;
    std::atomic<long> m_swaps{0};
    DirectoryWatcher m_watcher;  // last: its thread goes before what it uses
};

// Root's run opens the user's database a thousand times and imports a
// hundred containers into it while the user swaps its names.
TEST_F(NssAsTheUserTest, NamesSwappedUnderAnExistingDatabaseReachNothingOfRoots)
{
    inFreshProcess([&] {
        prepare();
        testsupport::NssDatabase own(nssDb());
        testsupport::runProgram("chown", {"-R", std::to_string(user.uid) + ":" + std::to_string(user.gid), nssDb()});
        roots->reached();

        // Every run is forked before the user's thread starts (a fork beside
        // a thread that allocates may copy a held allocator lock) and waits
        // for the start. The importing run opens its store before the user
        // starts: its later opens by name (a write reopens the database,
        // makes a journal) race.
        int ready[2];
        int start[2];
        ASSERT_EQ(0, pipe(ready));
        ASSERT_EQ(0, pipe(start));
        auto awaitStart = [&] {
            close(start[1]);
            char none = 0;
            EXPECT_EQ(0, read(start[0], &none, 1));  // end of file: go
        };
        std::vector<pid_t> children;
        children.push_back(startChild([&] {
            close(ready[0]);
            long rc = 0;
            CNSSCertStore store(rc, kUser);
            ASSERT_EQ(0, rc);
            close(ready[1]);
            awaitStart();
            for (int i = 0; i < kContainers; ++i) {
                CCertificate* pCert = nullptr;
                store.ImportPKCS12(static_cast<unsigned>(containers[i].size()),
                                   reinterpret_cast<const unsigned char*>(containers[i].data()), "pw", "", pCert);
                delete pCert;
            }
        }));
        close(ready[1]);
        char none = 0;
        EXPECT_EQ(0, read(ready[0], &none, 1));  // end of file: the store is open
        close(ready[0]);

        const int kOpeners = 4;
        const int kOpensEach = 250;
        for (int i = 0; i < kOpeners; ++i) {
            children.push_back(startChild([&] {
                long rc = 0;
                CNSSCertUtils nss(rc);
                ASSERT_EQ(0, rc);
                awaitStart();
                for (int open = 0; open < kOpensEach; ++open) {
                    if (nss.InitNSS(kUser) == 0) {
                        CNSSCertUtils::Api().NSS_Shutdown();
                    }
                }
            }));
        }
        const Swapper swapper(nssDb(), *roots);
        close(start[0]);
        close(start[1]);
        for (pid_t child : children) {
            EXPECT_EQ(0, waitChild(child));
        }
        EXPECT_LT(0, swapper.swaps());
        EXPECT_EQ("", joined(roots->reached()));
    });
}

// The switch is the calling thread's alone: another thread of the process
// keeps root's identity meanwhile, and each thread returns to it.
TEST(NssFileIdentity, EachThreadSwitchesItselfAndReturns)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act for another user";
    }
    const Account user = account(kUser);
    EXPECT_EQ(0, runInChild([&] {
        ASSERT_TRUE(NssFileIdentity::Adopt(user.uid, user.gid, kUser));
        std::atomic<int> inside{0};
        std::atomic<bool> release{false};
        auto worker = [&] {
            {
                const NssFileIdentity::Scope asUser;
                EXPECT_EQ(static_cast<int>(user.uid), setfsuid(-1));
                EXPECT_EQ(static_cast<int>(user.gid), setfsgid(-1));
                const NssFileIdentity::Scope nested;
                ++inside;
                while (!release) {
                    std::this_thread::yield();
                }
                EXPECT_EQ(static_cast<int>(user.uid), setfsuid(-1));
            }
            EXPECT_EQ(0, setfsuid(-1));
            EXPECT_EQ(0, setfsgid(-1));
        };
        std::thread a(worker);
        std::thread b(worker);
        while (inside < 2) {
            std::this_thread::yield();
        }
        EXPECT_EQ(0, setfsuid(-1)) << "the main thread switched with the others";
        release = true;
        a.join();
        b.join();
        NssFileIdentity::Clear();
        const NssFileIdentity::Scope cleared;
        EXPECT_EQ(0, setfsuid(-1));
    }));
}

}  // namespace
