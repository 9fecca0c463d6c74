// Where the NSS database of a user is found (the own directory, taken over
// through its descriptor, a link refused; else the browser's default profile
// by its profile list, read defensively; else the own directory, created),
// and how loading behaves on a machine without NSS or with a damaged one.
#include "CommonCrypt/Certificates/CNSSCertUtils.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSeams.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/NssDatabase.h"
#include "support/TempDir.h"

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class NssDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        TestSeams::Reload();
    }
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }
    std::string firefox() const { return home.path() + "/.mozilla/firefox/"; }
    std::string ownDb() const { return home.path() + "/.tavik/certificates/nssdb/"; }
    void mkdirs(const std::string& path) const { testsupport::runProgram("mkdir", {"-p", path}); }

    TempDir home;
    testsupport::CapturedLog log;
};

struct ProfileCase {
    const char* name;
    std::string ini;                   // empty: no profiles.ini
    std::vector<std::string> dirs;     // made under the browser's data directory
    long status;
    std::string expected;              // relative to the data directory unless it starts with "/"
};

TEST_F(NssDiscoveryTest, DefaultProfileByTheProfileList)
{
    const std::string hugeIni = "[Profile0]\nPath=x.default\nIsRelative=1\n" + std::string(2 << 20, '#');
    const std::vector<ProfileCase> cases = {
        {"default-release over Default=1",
         "[Profile0]\nName=one\nPath=p/one\nIsRelative=1\nDefault=1\n[Profile1]\nName=default-release\nPath=p/rel\nIsRelative=1\n",
         {}, 0, "p/rel"},
        {"Default=1 over the first Path",
         "[Profile0]\nName=a\nPath=p/a\nIsRelative=1\n[Profile1]\nName=b\nPath=p/b\nIsRelative=1\nDefault=1\n", {}, 0,
         "p/b"},
        {"the locked install's Default",
         "[Install4F96]\nDefault=p/locked\nLocked=1\n[Profile0]\nName=a\nPath=p/a\nIsRelative=1\n[Profile1]\nName=b\nPath=p/locked\nIsRelative=1\n",
         {}, 0, "p/locked"},
        {"first section with a Path", "[General]\nStartWithLastProfile=1\n[Profile0]\nName=x\nPath=only\nIsRelative=1\n",
         {}, 0, "only"},
        {"absolute path used as given", "[Profile0]\nName=default-release\nPath=/srv/profiles/abs\nIsRelative=0\n", {}, 0,
         "/srv/profiles/abs"},
        {"IsRelative missing means absolute", "[Profile0]\nName=default-release\nPath=/srv/p\n", {}, 0, "/srv/p"},
        {"no profile list: first .default entry in name order", "", {"zz", "b.default-release", "a.default"}, 0,
         "a.default"},
        {"sections without Path", "[Profile0]\nName=default-release\nDefault=1\n[General]\nVersion=2\n", {},
         CERTSTORE_ERROR_BAD_HANDLE, ""},
        {"absolute path marked relative", "[Profile0]\nName=default-release\nPath=/etc\nIsRelative=1\n", {},
         CERTSTORE_ERROR_BAD_HANDLE, ""},
        {"relative path marked absolute", "[Profile0]\nName=default-release\nPath=p/x\nIsRelative=0\n", {},
         CERTSTORE_ERROR_BAD_HANDLE, ""},
        {"dot-dot path", "[Profile0]\nName=default-release\nPath=p/../../../etc\nIsRelative=1\n", {},
         CERTSTORE_ERROR_BAD_HANDLE, ""},
        {"dot-dot absolute path", "[Profile0]\nName=default-release\nPath=/home/../etc\nIsRelative=0\n", {},
         CERTSTORE_ERROR_BAD_HANDLE, ""},
        {"overlong line", "[Profile0]\nName=default-release\nIsRelative=1\nPath=" + std::string(5000, 'a') + "\n", {},
         CERTSTORE_ERROR_BAD_HANDLE, ""},
        {"binary bytes", std::string("[Profile0]\nName=default-release\nIsRelative=1\nPath=p\x01\x7f\xff/x\n", 50), {},
         CERTSTORE_ERROR_BAD_HANDLE, ""},
        {"oversized list", hugeIni, {}, CERTSTORE_ERROR_BAD_HANDLE, ""},
        {"hostile list, then a .default directory", "[Profile0]\nPath=/etc\nIsRelative=1\n", {"q.default"}, 0,
         "q.default"},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        const std::string dataDir = base.path() + "/firefox/";
        testsupport::runProgram("mkdir", {"-p", dataDir});
        if (!c.ini.empty()) {
            base.write("firefox/profiles.ini", c.ini);
        }
        for (const std::string& d : c.dirs) {
            testsupport::runProgram("mkdir", {"-p", dataDir + d});
        }
        log.clear();
        std::string path = dataDir;
        EXPECT_EQ(c.status, CNSSCertUtils::findFFProfile(path));
        if (c.status == 0) {
            EXPECT_EQ(c.expected[0] == '/' ? c.expected : dataDir + c.expected, path);
        } else {
            EXPECT_TRUE(log.has("Unable to determine Firefox default profile directory"));
        }
    }
}

TEST_F(NssDiscoveryTest, MissingDataDirectoryIsItsOwnStatus)
{
    std::string path = firefox();
    EXPECT_EQ(CERTSTORE_ERROR_CERTSTORE_NOT_FOUND, CNSSCertUtils::findFFProfile(path));
}

