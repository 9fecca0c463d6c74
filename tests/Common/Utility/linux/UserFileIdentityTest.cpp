// A thread working on a user's files takes the user's whole file-system
// identity, supplementary groups included, and only that thread does: the
// process's other threads keep theirs meanwhile, and the thread gets its own
// back at the end. Run as root for the account "nobody", in a child process
// whose groups the test sets (root's group 0 and a group nobody is not in).
#include "Common/Utility/linux/UserFileIdentity.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Common/Base/ThreadFileIdentity.h"
#include "support/ChildRun.h"
#include "support/TempDir.h"

namespace {

const char kUser[] = "nobody";
// A group of root's that nobody is not in.
const gid_t kRootsGroup = 4242;

std::vector<gid_t> threadGroups()
{
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    std::sort(groups.begin(), groups.end());
    return groups;
}

// Runs body in a child whose only thread has root's groups {0, kRootsGroup};
// the child's exit status (0: no failure).
int inChildWithRootsGroups(const std::function<void()>& body)
{
    return testsupport::runInChild(
        [&] {
            const gid_t groups[] = {0, kRootsGroup};
            if (syscall(SYS_setgroups, 2, groups) != 0) {
                _exit(2);
            }
            body();
        },
        testsupport::ChildExit::Immediate);
}

class UserFileIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to act for another user";
        }
        ASSERT_TRUE(UserFileIdentity::Lookup(kUser, user)) << "no account " << kUser;
        ASSERT_NE(0u, user.uid);
        ASSERT_TRUE(std::find(user.groups.begin(), user.groups.end(), kRootsGroup) == user.groups.end());
    }
    UserFileIdentity::Identity user;
};

// Inside the scope the thread has the user's ids and groups and no more:
// a file only root's group may read stays closed. Afterwards every part of
// root's identity is back.
TEST_F(UserFileIdentityTest, TheThreadTakesTheUsersGroupsAndGivesThemBack)
{
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    const std::string file = dir.write("groups-only", "root's group's");
    ASSERT_EQ(0, chown(file.c_str(), 0, kRootsGroup));
    ASSERT_EQ(0, chmod(file.c_str(), 0040));
    const int status = inChildWithRootsGroups([&] {
        const std::vector<gid_t> before = threadGroups();
        std::vector<gid_t> usersGroups = user.groups;
        std::sort(usersGroups.begin(), usersGroups.end());
        {
            const UserFileIdentity::Scope asUser(user);
            ASSERT_TRUE(asUser.Ok());
            EXPECT_EQ(static_cast<int>(user.uid), setfsuid(-1));
            EXPECT_EQ(static_cast<int>(user.gid), setfsgid(-1));
            EXPECT_EQ(usersGroups, threadGroups());
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_EQ(-1, fd) << "opened through a group of root's";
            if (fd >= 0) {
                close(fd);
            }
            const UserFileIdentity::Scope nested(user);
            EXPECT_TRUE(nested.Ok());
        }
        EXPECT_EQ(0, setfsuid(-1));
        EXPECT_EQ(0, setfsgid(-1));
        EXPECT_EQ(before, threadGroups());
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_LE(0, fd) << "root's group did not come back";
        if (fd >= 0) {
            close(fd);
        }
    });
    EXPECT_EQ(0, status);
}

// While one thread works as the user, another thread of the process keeps
// root's ids and groups.
TEST_F(UserFileIdentityTest, OtherThreadsKeepTheirIdentity)
{
    const int status = inChildWithRootsGroups([&] {
        const std::vector<gid_t> roots = threadGroups();
        std::mutex lock;
        std::condition_variable changed;
        int step = 0;  // 1: the main thread is the user; 2: the other thread looked
        std::vector<gid_t> seenGroups;
        int seenFsuid = -1;
        std::thread other([&] {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return step == 1; });
            seenGroups = threadGroups();
            seenFsuid = setfsuid(-1);
            step = 2;
            changed.notify_all();
        });
        {
            const UserFileIdentity::Scope asUser(user);
            ASSERT_TRUE(asUser.Ok());
            std::unique_lock<std::mutex> guard(lock);
            step = 1;
            changed.notify_all();
            changed.wait(guard, [&] { return step == 2; });
        }
        other.join();
        EXPECT_EQ(roots, seenGroups) << "the other thread's groups changed with the switch";
        EXPECT_EQ(0, seenFsuid);
    });
    EXPECT_EQ(0, status);
}

// The owner an owner check compares with is the identity the scope holds:
// the user's in a scope that switched and in one nested inside it, though
// the process's effective ids stay root's; the process's own in a scope of
// its own identity and after the scope.
TEST_F(UserFileIdentityTest, TheScopeNamesTheOwnerItWorksAs)
{
    const int status = inChildWithRootsGroups([&] {
        {
            const UserFileIdentity::Scope asUser(user);
            ASSERT_TRUE(asUser.Ok());
            EXPECT_EQ(user.uid, asUser.Uid());
            EXPECT_EQ(user.gid, asUser.Gid());
            EXPECT_EQ(user.uid, ThreadFileUid());
            EXPECT_EQ(user.gid, ThreadFileGid());
            EXPECT_EQ(0u, geteuid()) << "the effective ids are not the owner to compare with";
            const UserFileIdentity::Scope nested(user);
            EXPECT_EQ(user.uid, nested.Uid());
            EXPECT_EQ(user.gid, nested.Gid());
        }
        const UserFileIdentity::Scope own(UserFileIdentity::Own());
        EXPECT_EQ(0u, own.Uid());
        EXPECT_EQ(0u, own.Gid());
        EXPECT_EQ(0u, ThreadFileUid());
    });
    EXPECT_EQ(0, status);
}

// A run set-uid root works for its real user: the per-user paths name that
// user's home, and an empty name is that user's identity, which the run
// takes on for those files.
TEST_F(UserFileIdentityTest, AnEmptyNameIsTheRealUser)
{
    const int status = inChildWithRootsGroups([&] {
        ASSERT_EQ(0, setresuid(user.uid, 0, 0));
        UserFileIdentity::Identity real;
        ASSERT_TRUE(UserFileIdentity::Lookup("", real));
        EXPECT_EQ(user.uid, real.uid);
        EXPECT_EQ(user.gid, real.gid);
        EXPECT_TRUE(UserFileIdentity::Switches(real));
    });
    EXPECT_EQ(0, status);
}

}  // namespace
