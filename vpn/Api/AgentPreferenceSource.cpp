/*
 * Routes each preference question to an installed source or, when none is set, to the preference
 * manager, with one lock guarding the choice.
 */
#include "Api/AgentPreferenceSource.h"

#include "Api/PreferenceMgrAgentSource.h"

#include "Common/Base/CManualLock.h"

namespace {

CManualLock& sourceLock()
{
    static CManualLock lock(500);
    return lock;
}

IAgentPreferenceSource* g_pSource = nullptr;

// The preference manager answers whenever nothing else was installed.
IAgentPreferenceSource& source()
{
    // Callers hold sourceLock(), because the pointer below is tested and then read again.
    static PreferenceMgrAgentSource fromPreferenceMgr;
    return g_pSource != nullptr ? *g_pSource : fromPreferenceMgr;
}

}  // namespace

namespace AgentPreferences {

void SetSource(IAgentPreferenceSource* pSource)
{
    CAutoLock guard(sourceLock());
    g_pSource = pSource;
}

STATUSCODE GetPreferencesForAgent(IAgentPreferenceSource::Snapshot& rSnapshot)
{
    CAutoLock guard(sourceLock());
    // The lock is held until the source has answered, so SetSource cannot swap it mid-call.
    return source().getPreferencesForAgent(rSnapshot);
}

bool IsLocalLanAccessAllowed()
{
    CAutoLock guard(sourceLock());
    return source().isLocalLanAccessAllowed();
}

}  // namespace AgentPreferences
