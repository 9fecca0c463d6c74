// The preference manager's operations that change preferences, list the
// user-controllable ones and reach the remembered values of the files.
#include "Api/PreferenceMgr.h"

#include <memory>

#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CManualLock.h"

namespace {

// Every scope but Global reads "User", so callers pass only one of the two single-file scopes.
const char* fileLabel(PreferenceScope scope) { return scope == Global ? "Global" : "User"; }

}  // namespace

// Finds the profile's entry and nothing more: the attributes that grant control are tested by
// updatePreference, under whose name the errors are logged. The pointer handed back belongs to the
// shared profile manager, so it is for use only while the caller holds m_prefInfoLock.
STATUSCODE PreferenceMgr::checkUserControl(PreferenceId prefId, const Preference*& rpProfilePref)
{
    rpProfilePref = nullptr;
    const PreferenceInfo* pProfilePrefs = profilePreferences();
    if (pProfilePrefs == nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::updatePreference", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                   "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (!pProfilePrefs->getPreference(prefId, rpProfilePref)) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::updatePreference", PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND,
                   "Unable to get preference %s", PreferenceBase::getPreferenceNameFromId(prefId).c_str());
        return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
    }
    return PREFERENCEMGR_SUCCESS;
}

// Creates the entry with its value, then gives it the profile's attributes. The parent's entry has
// to be handled first, which updatePreference does before it calls this; it also holds the manager
// lock, so the file object cannot be replaced meanwhile.
STATUSCODE PreferenceMgr::addToFile(PreferenceScope fileScope, PreferenceId prefId, const std::string& prefValue,
                                    const Preference& profilePref)
{
    const std::string name = PreferenceBase::getPreferenceNameFromId(prefId);
    UserPreferences* pFile = nullptr;
    STATUSCODE status = heldFile(fileScope, "PreferenceMgr::getParsedPreferenceFile", pFile);
    if (status != PREFERENCEMGR_SUCCESS || pFile == nullptr) {
        // A privileged process with no user name has no user file to fill. Success here lets an
        // update of a UserAndGlobal preference go through on its global half alone.
        if (fileScope == User && mb_PrivilegedMode && ms_user.empty()) {
            return PREFERENCEMGR_SUCCESS;
        }
        if (status == PREFERENCEMGR_SUCCESS) {
            status = PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getParsedPreferenceFile", status, "%s preferences",
                   fileLabel(fileScope));
        return status;
    }
    // Held until the return, so that another thread taking the file's lock does not meet the new
    // entry before its attributes are set and the change is noted.
    CAutoLock fileGuard(pFile->getPreferencesLock());
    PreferenceInfo& prefs = *pFile->getPreferenceInfo();
    ApiStringMap noAttributes;
    const PreferenceId parentId = PreferenceBase::getParentId(prefId);
    const std::string parent =
        parentId == UnknownPreference ? PreferenceInfoBase::EmptyString : PreferenceBase::getPreferenceNameFromId(parentId);
    if (!prefs.addNewPreference(name, prefValue, noAttributes, parent)) {
        CAPPLOG_RC(DBG_Error, "PreferenceInfo::addNewPreference", PREFERENCEMGR_ERROR_UNEXPECTED,
                   "%s to %s preferences", name.c_str(), fileLabel(fileScope));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    // Adding reports only success or failure, so the new entry is looked up again by id to reach
    // the object whose attributes are set next.
    Preference* pAdded = nullptr;
    if (!prefs.getPreference(prefId, pAdded)) {
        CAPPLOG_RC(DBG_Error, "PreferenceInfo::getPreference", PREFERENCEMGR_ERROR_UNEXPECTED,
                   "%s from %s preferences", name.c_str(), fileLabel(fileScope));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    // The entry was added with an empty attribute map, so its flags come from the profile here.
    // The loop relies on the attribute values being contiguous from Available up to
    // UnknownAttribute, which ends the range and is not copied itself.
    for (int attribute = Available; attribute < UnknownAttribute; ++attribute) {
        const PreferenceAttribute a = static_cast<PreferenceAttribute>(attribute);
        pAdded->setPreferenceAttribute(a, profilePref.getPreferenceAttribute(a));
    }
    pFile->noteControllableChange(prefId);
    return PREFERENCEMGR_SUCCESS;
}

// Works in two phases once the checks pass: files that hold the preference already are changed in
// place, then files that lack it get a new entry, parent first. For a UserAndGlobal preference
// held only by the user file, the user entry is set at once, bUserNeedsIt stays false and
// bAddToGlobal becomes true, so just the global file goes on to the second phase.
STATUSCODE PreferenceMgr::updatePreference(PreferenceId prefId, const std::string& prefValue, bool bForceUpdate)
{
    CAutoLock guard(m_prefInfoLock);
    const std::string name = PreferenceBase::getPreferenceNameFromId(prefId);

    // Nothing loaded at all: the files are what is missing, as when only the
    // global file is absent.
    if (mo_ProfileMgr == nullptr && mo_GlobalPrefs == nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::updatePreference", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                   "Global preferences not loaded");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    // The profile's permission is checked on every update, whether or not a
    // file holds the preference already: the administrator's "not user
    // controllable" holds between loads too.
    const Preference* pProfilePref = nullptr;
    // A missing profile manager beside a loaded global file passes the check above and is caught
    // here, with the same status.
    STATUSCODE status = checkUserControl(prefId, pProfilePref);
    if (status != PREFERENCEMGR_SUCCESS) {
        return status;
    }
    // Both attributes must be set; either one missing refuses the change.
    if (!pProfilePref->getPreferenceAttribute(UserControlAllowed) ||
        !pProfilePref->getPreferenceAttribute(UserControllable)) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::updatePreference", PREFERENCEMGR_ERROR_NOT_ALLOWED,
                   "Attempt to allow user control.");
        return PREFERENCEMGR_ERROR_NOT_ALLOWED;
    }
    // A value the preference refuses is an error, found before any file is
    // touched so that no file takes a default in its place.
    std::unique_ptr<Preference> probe(PreferenceBase::createPreferenceFromId(prefId));
    // An id for which no preference object can be made is answered like a refused value. The
    // in-place changes below rely on this probe and do not look at the result of
    // setPreferenceValue.
    if (!probe || !probe->setPreferenceValue(prefValue)) {
        CAPPLOG_RC(DBG_Error, "Preference::setPreferenceValue", PREFERENCEMGR_ERROR_BAD_PARAMETER, "%s",
                   name.c_str());
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    }

    const PreferenceScope scope = PreferenceBase::getPreferenceScopeFromId(prefId);
    bool bUserNeedsIt = false;
    if (scope == User || scope == UserAndGlobal) {
        Preference* pUserPref = nullptr;
        // A user file that is not loaded counts as not holding the preference. The update then
        // reaches addToFile, which decides whether the missing file is an error or, for a
        // privileged process without a user name, no obstacle.
        if (fileHolds(mo_UserPrefs.get(), prefId, pUserPref)) {
            CAutoLock fileGuard(mo_UserPrefs->getPreferencesLock());
            pUserPref->setPreferenceValue(prefValue);
            mo_UserPrefs->noteControllableChange(prefId);
            if (scope == User) {
                return PREFERENCEMGR_SUCCESS;
            }
        } else {
            bUserNeedsIt = true;
        }
    }
    // A User preference that the user file holds has returned by now, so it can be changed without
    // a global file. Everything else needs the global file loaded, including a User preference
    // that has yet to be added.
    if (mo_GlobalPrefs == nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::updatePreference", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                   "Global preferences not loaded");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    bool bAddToGlobal = false;
    if (scope == Global || scope == UserAndGlobal) {
        Preference* pGlobalPref = nullptr;
        if (fileHolds(mo_GlobalPrefs.get(), prefId, pGlobalPref)) {
            CAutoLock fileGuard(mo_GlobalPrefs->getPreferencesLock());
            pGlobalPref->setPreferenceValue(prefValue);
            mo_GlobalPrefs->noteControllableChange(prefId);
        } else {
            bAddToGlobal = true;
        }
    }
    if (!bAddToGlobal && !bUserNeedsIt) {
        return PREFERENCEMGR_SUCCESS;
    }

    // A value equal to the profile's needs no new entry, because a lookup that finds none in the
    // files falls through to the profile. With a profile value of "true" and no entry in either
    // file, setting "true" adds nothing while "false" is added. bForceUpdate adds the entry
    // regardless.
    if (pProfilePref->getPreferenceValue() == prefValue && !bForceUpdate) {
        return PREFERENCEMGR_SUCCESS;
    }
    // The new entry is filed under its parent's name, so the parent is written first with its
    // current effective value. It is forced, since a parent equal to the profile's value would
    // otherwise stop at the test above and get no entry. The recursion climbs until an ancestor
    // has no parent, and a parent the user may not control makes the child's update fail too. Both
    // calls take m_prefInfoLock again, which works because it is recursive.
    const PreferenceId parentId = PreferenceBase::getParentId(prefId);
    if (parentId != UnknownPreference) {
        std::string parentValue;
        status = getPreferenceValue(parentId, parentValue);
        if (status != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_ERROR_RC("PreferenceMgr::getPreferenceValue", status);
            return status;
        }
        status = updatePreference(parentId, parentValue, true);
        if (status != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_ERROR_RC("PreferenceMgr::updatePreference", status);
            return status;
        }
    }
    if (bAddToGlobal) {
        status = addToFile(Global, prefId, prefValue, *pProfilePref);
        if (status != PREFERENCEMGR_SUCCESS) {
            return status;
        }
    }
    if (bUserNeedsIt) {
        status = addToFile(User, prefId, prefValue, *pProfilePref);
    }
    return status;
}

// A missing file object is an error before anything else is considered, so the quiet success for a
// privileged process without a user name applies only when a user file object exists.
STATUSCODE PreferenceMgr::savePreferences(PreferenceScope scope)
{
    CAutoLock guard(m_prefInfoLock);
    switch (scope) {
    case User:
        if (mo_UserPrefs == nullptr) {
            CAPPLOG_RC(DBG_Error, "PreferenceMgr::savePreferences", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                       "User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        if (mb_PrivilegedMode && ms_user.empty()) {
            CAPPLOG_DEBUG(DBG_Informational, "The user name has not been specified.");
            return PREFERENCEMGR_SUCCESS;
        }
        // Set before every store, here and for the global file, whether or not updatePreference
        // changed anything since the last one.
        mo_UserPrefs->hasUpdates(true);
        if (!mo_UserPrefs->storeControllablePreferences()) {
            CAPPLOG_RC(DBG_Error, "UserPreferences::storeControllablePreferences", PREFERENCEMGR_ERROR_UNEXPECTED,
                       "Error storing user controllable preferences.");
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        return PREFERENCEMGR_SUCCESS;
    case Global:
        if (mo_GlobalPrefs == nullptr) {
            CAPPLOG_RC(DBG_Error, "PreferenceMgr::savePreferences", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                       "Global preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        // updatePreference makes no such check, so an unprivileged process can change global
        // values in memory and learns only here that they cannot be written.
        if (!mb_PrivilegedMode) {
            CAPPLOG_RC(DBG_Error, "PreferenceMgr::savePreferences", PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE,
                       "Attempt to write global preferences while not in privileged mode.");
            return PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE;
        }
        mo_GlobalPrefs->hasUpdates(true);
        if (!mo_GlobalPrefs->storeControllablePreferences()) {
            CAPPLOG_RC(DBG_Error, "UserPreferences::storeControllablePreferences", PREFERENCEMGR_ERROR_UNEXPECTED,
                       "Error storing global controllable preferences.");
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        return PREFERENCEMGR_SUCCESS;
    // Names no single file, so nothing is written and success is returned. To write both files, a
    // caller saves User and Global separately.
    case UserAndGlobal:
        return PREFERENCEMGR_SUCCESS;
    default:
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::savePreferences", PREFERENCEMGR_ERROR_UNEXPECTED,
                   "Unknown preference scope.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
}

STATUSCODE PreferenceMgr::changeAndSavePreferences(PreferenceScope scope, const PreferenceChange& change)
{
    CAutoLock guard(m_prefInfoLock);
    // The guard spans the change and the write, and savePreferences takes the same recursive lock
    // again. An empty std::function throws std::bad_function_call here. After a failed change, the
    // values it had already set stay in memory.
    const STATUSCODE status = change();
    if (status != PREFERENCEMGR_SUCCESS) {
        return status;
    }
    return savePreferences(scope);
}

// Runs in two passes: the first adds each matching preference with its effective value, the second
// puts the top-level ones in the profile's order. rPrefs is not cleared first, and an error midway
// leaves it partly filled, so callers start with an empty object and drop it on failure.
STATUSCODE PreferenceMgr::getPreferenceInfo(PreferenceScope scope, PreferenceInfo& rPrefs)
{
    CAutoLock guard(m_prefInfoLock);
    const PreferenceInfo* pProfilePrefs = profilePreferences();
    if (pProfilePrefs == nullptr || mo_GlobalPrefs == nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceInfo", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                   "Profile or global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    rPrefs.setPreferencesType(scope);
    rPrefs.setPreferenceHeading("Preferences");
    // Only worth a warning, as the effective values then come from the global file or the profile.
    if ((scope == User || scope == UserAndGlobal) && mo_UserPrefs == nullptr && !mb_PrivilegedMode) {
        CAPPLOG_DEBUG(DBG_Warning, "User preferences have not been loaded.");
    }
    ApiStringMap noAttributes;
    for (const Preference* pProfilePref : pProfilePrefs->getAllPreferences()) {
        const PreferenceId id = pProfilePref->getPreferenceId();
        const PreferenceScope prefScope = pProfilePref->getPreferenceScope();
        // A UserAndGlobal preference matches any requested scope, and a UserAndGlobal request
        // matches any preference. Asked for Global, the listing keeps Global and UserAndGlobal
        // preferences and skips User ones. UserControlAllowed is not looked at here, though
        // updatePreference demands it.
        if (!pProfilePref->getPreferenceAttribute(UserControllable) ||
            !pProfilePref->getPreferenceAttribute(Available) ||
            !(prefScope == UserAndGlobal || prefScope == scope || scope == UserAndGlobal)) {
            continue;
        }
        const Preference* pEffective = nullptr;
        // The object may belong to a file or to the profile and is freed by a reload, so its value
        // is copied into rPrefs while the manager lock is still held.
        const STATUSCODE status = getPreference(id, pEffective);
        if (status != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_ERROR_RC("PreferenceMgr::getPreference", status);
            return status;
        }
        const std::string name = PreferenceBase::getPreferenceNameFromId(id);
        const PreferenceId parentId = PreferenceBase::getParentId(id);
        const std::string parent = parentId == UnknownPreference ? PreferenceInfoBase::EmptyString
                                                                 : PreferenceBase::getPreferenceNameFromId(parentId);
        if (!rPrefs.addNewPreference(name, pEffective->getPreferenceValue(), noAttributes, parent)) {
            CAPPLOG_RC(DBG_Error, "PreferenceInfo::addNewPreference", PREFERENCEMGR_ERROR_UNEXPECTED,
                       "Error adding preference %s", name.c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }
    // Counts only the preferences that made it into rPrefs, so skipped ones leave no gap: if the
    // profile lists A, B and C and B was filtered out, A moves to 0 and C to 1.
    unsigned int position = 0;
    for (const Preference* pTop : pProfilePrefs->getListPreferences()) {
        Preference* pListed = nullptr;
        if (pTop == nullptr || !rPrefs.getPreference(pTop->getPreferenceId(), pListed)) {
            continue;
        }
        // movePreference gets a copy, which keeps the count independent of what it does with its
        // argument.
        unsigned int target = position;
        if (!rPrefs.movePreference(pListed, target)) {
            CAPPLOG_RC(DBG_Error, "PreferenceInfo::movePreference", PREFERENCEMGR_ERROR_UNEXPECTED,
                       "Error moving preference %s",
                       PreferenceBase::getPreferenceNameFromId(pTop->getPreferenceId()).c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        ++position;
    }
    return PREFERENCEMGR_SUCCESS;
}

// Looks at the file objects in memory, so an entry added by updatePreference counts before it is
// saved. The profile is not consulted, and a file that is not loaded holds nothing.
bool PreferenceMgr::IsPrefStoredControllablePref(PreferenceId prefId)
{
    CAutoLock guard(m_prefInfoLock);
    Preference* pPref = nullptr;
    return fileHolds(mo_UserPrefs.get(), prefId, pPref) || fileHolds(mo_GlobalPrefs.get(), prefId, pPref);
}

STATUSCODE PreferenceMgr::getAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId prefId,
                                                      std::string& prefValue)
{
    // Success, but prefValue stays as the caller passed it, so it needs a sensible starting value.
    // The error returns leave it alone as well.
    if (scope == UserAndGlobal) {
        return PREFERENCEMGR_SUCCESS;
    }
    if (scope != User && scope != Global) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getAutomaticPreferenceValue", PREFERENCEMGR_ERROR_UNEXPECTED,
                   "Unknown preference scope.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    UserPreferences* pFile = nullptr;
    {
        // The file object is fetched under the manager lock; its own lock
        // guards the value.
        CAutoLock guard(m_prefInfoLock);
        pFile = scope == User ? mo_UserPrefs.get() : mo_GlobalPrefs.get();
        if (pFile == nullptr) {
            CAPPLOG_RC(DBG_Error, "PreferenceMgr::getAutomaticPreferenceValue",
                       PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED, "%s preferences have not been loaded.",
                       fileLabel(scope));
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        // Read before the manager lock is let go, because a reload on another thread could free
        // the object behind the raw pointer.
        prefValue = pFile->getAutomaticPreferenceValue(prefId);
    }
    return PREFERENCEMGR_SUCCESS;
}

// Unlike updatePreference, this asks neither the profile for permission nor whether the process is
// privileged. UserAndGlobal sets nothing and still reports success.
STATUSCODE PreferenceMgr::setAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId prefId,
                                                      const std::string& prefValue)
{
    if (scope == UserAndGlobal) {
        return PREFERENCEMGR_SUCCESS;
    }
    if (scope != User && scope != Global) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::setAutomaticPreferenceValue", PREFERENCEMGR_ERROR_UNEXPECTED,
                   "Unknown preference scope.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    // Held through the hand-over, so the value reaches the file object in force and not one a
    // reload has just replaced.
    CAutoLock guard(m_prefInfoLock);
    UserPreferences* pFile = scope == User ? mo_UserPrefs.get() : mo_GlobalPrefs.get();
    if (pFile == nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::setAutomaticPreferenceValue", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                   "%s preferences have not been loaded.", fileLabel(scope));
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    // The file keeps only the identifiers it knows and logs any other; the
    // hand-over itself is what this call reports.
    pFile->setAutomaticPreferenceValue(prefId, prefValue);
    return PREFERENCEMGR_SUCCESS;
}
