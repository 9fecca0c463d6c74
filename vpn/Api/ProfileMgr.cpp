/*
 * Loads the XML profiles of one tunnel scope, indexes their hosts by name, address and file, and
 * merges their settings into a default set that answers when no profile fits. A scan compares the
 * directory with what is loaded, reloads the files if they differ, merges the defaults and then
 * hands out server selection control. loadProfiles does this in place, while rescan and
 * withChangedPreferences are const and return a new manager, so holders of the old one see no
 * change. Some maps own the host entries and others just point at them, so they must be filled,
 * copied and emptied together.
 */
#include "Api/ProfileMgr.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/xml/XmlProfMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "Common/Xml/XmlParser.h"
#include "errors/CSTORAGEPATHErrors.h"
#include "errors/GLOBALErrors.h"

const std::string ProfileMgr::MgmtTunnelProfileName = "VpnMgmtTunProfile.xml";

namespace {

const char kProfileExtension[] = ".xml";
const char kUserControllable[] = "UserControllable";

// Gives what follows the last slash: /a/b.xml becomes b.xml, a bare name stays unchanged, and a
// path ending in a slash yields an empty string.
std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The host part of a URL text, or false when the text is no URL.
bool hostPartOf(const std::string& text, std::string& host)
{
    long status = 0;
    const URL url(status, text);
    if (status != 0) {
        return false;
    }
    host = url.getHost();
    return true;
}

}  // namespace

bool ProfileMgr::FileStamp::operator==(const FileStamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

bool ProfileMgr::skippedFileStamp(const std::string& path, FileStamp& rStamp)
{
    struct stat info;
    // stat follows a symbolic link and fails when its target is missing; lstat then stamps the
    // link itself, so a dangling link can still be remembered as skipped. Once the target appears,
    // stat succeeds and describes the target instead, which makes the file count as changed.
    if (stat(path.c_str(), &info) != 0 && lstat(path.c_str(), &info) != 0) {
        return false;
    }
    rStamp.device = info.st_dev;
    rStamp.inode = info.st_ino;
    rStamp.size = info.st_size;
    // The status-change time also moves on a change of mode or owner, which leaves the
    // modification time alone. A profile skipped as unreadable is therefore tried again after its
    // permissions change.
    rStamp.changed = info.st_ctim;
    return true;
}

ProfileMgr::ProfileMgr(const std::weak_ptr<IProfilesCB>& wpProfilesCB, VPN_TUNNEL_SCOPE eVpnTunnelScope)
    : m_wpProfilesCB(wpProfilesCB), me_VpnTunnelScope(eVpnTunnelScope)
{
    bool bProfilesHaveUpdates = false;
    const long status = loadProfiles(bProfilesHaveUpdates);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "ProfileMgr::loadProfiles", status, nullptr);
    }
}

// Starts a replacement for previous without taking over its loaded data, so a non-empty file list
// counts as changed and is read anew. previous itself is not altered.
ProfileMgr::ProfileMgr(const ProfileMgr& previous, const std::list<std::string>& files, bool& bProfilesHaveUpdates)
    : mb_FirstLoad(previous.mb_FirstLoad),
      m_wpProfilesCB(previous.m_wpProfilesCB),
      me_VpnTunnelScope(previous.me_VpnTunnelScope)
{
    // The scan was announced by the rescan that found the change.
    scanFiles(files, bProfilesHaveUpdates);
}

