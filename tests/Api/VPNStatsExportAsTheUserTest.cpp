// A set-uid run's statistics export goes to the application's path with the
// reach of the user the process runs for, and what it writes is that user's.
// Run as root with the real user "nobody" (a set-uid run's ids): the user has
// put at the path, or swaps in for its directory while the export is being
// written, a link into a directory only root may enter. Root's directory is
// watched by inotify: nothing of it may be opened, read, written, made,
// changed or removed. A link that leads where the user may write is still
// followed, as the export always does.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Api/VPNStats.h"
#include "Api/VPNStatsWriter.h"
#include "TestSeams.h"
#include "errors/VPNSTATSWRITERErrors.h"
#include "support/ChildRun.h"
#include "support/PausePoint.h"
#include "support/TempDir.h"
#include "support/UserAccount.h"

namespace {

const char kUser[] = "nobody";
const char kRootsSecret[] = "root-secret\n";

struct Attributes {
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

Attributes attributesOf(const std::string& path)
{
    Attributes a;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        a = Attributes{true, st.st_uid, st.st_gid, st.st_mode};
    }
    return a;
}

class VPNStatsExportAsTheUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to act for another user";
        }
        user = testsupport::account(kUser);
        ASSERT_NE(0u, user.uid) << "no account " << kUser;
        ASSERT_EQ(0, chmod(base.path().c_str(), 0755));
    }

    std::string home() const { return base.path() + "/home"; }
    std::string out() const { return home() + "/out"; }
    std::string path() const { return out() + "/stats.txt"; }
    std::string roots() const { return base.path() + "/roots"; }
    std::string secret() const { return roots() + "/secret"; }

    void userLink(const std::string& target, const std::string& at) const
    {
        ASSERT_EQ(0, symlink(target.c_str(), at.c_str())) << at;
        ASSERT_EQ(0, lchown(at.c_str(), user.uid, user.gid));
    }

    // In a child whose real user is nobody and whose effective user is root:
    // root's directory with a file of its own, nobody's home with its "out"
    // directory, the user's planting; then the export itself (export()
    // answers its status), with root's directory watched the whole time.
    void run(const std::function<void()>& plant, const std::function<long()>& exportNow,
             const std::function<void(long)>& check)
    {
        const int exitStatus = testsupport::runInChild([&] {
            alarm(static_cast<unsigned>(TestSeams::ScaledMs(120000) / 1000));
            testsupport::makeDir(roots(), testsupport::Account{}, 0700);
            const int fd = open(secret().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            EXPECT_EQ(static_cast<ssize_t>(sizeof kRootsSecret - 1), write(fd, kRootsSecret, sizeof kRootsSecret - 1));
            close(fd);
            testsupport::makeDir(home(), user, 0755);
            testsupport::makeDir(out(), user, 0700);
            plant();
            const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            const uint32_t reached = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE |
                                     IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
            EXPECT_LE(0, inotify_add_watch(watch, roots().c_str(), reached));
            EXPECT_LE(0, inotify_add_watch(watch, secret().c_str(), reached));
            EXPECT_EQ(0, setresuid(user.uid, 0, 0));
            const long status = exportNow();
            EXPECT_EQ(0, setresuid(0, 0, 0));
            EXPECT_EQ("", testsupport::inotifyText(watch, "(the file)")) << "root's directory was reached";
            EXPECT_EQ(kRootsSecret, TempDir::read(secret()));
            check(status);
        }, testsupport::ChildExit::Immediate);
        EXPECT_EQ(0, exitStatus) << "the run failed or crashed";
    }

    long exportTo(const std::string& where) const
    {
        VPNStats stats;
        VPNStatsWriter writer(stats);
        return writer.ExportStats(where);
    }

    // The export there is the user's, with the mode, and holds the report.
    void expectUsersExport(const std::string& where, mode_t mode) const
    {
        const Attributes a = attributesOf(where);
        ASSERT_TRUE(a.exists) << where;
        EXPECT_TRUE(S_ISREG(a.mode)) << where;
        EXPECT_EQ(user.uid, a.uid) << where << " was written as root";
        EXPECT_EQ(mode, a.mode & 07777) << where;
        EXPECT_NE(std::string::npos, TempDir::read(where).find("OS Version\n")) << where;
    }

    TempDir base;
    testsupport::Account user;
};

