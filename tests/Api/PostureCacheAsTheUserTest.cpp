// A set-uid run's posture cache work under the real user's home reaches only
// what that user could reach, and what it makes is the user's. Run as root
// with the real user "nobody" (a set-uid run's ids): the user has put a link
// into a directory only root may enter at a directory on the cache's way or
// at the cache itself. Root's directory is watched by inotify: nothing of it
// may be opened, read, written, made or removed, and its attributes stay.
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
#include <unistd.h>

#include "Api/PostureCacheFiles.h"
#include "TestSeams.h"
#include "support/ChildRun.h"
#include "support/TempDir.h"
#include "support/UserAccount.h"

namespace {

const char kUser[] = "nobody";

std::string attributesOf(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    return std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

class PostureCacheAsTheUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to act for another user";
        }
        const passwd* pw = getpwnam(kUser);
        ASSERT_NE(nullptr, pw);
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        ASSERT_EQ(0, chmod(base.path().c_str(), 0755));
    }

    std::string home() const { return base.path() + "/home"; }
    std::string roots() const { return base.path() + "/roots"; }
    std::string cache() const { return home() + "/.tavik/vpn/cache/"; }

    void userDir(const std::string& path) const
    {
        ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path << ": " << std::strerror(errno);
        ASSERT_EQ(0, chown(path.c_str(), uid, gid));
    }
    void userLink(const std::string& target, const std::string& path) const
    {
        ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
        ASSERT_EQ(0, lchown(path.c_str(), uid, gid));
    }

    // In a child whose real user is nobody and whose effective user is root:
    // plants, then does the cache's work.
    void run(const std::function<void()>& plant, const std::function<void()>& work)
    {
        const int exitStatus = testsupport::runInChild([&] {
            // Root's directory with a version record and a module of its own.
            EXPECT_EQ(0, mkdir(roots().c_str(), 0700));
            for (const char* name : {"update.txt", "librlm.so"}) {
                const int fd = open((roots() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                EXPECT_EQ(12, write(fd, "root-secret\n", 12));
                close(fd);
            }
            userDir(home());
            plant();
            const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            const uint32_t reached = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE |
                                     IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
            EXPECT_LE(0, inotify_add_watch(watch, roots().c_str(), reached));
            const std::string before = attributesOf(roots());
            EXPECT_EQ(0, setresuid(uid, 0, 0));
            work();
            EXPECT_EQ(0, setresuid(0, 0, 0));
            const std::string seen = testsupport::inotifyText(watch, "(the directory)");
            EXPECT_EQ("", seen) << "root's directory was reached";
            EXPECT_EQ(before, attributesOf(roots())) << "root's directory was changed";
        }, testsupport::ChildExit::Immediate);
        EXPECT_EQ(0, exitStatus) << "the run failed or crashed";
    }

    TempDir base;
    uid_t uid = 0;
    gid_t gid = 0;
};

// A link at a directory on the way to the cache, or at the cache itself, into
// root's directory: nothing of root's is made, read, seen, changed or removed.
TEST_F(PostureCacheAsTheUserTest, APlantedLinkLeadsOnlyWhereTheUserCanGo)
{
    const struct {
        const char* where;
        std::function<void()> plant;
    } rows[] = {
        {"the cache's parent", [&] { userLink(roots(), home() + "/.tavik"); }},
        {"the cache",
         [&] {
             userDir(home() + "/.tavik");
             userDir(home() + "/.tavik/vpn");
             userLink(roots(), home() + "/.tavik/vpn/cache");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.where);
        run(row.plant, [&] {
            EXPECT_FALSE(posture::makeCacheDir(cache()));
            EXPECT_EQ("", posture::readCachedVersion(cache() + "update.txt"));
            EXPECT_FALSE(posture::holdsRegularFile(cache() + "librlm.so"));
            posture::forgetCachedVersion(cache() + "update.txt");
            EXPECT_FALSE(posture::writeCachedVersion(cache() + "update.txt", "7.1"));
        });
        std::error_code ignored;
        std::filesystem::remove_all(home(), ignored);
        std::filesystem::remove_all(roots(), ignored);
    }
}

// A home without the cache: the directories and the version record made for
// the user are the user's, and the cache is private.
TEST_F(PostureCacheAsTheUserTest, WhatIsMadeForTheUserIsTheUsers)
{
    run([] {},
        [&] {
            ASSERT_TRUE(posture::makeCacheDir(cache()));
            ASSERT_TRUE(posture::writeCachedVersion(cache() + "update.txt", "7.1\n"));
            EXPECT_EQ("7.1", posture::readCachedVersion(cache() + "update.txt"));
            EXPECT_TRUE(posture::holdsRegularFile(cache() + "update.txt"));
            for (const std::string& path : {home() + "/.tavik", home() + "/.tavik/vpn", cache(), cache() + "update.txt"}) {
                struct stat st {};
                ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
                EXPECT_EQ(uid, st.st_uid) << path << " was made as root";
            }
            EXPECT_EQ(std::to_string(S_IFDIR | 0700) + ":" + std::to_string(uid) + ":" + std::to_string(gid),
                      attributesOf(home() + "/.tavik/vpn/cache"));
            posture::forgetCachedVersion(cache() + "update.txt");
            EXPECT_FALSE(posture::holdsRegularFile(cache() + "update.txt"));
        });
}

}  // namespace