// Plain values are copied by the initialisers; the maps that own objects or hold pointers are
// rebuilt in the body. A new member has to be added here as well, or a manager made by
// withChangedPreferences would lack its content.
ProfileMgr::ProfileMgr(const ProfileMgr& other, DeepCopy)
    : mb_FirstLoad(other.mb_FirstLoad),
      m_wpProfilesCB(other.m_wpProfilesCB),
      me_VpnTunnelScope(other.me_VpnTunnelScope),
      mo_DefaultHostInitSettings(other.mo_DefaultHostInitSettings, HostInitSettings::DeepCopy{}),
      msm_HostFileMap(other.msm_HostFileMap),
      msm_FileTimeMap(other.msm_FileTimeMap),
      msm_SkippedFileStamps(other.msm_SkippedFileStamps),
      msl_HostList(other.msl_HostList),
      ml_CompleteHostList(other.ml_CompleteHostList),
      ml_CompleteLoadBalancingHostList(other.ml_CompleteLoadBalancingHostList),
      ml_CompleteHostProfileList(other.ml_CompleteHostProfileList),
      msl_HostListEntries(other.msl_HostListEntries)
{
    // The lists point at entries their manager owns: each entry of the copy
    // is found through the one it was copied from.
    std::map<const HostProfile*, HostProfile*> copied;
    for (const auto& entry : other.msm_HostProfileMap) {
        std::unique_ptr<HostProfile>& copy = msm_HostProfileMap[entry.first];
        if (entry.second != nullptr) {
            copy = std::make_unique<HostProfile>(*entry.second);
            copied[entry.second.get()] = copy.get();
        }
    }
    for (const auto& file : other.msm_FileHostProfileCopies) {
        std::list<std::unique_ptr<HostProfile>>& copies = msm_FileHostProfileCopies[file.first];
        for (const std::unique_ptr<HostProfile>& entry : file.second) {
            copies.push_back(std::make_unique<HostProfile>(*entry));
            copied[entry.get()] = copies.back().get();
        }
    }
    // Rebuilds one map of pointer lists. A null list stays null, and an entry with no recorded
    // copy is left out, because its pointer would lead into the other manager and dangle once that
    // is gone.
    const auto copyLists = [&copied](const std::map<std::string, std::unique_ptr<std::list<const HostProfile*>>>& from,
                                     std::map<std::string, std::unique_ptr<std::list<const HostProfile*>>>& to) {
        for (const auto& list : from) {
            std::unique_ptr<std::list<const HostProfile*>>& copy = to[list.first];
            if (list.second == nullptr) {
                continue;
            }
            copy = std::make_unique<std::list<const HostProfile*>>();
            for (const HostProfile* entry : *list.second) {
                const auto found = copied.find(entry);
                if (found != copied.end()) {
                    copy->push_back(found->second);
                }
            }
        }
    };
    // Must come after both loops above: the address lists point into msm_HostProfileMap and the
    // file lists into msm_FileHostProfileCopies, and copied has to know the entries of both.
    copyLists(other.msm_HostAddressToProfileListMap, msm_HostAddressToProfileListMap);
    copyLists(other.msm_FileToHostProfileListMap, msm_FileToHostProfileListMap);
    // withChangedPreferences writes into these settings, so sharing them with the source would
    // change what its holders see.
    for (const auto& settings : other.msm_FileInitMap) {
        msm_FileInitMap[settings.first] =
            settings.second != nullptr
                ? std::make_unique<HostInitSettings>(*settings.second, HostInitSettings::DeepCopy{})
                : nullptr;
    }
}

// Finds the settings by file name within this scope's profile directory; a directory given in name
// is cut off. An empty or unknown name selects the merged defaults, so a change meant for a
// missing profile lands there.
HostInitSettings* ProfileMgr::profileSettings(const std::string& name)
{
    if (name.empty()) {
        return &mo_DefaultHostInitSettings;
    }
    const auto found = msm_FileInitMap.find(getProfileDir(me_VpnTunnelScope) + baseName(name));
    return found != msm_FileInitMap.end() && found->second != nullptr ? found->second.get()
                                                                     : &mo_DefaultHostInitSettings;
}

// Applies the change to a private copy and leaves this manager as it is. Null means that there is
// no new manager, either because the settings have no preference set or because change returned
// false; the caller then keeps the present one.
std::shared_ptr<const ProfileMgr> ProfileMgr::withChangedPreferences(const std::string& profile,
                                                                     const PreferencesChange& change) const
{
    std::shared_ptr<ProfileMgr> copy(new ProfileMgr(*this, DeepCopy{}));
    PreferenceInfo* pPrefs = copy->profileSettings(profile)->getProfilePreferenceInfo();
    if (pPrefs == nullptr || !change(*pPrefs)) {
        return nullptr;
    }
    return copy;
}

// The merged defaults go with the manager: starting them afresh, as
// unloadProfiles does, would build a default preference set only to free it.
ProfileMgr::~ProfileMgr() { dropLoaded(); }

// The trailing slash is part of the result, since callers append a file name directly, and the
// file maps are keyed by such full paths. An empty result means that the storage object could not
// be had.
std::string ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE eVpnTunnelScope)
{
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    return storagePath->GetVpnProfilesPath(eVpnTunnelScope) + "/";
}