// Each row plants something at the export's path before the run.
TEST_F(VPNStatsExportAsTheUserTest, ThePathReachesOnlyWhatTheUserCouldReach)
{
    const struct {
        const char* name;
        std::function<void()> plant;
        std::function<void(long)> check;
    } rows[] = {
        {"a link to a missing name in root's directory",
         [&] { userLink(roots() + "/made", path()); },
         [&](long status) {
             EXPECT_EQ(VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE, status);
             EXPECT_FALSE(attributesOf(roots() + "/made").exists) << "root made the file";
         }},
        {"a link to root's own file",
         [&] { userLink(secret(), path()); },
         [&](long status) { EXPECT_EQ(VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE, status); }},
        {"a hard link to root's own file",
         [&] { ASSERT_EQ(0, link(secret().c_str(), path().c_str())); },
         [&](long status) {
             EXPECT_EQ(VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE, status);
             EXPECT_EQ(2u, static_cast<unsigned>(std::filesystem::hard_link_count(secret())));
         }},
        {"the user's own private export",
         [&] {
             const int fd = open(path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             ASSERT_LE(0, fd);
             ASSERT_EQ(0, fchown(fd, user.uid, user.gid));
             close(fd);
         },
         [&](long status) {
             EXPECT_EQ(0, status);
             expectUsersExport(path(), 0600);
         }},
        {"nothing yet", [] {},
         [&](long status) {
             EXPECT_EQ(0, status);
             const Attributes a = attributesOf(path());
             EXPECT_EQ(user.uid, a.uid) << "the new export was made as root";
         }},
        {"a link to a missing name of the user's",
         [&] {
             testsupport::makeDir(home() + "/elsewhere", user, 0700);
             userLink(home() + "/elsewhere/made.txt", path());
         },
         [&](long status) {
             EXPECT_EQ(0, status);
             EXPECT_TRUE(S_ISLNK(attributesOf(path()).mode)) << "the link was replaced, not followed";
             const Attributes a = attributesOf(home() + "/elsewhere/made.txt");
             EXPECT_TRUE(a.exists);
             EXPECT_EQ(user.uid, a.uid) << "the link's target was made as root";
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        run(row.plant, [&] { return exportTo(path()); }, row.check);
        std::error_code ignored;
        std::filesystem::remove_all(home(), ignored);
        std::filesystem::remove_all(roots(), ignored);
    }
}

// The user swaps the export's directory for a link into root's directory
// while the new file waits for its name: it gets none there, and the
// unnamed file goes away with the failed export.
TEST_F(VPNStatsExportAsTheUserTest, ADirectorySwappedMidWriteLeadsNowhereOfRoots)
{
    const std::string pauseDir = base.path() + "/pause";
    testsupport::makeDir(pauseDir, testsupport::Account{}, 0755);
    run([] {},
        [&] {
            testsupport::PausePoint commit(pauseDir, "file-commit");
            // The held thread waits at the point as the user.
            EXPECT_EQ(0, chmod((pauseDir + "/file-commit").c_str(), 0666));
            setenv("QUILLON_TEST_PAUSE_DIR", pauseDir.c_str(), 1);
            TestSeams::Reload();
            long status = -1;
            std::thread writer([&] { status = exportTo(path()); });
            const bool bReached = commit.waitReached();
            EXPECT_TRUE(bReached) << "the export never came to its commit";
            EXPECT_EQ(0, rename(out().c_str(), (home() + "/kept").c_str()));
            userLink(roots(), out());
            commit.release();
            writer.join();
            unsetenv("QUILLON_TEST_PAUSE_DIR");
            TestSeams::Reload();
            return status;
        },
        [&](long status) {
            EXPECT_NE(0, status);
            EXPECT_FALSE(attributesOf(roots() + "/stats.txt").exists) << "the export landed in root's directory";
            std::error_code error;
            EXPECT_TRUE(std::filesystem::is_empty(home() + "/kept", error)) << "a name was left in the user's directory";
        });
}

}  // namespace
