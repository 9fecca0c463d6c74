/*
 * Fills the agent's snapshot and answers the local-LAN question from the one PreferenceMgr
 * instance, held for the length of each call by a CInstanceSmartPtr. The snapshot is built in
 * stages: the listing first, then the profile name, then the remembered cache from the global
 * file.
 */
#include "Api/PreferenceMgrAgentSource.h"

#include "Api/PreferenceMgr.h"
#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "errors/PREFERENCEMGRErrors.h"

STATUSCODE PreferenceMgrAgentSource::getPreferencesForAgent(Snapshot& rSnapshot)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (!prefs) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    PreferenceInfo info;
    STATUSCODE status = prefs->getPreferenceInfo(UserAndGlobal, info);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getPreferenceInfo", status);
        return status;
    }
    rSnapshot.profileName = prefs->getCurrentProfile();
    rSnapshot.preferences.clear();
    for (const Preference* preference : info.getAllPreferences()) {
        rSnapshot.preferences.emplace_back(preference->getPreferenceId(), preference->getPreferenceValue());
    }
    rSnapshot.headendSelectionCacheId = HeadendSelectionCacheId;
    rSnapshot.headendSelectionCache.clear();
    // The profile name and preferences are already replaced here, so a failure leaves a partly
    // filled snapshot and the caller must go by the status.
    status = prefs->getAutomaticPreferenceValue(Global, HeadendSelectionCacheId, rSnapshot.headendSelectionCache);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getAutomaticPreferenceValue", status);
        return status;
    }
    return 0;
}

// A missing instance or a failed read counts as not allowed.
bool PreferenceMgrAgentSource::isLocalLanAccessAllowed()
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (!prefs) {
        return false;
    }
    std::string value;
    return prefs->getPreferenceValue(LocalLanAccess, value) == 0 && value == PreferenceBase::PreferenceEnabled;
}
