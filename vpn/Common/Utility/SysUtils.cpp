/*
 * Provides clock and time text helpers, directory creation, file copying and replacement, line
 * editing of text files, and signal handler installation. Copies and replacements go through
 * CTempFileBeside: the temporary file is opened, filled and given its permissions by descriptor,
 * and only then committed under the final name. The line edits read the whole file into TextLines,
 * build the new text in memory and pass it to SetTextFileContents. AppendLineToFile differs: it
 * writes straight to the end of the existing file.
 */
#include "Common/Utility/SysUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/time.h>
#include <unistd.h>

#include "Common/Base/AtomicFile.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CStringUtils.h"

namespace {

constexpr size_t kCopyChunk = 4096;

const char* errorText(int err, char* buffer, size_t size)
{
    // GNU strerror_r: returns the text, which may or may not be in buffer.
    return strerror_r(err, buffer, size);
}

// Loops because write may take only part of the data: if 60 of 100 bytes go out, the next round
// sends the other 40. An interrupted call is repeated. On false, errno holds the cause and some of
// the data may already be in the file.
bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            // A zero return sets no errno, so one is supplied to keep the promise that a failure
            // has a cause.
            errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The permissions a file replacing the one at path keeps: those of a
// regular file standing there (a link is replaced, not its target), without
// a set-id bit, which must never pass to new contents. False when there is
// none, or on a failure other than its absence (then errno is set).
bool replacedPermissions(const std::string& path, mode_t& rMode)
{
    struct stat info;
    // rMode stays untouched on this path, and replaceFileContents relies on that to keep its own
    // default mode.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    rMode = info.st_mode & 0777;
    return true;
}

// "name" gives ".", "/a" gives "/" and "/a/b" gives "/a". The root needs its own case because the
// text before its slash is empty.
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A new file written beside its destination and put in its place once it is
// complete, so that readers, failures and kills never see a partial
// destination or leave a temporary file. Destroying an uncommitted one
// discards it.
class CTempFileBeside {
public:
    bool Open(const std::string& destination)
    {
        // The methods that use m_file need this to have run first; LastError alone works without
        // it.
        m_file.reset(new CAtomicFile(destination));
        // 0666 before the file-creation mask: the mode a new file gets.
        const int err = m_file->Open(0666);
        if (err != 0) {
            logFailure("open", err, "temporary file beside");
            return false;
        }
        return true;
    }

    int Descriptor() const { return m_file->Descriptor(); }

    bool Write(const char* data, size_t length)
    {
        const int err = m_file->Write(data, length);
        if (err != 0) {
            logFailure("write", err, "new contents of");
            return false;
        }
        return true;
    }

    // Syncs and puts the file in place (never replacing one when
    // bNoReplace).
    bool Commit(bool bNoReplace)
    {
        const int err = m_file->Commit(bNoReplace);
        // Under bNoReplace an existing file is an ordinary outcome, so it gets its own log line
        // and is not recorded in m_lastError.
        if (err == EEXIST && bNoReplace) {
            CAPPLOG_DEBUG(DBG_Error, "File already exists: %s", m_file->Destination().c_str());
            return false;
        }
        if (err != 0) {
            logFailure("rename", err, "replacing");
            return false;
        }
        return true;
    }

    // The errno of the last failure, for callers that tell the user why.
    int LastError() const { return m_lastError; }

private:
    void logFailure(const char* call, int err, const char* what)
    {
        m_lastError = err;
        char buffer[256];
        CAPPLOG_RC(DBG_Error, call, err, "%s %s: %s", what, m_file->Destination().c_str(),
                   errorText(err, buffer, sizeof buffer));
    }

