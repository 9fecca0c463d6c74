#pragma once
// Switches the process's user and group ids to another user, for a while
// (effective ids, undone by Stop or the destructor) or for good.
#include <string>
#include <sys/types.h>
#include <vector>

#include "StatusCode.h"

struct passwd;

class CUnixImpersonate {
public:
    // Which call of a switch failed.
    enum SwitchStep { SWITCH_OK = 0, SWITCH_SETGROUPS, SWITCH_SETGID, SWITCH_SETUID };

    explicit CUnixImpersonate(const char* pszUsername);
    ~CUnixImpersonate();
    CUnixImpersonate(const CUnixImpersonate&) = delete;
    CUnixImpersonate& operator=(const CUnixImpersonate&) = delete;

    long Start();
    long Stop();
    long PermanentlyBecomeUser();

    static long GetUsernameOwningProcess(unsigned int pid, std::string& user);
    static bool UserHasAdminRights(const std::string& user);

    // The switch itself from ids looked up beforehand: only system calls, no
    // lookup, lock, allocation or log, so that a child of a multi-threaded
    // process can use it between fork and exec. errno tells why a step failed.
    static SwitchStep SwitchIds(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, bool bPermanent);
    static const char* StepName(SwitchStep step, bool bPermanent);
    // The supplementary groups of a user, as initgroups would set them.
    static bool GroupListOf(const passwd* entry, std::vector<gid_t>& rGroups);

private:
    long impersonate(passwd* entry, bool bPermanent);
    long lookupAndImpersonate(bool bPermanent);

    std::string m_strUsername;
    bool m_bCanStop;
};
