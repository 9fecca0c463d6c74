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
#include "CommonCrypt/Certificates/CNSSCertUtils.h"
#include "CommonCrypt/Certificates/NssFileIdentity.h"
#include "TestSeams.h"

namespace {

const char g_sFFDataPath[] = "/.mozilla/firefox/";
const char g_sQVNSSDBPath[] = "/.tavik/certificates/nssdb/";

// The browser's profile list is the user's file, but it is read by a process
// that may run privileged: one larger than this is not a profile list.
const off_t kMaxProfilesIniSize = 1 << 20;

enum class Walk { Found, Absent, Refused };

struct WalkRules {
    uid_t uid;               // the user the client acts for
    gid_t gid;
    bool bCreate;            // make missing directories, private and the user's
    bool bSystemAncestors;   // directories before the last may be root's (a path from "/")
};

struct DirFd {
    int fd = -1;
    DirFd() = default;
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    ~DirFd() { reset(-1); }
    void reset(int next)
    {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = next;
    }
};

// Goes from `start` (as the system names it: "/" or the home directory) down
// through `names`, each opened relative to its parent without following a
// link, so what is checked is what is used and no directory of someone else
// is reached through a link. Every directory on the way must belong to the
// user; one made here (with bCreate) is made 0700 and, when running
// privileged, given to the user on its descriptor. Nothing is made or given
// away before every directory above it passed. On Found, rFd holds the last
// directory.
Walk walkDirectories(const std::string& start, const std::vector<std::string>& names, const WalkRules& rules,
                     DirFd& rFd)
{
    DirFd fd;
    fd.reset(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "::open", CERTSTORE_ERROR_CERTSTORE_NOT_FOUND, "errno %d (%s): %s", err,
                   std::strerror(err), start.c_str());
        return err == ENOENT ? Walk::Absent : Walk::Refused;
    }
    std::string path = start.size() > 1 && start.back() == '/' ? start.substr(0, start.size() - 1) : start;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        path += (path == "/" ? "" : "/") + name;
        bool bMade = false;
        int next = ::openat(fd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && rules.bCreate) {
            if (::mkdirat(fd.fd, name.c_str(), 0700) == 0) {
                bMade = true;
            } else if (errno != EEXIST) {
                CAPPLOG_RC(DBG_Error, "mkdir", CERTSTORE_ERROR_UNEXPECTED, "errno %d (%s): %s", errno,
                           std::strerror(errno), path.c_str());
                return Walk::Refused;
            }
            next = ::openat(fd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const int err = errno;
            if (err == ENOENT) {
                return Walk::Absent;
            }
            struct stat link {};
            const bool bLink =
                ::fstatat(fd.fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
            CAPPLOG_RC(DBG_Error, "::open", CERTSTORE_ERROR_CERTSTORE_NOT_FOUND, "errno %d (%s): refusing %s%s", err,
                       std::strerror(err), path.c_str(),
                       bLink ? ": a link" : err == ENOTDIR ? ": not a directory" : "");
            return Walk::Refused;
        }
        fd.reset(next);
        struct stat st {};
        if (::fstat(fd.fd, &st) != 0) {
            CAPPLOG_RC(DBG_Error, "::fstat", CERTSTORE_ERROR_UNEXPECTED, "errno %d: %s", errno, path.c_str());
            return Walk::Refused;
        }
        const bool bLast = i + 1 == names.size();
        // What the walk makes is the user's already: it runs with the
        // user's file-system identity (NssFileIdentity).
        bool bOk = st.st_uid == rules.uid;
        if (!bOk && !bLast && rules.bSystemAncestors && st.st_uid == 0 &&
            ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0)) {
            bOk = true;  // a system directory on the way, that nobody else can rearrange
        }
        if (!bOk) {
            CAPPLOG_RC(DBG_Error, "::fstat", CERTSTORE_ERROR_UNEXPECTED,
                       "refusing %s: it belongs to uid %u, not to the user (%u)", path.c_str(),
                       static_cast<unsigned>(st.st_uid), static_cast<unsigned>(rules.uid));
            return Walk::Refused;
        }
        if (bMade && (st.st_mode & 07777) != 0700 && ::fchmod(fd.fd, 0700) != 0) {
            CAPPLOG_RC(DBG_Error, "chmod", CERTSTORE_ERROR_UNEXPECTED, "errno %d: Failed to set permission for: %s",
                       errno, path.c_str());
            return Walk::Refused;
        }
    }
    rFd.reset(fd.fd);
    fd.fd = -1;
    return Walk::Found;
}

// The files NSS opens by name inside a database directory (the databases,
// the module list, and the journals SQLite writes beside the databases).
const char* const kDatabaseFiles[] = {"cert9.db",         "key4.db",         "pkcs11.txt",
                                      "cert9.db-journal", "key4.db-journal", "cert9.db-wal",
                                      "key4.db-wal",      "cert9.db-shm",    "key4.db-shm"};

