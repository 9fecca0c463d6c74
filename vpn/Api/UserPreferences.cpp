/*
 * Holds the contents of one preference file, per user or global, in memory and writes them back as
 * XML. The constructor picks the directory and loads the file, and the loaded values are also kept
 * as a snapshot. Setters change the current values and raise mb_HasUpdates, without which a store
 * writes nothing. Each of the two stores rewrites the whole file, taking its own half from the
 * current values and the other half largely from the snapshot. One lock guards this state and is
 * taken again by nested calls, so it must be re-entrant.
 */
#include "Api/UserPreferences.h"

#include <cstring>
#include <sys/stat.h>

#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/XmlPrefMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Base/FileUtility.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/PXNSaxWriter.h"
#include "Common/Xml/XmlParser.h"
#include "Common/Xml/XmlText.h"
#include "errors/CSTORAGEPATHErrors.h"
#include "errors/GLOBALErrors.h"

// The names that storeAutomaticElements uses are both the element names in the file and the keys
// of the backup maps. Changing one makes values in existing files unreachable under the new name,
// and two equal names would overwrite each other's backup.
const std::string UserPreferences::DefaultUser = "DefaultUser";
const std::string UserPreferences::DefaultSecondUser = "DefaultSecondUser";
const std::string UserPreferences::DefaultHost = "DefaultHost";
const std::string UserPreferences::DefaultHostName = "DefaultHostName";
const std::string UserPreferences::DefaultHostAddress = "DefaultHostAddress";
const std::string UserPreferences::DefaultGroup = "DefaultGroup";
const std::string UserPreferences::ProxyHost = "ProxyHost";
const std::string UserPreferences::ProxyPort = "ProxyPort";
const std::string UserPreferences::SDITokenType = "SDITokenType";
const std::string UserPreferences::ClientCertThumbprint = "ClientCertificateThumbprint";
const std::string UserPreferences::MultiClientCertThumbprints = "MultipleClientCertificateThumbprints";
const std::string UserPreferences::MultiClientCertThumbprintEntry = "Thumbprint";
const std::string UserPreferences::ServerCertThumbprint = "ServerCertificateThumbprint";
const std::string UserPreferences::HeadendSelectionCache = "HeadendSelectionCache";
const std::string UserPreferences::ControllablePreferences = "ControllablePreferences";
const std::string UserPreferences::GlimmerwayPreferences = "GlimmerwayPreferences";
// Must stay equal to the SDITT_NONE key of mo_SDITokenTypeMap, because convertSDITokenType returns
// it for an invalid type and the constructor uses it as the start value.
const std::string UserPreferences::NoSDIToken = "none";

namespace {

const char kUserFileName[] = ".glimmerway";
const char kGlobalFileName[] = ".glimmerway_global";

// Makes one bit per option, so that sets of options can be joined with "|": an option numbered 3
// becomes 8. anyRestricted tests the same bits.
constexpr unsigned flag(RestrictPrefCachingOption option) { return 1u << option; }

// The caching flags under which a setter with a non-empty value forces the
// next store to rewrite the file.
constexpr unsigned CREDENTIAL_FLAGS = flag(RESTRICT_PREF_CACHING_CREDENTIALS) |
                                      flag(RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS) |
                                      flag(RESTRICT_PREF_CACHING_ALL);
constexpr unsigned THUMBPRINT_FLAGS = flag(RESTRICT_PREF_CACHING_THUMBPRINTS) |
                                      flag(RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS) |
                                      flag(RESTRICT_PREF_CACHING_ALL);
constexpr unsigned AHS_FLAGS = flag(RESTRICT_PREF_CACHING_AHS) | flag(RESTRICT_PREF_CACHING_ALL);
// Host, group, proxy and token type values are left out of the file only under the option that
// restricts everything, so their setters pass this set.
constexpr unsigned ALL_FLAGS = flag(RESTRICT_PREF_CACHING_ALL);

}  // namespace

// Settles where the file lives, then loads it. When no directory can be used, the object still
// comes up complete, with both preference sets in place, but nothing is read.
UserPreferences::UserPreferences(PreferenceScope scope, const std::vector<bool>& restrictPrefCachingValues,
                                 const std::string& user)
    : ms_SDITokenType(NoSDIToken),
      mo_SDITokenTypeMap{{"none", SDITT_NONE}, {"hardware", SDITT_HARDWARE}, {"software", SDITT_SOFTWARE}},
      mo_PreferencesLock(500),
      m_RestrictPrefCachingValues(restrictPrefCachingValues)
{
    ms_PreferenceFilename = scope == Global ? kGlobalFileName : kUserFileName;
    // Every file but the global one is marked private; writeFile hands this on to the writer.
    mb_PrivateFile = scope != Global;
    ms_PreferenceDir = getPreferenceDir(scope, user, false);
    if (scope == User && !UserFileIdentity::Lookup(user, m_fileIdentity)) {
        ms_PreferenceDir.clear();  // no user, no file of the user's
    }
    // Stays in force until the constructor returns, so the existence checks below and the read in
    // loadPreferences all run under the identity looked up for the user.
    const UserFileIdentity::Scope asUser(m_fileIdentity);
    if (!asUser.Ok()) {
        ms_PreferenceDir.clear();
    }
    // The current place wins whenever it has a file. With a file in neither place the current
    // directory is kept, so a first save creates the file there and not in the former place.
    if (!ms_PreferenceDir.empty() && !fileExists(ms_PreferenceDir + ms_PreferenceFilename)) {
        // A file that exists only in the former place is read and written
        // there.
        const std::string legacy = getPreferenceDir(scope, user, true);
        if (!legacy.empty() && fileExists(legacy + ms_PreferenceFilename)) {
            ms_PreferenceDir = legacy;
        }
    }

    // Both sets must exist before loadPreferences, which copies one into the other, and before the
    // early return below, since the stores and setControllablePreference use them without a null
    // check.
    mo_PreferenceInfo = std::make_unique<PreferenceInfo>();
    mo_PreferenceInfo->setPreferencesType(scope);
    mo_CtrlPrefsBackup = std::make_unique<PreferenceInfo>();
    mo_CtrlPrefsBackup->setPreferencesType(scope);

    if (ms_PreferenceDir.empty()) {
        CAPPLOG_RC(DBG_Warning, "UserPreferences::getPreferenceDir", GLOBAL_ERROR_UNEXPECTED,
                   "Preferences directory not found");
        return;
    }
    loadPreferences();
}

