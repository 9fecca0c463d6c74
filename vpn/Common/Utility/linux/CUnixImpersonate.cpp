/*
 * Changes the ids of the process to those of a named user and, for the temporary form, back to
 * root. Start and PermanentlyBecomeUser share one path: look up the passwd entry, collect the
 * user's groups, then set groups, gid and uid. Start changes only the effective uid and gid, so
 * that Stop can regain root through the ids left in place. A flag set by Start tells the
 * destructor whether Stop is still due. Two static helpers stand apart from this and answer who
 * owns a process and whether a user is an administrator.
 */
#include "Common/Utility/linux/CUnixImpersonate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"

bool CUnixImpersonate::GroupListOf(const passwd* entry, std::vector<gid_t>& rGroups)
{
    // getgrouplist fails when the array is too small and puts the needed count in n; if n did not
    // grow, the size doubles. A user in 40 groups fails at 32 and fits on the second try.
    int count = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
        rGroups.assign(static_cast<size_t>(count), 0);
        int n = count;
        if (::getgrouplist(entry->pw_name, entry->pw_gid, rGroups.data(), &n) >= 0) {
            rGroups.resize(static_cast<size_t>(n));
            return true;
        }
        count = n > count ? n : count * 2;
    }
    return false;
}

namespace {

bool isGroupMember(const char* pszGroup, const std::string& user)
{
    struct group* pGroup = ::getgrnam(pszGroup);
    if (pGroup == nullptr || pGroup->gr_mem == nullptr) {
        return false;
    }
    // The member list ends with a null pointer, not with a count.
    for (char** ppMember = pGroup->gr_mem; *ppMember != nullptr; ++ppMember) {
        if (user == *ppMember) {
            return true;
        }
    }
    return false;
}

}  // namespace

CUnixImpersonate::CUnixImpersonate(const char* pszUsername)
    : m_strUsername(pszUsername ? pszUsername : ""), m_bCanStop(false)
{
}

CUnixImpersonate::~CUnixImpersonate()
{
    if (m_bCanStop) {
        long rc = Stop();
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CUnixImpersonate::Stop", rc);
        }
    }
}

CUnixImpersonate::SwitchStep CUnixImpersonate::SwitchIds(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                                         bool bPermanent)
{
    // Groups and gid must change while the process still has root's uid; after the uid switch it
    // would lack the privilege for both.
    if (::setgroups(groups.size(), groups.data()) != 0) {
        return SWITCH_SETGROUPS;
    }
    // Run as root, the permanent form replaces the real, effective and saved ids, which leaves no
    // way back; the temporary form touches the effective id alone.
    if ((bPermanent ? ::setgid(gid) : ::setegid(gid)) != 0) {
        return SWITCH_SETGID;
    }
    if ((bPermanent ? ::setuid(uid) : ::seteuid(uid)) != 0) {
        return SWITCH_SETUID;
    }
    return SWITCH_OK;
}

const char* CUnixImpersonate::StepName(SwitchStep step, bool bPermanent)
{
    switch (step) {
    case SWITCH_SETGROUPS:
        return "initgroups";
    case SWITCH_SETGID:
        return bPermanent ? "setgid" : "setegid";
    case SWITCH_SETUID:
        return bPermanent ? "setuid" : "seteuid";
    default:
        return "";
    }
}

long CUnixImpersonate::impersonate(passwd* entry, bool bPermanent)
{
    if (entry == nullptr) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, "getpwnam", GLOBAL_ERROR_NULL_POINTER, "errno %d: %s", err, std::strerror(err));
        return GLOBAL_ERROR_NULL_POINTER;
    }
    std::vector<gid_t> groups;
    // A failed group lookup is reported as the groups step; no id has changed by then.
    SwitchStep step = GroupListOf(entry, groups) ? SwitchIds(entry->pw_uid, entry->pw_gid, groups, bPermanent)
                                                 : SWITCH_SETGROUPS;
    if (step != SWITCH_OK) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, StepName(step, bPermanent), GLOBAL_ERROR_UNEXPECTED, "errno %d: %s", err,
                   std::strerror(err));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CUnixImpersonate::lookupAndImpersonate(bool bPermanent)
{
    // getpwnam can return null for an unknown name without setting errno, so clearing it keeps an
    // older error out of the log.
    errno = 0;
    passwd* entry = ::getpwnam(m_strUsername.c_str());
    if (entry == nullptr) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, "getpwnam", GLOBAL_ERROR_UNEXPECTED, "error: %s; username: %s", std::strerror(err),
                   m_strUsername.c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    long rc = impersonate(entry, bPermanent);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CUnixImpersonate::impersonate", rc);
    }
    return rc;
}

long CUnixImpersonate::Start()
{
    long rc = lookupAndImpersonate(false);
    if (rc == 0) {
        m_bCanStop = true;
    }
    return rc;
}

long CUnixImpersonate::PermanentlyBecomeUser()
{
    long rc = lookupAndImpersonate(true);
    if (rc == 0) {
        // Nothing is left to undo, so the destructor must not call Stop.
        m_bCanStop = false;
    }
    return rc;
}

long CUnixImpersonate::Stop()
{
    // seteuid has to come before initgroups, which needs root's privilege. On a failure m_bCanStop
    // keeps its value, so after a successful Start the destructor tries again.
    passwd* root = ::getpwuid(0);
    const char* failed = nullptr;
    if (root == nullptr) {
        failed = "getpwuid";
    } else if (::setegid(root->pw_gid) != 0) {
        failed = "setegid";
    } else if (::seteuid(0) != 0) {
        failed = "seteuid";
    } else if (::initgroups(root->pw_name, root->pw_gid) != 0) {
        failed = "initgroups";
    }
    if (failed != nullptr) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, failed, GLOBAL_ERROR_UNEXPECTED, "errno %d: %s", err, std::strerror(err));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    m_bCanStop = false;
    return 0;
}

long CUnixImpersonate::GetUsernameOwningProcess(unsigned int pid, std::string& user)
{
    char path[32];
    std::snprintf(path, sizeof(path), "/%u", pid);
    // The owner of the process's directory under the proc root is taken as the user of the
    // process. The caller's string is written only on success.
    const std::string procPath = TestSeams::ProcRoot() + path;
    struct stat st {};
    if (::stat(procPath.c_str(), &st) != 0) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, "stat", GLOBAL_ERROR_BAD_HANDLE, "errno %d: %s", err, std::strerror(err));
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    passwd* entry = ::getpwuid(st.st_uid);
    if (entry == nullptr) {
        CAPPLOG_ERROR_RC("getpwuid", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (entry->pw_name == nullptr) {
        return GLOBAL_ERROR_NULL_POINTER;
    }
    user = entry->pw_name;
    return 0;
}

bool CUnixImpersonate::UserHasAdminRights(const std::string& user)
{
    return isGroupMember("admin", user) || isGroupMember("wheel", user);
}
