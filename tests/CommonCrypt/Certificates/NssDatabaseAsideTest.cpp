// What the sweep of hidden first databases takes: only a directory a killed
// maker of the same owner left, under a name mkdtemp could have given,
// holding nothing but NSS's files, that no living maker locks. Everything
// else beside the database directory is left byte for byte.
#include "CommonCrypt/Certificates/NssDatabaseAside.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/TempDir.h"

namespace {

bool exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

struct SweepCase {
    const char* name;
    std::string entry;  // beside nssdb
    std::vector<std::string> files;
    std::function<void(const std::string& path)> arrange;  // after the files are written
    bool bSwept;
};

TEST(NssDatabaseAsideSweep, OnlyAKilledMakersDirectoryGoes)
{
    const bool bRoot = geteuid() == 0;
    const std::vector<SweepCase> cases = {
        {"a killed maker's half-made database", ".nssdb.new-Killed", {"cert9.db", "cert9.db-journal", "key4.db"},
         nullptr, true},
        {"a killed maker's empty directory", ".nssdb.new-a1B2c3", {}, nullptr, true},
        {"a name with more after the six letters", ".nssdb.new-Backup1", {"cert9.db", "key4.db"}, nullptr, false},
        {"a name with fewer", ".nssdb.new-Back", {"cert9.db"}, nullptr, false},
        {"six characters mkdtemp never gives", ".nssdb.new-Bk.u-p", {"cert9.db"}, nullptr, false},
        {"another database's hidden name", ".other.new-Killed", {"cert9.db"}, nullptr, false},
        {"the user's own files beside NSS's", ".nssdb.new-Backup", {"cert9.db", "key4.db", "notes.txt"}, nullptr,
         false},
        {"a directory where NSS makes a file", ".nssdb.new-Subdir", {"key4.db", "cert9.db/inside"}, nullptr, false},
        {"a plain file under the name", ".nssdb.new-AFile0", {}, [](const std::string& path) {
             ASSERT_EQ(0, rmdir(path.c_str()));
             ASSERT_EQ(0, close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)));
         },
         false},
        {"another user's half-made database", ".nssdb.new-Others", {"cert9.db", "key4.db"},
         [bRoot](const std::string& path) {
             if (bRoot) {
                 ASSERT_EQ(0, chown(path.c_str(), 65533, 65533));
             }
         },
         !bRoot},  // without root the directory stays the tester's own, and goes
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir parent;
        const std::string path = parent.file(c.entry);
        ASSERT_EQ(0, mkdir(path.c_str(), 0700));
        for (const std::string& file : c.files) {
            parent.write(c.entry + "/" + file, "data of " + file);
        }
        if (c.arrange) {
            c.arrange(path);
        }
        const int parentFd = open(parent.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_LE(0, parentFd);
        NssDatabaseAside::SweepLeftovers(parentFd, parent.path() + "/", "nssdb");
        close(parentFd);
        EXPECT_EQ(!c.bSwept, exists(path));
        if (!c.bSwept) {
            for (const std::string& file : c.files) {
                EXPECT_EQ("data of " + file, TempDir::read(path + "/" + file)) << file;
            }
        }
    }
}

// A directory a living maker holds, or a link under the hidden name, is
// never entered.
TEST(NssDatabaseAsideSweep, ALivingMakerAndALinkAreLeft)
{
    TempDir parent;
    TempDir elsewhere;
    const std::string target = elsewhere.write("cert9.db", "someone else's database");
    ASSERT_EQ(0, symlink(elsewhere.path().c_str(), parent.file(".nssdb.new-ALink0").c_str()));
    parent.write(".nssdb.new-Living/cert9.db", "being made");
    const int lockFd = open(parent.file(".nssdb.new-Living").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_LE(0, lockFd);
    ASSERT_EQ(0, flock(lockFd, LOCK_EX));
    const int parentFd = open(parent.path().c_str(), O_RDONLY | O_DIRECTORY);
    NssDatabaseAside::SweepLeftovers(parentFd, parent.path() + "/", "nssdb");
    close(parentFd);
    close(lockFd);
    EXPECT_EQ("being made", TempDir::read(parent.file(".nssdb.new-Living/cert9.db")));
    EXPECT_EQ("someone else's database", TempDir::read(target));
    EXPECT_TRUE(exists(parent.file(".nssdb.new-ALink0")));
}

}  // namespace