    std::unique_ptr<CAtomicFile> m_file;
    int m_lastError = 0;
};

// Attributes FileMove gives the destination before it appears.
struct DestinationAttributes {
    // When false, permissions is not read and the file keeps the mode it was created with.
    bool bSetPermissions;
    mode_t permissions;
};

// COPY_ATTRIBUTES_FAILED is kept apart so that FileMove logs a failed copy only when the copy
// itself failed; the chmod or chown failure has its own log line by then.
enum CopyResult { COPY_OK, COPY_FAILED, COPY_ATTRIBUTES_FAILED };

// Copies src chunk by chunk into a temporary file beside dest, sets the attributes and commits
// last, so dest is unchanged on any failure before the commit. With pAttributes the file gets the
// owner and group 0 and, if asked, the given mode; without them it takes over the mode of the
// regular file it replaces. Early returns leave the discarding to the destructor of temp.
CopyResult copyThroughTemp(const std::string& src, const std::string& dest, bool bFailIfExists,
                           const DestinationAttributes* pAttributes)
{
    struct stat info;
    // This look spares a copy that would be refused anyway, and lstat finds a dangling link too.
    // The no-replace commit at the end is what decides, as dest may appear during the copy.
    if (bFailIfExists && lstat(dest.c_str(), &info) == 0) {
        CAPPLOG_DEBUG(DBG_Error, "File already exists: %s", dest.c_str());
        return COPY_FAILED;
    }
    const int srcFd = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (srcFd < 0) {
        CAPPLOG_RC(DBG_Error, "fstream::open", GLOBAL_ERROR_UNEXPECTED, "%s", src.c_str());
        return COPY_FAILED;
    }
    CTempFileBeside temp;
    bool ok = temp.Open(dest);
    char chunk[kCopyChunk];
    while (ok) {
        const ssize_t n = read(srcFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            CAPPLOG_RC(DBG_Error, "fstream::read", GLOBAL_ERROR_UNEXPECTED, "%s", src.c_str());
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            ok = temp.Write(chunk, static_cast<size_t>(n));
        }
    }
    // Every way out of the loop comes through here, so the source descriptor is released before
    // the outcome is examined.
    close(srcFd);
    if (!ok) {
        return COPY_FAILED;
    }
    if (pAttributes != nullptr) {
        // Changing the descriptor rather than the path sets the mode before the file has its final
        // name, so dest never appears with a passing one.
        if (pAttributes->bSetPermissions && fchmod(temp.Descriptor(), pAttributes->permissions) != 0) {
            CAPPLOG_RC(DBG_Error, "chmod", errno, "%s", dest.c_str());
            return COPY_ATTRIBUTES_FAILED;
        }
        // Giving a file to user 0 takes a privileged process; in one without that right the step
        // fails and dest stays as it was.
        if (fchown(temp.Descriptor(), 0, 0) != 0) {
            CAPPLOG_RC(DBG_Error, "chown", errno, "%s", dest.c_str());
            return COPY_ATTRIBUTES_FAILED;
        }
    } else {
        mode_t kept = 0;
        if (replacedPermissions(dest, kept) && fchmod(temp.Descriptor(), kept) != 0) {
            CAPPLOG_RC(DBG_Error, "chmod", errno, "%s", dest.c_str());
            return COPY_FAILED;
        }
    }
    return temp.Commit(bFailIfExists) ? COPY_OK : COPY_FAILED;
}

// After READ_OPEN_FAILED the content is empty; after READ_FAILED it holds the part that was read,
// which ReadTextFile still hands to its caller.
enum ReadResult { READ_OK, READ_OPEN_FAILED, READ_FAILED };

// The whole file; on a read error, what was read before it.
ReadResult readWholeFile(const std::string& path, std::string& rContent)
{
    rContent.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return READ_OPEN_FAILED;
    }
    char chunk[kCopyChunk];
    ReadResult result = READ_OK;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            result = READ_FAILED;
            break;
        }
        if (n == 0) {
            break;
        }
        rContent.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return result;
}

struct TextLines {
    std::vector<std::string> lines;
    bool bLastLineHasFeed = true;  // false when the text does not end in a line feed
};

// "a\nb" gives two lines and a false bLastLineHasFeed, "a\n" gives one line and true, and an empty
// text gives no lines. A final feed therefore never produces an extra empty line.
TextLines splitLines(const std::string& content)
{
    TextLines text;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        const bool hasFeed = end != std::string::npos;
        if (!hasFeed) {
            end = content.size();
        }
        // Callers compare and write back what removeTrailingWhitespacesA returns, not the raw
        // bytes, so a rewrite can also change lines that were not the target of the edit.
        text.lines.push_back(CStringUtils::removeTrailingWhitespacesA(content.substr(start, end - start), true));
        text.bLastLineHasFeed = hasFeed;
        // For a last line without a feed, end is the size, so this steps past it and ends the
        // loop.
        start = end + 1;
    }
    return text;
}

