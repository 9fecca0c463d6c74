#include "CommonCrypt/Certificates/NssFileIdentity.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "errors/CERTSTOREErrors.h"

struct NssFileIdentity::Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

namespace {

using Identity = NssFileIdentity::Identity;

std::mutex g_lock;
Identity g_identity;               // under g_lock
std::atomic<bool> g_bActive{false};
thread_local bool t_bSwitched = false;  // a scope of this thread switched it
thread_local Identity t_saved;           // what that scope restores

// glibc's setgroups changes every thread of the process; the system call
// itself changes only the calling thread, which is what a per-thread switch
// needs.
int threadSetGroups(const std::vector<gid_t>& groups)
{
    return static_cast<int>(::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()));
}

// setfsuid and setfsgid report no failure: the id in force is read back.
bool threadSetFsIds(uid_t uid, gid_t gid)
{
    ::setfsgid(gid);
    ::setfsuid(uid);
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
           static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

// The user's identity with its supplementary groups (the privileged
// process's own groups would otherwise still open group-readable files).
Identity identityOf(uid_t uid, gid_t gid, const char* pUserName)
{
    Identity identity;
    identity.uid = uid;
    identity.gid = gid;
    int n = 64;
    for (int tries = 0; tries < 4 && pUserName != nullptr; ++tries) {
        identity.groups.assign(static_cast<size_t>(n), 0);
        const int want = n;
        if (::getgrouplist(pUserName, gid, identity.groups.data(), &n) >= 0) {
            identity.groups.resize(static_cast<size_t>(n));
            break;
        }
        n = n > want ? n : want * 2;
        identity.groups.clear();
    }
    if (identity.groups.empty()) {
        identity.groups.push_back(gid);
    }
    return identity;
}

bool switchTo(const Identity& to, Identity& rSaved)
{
    rSaved.uid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    rSaved.gid = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
    const int n = ::getgroups(0, nullptr);
    rSaved.groups.assign(n > 0 ? static_cast<size_t>(n) : 0u, 0);
    if (n < 0 || (n > 0 && ::getgroups(n, rSaved.groups.data()) != n)) {
        return false;
    }
    // The groups first: changing them needs the privilege that the uid
    // switch takes away from the file-system checks.
    return threadSetGroups(to.groups) == 0 && threadSetFsIds(to.uid, to.gid);
}

bool switchBack(const Identity& saved)
{
    // The uid first: it gives back what changing the groups needs.
    return threadSetFsIds(saved.uid, saved.gid) && threadSetGroups(saved.groups) == 0;
}

}  // namespace

bool NssFileIdentity::Adopt(uid_t uid, gid_t gid, const char* pUserName)
{
    Clear();
    if (::geteuid() != 0 || uid == 0) {
        return true;  // the process's own identity is already no more than the user's
    }
    const Identity identity = identityOf(uid, gid, pUserName);
    Identity saved;
    const bool bSwitched = switchTo(identity, saved);
    const int err = errno;
    if (!switchBack(saved)) {
        CAPPLOG_RC(DBG_Error, "setfsuid", CERTSTORE_ERROR_UNEXPECTED, "cannot return from uid %u",
                   static_cast<unsigned>(uid));
        std::abort();
    }
    if (!bSwitched) {
        CAPPLOG_RC(DBG_Error, "setfsuid", CERTSTORE_ERROR_NSS_INIT_FAILED,
                   "errno %d (%s): cannot take the file-system identity of uid %u", err, std::strerror(err),
                   static_cast<unsigned>(uid));
        return false;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_identity = identity;
    g_bActive = true;
    return true;
}

void NssFileIdentity::Clear()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_bActive = false;
    g_identity = Identity();
}

NssFileIdentity::Scope::Scope()
{
    if (t_bSwitched || !g_bActive) {
        return;
    }
    Identity identity;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_bActive) {
            return;
        }
        identity = g_identity;
    }
    enter(identity);
}

NssFileIdentity::Scope::Scope(uid_t uid, gid_t gid, const char* pUserName)
{
    if (t_bSwitched || ::geteuid() != 0 || uid == 0) {
        return;
    }
    enter(identityOf(uid, gid, pUserName));
}

void NssFileIdentity::Scope::enter(const Identity& identity)
{
    if (!switchTo(identity, t_saved)) {
        // Going on would let NSS open the user's names with this process's
        // identity, which is what the switch exists to prevent.
        CAPPLOG_RC(DBG_Error, "setfsuid", CERTSTORE_ERROR_UNEXPECTED, "errno %d: cannot take uid %u", errno,
                   static_cast<unsigned>(identity.uid));
        std::abort();
    }
    t_bSwitched = true;
    m_bSwitched = true;
}

NssFileIdentity::Scope::~Scope()
{
    if (!m_bSwitched) {
        return;
    }
    if (!switchBack(t_saved)) {
        CAPPLOG_RC(DBG_Error, "setfsuid", CERTSTORE_ERROR_UNEXPECTED, "cannot return to uid %u",
                   static_cast<unsigned>(t_saved.uid));
        std::abort();
    }
    t_bSwitched = false;
}
