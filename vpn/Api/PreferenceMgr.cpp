/*
 * Holds one preference manager for the process and answers what value a preference has now,
 * looking in the user's file, then the global file, then the VPN profile. A load picks the
 * profile, builds fresh file objects and strips from them what the profile does not leave to the
 * user; registered callbacks may then override values and are told when the load is complete. One
 * lock covers the loaded state, another the callback set, and a third the instance pointer and its
 * count. Callbacks run with the callback lock held, so that lock must not be requested while the
 * lock on the loaded state is held.
 */
#include "Api/PreferenceMgr.h"

#include <sys/stat.h>

#include <vector>

#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "Common/CInstalledManifestInfo.h"
#include "Common/IPv6/CIPv6Util.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Utility/linux/UserFileIdentity.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/XmlLocalQVPolMgr.h"
#include "errors/CSTORAGEPATHErrors.h"

const std::string PreferenceMgr::EmptyString;
PreferenceMgr* PreferenceMgr::sm_pInstance = nullptr;
// Changes together with sm_pInstance under sm_instanceLock: the count is zero exactly when the
// pointer is null.
unsigned int PreferenceMgr::sm_uiAcquisitionCount = 0;
CManualLock PreferenceMgr::sm_instanceLock(500);

namespace {

const char kMachineProfile[] = "VpnMgmtTunProfile.xml";
const char kUserPreferencesFile[] = ".glimmerway";

// Cuts at the last slash: "/opt/profiles/Corp.xml" gives "Corp.xml", a bare "Corp.xml" comes back
// unchanged, and a path ending in a slash gives an empty name.
std::string fileNamePart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Scoped release of a lock the caller holds, for the stretch in which no lock
// may be held (callbacks, re-entry into loadPreferences).
class CAutoUnlock {
public:
    explicit CAutoUnlock(CManualLock& lock) : m_lock(lock) { m_lock.Unlock(); }
    ~CAutoUnlock() { m_lock.Lock(); }
    CAutoUnlock(const CAutoUnlock&) = delete;
    CAutoUnlock& operator=(const CAutoUnlock&) = delete;

private:
    CManualLock& m_lock;
};

}  // namespace

// ---- instance ----

STATUSCODE PreferenceMgr::createSingletonInstance(PreferenceMgr*& rpPreferenceMgr, bool bPrivilegedMode,
                                                  IPreferenceUpdateCB* pUpdateCB, VPN_TUNNEL_SCOPE eVpnTunnelScope,
                                                  bool bSkipLoadPreferences,
                                                  const std::weak_ptr<IProfilesCB>& wpProfilesCB)
{
    // Cleared before the check, so a caller turned away with
    // PREFERENCEMGR_ERROR_ALREADY_INITIALIZED does not keep a stale pointer.
    rpPreferenceMgr = nullptr;
    CAutoLock instanceGuard(sm_instanceLock);
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        return PREFERENCEMGR_ERROR_ALREADY_INITIALIZED;
    }
    PreferenceMgr* pInstance = new PreferenceMgr(wpProfilesCB, bPrivilegedMode, pUpdateCB, eVpnTunnelScope);
    // Handed out before the load and not taken back if the load fails: the caller then still holds
    // the one acquisition and owes a releaseInstance for it.
    rpPreferenceMgr = pInstance;
    sm_pInstance = pInstance;
    sm_uiAcquisitionCount = 1;
    if (bSkipLoadPreferences) {
        return PREFERENCEMGR_SUCCESS;
    }
    // Only a machine-scope start names a profile file up front; for any other scope the profile is
    // chosen by a later load.
    const std::string profile = eVpnTunnelScope == VPN_TUNNEL_SCOPE_MACHINE ? kMachineProfile : "";
    const STATUSCODE status = pInstance->loadPreferences(EmptyString, profile, false, eVpnTunnelScope);
    if (status != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferences", status);
    }
    return status;
}