// Gives full paths in the order readdir reports them, which is unspecified. That order decides
// which file loads first, and the first file to bring a host name keeps it.
std::list<std::string> ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE eVpnTunnelScope)
{
    std::list<std::string> files;
    const std::string dir = getProfileDir(eVpnTunnelScope);
    if (dir.empty()) {
        return files;
    }
    DIR* directory = opendir(dir.c_str());
    // A directory that can't be opened looks the same as one without profiles, so a scan that
    // follows unloads what was loaded.
    if (directory == nullptr) {
        return files;
    }
    while (const struct dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const bool counts = eVpnTunnelScope == VPN_TUNNEL_SCOPE_MACHINE ? name == MgmtTunnelProfileName
                                                                          : CStringUtils::endsWith(name, kProfileExtension);
        if (counts) {
            files.push_back(dir + name);
        }
    }
    closedir(directory);
    return files;
}

void ProfileMgr::notifyLoading() const
{
    // lock keeps the callback object alive during the call; if its owner has already let it go,
    // nobody is told and the scan goes on.
    if (const std::shared_ptr<IProfilesCB> callback = m_wpProfilesCB.lock()) {
        const long status = callback->OnLoadingProfiles();
        if (status != 0) {
            CAPPLOG_ERROR_RC("IProfilesCB::OnLoadingProfiles", status);
        }
    }
}

bool ProfileMgr::isStale(const std::list<std::string>& files) const
{
    if (files.empty()) {
        return !msm_FileInitMap.empty() || !msm_SkippedFileStamps.empty();
    }
    return haveProfilesChanged(files);
}

long ProfileMgr::loadProfiles(bool& bProfilesHaveUpdates)
{
    notifyLoading();
    return scanFiles(getProfileList(me_VpnTunnelScope), bProfilesHaveUpdates);
}

// Returns a replacement, or null when this manager is still current. Callers should go by the
// pointer: when the last profile has disappeared, a new, empty manager comes back although
// bProfilesHaveUpdates is false.
std::shared_ptr<const ProfileMgr> ProfileMgr::rescan(bool& bProfilesHaveUpdates) const
{
    notifyLoading();
    bProfilesHaveUpdates = false;
    const std::list<std::string> files = getProfileList(me_VpnTunnelScope);
    if (!isStale(files)) {
        // An in-place scan would keep what is loaded and merge the same
        // settings into the same defaults again: this manager stays as it is.
        if (files.empty()) {
            logNoProfile();
        }
        return nullptr;
    }
    return std::shared_ptr<const ProfileMgr>(new ProfileMgr(*this, files, bProfilesHaveUpdates));
}

void ProfileMgr::logNoProfile() { CAPPLOG_DEBUG(DBG_Informational, "No profile is available."); }

// Brings this object in line with files. The defaults are merged after the files are in place, and
// grantServerSelectionControl follows because it reads the merged result. Both paths return 0, as
// a file that fails to load is logged and skipped.
long ProfileMgr::scanFiles(const std::list<std::string>& files, bool& bProfilesHaveUpdates)
{
    bProfilesHaveUpdates = false;
    if (files.empty()) {
        unloadProfiles();
        logNoProfile();
        mergeDefaultHostInitSettings();
        grantServerSelectionControl();
        return 0;
    }

    bProfilesHaveUpdates = haveProfilesChanged(files);
    if (bProfilesHaveUpdates) {
        CAPPLOG_DEBUG(DBG_Informational, "Cached profile data is obsolete, will force reload.");
        // On the first load there is nothing to drop. Later everything goes, even the data of
        // files that did not change, because the host lists mix hosts of several files.
        if (!mb_FirstLoad) {
            unloadProfiles();
            CAPPLOG_DEBUG(DBG_Informational, "Not first time profiles loaded, unloaded profiles");
            CAPPLOG_VERBOSE(CLC_QV_PROFILES, CUST_LOG_LEVEL_3, "Reloading client profiles");
        }
        mb_FirstLoad = false;
        msm_SkippedFileStamps.clear();
        std::string loaded;
        for (const std::string& file : files) {
            if (loadProfile(file)) {
                loaded += file + "\n";
                continue;
            }
            // One broken file does not keep the others from loading; it is
            // remembered so that it counts as changed only when it changes.
            CAPPLOG_RC(DBG_Error, "ProfileMgr::loadProfile", PROFILEMGR_ERROR_UNEXPECTED, "Profile %s skipped.",
                       file.c_str());
            FileStamp stamp;
            // If even the stamp can't be taken, the file isn't remembered; the next scan that
            // lists it finds an unaccounted name and tries again.
            if (skippedFileStamp(file, stamp)) {
                msm_SkippedFileStamps[file] = stamp;
            }
        }
        CAPPLOG_DEBUG(DBG_Informational, "Loaded profiles:\n%s", loaded.c_str());
    }
    mergeDefaultHostInitSettings();
    grantServerSelectionControl();
    return 0;
}

