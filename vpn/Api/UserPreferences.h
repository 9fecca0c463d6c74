#pragma once
// One preferences file in memory: the per-user file ".glimmerway" or the
// machine's ".glimmerway_global". It holds what the client remembers between
// runs (the "automatic" values: last user names, host, group, proxy, token
// type, certificate thumbprints, the headend-selection cache) and the
// preferences the user was allowed to change (the "controllable" ones).
//
//   UserPreferences prefs(User, policy.RestrictPrefCaching(), "");
//   prefs.setDefaultGroup("Engineering");
//   prefs.storeAutomaticPreferences();
//
// The file is read once at construction. Setters record pending changes;
// the two store operations write the file, each taking its own kind of value
// from the pending state and the other kind from the state last read or
// written, and leave out what the local policy forbids to cache (the value
// stays readable in memory). Every member is guarded by one recursive lock.
//
// The user's file is private: a new one is made 0600, and a directory made
// for it 0700. The machine's global file holds values every user reads: a
// new one gets the mode of any new file. A file replaced by a save keeps
// the mode it had.
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Api/Prompt/ApiUtil.h"
#include "Common/Base/CManualLock.h"
#include "Common/Utility/linux/UserFileIdentity.h"
#include "Common/Xml/NVAttributes.h"
#include "PreferenceTypes.h"
#include "SDITokenType.h"

class Preference;
class PreferenceInfo;
class SaxWriterIfc;

typedef std::map<std::string, SDITokenType> SDITokenTypeMap;
typedef std::map<std::string, std::list<std::string>> ApiStringListMap;

class UserPreferences : public NVAttributes {
public:
    // Element names of the file.
    static const std::string DefaultUser;
    static const std::string DefaultSecondUser;
    static const std::string DefaultHost;  // the former name of DefaultHostName
    static const std::string DefaultHostName;
    static const std::string DefaultHostAddress;
    static const std::string DefaultGroup;
    static const std::string ProxyHost;
    static const std::string ProxyPort;
    static const std::string SDITokenType;
    static const std::string ClientCertThumbprint;
    static const std::string MultiClientCertThumbprints;
    static const std::string MultiClientCertThumbprintEntry;
    static const std::string ServerCertThumbprint;
    static const std::string HeadendSelectionCache;
    static const std::string ControllablePreferences;
    static const std::string GlimmerwayPreferences;
    static const std::string NoSDIToken;

    // A file larger than this is refused unread, and a store that would
    // write a larger one is refused (the file stays as it is).
    static constexpr size_t MaxFileSize = 4 * 1024 * 1024;
    // Longest text an automatic value may hold, and the most bytes and
    // entries of the thumbprint list; the headend-selection cache has a
    // bound of its own. With them every value fits into the file at once.
    static constexpr size_t MaxValueLength = 16 * 1024;
    static constexpr size_t MaxThumbprintEntries = 256;
    static constexpr size_t MaxAHSCacheLength = 256 * 1024;

    // scope is User or Global; restrictPrefCachingValues are the local
    // policy's caching flags (indexed by RestrictPrefCachingOption); an
    // empty user means the user of the process.
    UserPreferences(PreferenceScope scope, const std::vector<bool>& restrictPrefCachingValues, const std::string& user);
    virtual ~UserPreferences();
    UserPreferences(const UserPreferences&) = delete;
    UserPreferences& operator=(const UserPreferences&) = delete;

    // Every setter refuses, with a log line and the stored value unchanged,
    // a value the file cannot carry or would not read back: text that is no
    // XML text (XmlText.h), text of white space only, or text over its bound.
    std::string getDefaultUser() const;
    void setDefaultUser(const std::string& value);
    std::string getDefaultSecondUser() const;
    void setDefaultSecondUser(const std::string& value);
    std::string getDefaultHostName() const;
    void setDefaultHostName(const std::string& value);
    std::string getDefaultHostAddress() const;
    void setDefaultHostAddress(const std::string& value);
    std::string getDefaultGroup() const;
    void setDefaultGroup(const std::string& value);
    std::string getProxyHost() const;
    void setProxyHost(const std::string& value);
    std::string getProxyPort() const;
    void setProxyPort(const std::string& value);
    ::SDITokenType getSDITokenType() const;
    void setSDITokenType(::SDITokenType type);
    std::string getClientCertThumbprint() const;
    bool hasClientCertThumbprint() const;
    void setClientCertThumbprint(const std::string& value);
    std::string getServerCertThumbprint() const;
    bool hasServerCertThumbprint() const;
    void setServerCertThumbprint(const std::string& value);
    std::list<std::string> getMultiClientCertThumbprints() const;
    bool hasMultiClientCertThumbprints() const;
    void setMultiClientCertThumbprints(const std::list<std::string>& thumbprints);
    std::string getAHSCacheXML() const;
    void setAHSCacheXML(const std::string& value);
    bool hasUpdates() const;
    void hasUpdates(bool bHasUpdates);

    // Only HeadendSelectionCacheId is served; any other id is logged and
    // gives the empty text / GLOBAL_ERROR_UNEXPECTED. A cache text the
    // setter refuses gives GLOBAL_ERROR_BAD_PARAMETER.
    std::string getAutomaticPreferenceValue(AutoPreferenceId id) const;
    long setAutomaticPreferenceValue(AutoPreferenceId id, const std::string& value);

    // Adds one controllable preference to the pending collection; a value
    // the file cannot carry is refused like an automatic one.
    void setControllablePreference(const std::string& name, const std::string& value, ApiStringMap& attributes,
                                   const std::string& parent);

    // The text of a token type, "none" (logged) for one outside the map; and
    // back: the empty text is SDITT_NONE, an unknown text is logged and
    // SDITT_NONE. Texts are compared exactly.
    std::string convertSDITokenType(::SDITokenType type) const;
    ::SDITokenType convertSDITokenType(const std::string& type) const;

