/*
 * Checks the directories that the storage-path singleton reports, its per-user lookups and its
 * sharing between callers. The fixture sets two environment variables, reloads the seams and only
 * then creates the instance, so the paths come from fixed directories and not from the machine.
 * Teardown releases the instance, requires a count of zero and undoes the seams, which keeps one
 * test from affecting the next. A last test outside the fixture runs without seams against the
 * real user database.
 */
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Common/Utility/CStoragePath.h"
#include "TestSeams.h"

namespace {

// Written without a trailing slash; the expected paths show that the slash is added by the class.
const char kRoot[] = "/srv/quillon-root";
const char kHome[] = "/home/seam-user";
const char kMissingUser[] = "no-such-user-h4q7";

// Points the install-root and home seams at fixed directories and holds one
// acquisition of the storage-path singleton.
class StoragePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUILLON_TEST_INSTALL_ROOT", kRoot, 1);
        setenv("QUILLON_TEST_HOME", kHome, 1);
        // Has to follow the setenv calls for the new values to be picked up.
        TestSeams::Reload();
        ASSERT_EQ(0, CStoragePath::CreateSingletonInstance(m_path, "ignored"));
        ASSERT_NE(nullptr, m_path);
    }
    void TearDown() override
    {
        // Null when creation failed or when a test has already released the instance itself.
        if (m_path != nullptr) {
            m_path->releaseInstance();
        }
        // A leftover acquisition would keep this instance alive into the next test, whose creation
        // would then share it.
        ASSERT_EQ(0u, CStoragePath::GetAcquisitionCount());
        unsetenv("QUILLON_TEST_INSTALL_ROOT");
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }
    CStoragePath* m_path = nullptr;
};

TEST_F(StoragePathTest, InstallPathsAnswerFromTheInstallRootSeam)
{
    const std::string root = std::string(kRoot) + "/";
    EXPECT_EQ(root, m_path->GetMainPath(0, true));
    EXPECT_EQ(root + "bin/", m_path->GetBinariesPath());
    EXPECT_EQ(root + "vpn/", m_path->GetVpnGlobalDataPath());
    // Profile paths carry no trailing slash, unlike the bin, vpn and resources directories, so a
    // file name cannot be appended directly. The user and undefined scopes share a directory; only
    // machine scope has its own.
    EXPECT_EQ(root + "vpn/profile", m_path->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER));
    EXPECT_EQ(root + "vpn/profile/mgmttun", m_path->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_MACHINE));
    EXPECT_EQ(root + "vpn/profile", m_path->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_UNDEFINED));
    EXPECT_EQ(root + "Fernhollow/moduledata", m_path->GetPhoneHomeDataPath());
    EXPECT_EQ(root + "resources/", m_path->GetUIResourcesPath());
    EXPECT_EQ("", m_path->GetUILogPath());
}

TEST_F(StoragePathTest, PerUserPathsAnswerFromTheHomeSeam)
{
    const std::string home = std::string(kHome) + "/";
    // The legacy flag drops the subdirectory: Vpn in user scope gives the bare home instead of
    // .vpn/ below it. Machine scope ignores the home and answers from the install root.
    struct Case {
        bool userScope;
        CStoragePath::PreferenceSubpath subpath;
        const char* user;
        bool legacy;
        std::string expected;
    } cases[] = {
        {true, CStoragePath::Vpn, "", false, home + ".vpn/"},
        {true, CStoragePath::OzePosture, "", false, home + ".ozeposture/"},
        {true, CStoragePath::Main, "", false, home},
        {true, CStoragePath::Vpn, "", true, home},
        {true, CStoragePath::Vpn, "root", false, home + ".vpn/"},  // a named user must exist; the seam gives the home
        {false, CStoragePath::Vpn, "", false, std::string(kRoot) + "/vpn/"},
        {false, CStoragePath::Vpn, kMissingUser, false, std::string(kRoot) + "/vpn/"},  // machine scope looks up no one
    };
    for (const Case& c : cases) {
        // Preset so that a call that returned 0 without writing the path would be caught.
        std::string path = "stale";
        EXPECT_EQ(0, m_path->GetPreferencePath(c.userScope, c.subpath, c.user, c.legacy, path)) << c.expected;
        EXPECT_EQ(c.expected, path);
    }
}