// Every non-null result adds one acquisition and must be paired with a releaseInstance. A null
// result is not counted, so there is nothing to release.
PreferenceMgr* PreferenceMgr::acquireInstance()
{
    CAutoLock instanceGuard(sm_instanceLock);
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

// Drops one acquisition and destroys the object with the last: from 2 the count goes to 1 and the
// manager stays, from 1 it goes to 0 and the manager is deleted. The caller must not touch its
// pointer afterwards, since it cannot know whether its own was the last.
void PreferenceMgr::releaseInstance()
{
    {
        CAutoLock instanceGuard(sm_instanceLock);
        // The zero test comes before the decrement because the count is unsigned: a surplus
        // release would otherwise wrap it to a huge value, and the manager could never be freed.
        if (sm_uiAcquisitionCount == 0 || this != sm_pInstance) {
            CAPPLOG_ERROR_RC("PreferenceMgr::releaseInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
            return;
        }
        if (--sm_uiAcquisitionCount != 0) {
            return;
        }
        sm_pInstance = nullptr;
    }
    // Unreachable now, so destroyed without the instance lock: the destructor
    // takes the callback lock, and callbacks acquire the instance while a
    // pass holds that lock; the pair is only ever taken in that order.
    delete this;
}

// A snapshot: another thread may acquire or release as soon as the lock is dropped, so the number
// suits reporting but not a decision to destroy.
unsigned int PreferenceMgr::GetAcquisitionCount()
{
    CAutoLock instanceGuard(sm_instanceLock);
    return sm_uiAcquisitionCount;
}

// Sets up the callbacks and the legacy copy only; the profile manager and both preference files
// stay null until loadPreferences builds them.
PreferenceMgr::PreferenceMgr(const std::weak_ptr<IProfilesCB>& wpProfilesCB, bool bPrivilegedMode,
                             IPreferenceUpdateCB* pUpdateCB, VPN_TUNNEL_SCOPE eVpnTunnelScope)
    : m_wpProfilesCB(wpProfilesCB),
      mb_PrivilegedMode(bPrivilegedMode),
      me_VpnTunnelScope(eVpnTunnelScope),
      m_pIPv6SupportCheck(nullptr),
      m_prefInfoLock(500),
      m_preferenceUpdateCBLock(500)
{
    // Registered before the first load, so the load made by createSingletonInstance already
    // consults this callback. The set keeps the bare pointer and does not own the object.
    if (pUpdateCB != nullptr) {
        m_UpdateCBPtrSet.insert(pUpdateCB);
    }
    if (!CInstalledManifestInfo::IsInstalledVersionHaldenOrEarlier()) {
        copyLegacyUserPreferences();
    }
}

// The two locks are taken one after the other, never nested: runUpdateCallbacks holds the callback
// lock while it takes m_prefInfoLock, and nesting them here the other way round could deadlock.
// Readers that were given a shared pointer keep their profile manager or file object beyond this
// point.
PreferenceMgr::~PreferenceMgr()
{
    {
        CAutoLock guard(m_prefInfoLock);
        mo_ProfileMgr.reset();
        mo_GlobalPrefs.reset();
        mo_UserPrefs.reset();
        mo_XmlLocalQVPolMgr.reset();
    }
    CAutoLock cbGuard(m_preferenceUpdateCBLock);
    m_UpdateCBPtrSet.clear();
}

void PreferenceMgr::copyLegacyUserPreferences()
{
    // The whole copy is best effort: each failure ends it early, and construction goes on without
    // the old preferences.
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return;
    }
    std::string newDir;
    std::string legacyDir;
    STATUSCODE status = storagePath->GetPreferencePath(true, CStoragePath::Vpn, EmptyString, false, newDir);
    // The legacy path is asked for only once the new one is known, so status keeps the first
    // failure for the log below.
    if (status == 0) {
        status = storagePath->GetPreferencePath(true, CStoragePath::Vpn, EmptyString, true, legacyDir);
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStoragePath::GetPreferencePath", status);
        return;
    }
    // The name is appended without a separator, so both directories have to end in a slash.
    const std::string newFile = newDir + kUserPreferencesFile;
    const std::string legacyFile = legacyDir + kUserPreferencesFile;
    // The user's files are copied with the user's identity, also in a
    // privileged run.
    UserFileIdentity::Identity owner;
    if (!UserFileIdentity::Lookup(EmptyString, owner)) {
        return;
    }
    const UserFileIdentity::Scope asUser(owner);
    // Evaluated left to right: the files are probed only after the switch to the user's identity
    // has worked. A file already at the new place wins, so later starts do not overwrite newer
    // settings with the legacy ones.
    if (!asUser.Ok() || fileExists(newFile) || !fileExists(legacyFile)) {
        return;
    }
    // The directory holds the user's private files: made 0700 when missing.
    if (!MakeSurePrivateDirectoryPathExists(newDir.c_str())) {
        CAPPLOG_DEBUG(DBG_Warning, "Failed to create the directory: %s", newDir.c_str());
        return;
    }
    // The mode is set only after a successful copy, and 0600 leaves the file readable and writable
    // by its owner alone. The one warning covers both steps.
    if (!FileCopy(legacyFile, newFile, false) || chmod(newFile.c_str(), 0600) != 0) {
        CAPPLOG_DEBUG(DBG_Warning, "Failed to copy the file from %s to %s", legacyFile.c_str(), newFile.c_str());
    }
}

// ---- callbacks ----

STATUSCODE PreferenceMgr::AddPreferenceUpdateCB(IPreferenceUpdateCB* pUpdateCB)
{
    // The caller keeps ownership and has to remove the callback before destroying it, because the
    // stored pointer is called on every later pass.
    if (pUpdateCB == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::AddPreferenceUpdateCB", PREFERENCEMGR_ERROR_BAD_PARAMETER);
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    }
    CAutoLock cbGuard(m_preferenceUpdateCBLock);
    // The insert doubles as the duplicate test: a pointer already in the set is refused and stays
    // registered once. One added from inside a callback is missing from the copy that pass is
    // walking, so it is first asked in the next pass.
    if (!m_UpdateCBPtrSet.insert(pUpdateCB).second) {
        CAPPLOG_ERROR_RC("PreferenceMgr::AddPreferenceUpdateCB", PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC);
        return PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC;
    }
    return PREFERENCEMGR_SUCCESS;
}

STATUSCODE PreferenceMgr::RemovePreferenceUpdateCB(IPreferenceUpdateCB* pUpdateCB)
{
    if (pUpdateCB == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::RemovePreferenceUpdateCB", PREFERENCEMGR_ERROR_BAD_PARAMETER);
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    }
    // A pass holds this lock from start to end, so a removal from another thread cannot fall in
    // the middle of one. Removal on the pass's own thread does get through, which is why the pass
    // rechecks the set.
    CAutoLock cbGuard(m_preferenceUpdateCBLock);
    // Erasing a pointer that was not registered changes nothing and still reports success.
    m_UpdateCBPtrSet.erase(pUpdateCB);
    return PREFERENCEMGR_SUCCESS;
}

void PreferenceMgr::runUpdateCallbacks()
{
    // Runs in two rounds: first each preference is offered to one callback that wants to override
    // it, then every callback still registered hears that the load is complete. The order lets the
    // second round see the final values. The caller must not hold m_prefInfoLock.
    CAutoLock cbGuard(m_preferenceUpdateCBLock);
    if (m_UpdateCBPtrSet.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "Callback interface address set is empty.");
        return;
    }
    // A callback may remove itself or another one on this thread: walk a
    // copy and skip whatever left the set meanwhile.
    const UpdateCBPtrSet callbacks = m_UpdateCBPtrSet;
    // UnknownPreference serves as the end of the id range, and ids within the range that are not
    // valid preferences are skipped.
    for (int id = 0; id < UnknownPreference; ++id) {
        const PreferenceId prefId = static_cast<PreferenceId>(id);
        if (!PreferenceBase::isValidPreference(prefId)) {
            continue;
        }
        IPreferenceUpdateCB* pOverrider = nullptr;
        for (IPreferenceUpdateCB* pCB : callbacks) {
            // The membership test stands first so that a callback removed earlier in this pass,
            // and perhaps destroyed since, is not called through its old pointer.
            if (m_UpdateCBPtrSet.count(pCB) != 0 && pCB->IsPreferenceOverridable(prefId)) {
                // The first callback in the set's order that claims the preference gets it alone;
                // the others are not asked about this id.
                pOverrider = pCB;
                break;
            }
        }
        if (pOverrider == nullptr) {
            continue;
        }
        const std::string name = PreferenceBase::getPreferenceNameFromId(prefId);
        std::string oldValue;
        const STATUSCODE status = getPreferenceValue(prefId, oldValue);
        if (status != PREFERENCEMGR_SUCCESS) {
            continue;  // logged by getPreferenceValue, or simply not found
        }
        // The callback starts from the current value. Only its flag counts afterwards: a changed
        // string with the flag left false is dropped.
        std::string value = oldValue;
        bool bOverridden = false;
        pOverrider->OverridePreferenceValue(prefId, value, bOverridden);
        if (!bOverridden) {
            continue;
        }
        // A refused override is logged and the pass goes on, so one bad value does not keep the
        // other preferences from being offered.
        if (applyOverride(prefId, value)) {
            CAPPLOG_DEBUG(DBG_Informational, "Overrided value for preference %s (from %s to %s)", name.c_str(),
                          oldValue.c_str(), value.c_str());
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Failed to override value for preference %s (from %s to %s)", name.c_str(),
                          oldValue.c_str(), value.c_str());
        }
    }
    for (IPreferenceUpdateCB* pCB : callbacks) {
        // Checked again for each one, because a completion callback may itself remove another that
        // is still to come.
        if (m_UpdateCBPtrSet.count(pCB) != 0) {
            pCB->OnLoadPreferencesComplete();
        }
    }
}

