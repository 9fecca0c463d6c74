// A privileged run that reads and saves another user's preferences file
// reaches only what that user could reach, and what it makes is the user's.
// Run as root for the account "nobody": the user has put, at the file's name
// or its directory's (current or former place), a link into a directory only
// root may enter, a hard link to root's own preferences file, a FIFO or a
// link to a missing name in root's directory. Root's directory is watched by
// inotify: nothing of it may be opened, read, written or made.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ftw.h>
#include <functional>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Api/UserPreferences.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "TestSeams.h"
#include "support/ChildRun.h"
#include "support/DefaultLocalPolicy.h"
#include "support/TempDir.h"
#include "support/TempInstallRoot.h"
#include "support/UserAccount.h"

namespace {

const char kUser[] = "nobody";
const char kRootsFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayPreferences><DefaultUser>root-secret</DefaultUser></GlimmerwayPreferences>
)";


using testsupport::Account;
using testsupport::account;
using testsupport::makeDir;

// Root's directory, holding root's own preferences file and a FIFO, watched
// with every file in it.
class RootsDir {
public:
    explicit RootsDir(const std::string& dir) : m_dir(dir)
    {
        makeDir(m_dir, Account{}, 0700);
        const int fd = open(file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_LE(0, fd);
        EXPECT_EQ(static_cast<ssize_t>(sizeof kRootsFile - 1), write(fd, kRootsFile, sizeof kRootsFile - 1));
        close(fd);
        EXPECT_EQ(0, mkfifo(fifo().c_str(), 0600));
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Not IN_ATTRIB: a hard link the user's file is replaced over loses
        // a link, which the user may always do; a changed mode or owner
        // shows in attributes() instead.
        const uint32_t reached = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE;
        EXPECT_LE(0, inotify_add_watch(m_fd, m_dir.c_str(), reached | IN_CREATE | IN_MOVED_TO | IN_DELETE));
        EXPECT_LE(0, inotify_add_watch(m_fd, file().c_str(), reached));
        EXPECT_LE(0, inotify_add_watch(m_fd, fifo().c_str(), reached));
    }
    ~RootsDir() { close(m_fd); }

    const std::string& dir() const { return m_dir; }
    std::string file() const { return m_dir + "/.glimmerway"; }
    std::string fifo() const { return m_dir + "/fifo"; }
    std::string missing() const { return m_dir + "/made"; }

    // The mode and owner of root's directory and files.
    std::string attributes() const
    {
        std::string text;
        for (const std::string& path : {m_dir, file(), fifo()}) {
            struct stat st {};
            lstat(path.c_str(), &st);
            text += std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " ";
        }
        return text;
    }

    std::string reached() const
    {
        return testsupport::inotifyText(m_fd);
    }

private:
    std::string m_dir;
    int m_fd = -1;
};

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

class UserPreferencesAsTheUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to act for another user";
        }
        const passwd* pw = getpwnam(kUser);
        ASSERT_NE(nullptr, pw);
        user = Account{pw->pw_uid, pw->pw_gid};
        ASSERT_EQ(0, chmod(base.path().c_str(), 0755));
    }

    std::string home() const { return base.path() + "/home"; }

    // In a child of its own (the seams are the process's): plants, reads
    // nobody's preferences, changes one value and saves.
    void run(const std::function<void(const RootsDir&)>& plant, bool bFresh = false)
    {
        const int exitStatus = testsupport::runInChild([&] {
            alarm(static_cast<unsigned>(TestSeams::ScaledMs(60000) / 1000));  // a run held up by a FIFO dies
            setenv("QUILLON_TEST_HOME", home().c_str(), 1);
            TempInstallRoot root;
            RootsDir roots(base.path() + "/roots");
            makeDir(home(), user, 0755);
            plant(roots);
            std::set<std::string> planted;
            for (const std::string& name : namesUnder(home())) {
                planted.insert(name);
            }
            roots.reached();
            const std::string attributes = roots.attributes();
            {
                UserPreferences prefs(User, testsupport::defaultLocalPolicy().RestrictPrefCaching(), kUser);
                EXPECT_NE("root-secret", prefs.getDefaultUser());
                prefs.setDefaultGroup("Sales");
                const bool bStored = prefs.storeAutomaticPreferences();
                if (bFresh) {
                    EXPECT_TRUE(bStored);
                }
            }
            EXPECT_EQ("", roots.reached()) << "root's directory was reached";
            EXPECT_EQ(attributes, roots.attributes()) << "root's files were changed";
            for (const std::string& name : namesUnder(home())) {
                struct stat st {};
                if (planted.count(name) == 0 && lstat(name.c_str(), &st) == 0) {
                    EXPECT_EQ(user.uid, st.st_uid) << name << " was made as root";
                }
            }
            if (bFresh) {
                UserPreferences again(User, testsupport::defaultLocalPolicy().RestrictPrefCaching(), kUser);
                EXPECT_EQ("Sales", again.getDefaultGroup());
            }
        }, testsupport::ChildExit::Immediate);
        EXPECT_EQ(0, exitStatus) << "the run failed, crashed or hung";
        std::error_code ignored;
        std::filesystem::remove_all(home(), ignored);
        std::filesystem::remove_all(base.path() + "/roots", ignored);
    }

    TempDir base;
    Account user;
};

// A home without the directory: the save makes it and the file, the user's.
TEST_F(UserPreferencesAsTheUserTest, AFileMadeForTheUserIsTheUsers)
{
    run([](const RootsDir&) {}, true);
}

TEST_F(UserPreferencesAsTheUserTest, NamesPlantedByTheUserReachNothingOfRoots)
{
    const std::string vpn = home() + "/.vpn";
    const std::string file = vpn + "/.glimmerway";
    const std::string legacy = home() + "/.glimmerway";
    auto ownVpn = [&] { makeDir(vpn, user, 0700); };
    const struct {
        const char* name;
        std::function<void(const RootsDir&)> plant;
    } cases[] = {
        {"~/.vpn a link to root's directory", [&](const RootsDir& r) { symlink(r.dir().c_str(), vpn.c_str()); }},
        {"the file a link to root's file",
         [&](const RootsDir& r) {
             ownVpn();
             symlink(r.file().c_str(), file.c_str());
         }},
        {"the file a hard link to root's file",
         [&](const RootsDir& r) {
             ownVpn();
             link(r.file().c_str(), file.c_str());
         }},
        {"the file a link to a missing name in root's directory",
         [&](const RootsDir& r) {
             ownVpn();
             symlink(r.missing().c_str(), file.c_str());
         }},
        {"the file a link to root's FIFO",
         [&](const RootsDir& r) {
             ownVpn();
             symlink(r.fifo().c_str(), file.c_str());
         }},
        {"the former file a link to root's file",
         [&](const RootsDir& r) { symlink(r.file().c_str(), legacy.c_str()); }},
        {"the former file a hard link to root's file", [&](const RootsDir& r) { link(r.file().c_str(), legacy.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.plant);
    }
}

}  // namespace
