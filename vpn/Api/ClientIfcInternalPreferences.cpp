// The core's use of the preference manager: its acquisition, the local
// policy bits read at start, the untrusted-servers marker, the preferences
// that attach reads, and the bridge through which the application edits and
// saves the user's preferences.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Api/ClientIfc.h"
#include "Api/AgentIfc.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ConnectMgr.h"
#include "Api/Preferences/Preference.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/SCEPIfc.h"
#include "Common/i18n/UITranslator.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Common/Base/CScopedFd.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Utility/linux/UserFileIdentity.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"

namespace {

// The headend-selection reason of a preference save: it measures again.
const unsigned int kAHSReasonPreferencesSaved = 2;

// Used as a bare name relative to the opened preference directory, so it must not contain a path
// separator.
const char* const kUntrustedServersMarker = "AllowUntrustedServers";
const char* const kMgmtTunnelProfile = "VpnMgmtTunProfile.xml";
}

// The result may be null when no instance exists yet; initPreferences takes that as the sign to
// create one. An instance acquired here has to be given back through releasePreferenceMgr.
void ClientIfcInternal::acquireExistingPreferenceMgr()
{
    m_pPreferenceMgr = PreferenceMgr::acquireInstance();
}

void ClientIfcInternal::releasePreferenceMgr()
{
    if (m_pPreferenceMgr == nullptr) {
        return;
    }
    // The callback goes first, while the instance is still held, so that the manager does not keep
    // a pointer to this object after the release. A failure is logged, and the release goes on.
    const long status = m_pPreferenceMgr->RemovePreferenceUpdateCB(this);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::RemovePreferenceUpdateCB", status);
    }
    // The member is cleared before the instance is let go, so code that runs during the release
    // finds no manager instead of one on its way out.
    PreferenceMgr* held = m_pPreferenceMgr;
    m_pPreferenceMgr = nullptr;
    held->releaseInstance();
}

bool ClientIfcInternal::havePreferenceMgr() const
{
    return m_pPreferenceMgr != nullptr;
}

// Takes one of two ways. An instance already acquired gets this object as a callback and reloads
// its local policy; otherwise one is created with the callback and loads the preferences. If any
// of these steps fails, m_pPreferenceMgr ends up null, and later calls have to cope with that.
void ClientIfcInternal::initPreferences()
{
    if (m_pPreferenceMgr != nullptr) {
        long status = m_pPreferenceMgr->AddPreferenceUpdateCB(this);
        if (status != 0) {
            CAPPLOG_ERROR_RC("PreferenceMgr::AddPreferenceUpdateCB", status);
        } else {
            status = m_pPreferenceMgr->reloadLocalPolicy();
            if (status != 0) {
                CAPPLOG_ERROR_RC("PreferenceMgr::reloadLocalPolicy", status);
            }
        }
        // The status is that of the registration or, if that worked, of the reload. Either failure
        // gives the instance back.
        if (status != 0) {
            releasePreferenceMgr();
        }
    } else {
        PreferenceMgr* pCreated = nullptr;
        long status = PreferenceMgr::createSingletonInstance(pCreated, false, this, VPN_TUNNEL_SCOPE_USER, true,
                                                             std::weak_ptr<IProfilesCB>());
        if (status != 0 || pCreated == nullptr) {
            CAPPLOG_ERROR_RC("PreferenceMgr::createSingletonInstance", status);
        } else {
            // Stored before the load, so that releasePreferenceMgr can take back both the callback
            // and the instance when the load fails.
            m_pPreferenceMgr = pCreated;
            status = m_pPreferenceMgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER);
            if (status != 0) {
                CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferences", status);
                releasePreferenceMgr();
            }
        }
    }

    // A policy that fails to read comes back most restrictive: its bits
    // still count, also when the core let go of its preference manager
    // because of it.
    STATUSCODE status = 0;
    const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", status);
    }
    // The policy bits are only set here, not cleared: a policy without FIPS or strict trust leaves
    // a mode set earlier as it is.
    if (policy.UseFIPSMode()) {
        setOperatingMode(FIPS);
    }
    if (policy.StrictCertTrustMode()) {
        setOperatingMode(StrictMode);
    }
}