// ---- loading ----

void PreferenceMgr::replaceProfileMgr(VPN_TUNNEL_SCOPE eVpnTunnelScope)
{
    // The caller holds m_prefInfoLock. Scope and manager change together, since loadPreferences
    // compares the scope to decide whether the present manager still fits.
    me_VpnTunnelScope = eVpnTunnelScope;
    // Readers still holding the old manager keep it until they let go.
    mo_ProfileMgr = std::make_shared<const ProfileMgr>(m_wpProfilesCB, eVpnTunnelScope);
}

void PreferenceMgr::rescanProfiles(bool& rbProfilesHaveUpdates)
{
    // Needs m_prefInfoLock held and a manager in place. A null result means the current manager
    // stays; the flag tells the caller separately whether the profile files changed.
    std::shared_ptr<const ProfileMgr> reloaded = mo_ProfileMgr->rescan(rbProfilesHaveUpdates);
    if (reloaded != nullptr) {
        // Readers still holding the old manager keep it until they let go.
        mo_ProfileMgr = std::move(reloaded);
    }
}

// The returned pointer belongs to the current profile manager, so it is good only while
// m_prefInfoLock is held and the manager is not replaced. Null stands for no manager or no
// settings under ms_profile.
const PreferenceInfo* PreferenceMgr::profilePreferences()
{
    if (mo_ProfileMgr == nullptr) {
        return nullptr;
    }
    const HostInitSettings* pSettings = mo_ProfileMgr->getHostInitSettings(ms_profile, true);
    return pSettings != nullptr ? pSettings->getProfilePreferenceInfo() : nullptr;
}

