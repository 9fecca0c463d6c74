#include "Api/PostureLibrary.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Api/PostureCacheFiles.h"
#include "Api/PostureConstants.h"
#include "Common/Base/CScopedFd.h"
#include "Common/Base/ThreadFileIdentity.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/SysUtils.h"
#include "CommonCrypt/CVerifyFileSignatureCollective.h"
#include "TestSeams.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

// The whole file behind fd in a sealed memory file (-1 on failure): what is
// verified and loaded cannot change underneath either.
int sealedCopy(int fd, const std::string& path)
{
    CScopedFd copy(::memfd_create("quillon-posture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.get() < 0) {
        CAPPLOG_DEBUG(DBG_Error, "memfd_create failed: %s", std::strerror(errno));
        return -1;
    }
    std::vector<char> buffer(65536);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            CAPPLOG_DEBUG(DBG_Error, "Reading %s failed: %s", path.c_str(), std::strerror(errno));
            return -1;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<uint64_t>(n);
        if (total > posture::kMaxModuleBytes) {
            CAPPLOG_DEBUG(DBG_Error, "%s is too large for a posture library", path.c_str());
            return -1;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(copy.get(), buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                CAPPLOG_DEBUG(DBG_Error, "Copying %s failed: %s", path.c_str(), std::strerror(errno));
                return -1;
            }
            done += w;
        }
    }
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Sealing the copy of %s failed: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    return copy.release();
}