UserPreferences::~UserPreferences()
{
    // Both go before the lock, the current set first, as they always have.
    mo_PreferenceInfo.reset();
    mo_CtrlPrefsBackup.reset();
}

// Every failure is logged and comes back as an empty string, which the constructor takes as "no
// directory". Only the User and Global scopes are accepted; the former place is asked for with
// useLegacy.
std::string UserPreferences::getPreferenceDir(PreferenceScope scope, const std::string& user, bool useLegacy)
{
    if (scope != User && scope != Global) {
        CAPPLOG_RC(DBG_Error, "UserPreferences::getPreferenceDir", GLOBAL_ERROR_UNEXPECTED,
                   "Unsupported preference scope while getting directory");
        return std::string();
    }
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    std::string dir;
    const STATUSCODE status = storagePath->GetPreferencePath(scope == User, CStoragePath::Vpn, user, useLegacy, dir);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStoragePath::GetPreferencePath", status);
        return std::string();
    }
    return dir;
}

// With no directory found this is the bare file name, so a non-empty result does not show that
// there is a file to reach.
std::string UserPreferences::getPreferenceFilePath() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_PreferenceDir + ms_PreferenceFilename;
}

// Reads the file, lets XmlPrefMgr fill this object from the parse, then takes both snapshots. An
// unreadable, oversized or empty file leaves the current values as they are, and a failed parse
// returns before the snapshots are taken.
void UserPreferences::loadPreferences()
{
    CAutoLock lock(mo_PreferencesLock);
    ms_Message.clear();
    const std::string path = ms_PreferenceDir + ms_PreferenceFilename;
    std::string xml = getPreferenceXml(path);
    if (xml.empty()) {
        return;
    }
    XmlPrefMgr reader(*this);
    XmlParser parser(&reader);
    const long status = parser.parseXml(xml, false);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "XmlParser::parseXml", GLOBAL_ERROR_UNEXPECTED,
                   "The preference file %s failed to parse.", path.c_str());
        return;
    }
    // From here on the snapshots mean "what the file holds". clearPendingPreferences,
    // takePendingFrom and both stores depend on that, so they may be taken only after a complete
    // parse.
    backupAutomaticPreferences();
    *mo_CtrlPrefsBackup = *mo_PreferenceInfo;
    // Values that came from the file are not changes, so the flag is lowered whatever the parse
    // did to it.
    mb_HasUpdates = false;
}

// Returns an empty string for an unreadable file, one above MaxFileSize and a failed read alike. A
// file of exactly MaxFileSize bytes is still read, which matches the bound in writeFile.
std::string UserPreferences::getPreferenceXml(const std::string& file)
{
    if (!fileIsReadable(file)) {
        return std::string();
    }
    struct stat info;
    // If stat itself fails, the size check is passed over and the read below decides.
    if (stat(file.c_str(), &info) == 0 && static_cast<unsigned long long>(info.st_size) > MaxFileSize) {
        CAPPLOG_DEBUG(DBG_Error, "File %s is larger than %zu bytes, not read.", file.c_str(), MaxFileSize);
        return std::string();
    }
    // Read as bytes: line ends inside values stay.
    STATUSCODE status = 0;
    std::string text = FileUtility(file).readString(status);
    if (status != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Error reading file %s.", file.c_str());
        return std::string();
    }
    return text;
}

// An option outside the vector counts as not restricted, so a vector shorter than the option list
// leaves the remaining options open instead of reading past its end.
bool UserPreferences::restricted(int option) const
{
    return option >= 0 && static_cast<size_t>(option) < m_RestrictPrefCachingValues.size() &&
           m_RestrictPrefCachingValues[static_cast<size_t>(option)];
}

// True when at least one option in the set is switched on. With bits 1 and 4 set in flags, options
// 0 and 2 are looked up and the others skipped.
bool UserPreferences::anyRestricted(unsigned flags) const
{
    for (int option = 0; option < RESTRICT_PREF_CACHING_OPTION_COUNT; ++option) {
        if ((flags & (1u << option)) != 0 && restricted(option)) {
            return true;
        }
    }
    return false;
}

