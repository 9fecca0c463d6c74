/*
 * Opens the script directory, then a script inside it, and applies the owner and mode rule to each
 * descriptor with fstat. OpenScript looks the name up relative to the descriptor the caller got
 * from OpenDirectory, so a directory later renamed or replaced at that path does not change where
 * it looks. A descriptor returned by either function belongs to the caller.
 */
#include "Api/Scripting/ScriptFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Base/CScopedFd.h"
#include "Common/Logging/CAppLog.h"

namespace {

// Root or this user owns it and nobody else may change it.
const char* refusalOf(const struct stat& info)
{
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        return "owned by another user";
    }
    // Mode 0755 passes, while 0775 is refused for its group write bit.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by group or others";
    }
    return nullptr;
}

}  // namespace

namespace ScriptFile {

int OpenDirectory(const std::string& directory)
{
    CScopedFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        return -1;  // no script directory: nothing to run
    }
    if (const char* refusal = refusalOf(info)) {
        CAPPLOG_DEBUG(DBG_Warning, "Refusing script directory %s: %s", directory.c_str(), refusal);
        return -1;
    }
    return fd.release();
}

int OpenScript(int directoryFd, const std::string& directory, const std::string& name, bool& rbExists)
{
    const std::string path = directory + "/" + name;
    // Non-blocking: a FIFO put in the script's place must not hold the open.
    CScopedFd fd(::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    // Only ENOENT counts as absent. A link fails with ELOOP, so it exists and its refusal is
    // logged.
    rbExists = fd.get() >= 0 || err != ENOENT;
    if (fd.get() < 0) {
        if (rbExists) {
            CAPPLOG_DEBUG(DBG_Warning, "Refusing script %s: %s", path.c_str(),
                          err == ELOOP ? "not a regular file" : "cannot be opened");
        }
        return -1;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        CAPPLOG_DEBUG(DBG_Warning, "Refusing script %s: not a regular file", path.c_str());
        return -1;
    }
    if (const char* refusal = refusalOf(info)) {
        CAPPLOG_DEBUG(DBG_Warning, "Refusing script %s: %s", path.c_str(), refusal);
        return -1;
    }
    return fd.release();
}

}  // namespace ScriptFile