// A marker file in the user's preference directory switches BlockUntrustedServers off once and is
// then removed. The work has three steps: look at the marker as the user, change the preference
// outside that identity, and delete the marker as the user again.
void ClientIfcInternal::applyUntrustedServersMarker()
{
    if (m_pPreferenceMgr == nullptr || m_pStoragePath == nullptr) {
        return;
    }
    std::string directory;
    long status = m_pStoragePath->GetPreferencePath(true, CStoragePath::Vpn, "", false, directory);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStoragePath::GetPreferencePath", status);
        return;
    }
    if (!directory.empty() && directory.back() != '/') {
        directory += '/';
    }
    // The joined path serves the log lines only; the file operations go through the directory
    // descriptor and the bare name.
    const std::string path = directory + kUntrustedServersMarker;
    // The marker and its directory are the user's: looked at, judged and
    // removed as the user, and removed from the directory first opened, so
    // that a set-uid run learns nothing and removes nothing through a name
    // the user swaps meanwhile.
    UserFileIdentity::Identity user;
    if (!UserFileIdentity::Lookup(std::string(), user)) {
        return;
    }
    CScopedFd directoryFd;
    bool present = false;
    bool counts = false;
    {
        // The identity is limited to this block, so the preference manager below does not run
        // under it. Only the descriptor and the two flags are carried out.
        const UserFileIdentity::Scope asUser(user);
        if (!asUser.Ok()) {
            return;
        }
        directoryFd.reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        // The lookup runs only when the directory was opened. With AT_SYMLINK_NOFOLLOW a link is
        // described as itself and so fails the regular-file test below.
        present = directoryFd.get() >= 0 &&
                  ::fstatat(directoryFd.get(), kUntrustedServersMarker, &info, AT_SYMLINK_NOFOLLOW) == 0;
        // Only a regular file of this user counts: a link, or a name the user
        // gave someone else's file, must not lower the certificate checks.
        counts = present && S_ISREG(info.st_mode) && info.st_uid == asUser.Uid();
    }
    if (!present) {
        return;
    }
    // The preference changes only in the last of these three cases, but all of them go on to the
    // removal below, so a rejected marker is not judged again at each start once it is gone.
    if (!counts) {
        CAPPLOG_DEBUG(DBG_Warning, "Ignoring %s: not a regular file owned by the user", path.c_str());
    } else if (m_pPreferenceMgr->IsPrefStoredControllablePref(BlockUntrustedServers)) {
        CAPPLOG_DEBUG(DBG_Informational, "%s found; BlockUntrustedServers is the user's stored choice and stays",
                      path.c_str());
    } else {
        // Set and written in one step: a reload beside it cannot leave the
        // file written without the change.
        bool updated = false;
        // The change runs inside the manager's call and uses updated by reference. The flag tells
        // the two failures apart: false means that the update failed, true that the value was set
        // but the save failed.
        status = m_pPreferenceMgr->changeAndSavePreferences(User, [this, &updated]() -> STATUSCODE {
            const STATUSCODE changed =
                m_pPreferenceMgr->updatePreference(BlockUntrustedServers, PreferenceBase::PreferenceDisabled, true);
            updated = changed == 0;
            return changed;
        });
        if (status != 0) {
            CAPPLOG_ERROR_RC(updated ? "PreferenceMgr::savePreferences" : "PreferenceMgr::updatePreference", status);
        } else {
            CAPPLOG_DEBUG(DBG_Warning, "%s found: untrusted servers are no longer blocked", path.c_str());
        }
    }
    TestSeams::PausePoint("untrusted-marker-applied");
    // EPERM is what gets logged when the user's identity cannot be taken and the removal is
    // therefore not tried.
    int err = EPERM;
    {
        const UserFileIdentity::Scope asUser(user);
        if (asUser.Ok()) {
            // errno is copied at once, because the end of the scope may make system calls that
            // change it.
            err = ::unlinkat(directoryFd.get(), kUntrustedServersMarker, 0) == 0 ? 0 : errno;
        }
    }
    if (err != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to delete %s: errno %d", path.c_str(), err);
    }
}