// Checks a value before it may enter the object, and logs the element, the reason and the byte
// offset on refusal. It reads no member state, so callers may run it before taking the lock.
bool UserPreferences::valueFits(const std::string& element, const std::string& value, size_t maxLength)
{
    // A byte no reader takes, written raw, would make the next read of the
    // file fail and so lose every other setting.
    size_t offset = 0;
    const char* reason = XmlText::Describe(
        XmlText::CheckElementValue(value, maxLength, offset),
        {"is longer than the file takes", "holds a byte that is no character of the file's text",
         "is white space only"});
    if (reason == nullptr) {
        return true;
    }
    CAPPLOG_RC(DBG_Error, "UserPreferences::valueFits", GLOBAL_ERROR_BAD_PARAMETER,
               "The value of %s refused: it %s (byte %zu of %zu); the stored value stays.", element.c_str(), reason,
               offset, value.size());
    return false;
}

// Common path of the string setters. A refused value changes nothing and the caller is not told
// except through the log. The member is passed by reference and is touched only under the lock.
void UserPreferences::setValue(const std::string& element, std::string& member, const std::string& value,
                               unsigned forcingFlags, size_t maxLength)
{
    if (!valueFits(element, value, maxLength)) {
        return;
    }
    CAutoLock lock(mo_PreferencesLock);
    // This must come before the equality test. If the file still holds a user name that the policy
    // no longer lets it keep, setting that same name again changes no member, yet the file has to
    // be rewritten without it.
    if (!value.empty() && anyRestricted(forcingFlags)) {
        // The next store must drop the value from the file.
        mb_HasUpdates = true;
    }
    if (member == value) {
        return;
    }
    mb_HasUpdates = true;
    member = value;
}

// This and the getters below return copies made under the lock, so the caller's value cannot
// change behind its back. Two getters called in a row may still straddle a change from another
// thread.
std::string UserPreferences::getDefaultUser() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_DefaultUser;
}
void UserPreferences::setDefaultUser(const std::string& value)
{
    setValue(DefaultUser, ms_DefaultUser, value, CREDENTIAL_FLAGS);
}

std::string UserPreferences::getDefaultSecondUser() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_DefaultSecondUser;
}
void UserPreferences::setDefaultSecondUser(const std::string& value)
{
    setValue(DefaultSecondUser, ms_DefaultSecondUser, value, CREDENTIAL_FLAGS);
}

std::string UserPreferences::getDefaultHostName() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_DefaultHostName;
}
void UserPreferences::setDefaultHostName(const std::string& value)
{
    setValue(DefaultHostName, ms_DefaultHostName, value, ALL_FLAGS);
}

std::string UserPreferences::getDefaultHostAddress() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_DefaultHostAddress;
}
void UserPreferences::setDefaultHostAddress(const std::string& value)
{
    setValue(DefaultHostAddress, ms_DefaultHostAddress, value, ALL_FLAGS);
}

std::string UserPreferences::getDefaultGroup() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_DefaultGroup;
}
void UserPreferences::setDefaultGroup(const std::string& value)
{
    setValue(DefaultGroup, ms_DefaultGroup, value, ALL_FLAGS);
}

std::string UserPreferences::getProxyHost() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_ProxyHost;
}
void UserPreferences::setProxyHost(const std::string& value) { setValue(ProxyHost, ms_ProxyHost, value, ALL_FLAGS); }

std::string UserPreferences::getProxyPort() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_ProxyPort;
}
void UserPreferences::setProxyPort(const std::string& value) { setValue(ProxyPort, ms_ProxyPort, value, ALL_FLAGS); }

::SDITokenType UserPreferences::getSDITokenType() const
{
    CAutoLock lock(mo_PreferencesLock);
    return convertSDITokenType(ms_SDITokenType);
}
// The type is kept as its text, such as "hardware", because that is what goes into the file. An
// invalid type is logged and stored as "none". setValue takes the lock a second time here.
void UserPreferences::setSDITokenType(::SDITokenType type)
{
    CAutoLock lock(mo_PreferencesLock);
    setValue(SDITokenType, ms_SDITokenType, convertSDITokenType(type), ALL_FLAGS);
}

std::string UserPreferences::getClientCertThumbprint() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_clientCertThumbprint;
}
bool UserPreferences::hasClientCertThumbprint() const
{
    CAutoLock lock(mo_PreferencesLock);
    return !ms_clientCertThumbprint.empty();
}
void UserPreferences::setClientCertThumbprint(const std::string& value)
{
    setValue(ClientCertThumbprint, ms_clientCertThumbprint, value, THUMBPRINT_FLAGS);
}

std::string UserPreferences::getServerCertThumbprint() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_serverCertThumbprint;
}
bool UserPreferences::hasServerCertThumbprint() const
{
    CAutoLock lock(mo_PreferencesLock);
    return !ms_serverCertThumbprint.empty();
}
void UserPreferences::setServerCertThumbprint(const std::string& value)
{
    setValue(ServerCertThumbprint, ms_serverCertThumbprint, value, THUMBPRINT_FLAGS);
}

