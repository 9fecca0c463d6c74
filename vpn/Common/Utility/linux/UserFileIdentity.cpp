#include "Common/Utility/linux/UserFileIdentity.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Common/Base/ThreadFileIdentity.h"
#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"

namespace {

// glibc's setgroups changes every thread of the process (it signals each one
// to make the same call); the system call itself changes only the calling
// thread, which is what a per-thread switch needs.
bool threadSetGroups(const std::vector<gid_t>& groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

// setfsuid and setfsgid report no failure: the id in force is read back.
bool threadSetFsIds(uid_t uid, gid_t gid)
{
    ::setfsgid(gid);
    ::setfsuid(uid);
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
           static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

bool threadGroups(std::vector<gid_t>& rGroups)
{
    const int n = ::getgroups(0, nullptr);
    if (n < 0) {
        return false;
    }
    rGroups.assign(static_cast<size_t>(n), 0);
    return n == 0 || ::getgroups(n, rGroups.data()) == n;
}

bool fromEntry(const passwd* pEntry, UserFileIdentity::Identity& rIdentity)
{
    rIdentity = UserFileIdentity::Of(pEntry->pw_uid, pEntry->pw_gid, pEntry->pw_name);
    return true;
}

}  // namespace

UserFileIdentity::Identity UserFileIdentity::Of(uid_t uid, gid_t gid, const char* pUserName)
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

UserFileIdentity::Identity UserFileIdentity::Own()
{
    Identity identity;
    identity.uid = ::geteuid();
    identity.gid = ::getegid();
    threadGroups(identity.groups);
    return identity;
}

bool UserFileIdentity::Lookup(const std::string& user, Identity& rIdentity)
{
    if (user.empty()) {
        // No name means the user the process runs for, whose home the
        // per-user paths name: the real user, which a set-uid run is not.
        return Lookup(::getuid(), rIdentity);
    }
    passwd entry {};
    passwd* pFound = nullptr;
    std::vector<char> buffer(16384);
    return ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &pFound) == 0 && pFound != nullptr &&
           fromEntry(pFound, rIdentity);
}

bool UserFileIdentity::Lookup(uid_t uid, Identity& rIdentity)
{
    if (uid == ::geteuid()) {
        rIdentity = Own();
        return true;
    }
    passwd entry {};
    passwd* pFound = nullptr;
    std::vector<char> buffer(16384);
    return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &pFound) == 0 && pFound != nullptr &&
           fromEntry(pFound, rIdentity);
}

bool UserFileIdentity::Switches(const Identity& identity)
{
    // Root acting for root, and an unprivileged process, can reach no more
    // than the user already: nothing to switch.
    return ::geteuid() == 0 && identity.uid != 0;
}

void UserFileIdentity::Scope::noteIdsInForce()
{
    m_uid = ThreadFileUid();
    m_gid = ThreadFileGid();
}

UserFileIdentity::Scope::Scope(const Identity& identity)
{
    if (!Switches(identity)) {
        noteIdsInForce();
        return;
    }
    m_savedUid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    m_savedGid = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
    if (!threadGroups(m_savedGroups)) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "getgroups", GLOBAL_ERROR_UNEXPECTED, "errno %d (%s)", err, std::strerror(err));
        m_bOk = false;
        noteIdsInForce();
        return;
    }
    if (m_savedUid == identity.uid && m_savedGid == identity.gid && m_savedGroups == identity.groups) {
        noteIdsInForce();
        return;  // inside a scope of the same user already
    }
    // Both orders work for root: a file-system uid other than 0 takes away
    // only the file capabilities, not the one that changes ids and groups.
    // Every step is undone when a later one fails.
    if (!threadSetGroups(identity.groups) || !threadSetFsIds(identity.uid, identity.gid)) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "setfsuid", GLOBAL_ERROR_UNEXPECTED,
                   "errno %d (%s): cannot take the file-system identity of uid %u", err, std::strerror(err),
                   static_cast<unsigned>(identity.uid));
        if (!threadSetFsIds(m_savedUid, m_savedGid) || !threadSetGroups(m_savedGroups)) {
            CAPPLOG_RC(DBG_Error, "setfsuid", GLOBAL_ERROR_UNEXPECTED, "cannot return to uid %u",
                       static_cast<unsigned>(m_savedUid));
            std::abort();  // half switched: no later file call of this thread can be trusted
        }
        m_bOk = false;
        noteIdsInForce();
        return;
    }
    m_bSwitched = true;
    noteIdsInForce();
}

UserFileIdentity::Scope::~Scope()
{
    if (!m_bSwitched) {
        return;
    }
    if (!threadSetFsIds(m_savedUid, m_savedGid) || !threadSetGroups(m_savedGroups)) {
        // A thread left with part of the user's identity would do the
        // process's own later work with it.
        CAPPLOG_RC(DBG_Error, "setfsuid", GLOBAL_ERROR_UNEXPECTED, "cannot return to uid %u",
                   static_cast<unsigned>(m_savedUid));
        std::abort();
    }
}
