#pragma once
// The process-wide authority on the current value of every preference. It
// owns the three sources of values and combines them with the user's file
// first, then the global file, then the settings of the profile in use (which
// start from the built-in defaults). A file's value survives a load only where
// the profile lets the user control the preference, and every change is
// checked against the profile again. It also holds the one reader of the
// local policy file, whose caching restrictions it hands to the files.
//
//   CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
//   std::string value;
//   if (prefs && prefs->getPreferenceValue(AuthenticationTimeout, value) == 0) { ... }
//
// Any thread may call it. Locks: the static instance lock guards the instance
// and its holder count; the manager lock (recursive) guards all instance
// state; the callback lock guards the set of update callbacks and is held
// through each callback pass. Order: instance lock before manager lock,
// callback lock before manager lock, callback lock before instance lock (a
// callback may acquire the instance, so the last release destroys it after
// letting go of the instance lock). The manager lock is never held while a
// callback runs. A load on another thread replaces the files and the profile
// manager, so they are handed out only as shared snapshots that stay alive
// while a reader holds them, never as raw pointers. Snapshots are for
// reading: a file is changed only through changePreferenceFile, on the file
// in force, and a reload hands what was set but not stored yet on to the
// file that replaces it; the profile manager handed out is never changed (an
// override of one of its values puts a changed copy in its place).
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "Api/IPreferenceUpdateCB.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Base/CManualLock.h"
#include "PreferenceTypes.h"
#include "ProtocolTypes.h"
#include "StatusCode.h"
#include "VpnTunnelScope.h"
#include "errors/PREFERENCEMGRErrors.h"

class CNetworkList;
class HostProfile;
class IProfilesCB;
class LocalQVPolicyInfo;
class Preference;
class PreferenceInfo;
class ProfileMgr;
class UserPreferences;
class XmlLocalQVPolMgr;

typedef std::set<IPreferenceUpdateCB*> UpdateCBPtrSet;

class PreferenceMgr {
public:
    // Makes the one instance with a holder count of 1 and, unless skipped,
    // loads the preferences of the scope's default profile. An instance that
    // exists already: PREFERENCEMGR_ERROR_ALREADY_INITIALIZED.
    static STATUSCODE createSingletonInstance(PreferenceMgr*& rpPreferenceMgr, bool bPrivilegedMode,
                                              IPreferenceUpdateCB* pUpdateCB, VPN_TUNNEL_SCOPE eVpnTunnelScope,
                                              bool bSkipLoadPreferences,
                                              const std::weak_ptr<IProfilesCB>& wpProfilesCB);
    // The instance with one more holder, or null.
    static PreferenceMgr* acquireInstance();
    // Drops one holder; the last one destroys the instance.
    void releaseInstance();
    static unsigned int GetAcquisitionCount();

    STATUSCODE AddPreferenceUpdateCB(IPreferenceUpdateCB* pUpdateCB);
    STATUSCODE RemovePreferenceUpdateCB(IPreferenceUpdateCB* pUpdateCB);

    // (Re)loads the sources for a user (empty: the current user) and a profile
    // file name (empty: the default settings). Without force, nothing is
    // reloaded when the user and profile are the same and the profile files
    // did not change.
    STATUSCODE loadPreferences(const std::string& user, const std::string& profile, bool bForcedReload,
                               VPN_TUNNEL_SCOPE eVpnTunnelScope);
    // Loads the preferences of the profile that lists the host; a rescan that
    // finds changed profiles reloads.
    STATUSCODE loadPreferencesForHost(const std::string& hostName, VPN_TUNNEL_SCOPE eVpnTunnelScope);
    // Rereads the local policy file and reloads everything.
    STATUSCODE reloadLocalPolicy();