    // Drops pending automatic changes: the values go back to those last read
    // or written. Controllable preferences are not touched.
    void clearPendingPreferences();
    // Takes over what `replaced` holds pending, for an object that has read
    // the same file again in its place, so that a reload loses no value that
    // was set but not stored yet: the automatic values that differ from
    // those it last read or wrote (each through its setter), the
    // controllable preferences changed since its last controllable store
    // (noteControllableChange), and a rewrite it owed to drop a value the
    // local policy forbids to cache, while the file read again still holds
    // such a value.
    void takePendingFrom(const UserPreferences& replaced);
    // Notes that a controllable preference of getPreferenceInfo() was set or
    // added for the user and is not written yet; a successful
    // storeControllablePreferences clears the notes. Values that only
    // override a source for this load are not noted, so a reload drops them.
    void noteControllableChange(PreferenceId id);
    // Write the file when changes are pending. The automatic store keeps its
    // backup even when the write fails; both answer false only when the write
    // failed, the automatic one with the system's error in *pErrno (0 when
    // unknown).
    bool storeAutomaticPreferences(int* pErrno = nullptr);
    bool storeControllablePreferences();

    // The directory of the scope's file (ending in "/"), or the legacy
    // directory; empty for UserAndGlobal or without the storage-path service.
    static std::string getPreferenceDir(PreferenceScope scope, const std::string& user, bool useLegacy);

    // The controllable preferences with pending changes, and as the file
    // holds them. Owned by this object; use them under getPreferencesLock().
    PreferenceInfo* getPreferenceInfo() { return mo_PreferenceInfo.get(); }
    PreferenceInfo* getStoredPreferenceInfo() { return mo_CtrlPrefsBackup.get(); }
    CManualLock& getPreferencesLock() { return mo_PreferencesLock; }

    // The directory and file name in use ("" directory when none was found).
    std::string getPreferenceFilePath() const;

protected:
    // The file's text; empty when it is missing, empty, unreadable or too big.
    std::string getPreferenceXml(const std::string& file);
    void backupAutomaticPreferences();
    void StoreAttribute(SaxWriterIfc* pWriter, const std::string& element, const std::string& value);
    void StoreControllablePreference(SaxWriterIfc* pWriter, Preference* pPreference);

private:
    // A controllable preference as a replaced object holds it: its value and
    // flags; a parent taken along only for a changed child is added only
    // where it is missing.
    struct ControllableChange {
        PreferenceId id = UnknownPreference;
        std::string value;
        bool onlyIfMissing = false;
        bool attributes[UnknownAttribute] = {};
    };
    std::vector<ControllableChange> pendingControllable() const;
    void applyControllableChange(const ControllableChange& change);

    void loadPreferences();
    // The token type given as the file writes it.
    void setSDITokenTypeText(const std::string& value);
    // Sets a text value by the setter rule, forcing a rewrite for a
    // non-empty value when one of the caching flags in `forcingFlags` (bit n
    // for option n) is set; a value valueFits refuses changes nothing.
    void setValue(const std::string& element, std::string& member, const std::string& value, unsigned forcingFlags,
                  size_t maxLength = MaxValueLength);
    // Whether the file carries the value and reads it back unchanged; a
    // refusal is logged with the element's name (never the value).
    static bool valueFits(const std::string& element, const std::string& value, size_t maxLength);
    bool restricted(int option) const;
    bool anyRestricted(unsigned flags) const;
    // Whether a value now held is one the local policy forbids to cache, so
    // that a store must rewrite the file to drop it.
    bool holdsValueToDrop() const;
    // The automatic elements by the caching rules; the first argument says
    // where each value comes from.
    void storeAutomaticElements(SaxWriterIfc* pWriter, bool bFromBackup);
    void storeThumbprintList(SaxWriterIfc* pWriter, const std::list<std::string>& thumbprints);
    std::string backupValue(const std::string& element) const;
    // Writes root, automatic elements and the given controllable collection.
    long writeFile(bool bAutomaticFromBackup, PreferenceInfo* pControllable, int* pErrno = nullptr);

    bool mb_HasUpdates = false;
    std::string ms_DefaultUser;
    std::string ms_DefaultSecondUser;
    std::string ms_DefaultHostName;
    std::string ms_DefaultHostAddress;
    std::string ms_DefaultGroup;
    std::string ms_ProxyHost;
    std::string ms_ProxyPort;
    std::string ms_SDITokenType;
    std::string ms_clientCertThumbprint;
    std::string ms_serverCertThumbprint;
    std::string ms_AHSCacheXML;
    std::list<std::string> ml_MultiClientCertThumbprints;
    std::string ms_PreferenceFilename;
    std::string ms_PreferenceDir;
    // Whether a new file is the user's private one (not the global file).
    bool mb_PrivateFile = true;
    // The file's user: a privileged run reads and writes a user's file only
    // with the user's file-system identity.
    UserFileIdentity::Identity m_fileIdentity = UserFileIdentity::Own();
    std::string ms_Message;
    SDITokenTypeMap mo_SDITokenTypeMap;
    ApiStringMap mo_AutoPrefsBackupMap;
    ApiStringListMap mo_AutoPrefsBackupListMap;
    std::unique_ptr<PreferenceInfo> mo_CtrlPrefsBackup;
    std::unique_ptr<PreferenceInfo> mo_PreferenceInfo;
    // The controllable preferences changed and not written yet.
    std::set<PreferenceId> m_controllableChanges;
    mutable CManualLock mo_PreferencesLock;
    const std::vector<bool> m_RestrictPrefCachingValues;
};