// Needs a manager that is already held, as the pointer is used without a test; havePreferenceMgr()
// tells whether there is one. The management profile is loaded at machine scope, not for a user.
bool ClientIfcInternal::loadManagementPreferences()
{
    const long status = m_pPreferenceMgr->loadPreferences("", kMgmtTunnelProfile, false, VPN_TUNNEL_SCOPE_MACHINE);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferences", status);
        return false;
    }
    return true;
}

// Every doubt counts as not enabled: no manager, an invalid id or a failed read. The first two
// return without a log line, so a false result does not prove that the preference was read.
bool ClientIfcInternal::isPreferenceEnabled(int prefId, const char* name)
{
    const PreferenceId id = static_cast<PreferenceId>(prefId);
    if (m_pPreferenceMgr == nullptr || !PreferenceBase::isValidPreference(id)) {
        return false;
    }
    std::string value;
    const long status = m_pPreferenceMgr->getPreferenceValue(id, value);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "%s", name);
        return false;
    }
    return value == PreferenceBase::PreferenceEnabled;
}

void ClientIfcInternal::checkPreferenceMgrLeak()
{
    // Each acquisition has to be matched by a releaseInstance. The check is therefore useful only
    // after the holders have let go; called earlier, it reports instances that are rightly in use.
    const unsigned int count = PreferenceMgr::GetAcquisitionCount();
    if (count != 0) {
        CAPPLOG_DEBUG(DBG_Error, "PreferenceMgr instance leak, acquisition count is %d", static_cast<int>(count));
    }
}

// ---- the preferences bridge

VPN_TUNNEL_SCOPE ClientIfcInternal::preferenceScope()
{
    return isOperatingMode(Management) ? VPN_TUNNEL_SCOPE_MACHINE : VPN_TUNNEL_SCOPE_USER;
}

void ClientIfcInternal::OnLoadPreferencesComplete()
{
    // In management mode neither the refresh hint nor the enrollment request below applies.
    if (isOperatingMode(Management)) {
        return;
    }
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Received when API service not ready.");
    } else {
        // The hint makes the user interface read its preferences again. A shut-down event manager
        // stops only the hint, not the enrollment check that follows.
        setWMHint(REFRESHPREFS, REASONUNKNOWN);
    }

    // The connection manager is asked with the enrollment lock free: the
    // manager's lock comes first.
    if (informedAgentOfSCEP() || mo_ConnectMgr == nullptr || m_pSCEPIfc == nullptr ||
        getCurrentState() != CONNECTED || !mo_ConnectMgr->ShouldAutoSCEPEnroll(true)) {
        return;
    }
    informAgentOfAutoScep(mo_ConnectMgr->getConnectHost());
}

void ClientIfcInternal::informAgentOfAutoScep(std::string host)
{
    CAutoLock guard(m_clientIfcInformAgentOfSCEPLock);
    // Tested again under the lock: two threads can both pass the caller's earlier check, and the
    // second must not send the request again.
    if (m_bInformedAgentOfSCEP) {
        return;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Informing Agent legacy auto SCEP should be performed");
    const long status = m_pSCEPIfc != nullptr ? m_pSCEPIfc->InformAgentLegacyRequest(host)
                                              : static_cast<long>(SCEPIFC_ERROR_BAD_IPC_MESSAGE);
    if (status != 0) {
        // Tried again at the next connected state or preference load; the
        // caller's other work still runs.
        CAPPLOG_ERROR_RC("SCEPIfc::InformatAgentManualRequest", status);
        return;
    }
    // Set only after the agent took the request. Setting it earlier would block the later attempts
    // after a failure.
    m_bInformedAgentOfSCEP = true;
}

// The core overrides no preference: the answer is false for every id, and OverridePreferenceValue
// leaves the passed value untouched.
bool ClientIfcInternal::IsPreferenceOverridable(PreferenceId)
{
    return false;
}

void ClientIfcInternal::OverridePreferenceValue(PreferenceId, std::string&, bool& overridden)
{
    overridden = false;
}

void ClientIfcInternal::RefreshPreferences()
{
    if (m_pPreferenceMgr == nullptr) {
        return;
    }
    // Loads the current profile again at the scope that fits the operating mode: machine for
    // management, otherwise user. A failure is logged and not reported to the caller.
    const long status =
        m_pPreferenceMgr->loadPreferences("", m_pPreferenceMgr->getCurrentProfile(), false, preferenceScope());
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "PreferenceMgr::loadPreferences", status, "refresh");
    }
}

