#include "CommonCrypt/Certificates/NssDatabaseAside.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "errors/CERTSTOREErrors.h"

const char* const kNssDatabaseFiles[9] = {"cert9.db",         "key4.db",         "pkcs11.txt",
                                          "cert9.db-journal", "key4.db-journal", "cert9.db-wal",
                                          "key4.db-wal",      "cert9.db-shm",    "key4.db-shm"};

namespace {

// The hidden name's prefix for the database directory `target`; mkdtemp
// fills six characters after it.
std::string hiddenPrefix(const std::string& target) { return "." + target + ".new-"; }

// The last name of a path ("nssdb" of ".../nssdb/").
std::string lastName(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Whether name is one of the files NSS makes in a database directory.
bool isNssFile(const char* name)
{
    for (const char* file : kNssDatabaseFiles) {
        if (std::strcmp(name, file) == 0) {
            return true;
        }
    }
    return false;
}

// Whether the directory fd holds nothing but files NSS makes (under their
// names, none a directory): a directory that holds anything else is
// someone's own, whatever its name.
bool holdsOnlyNssFiles(int fd)
{
    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (pDir == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return false;
    }
    bool bOnly = true;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const char* name = pEntry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        struct stat st {};
        if (!isNssFile(name) || ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
            bOnly = false;
            break;
        }
    }
    ::closedir(pDir);
    return bOnly;
}

// Whether name is the hidden name of a maker for prefix: the prefix, then
// the six letters or digits mkdtemp chose, and nothing more.
bool isHiddenName(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

// Removes what NSS may have made in the directory fd, then the directory
// itself (name in parentFd). Only the files NSS makes are removed.
bool removeHidden(int parentFd, int fd, const std::string& parentPath, const std::string& name)
{
    for (const char* file : kNssDatabaseFiles) {
        if (::unlinkat(fd, file, 0) != 0 && errno != ENOENT) {
            CAPPLOG_RC(DBG_Warning, "unlink", CERTSTORE_ERROR_UNEXPECTED, "errno %d (%s): %s%s/%s", errno,
                       std::strerror(errno), parentPath.c_str(), name.c_str(), file);
        }
    }
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
        CAPPLOG_RC(DBG_Warning, "rmdir", CERTSTORE_ERROR_UNEXPECTED, "errno %d (%s): %s%s", errno,
                   std::strerror(errno), parentPath.c_str(), name.c_str());
        return false;
    }
    return true;
}

}  // namespace

NssDatabaseAside::~NssDatabaseAside()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_parentFd >= 0) {
        ::close(m_parentFd);
    }
}

void NssDatabaseAside::SweepLeftovers(int parentFd, const std::string& parentPath, const std::string& target)
{
    struct stat parentSt {};
    if (::fstat(parentFd, &parentSt) != 0) {
        return;
    }
    // readdir gets its own descriptor: closedir closes it.
    const int listFd = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (pDir == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return;
    }
    const std::string prefix = hiddenPrefix(target);
    std::vector<std::string> names;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string name = pEntry->d_name;
        if (isHiddenName(name, prefix)) {
            names.push_back(name);
        }
    }
    ::closedir(pDir);
    for (const std::string& name : names) {
        // A link (ELOOP) or anything but a directory is not ours to touch.
        const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        // Only the owner's, and only a database: a directory of someone
        // else, or one that holds anything NSS never makes, is left whole.
        // The lock is held by a maker still at work: its directory stays.
        if (::fstat(fd, &st) != 0 || st.st_uid != parentSt.st_uid || !holdsOnlyNssFiles(fd)) {
            CAPPLOG_DEBUG(DBG_Warning, "Left %s%s: not an unfinished NSS database of its directory's owner",
                          parentPath.c_str(), name.c_str());
        } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && removeHidden(parentFd, fd, parentPath, name)) {
            CAPPLOG_DEBUG(DBG_Warning, "Removed the unfinished NSS database %s%s of a process that ended before making it",
                          parentPath.c_str(), name.c_str());
        }
        ::close(fd);
    }
}

