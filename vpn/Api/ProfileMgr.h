#pragma once
// The VPN profiles of one tunnel scope: every profile file in the scope's
// profile directory, loaded with the profile reader, its host entries indexed
// by lower-cased name and address and its ClientInitialization section kept
// per file and merged into default settings. It answers the questions the
// client asks about hosts (list, entry, address, name, profile file,
// protocol, settings, membership of a URL).
//
//   ProfileMgr profiles(std::weak_ptr<IProfilesCB>(), VPN_TUNNEL_SCOPE_USER);
//   bool changed = false;
//   profiles.loadProfiles(changed);           // rescan; reloads only on change
//   HostProfile entry = profiles.getHostProfile("Head office");
//
// A rescan reloads every file when a file was added or removed or a file's
// modification time (seconds) changed; otherwise it keeps what is loaded. A
// file that cannot be read or parsed is logged and skipped while the others
// load; it counts as changed once its mode, owner, content or inode changes.
// Duplicate host names (ignoring case) keep the first definition.
//
// No lock: the preference manager hands it out as a shared snapshot that is
// never changed once handed out (every lookup is const); a rescan that finds
// the files changed builds a new manager, and a reader's snapshot, with the
// settings and entries it points into, lives as long as the reader holds it.
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

#include "Api/HostEntry.h"
#include "Api/IProfilesCB.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "ProtocolTypes.h"
#include "VpnTunnelScope.h"
#include "errors/PROFILEMGRErrors.h"

class URL;

class ProfileMgr {
public:
    // The only profile file of the machine scope.
    static const std::string MgmtTunnelProfileName;  // "VpnMgmtTunProfile.xml"

    // Scans and loads at once; a failure is logged and the object is still
    // usable.
    ProfileMgr(const std::weak_ptr<IProfilesCB>& wpProfilesCB, VPN_TUNNEL_SCOPE eVpnTunnelScope);
    virtual ~ProfileMgr();
    ProfileMgr(const ProfileMgr&) = delete;
    ProfileMgr& operator=(const ProfileMgr&) = delete;

    // The scope's profile directory with a trailing "/"; empty without the
    // storage-path service.
    static std::string getProfileDir(VPN_TUNNEL_SCOPE eVpnTunnelScope);
    // Full paths of the scope's profile files in directory-listing order;
    // empty for a missing or unreadable directory.
    static std::list<std::string> getProfileList(VPN_TUNNEL_SCOPE eVpnTunnelScope);

    // Rescans in place; bProfilesHaveUpdates tells whether the loaded data
    // were replaced. A file that cannot be read or parsed is logged and
    // skipped (the others load); it counts as changed again only when it
    // changes. Answers 0.
    long loadProfiles(bool& bProfilesHaveUpdates);
    // The same scan for a manager shared as a snapshot, which is never
    // changed: the callback hears of it once, and the answer is null when
    // this manager still holds what the files hold, else a new manager
    // loaded as this one would have reloaded (the same log lines, a first
    // load only when this one never loaded).
    std::shared_ptr<const ProfileMgr> rescan(bool& bProfilesHaveUpdates) const;
    // A copy of this manager in which `change` has been applied to the
    // preferences of the named profile (its settings as
    // getHostInitSettings(profile, true) finds them: the merged defaults for
    // an empty name or one not loaded). Null when the change answers false.
    // This manager is not changed: a value changed in a shared manager is
    // changed in a copy that takes its place.
    typedef std::function<bool(PreferenceInfo&)> PreferencesChange;
    std::shared_ptr<const ProfileMgr> withChangedPreferences(const std::string& profile,
                                                             const PreferencesChange& change) const;
    void unloadProfiles();
    // Deletes every other profile file of the scope (compared by entry name)
    // and reloads. A name that carries a directory is refused.
    void enforceSingleAlwaysOnProfile(const std::string& preservedProfile);

    std::list<std::string> getHosts() const { return msl_HostList; }
    std::list<HostEntry> getHostEntries() const { return msl_HostListEntries; }
    // A copy of the entry of that name (ignoring case); for a host no profile
    // defines, a fresh entry named as passed, not from a profile.
    HostProfile getHostProfile(const std::string& host) const;
    // The entry's address, or the name itself.
    std::string GetHostAddressFromName(const std::string& name) const;
    ConnectProtocolType getProtocolType(const std::string& host) const;
    // The name of the first entry (load order) using the address with that
    // protocol (any protocol for PROTOCOL_TYPE_UNKNOWN); empty when none /
    // the address itself when none.
    std::string getHostNameOrEmtpyFromAddress(const std::string& address, ConnectProtocolType protocol) const;
    std::string GetHostNameFromAddress(const std::string& address, ConnectProtocolType protocol) const;
    // Full path of the profile defining the host (a name, an address or a
    // URL with a group path); empty when none.
    std::string getProfileNameFromHost(const std::string& host) const;
    // The settings of a profile (bIsProfile: `name` is a profile file name,
    // looked up in the scope's own directory) or of the profile defining a
    // host; the merged defaults when there is none. Never null; owned here.
    const HostInitSettings* getHostInitSettings(const std::string& name, bool bIsProfile) const;
    bool IsHostInProfile(const URL& host) const;
    long GetHostProfileFromList(const std::list<const HostProfile*>* pList, const std::string& hostAddress,
                                ConnectProtocolType protocol, const HostProfile*& rpHostProfile) const;
    long GetProfileNameFromAddress(const std::string& hostAddress, ConnectProtocolType protocol,
                                   std::string& profileName) const;

