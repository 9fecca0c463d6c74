#include "CommonCrypt/Certificates/NssFileIdentity.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "Common/Logging/CAppLog.h"
#include "errors/CERTSTOREErrors.h"

namespace {

using Identity = UserFileIdentity::Identity;

std::mutex g_lock;
Identity g_identity;               // under g_lock
std::atomic<bool> g_bActive{false};
thread_local bool t_bSwitched = false;  // a scope of this thread switched it

}  // namespace

bool NssFileIdentity::Adopt(uid_t uid, gid_t gid, const char* pUserName)
{
    Clear();
    const Identity identity = UserFileIdentity::Of(uid, gid, pUserName);
    if (!UserFileIdentity::Switches(identity)) {
        return true;  // the process's own identity is already no more than the user's
    }
    {
        const UserFileIdentity::Scope probe(identity);
        if (!probe.Ok()) {
            CAPPLOG_RC(DBG_Error, "setfsuid", CERTSTORE_ERROR_NSS_INIT_FAILED,
                       "cannot take the file-system identity of uid %u", static_cast<unsigned>(uid));
            return false;
        }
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
    if (t_bSwitched) {
        return;
    }
    const Identity identity = UserFileIdentity::Of(uid, gid, pUserName);
    if (UserFileIdentity::Switches(identity)) {
        enter(identity);
    }
}

void NssFileIdentity::Scope::enter(const Identity& identity)
{
    m_switch.reset(new UserFileIdentity::Scope(identity));
    if (!m_switch->Ok()) {
        // Going on would let NSS open the user's names with this process's
        // identity, which is what the switch exists to prevent.
        CAPPLOG_RC(DBG_Error, "setfsuid", CERTSTORE_ERROR_UNEXPECTED, "cannot take uid %u",
                   static_cast<unsigned>(identity.uid));
        std::abort();
    }
    t_bSwitched = true;
}

NssFileIdentity::Scope::~Scope()
{
    if (m_switch) {
        m_switch.reset();  // switches back, or ends the process when it cannot
        t_bSwitched = false;
    }
}
