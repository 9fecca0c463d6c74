// The untrusted-servers marker of a set-uid run is the real user's: only a
// regular file owned by that user counts, and it is looked at and removed
// with the user's reach. Run as root with the real user "nobody": the
// client's start-up finds the user's own marker, a name the user gave a
// file of root's, a marker whose directory the user swaps for a link into
// root's directory between its reading and its removal, or a preferences
// directory that is a link to a directory of root's the user may read.
// Root's directory is watched by inotify: nothing of it may be opened (where
// the user cannot read it), changed or removed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Api/ClientIfc.h"
#include "Api/PreferenceMgr.h"
#include "PublicClientFixture.h"
#include "TestSeams.h"
#include "support/ChildRun.h"
#include "support/PausePoint.h"
#include "support/SilentCallbacks.h"
#include "support/UserAccount.h"

namespace {

const char kUser[] = "nobody";
const char kMarker[] = "AllowUntrustedServers";

class App : public testsupport::SilentCallbacks<ClientIfc> {
public:
    ~App() override { detach(); }
};

bool exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class UntrustedServersMarkerAsTheUserTest : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to act for another user";
        }
        PublicClientTest::SetUp();
        user = testsupport::account(kUser);
        ASSERT_NE(0u, user.uid) << "no account " << kUser;
        ASSERT_EQ(0, chmod(root.path().c_str(), 0755));
        ASSERT_EQ(0, chown(home.c_str(), user.uid, user.gid));
        ASSERT_EQ(0, chmod(home.c_str(), 0755));
    }

    std::string vpn() const { return home + "/.vpn"; }
    std::string marker() const { return vpn() + "/" + kMarker; }
    std::string roots() const { return root.path() + "/roots"; }
    std::string rootsMarker() const { return roots() + "/" + kMarker; }

    // A file of root's in root's private directory.
    void rootsFile(const std::string& path) const
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_LE(0, fd) << path;
        ASSERT_EQ(12, write(fd, "root-secret\n", 12));
        close(fd);
    }

    // In a child whose real user is nobody and whose effective user is root:
    // root's directory and the user's planting, then the client's start-up
    // (during which beside() runs on another thread); check() is given the
    // value of BlockUntrustedServers the start-up left.
    void run(const std::function<void()>& plant, const std::function<void()>& beside,
             const std::function<void(const std::string&)>& check)
    {
        const int exitStatus = testsupport::runInChild([&] {
            alarm(static_cast<unsigned>(TestSeams::ScaledMs(120000) / 1000));
            testsupport::makeDir(roots(), testsupport::Account{}, 0700);
            testsupport::makeDir(vpn(), user, 0700);
            plant();
            const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            EXPECT_LE(0, inotify_add_watch(watch, roots().c_str(), reached));
            EXPECT_EQ(0, setresuid(user.uid, 0, 0));
            std::string value;
            {
                std::thread other(beside);
                auto app = std::make_unique<App>();
                other.join();
                PreferenceMgr* prefs = PreferenceMgr::acquireInstance();
                EXPECT_NE(nullptr, prefs);
                if (prefs != nullptr) {
                    EXPECT_EQ(0, prefs->getPreferenceValue(BlockUntrustedServers, value));
                    prefs->releaseInstance();
                }
            }
            EXPECT_EQ(0, setresuid(0, 0, 0));
            EXPECT_EQ("", testsupport::inotifyText(watch, "(the directory)")) << "root's directory was reached";
            EXPECT_EQ("root-secret\n", TempDir::read(rootsMarker()));
            check(value);
        }, testsupport::ChildExit::Immediate);
        EXPECT_EQ(0, exitStatus) << "the run failed or crashed";
    }

    testsupport::Account user;
    // What root's directory may not see; a directory the user may read may
    // be read.
    uint32_t reached =
        IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
};

