// Whole-file replacement against real files: writers killed at many moments
// leave the old or the whole new file and nothing else, and the temporary
// names of writers that died are swept by the next write of the same file
// (never a live writer's, never a stranger's).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Common/Base/AtomicFile.h"
#include "Common/Utility/SysUtils.h"
#include "support/TempDir.h"

namespace {

const size_t kLargeFile = 8u << 20;

std::set<std::string> entriesOf(const std::string& directory)
{
    std::set<std::string> names;
    DIR* listing = opendir(directory.c_str());
    while (listing != nullptr) {
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    return names;
}

// A file of one repeated letter, or empty when mixed (torn).
char uniformLetterOf(const std::string& content)
{
    if (content.size() != kLargeFile ||
        content.find_first_not_of(content[0]) != std::string::npos) {
        return 0;
    }
    return content[0];
}

const std::string& contentOf(char letter)
{
    static const std::string a(kLargeFile, 'a');
    static const std::string b(kLargeFile, 'b');
    return letter == 'a' ? a : b;
}

// The hidden name a writer gives its file for the moment of the rename.
bool isDeadWritersTemporary(const std::string& name)
{
    const std::string prefix = "..glimmerway.";
    return name.size() == prefix.size() + 8 && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", prefix.size()) == std::string::npos;
}

struct Writer {
    const char* name;
    // Writes a whole file of the letter to destination (dir holds a source
    // where the writer copies).
    std::function<bool(const std::string& dir, const std::string& destination, char letter)> write;
};

const Writer kWriters[] = {
    {"private file contents",
     [](const std::string&, const std::string& destination, char letter) {
         return SysUtils::SetPrivateFileContents(destination, contentOf(letter));
     }},
    {"text file contents",
     [](const std::string&, const std::string& destination, char letter) {
         return SysUtils::SetTextFileContents(destination, contentOf(letter));
     }},
    {"copy",
     [](const std::string& dir, const std::string& destination, char letter) {
         return FileCopy(dir + "/source-" + letter, destination, false);
     }},
};

class KilledWriter : public ::testing::TestWithParam<Writer> {};

// The child writes the file again and again, in turn with two letters; it is
// killed after a different pause each round, so the kills land in creating,
// writing, syncing and renaming.
TEST_P(KilledWriter, LeavesTheOldOrTheWholeNewFileAndNothingElse)
{
    TempDir dir;
    const std::string inner = dir.path() + "/files";
    ASSERT_EQ(0, mkdir(inner.c_str(), 0700));
    dir.write("source-a", contentOf('a'));
    dir.write("source-b", contentOf('b'));
    const std::string destination = inner + "/.glimmerway";
    const Writer writer = GetParam();

    for (int pauseMs = 0; pauseMs < 60; pauseMs += 3) {
        const pid_t child = fork();
        ASSERT_LE(0, child);
        if (child == 0) {
            for (unsigned long round = 0;; ++round) {
                if (!writer.write(dir.path(), destination, round % 2 == 0 ? 'a' : 'b')) {
                    _exit(3);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        ASSERT_EQ(0, kill(child, SIGKILL));
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;

        // A kill between giving the unnamed file its hidden name and the
        // rename leaves that name behind: it is a dead writer's temporary,
        // which the next write sweeps. Nothing else may be left.
        for (const std::string& name : entriesOf(inner)) {
            EXPECT_TRUE(name == ".glimmerway" || isDeadWritersTemporary(name))
                << writer.name << ", killed after " << pauseMs << " ms: " << name;
        }
        if (entriesOf(inner).count(".glimmerway") != 0) {
            EXPECT_NE(0, uniformLetterOf(TempDir::read(destination)))
                << writer.name << ", killed after " << pauseMs << " ms: the file is torn";
        }
    }
    ASSERT_TRUE(writer.write(dir.path(), destination, 'a'));
    EXPECT_EQ(std::set<std::string>{".glimmerway"}, entriesOf(inner)) << writer.name;
}

INSTANTIATE_TEST_SUITE_P(Writers, KilledWriter, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

class AtomicFileSweep : public ::testing::Test {
protected:
    std::string stale(const std::string& name, const std::string& content = "half a key")
    {
        return dir.write(name, content);
    }
    TempDir dir;
};

// What an earlier writer killed before its rename left, and what belongs to
// someone else, beside one destination.
TEST_F(AtomicFileSweep, TheNextWriteRemovesOnlyDeadWritersTemporaries)
{
    const std::string destination = dir.file("prefs.xml");
    stale(".prefs.xml.k3v9q0zz");  // a writer that died: removed
    stale(".prefs.xml.abcdefgh");  // removed
    // Held by a writer still at work: its lock keeps it.
    const std::string live = stale(".prefs.xml.live0001");
    const int liveFd = open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, liveFd);
    ASSERT_EQ(0, flock(liveFd, LOCK_EX));
    // Not names we make: kept.
    const std::vector<std::string> strangers = {".prefs.xml.ABCDEFGH", ".prefs.xml.abc", ".prefs.xml.abcdefghi",
                                                ".other.xml.abcdefgh", "prefs.xml.abcdefgh", ".prefs.xml.abcd-fgh"};
    for (const std::string& name : strangers) {
        stale(name);
    }
    // A link with our pattern is never followed nor taken for our file.
    const std::string target = stale("target");
    ASSERT_EQ(0, symlink(target.c_str(), dir.file(".prefs.xml.linkxxxx").c_str()));
    ASSERT_EQ(0, mkdir(dir.file(".prefs.xml.dirxxxxx").c_str(), 0700));

    ASSERT_TRUE(SysUtils::SetPrivateFileContents(destination, "<prefs/>"));

    std::set<std::string> expected(strangers.begin(), strangers.end());
    expected.insert({"prefs.xml", ".prefs.xml.live0001", "target", ".prefs.xml.linkxxxx", ".prefs.xml.dirxxxxx"});
    EXPECT_EQ(expected, entriesOf(dir.path()));
    EXPECT_EQ("half a key", TempDir::read(target));
    EXPECT_EQ("<prefs/>", TempDir::read(destination));

    // The writer ends (its lock goes with it): the next write sweeps it.
    close(liveFd);
    ASSERT_TRUE(SysUtils::SetPrivateFileContents(destination, "<prefs2/>"));
    EXPECT_EQ(0u, entriesOf(dir.path()).count(".prefs.xml.live0001"));
}

// Creating without replacing: an existing destination stays as it was, and
// no temporary is left by the refusal.
TEST_F(AtomicFileSweep, CommitWithoutReplacingKeepsAnExistingFile)
{
    const std::string destination = dir.write("kept", "old");
    CAtomicFile file(destination);
    ASSERT_EQ(0, file.Open(0600));
    ASSERT_EQ(0, file.Write("new", 3));
    EXPECT_EQ(EEXIST, file.Commit(true));
    EXPECT_EQ("old", TempDir::read(destination));
    EXPECT_EQ(std::set<std::string>{"kept"}, entriesOf(dir.path()));

    CAtomicFile fresh(dir.file("fresh"));
    ASSERT_EQ(0, fresh.Open(0640));
    ASSERT_EQ(0, fresh.Write("new", 3));
    ASSERT_EQ(0, fresh.Commit(true));
    EXPECT_EQ("new", TempDir::read(dir.file("fresh")));
    EXPECT_EQ((std::set<std::string>{"fresh", "kept"}), entriesOf(dir.path()));

    // Abandoned before its commit: nothing appears.
    {
        CAtomicFile dropped(dir.file("dropped"));
        ASSERT_EQ(0, dropped.Open(0600));
        ASSERT_EQ(0, dropped.Write("x", 1));
    }
    EXPECT_EQ((std::set<std::string>{"fresh", "kept"}), entriesOf(dir.path()));
}

// Linking into place: a taken name is refused and the new file kept for
// another try; once the name is free the file appears there whole. No other
// name ever appears in the directory on the way (the kernel's own record of
// every name made in it says so), so a kill leaves no copy anywhere.
TEST_F(AtomicFileSweep, LinkIntoPlaceGivesTheFileNoOtherName)
{
    const std::string destination = dir.write("secret.key", "old");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_LE(0, watch);
    ASSERT_LE(0, inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MOVED_TO));

    CAtomicFile file(destination);
    ASSERT_EQ(0, file.Open(0600));
    ASSERT_EQ(0, file.Write("new", 3));
    EXPECT_EQ(EEXIST, file.LinkIntoPlace());
    EXPECT_EQ("old", TempDir::read(destination));
    ASSERT_EQ(0, unlink(destination.c_str()));
    ASSERT_EQ(0, file.LinkIntoPlace());
    EXPECT_EQ("new", TempDir::read(destination));
    EXPECT_EQ(std::set<std::string>{"secret.key"}, entriesOf(dir.path()));

    std::vector<std::string> named;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            named.emplace_back(event->len > 0 ? event->name : "");
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(std::vector<std::string>{"secret.key"}, named);
}

}  // namespace

namespace {

// The new file is locked from its creation: another writer's sweep can never
// take the hidden name it holds for the moment of its rename.
TEST_F(AtomicFileSweep, TheNewFileIsLockedUntilItHasItsName)
{
    CAtomicFile file(dir.file("prefs.xml"));
    ASSERT_EQ(0, file.Open(0600));
    ASSERT_EQ(0, file.Write("new", 3));
    // A second open of the same file, as a sweep would make of its name.
    const int other = open(("/proc/self/fd/" + std::to_string(file.Descriptor())).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, other);
    EXPECT_NE(0, flock(other, LOCK_EX | LOCK_NB));
    EXPECT_EQ(EWOULDBLOCK, errno);
    close(other);
    ASSERT_EQ(0, file.Commit());
    EXPECT_EQ("new", TempDir::read(dir.file("prefs.xml")));
}

// A file of our pattern that belongs to someone else is theirs, whatever its
// name says.
TEST_F(AtomicFileSweep, AnotherUsersFileOfOurPatternStays)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another user";
    }
    const std::string foreign = stale(".prefs.xml.abcdefgh");
    ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534));
    const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_LE(0, directory);
    CAtomicFile::RemoveStaleTemporariesAt(directory);
    close(directory);
    ASSERT_TRUE(SysUtils::SetPrivateFileContents(dir.file("prefs.xml"), "<prefs/>"));
    EXPECT_EQ("half a key", TempDir::read(foreign));
}