bool ProfileMgr::haveProfilesChanged(std::list<std::string> files) const
{
    auto takeListed = [&files](const std::string& path) {
        const auto listed = std::find(files.begin(), files.end(), path);
        if (listed == files.end()) {
            return false;
        }
        files.erase(listed);
        return true;
    };
    for (const auto& loaded : msm_FileInitMap) {
        const std::string& path = loaded.first;
        if (!takeListed(path)) {
            return true;
        }
        if (!fileExists(path)) {
            CAPPLOG_DEBUG(DBG_Error, "File does not exist: %s", path.c_str());
            return true;
        }
        struct stat info;
        const auto time = msm_FileTimeMap.find(path);
        // A difference in either direction counts, so a file replaced by an older one is reloaded
        // too.
        if (stat(path.c_str(), &info) == 0 && time != msm_FileTimeMap.end() && time->second != info.st_mtime) {
            return true;
        }
    }
    // A file skipped at the last load counts as changed only once it is.
    for (const auto& skipped : msm_SkippedFileStamps) {
        FileStamp now;
        if (!takeListed(skipped.first) || !skippedFileStamp(skipped.first, now) || !(now == skipped.second)) {
            return true;
        }
    }
    return !files.empty();
}

// Returns false when the file can't be read or parsed, and then adds nothing to the maps, so one
// bad file leaves the data of the others alone. A file already loaded with the same modification
// time is kept without parsing it again.
bool ProfileMgr::loadProfile(const std::string& path)
{
    if (!fileIsReadable(path)) {
        CAPPLOG_DEBUG(DBG_Error, "Profile is unreadable: %s", path.c_str());
        return false;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        // Saved at once, because a later library call may overwrite errno before it is logged.
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "_tstat", err, "File: %s\nError: %s", path.c_str(), std::strerror(err));
        return false;
    }
    const auto known = msm_FileTimeMap.find(path);
    if (known != msm_FileTimeMap.end() && known->second == info.st_mtime && msm_FileInitMap.count(path) != 0) {
        return true;
    }
    msm_FileInitMap.erase(path);
    const auto oldList = msm_FileToHostProfileListMap.find(path);
    if (oldList != msm_FileToHostProfileListMap.end()) {
        msm_FileHostProfileCopies.erase(path);
        msm_FileToHostProfileListMap.erase(oldList);
    }

    XmlProfMgr reader;
    XmlParser parser(&reader);
    if (parser.parseFile(path, true) != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to parse the profile (%s). Host data may not available.", path.c_str());
        return false;
    }
    std::list<std::unique_ptr<HostProfile>> entries;
    std::unique_ptr<HostInitSettings> pOwnedSettings;
    reader.releaseResults(entries, pOwnedSettings);
    HostInitSettings* pSettings = pOwnedSettings.get();
    // This time was read before parsing, so an edit made meanwhile that moves it is noticed at the
    // next scan.
    msm_FileTimeMap[path] = info.st_mtime;
    msm_FileInitMap[path] = std::move(pOwnedSettings);
    msl_HostListEntries.clear();

    std::unique_ptr<std::list<const HostProfile*>>& fileList = msm_FileToHostProfileListMap[path];
    if (fileList == nullptr) {
        fileList = std::make_unique<std::list<const HostProfile*>>();
    }
    // The file's copies include entries that are discarded below as duplicates or for an empty
    // address. GetProfileNameFromAddress searches these, so it can find a host in a file that lost
    // the name to another one.
    std::list<std::unique_ptr<HostProfile>>& fileCopies = msm_FileHostProfileCopies[path];
    // The sizes before this file's additions mark where the new hosts begin, so they must be taken
    // before the loop appends.
    const size_t knownHosts = ml_CompleteHostList.size();
    const size_t knownLoadBalancingHosts = ml_CompleteLoadBalancingHostList.size();
    for (std::unique_ptr<HostProfile>& pEntry : entries) {
        HostProfile* entry = pEntry.get();
        const std::string name = entry->getHostName();
        const std::string key = CStringUtils::toLower(name);
        fileCopies.push_back(std::make_unique<HostProfile>(*entry));
        fileList->push_back(fileCopies.back().get());

        // Keys are lower-case, so Office and OFFICE are the same host. The first one loaded stays,
        // whether the second comes from another file or from this one.
        if (msm_HostFileMap.count(key) != 0) {
            CAPPLOG_RC(DBG_Error, "loadProfile", GLOBAL_ERROR_UNEXPECTED,
                       "Duplicate host <%s> found in the profile <%s>. Host discarded.", name.c_str(), path.c_str());
            pEntry.reset();
            continue;
        }
        const std::string address = entry->getHostAddress();
        if (address.empty()) {
            // Dropped with its (empty) name: nothing could connect to it.
            CAPPLOG_DEBUG(DBG_Warning, "Invalid <HostEntry> in profile for <HostName> '%s': <HostAddress> is empty.",
                          name.c_str());
            pEntry.reset();
            continue;
        }
        msl_HostList.push_back(name);
        const std::string lowerAddress = CStringUtils::toLower(address);
        std::unique_ptr<std::list<const HostProfile*>>& users = msm_HostAddressToProfileListMap[lowerAddress];
        if (users == nullptr) {
            users = std::make_unique<std::list<const HostProfile*>>();
        }
        // The raw pointer stays valid when the unique_ptr is moved into the map below, as moving
        // the owner doesn't move the object. The code after that move still reads through entry.
        users->push_back(entry);
        msm_HostFileMap[key] = path;
        msm_HostProfileMap[key] = std::move(pEntry);
        ml_CompleteHostList.push_back(lowerAddress);
        ml_CompleteHostProfileList.push_back(*entry);

        // A backup or load-balancing server is given an entry with the server text as both name
        // and address and the protocol of the host that lists it. It goes into the complete lists
        // but not into the look-up maps by name and address.
        auto addSynthesized = [&](const std::string& server, std::list<std::string>& hostList) {
            HostProfile synthesized(true);
            synthesized.setHostName(server);
            synthesized.setHostAddress(server);
            synthesized.setPrimaryProtocol(entry->getPrimaryProtocol());
            ml_CompleteHostProfileList.push_back(synthesized);
            hostList.push_back(server);
        };
        for (const std::string& server : entry->getBackupServerList()) {
            addSynthesized(server, ml_CompleteHostList);
        }
        for (const std::string& server : entry->getLoadBalancingServerList()) {
            addSynthesized(server, ml_CompleteLoadBalancingHostList);
        }
    }
    // Backup servers of the profile as a whole add just a host text; no host entry is made for
    // them.
    for (const std::string& server : pSettings->getBackupServerList()) {
        ml_CompleteHostList.push_back(server);
    }
    // Hosts of earlier files were checked when their file loaded: checking
    // only this file's additions keeps a scan linear in the number of files.
    sortUniqueValid(ml_CompleteHostList, knownHosts);
    sortUniqueValid(ml_CompleteLoadBalancingHostList, knownLoadBalancingHosts);
    return true;
}

