// Where the NSS database of a user is found (the own directory, taken over
// through its descriptor, a link refused; else the browser's default profile
// by its profile list, read defensively; else the own directory, created),
// and how loading behaves on a machine without NSS or with a damaged one.
#include "CommonCrypt/Certificates/CNSSCertUtils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSeams.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/ChildRun.h"
#include "support/NssDatabase.h"
#include "support/OwnProcess.h"
#include "support/TempDir.h"

namespace {

// Permission bits of the path itself: lstat does not follow a link, so a link in place of a
// directory shows its own mode and not its target's. The mask keeps the set-id and sticky bits as
// well. A path that cannot be looked at gives 0, which the tests also use as "not there".
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Gives each test an empty home of its own, so what it finds depends only on the directories the
// test makes. Both path helpers end in a slash: findFFProfile is handed its data directory in that
// form, and the own database is reported in it.
class NssDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        // The variable is set first and the reload follows. Every change of a test variable in
        // this file is paired with a reload in this way.
        TestSeams::Reload();
    }
    void TearDown() override
    {
        // Runs while home still exists, since members are destroyed after TearDown; later tests in
        // this process no longer see the override.
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }
    std::string firefox() const { return home.path() + "/.mozilla/firefox/"; }
    std::string ownDb() const { return home.path() + "/.tavik/certificates/nssdb/"; }
    void mkdirs(const std::string& path) const { testsupport::runProgram("mkdir", {"-p", path}); }

    TempDir home;
    testsupport::CapturedLog log;
};

// One profile list and the answer expected for it. A directory named in a list need not be in
// dirs: "p/rel" is expected although nothing makes it, so the lookup answers from the list alone.
// dirs matters where the lookup falls back to scanning the data directory.
struct ProfileCase {
    const char* name;
    std::string ini;                   // empty: no profiles.ini
    std::vector<std::string> dirs;     // made under the browser's data directory
    long status;
    std::string expected;              // relative to the data directory unless it starts with "/"
};

TEST_F(NssDiscoveryTest, DefaultProfileByTheProfileList)
{
    // The leading section is a valid choice, and 2 << 20 gives 2097152 '#' characters after it.
    // The list is therefore refused for its size, although its first three lines would name a
    // profile.
    const std::string hugeIni = "[Profile0]\nPath=x.default\nIsRelative=1\n" + std::string(2 << 20, '#');
    // The order of choice shows in the rows where several sections compete: with p/one marked
    // Default=1 and p/rel named default-release, p/rel wins; with p/a first and p/b marked
    // Default=1, p/b wins. A list that yields no usable path is not yet a failure: the directory
    // scan follows, as in the last row, where /etc is refused and q.default is found.
    // CERTSTORE_ERROR_BAD_HANDLE is expected where the scan has nothing to find either.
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
        // A new data directory for each case, so a .default directory made for one row cannot
        // satisfy the scan of another.
        TempDir base;
        const std::string dataDir = base.path() + "/firefox/";
        testsupport::runProgram("mkdir", {"-p", dataDir});
        // An empty ini leaves the file out altogether instead of writing an empty one, so the row
        // tests a missing list.
        if (!c.ini.empty()) {
            base.write("firefox/profiles.ini", c.ini);
        }
        for (const std::string& d : c.dirs) {
            testsupport::runProgram("mkdir", {"-p", dataDir + d});
        }
        // The log belongs to the fixture and outlives the case; without clearing it, the message
        // of an earlier failing row would satisfy a later one.
        log.clear();
        // The argument goes both ways: the data directory goes in, and on success the profile
        // directory comes back in the same string.
        std::string path = dataDir;
        EXPECT_EQ(c.status, CNSSCertUtils::findFFProfile(path));
        if (c.status == 0) {
            // A relative answer is joined to the data directory, so "only" becomes dataDir +
            // "only", while "/srv/p" has to come back unchanged.
            EXPECT_EQ(c.expected[0] == '/' ? c.expected : dataDir + c.expected, path);
        } else {
            EXPECT_TRUE(log.has("Unable to determine Firefox default profile directory"));
        }
    }
}