// Reads the lines of a text file for the line operations, with their log
// lines for a file that cannot be opened or read to its end.
enum InspectionKind { INSPECT_ALL_LINES, INSPECT_FOR_UPDATE };

bool readLinesForInspection(const std::string& path, TextLines& rText, InspectionKind kind)
{
    std::string content;
    const ReadResult result = readWholeFile(path, content);
    if (result == READ_OPEN_FAILED) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to open file %s", path.c_str());
        return false;
    }
    // The split comes before the error check so that the lines read before a failure reach
    // ReadTextFile; the other callers drop them on false.
    rText = splitLines(content);
    if (result == READ_FAILED) {
        if (kind == INSPECT_FOR_UPDATE) {
            CAPPLOG_DEBUG(DBG_Error, "Failed to fully inspect file %s", path.c_str());
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Failed to inspect all lines in file %s", path.c_str());
        }
        return false;
    }
    return true;
}

}  // namespace

// Milliseconds of the monotonic clock, unaffected by setting the system time, or 0 if the clock
// cannot be read. The 32-bit value wraps after about 49.7 days, so compare times by unsigned
// subtraction: from 4294967290 to 10 is 16 ms.
uint32_t GetCurrentTimeMillis()
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    // The seconds are widened before multiplying so that the product does not overflow; 5 s and
    // 250000000 ns give 5250.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// Wall-clock time, so unlike GetCurrentTimeMillis it jumps when the system clock is set.
uint32_t GetCurrentTimeSeconds() { return static_cast<uint32_t>(time(nullptr)); }

