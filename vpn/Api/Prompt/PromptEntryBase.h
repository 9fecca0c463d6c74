#pragma once
// One field of a prompt set: its key, label, type, value and options, and for
// the group selector the per-group settings. The value lives in a wiping
// string because text, password, hidden and single sign-on fields carry
// credentials and tokens.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "Api/Prompt/ApiUtil.h"
#include "Api/Prompt/PromptTypes.h"
#include "Common/Base/SecureString.h"

class PromptEntryBase {
public:
    // Settings of one group of the group selector; the defaults stand for any
    // group the map does not hold.
    struct GroupAttributes {
        bool CredRequired = true;
        bool UsesSDIAuth = false;
        bool UsernameEditable = true;
        std::string Username;
        bool SecondaryUsernameEditable = true;
        std::string SecondaryUsername;
        bool UsesSecondaryAuth = false;
    };
    typedef std::map<std::string, GroupAttributes> GroupAttributesMap;

    struct SingleAttributes {
        bool SecondaryAuthEntry = false;
        std::string SSOURL;
        std::string SSOFinalURL;
        std::string SSOTokenCookieName;
        std::string SSOErrorCookieName;
        uint32_t SSOTimeoutSeconds = 0;
        std::string SSOUserAgent;
        bool SSOIsExternalBrowser = false;
    };

    PromptEntryBase(std::string PromptName, std::string PromptLabel, PromptType promptType,
                    const std::string& DefaultValue, ApiStringMap LabelValues);
    virtual ~PromptEntryBase();

    // Copied only on purpose (deepCopy, PromptEntry::clone), never by an
    // assignment, so that no two prompt sets ever hold one entry.
    PromptEntryBase& operator=(const PromptEntryBase&) = delete;

    const std::string& getPromptName() const { return ms_PromptName; }
    const std::string& getPromptLabel() const { return ms_PromptLabel; }
    PromptType getPromptType() const { return me_PromptType; }
    void setPromptLabel(const std::string& label) { ms_PromptLabel = label; }

    // The stored value; for a choice, the option label.
    const std::string& getValue() const;
    bool setValue(const std::string& value);
    // The value mapped to the stored label, or the stored value itself.
    const std::string& getTrueValue() const;
    bool clearValue();

    const std::list<std::string>& getValueOptions() const { return m_pOptions->labels; }

    bool isEnabled() const { return mb_Enabled; }
    void setEnabled(bool bEnabled) { mb_Enabled = bEnabled; }
    bool isVisible() const { return mb_Visible; }
    void setVisible(bool bVisible) { mb_Visible = bVisible; }
    bool isReadOnly() const;
    bool isEntryGroup() const { return mb_IsEntryGroup; }
    void setEntryGroup(bool bIsEntryGroup) { mb_IsEntryGroup = bIsEntryGroup; }

    const GroupAttributes& getGroupAttributes(const std::string& group) const;
    void setGroupAttributesMap(const GroupAttributesMap& groupAttributes);
    unsigned int GetGroupAttributesCount() const { return static_cast<unsigned int>(m_GroupAttributesMap.size()); }

    const SingleAttributes& getSingleAttributes() const { return m_SingleAttributes; }
    void setSingleAttributes(const SingleAttributes& attributes);

    void deepCopy(const PromptEntryBase& other);

    // Whether values of this type hold secrets: they are masked in diagnostic
    // texts.
    static bool isSecretType(PromptType type);

    static const std::string EmptyString;
    static const std::list<std::string> EmptyList;
    static const ApiStringMap EmptyLabelValues;
    static const GroupAttributes DefaultGroupAttributes;

protected:
    // Every field copied; the options are shared, as they never change.
    PromptEntryBase(const PromptEntryBase&) = default;

private:
    // A choice's labels with their stored values, and the labels in order.
    // Fixed when the field is made, so copies share one (every preference
    // set is a copy of the table's, made for each profile read).
    struct Options {
        ApiStringMap labelValues;
        std::list<std::string> labels;
    };
    static std::shared_ptr<const Options> makeOptions(PromptType type, ApiStringMap labelValues);

    static bool isTextType(PromptType type);

    std::string ms_PromptName;
    std::string ms_PromptLabel;
    PromptType me_PromptType;
    SecureString<std::string> ms_Value;
    std::shared_ptr<const Options> m_pOptions;  // never null
    bool mb_IsEntryGroup;
    bool mb_Enabled;
    bool mb_Visible;
    GroupAttributesMap m_GroupAttributesMap;
    SingleAttributes m_SingleAttributes;
};
