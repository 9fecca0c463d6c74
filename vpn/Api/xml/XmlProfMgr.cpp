/*
 * Reads a profile from parse events and hands each element's name, attributes and text to the open
 * HostProfile or, outside a host entry, to the HostInitSettings. Flags remember which enclosing
 * blocks are open and decide under which name an element is reported. Text is gathered in slots
 * and delivered at the end tag, first the name and then the value. Finished objects stay here
 * until releaseResults moves them to the caller.
 */
#include "Api/xml/XmlProfMgr.h"

#include <string_view>

#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"

namespace {

// Views compare their lengths first: most element names differ from these
// in length, and every element is compared with several of them.
constexpr std::string_view kClientInitialization = "ClientInitialization";
constexpr std::string_view kHostEntry = "HostEntry";
constexpr std::string_view kBackupServerList = "BackupServerList";
constexpr std::string_view kLoadBalancingServerList = "LoadBalancingServerList";
constexpr std::string_view kCertificatePinList = "CertificatePinList";
constexpr std::string_view kMobileHostEntryInfo = "MobileHostEntryInfo";
constexpr std::string_view kAlwaysConnectDomainList = "AlwaysConnectDomainList";
constexpr std::string_view kNeverConnectDomainList = "NeverConnectDomainList";
constexpr std::string_view kConnectIfNeededDomainList = "ConnectIfNeededDomainList";

// Built once as strings, so that routing can point at them instead of making a new string for each
// element.
const std::string kBackupServerListName(kBackupServerList);
const std::string kLoadBalancingServerListName(kLoadBalancingServerList);
const std::string kCertificatePinListName(kCertificatePinList);
const std::string kAlwaysConnectDomainListName(kAlwaysConnectDomainList);
const std::string kNeverConnectDomainListName(kNeverConnectDomainList);
const std::string kConnectIfNeededDomainListName(kConnectIfNeededDomainList);

bool is(const std::string& name, std::string_view element) { return std::string_view(name) == element; }

}  // namespace

// The settings exist from the start, so even a profile without a ClientInitialization element
// yields an object.
XmlProfMgr::XmlProfMgr() : mo_HostInitSettings(new HostInitSettings()) {}

XmlProfMgr::~XmlProfMgr() = default;

// Adds the entries behind those the caller already has, by moving list nodes. The current pointer
// and both flags are cleared because the objects now belong to the caller and no later event may
// reach them from here.
void XmlProfMgr::releaseResults(std::list<std::unique_ptr<HostProfile>>& entries,
                                std::unique_ptr<HostInitSettings>& settings)
{
    entries.splice(entries.end(), ml_HostProfileList);
    mo_CurrentHostProfile = nullptr;
    mb_ProfileActive = false;
    // Leaves the member null, so a second call hands out null settings; setNewElement tests for
    // this before it activates them.
    settings = std::move(mo_HostInitSettings);
    mb_HostInitActive = false;
}

// Serves both the start and the end of a block, so the two always touch the same flag. Null means
// an ordinary element.
bool* XmlProfMgr::flagOf(const std::string& name)
{
    if (is(name, kBackupServerList)) {
        return &mb_BackupServerActive;
    }
    if (is(name, kLoadBalancingServerList)) {
        return &mb_LoadBalancingServerActive;
    }
    if (is(name, kCertificatePinList)) {
        return &mb_CertificatePinActive;
    }
    if (is(name, kMobileHostEntryInfo)) {
        return &mb_MobileHostEntryActive;
    }
    if (is(name, kAlwaysConnectDomainList)) {
        return &mb_AlwaysConnectDomainActive;
    }
    if (is(name, kNeverConnectDomainList)) {
        return &mb_NeverConnectDomainActive;
    }
    if (is(name, kConnectIfNeededDomainList)) {
        return &mb_ConnectIfNeededDomainActive;
    }
    return nullptr;
}

XmlProfMgr::ElementText* XmlProfMgr::textOf(const std::string& name)
{
    for (ElementText& slot : m_elementTexts) {
        // A closed slot keeps its old name until it is reused, so the name alone does not identify
        // an open element.
        if (slot.open && slot.name == name) {
            return &slot;
        }
    }
    return nullptr;
}

void XmlProfMgr::addElement(const std::string& name)
{
    ms_ActiveElement = name;
    setNewElement(name);
    // An element of the name of one still open starts its text afresh.
    ElementText* slot = textOf(name);
    // Takes the first closed slot, so the vector grows no longer than the deepest nesting. With
    // HostEntry in slot 0 and a child in slot 1, the child's next sibling gets slot 1 again once
    // the child has ended.
    for (size_t i = 0; slot == nullptr && i < m_elementTexts.size(); ++i) {
        if (!m_elementTexts[i].open) {
            slot = &m_elementTexts[i];
        }
    }
    if (slot == nullptr) {
        m_elementTexts.emplace_back();
        slot = &m_elementTexts.back();
    }
    slot->name = name;
    slot->text.clear();
    slot->open = true;
    // Kept as an index, because a pointer would dangle when emplace_back moves the slots.
    m_activeSlot = static_cast<size_t>(slot - m_elementTexts.data());
}

