#include "Api/PostureCacheFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Common/Base/AtomicFile.h"
#include "Common/Base/FileUtility.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/linux/UserFileIdentity.h"
#include "errors/CONNECTMGRErrors.h"

namespace posture {

bool asCacheUser(const std::function<void()>& work)
{
    UserFileIdentity::Identity user;
    if (!UserFileIdentity::Lookup(std::string(), user)) {
        CAPPLOG_RC(DBG_Error, "UserFileIdentity::Lookup", CONNECTMGR_ERROR_UNEXPECTED,
                   "the user uid %u is unknown: the posture cache is not touched", static_cast<unsigned>(::getuid()));
        return false;
    }
    const UserFileIdentity::Scope asUser(user);
    if (!asUser.Ok()) {
        return false;
    }
    work();
    return true;
}

bool makeCacheDir(const std::string& dir)
{
    bool made = false;
    asCacheUser([&] {
        // The user's own modules: a directory the user cannot make private
        // (another's, reached through a link) is no cache.
        made = !dir.empty() && MakeSureDirectoryPathExists(dir.c_str()) && ::chmod(dir.c_str(), 0700) == 0;
    });
    return made;
}

std::string readCachedVersion(const std::string& path)
{
    // Read whole, as bytes: the record is what writeCachedVersion wrote.
    std::string text;
    bool tooLong = false;
    asCacheUser([&] {
        STATUSCODE status = 0;
        text = FileUtility(path).readString(status, kMaxVersionBytes);
        if (status != 0) {
            // Only a record too long to be a version is worth a word: a
            // missing one is a cache not filled yet.
            struct stat st {};
            tooLong = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      static_cast<unsigned long long>(st.st_size) > kMaxVersionBytes;
            text.clear();
        }
    });
    if (tooLong) {
        CAPPLOG_DEBUG(DBG_Warning, "The posture version record %s is longer than a version can be", path.c_str());
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

bool holdsRegularFile(const std::string& path)
{
    bool regular = false;
    asCacheUser([&] {
        struct stat st {};
        regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    });
    return regular;
}

void forgetCachedVersion(const std::string& path)
{
    asCacheUser([&] {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            CAPPLOG_DEBUG(DBG_Warning, "Cannot remove %s: %s", path.c_str(), std::strerror(errno));
        }
    });
}

bool writeCachedVersion(const std::string& path, const std::string& version)
{
    if (version.size() > kMaxVersionBytes) {
        // It could not be read back: the module is fetched again next time.
        CAPPLOG_DEBUG(DBG_Warning, "A posture version of %zu bytes is not recorded", version.size());
        return false;
    }
    int err = EPERM;
    asCacheUser([&] {
        // Written beside the record and put in place whole: a failed write
        // keeps the previous record and a kill leaves nothing behind.
        CAtomicFile file(path);
        err = file.Open(0600);
        if (err == 0) {
            err = file.Write(version.data(), version.size());
        }
        if (err == 0) {
            err = file.Commit();
        }
    });
    if (err != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Cannot record the posture module version in %s: %s", path.c_str(),
                      std::strerror(err));
    }
    return err == 0;
}

}  // namespace posture