// Finds the source that supplies the value now and changes it there and nowhere else. If the
// user's file holds the preference, for instance, the global file and the profile keep their own
// values, which getPreference would not reach anyway.
bool PreferenceMgr::applyOverride(PreferenceId prefId, const std::string& value)
{
    // The value goes onto whichever source is in force now: a load on
    // another thread may have replaced the one the callback was shown.
    CAutoLock guard(m_prefInfoLock);
    const Preference* pEffective = nullptr;
    PreferenceSource source = PreferenceSource::Profile;
    if (getPreference(prefId, pEffective, &source) != PREFERENCEMGR_SUCCESS || pEffective == nullptr) {
        return false;
    }
    if (source == PreferenceSource::Profile) {
        // Readers share the profile manager and read it without a lock: it
        // is never changed. A copy holding the value takes its place.
        std::shared_ptr<const ProfileMgr> changed =
            mo_ProfileMgr->withChangedPreferences(ms_profile, [prefId, &value](PreferenceInfo& prefs) {
                Preference* pPref = nullptr;
                return prefs.getPreference(prefId, pPref) && pPref->setPreferenceValue(value);
            });
        // No changed copy was produced, so the current manager stays in place and the override is
        // reported as failed.
        if (changed == nullptr) {
            return false;
        }
        mo_ProfileMgr = std::move(changed);
        return true;
    }
    // Not null here: getPreference has just found the value in this very file, and m_prefInfoLock
    // has been held since.
    UserPreferences* pFile = source == PreferenceSource::UserFile ? mo_UserPrefs.get() : mo_GlobalPrefs.get();
    // Held from the lookup to the write, so the entry cannot be removed in between. fileHolds
    // takes the same lock again, which relies on the lock being re-entrant, and the order is
    // m_prefInfoLock first, then the file's lock.
    CAutoLock fileGuard(pFile->getPreferencesLock());
    Preference* pPref = nullptr;
    return fileHolds(pFile, prefId, pPref) && pPref->setPreferenceValue(value);
}

// Decides whether a reload is needed, then builds the new state under m_prefInfoLock and releases
// it before the callbacks run. Call it without that lock: a caller holding it would carry it into
// the callback pass, against the lock order.
STATUSCODE PreferenceMgr::loadPreferences(const std::string& user, const std::string& profile, bool bForcedReload,
                                          VPN_TUNNEL_SCOPE eVpnTunnelScope)
{
    {
        CAutoLock guard(m_prefInfoLock);
        // A missing manager or another scope always leads to a full load; the shortcuts that
        // return early exist only in the other branch.
        if (mo_ProfileMgr == nullptr || eVpnTunnelScope != me_VpnTunnelScope) {
            replaceProfileMgr(eVpnTunnelScope);
        } else {
            // With no profile in use and none requested, an unforced call ends before the profile
            // files are scanned again.
            if (!bForcedReload && ms_profile.empty() && profile.empty()) {
                CAppLog::LogMessage(Logging::MID_PXNAPI_I_LOADING_DEFAULT_PREFERENCES);
                return PREFERENCEMGR_SUCCESS;
            }
            bool bProfilesHaveUpdates = false;
            rescanProfiles(bProfilesHaveUpdates);
            // Only the file name of the request is compared, because ms_profile stores no
            // directory: "/opt/profiles/Corp.xml" matches a stored "Corp.xml". A load is skipped
            // only if profile and user are the same, the scan found no change and no reload was
            // forced.
            if (!bForcedReload && !bProfilesHaveUpdates && fileNamePart(profile) == ms_profile && user == ms_user) {
                return PREFERENCEMGR_SUCCESS;
            }
            if (profile.empty()) {
                CAppLog::LogMessage(Logging::MID_PXNAPI_I_LOADING_DEFAULT_PREFERENCES);
            } else {
                CAppLog::LogMessage(Logging::MID_PXNAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE,
                                    user.empty() ? "the current user" : user.c_str(), profile.c_str());
            }
        }

        // Must precede profilePreferences, which looks the settings up under ms_profile.
        setCurrentProfile(profile);
        ms_user = user;
        // Points into the current profile manager. It stays valid for both merges below because
        // the lock is held throughout and the manager is not replaced in between.
        const PreferenceInfo* pProfilePrefs = profilePreferences();
        if (pProfilePrefs == nullptr) {
            CAPPLOG_ERROR_RC("ProfileMgr::getHostInitSettings", PREFERENCEMGR_ERROR_UNEXPECTED);
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }

        // A policy file that fails to read leaves the most restrictive policy
        // in the record, so nothing is cached that the file might forbid.
        STATUSCODE policyStatus = PREFERENCEMGR_SUCCESS;
        const LocalQVPolicyInfo policy = getLocalPolicyInfo(policyStatus);
        if (policyStatus != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_RC(DBG_Warning, "PreferenceMgr::getLocalPolicyInfo", policyStatus, nullptr);
        }
        const std::vector<bool> cachingRestrictions = policy.RestrictPrefCaching();

        // Fresh file objects take the place of the old ones, which readers
        // holding them keep until they let go; what was set on an old one
        // and not stored yet goes on to the new one of the same file.
        const std::shared_ptr<UserPreferences> replacedGlobal = std::move(mo_GlobalPrefs);
        mo_GlobalPrefs = std::make_shared<UserPreferences>(Global, cachingRestrictions, EmptyString);
        // Pending values go in before the merge, so the merge has the last word and also strips
        // those the profile does not let the user control.
        takePending(replacedGlobal.get(), *mo_GlobalPrefs);
        STATUSCODE status = mergePreferences(*pProfilePrefs, *mo_GlobalPrefs);
        if (status != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_ERROR_RC("PreferenceMgr::mergePreferences", status);
            return status;
        }

        const std::shared_ptr<UserPreferences> replacedUser = std::move(mo_UserPrefs);
        // A privileged run without a named user has no user file. The move above has already
        // emptied mo_UserPrefs, so it stays null and lookups go straight to the global file.
        if (!(mb_PrivilegedMode && ms_user.empty())) {
            mo_UserPrefs = std::make_shared<UserPreferences>(User, cachingRestrictions, ms_user);
            takePending(replacedUser.get(), *mo_UserPrefs);
            status = mergePreferences(*pProfilePrefs, *mo_UserPrefs);
            if (status != PREFERENCEMGR_SUCCESS) {
                CAPPLOG_ERROR_RC("PreferenceMgr::mergePreferences", status);
                return status;
            }
            // Comes after both merges, when entries fixed by the profile are gone from both files
            // and cannot be carried from one to the other.
            applyUserValuesToGlobal();
        }
    }
    // The block above has ended, so m_prefInfoLock is free here: callbacks can re-enter the
    // manager, and the callback lock is taken first, as the lock order demands.
    runUpdateCallbacks();
    // Logged after the callbacks so that the text shows overridden values rather than those just
    // read.
    logAllPreferences();
    return PREFERENCEMGR_SUCCESS;
}

