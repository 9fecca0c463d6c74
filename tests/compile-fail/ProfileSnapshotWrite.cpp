// Must not compile: the profiles are handed out as a snapshot that readers
// use without a lock, so nothing may change a value in it; a changed value
// goes into a copy that takes its place (ProfileMgr::withChangedPreferences).
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/ProfileMgr.h"

void override(const std::shared_ptr<const ProfileMgr>& profiles)
{
    Preference* pPref = nullptr;
    if (profiles->getHostInitSettings("", true)->getProfilePreferenceInfo()->getPreference(ProxySettings, pPref)) {
        pPref->setPreferenceValue("IgnoreProxy");
    }
}