// Works in two passes, first collecting and then deleting. Deleting during the walk would free
// preferences that the sorted list still points to.
void ClientIfcInternal::removeNonEditable(PreferenceInfo& prefs)
{
    PrefWithDepthList sorted;
    prefs.getAllPreferencesSorted(sorted);
    std::vector<PreferenceId> topLevels;
    for (const auto& entry : sorted) {
        const Preference* pPref = entry.first;
        if (pPref == nullptr || pPref->getPromptEntry() == nullptr) {
            CAPPLOG_DEBUG(DBG_Warning, "NULL pointer.");
            // An entry without a preference or a prompt cannot be judged, so it does not cause a
            // removal.
            continue;
        }
        const PromptType type = pPref->getPromptEntry()->getPromptType();
        // Combos and check boxes are the types a user can edit here; any other type condemns the
        // top-level preference above it.
        if (type == Prompt_Combo || type == Prompt_CheckBox) {
            continue;
        }
        // The whole top-level preference goes: a user interface shows a
        // subtree as one unit.
        PreferenceId top = pPref->getPreferenceId();
        // Climbs until there is no parent. If C lies under B and B under A, top goes from C to B
        // to A and stops there, because A's parent is UnknownPreference.
        for (PreferenceId parent = PreferenceBase::getParentId(top); parent != UnknownPreference;
             parent = PreferenceBase::getParentId(top)) {
            top = parent;
        }
        // Several children can lead to the same top-level preference. It is noted once, so the
        // second pass does not try to delete it again.
        if (std::find(topLevels.begin(), topLevels.end(), top) == topLevels.end()) {
            topLevels.push_back(top);
        }
    }
    for (PreferenceId top : topLevels) {
        prefs.removeAndDeletePreference(top, false);
    }
}

PreferenceInfo& ClientIfcInternal::getPreferences()
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "API service not ready.");
    }
    // Every call starts a new set. Unsaved edits are lost, and references returned by an earlier
    // call become invalid.
    mo_EditablePrefs.reset(new PreferenceInfo());
    if (m_pPreferenceMgr == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getPreferenceInfo", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
        notice("Unable to proceed. Error getting preferences.", MsgType_Error, false, false, false, false);
        // The caller gets a reference, so a failure is answered with an empty set and the notice
        // instead of a null result.
        return *mo_EditablePrefs;
    }
    long status = m_pPreferenceMgr->getPreferenceInfo(UserAndGlobal, *mo_EditablePrefs);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getPreferenceInfo", status);
        notice("Unable to proceed. Error getting preferences.", MsgType_Error, false, false, false, false);
    }
    // Runs even after a failed read, on whatever the manager filled in, so that a partial set is
    // filtered as well.
    removeNonEditable(*mo_EditablePrefs);

    // A policy that fails to read comes back most restrictive, strict trust
    // included.
    const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", status);
    }
    // Any one of the three conditions takes the choice away from the user. As the preference is
    // then missing from the set, savePreferences skips it and its stored value stays.
    if (isOperatingMode(AlwaysOnVpn) || isOperatingMode(StartBeforeLogon) || policy.StrictCertTrustMode()) {
        mo_EditablePrefs->removeAndDeletePreference(BlockUntrustedServers, false);
    }
    return *mo_EditablePrefs;
}