void ProfileMgr::sortUniqueValid(std::list<std::string>& hosts, size_t known)
{
    // Sorting the whole list again for every file made a scan quadratic in
    // the number of files: only this file's additions are sorted, then
    // merged into the hosts of earlier files. They are sorted and made
    // unique before they are checked, so a bad text is logged once.
    std::list<std::string> added;
    // The first known hosts are already sorted, unique and checked. With known 2 and hosts a, c,
    // d, b, b the splice moves out d, b, b, which becomes b, d; merging then gives a, b, c, d.
    added.splice(added.begin(), hosts, std::next(hosts.begin(), static_cast<std::ptrdiff_t>(known)), hosts.end());
    added.sort();
    added.unique();
    eliminateInvalidHosts(added);
    // merge requires both lists to be sorted. It puts equal texts side by side, which is what
    // unique needs to remove a host that an earlier file had too.
    hosts.merge(added);
    hosts.unique();
}

void ProfileMgr::eliminateInvalidHosts(std::list<std::string>& hosts)
{
    for (auto it = hosts.begin(); it != hosts.end();) {
        long status = 0;
        const URL url(status, *it);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "URL::URL", status, "Failed to parse host string %s, will discard",
                       URL::LoggableURL(*it).c_str());
            // erase returns the following element, so the iterator must not be advanced in this
            // branch.
            it = hosts.erase(it);
        } else {
            ++it;
        }
    }
}

// The defaults have to be reset because mergeDefaultHostInitSettings merges into the existing
// object; otherwise the next merge would start from the settings of profiles that are gone.
void ProfileMgr::unloadProfiles()
{
    dropLoaded();
    mo_DefaultHostInitSettings.Reset();
}

