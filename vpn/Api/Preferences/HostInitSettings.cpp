/*
 * Turns the parse events of one section into preference values and attributes, two lists,
 * name/value pairs and three subsections, and answers queries on the result. Each subsection has a
 * flag, and while it is set, events go to the subsection's object or are refused, and do not reach
 * the preferences. Otherwise ms_ActiveElement and me_currentPreferenceId, set when an element
 * opens, decide where its attributes and text go, and the close completes the preference. Events
 * must therefore arrive in document order, and Reset clears this routing state before another
 * pass.
 */
#include "Api/Preferences/HostInitSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Api/Preferences/CertificateEnrollment.h"
#include "Api/Preferences/CertificateMatch.h"
#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/Preferences/SecureTNDServerList.h"
#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"

const std::string HostInitSettings::BackupServerList = "BackupServerList";
const std::string HostInitSettings::CertificatePinList = "CertificatePinList";
// Differs from the preference id AutomaticVPNPolicy, which setEndElement uses, only in the case of
// two letters.
const std::string HostInitSettings::AutomaticVpnPolicy = "AutomaticVPNPolicy";
// Compared exactly wherever a flag is read, so "True" or "1" does not count as true.
const std::string HostInitSettings::TrueString = "true";
const std::string HostInitSettings::FalseString = "false";
const std::string HostInitSettings::CertMatch = "CertificateMatch";
const std::string HostInitSettings::CertEnrollment = "CertificateEnrollment";
const std::string HostInitSettings::SecureTND = "TrustedHttpsServerList";
const std::string HostInitSettings::sm_MobilePolicy = "MobilePolicy";
// This and the next two are matched as attribute names in setAttribute, which maps each to a
// device-lock preference of its own.
const std::string HostInitSettings::sm_MobilePolicyMaximumTimeoutMinutes = "MaximumTimeoutMinutes";
const std::string HostInitSettings::sm_MobilePolicyMinimumPasswordLength = "MinimumPasswordLength";
const std::string HostInitSettings::sm_MobilePolicyPasswordComplexity = "PasswordComplexity";

namespace {

// These are the preferences that setActiveElement ignores once a DeviceLockRequired element has
// closed.
bool isDeviceLockPreference(PreferenceId id)
{
    return id == DeviceLockRequired || id == DeviceLockMaximumTimeoutMinutes ||
           id == DeviceLockMinimumPasswordLength || id == DeviceLockPasswordComplexity;
}

}  // namespace

HostInitSettings::HostInitSettings() : m_PreferenceInfo(PreferenceInfoBase::createDefaultPreferenceInfo()) {}

// Subsections that are null stay null in the copy. The parse and merge state is copied as well, so
// a copy made in mid-section would carry on at the same element and list position. A new member
// must be added here by hand, or the copy silently gets its default.
HostInitSettings::HostInitSettings(const HostInitSettings& other, DeepCopy)
    : NVAttributes(other),
      ms_ActiveElement(other.ms_ActiveElement),
      mop_CertMatch(other.mop_CertMatch != nullptr ? other.mop_CertMatch->clone() : nullptr),
      mb_ProcessingCertMatch(other.mb_ProcessingCertMatch),
      mb_EnableVPNFound(other.mb_EnableVPNFound),
      mop_CertEnrollment(other.mop_CertEnrollment != nullptr
                             ? std::make_unique<CertificateEnrollment>(*other.mop_CertEnrollment)
                             : nullptr),
      mb_ProcessingCertEnrollment(other.mb_ProcessingCertEnrollment),
      mop_SecureTNDServerList(other.mop_SecureTNDServerList != nullptr
                                  ? std::make_unique<SecureTNDServerList>(*other.mop_SecureTNDServerList)
                                  : nullptr),
      mb_processingSecureTNDServerList(other.mb_processingSecureTNDServerList),
      msl_BackServerList(other.msl_BackServerList),
      msl_CertificatePinList(other.msl_CertificatePinList),
      mb_UsingOldMobilePolicyFormat(other.mb_UsingOldMobilePolicyFormat),
      mb_DeviceLockProcessed(other.mb_DeviceLockProcessed),
      m_PreferenceInfo(other.m_PreferenceInfo != nullptr ? std::make_unique<PreferenceInfo>(*other.m_PreferenceInfo)
                                                         : nullptr),
      me_currentPreferenceId(other.me_currentPreferenceId),
      mi_position(other.mi_position)
{
}