    // The effective preference's value: user file, global file, profile.
    STATUSCODE getPreferenceValue(PreferenceId prefId, std::string& prefValue);
    // The effective preference's value and one of its attributes, copied
    // under the lock a reload takes: a Preference* handed out by
    // getPreference is freed by the next reload on another thread.
    STATUSCODE getPreferenceCopy(PreferenceId prefId, std::string& rValue, PreferenceAttribute attribute,
                                 bool& rbAttribute);
    // The proxy host and port stored in the global file, read under the
    // same lock; both empty when the global file is not loaded.
    void getStoredProxy(std::string& rHost, std::string& rPort);
    // The parsed file of the scope (Global or User) and the profile manager
    // now in force, as snapshots for reading: a reload replaces them and a
    // snapshot keeps the one it took alive.
    STATUSCODE getParsedPreferenceFile(PreferenceScope scope, std::shared_ptr<const UserPreferences>& rspUserPrefs);
    STATUSCODE getProfileMgr(std::shared_ptr<const ProfileMgr>& rspProfileMgr);
    // The one way to change a file: the change runs on the file of the scope
    // (Global or User) in force now, under the manager lock, so a reload on
    // another thread neither replaces it halfway nor reads the file without
    // it, and whatever the change stores is what the file now holds. The
    // change may set values and store them (a store waited for here is one
    // a reader of the file waits for anyway); it must not load preferences
    // or wait for another thread. A file not loaded: logged,
    // PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED
    // (or PREFERENCEMGR_ERROR_UNEXPECTED for another scope), and the change
    // does not run.
    typedef std::function<void(UserPreferences&)> FileChange;
    STATUSCODE changePreferenceFile(PreferenceScope scope, const FileChange& change);
    // The profile that names a host, read under the lock a profile reload
    // holds (the manager's thread reloads while the application asks).
    std::string profileNameFromHost(const std::string& host);
    // The local policy in force: every reader of the policy takes it here.
    // With a preference manager, a copy of the policy it loaded; without one,
    // the policy file read afresh (rStatus PREFERENCEMGR_ERROR_NO_INSTANCE).
    // While the file fails to read, rStatus is
    // PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED and the policy handed out
    // is the most restrictive one.
    static LocalQVPolicyInfo LocalPolicyInForce(STATUSCODE& rStatus);

    std::string getCurrentProfile();
    // Keeps only the file-name part of profile.
    void setCurrentProfile(const std::string& profile);
    VPN_TUNNEL_SCOPE GetVpnTunnelScope();
    bool FipsModeModifiedOnDisk();

    // Changes and listings (PreferenceMgrChanges.cpp).
    // Sets a value in the file(s) of the preference's scope, in memory only;
    // the profile must let the user control the preference, and a value the
    // preference refuses is an error.
    STATUSCODE updatePreference(PreferenceId prefId, const std::string& prefValue, bool bForceUpdate);
    // Writes one file's controllable preferences.
    STATUSCODE savePreferences(PreferenceScope scope);
    // A change of controllable values and the write of the file of `scope`
    // as one step under the manager lock: a reload on another thread comes
    // wholly before or after it, so the file written holds every value the
    // change set, and the success reported is that of this write. `change`
    // runs first (it may call updatePreference and the listings, which take
    // the lock again); a status other than success from it writes nothing
    // and is returned. The write is savePreferences(scope). The change must
    // not load preferences, call back into the application or wait for
    // another thread.
    typedef std::function<STATUSCODE()> PreferenceChange;
    STATUSCODE changeAndSavePreferences(PreferenceScope scope, const PreferenceChange& change);
    // Adds to rPrefs the preferences the profile lets the user control and
    // shows, with their effective values, in the profile's order.
    STATUSCODE getPreferenceInfo(PreferenceScope scope, PreferenceInfo& rPrefs);
    bool IsPrefStoredControllablePref(PreferenceId prefId);
    STATUSCODE getAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId prefId, std::string& prefValue);
    STATUSCODE setAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId prefId,
                                           const std::string& prefValue);

    // Settings derived from preferences (PreferenceMgrDerived.cpp).
    STATUSCODE GetSupportedIPProtocols(ADDR_FAMILY& rPrimaryProtocol, ADDR_FAMILY& rSecondaryProtocol,
                                       bool& rbIPv6PrefReplaced, bool& rbIPv6PrefRemoved);
    void GetAlwaysOnPreferences(bool& rbConnectFailureOpen, bool& rbApplyLastVPNLocalResourceRules,
                                bool& rbAllowCaptivePortalRemediation, unsigned long& ruiCaptivePortalTimeout,
                                std::list<std::string>& rAllowedHostNames, CNetworkList& rAllowedNetworks);
    // The host entry's pins, then the profile's, when the profile turns
    // pinning on; host names are compared without regard to case.
    std::list<std::string> GetCertificatePins(const std::string& rtstrHostAddress,
                                              ConnectProtocolType eProtocolType);
    std::string GetAdministrativeDomain();

    // Where the answer whether this host carries IPv6 comes from; null puts
    // back the system's answer.
    typedef bool (*IPv6SupportCheck)();
    void SetIPv6SupportCheck(IPv6SupportCheck pCheck);

    PreferenceMgr(const PreferenceMgr&) = delete;
    PreferenceMgr& operator=(const PreferenceMgr&) = delete;

    friend class PreferenceMgrInspector;  // tests break a source on purpose

    static const std::string EmptyString;