// The owners go before the lists that point at them, which works because clearing a list of raw
// pointers doesn't follow them. A new container for loaded data has to be emptied here too.
void ProfileMgr::dropLoaded()
{
    msm_FileInitMap.clear();
    msm_HostProfileMap.clear();
    msm_HostFileMap.clear();
    msm_FileTimeMap.clear();
    msm_SkippedFileStamps.clear();
    msl_HostList.clear();
    ml_CompleteHostList.clear();
    ml_CompleteLoadBalancingHostList.clear();
    ml_CompleteHostProfileList.clear();
    msm_HostAddressToProfileListMap.clear();
    msm_FileToHostProfileListMap.clear();
    msm_FileHostProfileCopies.clear();
    msl_HostListEntries.clear();
}

// Folds the settings of the loaded files into the defaults. With two or more profiles and server
// selection enabled in the merged result, the defaults also let the user control it; a single
// profile keeps its own setting.
void ProfileMgr::mergeDefaultHostInitSettings()
{
    for (auto& entry : msm_FileInitMap) {
        if (entry.second == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "NULL pointer.");
            continue;
        }
        mo_DefaultHostInitSettings.mergeWith(*entry.second);
    }
    if (msm_FileInitMap.size() <= 1 || !PreferenceBase::isValidPreference(EnableAutomaticServerSelection)) {
        return;
    }
    Preference* pPreference = nullptr;
    PreferenceInfo* pInfo = mo_DefaultHostInitSettings.getProfilePreferenceInfo();
    if (pInfo == nullptr || !pInfo->getPreference(EnableAutomaticServerSelection, pPreference)) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to get preference EnableAutomaticServerSelection");
        return;
    }
    if (pPreference->getPreferenceValue() == PreferenceBase::PreferenceEnabled) {
        // Selects the preference that the following setAttribute applies to, so the two calls
        // belong together in this order.
        mo_DefaultHostInitSettings.setActiveElement(EnableAutomaticServerSelection);
        mo_DefaultHostInitSettings.setAttribute(kUserControllable, HostInitSettings::TrueString);
    }
}

// Looks the name up without regard to case and returns a copy. An unknown host still gets an
// entry, carrying the name as given, so the return alone doesn't tell a hit from a miss.
HostProfile ProfileMgr::getHostProfile(const std::string& host) const
{
    const auto found = msm_HostProfileMap.find(CStringUtils::toLower(host));
    if (found != msm_HostProfileMap.end() && found->second != nullptr) {
        return *found->second;
    }
    // A fresh entry per miss: callers may keep or change it without
    // affecting anyone else.
    HostProfile unknown(false);
    unknown.setHostName(host);
    return unknown;
}

std::string ProfileMgr::GetHostAddressFromName(const std::string& name) const
{
    const std::string address = getHostProfile(name).getHostAddress();
    // A name without an address is handed back unchanged, so text that already is an address
    // passes through.
    return address.empty() ? name : address;
}

ConnectProtocolType ProfileMgr::getProtocolType(const std::string& host) const
{
    // Any text other than the IPsec one is taken as SSL; this look-up has no unknown result.
    return getHostProfile(host).getPrimaryProtocol() == HostProfile::ProtocolIPsec ? PROTOCOL_TYPE_IPSEC
                                                                                   : PROTOCOL_TYPE_SSL;
}

// Gives the first entry loaded under this address whose protocol fits; PROTOCOL_TYPE_UNKNOWN
// accepts the first one whatever its protocol. The pointer refers to an entry this manager owns
// and ends with its loaded data.
const HostProfile* ProfileMgr::findByAddress(const std::string& address, ConnectProtocolType protocol) const
{
    const std::string key = CStringUtils::toLower(address);
    const auto found = msm_HostAddressToProfileListMap.find(key);
    if (found == msm_HostAddressToProfileListMap.end()) {
        return nullptr;
    }
    if (found->second == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Unexpected NULL HostProfileList for %s.", key.c_str());
        return nullptr;
    }
    for (const HostProfile* entry : *found->second) {
        if (protocol == PROTOCOL_TYPE_UNKNOWN) {
            return entry;
        }
        const std::string primary = entry->getPrimaryProtocol();
        if ((protocol == PROTOCOL_TYPE_IPSEC && primary == HostProfile::ProtocolIPsec) ||
            (protocol == PROTOCOL_TYPE_SSL && primary == HostProfile::ProtocolSSL)) {
            return entry;
        }
    }
    return nullptr;
}

