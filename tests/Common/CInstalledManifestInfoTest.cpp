// The installed-files manifest against files written byte by byte from its
// layout, damaged files, replacing the file safely, the local version line and
// the older product's manifest.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "Common/CInstalledManifestInfo.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

namespace {

// Little-endian 32-bit number.
std::string le32(uint32_t n)
{
    // The brace list makes a string of exactly four characters, zero bytes included. For example
    // 17 becomes 11 00 00 00 in hex.
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
}

// A string field: length (text plus its zero byte), text, zero byte.
std::string field(const std::string& text) { return le32(static_cast<uint32_t>(text.size() + 1)) + text + '\0'; }

// The explicit length is needed because the text holds zero bytes. These are two 32-bit numbers,
// major version 1 and minor version 0.
const std::string kHeader10("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
// One EXE record: version "1.0", id "core".
const std::string kCoreExe("\x01\x00\x00\x00\x00\x00\x00\x00"
                           "\x02\x00\x00\x00"
                           "\x04\x00\x00\x00" "1.0\0"
                           "\x05\x00\x00\x00" "core\0",
                           29);

// Gives each test two install roots in a temporary directory, one for the current and one for the
// older product, and directs the code under test to the first through an environment variable. Log
// lines are captured so that tests can check both their presence and their absence.
class InstalledManifestTest : public ::testing::Test {
protected:
    // Declared first because the initialisers below call it, and manifestPath in turn needs root;
    // members are initialised in the order of declaration.
    TempDir dir;
    std::string root = dir.file("tavik/quillon");
    std::string olderRoot = dir.file("tavik/glimmerway");
    std::string manifestPath = root + "/VPNManifest.dat";
    testsupport::CapturedLog logs;

    // The parent directory is made before its children, since mkdir creates a single level.
    void SetUp() override
    {
        ::mkdir(dir.file("tavik").c_str(), 0755);
        ::mkdir(root.c_str(), 0755);
        ::mkdir(olderRoot.c_str(), 0755);
        ::setenv("QUILLON_TEST_INSTALL_ROOT", root.c_str(), 1);
        // Must follow the change of the variable and come before a test builds a manifest object,
        // so that the new root is the one in use.
        TestSeams::Reload();
    }
    void TearDown() override
    {
        ::unsetenv("QUILLON_TEST_INSTALL_ROOT");
        // Reloading after the variable is removed keeps this test's root from reaching later
        // tests.
        TestSeams::Reload();
    }

    // Call this before building a CInstalledManifestInfo, because the constructor is what reads
    // the file.
    void putManifest(const std::string& bytes) { dir.write("tavik/quillon/VPNManifest.dat", bytes); }

    // Returns the names in no fixed order, so callers compare with an empty list or a single name.
    // A root that cannot be opened also gives an empty list.
    std::vector<std::string> filesInRoot() const
    {
        std::vector<std::string> names;
        DIR* d = ::opendir(root.c_str());
        // The null check is part of the condition, so a failed opendir ends the loop at once.
        while (dirent* e = d != nullptr ? ::readdir(d) : nullptr) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        if (d != nullptr) {
            ::closedir(d);
        }
        return names;
    }
};

TEST_F(InstalledManifestTest, ReadsAndWritesTheLayoutByteForByte)
{
    // The 29 bytes are 8 for the header, 4 for the type, 8 for the version field and 9 for the id
    // field.
    putManifest(kCoreExe);
    CInstalledManifestInfo loaded(WRB_Manifest_Path);
    EXPECT_EQ("1.0", loaded.GetInstalledVersion("core"));
    EXPECT_EQ(MANIFEST_FILE_TYPE_EXE, loaded.GetInstalledType("core"));
    EXPECT_EQ("", loaded.GetInstalledVersion("Core")) << "ids compare with case";
    EXPECT_EQ(MANIFEST_FILE_TYPE_UNKNOWN, loaded.GetInstalledType("other"));

    ::unlink(manifestPath.c_str());
    // The file was deleted just before, so this object starts empty and the bytes compared below
    // come from its own entry alone.
    CInstalledManifestInfo fresh(WRB_Manifest_Path);
    fresh.AddInstalledEntry("core", MANIFEST_FILE_TYPE_EXE, "1.0");
    ASSERT_EQ(0, fresh.WriteFile());
    EXPECT_EQ(kCoreExe, TempDir::read(manifestPath));

    // Several package kinds in list order; a replaced entry keeps its place.
    fresh.AddInstalledEntry("vpn-deb", MANIFEST_FILE_TYPE_DEB, "5.1.2");
    fresh.AddInstalledEntry("core", MANIFEST_FILE_TYPE_RPM, "2.0");
    ASSERT_EQ(0, fresh.WriteFile());
    // A record holds type, version, id in that order, although AddInstalledEntry takes the id
    // first. "core" was replaced after "vpn-deb" was added and still comes first.
    EXPECT_EQ(kHeader10 + le32(17) + field("2.0") + field("core") + le32(18) + field("5.1.2") + field("vpn-deb"),
              TempDir::read(manifestPath));
    EXPECT_EQ(0u, logs.count());
}

TEST_F(InstalledManifestTest, AcceptsOnlyKnownVersions)
{
    const std::string record = le32(2) + field("9") + field("core");
    struct Case {
        uint32_t major, minor;
        bool accepted;
    } cases[] = {{1, 0, true}, {0, 7, true}, {1, 1, false}, {2, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // The check below also expects the message to be absent for accepted versions, so lines
        // from an earlier row must not remain.
        logs.clear();
        putManifest(le32(c.major) + le32(c.minor) + record);
        CInstalledManifestInfo m(WRB_Manifest_Path);
        // A refused version loads nothing, so the lookup gives the same empty text as for an
        // unknown id.
        EXPECT_EQ(c.accepted ? "9" : "", m.GetInstalledVersion("core"));
        EXPECT_EQ(!c.accepted, logs.has("Unsupported manifest version"));
    }

    logs.clear();
    putManifest(kHeader10);
    EXPECT_TRUE(CInstalledManifestInfo(WRB_Manifest_Path).GetInstalledEntries().empty());
    EXPECT_EQ(0u, logs.count()) << "a header alone is an empty manifest";
}

TEST_F(InstalledManifestTest, SkipsContentAndUnknownRecordsAndMergesRepeatedIds)
{
    // An unknown type has no fields to skip, so reading goes on right after its four bytes. The
    // fields of a content record must still be read to find where the next record starts.
    putManifest(kHeader10 + le32(4) + field("1") + field("setup.sh")  // script package
                + le32(6)                                             // unknown: the type alone
                + le32(5) + field("p1") + field("profile.xml")        // content: read, dropped
                + le32(13) + field("3") + field("dmg")                // package
                + le32(4) + field("2") + field("setup.sh"));          // same id again
    CInstalledManifestInfo m(WRB_Manifest_Path);

    EXPECT_TRUE(logs.has("Unknown file type 6"));
    EXPECT_EQ(MANIFEST_FILE_TYPE_UNKNOWN, m.GetInstalledType("profile.xml"));
    // Pairs are id and version. The second "setup.sh" replaces version "1" with "2" but keeps the
    // first position, ahead of "dmg".
    const TStrPairList expected{{"setup.sh", "2"}, {"dmg", "3"}};
    EXPECT_EQ(expected, m.GetInstalledEntries());

    // One removal is enough because the two records were merged into one entry.
    m.RemoveInstalledEntry("setup.sh");
    EXPECT_EQ(MANIFEST_FILE_TYPE_UNKNOWN, m.GetInstalledType("setup.sh"));
    EXPECT_EQ(MANIFEST_FILE_TYPE_DMG, m.GetInstalledType("dmg"));
}

TEST_F(InstalledManifestTest, AFileOfUnknownRecordsIsLoggedOnce)
{
    std::string records;
    // Cycles through the types 1000 to 1006 in 400000 bytes, so neither the number of records nor
    // a change of type may add log lines.
    for (uint32_t i = 0; i < 100000; ++i) {
        records += le32(1000 + i % 7);
    }
    struct Case {
        const char* what;
        std::string bytes;
        const char* version;
    } cases[] = {
        {"unknown records only", kHeader10 + records, ""},
        {"unknown records around a package", kHeader10 + records + le32(2) + field("9") + field("core") + records, "9"},
        {"unknown records before a damaged one", kHeader10 + records + le32(2) + field("9"), ""},
    };
    for (const Case& c : cases) {
        logs.clear();
        putManifest(c.bytes);
        CInstalledManifestInfo m(WRB_Manifest_Path);
        EXPECT_EQ(c.version, m.GetInstalledVersion("core")) << c.what;
        EXPECT_EQ(1u, logs.count("Unknown file type")) << c.what;
        // The single line names the first unknown type met.
        EXPECT_TRUE(logs.has("Unknown file type 1000")) << c.what;
        EXPECT_LE(logs.count(), 2u) << c.what;  // and the damaged record's own line
    }
}

TEST_F(InstalledManifestTest, DamagedFileLoadsNothingAndSaysWhy)
{
    // A complete record stands before the damage in most rows, so an empty result proves that
    // entries already read are dropped as well.
    const std::string good = kHeader10 + le32(2) + field("1.0") + field("core");
    // Cutting three bytes leaves the length of the id intact but only four of the seven bytes it
    // announces.
    const std::string cutId = le32(2) + field("2.0") + field("second");
    // The huge length guards against wrapping: its text would start at offset 37, and 37 +
    // 0xFFFFFFF0 in 32 bits is 21, which looks like a place inside the file.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut inside the last id", good + cutId.substr(0, cutId.size() - 3)},
        {"string length 0", good + le32(2) + le32(0) + field("x")},
        {"string longer than the file", good + le32(2) + le32(0xFFFFFFF0u) + "1.0"},
        {"string one byte past the end", good + le32(2) + field("2.0") + le32(8) + "second\0"},
        {"record ends after its type", good + le32(2)},
        {"cut inside a type", good + std::string("\x02\x00", 2)},
        {"content record cut short", good + le32(5) + field("v")},
        {"cut inside the header", std::string("\x01\x00\x00", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        putManifest(c.bytes);
        CInstalledManifestInfo m(WRB_Manifest_Path);
        EXPECT_TRUE(m.GetInstalledEntries().empty());
        EXPECT_TRUE(logs.has("CInstalledManifestInfo::readManifestData"));
        EXPECT_TRUE(logs.has("0xFE000002"));
    }
}

TEST_F(InstalledManifestTest, WritesOnlyWhatCanBeReadBack)
{
    CInstalledManifestInfo m(WRB_Manifest_Path);
    // Only "core" may reach the file. A profile is content, which reading drops, and the other two
    // lack a version or an id.
    m.AddInstalledEntry("profile.xml", MANIFEST_FILE_TYPE_PROFILE, "1");
    m.AddInstalledEntry("blank", MANIFEST_FILE_TYPE_EXE, "");
    m.AddInstalledEntry("core", MANIFEST_FILE_TYPE_EXE, "1.0");
    m.AddInstalledEntry("", MANIFEST_FILE_TYPE_MSI, "4");
    // Skipped entries do not make the write fail; they only leave a log line.
    ASSERT_EQ(0, m.WriteFile());
    EXPECT_EQ(kCoreExe, TempDir::read(manifestPath));
    EXPECT_TRUE(logs.has("CInstalledManifestInfo::writeManifestData"));
}

TEST_F(InstalledManifestTest, EmptyManifestDeletesTheFile)
{
    putManifest(kCoreExe);
    CInstalledManifestInfo m(WRB_Manifest_Path);
    // Removing the last entry changes memory only; the file goes when WriteFile finds nothing to
    // store, rather than being left with a bare header.
    m.RemoveInstalledEntry("core");
    EXPECT_EQ(0, m.WriteFile());
    EXPECT_TRUE(filesInRoot().empty());

    // The file is already gone, so the failed removal is logged but the status stays 0.
    EXPECT_EQ(0, m.WriteFile()) << "nothing to delete is still success";
    EXPECT_TRUE(logs.has("Invoked Function: remove"));
}

TEST_F(InstalledManifestTest, FailedWriteKeepsTheOldFile)
{
    putManifest(kCoreExe);
    CInstalledManifestInfo m(WRB_Manifest_Path);
    // The long version pushes the new file well past the limit of 1024 bytes set below.
    m.AddInstalledEntry("big", MANIFEST_FILE_TYPE_EXE, std::string(4096, '7'));

    // A file-size limit makes the write fail even for root.
    rlimit saved {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges.
    rlimit small = saved;
    small.rlim_cur = 1024;
    // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error instead.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    // The status is kept and checked later, so that limit and handler are restored before an
    // expectation can write output of its own.
    const long status = m.WriteFile();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, status);
    EXPECT_EQ(kCoreExe, TempDir::read(manifestPath));
    // The old manifest must be the only file here, so whatever the failed attempt created has to
    // be removed again.
    EXPECT_EQ(std::vector<std::string>{"VPNManifest.dat"}, filesInRoot()) << "no temporary file is left";

    // A root that does not exist cannot take the file either.
    ::setenv("QUILLON_TEST_INSTALL_ROOT", dir.file("missing").c_str(), 1);
    TestSeams::Reload();
    CInstalledManifestInfo nowhere(WRB_Manifest_Path);
    // An entry is needed, because an empty manifest would take the deleting path and report
    // success.
    nowhere.AddInstalledEntry("core", MANIFEST_FILE_TYPE_EXE, "1.0");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, nowhere.WriteFile());
}

TEST_F(InstalledManifestTest, LocalUpdateVersionLine)
{
    // A missing file and an empty one both give an empty version.
    EXPECT_EQ("", CInstalledManifestInfo::GetLocalUpdateTxtVersion());
    dir.write("tavik/quillon/update.txt", "");
    EXPECT_EQ("", CInstalledManifestInfo::GetLocalUpdateTxtVersion());
    // Only the first line counts. Its outer spaces are trimmed and commas become dots, while the
    // zero in "05" stays.
    dir.write("tavik/quillon/update.txt", " 4,10,05   \n5,0\n");
    EXPECT_EQ("4.10.05", CInstalledManifestInfo::GetLocalUpdateTxtVersion());
}

TEST_F(InstalledManifestTest, OlderProductIsKnownByItsCoreVersion)
{
    // Neither root holds a manifest yet.
    EXPECT_FALSE(CInstalledManifestInfo::IsInstalledVersionHaldenOrEarlier());

    putManifest(kHeader10 + le32(2) + field("4.9") + field("VPNCore"));
    EXPECT_FALSE(CInstalledManifestInfo::IsInstalledVersionHaldenOrEarlier()) << "only the older root counts";

    // A VPNCore record with an empty version does not count, as a lookup returns the same empty
    // text when the record is absent.
    dir.write("tavik/glimmerway/VPNManifest.dat", kHeader10 + le32(2) + field("") + field("VPNCore"));
    EXPECT_FALSE(CInstalledManifestInfo::IsInstalledVersionHaldenOrEarlier());

    dir.write("tavik/glimmerway/VPNManifest.dat", kHeader10 + le32(2) + field("4.9") + field("VPNCore"));
    EXPECT_TRUE(CInstalledManifestInfo::IsInstalledVersionHaldenOrEarlier());
    // The constructor argument chooses the manifest: this one reads the older root, although the
    // current root has its own file.
    EXPECT_EQ("4.9", CInstalledManifestInfo(QV_Manifest_Path).GetInstalledVersion("VPNCore"));
}

}  // namespace