STATUSCODE TimeNow(tm* pCurrentTime)
{
    if (pCurrentTime == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const time_t now = time(nullptr);
    // The _r form writes to the caller's structure instead of a static one shared between threads.
    localtime_r(&now, pCurrentTime);
    return 0;
}

STATUSCODE TimeNowToString(const char* pszDateFmtStr, char* pszOutDateTimeBuf, unsigned int uiOutDateTimeBufLenChars)
{
    if (pszDateFmtStr == nullptr || pszOutDateTimeBuf == nullptr || uiOutDateTimeBufLenChars == 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    tm now{};
    TimeNow(&now);
    // A return of 0 means the text and its NUL did not fit, and the buffer is then unspecified,
    // hence the emptying. A format that yields no text, such as %p in a locale without AM and PM,
    // ends here too.
    if (strftime(pszOutDateTimeBuf, uiOutDateTimeBufLenChars, pszDateFmtStr, &now) == 0) {
        pszOutDateTimeBuf[0] = '\0';
        CAPPLOG_RC(DBG_Error, "_tcsftime", GLOBAL_ERROR_UNEXPECTED, "%s", pszDateFmtStr);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

int unlink_file(const char* name)
{
    if (name == nullptr) {
        return EINVAL;
    }
    // The result is the errno value itself, so callers need not read errno afterwards.
    return unlink(name) == 0 ? 0 : errno;
}

namespace {

// Walks an absolute path from the left and creates each missing directory; "/a//b/" handles "/a",
// then "/a/b", as empty parts are skipped. The last part becomes a directory too, so pass a
// directory and not a file. The mode, less the file-creation mask, goes only to directories
// created here. A failure halfway leaves the earlier ones in place.
bool makeDirectoryPath(const char* pDestination, mode_t mode)
{
    if (pDestination == nullptr || pDestination[0] != '/') {
        return false;
    }
    const std::string path(pDestination);
    std::string prefix;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            prefix += '/';
            prefix.append(path, start, end - start);
            struct stat info;
            // stat follows links, so a link to a directory counts as one.
            if (stat(prefix.c_str(), &info) == 0) {
                if (!S_ISDIR(info.st_mode)) {
                    return false;
                }
            } else if (mkdir(prefix.c_str(), mode) != 0) {
                // Another thread may have created it meanwhile.
                if (errno != EEXIST || stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                    return false;
                }
            }
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

bool MakeSureDirectoryPathExists(const char* pDestination) { return makeDirectoryPath(pDestination, 0777); }

// The 0700 applies to missing parents as well, not just to the last directory.
bool MakeSurePrivateDirectoryPathExists(const char* pDestination) { return makeDirectoryPath(pDestination, 0700); }

bool FileCopy(const std::string& tstrSrc, const std::string& tstrDest, bool bFailIfExists)
{
    return copyThroughTemp(tstrSrc, tstrDest, bFailIfExists, nullptr) == COPY_OK;
}

// Copies and then optionally removes the source, which also works between file systems. An iPerms
// of -1 keeps the mode of an existing destination. When only the removal fails, the result is
// false although the destination already has the new contents.
bool FileMove(const std::string& tstrSrc, const std::string& tstrDest, int iPerms, bool bRemove)
{
    DestinationAttributes attributes{iPerms != -1, static_cast<mode_t>(iPerms)};
    if (iPerms == -1) {
        struct stat info;
        if (stat(tstrDest.c_str(), &info) == 0) {
            attributes.bSetPermissions = true;
            // Drops the file type and the set-id and sticky bits: 0100644 becomes 0644.
            attributes.permissions = info.st_mode & 0777;
        } else if (errno != ENOENT) {
            CAPPLOG_RC(DBG_Error, "stat", errno, "%s", tstrDest.c_str());
            return false;
        }
    }
    const size_t slash = tstrDest.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    // The directory must exist before the copy, whose temporary file is created in it. As only
    // absolute paths are accepted there, "dir/file" is refused just like a bare name.
    if (!MakeSureDirectoryPathExists(directoryOf(tstrDest).c_str())) {
        return false;
    }
    const CopyResult result = copyThroughTemp(tstrSrc, tstrDest, false, &attributes);
    if (result == COPY_FAILED) {
        CAPPLOG_ERROR_RC("FileCopy", GLOBAL_ERROR_UNEXPECTED);
    }
    if (result != COPY_OK) {
        return false;
    }
    if (bRemove && remove(tstrSrc.c_str()) != 0) {
        CAPPLOG_RC(DBG_Error, "remove", errno, "%s", tstrSrc.c_str());
        return false;
    }
    return true;
}

bool install_sighdlr(int sig, sig_t sigHdlr, sig_t* pOldSigHdlr)
{
    // Cleared up front so that a failure leaves a defined value. SIG_DFL is null on Linux as well,
    // so only the return value tells a failure from a former default handler.
    if (pOldSigHdlr != nullptr) {
        *pOldSigHdlr = nullptr;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = sigHdlr;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART a blocking call interrupted by the handler can fail with EINTR, which the
    // read and write loops above answer by trying again.
    action.sa_flags = 0;
    struct sigaction previous;
    if (sigaction(sig, &action, &previous) != 0) {
        // Copied at once, because the calls that follow may change errno.
        const int err = errno;
        char buffer[256];
        CAPPLOG_RC(DBG_Error, "sigaction", err, "Failed to install signal handler (%s). Signal# = %d.",
                   errorText(err, buffer, sizeof buffer), sig);
        return false;
    }
    if (pOldSigHdlr != nullptr) {
        *pOldSigHdlr = previous.sa_handler;
    }
    return true;
}

bool ReleaseMemory() { return true; }

std::string SysUtils::GetFormattedTime(TIME_REPRESENTATION representation)
{
    tm now{};
    TimeNow(&now);
    if (representation == REPRESENTATION_SEPARATED_BY_UNDERSCORE) {
        char buffer[32];
        // tm_mon counts from 0, hence the + 1: 7 March at 14:05 gives "_0307_1405".
        snprintf(buffer, sizeof buffer, "_%02d%02d_%02d%02d", now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min);
        return buffer;
    }
    if (representation == REPRESENTATION_ASC_TIME) {
        char buffer[64];
        // The text from asctime_r ends with a line feed, which is passed on to the caller.
        return asctime_r(&now, buffer) != nullptr ? std::string(buffer) : std::string();
    }
    char buffer[64];
    if (strftime(buffer, sizeof buffer, "%c", &now) == 0) {
        return std::string();
    }
    return buffer;
}

bool SysUtils::getFileInfo(const char* pPath, struct stat& rInfo)
{
    return pPath != nullptr && stat(pPath, &rInfo) == 0;
}

// A line has to equal rstrLine as a whole; containing it is not enough. False also covers a file
// that could not be read, so by itself it does not prove the line absent.
bool SysUtils::SeachFileForMatchingLine(const std::string& rstrFilePath, const std::string& rstrLine)
{
    if (rstrFilePath.empty() || rstrLine.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "At least one argument is invalid");
        return false;
    }
    TextLines text;
    if (!readLinesForInspection(rstrFilePath, text, INSPECT_ALL_LINES)) {
        return false;
    }
    for (const std::string& line : text.lines) {
        if (line == rstrLine) {
            return true;
        }
    }
    return false;
}

bool SysUtils::AppendLineToFile(const std::string& rstrFilePath, const std::string& rstrLine)
{
    if (rstrFilePath.empty() || rstrLine.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "At least one argument is invalid");
        return false;
    }
    const int fd = open(rstrFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to open file %s", rstrFilePath.c_str());
        return false;
    }
    // The feed goes in front: "a" becomes "a\nb", while a file already ending in a feed gets an
    // empty line in between. The new line itself ends without one.
    const std::string text = "\n" + rstrLine;
    const bool ok = writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    // The descriptor is closed even after a failed write, and the result counts because a delayed
    // write error may first show up here.
    const bool closed = close(fd) == 0;
    if (!ok || !closed) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to append to file %s", rstrFilePath.c_str());
        return false;
    }
    return true;
}

namespace {

enum NewMode {
    NEW_SHARED,       // a new file: 0666 less the mask; a replaced one keeps its mode
    NEW_PRIVATE,      // a new file: 0600; a replaced one keeps its mode
    ALWAYS_PRIVATE,   // 0600, whatever it replaces
};

// Replaces a file through a temporary file beside it, given its final
// permissions before the first byte goes in: unless always private, those
// of the old file (when there was one), so whoever could read the old file
// reads the new one, and no one else.
bool replaceFileContents(const std::string& rstrFilePath, const std::string& rstrFileContents, NewMode eMode,
                         int* pErrno)
{
    const bool bPrivate = eMode != NEW_SHARED;
    if (rstrFilePath.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "File name argument is invalid");
        return false;
    }
    CTempFileBeside temp;
    bool ok = temp.Open(rstrFilePath);
    // This default survives when there is no old file to take a mode from. With an old file of
    // 0644, NEW_PRIVATE gives 0644 and ALWAYS_PRIVATE 0600, since the latter skips the lookup.
    // NEW_SHARED without an old file does no fchmod and keeps the creation mode.
    mode_t mode = 0600;
    const bool bReplaced = ok && eMode != ALWAYS_PRIVATE && replacedPermissions(rstrFilePath, mode);
    if (ok && (bReplaced || bPrivate) && fchmod(temp.Descriptor(), mode) != 0) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "chmod", err, "%s", rstrFilePath.c_str());
        if (pErrno != nullptr) {
            *pErrno = err;
        }
        ok = false;
    }
    ok = ok && temp.Write(rstrFileContents.data(), rstrFileContents.size()) && temp.Commit(false);
    if (!ok) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to update file %s", rstrFilePath.c_str());
        // After a failed fchmod LastError is still 0, so the value stored above stays. pErrno is
        // written only on failure, and not for an empty path, so callers should set it beforehand.
        if (pErrno != nullptr && temp.LastError() != 0) {
            *pErrno = temp.LastError();
        }
    }
    return ok;
}

}  // namespace