// Returns the set being edited, or a new empty one, and does not load values. Callers that need
// the current preferences have to call getPreferences first.
PreferenceInfo& ClientIfcInternal::editablePreferences()
{
    if (mo_EditablePrefs == nullptr) {
        mo_EditablePrefs.reset(new PreferenceInfo());
    }
    return *mo_EditablePrefs;
}

// Saves in two stages, first the user's file and then the global preferences through the agent,
// and returns true only when both succeed. After a failure the editable set is kept, so the
// application can try again with the same edits.
bool ClientIfcInternal::savePreferences()
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return false;
    }
    if (m_pPreferenceMgr == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::savePreferences", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
        return false;
    }
    // The values are set and the user's file written in one step under the
    // manager's lock: a reload beside it would otherwise replace the file
    // object between the two and the write would lack the user's changes.
    // Without an editable set there is nothing the user changed: the files
    // are written as they are. The notice waits until the lock is let go.
    bool listed = true;
    long status = m_pPreferenceMgr->changeAndSavePreferences(User, [this, &listed]() -> STATUSCODE {
        // The loop runs over a fresh list from the manager and looks up each id in the edited set.
        // Preferences that getPreferences removed are not found there; they are logged and keep
        // their values.
        PreferenceInfo current;
        const long listStatus = m_pPreferenceMgr->getPreferenceInfo(UserAndGlobal, current);
        if (listStatus != 0) {
            CAPPLOG_ERROR_RC("PreferenceMgr::getPreferenceInfo", listStatus);
            // A failed listing does not stop the save. The flag carries the failure out of the
            // callback, so that the notice can be given after the lock is let go.
            listed = false;
        }
        for (Preference* pPref : current.getAllPreferences()) {
            const PreferenceId id = pPref->getPreferenceId();
            const std::string name = PreferenceBase::getPreferenceNameFromId(id);
            Preference* pEdited = nullptr;
            if (mo_EditablePrefs == nullptr || !mo_EditablePrefs->getPreference(id, pEdited)) {
                CAPPLOG_RC(DBG_Warning, "PreferenceMgr::getPreference", PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND,
                           "Preference '%s'", name.c_str());
                continue;
            }
            const long updated = m_pPreferenceMgr->updatePreference(id, pEdited->getPreferenceValue(), false);
            // One rejected value is logged, and the remaining ones are still applied.
            if (updated != 0) {
                CAPPLOG_RC(DBG_Warning, "PreferenceMgr::updatePreference", updated, "Preference '%s'", name.c_str());
            }
        }
        // Reports success even when the listing or single updates failed, so that the manager goes
        // on to write the file.
        return PREFERENCEMGR_SUCCESS;
    });
    if (!listed) {
        notice("Unable to proceed. Error getting preferences.", MsgType_Error, false, false, false, false);
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::savePreferences", status);
        UITranslator translator;
        notice(translator.translate(UITranslator::ErrorSavingPreferences), MsgType_Error, false, false, false,
               false);
        return false;
    }

    // The guard tells the user once that the service is out of reach; the
    // request still runs, so that every failed save tells its own notice.
    agentReachable(false);
    // By now the user's file has been written. A failure here returns false, but that part of the
    // save is not undone.
    if (mo_AgentIfc == nullptr || !mo_AgentIfc->saveGlobalPreferences()) {
        CAPPLOG_ERROR_RC("AgentIfc::saveGlobalPreferences", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    handleAHSPreferences(kAHSReasonPreferencesSaved);
    // The edits are stored, so the set is dropped. References from getPreferences or
    // editablePreferences must not be used after a successful save.
    mo_EditablePrefs.reset();
    return true;
}

// Loads the named profile, rebuilds the editable set from it and saves the result. Each step
// depends on the one before, so the first failing load or save ends the call with false.
bool ClientIfcInternal::syncProfileChange(const std::string& profileName)
{
    CAPPLOG_DEBUG(DBG_Informational, "Syncing profile changes");
    if (m_pPreferenceMgr == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferences", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
        return false;
    }
    const long status = m_pPreferenceMgr->loadPreferences("", profileName, false, preferenceScope());
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferences", status);
        return false;
    }
    // Replaces the editable set with the values just loaded. Without this, savePreferences would
    // write values from before the profile change; edits still pending at this point are
    // discarded.
    getPreferences();
    if (!savePreferences()) {
        CAPPLOG_DEBUG(DBG_Error, "Save preferences failed.");
        return false;
    }
    return true;
}

