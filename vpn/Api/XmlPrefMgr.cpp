/*
 * Sorts parse events by the section they fall in and passes finished values to the UserPreferences
 * object. The handlers test for the headend-selection cache first, then for the controllable
 * preferences, and treat the rest as plain elements. Plain text collects in a map under its
 * element name until the end tag takes it out, while open controllable preferences form a stack
 * that mirrors their nesting. Events must arrive in document order and well nested, because end
 * tags in the first two sections are matched by depth and not by name.
 */
#include "Api/XmlPrefMgr.h"

#include "Api/UserPreferences.h"

#include <memory>

#include "Api/Preferences/Preference.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CStringUtils.h"
#include "errors/GLOBALErrors.h"

namespace {

// An empty text counts as blank too, since the search then finds nothing.
bool holdsNonBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos; }

// Whether the preference of that element name takes the empty value (a
// free-text input does; a choice or a check box does not).
bool takesEmptyValue(const std::string& name)
{
    // The empty value is tried on a temporary object, so the preferences being filled are not
    // touched. The null checks must come before the calls on the probe and its prompt entry.
    const std::unique_ptr<Preference> probe(
        PreferenceBase::createPreferenceFromId(PreferenceBase::getPreferenceIdFromName(name)));
    return probe != nullptr && probe->getPromptEntry() != nullptr &&
           probe->getPromptEntry()->getPromptType() == Prompt_Input && probe->setPreferenceValue(std::string());
}

}  // namespace

// Only a reference is kept, so the preferences object must outlive the reader.
XmlPrefMgr::XmlPrefMgr(UserPreferences& preferences) : mo_Preferences(preferences) {}

XmlPrefMgr::~XmlPrefMgr() = default;

void XmlPrefMgr::addElement(const std::string& name)
{
    if (mb_HeadendSelectionCacheActive) {
        // The cache is text; elements inside it are not ours.
        ++mi_CacheDepth;
        return;
    }
    if (mb_ControllablePreferencesActive) {
        ms_ActiveElement = name;
        // The parent's text ends where its first child starts; it must be in
        // the collection before the child is added.
        if (!msl_ParentElement.empty() && !msl_ParentElement.back().bApplied) {
            // Trimming happens only on this path; a preference without children keeps its trailing
            // blanks. The parent must be applied before the child is pushed, because
            // applyControllablePreference expects it to be the last entry.
            OpenPreference& parent = msl_ParentElement.back();
            // The writer puts a line break before every start tag.
            parent.text = CStringUtils::removeTrailingWhitespaces(parent.text, true);
            applyControllablePreference(parent);
        }
        msl_ParentElement.push_back(OpenPreference{name, std::string(), ApiStringMap(), false});
        return;
    }
    // The container itself is not pushed, so an empty stack at an end tag means that the container
    // is closing.
    if (name == UserPreferences::ControllablePreferences) {
        mb_ControllablePreferencesActive = true;
        return;
    }
    if (name == UserPreferences::HeadendSelectionCache) {
        mb_HeadendSelectionCacheActive = true;
        mi_CacheDepth = 0;
        ms_CacheText.clear();
        return;
    }
    // Only the list's own start tag is caught here. Its entries take the plain path below, and
    // endElement moves their text into the list.
    if (name == UserPreferences::MultiClientCertThumbprints && !mb_MultiClientCertThumbprintActive) {
        mb_MultiClientCertThumbprintActive = true;
        msl_ThumbPrintValues.clear();
        return;
    }
    ms_ActiveElement = name;
    // Creates the entry or empties an old one, so a repeated element starts with no text.
    m_elementValueCache[name].clear();
}

void XmlPrefMgr::addAttribute(const std::string& name, const std::string& value)
{
    // Attributes go to the innermost open preference and are handed over when it is applied, so
    // they must arrive before its first child or end tag.
    if (mb_ControllablePreferencesActive && !msl_ParentElement.empty() && !mb_HeadendSelectionCacheActive) {
        // The first value of a repeated name stays.
        msl_ParentElement.back().attributes.emplace(name, value);
        return;
    }
    CAPPLOG_DEBUG(DBG_Warning, "Unknown attribute: name=\"%s\"  value=\"%s\"", name.c_str(), value.c_str());
}

void XmlPrefMgr::setElementValue(const std::string& value)
{
    if (mb_HeadendSelectionCacheActive) {
        // With text "a", a child holding "c", then text "d", the cache gathers "ad".
        if (mi_CacheDepth == 0) {
            ms_CacheText += value;
        }
        return;
    }
    if (mb_ControllablePreferencesActive) {
        // Once a first child has caused the parent to be applied, later text of that parent is
        // dropped.
        if (!msl_ParentElement.empty() && !msl_ParentElement.back().bApplied) {
            msl_ParentElement.back().text += value;
        }
        return;
    }
    if (!ms_ActiveElement.empty()) {
        m_elementValueCache[ms_ActiveElement] += value;
    }
}