TEST_F(NssDiscoveryTest, OwnDatabaseIsPreferredAndMadePrivate)
{
    mkdirs(ownDb());
    chmod(ownDb().c_str(), 0755);
    mkdirs(firefox() + "x.default");
    std::string path;
    bool bReadOnly = true;
    ASSERT_EQ(0, CNSSCertUtils::getCertDBPath(testsupport::currentUserName(), path, bReadOnly));
    EXPECT_EQ(ownDb(), path);
    EXPECT_FALSE(bReadOnly);
    EXPECT_EQ(0700u, modeOf(home.path() + "/.tavik/certificates/nssdb"));
}

TEST_F(NssDiscoveryTest, BrowserProfileIsReadOnlyAndTheOwnDirectoryIsMadeLast)
{
    mkdirs(firefox() + "x.default");
    std::string path;
    bool bReadOnly = false;
    ASSERT_EQ(0, CNSSCertUtils::getCertDBPath(testsupport::currentUserName(), path, bReadOnly));
    EXPECT_EQ(firefox() + "x.default", path);
    EXPECT_TRUE(bReadOnly);

    testsupport::runProgram("rm", {"-rf", home.path() + "/.mozilla"});
    ASSERT_EQ(0, CNSSCertUtils::getCertDBPath(testsupport::currentUserName(), path, bReadOnly));
    EXPECT_EQ(ownDb(), path);
    EXPECT_FALSE(bReadOnly);
    EXPECT_EQ(0700u, modeOf(home.path() + "/.tavik/certificates/nssdb"));
}

TEST_F(NssDiscoveryTest, OwnDirectoryThatIsNotADirectoryIsRefused)
{
    TempDir elsewhere;
    chmod(elsewhere.path().c_str(), 0755);
    mkdirs(home.path() + "/.tavik/certificates");
    const std::string own = home.path() + "/.tavik/certificates/nssdb";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"a link to a directory", [&] { ASSERT_EQ(0, symlink(elsewhere.path().c_str(), own.c_str())); }, "a link"},
        {"a file", [&] { home.write(".tavik/certificates/nssdb", "x"); }, "not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(own.c_str());
        c.make();
        log.clear();
        std::string path;
        bool bReadOnly = false;
        EXPECT_EQ(CERTSTORE_ERROR_UNEXPECTED,
                  CNSSCertUtils::getCertDBPath(testsupport::currentUserName(), path, bReadOnly));
        EXPECT_TRUE(path.empty());
        EXPECT_TRUE(log.has(c.logged));
    }
    EXPECT_EQ(0755u, modeOf(elsewhere.path()));
}

TEST_F(NssDiscoveryTest, UnknownOrMissingUserFails)
{
    std::string path;
    bool bReadOnly = false;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, CNSSCertUtils::getCertDBPath("", path, bReadOnly));
    EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, CNSSCertUtils::getCertDBPath("no-such-user-q7", path, bReadOnly));
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(0u, modeOf(home.path() + "/.tavik"));  // nothing made for nobody
}

// Loading runs in children: a process that loaded NSS keeps it.
TEST(NssLoading, MachineWithoutNssThenWithIt)
{
    const int child = testsupport::runInChild([] {
        TempDir empty;
        setenv("QUILLON_TEST_NSS_LIB_DIR", empty.path().c_str(), 1);
        TestSeams::Reload();
        testsupport::CapturedLog log;
        long status = 0;
        {
            CNSSCertUtils nss(status);
            EXPECT_EQ(CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND, status);
            EXPECT_FALSE(CNSSCertUtils::IsApiInitialized());
        }
        EXPECT_EQ(0u, log.count());

        unsetenv("QUILLON_TEST_NSS_LIB_DIR");
        TestSeams::Reload();
        {
            CNSSCertUtils nss(status);
            EXPECT_EQ(0, status);
        }
        // Still loaded after its last user went: the process keeps it.
        EXPECT_TRUE(CNSSCertUtils::IsApiInitialized());
    });
    EXPECT_EQ(0, child);
}

TEST(NssLoading, SecondNameOfAListIsTriedInTheSameDirectory)
{
    const int child = testsupport::runInChild([] {
        TempDir dir;
        const std::string system = "/usr/lib/x86_64-linux-gnu/";
        for (const auto& link : std::vector<std::pair<std::string, std::string>>{{"libnss3.so", "libnss3.so.1d"},
                                                                                 {"libplc4.so", "libplc4.so.0d"},
                                                                                 {"libnspr4.so", "libnspr4.so"},
                                                                                 {"libsmime3.so", "libsmime3.so"}}) {
            ASSERT_EQ(0, symlink((system + link.first).c_str(), dir.file(link.second).c_str()));
        }
        setenv("QUILLON_TEST_NSS_LIB_DIR", dir.path().c_str(), 1);
        TestSeams::Reload();
        long status = -1;
        CNSSCertUtils nss(status);
        EXPECT_EQ(0, status);
        EXPECT_TRUE(CNSSCertUtils::IsApiInitialized());
    });
    EXPECT_EQ(0, child);
}

TEST(NssLoading, LibraryWithoutTheEntryPointsLeavesNssUnloaded)
{
    const int child = testsupport::runInChild([] {
        TempDir fake;
        // A real shared library under the NSS name, without NSS's functions.
        testsupport::runProgram("cp", {"/usr/lib/x86_64-linux-gnu/libplc4.so", fake.file("libnss3.so")});
        setenv("QUILLON_TEST_NSS_LIB_DIR", fake.path().c_str(), 1);
        TestSeams::Reload();
        testsupport::CapturedLog log;
        long status = 0;
        CNSSCertUtils nss(status);
        EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, status);
        EXPECT_FALSE(CNSSCertUtils::IsApiInitialized());
        EXPECT_TRUE(log.has("NSS_Initialize"));
    });
    EXPECT_EQ(0, child);
}

}  // namespace
