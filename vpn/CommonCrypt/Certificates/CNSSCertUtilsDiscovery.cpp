// Where a user's NSS database is: the client's own directory under the home
// directory, else the default profile of the user's browser, else the own
// directory, created.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CIniFile.h"
#include "Common/Utility/SysUtils.h"
#include "CommonCrypt/Certificates/CNSSCertUtils.h"
#include "TestSeams.h"

namespace {

const char g_sFFDataPath[] = "/.mozilla/firefox/";
const char g_sQVNSSDBPath[] = "/.tavik/certificates/nssdb/";

// The browser's profile list is the user's file, but it is read by a process
// that may run privileged: one larger than this is not a profile list.
const off_t kMaxProfilesIniSize = 1 << 20;

enum class OwnDir { Taken, Absent, Refused };

// Opens the own database directory itself (never through a link), gives it
// to the user and makes it private, all on the open descriptor, so what is
// checked is what is used. The owner changes only when running privileged;
// unprivileged, a directory of another owner is refused.
OwnDir takeOwnDir(const std::string& dirWithSlash, uid_t uid, gid_t gid)
{
    const std::string dir = dirWithSlash.substr(0, dirWithSlash.size() - 1);  // a trailing "/" follows links
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            return OwnDir::Absent;
        }
        struct stat link {};
        const bool bLink = ::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        CAPPLOG_RC(DBG_Error, "::open", CERTSTORE_ERROR_CERTSTORE_NOT_FOUND, "errno %d (%s): refusing %s%s", err,
                   std::strerror(err), dir.c_str(),
                   bLink ? ": a link" : err == ENOTDIR ? ": not a directory" : "");
        return OwnDir::Refused;
    }
    OwnDir result = OwnDir::Taken;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        CAPPLOG_RC(DBG_Error, "::fstat", CERTSTORE_ERROR_UNEXPECTED, "errno %d: %s", errno, dir.c_str());
        result = OwnDir::Refused;
    } else if (st.st_uid != uid || st.st_gid != gid) {
        if (::geteuid() != 0) {
            if (st.st_uid != uid) {
                CAPPLOG_RC(DBG_Error, "::fstat", CERTSTORE_ERROR_UNEXPECTED,
                           "%s belongs to uid %u, not to the user (%u)", dir.c_str(), static_cast<unsigned>(st.st_uid),
                           static_cast<unsigned>(uid));
                result = OwnDir::Refused;
            }
        } else if (::fchown(fd, uid, gid) != 0) {
            CAPPLOG_RC(DBG_Error, "chown", CERTSTORE_ERROR_UNEXPECTED, "errno %d: Failed to set owner for: %s", errno,
                       dir.c_str());
            result = OwnDir::Refused;
        }
    }
    if (result == OwnDir::Taken && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        CAPPLOG_RC(DBG_Error, "chmod", CERTSTORE_ERROR_UNEXPECTED, "errno %d: Failed to set permission for: %s",
                   errno, dir.c_str());
        result = OwnDir::Refused;
    }
    ::close(fd);
    return result;
}

// A profile path as the browser's list may give it: relative to the data
// directory when IsRelative is "1", else absolute (a relative path would
// resolve against whatever the working directory is); never through "..",
// never with control bytes, never longer than a path can be.
bool acceptableProfilePath(const std::string& path, bool bRelative)
{
    if (path.empty() || path.size() >= PATH_MAX) {
        return false;
    }
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    if (bRelative == (path[0] == '/')) {
        return false;
    }
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The profile section the browser itself would start with.
bool chooseProfileSection(const CIniFile& ini, CIniSection& rSection)
{
    if (ini.FindSectionWithAVP("Name", "default-release", rSection) ||
        ini.FindSectionWithAVP("Default", "1", rSection)) {
        return true;
    }
    CIniSection locked;
    std::string defaultPath;
    if (ini.FindSectionWithAVP("Locked", "1", locked) && locked.GetValue("Default", defaultPath) &&
        ini.FindSectionWithAVP("Path", defaultPath, rSection)) {
        return true;
    }
    return ini.FindFirstSectionWithAttribute("Path", rSection);
}

}  // namespace