// NSS is handed the checked directory, but opens the files inside it by name
// and follows links: each that is there must be a regular file of the
// directory's owner, not a link, with no other name (a hard link to someone
// else's database), and writable by nobody else. One that is not makes the
// whole database unusable, before NSS ever sees it.
bool databaseFilesAreTheOwners(int dirFd, const std::string& dir)
{
    struct stat dirSt {};
    if (::fstat(dirFd, &dirSt) != 0) {
        CAPPLOG_RC(DBG_Error, "::fstat", CERTSTORE_ERROR_UNEXPECTED, "errno %d: %s", errno, dir.c_str());
        return false;
    }
    for (const char* name : kDatabaseFiles) {
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            CAPPLOG_RC(DBG_Error, "::fstatat", CERTSTORE_ERROR_UNEXPECTED, "errno %d (%s): %s%s", errno,
                       std::strerror(errno), dir.c_str(), name);
            return false;
        }
        const char* why = nullptr;
        if (S_ISLNK(st.st_mode)) {
            why = "a link";
        } else if (!S_ISREG(st.st_mode)) {
            why = "not a regular file";
        } else if (st.st_uid != dirSt.st_uid) {
            why = "owned by another user than its directory";
        } else if (st.st_nlink != 1) {
            why = "other names: hard links";
        } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            why = "writable by group or others";
        }
        if (why != nullptr) {
            CAPPLOG_RC(DBG_Error, "CNSSCertUtils::getCertDBPath", CERTSTORE_ERROR_UNEXPECTED,
                       "refusing the NSS database %s: %s (%s)", dir.c_str(), name, why);
            return false;
        }
    }
    return true;
}

// The names of a path's directories, empty ones (from "//") left out.
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> names;
    for (size_t start = 0; start < path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            names.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

// The own database directory: every directory from the home down is the
// user's and none is a link; the last is made private (and its group the
// user's, when running privileged), all on descriptors.
Walk takeOwnDir(const std::string& home, uid_t uid, gid_t gid, bool bCreate, DirFd& fd)
{
    const Walk walk = walkDirectories(home, components(g_sQVNSSDBPath), {uid, gid, bCreate, false}, fd);
    if (walk != Walk::Found) {
        return walk;
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) {
        return Walk::Refused;
    }
    if (st.st_gid != gid && ::geteuid() == 0 && ::fchown(fd.fd, uid, gid) != 0) {
        CAPPLOG_RC(DBG_Error, "chown", CERTSTORE_ERROR_UNEXPECTED, "errno %d: Failed to set owner for: %s%s", errno,
                   home.c_str(), g_sQVNSSDBPath);
        return Walk::Refused;
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.fd, 0700) != 0) {
        CAPPLOG_RC(DBG_Error, "chmod", CERTSTORE_ERROR_UNEXPECTED, "errno %d: Failed to set permission for: %s%s",
                   errno, home.c_str(), g_sQVNSSDBPath);
        return Walk::Refused;
    }
    return Walk::Found;
}

// Whether the browser profile may be opened for the user: every directory
// on its way is the user's and no link, from the home directory for a
// profile under it, else from "/" (where system directories on the way may
// be root's); the profile itself is always the user's. Another account's
// profile, named by an absolute path in the list, is never opened for this one.
bool profileIsTheUsers(const std::string& home, const std::string& profile, uid_t uid, gid_t gid, DirFd& fd)
{
    const std::string under = home + "/";
    const bool bUnderHome = profile.compare(0, under.size(), under) == 0;
    const Walk walk = bUnderHome
                          ? walkDirectories(home, components(profile.substr(under.size())), {uid, gid, false, false}, fd)
                          : walkDirectories("/", components(profile), {uid, gid, false, true}, fd);
    if (walk != Walk::Found) {
        CAPPLOG_DEBUG(DBG_Warning, "Refusing the browser profile %s for uid %u", profile.c_str(),
                      static_cast<unsigned>(uid));
        return false;
    }
    return true;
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
    // Never through a link: the list is the user's file, read by a process
    // that may be privileged.
    if (::lstat(iniPath.c_str(), &st) == 0) {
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
                                  bool bCreate, int* pDirFd, bool* pbMadeDir)
{
    rsCertDBPath.clear();
    rbReadOnly = false;
    if (pbMadeDir != nullptr) {
        *pbMadeDir = false;
    }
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

    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    // Everything below is the user's to rearrange: it is looked at, made and
    // opened with the user's file-system identity, so a name swapped after a
    // look reaches nothing the user could not reach anyway.
    const NssFileIdentity::Scope asUser(entry.pw_uid, entry.pw_gid, sUserName.c_str());
    const std::string ownDir = home + g_sQVNSSDBPath;
    DirFd fd;
    auto found = [&](const std::string& path) {
        rsCertDBPath = path;
        if (pDirFd != nullptr) {
            *pDirFd = fd.fd;
            fd.fd = -1;
        }
        return 0L;
    };
    const Walk own = takeOwnDir(home, entry.pw_uid, entry.pw_gid, false, fd);
    if (own == Walk::Found) {
        if (!databaseFilesAreTheOwners(fd.fd, ownDir)) {
            return CERTSTORE_ERROR_UNEXPECTED;
        }
        return found(ownDir);
    }

    std::string profile = home + g_sFFDataPath;
    if (findFFProfile(profile) == 0 && profileIsTheUsers(home, profile, entry.pw_uid, entry.pw_gid, fd) &&
        databaseFilesAreTheOwners(fd.fd, profile + "/")) {
        rbReadOnly = true;
        return found(profile);
    }
    if (own == Walk::Refused) {
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    if (!bCreate) {
        return CERTSTORE_ERROR_CERTSTORE_NOT_FOUND;
    }
    if (takeOwnDir(home, entry.pw_uid, entry.pw_gid, true, fd) != Walk::Found) {
        CAPPLOG_RC(DBG_Error, "CNSSCertUtils::getCertDBPath", CERTSTORE_ERROR_UNEXPECTED,
                   "Failed to create nssdb directory: %s", ownDir.c_str());
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    if (!databaseFilesAreTheOwners(fd.fd, ownDir)) {
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    if (pbMadeDir != nullptr) {
        *pbMadeDir = true;  // the walk found it absent a moment ago
    }
    return found(ownDir);
}

bool CNSSCertUtils::HasDatabase(const std::string& sUserName)
{
    std::string path;
    bool bReadOnly = false;
    return getCertDBPath(sUserName, path, bReadOnly, false) == 0;
}