private:
    PreferenceMgr(const std::weak_ptr<IProfilesCB>& wpProfilesCB, bool bPrivilegedMode,
                  IPreferenceUpdateCB* pUpdateCB, VPN_TUNNEL_SCOPE eVpnTunnelScope);
    ~PreferenceMgr();

    // Copies the former per-user file into the current place when that is
    // still empty.
    void copyLegacyUserPreferences();
    void replaceProfileMgr(VPN_TUNNEL_SCOPE eVpnTunnelScope);
    // Rescans the profile files; a change puts a freshly loaded profile
    // manager in place of the one readers may hold.
    void rescanProfiles(bool& rbProfilesHaveUpdates);
    // Drops from the file every preference the profile (srcPrefs) does not
    // let the user control.
    STATUSCODE mergePreferences(const PreferenceInfo& srcPrefs, UserPreferences& destFile);
    void applyUserValuesToGlobal();
    // Hands what the replaced file object (may be null) set and did not
    // store on to the object that reads the same file in its place.
    static void takePending(const UserPreferences* pReplaced, UserPreferences& file);
    // The file object of the scope in force, for the manager's own use under
    // its lock; a missing one is logged naming pCaller.
    STATUSCODE heldFile(PreferenceScope scope, const char* pCaller, UserPreferences*& rpFile);
    void runUpdateCallbacks();
    void logAllPreferences();
    // The profile's preferences now in force, read only: the profile
    // manager is shared. Null without a profile manager.
    const PreferenceInfo* profilePreferences();
    // Whether the profile lets the user change the preference; logs and
    // answers the refusal otherwise.
    STATUSCODE checkUserControl(PreferenceId prefId, const Preference*& rpProfilePref);
    STATUSCODE addToFile(PreferenceScope fileScope, PreferenceId prefId, const std::string& prefValue,
                         const Preference& profilePref);
    bool ipv6Supported();
    // The manager's copy of the local policy (LocalPolicyInForce), loaded on
    // first need; a policy file that fails to read keeps failing here.
    LocalQVPolicyInfo getLocalPolicyInfo(STATUSCODE& rStatus);
    // Whether a file object (may be null) holds the preference; looked up
    // under the file's own lock.
    static bool fileHolds(UserPreferences* pFile, PreferenceId prefId, Preference*& rpPref);
    // Where the effective value of a preference comes from.
    enum class PreferenceSource { UserFile, GlobalFile, Profile };
    // The effective preference object, for the manager's own use under its
    // lock: a reload frees it. Read only: a change goes to its source
    // (applyOverride).
    STATUSCODE getPreference(PreferenceId prefId, const Preference*& rpPref, PreferenceSource* pSource = nullptr);
    // Sets an update callback's value on the source that supplies the
    // effective preference now; false when it refuses the value.
    bool applyOverride(PreferenceId prefId, const std::string& value);
    // The first entry of the list for the protocol whose address, or one of
    // whose backup servers, has this host part, compared without case.
    static const HostProfile* findHostForPins(const std::list<const HostProfile*>& entries,
                                              const std::string& hostAddress, ConnectProtocolType eProtocolType);

    std::weak_ptr<IProfilesCB> m_wpProfilesCB;
    // Released by the destructor, under m_prefInfoLock, in this order.
    std::shared_ptr<const ProfileMgr> mo_ProfileMgr;
    std::shared_ptr<UserPreferences> mo_GlobalPrefs;
    std::shared_ptr<UserPreferences> mo_UserPrefs;
    UpdateCBPtrSet m_UpdateCBPtrSet;
    std::unique_ptr<XmlLocalQVPolMgr> mo_XmlLocalQVPolMgr;
    bool mb_PrivilegedMode;
    VPN_TUNNEL_SCOPE me_VpnTunnelScope;
    std::string ms_user;
    std::string ms_profile;
    IPv6SupportCheck m_pIPv6SupportCheck;
    CManualLock m_prefInfoLock;
    CManualLock m_preferenceUpdateCBLock;

    static PreferenceMgr* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;
    static CManualLock sm_instanceLock;
};