// Only logs a failure, for callers that handle a null result themselves; getProfileMgr adds the
// notice to the user. The shared pointer keeps the returned object alive for as long as the caller
// holds it.
std::shared_ptr<const ProfileMgr> ClientIfcInternal::hostProfiles()
{
    std::shared_ptr<const ProfileMgr> pProfileMgr;
    const long status = m_pPreferenceMgr != nullptr ? m_pPreferenceMgr->getProfileMgr(pProfileMgr)
                                                    : static_cast<long>(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    if (status != 0 || pProfileMgr == nullptr) {
        // A call that succeeds but yields no object is treated as a failure and logged as a null
        // pointer, so the log does not show a success code as the error.
        CAPPLOG_ERROR_RC("PreferenceMgr::getProfileMgr", status != 0 ? status : GLOBAL_ERROR_NULL_POINTER);
        return nullptr;
    }
    return pProfileMgr;
}

// Returns the parsed user file as const. Changes have to go through changeUserPreferences, which
// leaves them to the manager.
std::shared_ptr<const UserPreferences> ClientIfcInternal::userPreferencesFile()
{
    std::shared_ptr<const UserPreferences> pFile;
    const long status = m_pPreferenceMgr != nullptr ? m_pPreferenceMgr->getParsedPreferenceFile(User, pFile)
                                                    : static_cast<long>(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    if (status != 0 || pFile == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getParsedPreferenceFile", status != 0 ? status : GLOBAL_ERROR_NULL_POINTER);
        return nullptr;
    }
    return pFile;
}

std::shared_ptr<const ProfileMgr> ClientIfcInternal::getProfileMgr()
{
    std::shared_ptr<const ProfileMgr> pProfileMgr = hostProfiles();
    if (pProfileMgr == nullptr) {
        notice("Unable to proceed. Unexpected error occurred.", MsgType_Error, false, false, false, false);
    }
    return pProfileMgr;
}

// The variant for work the user has asked for: a null result has already been explained by a
// notice, so callers need not raise another.
std::shared_ptr<const UserPreferences> ClientIfcInternal::getUserPreferences()
{
    std::shared_ptr<const UserPreferences> pFile = userPreferencesFile();
    if (pFile == nullptr) {
        notice("Unable to proceed. Unexpected error occurred.", MsgType_Error, false, false, false, false);
    }
    return pFile;
}

// The manager applies the callback to the user's file. Without a manager the callback is not run,
// and the user gets the same notice as for a failed change.
bool ClientIfcInternal::changeUserPreferences(const std::function<void(UserPreferences&)>& change)
{
    const long status = m_pPreferenceMgr != nullptr ? m_pPreferenceMgr->changePreferenceFile(User, change)
                                                    : static_cast<long>(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::changePreferenceFile", status);
        notice("Unable to proceed. Unexpected error occurred.", MsgType_Error, false, false, false, false);
        return false;
    }
    return true;
}

// ---- the interface's own acquisition

void ClientIfcData::acquirePreferenceMgr()
{
    // This acquisition is separate from the core's and counts on its own, so it needs its own
    // releasePreferenceMgr. A null result is only logged here, and users of the pointer must test
    // it.
    m_pPreferenceMgr = PreferenceMgr::acquireInstance();
    if (m_pPreferenceMgr == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Preference Manager instance has not been created as required.");
    }
}

void ClientIfcData::releasePreferenceMgr()
{
    // The test makes a second call harmless, so one acquisition is not given back twice.
    if (m_pPreferenceMgr != nullptr) {
        PreferenceMgr* held = m_pPreferenceMgr;
        m_pPreferenceMgr = nullptr;
        held->releaseInstance();
    }
}
