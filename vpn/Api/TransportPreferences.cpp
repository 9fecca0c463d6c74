/*
 * Answers policy and preference reads from the ISource set with SetSource, or from PreferenceMgr
 * while none is set, choosing anew on each call.
 */
#include "Api/TransportPreferences.h"

#include "Api/PreferenceMgr.h"
#include "Common/Base/CInstanceSmartPtr.h"

namespace TransportPreferences {

namespace {
ISource* g_pSource = nullptr;
}

void SetSource(ISource* pSource)
{
    g_pSource = pSource;
}

LocalQVPolicyInfo LocalPolicyInForce(long& rStatus)
{
    if (g_pSource != nullptr) {
        return g_pSource->LocalPolicyInForce(rStatus);
    }
    return PreferenceMgr::LocalPolicyInForce(rStatus);
}

long GetPreferenceValue(PreferenceId id, std::string& rValue, bool& rbAvailable)
{
    if (g_pSource != nullptr) {
        return g_pSource->GetPreferenceValue(id, rValue, rbAvailable);
    }
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    // Without an instance, rValue and rbAvailable keep what the caller put in them, so the status
    // must be checked first.
    if (!prefs) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    return prefs->getPreferenceCopy(id, rValue, Available, rbAvailable);
}

}  // namespace TransportPreferences
