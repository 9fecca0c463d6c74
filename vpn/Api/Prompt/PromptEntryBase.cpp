/*
 * Holds one prompt field and decides which values its type accepts. Text types take any string,
 * combos and check boxes take only one of their options, and the other types refuse setValue. The
 * constructor gets the options from makeOptions as a shared const set, which setValue and
 * getTrueValue search to translate between a label and its true value. Clearing or replacing a
 * value goes through SecureString's Reset, and so does destroying a text field that still holds
 * one.
 */
#include "Api/Prompt/PromptEntryBase.h"

const std::string PromptEntryBase::EmptyString;
const std::list<std::string> PromptEntryBase::EmptyList;
const ApiStringMap PromptEntryBase::EmptyLabelValues;
const PromptEntryBase::GroupAttributes PromptEntryBase::DefaultGroupAttributes;

namespace {
const char* const kTrue = "true";
const char* const kFalse = "false";

// Wipes the old value and copies the new one in place: a temporary copy
// would cost an allocation and a wipe of its own on every value set.
void replaceValue(SecureString<std::string>& held, const std::string& value)
{
    std::string& text = held;
    // When a field is set from a reference to its own value, the reset would wipe the source
    // before it could be copied.
    if (&value != &text) {
        SecureString<std::string>::Reset(text);
        text.assign(value.c_str());
    }
}
}  // namespace

// The default value is stored without the check against the options that setValue makes, so a
// combo can start with an empty value that matches no label.
PromptEntryBase::PromptEntryBase(std::string PromptName, std::string PromptLabel, PromptType promptType,
                                 const std::string& DefaultValue, ApiStringMap LabelValues)
    : ms_PromptName(std::move(PromptName)),
      ms_PromptLabel(std::move(PromptLabel)),
      me_PromptType(promptType),
      ms_Value(DefaultValue),
      m_pOptions(makeOptions(promptType, std::move(LabelValues))),
      mb_IsEntryGroup(false),
      mb_Enabled(true),
      mb_Visible(true)
{
}

std::shared_ptr<const PromptEntryBase::Options> PromptEntryBase::makeOptions(PromptType type,
                                                                              ApiStringMap labelValues)
{
    // Most fields have no choices and every check box has the same two:
    // those share one set for the process.
    static const std::shared_ptr<const Options> none = std::make_shared<const Options>();
    static const std::shared_ptr<const Options> checkBox = [] {
        auto options = std::make_shared<Options>();
        options->labelValues[kTrue] = kTrue;
        options->labelValues[kFalse] = kFalse;
        options->labels = {kFalse, kTrue};
        return std::shared_ptr<const Options>(std::move(options));
    }();
    if (type == Prompt_CheckBox) {
        return checkBox;
    }
    // Labels passed for a text field are dropped, which is why getTrueValue finds no match there
    // and returns the value unchanged.
    if (type != Prompt_Combo || labelValues.empty()) {
        return none;
    }
    auto options = std::make_shared<Options>();
    options->labelValues = std::move(labelValues);
    // The labels come out in the map's key order, not the caller's: "west" and "east" are listed
    // as east, west.
    for (const auto& option : options->labelValues) {
        options->labels.push_back(option.first);
    }
    return options;
}

PromptEntryBase::~PromptEntryBase() { clearValue(); }

bool PromptEntryBase::isTextType(PromptType type)
{
    return type == Prompt_Input || type == Prompt_Password || type == Prompt_Hidden || type == Prompt_SSO;
}

bool PromptEntryBase::isSecretType(PromptType type)
{
    return type == Prompt_Password || type == Prompt_Hidden || type == Prompt_SSO;
}

const std::string& PromptEntryBase::getValue() const { return ms_Value; }

bool PromptEntryBase::clearValue()
{
    // Combos and check boxes keep their selection, and false also means that there was nothing to
    // wipe.
    if (!isTextType(me_PromptType) || ms_Value.length() == 0) {
        return false;
    }
    SecureString<std::string>::Reset(ms_Value);
    return true;
}

bool PromptEntryBase::setValue(const std::string& value)
{
    if (isTextType(me_PromptType)) {
        replaceValue(ms_Value, value);
        return true;
    }
    if (me_PromptType != Prompt_Combo && me_PromptType != Prompt_CheckBox) {
        return false;
    }
    const ApiStringMap& labelValues = m_pOptions->labelValues;
    // Labels are tried before true values, so a text that is both selects the option with that
    // label.
    if (labelValues.count(value) != 0) {
        replaceValue(ms_Value, value);
        return true;
    }
    // With "Sales" mapped to "grp1", setting "grp1" stores "Sales". If two labels share a true
    // value, the first in key order wins; with no match the old value stays.
    for (const auto& option : labelValues) {
        if (option.second == value) {
            replaceValue(ms_Value, option.first);
            return true;
        }
    }
    return false;
}

const std::string& PromptEntryBase::getTrueValue() const
{
    const ApiStringMap& labelValues = m_pOptions->labelValues;
    auto it = labelValues.find(getValue());
    return it == labelValues.end() ? getValue() : it->second;
}

bool PromptEntryBase::isReadOnly() const
{
    return me_PromptType == Prompt_Banner || me_PromptType == Prompt_Header || me_PromptType == Prompt_Hidden;
}

const PromptEntryBase::GroupAttributes& PromptEntryBase::getGroupAttributes(const std::string& group) const
{
    // The result refers into the map or to the shared default, so it must not be kept across a
    // call that replaces the map.
    auto it = m_GroupAttributesMap.find(group);
    return it == m_GroupAttributesMap.end() ? DefaultGroupAttributes : it->second;
}

void PromptEntryBase::setGroupAttributesMap(const GroupAttributesMap& groupAttributes)
{
    if (&groupAttributes != &m_GroupAttributesMap) {
        m_GroupAttributesMap = groupAttributes;
    }
}

void PromptEntryBase::setSingleAttributes(const SingleAttributes& attributes)
{
    if (&attributes != &m_SingleAttributes) {
        m_SingleAttributes = attributes;
    }
}

void PromptEntryBase::deepCopy(const PromptEntryBase& other)
{
    if (&other == this) {
        return;
    }
    ms_PromptName = other.ms_PromptName;
    ms_PromptLabel = other.ms_PromptLabel;
    me_PromptType = other.me_PromptType;
    ms_Value = other.ms_Value;
    // Only the pointer is copied: the options are const once built, so both fields can use one
    // set, and the last owner frees it.
    m_pOptions = other.m_pOptions;
    mb_IsEntryGroup = other.mb_IsEntryGroup;
    mb_Enabled = other.mb_Enabled;
    mb_Visible = other.mb_Visible;
    m_GroupAttributesMap = other.m_GroupAttributesMap;
    m_SingleAttributes = other.m_SingleAttributes;
}