TEST_F(NssDiscoveryTest, MissingDataDirectoryIsItsOwnStatus)
{
    // SetUp makes no browser directory, so the path does not exist. The status differs from the
    // one for a directory without a usable profile, which lets a caller tell "no browser" from "no
    // profile".
    std::string path = firefox();
    EXPECT_EQ(CERTSTORE_ERROR_CERTSTORE_NOT_FOUND, CNSSCertUtils::findFFProfile(path));
}

TEST_F(NssDiscoveryTest, OwnDatabaseIsPreferredAndMadePrivate)
{
    mkdirs(ownDb());
    // Set explicitly because the mode mkdir gives depends on the umask. Starting from 0755, the
    // 0700 checked below can only come from the call under test.
    chmod(ownDb().c_str(), 0755);
    // A usable browser profile is there too; without it the test would not show that the own
    // database is preferred.
    mkdirs(firefox() + "x.default");
    std::string path;
    // Starts with the opposite of the expected value, so the check fails if the call leaves the
    // flag alone.
    bool bReadOnly = true;
    ASSERT_EQ(0, CNSSCertUtils::getCertDBPath(testsupport::currentUserName(), path, bReadOnly));
    EXPECT_EQ(ownDb(), path);
    EXPECT_FALSE(bReadOnly);
    EXPECT_EQ(0700u, modeOf(home.path() + "/.tavik/certificates/nssdb"));
}

TEST_F(NssDiscoveryTest, BrowserProfileIsReadOnlyAndTheOwnDirectoryIsMadeLast)
{
    // There is no own directory yet, so the browser's profile is the only existing candidate. It
    // is expected as read-only, since the database is the browser's and not the client's.
    mkdirs(firefox() + "x.default");
    std::string path;
    bool bReadOnly = false;
    ASSERT_EQ(0, CNSSCertUtils::getCertDBPath(testsupport::currentUserName(), path, bReadOnly));
    EXPECT_EQ(firefox() + "x.default", path);
    EXPECT_TRUE(bReadOnly);

    // With the browser's data gone neither place exists, and the same call now has to create the
    // own directory. path and bReadOnly still hold the first answer, so both must be overwritten.
    testsupport::runProgram("rm", {"-rf", home.path() + "/.mozilla"});
    ASSERT_EQ(0, CNSSCertUtils::getCertDBPath(testsupport::currentUserName(), path, bReadOnly));
    EXPECT_EQ(ownDb(), path);
    EXPECT_FALSE(bReadOnly);
    EXPECT_EQ(0700u, modeOf(home.path() + "/.tavik/certificates/nssdb"));
}

TEST_F(NssDiscoveryTest, OwnDirectoryThatIsNotADirectoryIsRefused)
{
    TempDir elsewhere;
    // The target of the link starts at 0755. Had the call made the directory private through the
    // link, the check after the loop would find 0700.
    chmod(elsewhere.path().c_str(), 0755);
    // Only the parents are made; each case then puts its own object in the place of nssdb, so the
    // last component alone is at fault.
    mkdirs(home.path() + "/.tavik/certificates");
    const std::string own = home.path() + "/.tavik/certificates/nssdb";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* logged;
    };
    // An ASSERT inside one of these functions leaves only that function, not the test; the loop
    // goes on and the status check still runs.
    const std::vector<Case> cases = {
        {"a link to a directory", [&] { ASSERT_EQ(0, symlink(elsewhere.path().c_str(), own.c_str())); }, "a link"},
        {"a file", [&] { home.write(".tavik/certificates/nssdb", "x"); }, "not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before left. A link and a file both go with unlink, and in the
        // first round there is nothing to remove, so the result is not looked at.
        unlink(own.c_str());
        c.make();
        log.clear();
        std::string path;
        bool bReadOnly = false;
        // An unusable own directory ends the search with an error and an empty path; it is not
        // replaced by a new directory.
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
    // An empty name and a name without an account have different statuses: the first is a bad
    // parameter, the second is a lookup that finds nobody. Both must leave the path empty.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, CNSSCertUtils::getCertDBPath("", path, bReadOnly));
    EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, CNSSCertUtils::getCertDBPath("no-such-user-q7", path, bReadOnly));
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(0u, modeOf(home.path() + "/.tavik"));  // nothing made for nobody
}