bool SysUtils::SetTextFileContents(const std::string& rstrFilePath, const std::string& rstrFileContents, int* pErrno)
{
    return replaceFileContents(rstrFilePath, rstrFileContents, NEW_SHARED, pErrno);
}

bool SysUtils::SetPrivateFileContents(const std::string& rstrFilePath, const std::string& rstrFileContents,
                                      int* pErrno)
{
    return replaceFileContents(rstrFilePath, rstrFileContents, NEW_PRIVATE, pErrno);
}

bool SysUtils::SetDownloadedFileContents(const std::string& rstrFilePath, const std::string& rstrFileContents,
                                         int* pErrno)
{
    return replaceFileContents(rstrFilePath, rstrFileContents, ALWAYS_PRIVATE, pErrno);
}

// Puts the line next to the first line that starts with the given text and leaves later matches
// alone; without a match it goes to the end. The file must exist, because it is read before it is
// replaced.
bool SysUtils::insertIntoFile(const std::string& rstrFilePath, const std::string& rstrInsertLine,
                              const std::string& rstrMatchingLineStartsWith, eFileInsertPos pos)
{
    if (rstrFilePath.empty() || rstrInsertLine.empty() || rstrMatchingLineStartsWith.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "At least one argument is invalid");
        return false;
    }
    TextLines text;
    if (!readLinesForInspection(rstrFilePath, text, INSPECT_FOR_UPDATE)) {
        return false;
    }
    std::string output;
    bool inserted = false;
    for (size_t i = 0; i < text.lines.size(); ++i) {
        const std::string& line = text.lines[i];
        const bool match = !inserted && CStringUtils::beginsWith(line, rstrMatchingLineStartsWith);
        if (match && pos == INSERT_BEFORE) {
            output += rstrInsertLine + "\n";
            inserted = true;
        }
        output += line;
        const bool isLast = i + 1 == text.lines.size();
        // Keeps a missing final feed only if the insertion is already done: X before b turns
        // "a\nb" into "a\nX\nb". If X is still to come, after b or for want of a match, the feed
        // is needed to put it on its own line: "a\nb\nX\n".
        if (!(isLast && inserted && !text.bLastLineHasFeed)) {
            output += '\n';
        }
        if (match && pos == INSERT_AFTER) {
            output += rstrInsertLine + "\n";
            inserted = true;
        }
    }
    if (!inserted) {
        output += rstrInsertLine + "\n";
    }
    // SetTextFileContents logs its own failure.
    return SetTextFileContents(rstrFilePath, output);
}