// Defined here and not in the header because the unique_ptr members point to types that are only
// forward-declared there, and deleting them needs the complete types.
HostInitSettings::~HostInitSettings() = default;

// Leaves m_PreferenceInfo null, so a caller that goes on using the object has to create a new one,
// as Reset does.
void HostInitSettings::releaseResources()
{
    mop_CertMatch.reset();
    mop_CertEnrollment.reset();
    m_PreferenceInfo.reset();
    mop_SecureTNDServerList.reset();
}

void HostInitSettings::Reset()
{
    releaseResources();
    ms_ActiveElement.clear();
    // The flags must be cleared together with the subsections: setActiveElement and setEndElement
    // use a subsection's pointer without a null test while its flag is set.
    mb_ProcessingCertMatch = false;
    mb_ProcessingCertEnrollment = false;
    mb_UsingOldMobilePolicyFormat = false;
    mb_DeviceLockProcessed = false;
    mb_processingSecureTNDServerList = false;
    msl_BackServerList.clear();
    msl_CertificatePinList.clear();
    me_currentPreferenceId = UnknownPreference;
    mi_position = 0;
    // The merge state starts afresh with each merge pass: a profile that left
    // the service enabled in an earlier pass says nothing about this one.
    mb_EnableVPNFound = false;
    // The defaults come last, after releaseResources has dropped the old set; the unique_ptr takes
    // ownership of the returned object.
    m_PreferenceInfo.reset(PreferenceInfoBase::createDefaultPreferenceInfo());
}

