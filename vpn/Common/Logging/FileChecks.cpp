#include "Common/Logging/FileChecks.h"

#include <cerrno>
#include <cstring>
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
