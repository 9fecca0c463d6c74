/*
 * Passes policy and preference reads on to the ISource last given to SetSource; while none is set,
 * both reads return PREFERENCEMGR_ERROR_NO_INSTANCE and leave their output arguments untouched.
 */
#include "Api/Transport/TransportPreferences.h"

namespace TransportPreferences {

namespace {
ISource* g_pSource = nullptr;
}

void SetSource(ISource* pSource)
{
    g_pSource = pSource;
}

long GetLocalPolicyInfo(LocalQVPolicyInfo& rPolicy)
{
    if (g_pSource != nullptr) {
        return g_pSource->GetLocalPolicyInfo(rPolicy);
    }
    return PREFERENCEMGR_ERROR_NO_INSTANCE;
}

long GetPreferenceValue(PreferenceId id, std::string& rValue, bool& rbAvailable)
{
    if (g_pSource != nullptr) {
        return g_pSource->GetPreferenceValue(id, rValue, rbAvailable);
    }
    return PREFERENCEMGR_ERROR_NO_INSTANCE;
}

}  // namespace TransportPreferences