std::list<std::string> UserPreferences::getMultiClientCertThumbprints() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ml_MultiClientCertThumbprints;
}
bool UserPreferences::hasMultiClientCertThumbprints() const
{
    CAutoLock lock(mo_PreferencesLock);
    return !ml_MultiClientCertThumbprints.empty();
}
// Follows the same steps as setValue, but for a list, with checks on each entry and on the whole.
// An empty list is accepted and clears the stored one.
void UserPreferences::setMultiClientCertThumbprints(const std::list<std::string>& thumbprints)
{
    // The list is taken whole or not at all.
    size_t total = 0;
    for (const std::string& thumbprint : thumbprints) {
        if (!valueFits(MultiClientCertThumbprintEntry, thumbprint, MaxValueLength)) {
            return;
        }
        if (thumbprint.empty()) {
            // The reader adds no entry for an empty element.
            CAPPLOG_RC(DBG_Error, "UserPreferences::setMultiClientCertThumbprints", GLOBAL_ERROR_BAD_PARAMETER,
                       "The value of %s refused: it holds an empty entry; the stored list stays.",
                       MultiClientCertThumbprints.c_str());
            return;
        }
        // Adds up the bare entries without their element tags. A list must satisfy both bounds: at
        // most MaxThumbprintEntries entries, and at most MaxValueLength bytes together.
        total += thumbprint.size();
    }
    if (thumbprints.size() > MaxThumbprintEntries || total > MaxValueLength) {
        CAPPLOG_RC(DBG_Error, "UserPreferences::setMultiClientCertThumbprints", GLOBAL_ERROR_BAD_PARAMETER,
                   "The value of %s refused: %zu entries of %zu bytes are more than the file takes; the stored "
                   "list stays.",
                   MultiClientCertThumbprints.c_str(), thumbprints.size(), total);
        return;
    }
    CAutoLock lock(mo_PreferencesLock);
    if (!thumbprints.empty() && anyRestricted(THUMBPRINT_FLAGS)) {
        mb_HasUpdates = true;
    }
    // List comparison goes entry by entry, so the same thumbprints in another order count as a
    // change.
    if (thumbprints == ml_MultiClientCertThumbprints) {
        return;
    }
    mb_HasUpdates = true;
    ml_MultiClientCertThumbprints = thumbprints;
}

std::string UserPreferences::getAHSCacheXML() const
{
    CAutoLock lock(mo_PreferencesLock);
    return ms_AHSCacheXML;
}
// The cache has a length bound of its own, MaxAHSCacheLength, in place of the default one the
// other setters use. setAutomaticPreferenceValue must test against the same bound.
void UserPreferences::setAHSCacheXML(const std::string& value)
{
    setValue(HeadendSelectionCache, ms_AHSCacheXML, value, AHS_FLAGS, MaxAHSCacheLength);
}

bool UserPreferences::hasUpdates() const
{
    CAutoLock lock(mo_PreferencesLock);
    return mb_HasUpdates;
}
void UserPreferences::hasUpdates(bool bHasUpdates)
{
    CAutoLock lock(mo_PreferencesLock);
    mb_HasUpdates = bHasUpdates;
}

// An id that is not kept here gives an empty string, the same as an empty cache; only the log
// tells them apart.
std::string UserPreferences::getAutomaticPreferenceValue(AutoPreferenceId id) const
{
    if (id == HeadendSelectionCacheId) {
        return getAHSCacheXML();
    }
    CAPPLOG_DEBUG(DBG_Error, "Automatic preference %d is not kept by the preferences file.", static_cast<int>(id));
    return std::string();
}