std::string ProfileMgr::getHostNameOrEmtpyFromAddress(const std::string& address, ConnectProtocolType protocol) const
{
    const HostProfile* entry = findByAddress(address, protocol);
    return entry != nullptr ? entry->getHostName() : std::string();
}

std::string ProfileMgr::GetHostNameFromAddress(const std::string& address, ConnectProtocolType protocol) const
{
    const std::string name = getHostNameOrEmtpyFromAddress(address, protocol);
    return name.empty() ? address : name;
}

// Tries three routes in turn: the text as a host name, its host fragment as a host name, and the
// fragment as an address whose entry supplies the name. For an entry Office at vpn.example.com,
// office hits on the first route and the fragment vpn.example.com on the third. The result is the
// profile's full path, or empty.
std::string ProfileMgr::getProfileNameFromHost(const std::string& host) const
{
    if (host.empty()) {
        return std::string();
    }
    auto found = msm_HostFileMap.find(CStringUtils::toLower(host));
    if (found != msm_HostFileMap.end()) {
        return found->second;
    }
    // Parsed after the plain look-up, because a host name in a profile may be free text that is no
    // URL.
    long status = 0;
    const URL url(status, host);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "URL", status, "Failed to parse host string %s.",
                   URL::LoggableURL(host).c_str());
        return std::string();
    }
    const std::string fragment = CStringUtils::toLower(url.getHostFragment());
    found = msm_HostFileMap.find(fragment);
    if (found != msm_HostFileMap.end()) {
        return found->second;
    }
    const std::string name = getHostNameOrEmtpyFromAddress(fragment, PROTOCOL_TYPE_UNKNOWN);
    if (!name.empty()) {
        found = msm_HostFileMap.find(CStringUtils::toLower(name));
        if (found != msm_HostFileMap.end()) {
            return found->second;
        }
    }
    CAPPLOG_DEBUG(DBG_Warning, "No profile available for host %s.", url.getHost().c_str());
    return std::string();
}

// The result is not null: an empty name, a missing file or a host without a profile gets the
// merged defaults. With bIsProfile the name is a profile's file name, otherwise a host. The
// pointer refers into this manager, so it must not be used after a reload or the manager's end.
const HostInitSettings* ProfileMgr::getHostInitSettings(const std::string& name, bool bIsProfile) const
{
    if (name.empty()) {
        return &mo_DefaultHostInitSettings;
    }
    const std::string key = bIsProfile ? getProfileDir(me_VpnTunnelScope) + baseName(name)
                                       : getProfileNameFromHost(name);
    const auto found = msm_FileInitMap.find(key);
    if (found == msm_FileInitMap.end() || found->second == nullptr) {
        CAPPLOG_DEBUG(DBG_Informational, "Profile (%s) not found. Using default settings.", key.c_str());
        return &mo_DefaultHostInitSettings;
    }
    return found->second.get();
}

// Carries the control flag from the merged defaults down to the loaded profiles, so that
// getHostInitSettings gives the same answer on it whichever profile a host belongs to.
void ProfileMgr::grantServerSelectionControl()
{
    if (!PreferenceBase::isValidPreference(EnableAutomaticServerSelection) ||
        !mo_DefaultHostInitSettings.isEnabled(EnableAutomaticServerSelection, UserControllable)) {
        return;
    }
    for (auto& entry : msm_FileInitMap) {
        HostInitSettings* pSettings = entry.second.get();
        if (pSettings != nullptr && !pSettings->isEnabled(EnableAutomaticServerSelection, UserControllable)) {
            pSettings->setActiveElement(EnableAutomaticServerSelection);
            pSettings->setAttribute(kUserControllable, HostInitSettings::TrueString);
        }
    }
}

bool ProfileMgr::IsHostInProfile(const URL& host) const
{
    const std::string wanted = CStringUtils::toLower(host.getHost());
    std::list<std::string> candidates = ml_CompleteHostList;
    candidates.insert(candidates.end(), ml_CompleteLoadBalancingHostList.begin(),
                      ml_CompleteLoadBalancingHostList.end());
    for (const std::string& candidate : candidates) {
        long status = 0;
        const URL url(status, candidate);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "URL::URL", status, "malformed profile URL");
            continue;
        }
        // The second comparison covers a host given by its profile name: for a candidate
        // vpn.example.com that belongs to the entry Office, office matches through
        // GetHostNameFromAddress.
        if (wanted == CStringUtils::toLower(url.getHost()) ||
            wanted == CStringUtils::toLower(GetHostNameFromAddress(url.getHost(), PROTOCOL_TYPE_UNKNOWN))) {
            return true;
        }
    }
    return !getProfileNameFromHost(host.getHostFragment()).empty();
}