Preference* HostInitSettings::findPreference(PreferenceId preferenceId, const char* detail) const
{
    Preference* preference = nullptr;
    if (m_PreferenceInfo != nullptr && m_PreferenceInfo->getPreference(preferenceId, preference)) {
        return preference;
    }
    // An id that is not valid here is an expected miss and gives null without a log line; a valid
    // id that cannot be found is logged as an error.
    if (PreferenceBase::isValidPreference(preferenceId)) {
        if (detail != nullptr) {
            CAPPLOG_RC(DBG_Error, "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED, "%s", detail);
        } else {
            CAPPLOG_ERROR_RC("PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED);
        }
    }
    return nullptr;
}

void HostInitSettings::setActiveElement(PreferenceId preferenceId)
{
    setActiveElement(PreferenceBase::getPreferenceNameFromId(preferenceId));
}

// The tests run in a fixed order: a subsection's own name first, then the forwarding to an open
// subsection, and plain elements last. An element inside an open subsection thus never becomes the
// active preference, even if it shares a preference's name.
void HostInitSettings::setActiveElement(const std::string& name)
{
    if (name == CertMatch) {
        mb_ProcessingCertMatch = true;
        if (mop_CertMatch == nullptr) {
            mop_CertMatch = std::make_unique<CertificateMatch>();
        } else {
            // Only logged: the object from the first definition is kept and also receives the
            // events of the second one.
            CAPPLOG_RC(DBG_Error, "CertificateMatch", GLOBAL_ERROR_UNEXPECTED,
                       "CertificateMatch being defined a second time.");
        }
        return;
    }
    if (mb_ProcessingCertMatch) {
        mop_CertMatch->setActiveElement(name);
        return;
    }
    if (name == CertEnrollment) {
        mb_ProcessingCertEnrollment = true;
        if (mop_CertEnrollment == nullptr) {
            mop_CertEnrollment = std::make_unique<CertificateEnrollment>();
        } else {
            CAPPLOG_RC(DBG_Error, "CertificateEnrollment", GLOBAL_ERROR_UNEXPECTED,
                       "CertificateEnrollment being defined a second time.");
        }
        return;
    }
    if (mb_ProcessingCertEnrollment) {
        mop_CertEnrollment->setActiveElement(name);
        return;
    }
    if (name == SecureTND) {
        mb_processingSecureTNDServerList = true;
        if (mop_SecureTNDServerList == nullptr) {
            mop_SecureTNDServerList = std::make_unique<SecureTNDServerList>();
        } else {
            CAPPLOG_RC(DBG_Error, "TrustedHttpsServerList", GLOBAL_ERROR_UNEXPECTED,
                       "TrustedHttpsServerList being defined a second time.");
        }
        return;
    }
    if (mb_processingSecureTNDServerList) {
        mop_SecureTNDServerList->setActiveElement(name);
        return;
    }
    if (name == sm_MobilePolicy) {
        // The element holds no value of its own. The flag makes setAttribute read the policy from
        // attributes and lasts until DeviceLockRequired closes.
        mb_UsingOldMobilePolicyFormat = true;
        return;
    }
    ms_ActiveElement = name;
    me_currentPreferenceId = PreferenceBase::getPreferenceIdFromName(name);
    // The first DeviceLockRequired that closes settles the device lock. Clearing the name makes
    // setActiveElementValue drop the text of a later device-lock element, so it cannot replace the
    // earlier values.
    if (mb_DeviceLockProcessed && isDeviceLockPreference(me_currentPreferenceId)) {
        ms_ActiveElement.clear();
    } else if (mb_UsingOldMobilePolicyFormat && me_currentPreferenceId == DeviceLockRequired) {
        // In the old format the mere presence of the element means that the lock is required, so
        // "true" is stored as soon as it opens, without waiting for text.
        setActiveElementValue(TrueString);
    }
}

void HostInitSettings::setAttribute(const std::string& name, const std::string& value)
{
    if (mb_ProcessingCertMatch && mop_CertMatch != nullptr) {
        mop_CertMatch->setAttribute(name, value);
        return;
    }
    if (mb_ProcessingCertEnrollment && mop_CertEnrollment != nullptr) {
        mop_CertEnrollment->setAttribute(name, value);
        return;
    }
    if (mb_processingSecureTNDServerList) {
        // The server list takes no attributes; they must not land on the
        // preference that was opened before the list.
        CAPPLOG_RC(DBG_Error, "inline", GLOBAL_ERROR_UNEXPECTED, "Unrecognized XML attribute received=\"%s\"",
                   name.c_str());
        return;
    }
    // Old format: each setting is an attribute, not an element. MaximumTimeoutMinutes="5", for
    // example, is handled as if an element for DeviceLockMaximumTimeoutMinutes had opened with the
    // text 5. Other attribute names are dropped without a log line.
    if (mb_UsingOldMobilePolicyFormat && !mb_DeviceLockProcessed) {
        PreferenceId target = UnknownPreference;
        if (name == sm_MobilePolicyMaximumTimeoutMinutes) {
            target = DeviceLockMaximumTimeoutMinutes;
        } else if (name == sm_MobilePolicyMinimumPasswordLength) {
            target = DeviceLockMinimumPasswordLength;
        } else if (name == sm_MobilePolicyPasswordComplexity) {
            target = DeviceLockPasswordComplexity;
        } else {
            return;
        }
        // The device-lock rows exist on other platforms only, so the value
        // is kept under the row's own name.
        ms_ActiveElement = PreferenceBase::sm_defaultPreferences[target].pszPrefName;
        // Has to change together with the name: setActiveElementValue picks the destination by
        // this id but stores a name/value pair under ms_ActiveElement.
        me_currentPreferenceId = target;
        setActiveElementValue(value);
        return;
    }
    if (ms_ActiveElement.empty()) {
        CAPPLOG_RC(DBG_Error, "inline", GLOBAL_ERROR_UNEXPECTED, "Unrecognized XML attribute received=\"%s\"",
                   name.c_str());
        return;
    }
    // The text of such an element is still kept as a name/value pair; only its attributes are
    // lost.
    if (me_currentPreferenceId == UnknownPreference) {
        CAPPLOG_DEBUG(DBG_Warning, "Invalid preference ID or not handling attributes for element %s",
                      ms_ActiveElement.c_str());
        return;
    }
    // A known preference that is not valid here has no entry to carry attributes, so they are
    // skipped quietly.
    if (!PreferenceBase::isValidPreference(me_currentPreferenceId)) {
        return;
    }
    Preference* preference = nullptr;
    if (m_PreferenceInfo == nullptr || !m_PreferenceInfo->getPreference(me_currentPreferenceId, preference)) {
        return;
    }
    const PreferenceAttribute attribute = PreferenceBase::getAttributeIdFromName(name);
    if (attribute == UnknownAttribute) {
        CAPPLOG_RC(DBG_Error, "Preference::getAttributeIdFromName", GLOBAL_ERROR_UNEXPECTED,
                   "Unrecognized XML attribute received=\"%s\"", name.c_str());
        return;
    }
    setPreferenceAttributeFromProfile(*preference, attribute, value);
}

// Takes an attribute as the profile gives it, except UserControllable, which is subject to the
// preference's own UserControlAllowed flag and to its parent. The caller has already found the
// preference in m_PreferenceInfo, which is why that pointer is used without a null test.
void HostInitSettings::setPreferenceAttributeFromProfile(Preference& preference, PreferenceAttribute attribute,
                                                         const std::string& value)
{
    const bool bValue = value == TrueString;
    if (attribute != UserControllable) {
        preference.setPreferenceAttribute(attribute, bValue);
        return;
    }
    const PreferenceId id = preference.getPreferenceId();
    const std::string name = PreferenceBase::getPreferenceNameFromId(id);
    // Without UserControlAllowed the attribute is refused whatever its value, and the flag stays
    // as it was.
    if (!preference.getPreferenceAttribute(UserControlAllowed)) {
        CAPPLOG_RC(DBG_Error, "Preference::getPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED,
                   "Attempt to allow user control on %s", name.c_str());
        return;
    }
    const PreferenceId parentId = PreferenceBase::getParentId(id);
    if (parentId == UnknownPreference) {
        preference.setPreferenceAttribute(UserControllable, bValue);
        return;
    }
    Preference* parent = nullptr;
    if (!m_PreferenceInfo->getPreference(parentId, parent)) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid profile structure. Parent of %s has not been added", name.c_str());
        return;
    }
    // The parent's flag is read as it stands now, so the parent's attributes must have arrived
    // before the child's. With the parent at false, a child's "true" is stored as false; a child's
    // "false" is accepted under either kind of parent.
    if (bValue && !parent->getPreferenceAttribute(UserControllable)) {
        CAPPLOG_DEBUG(DBG_Warning,
                      "Child preference %s cannot be User Controllable in the profile if its parent is not.",
                      name.c_str());
        preference.setPreferenceAttribute(UserControllable, false);
        return;
    }
    preference.setPreferenceAttribute(UserControllable, bValue);
}

void HostInitSettings::setActiveElementValue(bool bValue) { setActiveElementValue(bValue ? TrueString : FalseString); }

// Tries the destinations in order: an open subsection, the two lists, a preference valid here, and
// last the name/value pairs. The text goes to the first that fits.
void HostInitSettings::setActiveElementValue(const std::string& value)
{
    if (mb_ProcessingCertMatch && mop_CertMatch != nullptr) {
        mop_CertMatch->setActiveElementValue(value);
        return;
    }
    if (mb_ProcessingCertEnrollment && mop_CertEnrollment != nullptr) {
        mop_CertEnrollment->setActiveElementValue(value);
        return;
    }
    if (mb_processingSecureTNDServerList && mop_SecureTNDServerList != nullptr) {
        mop_SecureTNDServerList->setActiveElementValue(value);
        return;
    }
    if (ms_ActiveElement == BackupServerList) {
        msl_BackServerList.push_back(value);
        // Each server needs its own setActiveElement call with the list's name; without one,
        // further text is ignored. The pin list below keeps its name active until an element
        // closes.
        ms_ActiveElement.clear();
        return;
    }
    if (ms_ActiveElement == CertificatePinList) {
        msl_CertificatePinList.push_back(value);
        return;
    }
    // The name is empty after a close and for an ignored device-lock element, so text arriving
    // then has no destination.
    if (ms_ActiveElement.empty()) {
        return;
    }
    if (PreferenceBase::isValidPreference(me_currentPreferenceId)) {
        Preference* preference = nullptr;
        if (m_PreferenceInfo == nullptr || !m_PreferenceInfo->getPreference(me_currentPreferenceId, preference)) {
            CAPPLOG_DEBUG(DBG_Error, "Unable to get preference %s", ms_ActiveElement.c_str());
            return;
        }
        // A refused value is only logged, and parsing goes on with the next event.
        if (!preference->setPreferenceValue(value)) {
            CAPPLOG_DEBUG(DBG_Error, "Unable to set value \"%s\" for preference \"%s\"", value.c_str(),
                          ms_ActiveElement.c_str());
        }
        return;
    }
    addNVPair(ms_ActiveElement, value);
}

// Closes a subsection or completes a preference: marks it available and moves it into profile
// order. A subsection's own name is tested before the forwarding, so its close ends the forwarding
// and does not reach its object.
void HostInitSettings::setEndElement(const std::string& name)
{
    if (name == CertMatch) {
        mb_ProcessingCertMatch = false;
        return;
    }
    if (mb_ProcessingCertMatch) {
        mop_CertMatch->setEndElement(name);
        return;
    }
    if (name == CertEnrollment) {
        mb_ProcessingCertEnrollment = false;
        return;
    }
    if (mb_ProcessingCertEnrollment) {
        mop_CertEnrollment->setEndElement(name);
        return;
    }
    if (name == SecureTND) {
        mb_processingSecureTNDServerList = false;
        Preference* preference = nullptr;
        if (mop_SecureTNDServerList != nullptr && m_PreferenceInfo != nullptr &&
            m_PreferenceInfo->getPreference(TrustedHttpsServerList, preference)) {
            // The servers were collected one by one in the list object; only now is the list
            // complete and can be written as the single text of the preference. The return below
            // skips the Available flag and the reordering.
            preference->setPreferenceValue(mop_SecureTNDServerList->getFormattedPrefValue());
        }
        return;
    }
    if (mb_processingSecureTNDServerList) {
        mop_SecureTNDServerList->setEndElement(name);
        return;
    }

    // Looked up again from the closing name, because an element nested in this one has replaced
    // the id and its close may have reset it to UnknownPreference.
    me_currentPreferenceId = PreferenceBase::getPreferenceIdFromName(name);
    if (me_currentPreferenceId == DeviceLockRequired) {
        mb_DeviceLockProcessed = true;
        mb_UsingOldMobilePolicyFormat = false;
    }
    if (PreferenceBase::isValidPreference(me_currentPreferenceId)) {
        Preference* preference = nullptr;
        if (m_PreferenceInfo != nullptr && m_PreferenceInfo->getPreference(me_currentPreferenceId, preference)) {
            preference->setPreferenceAttribute(Available, true);
            // Tested at the close, so that trusted DNS servers and domains read up to this point
            // count. This takes back the Available flag set just above.
            if (me_currentPreferenceId == AutomaticVPNPolicy && !isTNDRulesConfigured()) {
                CAPPLOG_DEBUG(DBG_Informational,
                              "Hiding AutomaticVpnPolicy Preference because no valid TND rules are configured.");
                preference->setPreferenceAttribute(Available, false);
            }
            // Preferences named in the profile come first, in the order in
            // which their elements close.
            unsigned int position = mi_position;
            // The call gets a copy, and mi_position advances only if the move succeeded, the copy
            // is unchanged and isParentPreference accepts the id. Two such preferences closing in
            // turn go to positions 0 and 1; a child leaves the counter alone, so the next parent
            // is not pushed back by it.
            if (m_PreferenceInfo->movePreference(preference, position) && position == mi_position &&
                PreferenceBase::isParentPreference(me_currentPreferenceId)) {
                ++mi_position;
            }
        }
        me_currentPreferenceId = UnknownPreference;
    }
    // From here until the next element opens, stray text is dropped and stray attributes are
    // logged, instead of landing on the element just closed.
    ms_ActiveElement.clear();
}

// A preference that cannot be found counts as not enabled; this also holds for the attribute form
// below.
bool HostInitSettings::isEnabled(PreferenceId preferenceId) const
{
    const Preference* preference = findPreference(preferenceId, nullptr);
    return preference != nullptr && preference->getPreferenceValue() == TrueString;
}

bool HostInitSettings::isEnabled(PreferenceId preferenceId, PreferenceAttribute attribute) const
{
    const std::string name = PreferenceBase::getPreferenceNameFromId(preferenceId);
    Preference* preference = findPreference(preferenceId, name.c_str());
    return preference != nullptr && preference->getPreferenceAttribute(attribute);
}

// A missing preference equals nothing, not even the empty text.
bool HostInitSettings::compareValue(PreferenceId preferenceId, const std::string& value) const
{
    const std::string name = PreferenceBase::getPreferenceNameFromId(preferenceId);
    const Preference* preference = findPreference(preferenceId, name.c_str());
    return preference != nullptr && preference->getPreferenceValue() == value;
}

bool HostInitSettings::isTNDRulesConfigured() const
{
    // False only when both values are empty; servers alone or domains alone are enough for true.
    return !(compareValue(TrustedDNSServers, "") && compareValue(TrustedDNSDomains, ""));
}

// Maps the policy text to its merge rank by exact comparison, from 0 for PreferenceBase::Connect
// to 3 for PreferenceBase::DoNothing. Any other text gives rank 4, which loses to every defined
// policy in a merge.
TNDPRL HostInitSettings::getTNDPRL(const std::string& policy) const
{
    if (policy == PreferenceBase::Connect) {
        return TNDPRL_CONNECT;
    }
    if (policy == PreferenceBase::Pause) {
        return TNDPRL_PAUSE;
    }
    if (policy == PreferenceBase::Disconnect) {
        return TNDPRL_DISCONNECT;
    }
    if (policy == PreferenceBase::DoNothing) {
        return TNDPRL_DONOTHING;
    }
    // An empty text just means that no policy is set, so it is not logged.
    if (!policy.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Undefined TND Policy setting value %s", policy.c_str());
    }
    return TNDPRL_UNDEFINED;
}

// A result of 0 can mean either the number 0 or a refused text; callers cannot tell them apart.
int HostInitSettings::tstringToInt(const std::string& value)
{
    const char* begin = value.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise reject a
    // good number.
    errno = 0;
    const long number = std::strtol(begin, &end, 10);
    // end equals begin when no digits were found, as for "" or "abc". The INT_MAX test matters
    // where long has 64 bits: 3000000000 fits there without ERANGE but not in an int. Characters
    // after the digits are not examined, so "30 min" gives 30.
    if (end == begin || errno == ERANGE || number < 0 || number > INT_MAX) {
        CAPPLOG_DEBUG(DBG_Warning, "Expected unsigned numerical value, unexpected value found");
        return 0;
    }
    return static_cast<int>(number);
}
