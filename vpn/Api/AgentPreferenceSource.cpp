#include "Api/AgentPreferenceSource.h"

#include "Common/Base/CManualLock.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

CManualLock& sourceLock()
{
    static CManualLock lock(500);
    return lock;
}

IAgentPreferenceSource* g_pSource = nullptr;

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
    if (g_pSource == nullptr) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    return g_pSource->getPreferencesForAgent(rSnapshot);
}

bool IsLocalLanAccessAllowed()
{
    CAutoLock guard(sourceLock());
    return g_pSource != nullptr && g_pSource->isLocalLanAccessAllowed();
}

}  // namespace AgentPreferences