long UserPreferences::setAutomaticPreferenceValue(AutoPreferenceId id, const std::string& value)
{
    if (id == HeadendSelectionCacheId) {
        // setAHSCacheXML returns nothing, so the value is tested here first to give the caller an
        // error code. An accepted value is tested twice.
        if (!valueFits(HeadendSelectionCache, value, MaxAHSCacheLength)) {
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        setAHSCacheXML(value);
        return 0;
    }
    CAPPLOG_RC(DBG_Error, "UserPreferences::setAutomaticPreferenceValue", GLOBAL_ERROR_UNEXPECTED,
               "Automatic preference %d is not kept by the preferences file.", static_cast<int>(id));
    return GLOBAL_ERROR_UNEXPECTED;
}

// Adds a preference under the named parent. The flag rises only if the model takes the preference.
// The id is not entered in m_controllableChanges here; noteControllableChange does that.
void UserPreferences::setControllablePreference(const std::string& name, const std::string& value,
                                                ApiStringMap& attributes, const std::string& parent)
{
    // The preference's own bound: what the model takes, the file reads back.
    if (!valueFits(name, value, PreferenceBase::MaxValueLength)) {
        return;
    }
    CAutoLock lock(mo_PreferencesLock);
    if (mo_PreferenceInfo->addNewPreference(name, value, attributes, parent)) {
        mb_HasUpdates = true;
    }
}

// Searches the map by value, since it is keyed by text. The returned text is what getSDITokenType
// later turns back into the enumerator.
std::string UserPreferences::convertSDITokenType(::SDITokenType type) const
{
    for (const auto& entry : mo_SDITokenTypeMap) {
        if (entry.second == type) {
            return entry.first;
        }
    }
    CAPPLOG_RC(DBG_Error, "UserPreferences::convertSDITokenType", GLOBAL_ERROR_UNEXPECTED, "Invalid sdi type - %d",
               static_cast<int>(type));
    return NoSDIToken;
}

::SDITokenType UserPreferences::convertSDITokenType(const std::string& type) const
{
    // Empty text is normal, not an error: backupValue yields it when nothing was saved, and
    // clearPendingPreferences may put it in ms_SDITokenType. It means SDITT_NONE without a log
    // entry, while unknown text gives the same result with one.
    if (type.empty()) {
        return SDITT_NONE;
    }
    const auto found = mo_SDITokenTypeMap.find(type);
    if (found != mo_SDITokenTypeMap.end()) {
        return found->second;
    }
    CAPPLOG_RC(DBG_Error, "UserPreferences::convertSDITokenType", GLOBAL_ERROR_UNEXPECTED, "Invalid sdi token - %s",
               type.c_str());
    return SDITT_NONE;
}

// An element that was never saved reads as empty. The lock is not taken here, so the caller must
// hold it.
std::string UserPreferences::backupValue(const std::string& element) const
{
    const auto found = mo_AutoPrefsBackupMap.find(element);
    return found != mo_AutoPrefsBackupMap.end() ? found->second : std::string();
}

// Saves the current automatic values as the state to compare with and return to. A new automatic
// value has to be added here, in clearPendingPreferences, in the table of takePendingFrom, in
// storeAutomaticElements and in holdsValueToDrop; left out of one, it would not be restored,
// carried over, written or dropped with the rest.
void UserPreferences::backupAutomaticPreferences()
{
    CAutoLock lock(mo_PreferencesLock);
    mo_AutoPrefsBackupMap.clear();
    mo_AutoPrefsBackupMap[DefaultUser] = ms_DefaultUser;
    mo_AutoPrefsBackupMap[DefaultSecondUser] = ms_DefaultSecondUser;
    mo_AutoPrefsBackupMap[DefaultHostName] = ms_DefaultHostName;
    mo_AutoPrefsBackupMap[DefaultHostAddress] = ms_DefaultHostAddress;
    mo_AutoPrefsBackupMap[DefaultGroup] = ms_DefaultGroup;
    mo_AutoPrefsBackupMap[ProxyHost] = ms_ProxyHost;
    mo_AutoPrefsBackupMap[ProxyPort] = ms_ProxyPort;
    mo_AutoPrefsBackupMap[SDITokenType] = ms_SDITokenType;
    mo_AutoPrefsBackupMap[ClientCertThumbprint] = ms_clientCertThumbprint;
    mo_AutoPrefsBackupMap[ServerCertThumbprint] = ms_serverCertThumbprint;
    mo_AutoPrefsBackupMap[HeadendSelectionCache] = ms_AHSCacheXML;
    mo_AutoPrefsBackupListMap[MultiClientCertThumbprints] = ml_MultiClientCertThumbprints;
}

// Puts the automatic values back to the last snapshot. The members are assigned directly, not
// through the setters, so no check runs and nothing raises the flag on the way. Without a snapshot
// they all become empty.
void UserPreferences::clearPendingPreferences()
{
    CAutoLock lock(mo_PreferencesLock);
    ms_DefaultUser = backupValue(DefaultUser);
    ms_DefaultSecondUser = backupValue(DefaultSecondUser);
    ms_DefaultHostName = backupValue(DefaultHostName);
    ms_DefaultHostAddress = backupValue(DefaultHostAddress);
    ms_DefaultGroup = backupValue(DefaultGroup);
    ms_ProxyHost = backupValue(ProxyHost);
    ms_ProxyPort = backupValue(ProxyPort);
    ms_SDITokenType = backupValue(SDITokenType);
    ms_clientCertThumbprint = backupValue(ClientCertThumbprint);
    ms_serverCertThumbprint = backupValue(ServerCertThumbprint);
    ms_AHSCacheXML = backupValue(HeadendSelectionCache);
    const auto list = mo_AutoPrefsBackupListMap.find(MultiClientCertThumbprints);
    if (list != mo_AutoPrefsBackupListMap.end()) {
        ml_MultiClientCertThumbprints = list->second;
    } else {
        ml_MultiClientCertThumbprints.clear();
    }
    // Takes the lock again through the public setter while it is already held.
    hasUpdates(false);
}

// Carries over changes that the replaced object had not yet stored, for when this object has read
// the file anew. Only values that differ from the other's snapshot are taken, so newer contents of
// the file survive wherever the replaced object had changed nothing.
void UserPreferences::takePendingFrom(const UserPreferences& replaced)
{
    // Read under the replaced object's lock, set under this one's: the two
    // are never held together.
    typedef void (UserPreferences::*Setter)(const std::string&);
    // Holds a copy of the value, because the table below only refers to the replaced object's
    // members and may not be used once its lock is released.
    struct Pending {
        Setter setter;
        std::string value;
    };
    std::vector<Pending> pending;
    std::list<std::string> thumbprints;
    bool bThumbprintsPending = false;
    bool bRewriteOwed = false;
    std::vector<ControllableChange> controllable;
    {
        CAutoLock lock(replaced.mo_PreferencesLock);
        const struct {
            const std::string& element;
            const std::string& value;
            Setter setter;
        } values[] = {
            {DefaultUser, replaced.ms_DefaultUser, &UserPreferences::setDefaultUser},
            {DefaultSecondUser, replaced.ms_DefaultSecondUser, &UserPreferences::setDefaultSecondUser},
            {DefaultHostName, replaced.ms_DefaultHostName, &UserPreferences::setDefaultHostName},
            {DefaultHostAddress, replaced.ms_DefaultHostAddress, &UserPreferences::setDefaultHostAddress},
            {DefaultGroup, replaced.ms_DefaultGroup, &UserPreferences::setDefaultGroup},
            {ProxyHost, replaced.ms_ProxyHost, &UserPreferences::setProxyHost},
            {ProxyPort, replaced.ms_ProxyPort, &UserPreferences::setProxyPort},
            {SDITokenType, replaced.ms_SDITokenType, &UserPreferences::setSDITokenTypeText},
            {ClientCertThumbprint, replaced.ms_clientCertThumbprint, &UserPreferences::setClientCertThumbprint},
            {ServerCertThumbprint, replaced.ms_serverCertThumbprint, &UserPreferences::setServerCertThumbprint},
            {HeadendSelectionCache, replaced.ms_AHSCacheXML, &UserPreferences::setAHSCacheXML},
        };
        for (const auto& entry : values) {
            // Suppose the replaced object read group "a". If it now holds "b" or an empty string,
            // that is carried over. If it still holds "a", it is skipped, and a "c" this object
            // read from the file stays.
            if (entry.value != replaced.backupValue(entry.element)) {
                pending.push_back(Pending{entry.setter, entry.value});
            }
        }
        // A missing snapshot of the list counts as an empty list, just as backupValue gives an
        // empty string.
        const auto stored = replaced.mo_AutoPrefsBackupListMap.find(MultiClientCertThumbprints);
        const std::list<std::string> none;
        bThumbprintsPending = replaced.ml_MultiClientCertThumbprints !=
                              (stored != replaced.mo_AutoPrefsBackupListMap.end() ? stored->second : none);
        thumbprints = replaced.ml_MultiClientCertThumbprints;
        // The flag is taken separately because it can be up with no value changed, as when
        // setValue forces a rewrite under a caching restriction.
        bRewriteOwed = replaced.mb_HasUpdates;
        controllable = replaced.pendingControllable();
    }
    // Going through the setters applies this object's own length checks and caching policy, and
    // raises the flag where a value really changes.
    for (const Pending& entry : pending) {
        (this->*entry.setter)(entry.value);
    }
    if (bThumbprintsPending) {
        setMultiClientCertThumbprints(thumbprints);
    }
    // applyControllableChange takes no lock of its own, so it is taken here, after the replaced
    // object's has been released.
    CAutoLock lock(mo_PreferencesLock);
    for (const ControllableChange& change : controllable) {
        applyControllableChange(change);
    }
    // A store the replaced object owed would have dropped what the policy
    // forbids to cache; the file read again may still hold it.
    if (bRewriteOwed && holdsValueToDrop()) {
        mb_HasUpdates = true;
    }
}

// Builds a self-contained list of the changed controllable preferences, with their ancestors, in
// an order in which they can be added one after another. It copies values and attributes, so the
// result stays valid after the lock is gone.
std::vector<UserPreferences::ControllableChange> UserPreferences::pendingControllable() const
{
    CAutoLock lock(mo_PreferencesLock);
    std::vector<ControllableChange> changes;
    // Ids already listed. Two changed children of one parent bring that parent in once, ahead of
    // both.
    std::set<PreferenceId> listed;
    // Parents before their children: a child is added under its parent.
    PrefWithDepthList sorted;
    mo_PreferenceInfo->getAllPreferencesSorted(sorted);
    for (const auto& entry : sorted) {
        const Preference* pPref = entry.first;
        if (pPref == nullptr || m_controllableChanges.count(pPref->getPreferenceId()) == 0) {
            continue;
        }
        // The chain above a changed preference goes too, as this object
        // holds it, for a file read again that lacks it.
        std::vector<const Preference*> chain;
        // Climbs from the changed preference until the parent is unknown or not in the set. The
        // chain therefore runs from child to root and is read backwards below.
        for (const Preference* pAt = pPref; pAt != nullptr;) {
            chain.push_back(pAt);
            const PreferenceId parentId = PreferenceBase::getParentId(pAt->getPreferenceId());
            const Preference* pParent = nullptr;
            pAt = parentId != UnknownPreference && mo_PreferenceInfo->getPreference(parentId, pParent) ? pParent
                                                                                                        : nullptr;
        }
        for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
            const Preference& pref = **at;
            const PreferenceId id = pref.getPreferenceId();
            if (!listed.insert(id).second) {
                continue;
            }
            ControllableChange change;
            change.id = id;
            change.value = pref.getPreferenceValue();
            // An ancestor that was not changed itself is sent along only as a place to hang the
            // child. For a changed C under an unchanged P, the list is P with true, then C with
            // false.
            change.onlyIfMissing = m_controllableChanges.count(id) == 0;
            // Relies on the attribute enumerators running without gaps from Available up to
            // UnknownAttribute, which ends the range and is not copied. applyControllableChange
            // walks the same range.
            for (int attribute = Available; attribute < UnknownAttribute; ++attribute) {
                change.attributes[attribute] = pref.getPreferenceAttribute(static_cast<PreferenceAttribute>(attribute));
            }
            changes.push_back(change);
        }
    }
    return changes;
}

