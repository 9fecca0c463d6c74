/*
 * Keeps a set of prompt fields and works out what the user sees: the message, which fields are
 * enabled or visible, and whether anything is left to fill in. The fields sit in two parallel
 * lists, one of raw pointers that callers walk and one of owning pointers, so adding, removing and
 * clearing must change both. Choosing a group through setTunnelGroup rewrites the credential
 * fields, and getMessage later reads the same group field to pick its text. Copying goes through
 * the assignment operator, which resets the set before it rebuilds each field.
 */
#include "Api/Prompt/ConnectPromptInfoBase.h"

#include "Api/Prompt/PromptEntry.h"
#include "Common/Logging/CAppLog.h"
#include "Common/i18n/MsgCatalog.h"
#include "errors/GLOBALErrors.h"

namespace {
// Stands in for secret values in diagnostic texts; fixed, so it tells
// nothing about the value's length.
const char* const kMaskedValue = "********";
}  // namespace

ConnectPromptInfoBase::ConnectPromptInfoBase(std::string defaultSubmitButtonName)
    : ms_defaultSubmitButtonName(std::move(defaultSubmitButtonName)), ms_SubmitButtonName(ms_defaultSubmitButtonName)
{
    // Fetched once here; reset leaves this text alone, because getMessage can need it again after
    // the set is refilled.
    MsgCatalog::getMessage("Your client certificate will be used for authentication", mso_certificateMessage);
}

ConnectPromptInfoBase::ConnectPromptInfoBase(const ConnectPromptInfoBase& other) { *this = other; }

ConnectPromptInfoBase& ConnectPromptInfoBase::operator=(const ConnectPromptInfoBase& other)
{
    // Without this test the reset below would destroy the very fields that are about to be copied.
    if (&other == this) {
        return *this;
    }
    reset();
    for (const PromptEntry* source : other.mlo_PromptEntry) {
        if (source == nullptr) {
            continue;
        }
        PromptEntry* copy = new PromptEntry(source->getPromptName(), source->getPromptLabel(), source->getPromptType(),
                                            PromptEntryBase::EmptyString, PromptEntryBase::EmptyLabelValues);
        // Ownership is taken before deepCopy runs, so a field whose copying throws is still freed
        // by its owner.
        m_ownedEntries.emplace_back(copy);
        copy->deepCopy(*source);
        mlo_PromptEntry.push_back(copy);
    }
    mso_defaultMessage = other.mso_defaultMessage;
    mso_certificateMessage = other.mso_certificateMessage;
    mso_authErrorMessage = other.mso_authErrorMessage;
    ms_defaultSubmitButtonName = other.ms_defaultSubmitButtonName;
    ms_SubmitButtonName = other.ms_SubmitButtonName;
    me_ConnectPromptType = other.me_ConnectPromptType;
    mb_isCanceled = other.mb_isCanceled;
    mi_AuthenticationError = other.mi_AuthenticationError;
    mb_HasEnrollmentCA = other.mb_HasEnrollmentCA;
    mb_UseEnrollmentCA = other.mb_UseEnrollmentCA;
    mb_AgentRequest = other.mb_AgentRequest;
    mb_EnrollmentRequest = other.mb_EnrollmentRequest;
    mb_isAutoSubmit = other.mb_isAutoSubmit;
    me_buttonState = other.me_buttonState;
    m_responseError = other.m_responseError;
    return *this;
}

ConnectPromptInfoBase::~ConnectPromptInfoBase() { reset(); }

void ConnectPromptInfoBase::deleteEntries()
{
    // Text values are wiped while the fields still exist; the owning list frees them last, after
    // the raw pointers to them are gone.
    for (PromptEntry* entry : mlo_PromptEntry) {
        if (entry != nullptr) {
            entry->clearValue();
        }
    }
    mlo_PromptEntry.clear();
    m_ownedEntries.clear();
}

