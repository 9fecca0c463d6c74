#pragma once
// One preference of the client: its id, its value held in a prompt entry (so a
// user interface can show it like any prompt), its scope, four attribute flags
// and the list of its child preferences. Also the built-in table that
// describes every preference, with the static look-ups between ids, names,
// scopes and parents.
//
//   Preference* p = PreferenceBase::createPreferenceFromId(ProxySettings);
//   p->setPreferenceValue("Ignore Proxy");   // value now "IgnoreProxy"
//
// Look-ups by id treat a row that this platform lacks like UnknownPreference.
// Plain data: no locks, no files; the owner of a collection serialises use.
#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "Api/Preferences/DefaultPreference.h"
#include "Api/Prompt/ApiUtil.h"
#include "PreferenceTypes.h"

class Preference;
class PromptEntry;

typedef std::list<Preference*> PreferenceList;

class PreferenceBase {
public:
    virtual ~PreferenceBase();

    // The true value: for a choice, the stored value of the selected choice.
    const std::string& getPreferenceValue() const;
    // Longest value a preference holds: the preferences file's reader takes
    // no longer one, so a longer value would be saved, then dropped on the
    // next read together with the value it replaced.
    static constexpr size_t MaxValueLength = 16 * 1024;

    // Accepts a choice label or a choice value (stored as its label), or any
    // text for an input that the preferences file carries (no white space
    // only, XmlText.h, at most MaxValueLength bytes); false, with the value
    // unchanged and a log line, when refused.
    bool setPreferenceValue(const std::string& value);

    const PreferenceId& getPreferenceId() const { return me_preferenceId; }
    PreferenceScope getPreferenceScope() const { return me_preferenceScope; }

    // Attributes above PostAuthVerification are logged as errors: the getter
    // answers false and the setter changes nothing.
    bool getPreferenceAttribute(const PreferenceAttribute& attribute) const;
    void setPreferenceAttribute(const PreferenceAttribute& attribute, bool bValue);

    const PreferenceList& getChildren() const { return m_childPreferences; }
    // Children are not owned: the collection that holds them deletes them.
    void addChildPreference(Preference* pChild);
    void removeChildPreference(Preference* pChild);

    // Still owned by the preference.
    PromptEntry* getPromptEntry() const { return m_pPromptEntry.get(); }

    // A new preference from its table row with the row's defaults, owned by
    // the caller; null when the id is not valid here.
    static Preference* createPreferenceFromId(PreferenceId preferenceId);

    // Look-ups of the built-in table.
    static bool isPreferenceDefined(PreferenceId preferenceId);
    static bool isValidPreference(PreferenceId preferenceId);
    static PreferenceId getPreferenceIdFromName(const std::string& name);
    static std::string getPreferenceNameFromId(PreferenceId preferenceId);
    static PreferenceAttribute getAttributeIdFromName(const std::string& name);
    static std::string getAttributeNameFromId(PreferenceAttribute attribute);
    static PreferenceScope getPreferenceScopeFromId(PreferenceId preferenceId);
    static PreferenceId getParentId(PreferenceId preferenceId);
    // True for a top-level preference valid here (with or without children).
    static bool isParentPreference(PreferenceId preferenceId);

    // Rows 0 to 62, row i having id i.
    static const DEFAULT_PREFERENCE sm_defaultPreferences[UnknownPreference + 1];
    static const char* const sm_attributeStrs[PREFERENCE_ATTRIBUTE_COUNT];

    // Value words used by the table and by every comparison of values.
    static const std::string PreferenceEnabled;
    static const std::string PreferenceDisabled;
    static const std::string DisconnectOnSuspend;
    static const std::string ReconnectAfterResume;
    static const std::string AllStores;
    static const std::string MachineStore;
    static const std::string UserStore;
    static const std::string SystemStore;
    static const std::string LoginStore;
    static const std::string UserFirefoxNSS;
    static const std::string UserPEMFile;
    static const std::string Automatic;
    static const std::string SoftwareToken;
    static const std::string HardwareToken;
    static const std::string SingleLogon;
    static const std::string SingleLocalLogon;
    static const std::string SingleLogonNoRemote;
    static const std::string LocalUsersOnly;
    static const std::string AllowRemoteUsers;
    static const std::string ProxyNative;
    static const std::string ProxyIgnoreProxy;
    static const std::string ProxyOverride;
    static const std::string PPPExclusionAutomatic;
    static const std::string PPPExclusionDisable;
    static const std::string PPPExclusionOverride;
    static const std::string Connect;
    static const std::string Pause;
    static const std::string Disconnect;
    static const std::string DoNothing;
    static const std::string SameUserOnly;
    static const std::string AnyUser;
    static const std::string PasswordComplexityAlpha;
    static const std::string PasswordComplexityPin;
    static const std::string PasswordComplexityStrong;
    static const std::string Open;
    static const std::string Closed;
    static const std::string IPv4;
    static const std::string IPv6;
    static const std::string IPv4_IPv6;
    static const std::string IPv6_IPv4;

protected:
    // The label is translated; the prompt entry is named after the id's row
    // and starts at initialValue. pOptions (choice label to stored value) may
    // be null. pParent is used by Preference only.
    PreferenceBase(PreferenceId prefId, const std::string& label, PromptType type, const std::string& initialValue,
                   ApiStringMap* pOptions, Preference* pParent);
    // Both copy through deepCopy: the children are not copied.
    PreferenceBase(const PreferenceBase& other);
    PreferenceBase& operator=(const PreferenceBase& other);

private:
    PreferenceBase& deepCopy(const PreferenceBase& other);
    // The row of an id, UnknownPreference's for ids outside the table.
    static const DEFAULT_PREFERENCE& rowOf(PreferenceId preferenceId);

    PreferenceId me_preferenceId;
    std::unique_ptr<PromptEntry> m_pPromptEntry;  // destroying it wipes a secret value
    PreferenceList m_childPreferences;
    PreferenceScope me_preferenceScope;
    bool mb_attributes[PREFERENCE_ATTRIBUTE_COUNT];
};