// Updates the preference if this object has it and adds it otherwise. The caller must hold the
// lock and apply the changes in the order pendingControllable gives, so that a parent is there
// before its child.
void UserPreferences::applyControllableChange(const ControllableChange& change)
{
    const std::string name = PreferenceBase::getPreferenceNameFromId(change.id);
    Preference* pPref = nullptr;
    if (mo_PreferenceInfo->getPreference(change.id, pPref)) {
        // The unchanged ancestor is already here, so the value read from the file wins over the
        // replaced object's.
        if (change.onlyIfMissing) {
            return;
        }
        // A refused value ends the work on this change: attributes, change list and flag all stay
        // as they were.
        if (!pPref->setPreferenceValue(change.value)) {
            CAPPLOG_RC(DBG_Warning, "Preference::setPreferenceValue", GLOBAL_ERROR_UNEXPECTED, "%s", name.c_str());
            return;
        }
    } else {
        const PreferenceId parentId = PreferenceBase::getParentId(change.id);
        const std::string parent =
            parentId == UnknownPreference ? std::string() : PreferenceBase::getPreferenceNameFromId(parentId);
        // The preference is added without attributes; the loop below then sets them for new and
        // existing preferences alike.
        ApiStringMap noAttributes;
        if (!mo_PreferenceInfo->addNewPreference(name, change.value, noAttributes, parent) ||
            !mo_PreferenceInfo->getPreference(change.id, pPref)) {
            CAPPLOG_RC(DBG_Error, "PreferenceInfo::addNewPreference", GLOBAL_ERROR_UNEXPECTED, "%s", name.c_str());
            return;
        }
    }
    for (int attribute = Available; attribute < UnknownAttribute; ++attribute) {
        pPref->setPreferenceAttribute(static_cast<PreferenceAttribute>(attribute), change.attributes[attribute]);
    }
    // The change is still not in the file, so it counts as pending here too and would be carried
    // on if this object were replaced in turn.
    m_controllableChanges.insert(change.id);
    mb_HasUpdates = true;
}