// The argument must be the last entry of msl_ParentElement, because the one before it is taken as
// the parent. With A and B open, B is applied under A; with A alone, the parent name is empty.
void XmlPrefMgr::applyControllablePreference(OpenPreference& open)
{
    // Set before the early return, so a blank preference that is skipped here is not tried again
    // at its end tag.
    open.bApplied = true;
    if (!holdsNonBlank(open.text)) {
        // The writer writes an input the user emptied as an element without
        // text: it reads back empty. Any other preference without text is
        // left to the files and profiles below this one.
        if (!takesEmptyValue(open.name)) {
            return;
        }
        open.text.clear();
    }
    std::string parent;
    if (msl_ParentElement.size() >= 2) {
        parent = std::prev(msl_ParentElement.end(), 2)->name;
    }
    mo_Preferences.setControllablePreference(open.name, open.text, open.attributes, parent);
}

void XmlPrefMgr::endElement(const std::string& name)
{
    if (mb_HeadendSelectionCacheActive) {
        // Two nested elements bring the depth to 2; their end tags take it back to 0, and the next
        // one closes the cache.
        if (mi_CacheDepth > 0) {
            --mi_CacheDepth;
            return;
        }
        mb_HeadendSelectionCacheActive = false;
        // A blank cache is not passed on, so the preferences object gets no call for it.
        if (holdsNonBlank(ms_CacheText)) {
            mo_Preferences.setAHSCacheXML(ms_CacheText);
        }
        ms_CacheText.clear();
        return;
    }
    if (mb_ControllablePreferencesActive) {
        // Well-formed nesting: with no preference open this is the
        // container's own end.
        if (msl_ParentElement.empty()) {
            mb_ControllablePreferencesActive = false;
            ms_ActiveElement.clear();
            return;
        }
        // A preference without children is applied here, before the pop, while its parent can
        // still be found on the stack.
        if (!msl_ParentElement.back().bApplied) {
            applyControllablePreference(msl_ParentElement.back());
        }
        msl_ParentElement.pop_back();
        ms_ActiveElement = msl_ParentElement.empty() ? std::string() : msl_ParentElement.back().name;
        return;
    }

    std::string value;
    // Removing the entry keeps the text from being used twice. An element without an entry, such
    // as the thumbprint list itself, gets an empty value.
    const auto cached = m_elementValueCache.find(name);
    if (cached != m_elementValueCache.end()) {
        value.swap(cached->second);
        m_elementValueCache.erase(cached);
    }
    // A blank plain value is still applied, as an empty string; the setter is called either way.
    if (!holdsNonBlank(value)) {
        value.clear();
    }
    // Text after this end tag belongs to no element of ours.
    ms_ActiveElement.clear();
    // This element carries no value of its own, and without the return applyValue would log it as
    // undefined.
    if (name == UserPreferences::GlimmerwayPreferences) {
        return;
    }

    // Empty entries and other element names inside the list are ignored. The setter runs at the
    // list's end tag even when nothing was collected.
    if (mb_MultiClientCertThumbprintActive) {
        if (name == UserPreferences::MultiClientCertThumbprints) {
            mb_MultiClientCertThumbprintActive = false;
            mo_Preferences.setMultiClientCertThumbprints(msl_ThumbPrintValues);
        } else if (name == UserPreferences::MultiClientCertThumbprintEntry && !value.empty()) {
            msl_ThumbPrintValues.push_back(value);
        }
        return;
    }
    applyValue(name, value);
}

// Names must match exactly. Two host name elements lead to the same setter, and the token type is
// the one value converted from text first. An unknown name is logged and loading continues.
void XmlPrefMgr::applyValue(const std::string& name, const std::string& value)
{
    if (name == UserPreferences::DefaultUser) {
        mo_Preferences.setDefaultUser(value);
    } else if (name == UserPreferences::DefaultSecondUser) {
        mo_Preferences.setDefaultSecondUser(value);
    } else if (name == UserPreferences::DefaultHostName || name == UserPreferences::DefaultHost) {
        mo_Preferences.setDefaultHostName(value);
    } else if (name == UserPreferences::DefaultHostAddress) {
        mo_Preferences.setDefaultHostAddress(value);
    } else if (name == UserPreferences::DefaultGroup) {
        mo_Preferences.setDefaultGroup(value);
    } else if (name == UserPreferences::ProxyHost) {
        mo_Preferences.setProxyHost(value);
    } else if (name == UserPreferences::ProxyPort) {
        mo_Preferences.setProxyPort(value);
    } else if (name == UserPreferences::ClientCertThumbprint) {
        mo_Preferences.setClientCertThumbprint(value);
    } else if (name == UserPreferences::ServerCertThumbprint) {
        mo_Preferences.setServerCertThumbprint(value);
    } else if (name == UserPreferences::SDITokenType) {
        mo_Preferences.setSDITokenType(mo_Preferences.convertSDITokenType(value));
    } else {
        CAPPLOG_RC(DBG_Error, "UserPreferences::endElement", GLOBAL_ERROR_UNEXPECTED,
                   "Attempt to set undefined preference <%s>.", name.c_str());
    }
}