// The parent of the checked database directory dirFd, reached without a
// link and the owner's: -1 (logged) when not.
static int openParent(int dirFd, const std::string& dirPath, struct stat& rDirSt)
{
    struct stat parentSt {};
    const int parentFd = ::openat(dirFd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parentFd < 0 || ::fstat(dirFd, &rDirSt) != 0 || ::fstat(parentFd, &parentSt) != 0 ||
        parentSt.st_uid != rDirSt.st_uid) {
        CAPPLOG_RC(DBG_Error, "NssDatabaseAside", CERTSTORE_ERROR_UNEXPECTED,
                   "refusing the directory above %s: it is not the database directory owner's", dirPath.c_str());
        if (parentFd >= 0) {
            ::close(parentFd);
        }
        return -1;
    }
    return parentFd;
}

// The path of the directory above dirPath, ending in "/".
static std::string parentPathOf(const std::string& dirPath, const std::string& target)
{
    std::string path = dirPath;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    path.resize(path.size() - target.size());
    return path;
}

void NssDatabaseAside::SweepBeside(int dirFd, const std::string& dirPath)
{
    struct stat dirSt {};
    const int parentFd = openParent(dirFd, dirPath, dirSt);
    if (parentFd >= 0) {
        const std::string target = lastName(dirPath);
        SweepLeftovers(parentFd, parentPathOf(dirPath, target), target);
        ::close(parentFd);
    }
}

long NssDatabaseAside::Prepare(int dirFd, const std::string& dirPath)
{
    m_target = lastName(dirPath);
    m_parentPath = parentPathOf(dirPath, m_target);
    struct stat dirSt {};
    m_parentFd = openParent(dirFd, dirPath, dirSt);
    if (m_parentFd < 0) {
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    SweepLeftovers(m_parentFd, m_parentPath, m_target);

    // mkdtemp makes the directory 0700 under a name no one can guess; the
    // path goes through the checked parent's descriptor, not its name.
    std::string pattern = "/proc/self/fd/" + std::to_string(m_parentFd) + "/" + hiddenPrefix(m_target) + "XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "mkdtemp", CERTSTORE_ERROR_UNEXPECTED, "errno %d (%s): %s", err, std::strerror(err),
                   m_parentPath.c_str());
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    m_name = lastName(pattern);
    m_fd = ::openat(m_parentFd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The lock tells a sweeper this maker still lives; a sweeper that got
    // there first has it, and the directory is then no longer this one's.
    bool bOk = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(m_fd, &st) == 0 && st.st_nlink > 0;
    if (bOk && st.st_uid != dirSt.st_uid) {
        // Made with the identity of the database's user (a privileged run
        // takes it on): one of anyone else's is never given away here.
        errno = EPERM;
        bOk = false;
    }
    if (bOk && (st.st_mode & 07777) != 0700) {
        bOk = ::fchmod(m_fd, 0700) == 0;
    }
    if (!bOk) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "NssDatabaseAside::Prepare", CERTSTORE_ERROR_UNEXPECTED,
                   "errno %d (%s): cannot take %s%s", err, std::strerror(err), m_parentPath.c_str(), m_name.c_str());
        Discard();
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    return 0;
}

bool NssDatabaseAside::Commit()
{
    if (m_fd < 0) {
        return false;
    }
    // Over an empty directory, or into a place that is free; a place that
    // holds anything is never replaced.
    if (::renameat(m_parentFd, m_name.c_str(), m_parentFd, m_target.c_str()) != 0) {
        const int err = errno;
        CAPPLOG_RC(DBG_Warning, "rename", CERTSTORE_ERROR_UNEXPECTED, "errno %d (%s): %s%s to %s", err,
                   std::strerror(err), m_parentPath.c_str(), m_name.c_str(), m_target.c_str());
        return false;
    }
    m_name.clear();
    return true;
}

int NssDatabaseAside::TakeFd()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void NssDatabaseAside::Discard()
{
    if (m_fd >= 0 && !m_name.empty()) {
        removeHidden(m_parentFd, m_fd, m_parentPath, m_name);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_name.clear();
}
