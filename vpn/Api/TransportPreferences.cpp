#include "Api/TransportPreferences.h"

#include "Api/PreferenceMgr.h"
#include "Api/Preferences/Preference.h"
#include "Common/Base/CInstanceSmartPtr.h"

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
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (!prefs) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    return prefs->getLocalPolicyInfo(rPolicy);
}

long GetPreferenceValue(PreferenceId id, std::string& rValue, bool& rbAvailable)
{
    if (g_pSource != nullptr) {
        return g_pSource->GetPreferenceValue(id, rValue, rbAvailable);
    }
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (!prefs) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    Preference* pPref = nullptr;
    const long rc = prefs->getPreference(id, pPref);
    if (rc != 0) {
        return rc;
    }
    if (pPref == nullptr) {
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    rValue = pPref->getPreferenceValue();
    rbAvailable = pPref->getPreferenceAttribute(Available);
    return 0;
}

}  // namespace TransportPreferences