void ConnectPromptInfoBase::reset()
{
    deleteEntries();
    me_ConnectPromptType = CERTIFICATE;
    mb_isCanceled = false;
    ms_SubmitButtonName = ms_defaultSubmitButtonName;
    setMessage(PromptEntryBase::EmptyString);
    mi_AuthenticationError = 0;
    mb_HasEnrollmentCA = false;
    mb_UseEnrollmentCA = false;
    mb_AgentRequest = false;
    mb_EnrollmentRequest = false;
    mso_authErrorMessage.clear();
}

void ConnectPromptInfoBase::getListPromptNames(std::list<std::string>& names) const
{
    for (const PromptEntry* entry : mlo_PromptEntry) {
        if (entry != nullptr) {
            names.push_back(entry->getPromptName());
        }
    }
}

PromptEntry* ConnectPromptInfoBase::getPromptEntry(const std::string& name) const
{
    PromptEntry* found = nullptr;
    for (PromptEntry* entry : mlo_PromptEntry) {
        if (entry != nullptr && entry->getPromptName() == name) {
            found = entry;
        }
    }
    return found;
}

PromptEntry* ConnectPromptInfoBase::getFirstPromptEntryOfType(PromptType type) const
{
    for (PromptEntry* entry : mlo_PromptEntry) {
        if (entry != nullptr && entry->getPromptType() == type) {
            return entry;
        }
    }
    return nullptr;
}

const std::string& ConnectPromptInfoBase::getMessage() const
{
    // Both a code and a text are needed: an error code of 5 with an empty text falls through to
    // the ordinary messages.
    if (mi_AuthenticationError != 0 && !mso_authErrorMessage.empty()) {
        return mso_authErrorMessage;
    }
    const PromptEntry* groupList = getPromptEntry(PromptEntry::GroupList);
    // A set without a group field counts as needing credentials. For a group that has no entry of
    // its own, DefaultGroupAttributes decides.
    if (groupList == nullptr || groupList->getGroupAttributes(groupList->getValue()).CredRequired) {
        return mso_defaultMessage;
    }
    return mso_certificateMessage;
}

void ConnectPromptInfoBase::setMessage(const std::string& text) { mso_defaultMessage = SecureString<std::string>(text); }

bool ConnectPromptInfoBase::setTunnelGroup(const std::string& group)
{
    PromptEntry* groupList = getPromptEntry(PromptEntry::GroupList);
    if (groupList == nullptr || group.empty()) {
        return false;
    }
    // A group that is not among the choices is refused before any field is touched, so a failed
    // call leaves the set as it was.
    if (!groupList->setValue(group)) {
        CAPPLOG_ERROR_RC("PromptEntry::setValue", GLOBAL_ERROR_BAD_PARAMETER);
        return false;
    }
    // Left in place, an earlier login's error text would keep hiding the message that belongs to
    // the new group.
    mso_authErrorMessage.clear();
    const PromptEntryBase::GroupAttributes& attributes = groupList->getGroupAttributes(group);

    for (PromptEntry* entry : mlo_PromptEntry) {
        if (entry == nullptr || (entry->getPromptType() != Prompt_Input && entry->getPromptType() != Prompt_Password)) {
            continue;
        }
        // Must be read before setEnabled below changes it: a field that was disabled gets its
        // value replaced even if the new group lets the user edit it.
        const bool wasEnabled = entry->isEnabled();
        bool enable = false;
        bool overwrite = true;
        // First choice, before presets: without credentials every input and password field is
        // turned off and overwritten. With secondary authentication all are turned on and may keep
        // their text. Otherwise the fields marked SecondaryAuthEntry are turned off and the others
        // turned on.
        if (!attributes.CredRequired) {
            enable = false;
            overwrite = true;
        } else if (attributes.UsesSecondaryAuth) {
            enable = true;
            overwrite = false;
        } else {
            overwrite = entry->getSingleAttributes().SecondaryAuthEntry;
            enable = !overwrite;
        }

        // A preset user name of the group is filled in; whether the user may
        // change it decides whether the field stays editable.
        const std::string* presetText = &PromptEntryBase::EmptyString;
        const bool* presetEditable = nullptr;
        if (entry->getPromptName() == PromptEntry::Username) {
            presetText = &attributes.Username;
            presetEditable = &attributes.UsernameEditable;
        } else if (entry->getPromptName() == PromptEntry::SecondaryUsername) {
            presetText = &attributes.SecondaryUsername;
            presetEditable = &attributes.SecondaryUsernameEditable;
        }
        if (presetEditable != nullptr) {
            // A preset "guest" that is not editable turns enable to false and overwrite to true,
            // so the field shows "guest" but is locked. An editable one leaves the text of an
            // already enabled field alone and is filled in only if the field was disabled before.
            if (enable) {
                enable = *presetEditable;
                overwrite = !enable;
            } else {
                overwrite = true;
            }
        }

        if (overwrite || !wasEnabled) {
            entry->setValue(*presetText);
            // Visibility is tested after the value is set: a disabled field stays on screen only
            // if it holds a preset. A disabled password field has an empty preset, so it
            // disappears.
            entry->setVisible(enable || !entry->getValue().empty());
        } else {
            entry->setVisible(true);
        }
        entry->setEnabled(enable);
    }
    return true;
}

