/*
 * Runs the file, directory, text, time and signal helpers against the real system instead of
 * mocks. The fixture makes a temporary directory for each test and removes the tree afterwards;
 * its static helpers create a starting state and read back what a call left behind. Counting the
 * directory's entries after a call shows whether a temporary file remained. Failing writes are
 * produced by lowering the file size limit, which holds for the whole process and so is confined
 * to small scopes, as is each change of the creation mask.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Common/Base/FileUtility.h"
#include "Common/Utility/SysUtils.h"

namespace {

// A private temporary directory, removed with everything in it.
class SysUtilsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/sysutils-XXXXXX";
        // mkdtemp fills in the name in place, which is why the pattern is a writable array. If it
        // fails, dir stays empty and the later removeTree does nothing, because lstat refuses an
        // empty path.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { removeTree(dir); }

    static void removeTree(const std::string& path)
    {
        struct stat info;
        // lstat and not stat: a link to a directory has to be unlinked itself, not followed and
        // emptied.
        if (lstat(path.c_str(), &info) != 0) return;
        if (S_ISDIR(info.st_mode)) {
            // A directory without owner permissions could not be listed or emptied by an ordinary
            // user.
            chmod(path.c_str(), 0700);
            // The names are collected and the directory closed before anything is deleted, so no
            // entry vanishes during the listing. The children go first because rmdir takes only an
            // empty directory.
            for (const std::string& name : entries(path)) removeTree(path + "/" + name);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }

    static std::vector<std::string> entries(const std::string& path)
    {
        std::vector<std::string> names;
        // A directory that cannot be opened gives an empty list, the same as an empty one.
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                // Without this filter removeTree would climb into the parent directory.
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(d);
        }
        return names;
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    static void put(const std::string& file, const std::string& content, mode_t mode = 0644)
    {
        // The temporary stream is closed at the end of this statement, so the content is written
        // before the mode changes. The separate chmod sets the exact mode whatever the creation
        // mask is.
        std::ofstream(file, std::ios::binary) << content;
        chmod(file.c_str(), mode);
    }

    static std::string get(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        // A missing file gives an empty string here, so a test that has to tell the two apart also
        // checks for existence.
        ss << in.rdbuf();
        return ss.str();
    }

    static mode_t modeOf(const std::string& file)
    {
        // Zeroed, so a failed stat gives mode 0. The mask below keeps the permission, set-id and
        // sticky bits and drops the file type.
        struct stat info{};
        stat(file.c_str(), &info);
        return info.st_mode & 07777;
    }

    static std::string bytes(size_t n)
    {
        std::string s(n, '\0');
        // Starts 7, 138, 18, as 269 % 251 = 18, and repeats after 251 bytes. That period does not
        // divide common buffer sizes, so a lost or repeated block shows up, and the values include
        // NUL.
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
        return s;
    }

    std::string dir;
};

// Writes beyond `limit` bytes fail with EFBIG while it is alive: a real
// failing write on any file system, also for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default this signal ends the process. It has to be ignored before the limit drops, so
        // that a write fails with an error code instead.
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        // Lowers the soft limit and leaves the hard one, so that the destructor can raise it again
        // without privileges.
        lowered.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse order: the signal stays ignored until the old limit is back.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_oldHandler;
};

}  // namespace

TEST_F(SysUtilsFiles, FileCopyReplacesOrKeepsTheDestination)
{
    const std::string src = path("src"), dest = path("dest");
    // An empty file, one of 2 x 4096 + 1808 bytes that ends in a partial block, and one of exactly
    // 4096 bytes.
    for (size_t size : {0u, 10000u, 4096u}) {
        SCOPED_TRACE(size);
        put(src, bytes(size));
        put(dest, "previous");
        // With the last argument true an existing destination is kept and the call reports
        // failure; the same call succeeds further down, once the file is gone.
        EXPECT_FALSE(FileCopy(src, dest, true));
        EXPECT_EQ(get(dest), "previous");
        EXPECT_TRUE(FileCopy(src, dest, false));
        EXPECT_EQ(get(dest), bytes(size));
        EXPECT_EQ(get(src), bytes(size));
        unlink(dest.c_str());
        EXPECT_TRUE(FileCopy(src, dest, true));
        EXPECT_EQ(get(dest), bytes(size));
    }
    EXPECT_EQ(entries(dir).size(), 2u);  // no temporary file left behind
}

TEST_F(SysUtilsFiles, FailedCopyOrMoveKeepsTheOldDestination)
{
    const std::string src = path("src"), dest = path("dest"), sub = path("sub");
    put(src, bytes(10000));
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    put(sub + "/inside", "x");

    struct Case {
        const char* what;
        std::string from, to;
        rlim_t sizeLimit;  // 0: none
    } cases[] = {
        {"write fails part way", src, dest, 5000},
        {"write fails at once", src, dest, 1},
        {"source missing", path("missing"), dest, 0},
        {"source is a directory (read fails)", sub, dest, 0},
        {"destination is a directory", src, sub, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the limit is set. Mode 0640 differs from the 0600 given to FileMove, so a
        // failed move that had already touched the old file would show.
        put(dest, "previous", 0640);
        bool copied = true, moved = true;
        {
            // Stays empty for rows without a limit. The enclosing block ends before the checks, so
            // the next round can write its files in full.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit != 0) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
            copied = FileCopy(c.from, c.to, false);
            moved = FileMove(c.from, c.to, 0600, true);
        }
        EXPECT_FALSE(copied);
        EXPECT_FALSE(moved);
        EXPECT_EQ(get(dest), "previous");
        EXPECT_EQ(modeOf(dest), 0640u);
        EXPECT_EQ(get(sub + "/inside"), "x");
        EXPECT_EQ(get(src), bytes(10000));  // a failed move keeps its source
        EXPECT_EQ(entries(dir).size(), 3u);  // src, dest, sub: no temporary file left
    }
}

TEST_F(SysUtilsFiles, FileMoveSetsPermissionsCreatesDirectoriesAndRemovesTheSource)
{
    const std::string src = path("src");
    struct Case {
        const char* what;
        std::string dest;
        int existingMode;  // -1: no destination yet
        // -1 keeps the mode of the file being replaced, as in the first row; any other value here
        // is the mode to set.
        int perms;
        bool remove;
        unsigned expectedMode;
    } cases[] = {
        {"keeps the existing destination's mode", path("d1"), 0640, -1, false, 0640},
        {"explicit mode", path("d2"), 0644, 0600, true, 0600},
        {"creates the missing directory path", path("a//b/c/d3"), -1, 0700, true, 0700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(src, "new content");
        // The third row creates nothing, so FileMove has to make a, b and c itself, with a doubled
        // slash on the way.
        if (c.existingMode != -1) put(c.dest, "old", static_cast<mode_t>(c.existingMode));
        ASSERT_TRUE(FileMove(src, c.dest, c.perms, c.remove));
        EXPECT_EQ(get(c.dest), "new content");
        EXPECT_EQ(modeOf(c.dest), c.expectedMode);
        struct stat info{};
        ASSERT_EQ(stat(c.dest.c_str(), &info), 0);
        // The result has to belong to user and group 0, so the test expects to run as root.
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
        EXPECT_EQ(fileExists(src), !c.remove);
    }
    // The last row removed the source, so it is made again. The refusal below is then due to the
    // destination, which has no directory part.
    put(src, "x");
    EXPECT_FALSE(FileMove(src, "no-slash-here", 0600, false));
}

TEST_F(SysUtilsFiles, MakeSureDirectoryPathExists)
{
    put(path("file"), "x");
    EXPECT_FALSE(MakeSureDirectoryPathExists(nullptr));
    EXPECT_FALSE(MakeSureDirectoryPathExists("relative/path"));
    EXPECT_TRUE(MakeSureDirectoryPathExists("/"));
    // Doubled and trailing slashes add no directory of their own.
    EXPECT_TRUE(MakeSureDirectoryPathExists((dir + "/one//two/").c_str()));
    EXPECT_TRUE(directoryExists(path("one/two")));
    EXPECT_TRUE(MakeSureDirectoryPathExists((dir + "/one/two").c_str()));  // already there
    // Part of the path is a regular file, so no directory can be made below it.
    EXPECT_FALSE(MakeSureDirectoryPathExists((dir + "/file/below").c_str()));
    EXPECT_FALSE(directoryExists(path("file/below")));
}

TEST_F(SysUtilsFiles, PrivateFilesAndDirectoriesStayOwnerOnly)
{
    // Hides the fixture's function of the same name within this test; a missing path gives 0.
    const auto modeOf = [](const std::string& p) {
        struct stat info {};
        return stat(p.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0u;
    };
    // A creation mask that would leave everything open.
    const mode_t oldMask = umask(0);
    ASSERT_EQ(mkdir(path("open").c_str(), 0755), 0);
    EXPECT_TRUE(MakeSurePrivateDirectoryPathExists((dir + "/open/one/two/").c_str()));
    EXPECT_EQ(0755u, modeOf(path("open")));  // existing directories keep theirs
    // The directories made on the way are owner-only too, not just the last one.
    EXPECT_EQ(0700u, modeOf(path("open/one")));
    EXPECT_EQ(0700u, modeOf(path("open/one/two")));
    EXPECT_FALSE(MakeSurePrivateDirectoryPathExists("relative/path"));

    // The creation mask is 0 here, so 0600 has to come from the function itself.
    EXPECT_TRUE(SysUtils::SetPrivateFileContents(path("new"), "secret"));
    EXPECT_EQ(0600u, modeOf(path("new")));
    // The mask belongs to the whole process and would otherwise loosen the files of later tests.
    umask(oldMask);

    // No directory, no name: refused.
    EXPECT_FALSE(SysUtils::SetPrivateFileContents(path("missing/dir/file"), "x"));
    EXPECT_FALSE(SysUtils::SetPrivateFileContents("", "x"));
}

// A file replaced by any of the writers keeps the mode it had: whoever read
// it reads the new one, and no one else. A set-id bit never passes to new
// contents, and a link is replaced, not read for a mode. A download is the
// exception: always owner-only.
TEST_F(SysUtilsFiles, ReplacedFilesKeepTheirMode)
{
    // With this mask, a file created with the usual 0666 ends up as 0644, the value expected below
    // for new files.
    const mode_t oldMask = umask(022);
    // The order counts: the link check below expects a different mode from the writer at index 0.
    const std::function<bool(const std::string&)> writers[] = {
        [](const std::string& p) { return SysUtils::SetPrivateFileContents(p, "new"); },
        [](const std::string& p) { return SysUtils::SetTextFileContents(p, "new"); },
        [this](const std::string& p) {
            // The source is 0600, so a copy that took its mode from the source and not from the
            // replaced file would fail the other rows.
            put(path("source"), "new", 0600);
            return FileCopy(path("source"), p, false);
        },
    };
    const struct {
        mode_t old;
        // The old mode without its set-id bits: 04755 becomes 0755 and 02750 becomes 0750.
        mode_t kept;
    } modes[] = {{0644, 0644}, {0640, 0640}, {0600, 0600}, {0604, 0604}, {04755, 0755}, {02750, 0750}};
    int writer = 0;
    for (const auto& write : writers) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(::testing::Message() << "writer " << writer << ", mode 0" << std::oct << mode.old);
            put(path("replaced"), "old", 0600);
            // put ignores the result of its own chmod, so the mode is set again here and checked;
            // a row whose mode did not take hold would prove nothing.
            ASSERT_EQ(0, chmod(path("replaced").c_str(), mode.old));
            ASSERT_TRUE(write(path("replaced")));
            EXPECT_EQ("new", get(path("replaced")));
            EXPECT_EQ(mode.kept, modeOf(path("replaced")));
            // Frees the name, both for the next mode and for the link made after the loop.
            unlink(path("replaced").c_str());
        }
        // A link standing in the name is replaced by a file with a new
        // file's mode; its target is left alone.
        put(path("target"), "target", 0755);
        ASSERT_EQ(0, symlink(path("target").c_str(), path("replaced").c_str()));
        ASSERT_TRUE(write(path("replaced")));
        // The link's target is 0755, so neither value can stem from it. The private writer creates
        // 0600, the two others 0666 less the mask 022, which is 0644.
        EXPECT_EQ(writer == 0 ? 0600u : 0644u, modeOf(path("replaced")));
        EXPECT_EQ("target", get(path("target")));
        EXPECT_EQ(0755u, modeOf(path("target")));
        unlink(path("replaced").c_str());
        ++writer;
    }
    // What a peer sent takes no mode from the file it replaces: an execute
    // bit or a wide mode must not pass to bytes not yet checked.
    for (const mode_t old : {0755, 0644, 04755, 0600}) {
        put(path("download"), "old", 0600);
        ASSERT_EQ(0, chmod(path("download").c_str(), old));
        ASSERT_TRUE(SysUtils::SetDownloadedFileContents(path("download"), "new"));
        EXPECT_EQ("new", get(path("download")));
        EXPECT_EQ(0600u, modeOf(path("download")));
    }
    umask(oldMask);
}


TEST_F(SysUtilsFiles, ExistenceAndReadabilityTests)
{
    put(path("regular"), "data", 0644);
    put(path("empty"), "", 0644);
    // Has no read bit at all. Root can open such a file all the same, so for root the expected
    // answer cannot come from merely trying to open it.
    put(path("unreadable"), "data", 0200);
    ASSERT_EQ(mkdir(path("directory").c_str(), 0755), 0);
    struct {
        std::string name;
        // exists is false for a directory, and readable asks for more than permission: the empty
        // file does not count as readable.
        bool exists, isDirectory, readable;
    } cases[] = {
        {"regular", true, false, true},
        {"empty", true, false, false},
        {"unreadable", true, false, false},
        {"directory", false, true, false},
        {"missing", false, false, false},
        {"regular/below", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileExists(path(c.name)), c.exists);
        EXPECT_EQ(directoryExists(path(c.name)), c.isDirectory);
        EXPECT_EQ(fileIsReadable(path(c.name)), c.readable);
    }
    EXPECT_FALSE(fileExists(static_cast<const char*>(nullptr)));
    struct stat info{};
    EXPECT_TRUE(SysUtils::getFileInfo(path("regular").c_str(), info));
    EXPECT_EQ(info.st_size, 4);
    EXPECT_FALSE(SysUtils::getFileInfo(nullptr, info));

    // The return value is the error number itself, with 0 for success.
    EXPECT_EQ(unlink_file(nullptr), EINVAL);
    EXPECT_EQ(unlink_file(path("missing").c_str()), ENOENT);
    EXPECT_EQ(unlink_file(path("regular").c_str()), 0);
    EXPECT_FALSE(fileExists(path("regular")));
}

TEST_F(SysUtilsFiles, LineInsertionAndRemoval)
{
    const std::string f = path("text");
    struct Case {
        const char* what;
        std::string before;
        // Not looked at in rows that remove.
        bool insertAfter;
        bool remove;
        // For an insertion the match may be part of a line, so "b" finds "b1". A removal compares
        // whole lines, so "x" leaves "xx" in place and the match stays empty.
        std::string line, match;
        // Inserting rewrites the file with plain line feeds. A removal that finds nothing leaves
        // the content as it was, carriage return included.
        std::string after;
    } cases[] = {
        {"after the first match", "a\nb1\nc\nb2\n", true, false, "new", "b", "a\nb1\nnew\nc\nb2\n"},
        {"before the first match", "a\nb1\nc\n", false, false, "new", "b", "a\nnew\nb1\nc\n"},
        {"no match appends", "a\nc", true, false, "new", "b", "a\nc\nnew\n"},
        {"missing final line feed kept", "a\nb\nc", false, false, "new", "b", "a\nnew\nb\nc"},
        {"match on a last line without feed", "a\nb", true, false, "new", "b", "a\nb\nnew\n"},
        {"carriage returns dropped", "a\r\nb\r\n", true, false, "new", "a", "a\nnew\nb\n"},
        {"empty file", "", true, false, "new", "b", "new\n"},
        {"remove every equal line", "x\nkeep\nx\nxx\n", false, true, "x", "", "keep\nxx\n"},
        {"remove keeps a missing final feed", "x\nkeep", false, true, "x", "", "keep"},
        {"nothing to remove", "a\r\nb", false, true, "c", "", "a\r\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rewrite has to keep this mode, which is checked after each row.
        put(f, c.before, 0640);
        bool ok = false;
        if (c.remove) {
            ok = SysUtils::RemoveFromFileMatchingLine(f, c.line);
        } else if (c.insertAfter) {
            ok = SysUtils::InsertIntoFileAfterMatchingLine(f, c.line, c.match);
        } else {
            ok = SysUtils::InsertIntoFileBeforeMatchingLine(f, c.line, c.match);
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(get(f), c.after);
        EXPECT_EQ(modeOf(f), 0640u);
    }
    EXPECT_FALSE(SysUtils::InsertIntoFileAfterMatchingLine(path("missing"), "new", "b"));
    // Refused because there is no line to insert; the next call is refused because it names no
    // file.
    EXPECT_FALSE(SysUtils::InsertIntoFileAfterMatchingLine(f, "", "b"));
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine("", "x"));
    EXPECT_EQ(entries(dir).size(), 1u);
}

TEST_F(SysUtilsFiles, WholeFileTextOperations)
{
    const std::string f = path("text");
    put(f, "first\r\n  \nlast");
    // The line end, carriage return included, is taken off before comparing, and then the whole
    // line must be equal: "fir" is not enough.
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(f, "first"));
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(f, "last"));
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(f, "fir"));
    // The old element has to be gone afterwards, so the reader replaces the list and does not
    // append to it.
    std::vector<std::string> lines{"stale"};
    EXPECT_TRUE(SysUtils::ReadTextFile(f, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "  ", "last"}));
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(f));

    EXPECT_TRUE(SysUtils::AppendLineToFile(f, "more"));
    // The last line had no line feed, so one is put before the new text, and none is added after
    // it.
    EXPECT_EQ(get(f), "first\r\n  \nlast\nmore");
    EXPECT_TRUE(SysUtils::SetTextFileContents(f, " \t\n\r\n\f\v"));
    EXPECT_TRUE(SysUtils::FileHasOnlyWhiteSpace(f));
    EXPECT_TRUE(SysUtils::SetTextFileContents(f, ""));
    EXPECT_EQ(get(f), "");
    // An empty file counts as holding only white space.
    EXPECT_TRUE(SysUtils::FileHasOnlyWhiteSpace(f));

    // A directory opens but cannot be read: reported, not taken as empty.
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(path("dir")));
    EXPECT_FALSE(SysUtils::ReadTextFile(path("dir"), lines));
    EXPECT_FALSE(SysUtils::ReadTextFile(path("missing"), lines));
    EXPECT_FALSE(SysUtils::ReadTextFile("", lines));
    EXPECT_FALSE(SysUtils::SetTextFileContents("", "x"));
    EXPECT_FALSE(SysUtils::SetTextFileContents(path("no/such/dir/file"), "x"));

    // A failed rewrite leaves the old text whole.
    put(f, "old text that stays");
    {
        // Allows 4 bytes, fewer than the new text needs. The block restores the limit before the
        // file is checked.
        FileSizeLimit limit(4);
        EXPECT_FALSE(SysUtils::SetTextFileContents(f, "a replacement longer than the limit"));
    }
    EXPECT_EQ(get(f), "old text that stays");
    EXPECT_EQ(entries(dir).size(), 2u);
}

// A line ends at its first NUL, and only then loses its line-end
// characters: what follows a NUL never takes part in a comparison.
TEST_F(SysUtilsFiles, LinesEndAtTheirFirstNul)
{
    using namespace std::string_literals;
    const std::string f = path("text");

    // The s suffix keeps the bytes after each NUL, which a bare literal would lose. The second
    // line is first cut to "first" and a carriage return, and then loses that; in the other order
    // the carriage return would stay.
    put(f, "key\0junk\nfirst\r\0tail\r\nlast"s);
    std::vector<std::string> lines;
    EXPECT_TRUE(SysUtils::ReadTextFile(f, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"key", "first", "last"}));
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(f, "key"));
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(f, "first"));
    // A search text that holds a NUL cannot match, as no line read from the file still contains
    // one.
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(f, "key\0junk"s));

    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(f, "first"));
    // The rewrite stores the lines as they were read, so "junk" is gone too, while the missing
    // final line feed stays missing.
    EXPECT_EQ(get(f), "key\nlast"s);

    // Cut at their NULs, the lines are a space with a tab, and a lone carriage return, so the
    // words behind them do not count.
    put(f, " \t\0not blank\n\r\0x\n"s);
    EXPECT_TRUE(SysUtils::FileHasOnlyWhiteSpace(f));
}

TEST_F(SysUtilsFiles, FileUtilityReadersAndExtensions)
{
    struct {
        // The extension is whatever follows the last dot, in lower case. A dot in a directory name
        // counts as well, which gives "d/file" for "/x.d/file".
        std::string path, extension;
    } cases[] = {
        {"/x/profile.XML", "xml"}, {"/x/name.", ""}, {"/x/noext", ""}, {"/x.d/file", "d/file"}, {"a.tar.Gz", "gz"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileUtility::getFileExtension(c.path), c.extension) << c.path;

    // The content includes NUL bytes, so a reader that stopped at the first one would return too
    // little.
    put(path("bin"), bytes(5000));
    STATUSCODE rc = -1;
    EXPECT_EQ(FileUtility(path("bin")).readString(rc), bytes(5000));
    EXPECT_EQ(rc, 0);
    const std::vector<unsigned char> raw = FileUtility(path("bin")).readBytes(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), bytes(5000));
    // The empty string alone does not tell a missing file from an empty one; the status does.
    EXPECT_EQ(FileUtility(path("missing")).readString(rc), "");
    EXPECT_EQ(rc, GLOBAL_ERROR_UNKNOWN);
}

TEST(SysUtils, TimeFormatting)
{
    char buffer[64];
    EXPECT_EQ(TimeNowToString("%Y", buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer).size(), 4u);
    // The text needs 19 characters and a NUL, so 5 bytes do not suffice, and the buffer comes back
    // empty rather than cut off.
    EXPECT_EQ(TimeNowToString("%Y-%m-%d %H:%M:%S", buffer, 5), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(TimeNowToString(nullptr, buffer, sizeof buffer), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(TimeNowToString("%Y", buffer, 0), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(TimeNow(nullptr), GLOBAL_ERROR_BAD_PARAMETER);

    // Month, day, hour and minute of the local time: compare with a reading
    // on either side, in case a minute turns meanwhile.
    auto expected = [] {
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        char text[32];
        // tm_mon counts from 0, hence the plus one: 3 May, 09:07 gives "_0503_0907".
        snprintf(text, sizeof text, "_%02d%02d_%02d%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
        return std::string(text);
    };
    const std::string early = expected();
    const std::string formatted = SysUtils::GetFormattedTime(REPRESENTATION_SEPARATED_BY_UNDERSCORE);
    const std::string late = expected();
    EXPECT_TRUE(formatted == early || formatted == late) << formatted;
    // The asctime form ends in a line feed and pads the day with a space, as in "Jan  1", which
    // the pattern allows for.
    const std::string asc = SysUtils::GetFormattedTime(REPRESENTATION_ASC_TIME);
    EXPECT_TRUE(std::regex_match(asc, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n")))
        << asc;
    // The text depends on the locale, so the test asks only that there is some.
    EXPECT_FALSE(SysUtils::GetFormattedTime(REPRESENTATION_LOCALIZED).empty());
}

namespace {
// This type is one that a signal handler may write; volatile makes the test read it again after
// the raise.
volatile sig_atomic_t g_signalled = 0;
void onSignal(int sig) { g_signalled = sig; }
}  // namespace

TEST(SysUtils, InstallSignalHandler)
{
    sig_t old = reinterpret_cast<sig_t>(1);
    ASSERT_TRUE(install_sighdlr(SIGUSR2, onSignal, &old));
    // raise returns after the handler has run in this thread, so the value can be checked at once.
    raise(SIGUSR2);
    EXPECT_EQ(g_signalled, SIGUSR2);
    sig_t mine = nullptr;
    // Puts the previous handler back and learns from the call which one it displaced.
    EXPECT_TRUE(install_sighdlr(SIGUSR2, old, &mine));
    EXPECT_EQ(mine, &onSignal);
    // Starts out non-null, so the last check shows that a failed call sets it to null. The call
    // fails because SIGKILL cannot be caught.
    sig_t untouched = reinterpret_cast<sig_t>(1);
    EXPECT_FALSE(install_sighdlr(SIGKILL, onSignal, &untouched));
    EXPECT_EQ(untouched, nullptr);
    EXPECT_TRUE(ReleaseMemory());
}