void XmlProfMgr::setNewElement(const std::string& name)
{
    // The structural names are tested first, whatever block is open; they switch state and are not
    // themselves passed on as active elements here.
    if (is(name, kClientInitialization)) {
        mb_HostInitActive = mo_HostInitSettings != nullptr;
        return;
    }
    if (bool* flag = flagOf(name)) {
        *flag = true;
        return;
    }
    if (is(name, kHostEntry)) {
        // While this flag is set, mo_CurrentHostProfile points at the last list entry; the other
        // methods rely on that and do not test the pointer.
        mb_ProfileActive = true;
        ml_HostProfileList.push_back(std::make_unique<HostProfile>(true));
        mo_CurrentHostProfile = ml_HostProfileList.back().get();
        return;
    }
    // An open host entry takes precedence when both flags are set.
    if (mb_ProfileActive) {
        setHostEntryActiveElement(name);
    } else if (mb_HostInitActive) {
        setHostInitActiveElement(name);
    }
}

// Inside a list block every element is reported under the name of the list, so a child of
// BackupServerList arrives as BackupServerList. The order of the tests settles which block wins if
// several are open. In the mobile block, an element outside the domain lists keeps its own name.
void XmlProfMgr::setHostEntryActiveElement(const std::string& name)
{
    const std::string* routed = &name;
    if (mb_BackupServerActive) {
        routed = &kBackupServerListName;
    } else if (mb_LoadBalancingServerActive) {
        routed = &kLoadBalancingServerListName;
    } else if (mb_CertificatePinActive) {
        routed = &kCertificatePinListName;
    } else if (mb_MobileHostEntryActive) {
        // Domain lists count only inside the mobile block.
        if (mb_AlwaysConnectDomainActive) {
            routed = &kAlwaysConnectDomainListName;
        } else if (mb_NeverConnectDomainActive) {
            routed = &kNeverConnectDomainListName;
        } else if (mb_ConnectIfNeededDomainActive) {
            routed = &kConnectIfNeededDomainListName;
        }
    }
    mo_CurrentHostProfile->setActiveElementName(*routed);
}

// Follows the same order for the three server and pin lists, but the mobile and domain flags have
// no say here.
void XmlProfMgr::setHostInitActiveElement(const std::string& name)
{
    if (mb_BackupServerActive) {
        mo_HostInitSettings->setActiveElement(kBackupServerListName);
    } else if (mb_LoadBalancingServerActive) {
        mo_HostInitSettings->setActiveElement(kLoadBalancingServerListName);
    } else if (mb_CertificatePinActive) {
        mo_HostInitSettings->setActiveElement(kCertificatePinListName);
    } else {
        mo_HostInitSettings->setActiveElement(name);
    }
}

void XmlProfMgr::addAttribute(const std::string& name, const std::string& value)
{
    // This applies to both receivers: nothing inside a pin list passes on its attributes.
    if (mb_CertificatePinActive) {
        return;
    }
    if (mb_ProfileActive) {
        mo_CurrentHostProfile->setAttribute(name, value);
    } else if (mb_HostInitActive) {
        mo_HostInitSettings->setAttribute(name, value);
    }
}

void XmlProfMgr::setElementValue(const std::string& value)
{
    // Text after a child's end tag belongs to no element and is dropped.
    if (ms_ActiveElement.empty()) {
        return;
    }
    // An element still active is the one opened last, and its slot is open.
    m_elementTexts[m_activeSlot].text.append(value);
}

void XmlProfMgr::endElement(const std::string& name)
{
    // Marks that no element is taking text until the next start tag. In <A>x<B>y</B>z</A>, B
    // delivers y, A delivers x, and z is dropped.
    ms_ActiveElement.clear();
    // Emptied before the swap, so the slot receives an empty buffer, and an end tag without an
    // open slot delivers nothing.
    m_value.clear();
    if (ElementText* slot = textOf(name)) {
        // A closed slot's text is never read again (it is cleared when the
        // slot is reused): its buffer is taken instead of copied.
        m_value.swap(slot->text);
        slot->open = false;
    }
    // Only trailing white space is cut; leading blanks stay. Two blanks, "host", a blank and a
    // newline make 8 characters; the last visible one is at index 5, so 6 remain. Text that is all
    // blank shrinks to nothing and is not delivered.
    const size_t last = m_value.find_last_not_of(" \t\f\v\n\r");
    m_value.resize(last == std::string::npos ? 0 : last + 1);
    // The receivers take the value as a const reference and keep copies.
    const std::string& value = m_value;

    if (!value.empty()) {
        if (mb_ProfileActive) {
            // The name is set again because children may have changed the receiver's active
            // element since this one started.
            setHostEntryActiveElement(name);
            mo_CurrentHostProfile->setActiveElementValue(value);
        } else if (mb_HostInitActive) {
            setHostInitActiveElement(name);
            mo_HostInitSettings->setActiveElementValue(value);
        }
    }

    // Flags fall only after the value was delivered, so a block's own text is still routed as part
    // of that block.
    if (is(name, kHostEntry)) {
        mb_ProfileActive = false;
    } else if (is(name, kClientInitialization)) {
        mb_HostInitActive = false;
    } else if (bool* flag = flagOf(name)) {
        *flag = false;
    } else if (mb_HostInitActive) {
        // Reached for ordinary elements only; the ends of host entries, list blocks and
        // ClientInitialization itself are not reported to the settings.
        mo_HostInitSettings->setEndElement(name);
    }
}