// Loading runs in children: a process that loaded NSS keeps it.
TEST(NssLoading, MachineWithoutNssThenWithIt)
{
    // A child forked from a process that loaded NSS has it loaded too.
    if (!testsupport::InOwnProcess()) {
        return;
    }
    const int child = testsupport::runInChild([] {
        TempDir empty;
        // An empty directory takes the place of the library directory, which makes this machine
        // look like one without NSS.
        setenv("QUILLON_TEST_NSS_LIB_DIR", empty.path().c_str(), 1);
        TestSeams::Reload();
        testsupport::CapturedLog log;
        long status = 0;
        {
            // The scope ends the failed object before the second attempt. Both attempts run in one
            // process, so this also shows that a failed load is not remembered and a later one can
            // succeed.
            CNSSCertUtils nss(status);
            EXPECT_EQ(CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND, status);
            EXPECT_FALSE(CNSSCertUtils::IsApiInitialized());
        }
        // A machine without NSS is an ordinary situation: the status tells the caller, and nothing
        // is logged.
        EXPECT_EQ(0u, log.count());

        unsetenv("QUILLON_TEST_NSS_LIB_DIR");
        TestSeams::Reload();
        {
            CNSSCertUtils nss(status);
            // status still holds the error of the first attempt, so 0 here proves that the
            // constructor wrote it.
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
        // The first two libraries are present only under their second names: a search for
        // libnss3.so fails in this directory and has to go on to libnss3.so.1d. The other two keep
        // their usual names. The directory holds all four, so nothing has to come from elsewhere.
        for (const auto& link : std::vector<std::pair<std::string, std::string>>{{"libnss3.so", "libnss3.so.1d"},
                                                                                 {"libplc4.so", "libplc4.so.0d"},
                                                                                 {"libnspr4.so", "libnspr4.so"},
                                                                                 {"libsmime3.so", "libsmime3.so"}}) {
            // symlink does not check that its target exists. If the system keeps its libraries in
            // another directory, these calls still succeed and the load below fails instead.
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
    // A child forked from a process that loaded NSS has it loaded too.
    if (!testsupport::InOwnProcess()) {
        return;
    }
    const int child = testsupport::runInChild([] {
        // The opposite of the empty directory: a file with the right name is found and can be
        // loaded, but the functions looked up in it are missing.
        TempDir fake;
        // A real shared library under the NSS name, without NSS's functions.
        testsupport::runProgram("cp", {"/usr/lib/x86_64-linux-gnu/libplc4.so", fake.file("libnss3.so")});
        setenv("QUILLON_TEST_NSS_LIB_DIR", fake.path().c_str(), 1);
        TestSeams::Reload();
        testsupport::CapturedLog log;
        long status = 0;
        CNSSCertUtils nss(status);
        // A different status from "libraries not found", and this time the log names a function
        // that is missing. The API must not count as initialized after such a half-done load.
        EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, status);
        EXPECT_FALSE(CNSSCertUtils::IsApiInitialized());
        EXPECT_TRUE(log.has("NSS_Initialize"));
    });
    EXPECT_EQ(0, child);
}


// A database's module list names a library anyone who could write the list
// chose. The NSS tools load it (the fixture is live); the client, opening the
// same database, never does, whether it is its own or a browser's.
TEST(NssLoading, ModuleListOfADatabaseLoadsNothing)
{
    // Both places a database can come from are tried, the own directory and a browser profile.
    // Each round has a new home, so the lookup can find only the one under test.
    for (const char* where : {".tavik/certificates/nssdb", ".mozilla/firefox/x.default"}) {
        SCOPED_TRACE(where);
        TempDir home;
        const std::string db = home.file(where);
        testsupport::NssDatabase database(db);
        const std::string library = home.file("planted/module.so");
        testsupport::runProgram("mkdir", {"-p", home.file("planted")});
        testsupport::runProgram("cp", {NSS_MARKER_MODULE_PATH, library});
        // Appended, so the entries the database came with stay. The leading newline leaves a blank
        // line, which separates one module's entry from the next in pkcs11.txt.
        std::ofstream(db + "/pkcs11.txt", std::ios::app) << "\nlibrary=" << library << "\nname=Planted\n";
        // The module leaves this file beside itself when it is loaded, so its presence is the
        // proof of a load, in whatever process that happened.
        const std::string marker = library + ".loaded";

        // A control run: certutil opens the database and must load the module. Without it, a
        // broken fixture would look the same as a client that loads nothing.
        testsupport::runProgram("certutil", {"-L", "-d", "sql:" + db});
        ASSERT_EQ(0, access(marker.c_str(), F_OK)) << "the NSS tools did not load the planted module";
        // The marker of the control run has to go, or the check at the end would blame the client
        // for it.
        ASSERT_EQ(0, unlink(marker.c_str()));

        const int child = testsupport::runInChild([&] {
            setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
            TestSeams::Reload();
            long status = -1;
            CNSSCertUtils nss(status);
            ASSERT_EQ(0, status);
            // Opens the database found for the current user under the test home, that is, the one
            // whose module list was changed.
            ASSERT_EQ(0, nss.InitNSS(testsupport::currentUserName()));
            // Called as well so that the marker check covers this way of bringing in a module, not
            // only the opening of the database.
            EXPECT_EQ(0, CNSSCertUtils::EnsureRootModule());
        });
        EXPECT_EQ(0, child);
        // Looked at after the child has ended, so a load at any moment of its run counts. access
        // returning nonzero means that the marker is absent.
        EXPECT_NE(0, access(marker.c_str(), F_OK)) << "the client loaded the planted module";
    }
}

// ---- Running privileged for a user -----------------------------------------
// Root acts for "nobody" on a tmpfs of its own, in a child with a private
// mount namespace: nothing given away outlives the child.

const uid_t kUser = 65534;   // nobody
// Neither the user nor root, so a case can tell all three owners apart. The number also appears as
// text in an expected log line, "belongs to uid 65533", and the two have to change together.
const uid_t kOther = 65533;  // another account

// Owner of the path itself, links not followed. A missing path gives (uid_t)-1, which one case
// below uses to show that nothing was made.
uid_t ownerOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Only the last component gets the owner and mode. Parents that mkdir -p makes on the way belong
// to root, since the caller runs as root, so cases that need a whole tree of one owner chown the
// upper directories themselves. chmod sets the exact mode whatever the umask.
void makeDir(const std::string& path, uid_t owner, mode_t mode = 0755)
{
    testsupport::runProgram("mkdir", {"-p", path});
    ASSERT_EQ(0, chown(path.c_str(), owner, owner)) << path;
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

// A layout and the answer expected for it. Paths are written from base with a leading slash,
// because they are appended to it directly.
struct PrivilegedCase {
    const char* name;
    // Lays out the case under base (a fresh tmpfs; the user's home is base/home).
    std::function<void(const std::string& base)> layout;
    long status;
    // When empty, the call must also leave its path empty, and bReadOnly is not checked.
    std::string dbPath;  // relative to base; empty: none
    bool bReadOnly;
    const char* logged;  // nullptr: no particular line
    std::function<void(const std::string& base)> after;
};

// Runs each case in its own child on its own tmpfs. The skip returns from this helper only, so a
// test has to call it last. Without root, handing directories to other accounts and mounting would
// not be possible.
void runPrivileged(const std::vector<PrivilegedCase>& cases)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act for another user";
    }
    for (const PrivilegedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir mountPoint;
        const int child = testsupport::runInChild([&] {
            // The order matters: the process gets its own mount namespace, then every mount in it
            // is made private, then the tmpfs is mounted. Without the middle step a shared mount
            // could pass the tmpfs on to the rest of the system. The mode 0755 on the root of the
            // tmpfs lets the unprivileged user walk into it.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "mode=0755") != 0) {
                FAIL() << "no private mount: " << std::strerror(errno);
            }
            const std::string base = mountPoint.path();
            const std::string home = base + "/home";
            // The home is the user's before the layout runs, so the layouts only deal with what
            // lies inside it. base above it stays root's.
            makeDir(home, kUser);
            c.layout(base);
            setenv("QUILLON_TEST_HOME", home.c_str(), 1);
            TestSeams::Reload();
            testsupport::CapturedLog log;
            std::string path;
            // The opposite of the expected value, so a flag that was never written is noticed.
            bool bReadOnly = !c.bReadOnly;
            // The name has to belong to the uid in kUser, the owner the layouts give to the user's
            // directories.
            EXPECT_EQ(c.status, CNSSCertUtils::getCertDBPath("nobody", path, bReadOnly));
            EXPECT_EQ(c.dbPath.empty() ? "" : base + c.dbPath, path);
            if (!c.dbPath.empty()) {
                EXPECT_EQ(c.bReadOnly, bReadOnly);
            }
            if (c.logged != nullptr) {
                EXPECT_TRUE(log.has(c.logged)) << c.logged;
            }
            if (c.after) {
                c.after(base);
            }
            // MNT_DETACH takes the mount away even if something in it is still in use. If the
            // child stops earlier, the mount goes with its namespace.
            umount2(mountPoint.path().c_str(), MNT_DETACH);
        });
        EXPECT_EQ(0, child);
    }
}

// A link or another owner anywhere from ~/.tavik down is refused before
// anything is made or given away; a tree that is the user's is taken.
TEST(NssPrivileged, OwnDatabaseOnlyThroughTheUsersOwnDirectories)
{
    const std::string own = "/home/.tavik/certificates/nssdb/";
    // A complete tree of another account. makeDir gives away only nssdb, so the loop hands over
    // the directories above it.
    auto otherTree = [](const std::string& base) {
        makeDir(base + "/other/.tavik/certificates/nssdb", kOther, 0700);
        for (const char* d : {"/other", "/other/.tavik", "/other/.tavik/certificates"}) {
            ASSERT_EQ(0, chown((base + d).c_str(), kOther, kOther));
        }
    };
    // After a refusal the other account's database must still be its own and private: nothing was
    // given to the user through the link.
    auto otherTreeKept = [](const std::string& base) {
        EXPECT_EQ(kOther, ownerOf(base + "/other/.tavik/certificates/nssdb"));
        EXPECT_EQ(0700u, modeOf(base + "/other/.tavik/certificates/nssdb"));
    };
    // The first two rows succeed, the others must end without a path. In the second row nssdb
    // starts at 0775 and has to end at 0700, so an existing directory is tightened and not merely
    // accepted.
    const std::vector<PrivilegedCase> cases = {
        {"nothing yet: made, private and the user's", [](const std::string&) {}, 0, own, false, nullptr,
         [](const std::string& base) {
             for (const char* d : {"/home/.tavik", "/home/.tavik/certificates", "/home/.tavik/certificates/nssdb"}) {
                 EXPECT_EQ(kUser, ownerOf(base + d)) << d;
                 EXPECT_EQ(0700u, modeOf(base + d)) << d;
             }
         }},
        {"the user's own tree, its database directory made private",
         [](const std::string& base) {
             makeDir(base + "/home/.tavik/certificates/nssdb", kUser, 0775);
             // mkdir -p left the two upper directories to root. Unless they are handed over, this
             // would turn into the case of a ~/.tavik that belongs to uid 0, which is refused.
             ASSERT_EQ(0, chown((base + "/home/.tavik").c_str(), kUser, kUser));
             ASSERT_EQ(0, chown((base + "/home/.tavik/certificates").c_str(), kUser, kUser));
         },
         0, own, false, nullptr,
         [](const std::string& base) { EXPECT_EQ(0700u, modeOf(base + "/home/.tavik/certificates/nssdb")); }},
        {"~/.tavik a link to another account's tree",
         [&](const std::string& base) {
             otherTree(base);
             ASSERT_EQ(0, symlink((base + "/other/.tavik").c_str(), (base + "/home/.tavik").c_str()));
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "a link", otherTreeKept},
        {"~/.tavik of another account",
         [&](const std::string& base) {
             otherTree(base);
             // Moves the whole tree with its owners, so ~/.tavik is a real directory and no link.
             // Only the owner can give it away here.
             ASSERT_EQ(0, rename((base + "/other/.tavik").c_str(), (base + "/home/.tavik").c_str()));
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "belongs to uid 65533",
         [](const std::string& base) { EXPECT_EQ(kOther, ownerOf(base + "/home/.tavik/certificates/nssdb")); }},
        {"~/.tavik/certificates a link to another account's directory",
         [&](const std::string& base) {
             otherTree(base);
             // The first level is in order and the link sits one level further down, which shows
             // that checking ~/.tavik alone is not enough.
             makeDir(base + "/home/.tavik", kUser);
             ASSERT_EQ(0, symlink((base + "/other/.tavik/certificates").c_str(),
                                  (base + "/home/.tavik/certificates").c_str()));
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "a link", otherTreeKept},
        {"a database directory of root's in the user's tree",
         [](const std::string& base) {
             makeDir(base + "/home/.tavik/certificates", kUser);
             ASSERT_EQ(0, chown((base + "/home/.tavik").c_str(), kUser, kUser));
             // Root's and 0700: a look with root's rights would succeed. The expected "Permission
             // denied" therefore shows that the directory is opened with the user's rights.
             makeDir(base + "/home/.tavik/certificates/nssdb", 0, 0700);
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "Permission denied",  // looked at as the user
         [](const std::string& base) { EXPECT_EQ(0u, ownerOf(base + "/home/.tavik/certificates/nssdb")); }},
        {"~/.tavik of root's, empty: nothing made inside",
         [](const std::string& base) { makeDir(base + "/home/.tavik", 0); }, CERTSTORE_ERROR_UNEXPECTED, "", false,
         "belongs to uid 0",
         [](const std::string& base) {
             // (uid_t)-1 stands for "not there": the owner of ~/.tavik is checked before a
             // directory is made in it.
             EXPECT_EQ(static_cast<uid_t>(-1), ownerOf(base + "/home/.tavik/certificates"));
         }},
    };
    runPrivileged(cases);
}

// A browser profile is opened for the user only when it is the user's,
// reached through the user's own directories; otherwise the user's own
// database is made instead.
TEST(NssPrivileged, BrowserProfileOnlyWhenItIsTheUsers)
{
    const std::string own = "/home/.tavik/certificates/nssdb/";
    // Makes the browser's data directory the user's at both levels and writes the list. The list
    // file itself stays root's; only the directories are given away.
    auto firefox = [](const std::string& base, const std::string& ini) {
        makeDir(base + "/home/.mozilla/firefox", kUser);
        ASSERT_EQ(0, chown((base + "/home/.mozilla").c_str(), kUser, kUser));
        std::ofstream(base + "/home/.mozilla/firefox/profiles.ini") << ini;
    };
    // A refused profile is not an error of the call: the status stays 0, the answer becomes the
    // own database, writable, and the log tells why. Accepted profiles are read-only and come back
    // without a trailing slash, as the list names them.
    const std::vector<PrivilegedCase> cases = {
        {"the user's profile", [&](const std::string& base) {
             firefox(base, "[Profile0]\nName=default-release\nPath=p.default\nIsRelative=1\n");
             makeDir(base + "/home/.mozilla/firefox/p.default", kUser, 0700);
         },
         0, "/home/.mozilla/firefox/p.default", true, nullptr, nullptr},
        {"the user's profile elsewhere, by absolute path", [&](const std::string& base) {
             // Outside the home but still acceptable: the profile is the user's, and /srv above it
             // is root's.
             makeDir(base + "/srv/alice", kUser, 0700);
             firefox(base, "[Profile0]\nName=default-release\nPath=" + base + "/srv/alice\nIsRelative=0\n");
         },
         0, "/srv/alice", true, nullptr, nullptr},
        {"an absolute path to another account's profile", [&](const std::string& base) {
             makeDir(base + "/other/.mozilla/firefox/q.default", kOther, 0700);
             firefox(base, "[Profile0]\nName=default-release\nPath=" + base +
                               "/other/.mozilla/firefox/q.default\nIsRelative=0\n");
         },
         0, own, false, "Refusing the browser profile", nullptr},
        {"a profile of another owner in the user's list", [&](const std::string& base) {
             firefox(base, "[Profile0]\nName=default-release\nPath=p.default\nIsRelative=1\n");
             makeDir(base + "/home/.mozilla/firefox/p.default", kOther, 0700);
         },
         0, own, false, "Permission denied", nullptr},  // looked at as the user
        {"~/.mozilla a link to another account's data", [&](const std::string& base) {
             makeDir(base + "/other/.mozilla/firefox/q.default", kOther, 0700);
             // All levels behind the link belong to the other account, as they would in a real
             // home; the link in the user's home is what the log has to name.
             ASSERT_EQ(0, chown((base + "/other/.mozilla/firefox").c_str(), kOther, kOther));
             ASSERT_EQ(0, chown((base + "/other/.mozilla").c_str(), kOther, kOther));
             ASSERT_EQ(0, symlink((base + "/other/.mozilla").c_str(), (base + "/home/.mozilla").c_str()));
         },
         0, own, false, "a link", nullptr},
        {"a profile below a directory another user may rearrange", [&](const std::string& base) {
             // The profile itself is the user's, but the owner of /shared can rename it and put
             // something else in its place, so the owner of the last directory does not settle the
             // matter.
             makeDir(base + "/shared", kOther, 0777);
             makeDir(base + "/shared/alice", kUser, 0700);
             firefox(base, "[Profile0]\nName=default-release\nPath=" + base + "/shared/alice\nIsRelative=0\n");
         },
         0, own, false, "Refusing the browser profile", nullptr},
        {"a profile below root's directory that anyone may rearrange", [&](const std::string& base) {
             // Root owns the directory here, yet mode 0777 without the sticky bit lets any account
             // rename or replace alice.
             makeDir(base + "/shared", 0, 0777);
             makeDir(base + "/shared/alice", kUser, 0700);
             firefox(base, "[Profile0]\nName=default-release\nPath=" + base + "/shared/alice\nIsRelative=0\n");
         },
         0, own, false, "Refusing the browser profile", nullptr},
        {"a profile below root's sticky shared directory", [&](const std::string& base) {
             // The same as the case before except for the sticky bit. With 01777, as on /tmp, only
             // the owner of an entry, the owner of the directory or root may rename or remove it,
             // so the profile is accepted.
             makeDir(base + "/shared", 0, 01777);
             makeDir(base + "/shared/alice", kUser, 0700);
             firefox(base, "[Profile0]\nName=default-release\nPath=" + base + "/shared/alice\nIsRelative=0\n");
         },
         0, "/shared/alice", true, nullptr, nullptr},
        {"root's own profile, by absolute path", [&](const std::string& base) {
             // Readable for the privileged process but not the user's. Accepting it would open
             // root's database on behalf of the user.
             makeDir(base + "/srv/root-profile", 0, 0700);
             firefox(base, "[Profile0]\nName=default-release\nPath=" + base + "/srv/root-profile\nIsRelative=0\n");
         },
         0, own, false, "Refusing the browser profile", nullptr},
        {"the user's profile whose database is a link to root's", [&](const std::string& base) {
             firefox(base, "[Profile0]\nName=default-release\nPath=p.default\nIsRelative=1\n");
             makeDir(base + "/home/.mozilla/firefox/p.default", kUser, 0700);
             makeDir(base + "/root-db", 0, 0700);
             std::ofstream(base + "/root-db/cert9.db") << "root's";
             // Directory and list are in order and only a file inside is a link, so the check of
             // the files has to reject the profile before NSS follows it.
             ASSERT_EQ(0, symlink((base + "/root-db/cert9.db").c_str(),
                                  (base + "/home/.mozilla/firefox/p.default/cert9.db").c_str()));
         },
         0, own, false, "cert9.db (a link)", nullptr},
    };
    runPrivileged(cases);
}

// NSS opens the files of a checked directory by name and follows links:
// each of them that is there must be the directory owner's alone (a regular
// file, no link, no second name, nobody else may write it), or the database
// is not used at all and nothing in it or behind it is touched.
TEST(NssPrivileged, DatabaseFilesOnlyWhenTheyAreTheDirectoryOwnersAlone)
{
    const std::string own = "/home/.tavik/certificates/nssdb/";
    // The user's own database directory with the files named, each the user's 0600.
    auto userDb = [](const std::string& base, std::vector<std::string> files) {
        makeDir(base + "/home/.tavik/certificates/nssdb", kUser, 0700);
        ASSERT_EQ(0, chown((base + "/home/.tavik").c_str(), kUser, kUser));
        ASSERT_EQ(0, chown((base + "/home/.tavik/certificates").c_str(), kUser, kUser));
        for (const std::string& name : files) {
            const std::string path = base + "/home/.tavik/certificates/nssdb/" + name;
            std::ofstream(path) << "user's";
            ASSERT_EQ(0, chown(path.c_str(), kUser, kUser));
            ASSERT_EQ(0, chmod(path.c_str(), 0600));
        }
    };
    // Root's database elsewhere, which a privileged run must never reach.
    auto rootDb = [](const std::string& base) {
        makeDir(base + "/root-db", 0, 0700);
        for (const char* name : {"cert9.db", "key4.db", "pkcs11.txt"}) {
            std::ofstream(base + "/root-db/" + name) << "root's";
        }
    };
    // Both content and owner are compared, so writing through a link and giving the target away
    // would each be noticed.
    auto rootDbKept = [](const std::string& base) {
        for (const char* name : {"cert9.db", "key4.db", "pkcs11.txt"}) {
            EXPECT_EQ("root's", TempDir::read(base + "/root-db/" + name)) << name;
            EXPECT_EQ(0u, ownerOf(base + "/root-db/" + name)) << name;
        }
    };
    // The same text as own, but used to build layouts, while own is the answer expected.
    const std::string db = "/home/.tavik/certificates/nssdb/";
    // Unlike a browser profile, the own database has no replacement: one bad file gives
    // CERTSTORE_ERROR_UNEXPECTED and no path. The first row shows that the plain files pass, so
    // the later refusals come from what each layout changed.
    const std::vector<PrivilegedCase> cases = {
        {"the user's own files", [&](const std::string& base) { userDb(base, {"cert9.db", "key4.db", "pkcs11.txt"}); },
         0, own, false, nullptr, nullptr},
        {"cert9.db and key4.db links to root's database",
         [&](const std::string& base) {
             rootDb(base);
             userDb(base, {"pkcs11.txt"});
             for (const char* name : {"cert9.db", "key4.db"}) {
                 // Both files are links, and the expected text "db (a link)" fits either name, so
                 // it does not matter which is checked first.
                 ASSERT_EQ(0, symlink((base + "/root-db/" + name).c_str(), (base + db + name).c_str()));
             }
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "db (a link)", rootDbKept},
        {"key4.db a hard link to root's key database",
         [&](const std::string& base) {
             rootDb(base);
             userDb(base, {"cert9.db"});
             // A hard link is a regular file and not a link to lstat, so the link check cannot
             // catch it. It shares root's inode and thus root's ownership, which is what the log
             // reports, although the file has a second name too.
             ASSERT_EQ(0, link((base + "/root-db/key4.db").c_str(), (base + db + "key4.db").c_str()));
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "key4.db (owned by another user", rootDbKept},
        {"the user's own cert9.db with a second name",
         [&](const std::string& base) {
             userDb(base, {"cert9.db", "key4.db"});
             // Owner and mode are right here; only the link count of 2 gives the second name away.
             ASSERT_EQ(0, link((base + db + "cert9.db").c_str(), (base + "/home/second-name").c_str()));
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "cert9.db (other names: hard links)", nullptr},
        {"pkcs11.txt of another account",
         [&](const std::string& base) {
             userDb(base, {"cert9.db", "key4.db", "pkcs11.txt"});
             ASSERT_EQ(0, chown((base + db + "pkcs11.txt").c_str(), kOther, kOther));
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "pkcs11.txt (owned by another user", nullptr},
        {"cert9.db that the group may write",
         [&](const std::string& base) {
             userDb(base, {"cert9.db", "key4.db"});
             // The owner is still the user, but 0660 adds write permission for the group, which is
             // enough to refuse the file.
             ASSERT_EQ(0, chmod((base + db + "cert9.db").c_str(), 0660));
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "cert9.db (writable by group or others)", nullptr},
        {"a journal that is a link to root's database",
         [&](const std::string& base) {
             rootDb(base);
             userDb(base, {"cert9.db", "key4.db"});
             // SQLite keeps its rollback journal beside the database under the name with
             // "-journal" added. NSS would open it along with key4.db, so it has to pass the same
             // checks.
             ASSERT_EQ(0, symlink((base + "/root-db/key4.db").c_str(), (base + db + "key4.db-journal").c_str()));
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "key4.db-journal (a link)", rootDbKept},
        {"a directory in place of cert9.db",
         [&](const std::string& base) {
             userDb(base, {"key4.db"});
             // It has the user as owner and mode 0700, so neither of those checks objects; the
             // type alone is wrong.
             makeDir(base + db + "cert9.db", kUser, 0700);
         },
         CERTSTORE_ERROR_UNEXPECTED, "", false, "cert9.db (not a regular file)", nullptr},
    };
    runPrivileged(cases);
}

}  // namespace