// Marks a preference as changed since the last store, so that pendingControllable will list it. It
// does not raise mb_HasUpdates, without which the stores write nothing.
void UserPreferences::noteControllableChange(PreferenceId id)
{
    CAutoLock lock(mo_PreferencesLock);
    m_controllableChanges.insert(id);
}

// Tells whether a value is held that the caching policy keeps out of the file. Each row pairs a
// group of members with the flags their setters use; the pairs must stay in step with those
// setters and with storeAutomaticElements.
bool UserPreferences::holdsValueToDrop() const
{
    CAutoLock lock(mo_PreferencesLock);
    const struct {
        bool held;
        unsigned flags;
    } values[] = {
        {!ms_DefaultUser.empty() || !ms_DefaultSecondUser.empty(), CREDENTIAL_FLAGS},
        {!ms_clientCertThumbprint.empty() || !ms_serverCertThumbprint.empty() ||
             !ml_MultiClientCertThumbprints.empty(),
         THUMBPRINT_FLAGS},
        {!ms_AHSCacheXML.empty(), AHS_FLAGS},
        {!ms_DefaultHostName.empty() || !ms_DefaultHostAddress.empty() || !ms_DefaultGroup.empty() ||
             !ms_ProxyHost.empty() || !ms_ProxyPort.empty() || !ms_SDITokenType.empty(),
         ALL_FLAGS},
    };
    for (const auto& value : values) {
        if (value.held && anyRestricted(value.flags)) {
            return true;
        }
    }
    return false;
}

// Gives the token type a setter that takes text, as the table in takePendingFrom needs. Passing
// through the enumerator turns empty or unknown text into "none".
void UserPreferences::setSDITokenTypeText(const std::string& value) { setSDITokenType(convertSDITokenType(value)); }

// Writes the element even when the value is empty.
void UserPreferences::StoreAttribute(SaxWriterIfc* pWriter, const std::string& element, const std::string& value)
{
    pWriter->startElement(element, nullptr);
    pWriter->characters(value);
    pWriter->endElement(element);
}

// Writes a preference with its value and then its children inside the same element, to whatever
// depth they go. Only value and nesting are written here, not the preference's attributes.
void UserPreferences::StoreControllablePreference(SaxWriterIfc* pWriter, Preference* pPreference)
{
    const std::string name = PreferenceBase::getPreferenceNameFromId(pPreference->getPreferenceId());
    pWriter->startElement(name, nullptr);
    pWriter->characters(pPreference->getPreferenceValue());
    for (Preference* child : pPreference->getChildren()) {
        if (child != nullptr) {
            StoreControllablePreference(pWriter, child);
        }
    }
    pWriter->endElement(name);
}

// An empty list still writes the enclosing element, with no entries in it.
void UserPreferences::storeThumbprintList(SaxWriterIfc* pWriter, const std::list<std::string>& thumbprints)
{
    pWriter->startElement(MultiClientCertThumbprints, nullptr);
    for (const std::string& thumbprint : thumbprints) {
        StoreAttribute(pWriter, MultiClientCertThumbprintEntry, thumbprint);
    }
    pWriter->endElement(MultiClientCertThumbprints);
}