bool SysUtils::InsertIntoFileBeforeMatchingLine(const std::string& rstrFilePath, const std::string& rstrInsertLine,
                                                const std::string& rstrMatchingLineStartsWith)
{
    return insertIntoFile(rstrFilePath, rstrInsertLine, rstrMatchingLineStartsWith, INSERT_BEFORE);
}

bool SysUtils::InsertIntoFileAfterMatchingLine(const std::string& rstrFilePath, const std::string& rstrInsertLine,
                                               const std::string& rstrMatchingLineStartsWith)
{
    return insertIntoFile(rstrFilePath, rstrInsertLine, rstrMatchingLineStartsWith, INSERT_AFTER);
}

bool SysUtils::RemoveFromFileMatchingLine(const std::string& rstrFilePath, const std::string& rstrLine)
{
    if (rstrFilePath.empty() || rstrLine.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "At least one argument is invalid");
        return false;
    }
    // A file without the line is not rewritten. One that cannot be read also gives false here and
    // so counts as having nothing to remove.
    if (!SeachFileForMatchingLine(rstrFilePath, rstrLine)) {
        return true;
    }
    TextLines text;
    if (!readLinesForInspection(rstrFilePath, text, INSPECT_FOR_UPDATE)) {
        return false;
    }
    std::string output;
    for (size_t i = 0; i < text.lines.size(); ++i) {
        // Every equal line is dropped, not just the first.
        if (text.lines[i] == rstrLine) {
            continue;
        }
        output += text.lines[i];
        // The feed follows the original position: removing b from "a\nb" leaves "a\n", and
        // removing a leaves "b" without one.
        if (i + 1 != text.lines.size() || text.bLastLineHasFeed) {
            output += '\n';
        }
    }
    // SetTextFileContents logs its own failure.
    return SetTextFileContents(rstrFilePath, output);
}

bool SysUtils::FileHasOnlyWhiteSpace(const std::string& rstrFilePath)
{
    if (rstrFilePath.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "File name argument is invalid");
        return false;
    }
    TextLines text;
    if (!readLinesForInspection(rstrFilePath, text, INSPECT_ALL_LINES)) {
        return false;
    }
    // An empty file has no lines and therefore gives true, whereas an unreadable one has already
    // given false.
    for (const std::string& line : text.lines) {
        if (line.find_first_not_of(" \n\r\t\f\v") != std::string::npos) {
            return false;
        }
    }
    return true;
}

bool SysUtils::ReadTextFile(const std::string& rstrFilePath, std::vector<std::string>& rLines)
{
    rLines.clear();
    if (rstrFilePath.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid file name");
        return false;
    }
    TextLines text;
    const bool ok = readLinesForInspection(rstrFilePath, text, INSPECT_ALL_LINES);
    // Done even on failure, so after a read error the caller gets the lines before it along with
    // false; if the file did not open, rLines is empty.
    rLines = std::move(text.lines);
    return ok;
}