    // Read in place; valid while the caller holds this manager.
    const std::list<HostProfile>& getCompleteHostProfileList() const { return ml_CompleteHostProfileList; }
    const std::map<std::string, std::unique_ptr<std::list<const HostProfile*>>>& getFileHostProfileLists() const
    {
        return msm_FileToHostProfileListMap;
    }
    const std::list<std::string>& getCompleteHostList() const { return ml_CompleteHostList; }
    const std::list<std::string>& getCompleteLoadBalancingHostList() const { return ml_CompleteLoadBalancingHostList; }
    // The loaded profile files, in path order.
    std::list<std::string> getLoadedProfiles() const;

private:
    // The reload of `previous` that its rescan found stale: it starts empty
    // and scans `files`.
    ProfileMgr(const ProfileMgr& previous, const std::list<std::string>& files, bool& bProfilesHaveUpdates);
    // A deep copy: every entry and settings object its own, the lists
    // pointing into the copy.
    struct DeepCopy {};
    ProfileMgr(const ProfileMgr& other, DeepCopy);
    // The settings getHostInitSettings(name, true) answers, without its log
    // line; never null.
    HostInitSettings* profileSettings(const std::string& name);
    // Tells the profiles callback that a scan starts.
    void notifyLoading() const;
    // Whether a scan of these files would replace what is loaded.
    bool isStale(const std::list<std::string>& files) const;
    // A scan's work after the callback was told and the files listed.
    long scanFiles(const std::list<std::string>& files, bool& bProfilesHaveUpdates);
    static void logNoProfile();
    // Everything unloadProfiles drops but the merged defaults, which it
    // starts afresh.
    void dropLoaded();
    bool haveProfilesChanged(std::list<std::string> files) const;
    bool loadProfile(const std::string& path);
    void mergeDefaultHostInitSettings();
    // Lets the user control server selection in every profile when the
    // merged defaults do; done at load, so lookups change nothing.
    void grantServerSelectionControl();
    static void eliminateInvalidHosts(std::list<std::string>& hosts);
    // Sorts the hosts after the first `known` ones (which are sorted, unique
    // and valid) into them, dropping the duplicates and, each once with its
    // log line in sorted order, the texts that are no URL.
    static void sortUniqueValid(std::list<std::string>& hosts, size_t known);
    // Applies the operation to every profile file of the scope whose entry
    // name differs from `preserved`; counts the successes.
    unsigned int deleteOtherProfiles(const std::string& preserved);
    // The first entry registered for the lower-cased address.
    const HostProfile* findByAddress(const std::string& address, ConnectProtocolType protocol) const;

    bool mb_FirstLoad = true;
    const std::weak_ptr<IProfilesCB> m_wpProfilesCB;
    const VPN_TUNNEL_SCOPE me_VpnTunnelScope;
    HostInitSettings mo_DefaultHostInitSettings;
    std::map<std::string, std::string> msm_HostFileMap;
    // Owns the entries the reader made; the address lists point into it.
    std::map<std::string, std::unique_ptr<HostProfile>> msm_HostProfileMap;
    std::map<std::string, std::unique_ptr<HostInitSettings>> msm_FileInitMap;
    std::map<std::string, time_t> msm_FileTimeMap;
    // What tells a repaired file from one left as it was: any change of
    // content, mode or owner moves the change time, a file put in its place
    // has another inode, and a write completed within the same second
    // changes the size or the nanoseconds.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec changed{};
        bool operator==(const FileStamp& other) const;
    };
    // The file's stamp, or the link's own for a link that leads nowhere;
    // false when there is neither.
    static bool skippedFileStamp(const std::string& path, FileStamp& rStamp);
    // Files skipped at the last load, as they were then.
    std::map<std::string, FileStamp> msm_SkippedFileStamps;
    std::map<std::string, std::unique_ptr<std::list<const HostProfile*>>> msm_HostAddressToProfileListMap;
    // Each file's list points at that file's own copies of its entries,
    // held in msm_FileHostProfileCopies under the same path.
    std::map<std::string, std::unique_ptr<std::list<const HostProfile*>>> msm_FileToHostProfileListMap;
    std::map<std::string, std::list<std::unique_ptr<HostProfile>>> msm_FileHostProfileCopies;
    std::list<std::string> msl_HostList;
    std::list<std::string> ml_CompleteHostList;
    std::list<std::string> ml_CompleteLoadBalancingHostList;
    std::list<HostProfile> ml_CompleteHostProfileList;
    std::list<HostEntry> msl_HostListEntries;
};