// Writes the automatic half of the file, leaving out what the caching policy forbids. A value is
// dropped from the file simply by not being written, since the whole file is rewritten. The caller
// must hold the lock, because the backup maps and members are read without taking it.
void UserPreferences::storeAutomaticElements(SaxWriterIfc* pWriter, bool bFromBackup)
{
    // The controllable store writes the automatic values as last read or
    // written, so it never commits pending automatic changes; the server
    // thumbprint and the cache are the exceptions.
    auto value = [&](const std::string& element, const std::string& current) {
        return bFromBackup ? backupValue(element) : current;
    };

    if (restricted(RESTRICT_PREF_CACHING_ALL)) {
        CAPPLOG_DEBUG(DBG_Informational, "Local policy setting restricts caching preference information.");
        return;
    }
    if (restricted(RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS)) {
        CAPPLOG_DEBUG(DBG_Informational, "Local policy setting restricts caching user names, certificates thumbprint "
                                         "preference information.");
    } else {
        // The two narrower options work independently: with only user names restricted, the three
        // thumbprint elements are still written, and the other way round.
        if (restricted(RESTRICT_PREF_CACHING_CREDENTIALS)) {
            CAPPLOG_DEBUG(DBG_Informational,
                          "Local policy setting restricts caching user names preference information.");
        } else {
            StoreAttribute(pWriter, DefaultUser, value(DefaultUser, ms_DefaultUser));
            StoreAttribute(pWriter, DefaultSecondUser, value(DefaultSecondUser, ms_DefaultSecondUser));
        }
        if (restricted(RESTRICT_PREF_CACHING_THUMBPRINTS)) {
            CAPPLOG_DEBUG(DBG_Informational,
                          "Local policy setting restricts caching certificates thumbprint preference information.");
        } else {
            StoreAttribute(pWriter, ClientCertThumbprint, value(ClientCertThumbprint, ms_clientCertThumbprint));
            if (bFromBackup) {
                const auto list = mo_AutoPrefsBackupListMap.find(MultiClientCertThumbprints);
                storeThumbprintList(pWriter, list != mo_AutoPrefsBackupListMap.end() ? list->second
                                                                                     : std::list<std::string>());
            } else {
                storeThumbprintList(pWriter, ml_MultiClientCertThumbprints);
            }
            StoreAttribute(pWriter, ServerCertThumbprint, ms_serverCertThumbprint);
        }
    }
    StoreAttribute(pWriter, DefaultHostName, value(DefaultHostName, ms_DefaultHostName));
    StoreAttribute(pWriter, DefaultHostAddress, value(DefaultHostAddress, ms_DefaultHostAddress));
    StoreAttribute(pWriter, DefaultGroup, value(DefaultGroup, ms_DefaultGroup));
    StoreAttribute(pWriter, ProxyHost, value(ProxyHost, ms_ProxyHost));
    StoreAttribute(pWriter, ProxyPort, value(ProxyPort, ms_ProxyPort));
    StoreAttribute(pWriter, SDITokenType, value(SDITokenType, ms_SDITokenType));
    // Unlike the other values, an empty cache writes no element at all.
    if (restricted(RESTRICT_PREF_CACHING_AHS)) {
        CAPPLOG_DEBUG(DBG_Informational,
                      "Local policy setting restricts caching automatic headend selection information.");
    } else if (!ms_AHSCacheXML.empty()) {
        StoreAttribute(pWriter, HeadendSelectionCache, ms_AHSCacheXML);
    }
}

// Builds the whole document in memory, checks its size and only then writes it. Both stores call
// it with the lock held. The result is 0 on success.
long UserPreferences::writeFile(bool bAutomaticFromBackup, PreferenceInfo* pControllable, int* pErrno)
{
    // Must outlive writeDocument, so that the file is written under the user's identity. If that
    // identity cannot be taken on, nothing is written.
    const UserFileIdentity::Scope asUser(m_fileIdentity);
    if (!asUser.Ok()) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    PXNSaxWriter writer(ms_PreferenceDir, ms_PreferenceFilename, GlimmerwayPreferences);
    writer.setPrivate(mb_PrivateFile);
    writer.startDocument(nullptr);
    storeAutomaticElements(&writer, bAutomaticFromBackup);
    writer.startElement(ControllablePreferences, nullptr);
    for (Preference* pPreference : pControllable->getListPreferences()) {
        if (pPreference != nullptr) {
            StoreControllablePreference(&writer, pPreference);
        }
    }
    writer.endElement(ControllablePreferences);
    writer.endDocument();
    if (writer.getDocument().size() > MaxFileSize) {
        // The next read would skip such a file and the save after it would
        // write the defaults: the file stays as it is.
        CAPPLOG_RC(DBG_Error, "UserPreferences::writeFile", GLOBAL_ERROR_BAD_PARAMETER,
                   "Write of user preferences refused: %zu bytes are more than the %zu the file may hold.",
                   writer.getDocument().size(), MaxFileSize);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // The size test above has to come before this call: once the document is written, the former
    // file contents can no longer be kept.
    const long status = writer.writeDocument();
    if (status != 0) {
        char buffer[256];
        const int err = writer.lastWriteErrno();
        // The system's own words: a full or read-only home must show as such.
        CAPPLOG_RC(DBG_Error, "PXNSaxWriter::writeDocument", status, "Write of user preferences failed. %s",
                   err != 0 ? strerror_r(err, buffer, sizeof buffer) : "");
        // Set only when the write itself failed. After an identity failure, a refused size or a
        // success the caller's variable is untouched, so it should be initialised before the call.
        if (pErrno != nullptr) {
            *pErrno = err;
        }
    }
    return status;
}

// Writes the current automatic values together with the controllable set from its snapshot, so
// controllable edits still under way do not reach the file. With no updates it returns true
// without touching the file.
bool UserPreferences::storeAutomaticPreferences(int* pErrno)
{
    CAutoLock lock(mo_PreferencesLock);
    if (!mb_HasUpdates) {
        return true;
    }
    const long status = writeFile(false, mo_CtrlPrefsBackup.get(), pErrno);
    backupAutomaticPreferences();
    return status == 0;
}

// The counterpart of storeAutomaticPreferences: the controllable set is written as it stands now,
// the automatic values mostly from the snapshot.
bool UserPreferences::storeControllablePreferences()
{
    CAutoLock lock(mo_PreferencesLock);
    if (!mb_HasUpdates) {
        return true;
    }
    // The snapshot and the change list may be touched only after a successful write. On failure
    // both stay, so the edits still count as pending and takePendingFrom can carry them over.
    if (writeFile(true, mo_PreferenceInfo.get()) != 0) {
        CAPPLOG_RC(DBG_Error, "UserPreferences::storePreferences", GLOBAL_ERROR_UNEXPECTED,
                   "Write of user preferences failed.");
        return false;
    }
    *mo_CtrlPrefsBackup = *mo_PreferenceInfo;
    m_controllableChanges.clear();
    return true;
}
