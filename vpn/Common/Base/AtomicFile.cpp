#include "Common/Base/AtomicFile.h"

#include "Common/Base/ThreadFileIdentity.h"
#include "TestSeams.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <random>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kNameAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
const size_t kNameSuffixLength = 8;
const int kNameAttempts = 100;

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporaryPrefix(const std::string& destination) { return "." + baseOf(destination) + "."; }

std::string randomTemporaryName(const std::string& destination)
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = directoryOf(destination) + "/" + temporaryPrefix(destination);
    for (size_t i = 0; i < kNameSuffixLength; ++i) {
        name += kNameAlphabet[random() % (sizeof kNameAlphabet - 1)];
    }
    return name;
}

bool hasTemporarySuffix(const std::string& entry, size_t prefixLength)
{
    if (entry.size() != prefixLength + kNameSuffixLength) {
        return false;
    }
    for (size_t i = prefixLength; i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

bool isTemporaryOf(const std::string& entry, const std::string& prefix)
{
    return entry.compare(0, prefix.size(), prefix) == 0 && hasTemporarySuffix(entry, prefix.size());
}

// ".<name>.xxxxxxxx" for any name.
bool isAnyTemporary(const std::string& entry)
{
    if (entry.size() < 3 + kNameSuffixLength || entry[0] != '.') {
        return false;
    }
    const size_t dot = entry.size() - kNameSuffixLength - 1;
    return dot > 1 && entry[dot] == '.' && hasTemporarySuffix(entry, dot + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int lockExclusive(int fd)
{
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Whether the name still holds the open file: a writer that locked a name
// the stale-file sweep had just removed must start again.
bool nameHoldsFile(const std::string& name, int fd)
{
    struct stat byName;
    struct stat byFd;
    return lstat(name.c_str(), &byName) == 0 && fstat(fd, &byFd) == 0 && sameFile(byName, byFd);
}

// Removes the names that isOurs accepts when they are our own regular files
// whose writer no longer holds them. "Our own" is what this thread would make:
// while it works for a user (UserFileIdentity), the user's leftovers, never a
// file of the process's own user that the user linked into the directory.
void removeStale(int directoryFd, const std::function<bool(const std::string&)>& isOurs)
{
    const int own = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = own < 0 ? nullptr : fdopendir(own);
    if (listing == nullptr) {
        if (own >= 0) {
            close(own);
        }
        return;
    }
    rewinddir(listing);
    const int dirFd = dirfd(listing);
    const uid_t self = ThreadFileUid();
    while (const dirent* entry = readdir(listing)) {
        if (!isOurs(entry->d_name)) {
            continue;
        }
        const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat byFd;
        struct stat byName;
        // Only our own regular files whose writer no longer holds them; the
        // name must still be the file we locked.
        if (fstat(fd, &byFd) == 0 && S_ISREG(byFd.st_mode) && byFd.st_uid == self &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dirFd, entry->d_name, &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(byFd, byName)) {
            unlinkat(dirFd, entry->d_name, 0);
        }
        close(fd);
    }
    closedir(listing);
}

// A name just given in the directory must outlive a crash of the machine.
void syncDirectory(const std::string& directory)
{
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

CAtomicFile::CAtomicFile(const std::string& destination)
    : m_destination(destination), m_directory(directoryOf(destination))
{
}

CAtomicFile::~CAtomicFile() { discard(); }

void CAtomicFile::discard()
{
    if (!m_temporary.empty()) {
        unlink(m_temporary.c_str());
        m_temporary.clear();
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

int CAtomicFile::Open(mode_t mode)
{
    discard();
    if (m_destination.empty() || m_destination.back() == '/') {
        return EINVAL;
    }
    RemoveStaleTemporaries(m_destination);
    const int fd = open(m_directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        // Older kernels report a missing O_TMPFILE as a directory opened
        // for writing; some file systems as unsupported.
        if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
            return openNamed(mode);
        }
        return err;
    }
    m_fd = fd;
    // Held until the file has its final name, so that the sweep of another
    // writer never takes the short-lived name it gets on the way.
    const int err = lockExclusive(m_fd);
    if (err != 0) {
        discard();
    }
    return err;
}

int CAtomicFile::openNamed(mode_t mode)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = randomTemporaryName(m_destination);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        m_fd = fd;
        m_temporary = name;
        const int err = lockExclusive(fd);
        if (err != 0) {
            discard();
            return err;
        }
        if (nameHoldsFile(name, fd)) {
            return 0;
        }
        m_temporary.clear();  // the name is no longer ours
        discard();
    }
    return EEXIST;
}

namespace {

// Writes all the bytes to the open file. 0 or the errno.
int writeAll(int fd, const char* p, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int CAtomicFile::Write(const void* pData, size_t length)
{
    if (m_fd < 0) {
        return EBADF;
    }
    return writeAll(m_fd, static_cast<const char*>(pData), length);
}

// Links the unnamed file under a new name: through the descriptor itself
// where we may, else through its entry in /proc.
static int linkUnnamed(int fd, const std::string& name)
{
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno != EPERM && errno != ENOENT) {
        return errno;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int CAtomicFile::giveTemporaryName()
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = randomTemporaryName(m_destination);
        const int err = linkUnnamed(m_fd, name);
        if (err == 0) {
            m_temporary = name;
            return 0;
        }
        if (err != EEXIST) {
            return err;
        }
    }
    return EEXIST;
}

int CAtomicFile::finishPlacing(int err)
{
    if (err != 0) {
        discard();
        return err;
    }
    close(m_fd);
    m_fd = -1;
    syncDirectory(m_directory);
    return 0;
}

int CAtomicFile::Commit(bool bNoReplace)
{
    if (m_fd < 0) {
        return EBADF;
    }
    TestSeams::PausePoint("file-commit");
    if (fsync(m_fd) != 0) {
        return errno;
    }
    int err = 0;
    if (m_temporary.empty() && bNoReplace) {
        // A link never replaces: the unnamed file appears whole or not at all.
        err = linkUnnamed(m_fd, m_destination);
    } else {
        // No call replaces a file by an unnamed one: it takes a hidden name
        // for the moment of the rename.
        if (m_temporary.empty()) {
            err = giveTemporaryName();
        }
        if (err == 0) {
            const int rc = bNoReplace ? renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_destination.c_str(),
                                                  RENAME_NOREPLACE)
                                      : rename(m_temporary.c_str(), m_destination.c_str());
            if (rc != 0) {
                err = errno;
            } else {
                m_temporary.clear();
            }
        }
    }
    return finishPlacing(err);
}

namespace {

bool cannotCreateThere(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Puts the content in place through the opened new file. 0 or the errno,
// with the step that failed.
int replaceWhole(CAtomicFile& file, const void* pData, size_t length, const char*& rFailedStep)
{
    int err = file.Write(pData, length);
    if (err != 0) {
        rFailedStep = "CAtomicFile::Write";
        return err;
    }
    err = file.Commit();
    if (err != 0) {
        rFailedStep = "CAtomicFile::Commit";
    }
    return err;
}

}  // namespace

int CAtomicFile::WriteAtPath(const std::string& path, const void* pData, size_t length, mode_t mode,
                             const char** pFailedStep)
{
    const char* ignored = nullptr;
    const char*& rFailedStep = pFailedStep != nullptr ? *pFailedStep : ignored;
    rFailedStep = "open";
    // What stands at the path is decided on the opened descriptor, never on
    // a look at the name before it (the name can change between the two).
    const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), flags | O_NOFOLLOW);
    const int openError = fd < 0 ? errno : 0;
    if (openError == ELOOP) {
        // A link: followed, its target written or made.
        fd = open(path.c_str(), flags | O_CREAT | O_TRUNC, mode);
        if (fd < 0) {
            return errno;
        }
    } else if (openError == ENOENT) {
        CAtomicFile file(path);
        const int err = file.Open(mode);
        return err == 0 ? replaceWhole(file, pData, length, rFailedStep) : err;
    } else if (fd < 0) {
        return openError;  // a file we may not write fails as any writer's would
    }

    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
        const int err = errno;
        close(fd);
        rFailedStep = "fstat";
        return err;
    }
    if (openError == 0 && S_ISREG(opened.st_mode)) {
        CAtomicFile file(path);
        const int err = file.Open(opened.st_mode & 07777);
        if (err == 0) {
            close(fd);
            // The new file gets the old one's mode whatever the file-creation mask.
            if (fchmod(file.Descriptor(), opened.st_mode & 07777) != 0) {
                rFailedStep = "fchmod";
                return errno;
            }
            return replaceWhole(file, pData, length, rFailedStep);
        }
        if (!cannotCreateThere(err)) {
            close(fd);
            rFailedStep = "CAtomicFile::Open";
            return err;
        }
        // Nothing can be made beside the file: it is written where it is.
    }
    // Opened without waiting for a pipe's reader; the writes may wait.
    rFailedStep = "write";
    const int fdFlags = fcntl(fd, F_GETFL);
    int err = fdFlags < 0 || fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0 ? errno : 0;
    if (err == 0 && S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) {
        err = errno;
    }
    if (err == 0) {
        err = writeAll(fd, static_cast<const char*>(pData), length);
    }
    if (close(fd) != 0 && err == 0 && errno != EINTR) {
        err = errno;
    }
    return err;
}

int CAtomicFile::LinkIntoPlace()
{
    if (m_fd < 0) {
        return EBADF;
    }
    if (fsync(m_fd) != 0) {
        return errno;
    }
    int err = 0;
    if (m_temporary.empty()) {
        err = linkUnnamed(m_fd, m_destination);
    } else if (renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_destination.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;  // no unnamed file here: the hidden name it has since Open
    } else {
        m_temporary.clear();
    }
    if (err == EEXIST) {
        return err;
    }
    return finishPlacing(err);
}

void CAtomicFile::RemoveStaleTemporaries(const std::string& destination)
{
    const int directory = open(directoryOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return;
    }
    const std::string prefix = temporaryPrefix(destination);
    removeStale(directory, [&prefix](const std::string& entry) { return isTemporaryOf(entry, prefix); });
    close(directory);
}

void CAtomicFile::RemoveStaleTemporariesAt(int directoryFd)
{
    removeStale(directoryFd, isAnyTemporary);
}

