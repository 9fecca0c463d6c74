/*
 * Builds, copies and updates one preference, whose value is kept in the PromptEntry it owns. The
 * constructor passes the starting value through setPreferenceValue, the route later changes take
 * too: the text is first checked against what the preferences file can carry, then the entry
 * decides whether it accepts it. Copying goes through deepCopy, which clones the entry but leaves
 * the child list empty, so code that copies a group of preferences has to attach the children
 * afterwards.
 */
#include "Api/Preferences/PreferenceBase.h"

#include "Api/Prompt/PromptEntry.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Xml/XmlText.h"
#include "errors/GLOBALErrors.h"
#include "Common/i18n/MsgCatalog.h"

namespace {

// Both bounds are inclusive. The attribute is used directly as an index into mb_attributes, so
// both accessors ask this first.
bool isKnownAttribute(PreferenceAttribute attribute)
{
    return attribute >= Available && attribute <= PostAuthVerification;
}

}  // namespace

PreferenceBase::PreferenceBase(PreferenceId prefId, const std::string& label, PromptType type,
                               const std::string& initialValue, ApiStringMap* pOptions, Preference* /*pParent*/)
    : me_preferenceId(prefId),
      m_pPromptEntry(nullptr),
      me_preferenceScope(rowOf(prefId).scope),
      mb_attributes{false, false, false, false}
{
    std::string translatedLabel;
    MsgCatalog::getMessage(label.c_str(), translatedLabel);
    m_pPromptEntry.reset(new PromptEntry(rowOf(prefId).pszPrefName, translatedLabel, type, initialValue,
                                         pOptions != nullptr ? *pOptions : ApiStringMap()));
    // A default that is a choice value is stored as its label; a default
    // the control refuses stays as given.
    setPreferenceValue(initialValue);
}

PreferenceBase::PreferenceBase(const PreferenceBase& other)
    : me_preferenceId(UnknownPreference),
      m_pPromptEntry(nullptr),
      me_preferenceScope(UserAndGlobal),
      mb_attributes{false, false, false, false}
{
    deepCopy(other);
}

PreferenceBase& PreferenceBase::operator=(const PreferenceBase& other) { return deepCopy(other); }

PreferenceBase::~PreferenceBase() = default;

PreferenceBase& PreferenceBase::deepCopy(const PreferenceBase& other)
{
    if (&other == this) {
        return *this;
    }
    // The source's children belong to another collection, so their pointers are not taken over.
    // Clearing this list deletes nothing, as it holds plain pointers.
    m_childPreferences.clear();
    me_preferenceId = other.me_preferenceId;
    std::unique_ptr<PromptEntry> pCopy(other.m_pPromptEntry != nullptr ? other.m_pPromptEntry->clone() : nullptr);
    // An assigned-to preference drops (and so wipes) its own entry.
    m_pPromptEntry = std::move(pCopy);
    me_preferenceScope = other.me_preferenceScope;
    for (unsigned i = 0; i < PREFERENCE_ATTRIBUTE_COUNT; ++i) {
        mb_attributes[i] = other.mb_attributes[i];
    }
    return *this;
}

const std::string& PreferenceBase::getPreferenceValue() const
{
    // The result is a reference, so the fallback string must outlive the call.
    static const std::string empty;
    return m_pPromptEntry != nullptr ? m_pPromptEntry->getTrueValue() : empty;
}

bool PreferenceBase::setPreferenceValue(const std::string& value)
{
    // Preferences are stored in the preferences file: a value its text
    // cannot carry, one of white space only (read back as no value) or one
    // longer than its reader takes would not come back from it.
    size_t offset = 0;
    // A null reason means the text passed. MaxValueLength is 16384, so a value of 16384 bytes is
    // within the limit and one of 16385 is refused before the entry sees it.
    const char* reason = XmlText::Describe(
        XmlText::CheckElementValue(value, MaxValueLength, offset),
        {"longer than the preferences file takes", "no text of the preferences file", "white space only"});
    if (reason != nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceBase::setPreferenceValue", GLOBAL_ERROR_BAD_PARAMETER,
                   "The value of preference %s refused: %s (byte %zu of %zu).",
                   getPreferenceNameFromId(me_preferenceId).c_str(), reason, offset, value.size());
        return false;
    }
    // The entry has the last word, for example on a choice it does not know; a preference without
    // an entry refuses every value.
    return m_pPromptEntry != nullptr && m_pPromptEntry->setValue(value);
}

bool PreferenceBase::getPreferenceAttribute(const PreferenceAttribute& attribute) const
{
    if (!isKnownAttribute(attribute)) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid preference attribute %d", static_cast<int>(attribute));
        return false;
    }
    return mb_attributes[attribute];
}

void PreferenceBase::setPreferenceAttribute(const PreferenceAttribute& attribute, bool bValue)
{
    if (!isKnownAttribute(attribute)) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid preference attribute %d", static_cast<int>(attribute));
        return;
    }
    mb_attributes[attribute] = bValue;
}

void PreferenceBase::addChildPreference(Preference* pChild) { m_childPreferences.push_back(pChild); }

// Compares pointers only: nothing is deleted, and a pointer that is not in the list changes
// nothing.
void PreferenceBase::removeChildPreference(Preference* pChild) { m_childPreferences.remove(pChild); }