// The user's own marker lowers the block, and what the start-up saves for
// the user is the user's.
TEST_F(UntrustedServersMarkerAsTheUserTest, TheUsersOwnMarkerCounts)
{
    run(
        [&] {
            rootsFile(rootsMarker());
            rootsFile(marker());
            ASSERT_EQ(0, chown(marker().c_str(), user.uid, user.gid));
        },
        [] {},
        [&](const std::string& value) {
            EXPECT_EQ("false", value);
            EXPECT_FALSE(exists(marker())) << "the marker stayed";
            struct stat st {};
            ASSERT_EQ(0, stat((vpn() + "/.glimmerway").c_str(), &st));
            EXPECT_EQ(user.uid, st.st_uid) << "the preferences were saved as root";
            EXPECT_FALSE(logged("Ignoring " + marker()));
        });
}

// A name the user gave root's own file is no marker of the user's: ignored
// and removed as a name of the user's directory, root's file untouched.
TEST_F(UntrustedServersMarkerAsTheUserTest, ANameTheUserGaveRootsFileDoesNotCount)
{
    run(
        [&] {
            rootsFile(rootsMarker());
            ASSERT_EQ(0, link(rootsMarker().c_str(), marker().c_str()));
        },
        [] {},
        [&](const std::string& value) {
            EXPECT_EQ("true", value);
            EXPECT_FALSE(exists(marker())) << "the name stayed";
            struct stat st {};
            ASSERT_EQ(0, stat(rootsMarker().c_str(), &st));
            EXPECT_EQ(1u, st.st_nlink);
            EXPECT_TRUE(logged("Ignoring " + marker() + ": not a regular file owned by the user"));
        });
}

// The user's preferences directory is a link to a directory of root's that
// the user may read but not change, holding a marker of root's: it does not
// count, and its removal, tried with the user's reach, leaves it.
TEST_F(UntrustedServersMarkerAsTheUserTest, APreferencesDirectoryLinkedToRootsLeavesRootsMarker)
{
    reached = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
    run(
        [&] {
            ASSERT_EQ(0, chmod(roots().c_str(), 0755));
            rootsFile(rootsMarker());
            ASSERT_EQ(0, rmdir(vpn().c_str()));
            ASSERT_EQ(0, symlink(roots().c_str(), vpn().c_str()));
            ASSERT_EQ(0, lchown(vpn().c_str(), user.uid, user.gid));
        },
        [] {},
        [&](const std::string& value) {
            EXPECT_EQ("true", value);
            EXPECT_TRUE(logged("Ignoring " + marker() + ": not a regular file owned by the user"));
            EXPECT_TRUE(logged("Failed to delete " + marker() + ": errno " + std::to_string(EACCES)));
        });
}

// Between the marker's reading and its removal the user swaps its directory
// for a link to root's, which holds a marker of root's: the user's marker is
// the one removed, where it was read.
TEST_F(UntrustedServersMarkerAsTheUserTest, ADirectorySwappedBeforeTheRemovalLeadsNowhereOfRoots)
{
    const std::string pauseDir = root.path() + "/pause";
    ASSERT_EQ(0, mkdir(pauseDir.c_str(), 0700));
    testsupport::PausePoint applied(pauseDir, "untrusted-marker-applied");
    setenv("QUILLON_TEST_PAUSE_DIR", pauseDir.c_str(), 1);
    TestSeams::Reload();
    const std::string kept = home + "/vpn-kept";
    run(
        [&] {
            rootsFile(rootsMarker());
            rootsFile(marker());
            ASSERT_EQ(0, chown(marker().c_str(), user.uid, user.gid));
        },
        [&] {
            ASSERT_TRUE(applied.waitReached()) << "the start-up never came to the marker's removal";
            EXPECT_EQ(0, rename(vpn().c_str(), kept.c_str()));
            EXPECT_EQ(0, symlink(roots().c_str(), vpn().c_str()));
            EXPECT_EQ(0, lchown(vpn().c_str(), user.uid, user.gid));
            applied.release();
        },
        [&](const std::string& value) {
            EXPECT_EQ("false", value);
            EXPECT_FALSE(exists(kept + "/" + kMarker)) << "the user's marker stayed";
        });
    unsetenv("QUILLON_TEST_PAUSE_DIR");
    TestSeams::Reload();
}

}  // namespace