bool ConnectPromptInfoBase::isEmpty() const
{
    for (const PromptEntry* entry : mlo_PromptEntry) {
        if (entry == nullptr || !entry->isEnabled() || !entry->isVisible()) {
            continue;
        }
        PromptType type = entry->getPromptType();
        // Banners, headers, hidden fields and check boxes ask for no text or choice that must be
        // given: a banner with a check box counts as empty, but one enabled and visible password
        // field does not.
        if (type != Prompt_Banner && type != Prompt_Header && type != Prompt_Hidden && type != Prompt_CheckBox) {
            return false;
        }
    }
    return true;
}

bool ConnectPromptInfoBase::valid() const
{
    // One reason is enough. A set fresh from reset passes with no text and no fields, because its
    // type is CERTIFICATE.
    return !getMessage().empty() || !mlo_PromptEntry.empty() || mb_HasEnrollmentCA || me_ConnectPromptType == CERTIFICATE;
}

void ConnectPromptInfoBase::addPromptEntry(PromptEntry* entry)
{
    // The field must come from new and belong to no set yet, since a second owner would delete it
    // twice. A null is ignored.
    if (entry != nullptr) {
        m_ownedEntries.emplace_back(entry);
        mlo_PromptEntry.push_back(entry);
    }
}

void ConnectPromptInfoBase::insertPromptEntry(PromptEntry* entry)
{
    if (entry != nullptr) {
        m_ownedEntries.emplace_front(entry);
        mlo_PromptEntry.push_front(entry);
    }
}

void ConnectPromptInfoBase::removeMatchingPromptEntry(PromptType type)
{
    for (auto it = mlo_PromptEntry.begin(); it != mlo_PromptEntry.end();) {
        if (*it != nullptr && (*it)->getPromptType() == type) {
            const PromptEntry* removed = *it;
            // The owner is found by address and frees the field here; the erase that follows drops
            // the list node without reading the dead pointer.
            m_ownedEntries.remove_if([removed](const std::unique_ptr<PromptEntry>& p) { return p.get() == removed; });
            it = mlo_PromptEntry.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectPromptInfoBase::clearPasswordData()
{
    for (PromptEntry* entry : mlo_PromptEntry) {
        // User names and the selected group keep their values; only password fields are wiped.
        if (entry != nullptr && entry->getPromptType() == Prompt_Password) {
            entry->clearValue();
        }
    }
}

std::string ConnectPromptInfoBase::toString() const
{
    std::list<std::string> names;
    getListPromptNames(names);
    std::string text;
    for (const std::string& name : names) {
        const PromptEntry* entry = getPromptEntry(name);
        if (entry == nullptr) {
            continue;
        }
        // Both columns need the mask, because the true value of a text field is the value itself.
        // For a combo they can differ, such as label "Sales" and true value "grp1".
        const bool secret = PromptEntryBase::isSecretType(entry->getPromptType());
        if (!text.empty()) {
            text += "\n";
        }
        text += "label: " + entry->getPromptLabel();
        text += "\tvalue: " + (secret ? std::string(kMaskedValue) : entry->getValue());
        text += "\ttrue value: " + (secret ? std::string(kMaskedValue) : entry->getTrueValue());
    }
    return text;
}
