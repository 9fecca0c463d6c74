// What stands at the path of a file read only when it is there: every kind of
// name made in a temporary directory, and which of them count as no file
// (nothing there, and nothing on the way that leads nowhere).
#include "Common/Logging/FileChecks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/CapturedLog.h"
#include "support/TempDir.h"

namespace {

// One kind of name and the verdict it must get.
struct Row {
    const char* what;
    // Makes the kind in dir; the name examined is the one returned.
    std::function<std::string(const TempDir& dir)> make;
    // In the rows below, logged is true exactly where this is Unreadable; a missing file is an
    // ordinary case and stays silent.
    FileToRead expected;
    bool logged;  // a line says why it cannot be read
};

// Each row gets a directory of its own, so the rows can reuse names such as policy.xml and root
// without disturbing one another.
const Row kRows[] = {
    {"a regular file", [](const TempDir& d) { return d.write("policy.xml", "<x/>"); }, FileToRead::RegularFile,
     false},
    {"an empty regular file", [](const TempDir& d) { return d.write("policy.xml", ""); }, FileToRead::RegularFile,
     false},
    {"a link to a regular file",
     [](const TempDir& d) {
         const std::string target = d.write("real.xml", "<x/>");
         // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda has
         // to return a string.
         EXPECT_EQ(0, symlink(target.c_str(), d.file("policy.xml").c_str()));
         return d.file("policy.xml");
     },
     FileToRead::RegularFile, false},
    {"a missing name", [](const TempDir& d) { return d.file("policy.xml"); }, FileToRead::Missing, false},
    {"a missing name in a missing directory", [](const TempDir& d) { return d.file("gone/too/policy.xml"); },
     FileToRead::Missing, false},
    {"a name under a regular file",
     [](const TempDir& d) { return d.write("plain", "x") + "/policy.xml"; }, FileToRead::Unreadable, true},
    {"a directory",
     [](const TempDir& d) {
         EXPECT_EQ(0, mkdir(d.file("policy.xml").c_str(), 0700));
         return d.file("policy.xml");
     },
     FileToRead::Unreadable, true},
    {"a FIFO",
     [](const TempDir& d) {
         // A blocking open for reading waits until a FIFO has a writer. None exists here, so a
         // check that opened the name that way would hang instead of failing.
         EXPECT_EQ(0, mkfifo(d.file("policy.xml").c_str(), 0600));
         return d.file("policy.xml");
     },
     FileToRead::Unreadable, true},
    {"a link to itself",
     [](const TempDir& d) {
         // Following this link never ends, so resolving it fails with ELOOP rather than with the
         // error for a missing name.
         EXPECT_EQ(0, symlink(d.file("policy.xml").c_str(), d.file("policy.xml").c_str()));
         return d.file("policy.xml");
     },
     FileToRead::Unreadable, true},
    {"a dangling link",
     [](const TempDir& d) {
         // Following the link reports ENOENT, just as for a missing name. Only a look at the link
         // itself tells the two apart.
         EXPECT_EQ(0, symlink(d.file("nowhere.xml").c_str(), d.file("policy.xml").c_str()));
         return d.file("policy.xml");
     },
     FileToRead::Unreadable, true},
    {"a name under a dangling link",
     [](const TempDir& d) {
         // Here the link is the parent. Examining the last name alone, even without following
         // links, again gives ENOENT, so the directories on the way matter too.
         EXPECT_EQ(0, symlink(d.file("nowhere").c_str(), d.file("root").c_str()));
         return d.file("root/policy.xml");
     },
     FileToRead::Unreadable, true},
    {"a name two directories below a dangling link",
     [](const TempDir& d) {
         // The direct parent, root/missing, does not resolve either, so checking one level up is
         // not enough; the dangling link is one level higher. Compare gone/too/policy.xml, where
         // no link is involved and the answer is Missing.
         EXPECT_EQ(0, symlink(d.file("nowhere").c_str(), d.file("root").c_str()));
         return d.file("root/missing/policy.xml");
     },
     FileToRead::Unreadable, true},
    {"a missing name below a link to a directory",
     [](const TempDir& d) {
         // The counterpart of the dangling cases: a link on the way is no obstacle as long as it
         // leads to a real directory.
         EXPECT_EQ(0, mkdir(d.file("real").c_str(), 0700));
         EXPECT_EQ(0, symlink(d.file("real").c_str(), d.file("root").c_str()));
         return d.file("root/policy.xml");
     },
     FileToRead::Missing, false},
    {"a relative path", [](const TempDir&) { return std::string("policy.xml"); }, FileToRead::Unreadable, true},
    {"an empty path", [](const TempDir&) { return std::string(); }, FileToRead::Unreadable, true},
};

// Runs the rows one by one and checks the verdict together with whether anything was logged.
TEST(FileChecks, OnlyANameWithNothingThereIsNoFile)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string path = row.make(dir);
        // Set up after the row has made its files and just before the call, so the count belongs
        // to the examination.
        testsupport::CapturedLog log;
        EXPECT_EQ(row.expected, examineFileToRead(path));
        EXPECT_EQ(row.logged, log.count() > 0);
    }
}

}  // namespace