// Hands unsaved changes over only if both objects stand for the same file: an old and a new
// "/home/u1/.glimmerway" match, while "/home/u2/.glimmerway" gets nothing from the first. On the
// first load there is no replaced object and nothing happens.
void PreferenceMgr::takePending(const UserPreferences* pReplaced, UserPreferences& file)
{
    // Another user's file, or one that was not found, has nothing to hand on.
    const std::string path = file.getPreferenceFilePath();
    if (pReplaced != nullptr && path == pReplaced->getPreferenceFilePath() && path.front() == '/') {
        file.takePendingFrom(*pReplaced);
    }
}

// Copies nothing: it removes from the file each preference that the profile also sets and does not
// leave to the user. As getPreference asks the files first, removal is what lets the profile win.
// If the profile fixes a setting at true and the file says false, the file's entry goes and the
// lookup falls through to true; were the setting user controllable, the file's false would stand.
STATUSCODE PreferenceMgr::mergePreferences(const PreferenceInfo& srcPrefs, UserPreferences& destFile)
{
    CAutoLock fileGuard(destFile.getPreferencesLock());
    PreferenceInfo& destPrefs = *destFile.getPreferenceInfo();
    // Walks the profile's list and not the file's, so removing entries from the file does not
    // disturb the loop.
    for (const Preference* pSrc : srcPrefs.getAllPreferences()) {
        const PreferenceId id = pSrc->getPreferenceId();
        Preference* pDest = nullptr;
        if (!destPrefs.getPreference(id, pDest) || pSrc->getPreferenceAttribute(UserControllable)) {
            continue;
        }
        if (!destPrefs.removeAndDeletePreference(id, false)) {
            CAPPLOG_RC(DBG_Error, "PreferenceInfo::removeAndDeletePreference", PREFERENCEMGR_ERROR_UNEXPECTED, "%s",
                       PreferenceBase::getPreferenceNameFromId(id).c_str());
            // Stops at the first failure; entries removed before it stay removed.
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }
    return PREFERENCEMGR_SUCCESS;
}

void PreferenceMgr::applyUserValuesToGlobal()
{
    // Both files are locked for the whole copy, global before user. Code that needs both at once
    // has to keep this order or risk a deadlock.
    CAutoLock globalGuard(mo_GlobalPrefs->getPreferencesLock());
    CAutoLock userGuard(mo_UserPrefs->getPreferencesLock());
    PreferenceInfo& userPrefs = *mo_UserPrefs->getPreferenceInfo();
    for (Preference* pGlobal : mo_GlobalPrefs->getPreferenceInfo()->getAllPreferences()) {
        // Only preferences that live in both files are carried over; one that is purely global
        // keeps the value of the global file.
        if (pGlobal->getPreferenceScope() != UserAndGlobal) {
            continue;
        }
        const PreferenceId id = pGlobal->getPreferenceId();
        const std::string name = PreferenceBase::getPreferenceNameFromId(id);
        Preference* pUser = nullptr;
        // Not expected, since both files were stripped against the same profile. The global value
        // is then left as it is and the remaining preferences are still copied.
        if (!userPrefs.getPreference(id, pUser)) {
            CAPPLOG_RC(DBG_Error, "PreferenceInfo::getPreference", 0, "%s", name.c_str());
            continue;
        }
        if (!pGlobal->setPreferenceValue(pUser->getPreferenceValue())) {
            CAPPLOG_RC(DBG_Error, "PreferenceInfo::setPreferenceValue", 0, "%s", name.c_str());
        }
    }
}

void PreferenceMgr::logAllPreferences()
{
    std::string text;
    // Each value is fetched under its own short lock, so a load on another thread may change later
    // lines of the text. A preference found nowhere is still listed, with nothing after the colon.
    for (int id = 0; id < UnknownPreference; ++id) {
        const PreferenceId prefId = static_cast<PreferenceId>(id);
        if (!PreferenceBase::isValidPreference(prefId)) {
            continue;
        }
        std::string value;
        const STATUSCODE status = getPreferenceValue(prefId, value);
        if (status != PREFERENCEMGR_SUCCESS && status != PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
            CAPPLOG_ERROR_RC("PreferenceMgr::getPreferenceValue", status);
        }
        text += PreferenceBase::getPreferenceNameFromId(prefId);
        text += ": ";
        text += value;
        text += '\n';
    }
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_CURRENT_PREFERENCES, text.c_str());
}