// Loads the verified bytes from a private 0700 directory under a name of
// their own: the loader matches libraries by name, so a reused
// "/proc/self/fd/N" could hand back an earlier library that never left the
// process. The directory is made beside the verified file, in the posture
// cache, never in the system's temporary directory: hardened hosts mount
// that noexec, and nothing could be loaded from it.
//
// The cache is the user's, who can rename anything in it at any moment, so
// nothing here goes by a name inside it: the directory is made and opened
// relative to cacheFd (the cache as the user opened it), belongs to the
// process's own user with no way in for the user, and the copy is written,
// loaded and removed through that directory's descriptor. The empty
// directory goes again as the user, whose directory holds it.
long loadVerifiedCopy(int verifiedFd, int cacheFd, CHModuleMgr& module)
{
    std::string dirTemplate = "/proc/self/fd/" + std::to_string(cacheFd) + "/.rlm-XXXXXX";  // created 0700
    if (::mkdtemp(&dirTemplate[0]) == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Making a private directory in the RLM cache failed: %s", std::strerror(errno));
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    const std::string dirName = dirTemplate.substr(dirTemplate.rfind('/') + 1);
    const std::string fileName = dirName.substr(1) + ".so";  // unique for the loader
    long status = CONNECTMGR_ERROR_UNEXPECTED;
    CScopedFd dir(::openat(cacheFd, dirName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat dirSt {};
    // Made by this thread with its own identity (no user's scope is held).
    if (dir.get() < 0 || ::fstat(dir.get(), &dirSt) != 0 || dirSt.st_uid != ThreadFileUid() ||
        (dirSt.st_mode & 07777) != 0700) {
        // Swapped for one of the user's between its making and its opening.
        CAPPLOG_DEBUG(DBG_Error, "The private RLM directory %s is not the one made", dirName.c_str());
    } else {
        CScopedFd out(::openat(dir.get(), fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0500));
        off_t offset = 0;
        struct stat st {};
        bool copied = out.get() >= 0 && ::fstat(verifiedFd, &st) == 0;
        while (copied && offset < st.st_size) {
            const ssize_t n = ::sendfile(out.get(), verifiedFd, &offset, static_cast<size_t>(st.st_size - offset));
            copied = n > 0 || (n < 0 && errno == EINTR);
        }
        if (copied) {
            const std::string file = "/proc/self/fd/" + std::to_string(dir.get()) + "/" + fileName;
            status = module.STLoadLibrary(file.c_str(), false);
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Copying the verified RLM library failed: %s", std::strerror(errno));
        }
        ::unlinkat(dir.get(), fileName.c_str(), 0);
    }
    posture::asCacheUser([&] { ::unlinkat(cacheFd, dirName.c_str(), AT_REMOVEDIR); });
    return status;
}

}  // namespace

PostureLibrary& PostureLibrary::instance()
{
    static PostureLibrary library;
    return library;
}

bool PostureLibrary::isLoaded()
{
    CAutoLock guard(m_Lock);
    return static_cast<void*>(m_Module) != nullptr;
}

int PostureLibrary::boundEntryPoints()
{
    CAutoLock guard(m_Lock);
    return (m_Init != nullptr) + (m_SetArg != nullptr) + (m_Prelogin != nullptr) + (m_Run != nullptr) +
           (m_Free != nullptr);
}

void PostureLibrary::forgetEntryPoints()
{
    m_Init = nullptr;
    m_SetArg = nullptr;
    m_Prelogin = nullptr;
    m_Run = nullptr;
    m_Free = nullptr;
}

bool PostureLibrary::unload(const char* why)
{
    CAutoLock guard(m_Lock);
    if (static_cast<void*>(m_Module) == nullptr) {
        return true;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Unloading RLM DLL for %s.", why);
    const long status = m_Module.STFreeLibrary();
    forgetEntryPoints();
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "HModuleMgr::STFreeLibrary", status, nullptr);
        return false;
    }
    return true;
}

bool PostureLibrary::load(const std::string& path, std::string& errorText)
{
    // A file refused before its signature is checked is one that cannot be
    // loaded: the user is never told a signature failed that was not
    // checked (the log says why it was refused).
    const char* const kNotLoadable = "Unable to load the RLM library.";
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos || path[0] != '/') {
        CAPPLOG_DEBUG(DBG_Error, "The RLM library path %s is not absolute", path.c_str());
        errorText = kNotLoadable;
        return false;
    }
    // The file and its directory, in the user's cache, are opened as the
    // user; the directory must be the user's own for the private copy to be
    // made in it. The name may lead elsewhere by the time it is opened (a
    // FIFO would hold the open for good without O_NONBLOCK): what counts is
    // what the descriptor holds.
    bool readable = false;
    bool bUsersCache = false;
    CScopedFd file;
    CScopedFd cache;
    posture::asCacheUser([&] {
        readable = fileIsReadable(path);
        if (readable) {
            TestSeams::PausePoint("posture-library-checked");
            file.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
            cache.reset(::open(path.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            // The user's own: owned by the identity this thread works with now.
            struct stat cacheSt {};
            bUsersCache = cache.get() >= 0 && ::fstat(cache.get(), &cacheSt) == 0 && cacheSt.st_uid == ThreadFileUid();
        }
    });
    if (!readable) {
        return false;
    }
    if (!bUsersCache) {
        CAPPLOG_DEBUG(DBG_Error, "The RLM library %s is not in a directory of the user's", path.c_str());
        errorText = kNotLoadable;
        return false;
    }
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        CAPPLOG_DEBUG(DBG_Error, "The RLM library %s is not a regular file", path.c_str());
        errorText = kNotLoadable;
        return false;
    }
    // Too large, or not copied (the copy logs which).
    CScopedFd copy(sealedCopy(file.get(), path));
    if (copy.get() < 0) {
        errorText = kNotLoadable;
        return false;
    }
    const std::string copyPath = "/proc/self/fd/" + std::to_string(copy.get());
    CVerifyFileSignatureCollective verifier;
    const long verified =
        verifier.IsValid(copyPath.c_str(), posture::kSignerName, posture::kEarliestSigningTime, nullptr, nullptr);
    if (verified != 0) {
        errorText = "RLM library signature verification failed.";
        CAPPLOG_RC(DBG_Error, "VerifyCollective::IsValid", verified, "RLM module signature verification failed.");
        return false;
    }
    CAutoLock guard(m_Lock);
    const long loaded = loadVerifiedCopy(copy.get(), cache.get(), m_Module);
    if (loaded != 0) {
        errorText = kNotLoadable;
        CAPPLOG_ERROR_RC("Unable to load RLM DLL", loaded);
        return false;
    }
    struct Binding {
        const char* name;
        void** slot;
    };
    void* found[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    const Binding bindings[] = {{"rlm_init", &found[0]},
                                {"rlm_setarg", &found[1]},
                                {"rlm_prelogin", &found[2]},
                                {"rlm_run", &found[3]},
                                {"rlm_free", &found[4]}};
    for (const Binding& b : bindings) {
        const long status = m_Module.STGetProcAddress(*b.slot, b.name, true);
        if (status != 0 || *b.slot == nullptr) {
            errorText = "RLM initialization incomplete, required function is unavailable.";
            CAPPLOG_RC(DBG_Error, "CHModuleMgr::STGetProcAddress", status, "%s", b.name);
            // Unloaded with no pointer left: the next launch loads it
            // again instead of calling through a missing entry point.
            unload("a missing entry point");
            return false;
        }
    }
    m_Init = reinterpret_cast<RLM_INIT>(found[0]);
    m_SetArg = reinterpret_cast<RLM_SETARG>(found[1]);
    m_Prelogin = reinterpret_cast<RLM_PRELOGIN>(found[2]);
    m_Run = reinterpret_cast<RLM_RUN>(found[3]);
    m_Free = reinterpret_cast<RLM_FREE>(found[4]);
    return true;
}

// A library that went away between the caller's load and its call answers
// as a failed step: an unloaded library is never called.
int PostureLibrary::init()
{
    RLM_INIT call = nullptr;
    {
        CAutoLock guard(m_Lock);
        call = m_Init;
    }
    return call != nullptr ? call() : -1;
}

int PostureLibrary::setArg(int id, void* value)
{
    RLM_SETARG call = nullptr;
    {
        CAutoLock guard(m_Lock);
        call = m_SetArg;
    }
    return call != nullptr ? call(id, value) : -1;
}

int PostureLibrary::prelogin()
{
    RLM_PRELOGIN call = nullptr;
    {
        CAutoLock guard(m_Lock);
        call = m_Prelogin;
    }
    return call != nullptr ? call() : -1;
}

int PostureLibrary::run()
{
    RLM_RUN call = nullptr;
    {
        CAutoLock guard(m_Lock);
        call = m_Run;
    }
    return call != nullptr ? call() : -1;
}

bool PostureLibrary::freeIf(const std::function<bool()>& claim)
{
    CAutoLock guard(m_Lock);
    if (static_cast<void*>(m_Module) == nullptr || m_Free == nullptr || !claim()) {
        return false;
    }
    m_Free();
    return true;
}
