#pragma once
// Tests reach the preference manager's profile snapshot through this one
// friend, to put in its place a copy that lacks a preference the built-in
// defaults always give (so that reading it fails). Header only.
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/ProfileMgr.h"
#include "Common/Base/CManualLock.h"

class PreferenceMgrInspector {
public:
    // False when the profile in force did not hold the preference.
    static bool dropFromProfile(PreferenceMgr& mgr, PreferenceId id)
    {
        CAutoLock guard(mgr.m_prefInfoLock);
        if (mgr.mo_ProfileMgr == nullptr) {
            return false;
        }
        std::shared_ptr<const ProfileMgr> changed = mgr.mo_ProfileMgr->withChangedPreferences(
            mgr.ms_profile, [id](PreferenceInfo& prefs) { return prefs.removeAndDeletePreference(id, false); });
        if (changed == nullptr) {
            return false;
        }
        mgr.mo_ProfileMgr = std::move(changed);
        return true;
    }
};