std::string PreferenceMgr::profileNameFromHost(const std::string& host)
{
    CAutoLock guard(m_prefInfoLock);
    // Answers from the profiles as last scanned, without a new scan; before any manager exists the
    // name is empty.
    return mo_ProfileMgr != nullptr ? mo_ProfileMgr->getProfileNameFromHost(host) : std::string();
}

STATUSCODE PreferenceMgr::loadPreferencesForHost(const std::string& hostName, VPN_TUNNEL_SCOPE eVpnTunnelScope)
{
    std::string profile;
    bool bProfilesHaveUpdates = false;
    {
        CAutoLock guard(m_prefInfoLock);
        if (mo_ProfileMgr == nullptr || eVpnTunnelScope != me_VpnTunnelScope) {
            replaceProfileMgr(eVpnTunnelScope);
        }
        // Scanned before the host is looked up, so a host added to or moved between profile files
        // is matched against their present content.
        rescanProfiles(bProfilesHaveUpdates);
        profile = mo_ProfileMgr->getProfileNameFromHost(hostName);
        eVpnTunnelScope = me_VpnTunnelScope;
    }
    // The rescan above has taken in any change of the profile files; the
    // load must then reload even for the same profile and user, or it would
    // keep values of the old files.
    const STATUSCODE status = loadPreferences(EmptyString, profile, bProfilesHaveUpdates, eVpnTunnelScope);
    if (status != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferences", status);
    }
    return status;
}

STATUSCODE PreferenceMgr::reloadLocalPolicy()
{
    std::string user;
    std::string profile;
    VPN_TUNNEL_SCOPE scope;
    {
        CAutoLock guard(m_prefInfoLock);
        // The policy reader is made by the first getLocalPolicyInfo call, normally during a load;
        // before that there is nothing to reload.
        if (mo_XmlLocalQVPolMgr == nullptr) {
            return PREFERENCEMGR_ERROR_NULL_POINTER;
        }
        CAPPLOG_VERBOSE(CLC_QV_LOCAL_POLICY, CUST_LOG_LEVEL_3, "Reloading local policy settings");
        if (mo_XmlLocalQVPolMgr->LoadLocalGlimmerwayPolicy() != 0) {
            CAPPLOG_ERROR_RC("XmlLocalQVPolMgr::LoadLocalGlimmerwayPolicy", PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED);
            // Returns before any reload, so the file objects in use keep the caching restrictions
            // they were built with.
            return PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED;
        }
        // Copied out under the lock, because loadPreferences has to be called without it and
        // another thread may change the members in between.
        user = ms_user;
        profile = ms_profile;
        scope = me_VpnTunnelScope;
    }
    // Forced, because user and profile are the same as before: an ordinary load would return early
    // and the new caching restrictions would not reach the file objects.
    const STATUSCODE status = loadPreferences(user, profile, true, scope);
    if (status != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferences", status);
    }
    return status;
}

// ---- reading ----

bool PreferenceMgr::fileHolds(UserPreferences* pFile, PreferenceId prefId, Preference*& rpPref)
{
    // Cleared first, so a missing file leaves a null pointer. On success the pointer leads into
    // the file object and outlives the file lock taken here, so the caller must itself hold a lock
    // that keeps the entry alive.
    rpPref = nullptr;
    if (pFile == nullptr) {
        return false;
    }
    CAutoLock fileGuard(pFile->getPreferencesLock());
    PreferenceInfo* pPrefs = pFile->getPreferenceInfo();
    return pPrefs != nullptr && pPrefs->getPreference(prefId, rpPref);
}

