#pragma once
// Small operating-system helpers: clocks, file and directory tests, directory
// creation, file copy and move, whole-file text operations, signal handlers.
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Common/Logging/FileChecks.h"
#include "StatusCode.h"
#include "errors/GLOBALErrors.h"

// Milliseconds of the monotonic clock as a wrapping 32-bit number: its only
// use is the difference of two readings, which a change of the system's date
// must not disturb. 0 when the clock cannot be read.
uint32_t GetCurrentTimeMillis();
// Seconds since the epoch (wall clock), for times that are stored.
uint32_t GetCurrentTimeSeconds();
// The broken-down local time.
STATUSCODE TimeNow(tm* pCurrentTime);
// The local time through strftime; an empty buffer and GLOBAL_ERROR_UNEXPECTED
// when the result does not fit.
STATUSCODE TimeNowToString(const char* pszDateFmtStr, char* pszOutDateTimeBuf, unsigned int uiOutDateTimeBufLenChars);


// 0, the errno of the failed deletion, or EINVAL for a null name.
int unlink_file(const char* name);

// Creates every missing directory of an absolute path (mode 0777 before the
// file-creation mask). Nothing is logged: callers log their own failure.
bool MakeSureDirectoryPathExists(const char* pDestination);
// The same, for private data: missing directories are made 0700 (existing
// ones are left as they are).
bool MakeSurePrivateDirectoryPathExists(const char* pDestination);

// Copies through a temporary file beside the destination that is checked at
// every write, synced and renamed over it: a failed copy leaves the previous
// destination as it was and returns false. A replaced destination keeps its
// permissions (never a set-id bit).
bool FileCopy(const std::string& tstrSrc, const std::string& tstrDest, bool bFailIfExists);
// Copies into place (creating the destination's directory) with the given
// permissions (-1: those of the existing destination, never a set-id bit)
// and root ownership, then removes the source when bRemove.
bool FileMove(const std::string& tstrSrc, const std::string& tstrDest, int iPerms, bool bRemove);

// Installs a handler with an empty mask and no flags; the previous one goes to
// *pOldSigHdlr when given.
bool install_sighdlr(int sig, sig_t sigHdlr, sig_t* pOldSigHdlr);
bool ReleaseMemory();

enum TIME_REPRESENTATION {
    REPRESENTATION_LOCALIZED = 0,
    REPRESENTATION_SEPARATED_BY_UNDERSCORE = 1,
    REPRESENTATION_ASC_TIME = 2
};

class SysUtils {
public:
    enum eFileInsertPos { INSERT_AFTER = 0, INSERT_BEFORE = 1 };

    SysUtils() = default;
    ~SysUtils() = default;

    static std::string GetFormattedTime(TIME_REPRESENTATION representation);
    static bool getFileInfo(const char* pPath, struct stat& rInfo);

    // Lines are separated by line feeds and compared without their trailing
    // carriage returns and line feeds.
    static bool SeachFileForMatchingLine(const std::string& rstrFilePath, const std::string& rstrLine);
    static bool AppendLineToFile(const std::string& rstrFilePath, const std::string& rstrLine);
    // Replaces the file through a temporary file. A replaced regular file
    // keeps its permissions (never a set-id bit); a new one gets 0666 less
    // the file-creation mask. On failure the errno goes to *pErrno when
    // given.
    static bool SetTextFileContents(const std::string& rstrFilePath, const std::string& rstrFileContents,
                                    int* pErrno = nullptr);
    // The same for a private file: a new one is made 0600.
    static bool SetPrivateFileContents(const std::string& rstrFilePath, const std::string& rstrFileContents,
                                       int* pErrno = nullptr);
    // The same for bytes a peer sent (a download): the result is 0600
    // whatever it replaces, so they never take a wider mode, or an execute
    // bit, from an older file before they are checked.
    static bool SetDownloadedFileContents(const std::string& rstrFilePath, const std::string& rstrFileContents,
                                          int* pErrno = nullptr);
    static bool InsertIntoFileBeforeMatchingLine(const std::string& rstrFilePath, const std::string& rstrInsertLine,
                                                 const std::string& rstrMatchingLineStartsWith);
    static bool InsertIntoFileAfterMatchingLine(const std::string& rstrFilePath, const std::string& rstrInsertLine,
                                                const std::string& rstrMatchingLineStartsWith);
    static bool RemoveFromFileMatchingLine(const std::string& rstrFilePath, const std::string& rstrLine);
    static bool FileHasOnlyWhiteSpace(const std::string& rstrFilePath);
    static bool ReadTextFile(const std::string& rstrFilePath, std::vector<std::string>& rLines);

private:
    static bool insertIntoFile(const std::string& rstrFilePath, const std::string& rstrInsertLine,
                               const std::string& rstrMatchingLineStartsWith, eFileInsertPos pos);
};