TEST_F(StoragePathTest, UnknownUserFailsWithAStatusAndNoPath)
{
    std::string path = "stale";
    // The home seam does not hide an unknown user: the name is still looked up, and on failure the
    // old path is cleared, not kept.
    EXPECT_EQ(CSTORAGEPATH_ERROR_BAD_PARAMETER, m_path->GetUserProgramDataPath(kMissingUser, path));
    EXPECT_EQ("", path);
    path = "stale";
    EXPECT_EQ(CSTORAGEPATH_ERROR_BAD_PARAMETER,
              m_path->GetPreferencePath(true, CStoragePath::Vpn, kMissingUser, false, path));
    EXPECT_EQ("", path);
}

TEST_F(StoragePathTest, TempPathReportsAShortLimitButIsAlwaysSet)
{
    std::string temp;
    // "/tmp/" has five characters, so a limit of 4 is too short and 5 is just enough, with no room
    // asked for a terminator. The path is filled in even when the status is an error.
    EXPECT_EQ(CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG, m_path->GetOSTempPath(temp, 4));
    EXPECT_EQ("/tmp/", temp);
    temp.clear();
    EXPECT_EQ(0, m_path->GetOSTempPath(temp, 5));
    EXPECT_EQ("/tmp/", temp);
}

TEST_F(StoragePathTest, CreationSharesTheInstanceAndTheLastReleaseDestroysIt)
{
    CStoragePath* second = nullptr;
    // A second creation succeeds and returns the same object with one more acquisition, so each
    // creator owes a release.
    EXPECT_EQ(0, CStoragePath::CreateSingletonInstance(second, ""));
    EXPECT_EQ(m_path, second);
    EXPECT_EQ(2u, CStoragePath::GetAcquisitionCount());
    CStoragePath* third = CStoragePath::acquireInstance();
    EXPECT_EQ(m_path, third);
    EXPECT_EQ(3u, CStoragePath::GetAcquisitionCount());
    third->releaseInstance();
    second->releaseInstance();
    EXPECT_EQ(1u, CStoragePath::GetAcquisitionCount());
    m_path->releaseInstance();
    // Keeps TearDown from releasing the destroyed instance again.
    m_path = nullptr;
    EXPECT_EQ(0u, CStoragePath::GetAcquisitionCount());
    EXPECT_EQ(nullptr, CStoragePath::acquireInstance());
}

// A plain TEST, since the fixture would set the very seams that must be absent here.
TEST(StoragePathDefaultsTest, WithoutSeamsTheFixedRootAndTheUserDatabaseAnswer)
{
    unsetenv("QUILLON_TEST_INSTALL_ROOT");
    unsetenv("QUILLON_TEST_HOME");
    TestSeams::Reload();
    CStoragePath* path = nullptr;
    ASSERT_EQ(0, CStoragePath::CreateSingletonInstance(path, ""));
    EXPECT_EQ("/opt/tavik/quillon/", path->GetMainPath());

    const struct passwd* me = getpwuid(getuid());
    // The test needs the current user to have an entry in the user database.
    ASSERT_NE(nullptr, me);
    std::string userPath;
    EXPECT_EQ(0, path->GetUserDataPath(CStoragePath::Vpn, "", false, userPath));
    EXPECT_EQ(std::string(me->pw_dir) + "/.vpn/", userPath);
    // Naming the user gives the bare home directory, while the Vpn lookup above adds .vpn/ to it.
    EXPECT_EQ(0, path->GetUserProgramDataPath(me->pw_name, userPath));
    EXPECT_EQ(std::string(me->pw_dir) + "/", userPath);
    path->releaseInstance();
}

}  // namespace