// The first source holding the preference wins: user file, global file, profile. The pointer
// returned leads into that source, so a caller that reads it must already hold m_prefInfoLock and
// keep it until done. The lock is therefore taken twice on one thread and has to be re-entrant.
STATUSCODE PreferenceMgr::getPreference(PreferenceId prefId, const Preference*& rpPref, PreferenceSource* pSource)
{
    CAutoLock guard(m_prefInfoLock);
    rpPref = nullptr;
    Preference* pFilePref = nullptr;
    if (fileHolds(mo_UserPrefs.get(), prefId, pFilePref)) {
        rpPref = pFilePref;
        if (pSource != nullptr) {
            *pSource = PreferenceSource::UserFile;
        }
        return PREFERENCEMGR_SUCCESS;
    }
    // A missing user file is normal and just passed over, but without the global file no load has
    // got far enough, so this is an error and not a fall-through to the profile.
    if (mo_GlobalPrefs == nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreference", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                   "Global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (fileHolds(mo_GlobalPrefs.get(), prefId, pFilePref)) {
        rpPref = pFilePref;
        if (pSource != nullptr) {
            *pSource = PreferenceSource::GlobalFile;
        }
        return PREFERENCEMGR_SUCCESS;
    }
    // Reached if neither file holds the preference, which includes those mergePreferences removed
    // because the profile fixes them.
    const PreferenceInfo* pProfilePrefs = profilePreferences();
    if (pProfilePrefs == nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreference", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                   "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (pProfilePrefs->getPreference(prefId, rpPref)) {
        if (pSource != nullptr) {
            *pSource = PreferenceSource::Profile;
        }
        return PREFERENCEMGR_SUCCESS;
    }
    rpPref = nullptr;
    return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
}

// Copies the value while the lock is held, so the caller's string stays good after a later load.
// On failure the string is empty, and a preference that is simply not found is not logged.
STATUSCODE PreferenceMgr::getPreferenceValue(PreferenceId prefId, std::string& prefValue)
{
    CAutoLock guard(m_prefInfoLock);
    prefValue.clear();
    const Preference* pPref = nullptr;
    const STATUSCODE status = getPreference(prefId, pPref);
    if (status == PREFERENCEMGR_SUCCESS) {
        prefValue = pPref->getPreferenceValue();
    } else if (status != PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreference", status, "%s",
                   PreferenceBase::getPreferenceNameFromId(prefId).c_str());
    }
    return status;
}

// Value and attribute are read from the same entry under one lock, so they belong together even if
// a load follows at once. On failure both outputs are left as the caller set them.
STATUSCODE PreferenceMgr::getPreferenceCopy(PreferenceId prefId, std::string& rValue, PreferenceAttribute attribute,
                                            bool& rbAttribute)
{
    CAutoLock guard(m_prefInfoLock);
    const Preference* pPref = nullptr;
    const STATUSCODE status = getPreference(prefId, pPref);
    if (status != PREFERENCEMGR_SUCCESS) {
        return status;
    }
    if (pPref == nullptr) {
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    rValue = pPref->getPreferenceValue();
    rbAttribute = pPref->getPreferenceAttribute(attribute);
    return PREFERENCEMGR_SUCCESS;
}

void PreferenceMgr::getStoredProxy(std::string& rHost, std::string& rPort)
{
    // Host and port are read under one lock so that they come from the same file object. Only the
    // global file is asked, and both are empty before it has been loaded.
    CAutoLock guard(m_prefInfoLock);
    rHost = mo_GlobalPrefs != nullptr ? mo_GlobalPrefs->getProxyHost() : std::string();
    rPort = mo_GlobalPrefs != nullptr ? mo_GlobalPrefs->getProxyPort() : std::string();
}

// Runs the change with m_prefInfoLock held, so no load can swap the file object midway. The change
// must not start a load, which would take the callback lock in the wrong order, nor keep the
// reference it is given. It is not called at all if the file is not loaded.
STATUSCODE PreferenceMgr::changePreferenceFile(PreferenceScope scope, const FileChange& change)
{
    CAutoLock guard(m_prefInfoLock);
    UserPreferences* pFile = nullptr;
    const STATUSCODE status = heldFile(scope, "PreferenceMgr::changePreferenceFile", pFile);
    if (status == PREFERENCEMGR_SUCCESS) {
        change(*pFile);
    }
    return status;
}

// Picks the file for a scope and logs failures under the caller's name. The plain pointer does not
// own the file, so the caller holds m_prefInfoLock for as long as it uses it.
STATUSCODE PreferenceMgr::heldFile(PreferenceScope scope, const char* pCaller, UserPreferences*& rpFile)
{
    rpFile = nullptr;
    switch (scope) {
    case Global:
        rpFile = mo_GlobalPrefs.get();
        if (rpFile == nullptr) {
            CAPPLOG_RC(DBG_Error, pCaller, PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                       "Global preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        return PREFERENCEMGR_SUCCESS;
    case User:
        rpFile = mo_UserPrefs.get();
        if (rpFile == nullptr) {
            CAPPLOG_RC(DBG_Error, pCaller, PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                       "User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        return PREFERENCEMGR_SUCCESS;
    // UserAndGlobal ends up here too, as it does not name a single file.
    default:
        CAPPLOG_RC(DBG_Error, pCaller, PREFERENCEMGR_ERROR_UNEXPECTED, "Unknown preference scope.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
}

// Shares ownership, so the caller can go on reading after a load has put another object in place,
// though it then sees the older content. While the object is still current, applyOverride may
// change it in place, so entries are to be read under the file's own preferences lock.
STATUSCODE PreferenceMgr::getParsedPreferenceFile(PreferenceScope scope,
                                                  std::shared_ptr<const UserPreferences>& rspUserPrefs)
{
    CAutoLock guard(m_prefInfoLock);
    rspUserPrefs.reset();
    switch (scope) {
    case Global:
        rspUserPrefs = mo_GlobalPrefs;
        return PREFERENCEMGR_SUCCESS;
    case User:
        if (mo_UserPrefs == nullptr) {
            CAPPLOG_RC(DBG_Error, "PreferenceMgr::getParsedPreferenceFile",
                       PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED, "User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        rspUserPrefs = mo_UserPrefs;
        return PREFERENCEMGR_SUCCESS;
    default:
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getParsedPreferenceFile", PREFERENCEMGR_ERROR_UNEXPECTED,
                   "Unknown preference scope.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
}

// The manager handed out is not changed afterwards, so it can be read without a lock. Overrides
// and rescans put a new one in place, and a caller wanting those has to ask again.
STATUSCODE PreferenceMgr::getProfileMgr(std::shared_ptr<const ProfileMgr>& rspProfileMgr)
{
    CAutoLock guard(m_prefInfoLock);
    rspProfileMgr = mo_ProfileMgr;
    if (mo_ProfileMgr == nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getProfileMgr", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                   "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    return PREFERENCEMGR_SUCCESS;
}

LocalQVPolicyInfo PreferenceMgr::getLocalPolicyInfo(STATUSCODE& rStatus)
{
    CAutoLock guard(m_prefInfoLock);
    if (mo_XmlLocalQVPolMgr == nullptr) {
        mo_XmlLocalQVPolMgr.reset(new XmlLocalQVPolMgr());
        CAPPLOG_VERBOSE(CLC_QV_LOCAL_POLICY, CUST_LOG_LEVEL_3, "Loading local policy settings");
        // Only logged here; the caller learns of the failure through the status set below. The
        // reader is kept even so, and later calls do not read the file again.
        if (mo_XmlLocalQVPolMgr->LoadLocalGlimmerwayPolicy() != 0) {
            CAPPLOG_ERROR_RC("XmlLocalQVPolMgr::LoadLocalGlimmerwayPolicy", PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED);
        }
    }
    // A policy file that failed to read keeps failing here, with the most
    // restrictive policy in the copy, until a reload reads it.
    LocalQVPolicyInfo policy = LocalQVPolicyInfo::MostRestrictive();
    // The record starts out as the most restrictive policy, so a failed call cannot leave a looser
    // one to be returned.
    rStatus = mo_XmlLocalQVPolMgr->GetLocalPolicyInfo(policy) != 0 ? PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED
                                                                    : PREFERENCEMGR_SUCCESS;
    return policy;
}

// Can be called at any time, with or without a manager. The status needs reading with care:
// PREFERENCEMGR_ERROR_NO_INSTANCE means the policy was read straight from the file and the
// returned record holds it, while PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED means the file
// could not be loaded.
LocalQVPolicyInfo PreferenceMgr::LocalPolicyInForce(STATUSCODE& rStatus)
{
    PreferenceMgr* pMgr = acquireInstance();
    if (pMgr != nullptr) {
        LocalQVPolicyInfo policy = pMgr->getLocalPolicyInfo(rStatus);
        // Released only once the policy has been copied out, as this may be the last acquisition
        // and destroy the manager.
        pMgr->releaseInstance();
        return policy;
    }
    // No manager (none made yet, or the core let go of it because the
    // policy failed to read): the file still decides, never a default.
    XmlLocalQVPolMgr reader;
    const long loaded = reader.LoadLocalGlimmerwayPolicy();
    rStatus = loaded != 0 ? PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED : PREFERENCEMGR_ERROR_NO_INSTANCE;
    return reader.GetLocalPolicyInfo();
}

std::string PreferenceMgr::getCurrentProfile()
{
    CAutoLock guard(m_prefInfoLock);
    return ms_profile;
}

// Keeps the file name only, so later requests compare equal whatever directory they give. It loads
// nothing by itself, but profile lookups use the new name from here on.
void PreferenceMgr::setCurrentProfile(const std::string& profile)
{
    CAutoLock guard(m_prefInfoLock);
    ms_profile = fileNamePart(profile);
}

VPN_TUNNEL_SCOPE PreferenceMgr::GetVpnTunnelScope()
{
    CAutoLock guard(m_prefInfoLock);
    return me_VpnTunnelScope;
}

bool PreferenceMgr::FipsModeModifiedOnDisk()
{
    CAutoLock guard(m_prefInfoLock);
    return false;
}

// Passing null brings back the built-in check that ipv6Supported falls back on.
void PreferenceMgr::SetIPv6SupportCheck(IPv6SupportCheck pCheck)
{
    CAutoLock guard(m_prefInfoLock);
    m_pIPv6SupportCheck = pCheck;
}

bool PreferenceMgr::ipv6Supported()
{
    IPv6SupportCheck pCheck = nullptr;
    {
        CAutoLock guard(m_prefInfoLock);
        pCheck = m_pIPv6SupportCheck;
    }
    // Called on a copy of the pointer with the lock already released, so a slow check does not
    // hold up other threads and may itself use the manager.
    return pCheck != nullptr ? pCheck() : CIPv6Util::IsIPv6VpnConnectionSupported();
}