// A file the writer may write, in a directory where it may make nothing, is
// written where it is; with no file there, nothing can be written. (As root
// the writer is a child that has become nobody, whom the directory refuses.)
TEST(AtomicFileAtPath, AFileInADirectoryWeMayNotWriteIsWrittenInPlace)
{
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    const std::string locked = dir.file("locked");
    ASSERT_EQ(0, mkdir(locked.c_str(), 0755));
    const std::string file = dir.write("locked/stats.txt", "old export\n");
    ASSERT_EQ(0, chmod(file.c_str(), 0666));
    struct stat before {};
    ASSERT_EQ(0, stat(file.c_str(), &before));
    if (geteuid() != 0) {
        ASSERT_EQ(0, chmod(locked.c_str(), 0555));
    }
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) {
            _exit(100);
        }
        const char text[] = "new export\n";
        const int written = CAtomicFile::WriteAtPath(file, text, sizeof text - 1, 0666);
        const int refused = CAtomicFile::WriteAtPath(locked + "/new.txt", text, sizeof text - 1, 0666);
        _exit(written == 0 && (refused == EACCES || refused == EPERM) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    chmod(locked.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("new export\n", TempDir::read(file));
    struct stat after {};
    ASSERT_EQ(0, stat(file.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ((std::set<std::string>{"stats.txt"}), entriesOf(locked));
}

}  // namespace
