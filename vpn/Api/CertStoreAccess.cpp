/*
 * Looks up the real user's login name in the password database and fetches the local policy,
 * logging a failure in either and still handing the caller a value.
 */
#include "Api/CertStoreAccess.h"

#include <pwd.h>
#include <unistd.h>

#include "Api/PreferenceMgr.h"
#include "Common/Logging/CAppLog.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace certstoreaccess {

std::string realUserLoginName()
{
    struct passwd entry {};
    struct passwd* pResult = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when no entry matches, so the null result needs its own test.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &pResult) != 0 || pResult == nullptr ||
        pResult->pw_name == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "failed to get login name");
        return std::string();
    }
    return pResult->pw_name;
}

LocalQVPolicyInfo localPolicy()
{
    STATUSCODE rc = 0;
    LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(rc);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", rc);
    }
    return policy;
}

}  // namespace certstoreaccess
