#include "Common/Logging/FileChecks.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "Common/Logging/CAppLog.h"

namespace {

// stat() of a path for the existence tests; logs all failures but a missing
// path.
bool examinePath(const char* path, const char* what, struct stat& info)
{
    if (path == nullptr) {
        return false;
    }
    if (stat(path, &info) == 0) {
        return true;
    }
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR) {
        char buffer[256];
        // GNU strerror_r: returns the text, which may or may not be in buffer.
        CAPPLOG_RC(DBG_Error, "_tstat", err, "%s: %s\nError: %s", what, path, strerror_r(err, buffer, sizeof buffer));
    }
    return false;
}

}  // namespace

bool fileExists(const char* fullPathname)
{
    struct stat info;
    return examinePath(fullPathname, "File", info) && S_ISREG(info.st_mode);
}

bool fileExists(const std::string& fullPathname) { return fileExists(fullPathname.c_str()); }

bool directoryExists(const char* fullPathname)
{
    struct stat info;
    return examinePath(fullPathname, "Directory", info) && S_ISDIR(info.st_mode);
}

bool directoryExists(const std::string& fullPathname) { return directoryExists(fullPathname.c_str()); }

bool fileIsReadable(const char* fullPathname)
{
    struct stat info;
    if (!examinePath(fullPathname, "File", info)) {
        return false;
    }
    if (S_ISREG(info.st_mode) && info.st_size == 0) {
        CAPPLOG_DEBUG(DBG_Warning, "File (%s) is empty.", fullPathname);
        return false;
    }
    if (!S_ISREG(info.st_mode) || (info.st_mode & S_IRUSR) == 0) {
        CAPPLOG_DEBUG(DBG_Warning, "File (%s) is not readable or is not a regular file.", fullPathname);
        return false;
    }
    return true;
}

bool fileIsReadable(const std::string& fullPathname) { return fileIsReadable(fullPathname.c_str()); }

namespace {

void logUnreadable(const std::string& path, const char* callee, int err, const char* why)
{
    char buffer[256];
    CAPPLOG_RC(DBG_Error, callee, err, "%s %s: %s", path.c_str(), why,
               err != 0 ? strerror_r(err, buffer, sizeof buffer) : "no error");
}

// The directory part of an absolute path: up to its last "/" ("/" itself
// for a name in the root).
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

}  // namespace

FileToRead examineFileToRead(const std::string& fullPathname)
{
    if (fullPathname.empty() || fullPathname[0] != '/') {
        CAPPLOG_DEBUG(DBG_Error, "File (%s) is not named by an absolute path.", fullPathname.c_str());
        return FileToRead::Unreadable;
    }
    struct stat info {};
    if (stat(fullPathname.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) {
            return FileToRead::RegularFile;
        }
        CAPPLOG_DEBUG(DBG_Error, "File (%s) is not a regular file (mode 0%o).", fullPathname.c_str(),
                      static_cast<unsigned>(info.st_mode));
        return FileToRead::Unreadable;
    }
    const int err = errno;
    if (err != ENOENT) {
        // A directory on the way that cannot be searched or is no directory,
        // a loop of links, a name too long: whether a file is there is not
        // known.
        logUnreadable(fullPathname, "_tstat", err, "cannot be examined");
        return FileToRead::Unreadable;
    }
    if (lstat(fullPathname.c_str(), &info) == 0) {
        logUnreadable(fullPathname, "_tstat", err, "is a link that leads nowhere");
        return FileToRead::Unreadable;
    }
    // The name is missing, and maybe directories above it: nothing is there
    // to read, unless what is missing is a link that leads nowhere. The
    // first thing on the way that exists must be a directory (or a link to
    // one).
    std::string existing = fullPathname;
    do {
        existing = directoryOf(existing);
        if (lstat(existing.c_str(), &info) != 0) {
            const int upErr = errno;
            if (upErr != ENOENT) {
                logUnreadable(existing, "_tstat", upErr, "(on the way to the file) cannot be examined");
                return FileToRead::Unreadable;
            }
            continue;
        }
        if (stat(existing.c_str(), &info) != 0) {
            const int linkErr = errno;
            logUnreadable(existing, "_tstat", linkErr, "(on the way to the file) is a link that leads nowhere");
            return FileToRead::Unreadable;
        }
        if (!S_ISDIR(info.st_mode)) {
            logUnreadable(existing, "_tstat", ENOTDIR, "(on the way to the file) is no directory");
            return FileToRead::Unreadable;
        }
        return FileToRead::Missing;
    } while (existing != "/");
    logUnreadable(fullPathname, "_tstat", err, "has nothing on its way that exists");
    return FileToRead::Unreadable;
}