long CNSSCertUtils::findFFProfile(std::string& rsProfilePath)
{
    const std::string iniPath = rsProfilePath + "profiles.ini";
    struct stat st {};
    if (::stat(iniPath.c_str(), &st) == 0) {
        CIniFile ini;
        CIniSection section;
        std::string path;
        std::string relative;
        if (!S_ISREG(st.st_mode) || st.st_size > kMaxProfilesIniSize) {
            CAPPLOG_DEBUG(DBG_Warning, "Not a profile list (not a regular file of at most %ld bytes): %s",
                          static_cast<long>(kMaxProfilesIniSize), iniPath.c_str());
        } else if (ini.LoadFile(iniPath) && chooseProfileSection(ini, section) && section.GetValue("Path", path)) {
            const bool bRelative = section.GetValue("IsRelative", relative) && relative == "1";
            if (acceptableProfilePath(path, bRelative)) {
                rsProfilePath = bRelative ? rsProfilePath + path : path;
                CAPPLOG_DEBUG(DBG_Informational, "Firefox default profile directory: %s", rsProfilePath.c_str());
                return 0;
            }
            CAPPLOG_DEBUG(DBG_Warning, "Refusing the profile path of %s (%s, %zu bytes)", iniPath.c_str(),
                          bRelative ? "relative" : "absolute", path.size());
        }
    }
    CAPPLOG_DEBUG(DBG_Warning, "Unable to determine Firefox default profile directory from %s", iniPath.c_str());

    DIR* pDir = ::opendir(rsProfilePath.c_str());
    if (pDir == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Unable to determine Firefox default profile directory from %s",
                      rsProfilePath.c_str());
        return CERTSTORE_ERROR_CERTSTORE_NOT_FOUND;
    }
    // Sorted, so the choice does not depend on the file system's order.
    std::vector<std::string> names;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string name = pEntry->d_name;
        if (name.find(".default") != std::string::npos) {
            names.push_back(name);
        }
    }
    ::closedir(pDir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat entry {};
        if (::lstat((rsProfilePath + name).c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
            rsProfilePath += name;
            CAPPLOG_DEBUG(DBG_Informational, "Firefox default profile directory: %s", rsProfilePath.c_str());
            return 0;
        }
    }
    return CERTSTORE_ERROR_BAD_HANDLE;
}

long CNSSCertUtils::getCertDBPath(const std::string& sUserName, std::string& rsCertDBPath, bool& rbReadOnly,
                                  bool bCreate)
{
    rsCertDBPath.clear();
    rbReadOnly = false;
    if (sUserName.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    struct passwd entry {};
    struct passwd* pFound = nullptr;
    std::vector<char> buffer(16384);
    const int rc = ::getpwnam_r(sUserName.c_str(), &entry, buffer.data(), buffer.size(), &pFound);
    if (rc != 0 || pFound == nullptr) {
        CAPPLOG_RC(DBG_Error, "getpwnam", CERTSTORE_ERROR_NULL_POINTER, "errno %d: no user '%s'", rc,
                   sUserName.c_str());
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    std::string home = TestSeams::HomeOverride().empty() ? std::string(entry.pw_dir != nullptr ? entry.pw_dir : "")
                                                          : TestSeams::HomeOverride();
    if (home.empty() || home[0] != '/') {
        // A relative home would put the database under the working directory.
        CAPPLOG_RC(DBG_Error, "getpwnam", CERTSTORE_ERROR_NULL_POINTER, "user '%s' has no absolute home directory",
                   sUserName.c_str());
        return CERTSTORE_ERROR_NULL_POINTER;
    }

    const std::string ownDir = home + g_sQVNSSDBPath;
    const OwnDir own = takeOwnDir(ownDir, entry.pw_uid, entry.pw_gid);
    if (own == OwnDir::Taken) {
        rsCertDBPath = ownDir;
        return 0;
    }

    std::string profile = home + g_sFFDataPath;
    if (findFFProfile(profile) == 0) {
        rsCertDBPath = profile;
        rbReadOnly = true;
        return 0;
    }
    if (own == OwnDir::Refused) {
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    if (!bCreate) {
        return CERTSTORE_ERROR_CERTSTORE_NOT_FOUND;
    }
    if (!MakeSurePrivateDirectoryPathExists(ownDir.c_str())) {
        CAPPLOG_RC(DBG_Error, "MakeSureDirectoryPathExists", CERTSTORE_ERROR_UNEXPECTED,
                   "Failed to create nssdb directory: %s", ownDir.c_str());
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    if (takeOwnDir(ownDir, entry.pw_uid, entry.pw_gid) != OwnDir::Taken) {
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    rsCertDBPath = ownDir;
    return 0;
}

bool CNSSCertUtils::HasDatabase(const std::string& sUserName)
{
    std::string path;
    bool bReadOnly = false;
    return getCertDBPath(sUserName, path, bReadOnly, false) == 0;
}