// Searches one file's entries by protocol and host part. A backup server resolves to the entry
// that lists it, so the address of the result may differ from hostAddress. Texts are compared as
// they are, without lowering the case here.
long ProfileMgr::GetHostProfileFromList(const std::list<const HostProfile*>* pList, const std::string& hostAddress,
                                        ConnectProtocolType protocol, const HostProfile*& rpHostProfile) const
{
    rpHostProfile = nullptr;
    if (pList == nullptr || pList->empty()) {
        return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
    }
    for (const HostProfile* entry : *pList) {
        // A protocol text other than the two known ones matches no request,
        // not even one for an unknown protocol.
        const ConnectProtocolType entryProtocol = entry != nullptr ? entry->getPrimaryProtocolType()
                                                                   : PROTOCOL_TYPE_UNKNOWN;
        if (entryProtocol == PROTOCOL_TYPE_UNKNOWN || entryProtocol != protocol) {
            continue;
        }
        std::string hostPart;
        if (hostPartOf(entry->getHostAddress(), hostPart) && hostPart == hostAddress) {
            rpHostProfile = entry;
            return 0;
        }
        for (const std::string& server : entry->getBackupServerList()) {
            if (hostPartOf(server, hostPart) && hostPart == hostAddress) {
                rpHostProfile = entry;
                return 0;
            }
        }
    }
    return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
}

// Asks file by file and stops at the first that has the host; profileName is then that file's full
// path, and it is empty after a failure. A separate code tells that there are no files to search
// at all.
long ProfileMgr::GetProfileNameFromAddress(const std::string& hostAddress, ConnectProtocolType protocol,
                                           std::string& profileName) const
{
    profileName.clear();
    if (msm_FileToHostProfileListMap.empty()) {
        return PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE;
    }
    long status = PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
    for (const auto& file : msm_FileToHostProfileListMap) {
        const HostProfile* pEntry = nullptr;
        status = GetHostProfileFromList(file.second.get(), hostAddress, protocol, pEntry);
        if (status == 0) {
            profileName = file.first;
            return 0;
        }
        CAPPLOG_RC(DBG_Warning, "ProfileMgr::GetHostProfileFromList", status, "Host entry %s not found in %s profile.",
                   URL::LoggableURL(hostAddress).c_str(), file.first.c_str());
    }
    return status;
}

// Gives full paths; a file that was skipped isn't in msm_FileInitMap and so isn't reported.
std::list<std::string> ProfileMgr::getLoadedProfiles() const
{
    std::list<std::string> loaded;
    for (const auto& entry : msm_FileInitMap) {
        loaded.push_back(entry.first);
    }
    return loaded;
}

// Deletes what getProfileList reports for this scope except the file called preserved, compared
// with case. A failed deletion is logged and left out of the count.
unsigned int ProfileMgr::deleteOtherProfiles(const std::string& preserved)
{
    unsigned int count = 0;
    for (const std::string& path : getProfileList(me_VpnTunnelScope)) {
        if (baseName(path) == preserved) {
            continue;
        }
        const int rc = unlink_file(path.c_str());
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "applyFileOperation", rc, "function application on profile %s failed",
                       path.c_str());
        } else {
            ++count;
        }
    }
    return count;
}

// Deletes the other profiles and then reloads in place, so pointers taken from this manager before
// the call must not be used afterwards. If nothing was deleted, the loaded data stays as it is.
void ProfileMgr::enforceSingleAlwaysOnProfile(const std::string& preservedProfile)
{
    if (preservedProfile.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "name of profile to preserve is empty");
        return;
    }
    if (preservedProfile.find('/') != std::string::npos) {
        // A path would match no entry name and delete every profile.
        CAPPLOG_RC(DBG_Error, "ProfileMgr::enforceSingleAlwaysOnProfile", PROFILEMGR_ERROR_BAD_PARAMETER,
                   "name of profile to preserve is not a file name: %s", preservedProfile.c_str());
        return;
    }
    const unsigned int count = deleteOtherProfiles(preservedProfile);
    if (count == 0) {
        return;
    }
    CAPPLOG_DEBUG(DBG_Informational, "%u profile%s been deleted to enforce a single AlwaysOn profile.", count,
                  count == 1 ? " has" : "s have");
    bool bProfilesHaveUpdates = false;
    const long status = loadProfiles(bProfilesHaveUpdates);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ProfileMgr::loadProfiles", status);
    }
}
