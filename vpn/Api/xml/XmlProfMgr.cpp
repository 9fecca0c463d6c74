#include "Api/xml/XmlProfMgr.h"

#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "Common/Base/CStringUtils.h"

namespace {

const char kClientInitialization[] = "ClientInitialization";
const char kHostEntry[] = "HostEntry";
const char kBackupServerList[] = "BackupServerList";
const char kLoadBalancingServerList[] = "LoadBalancingServerList";
const char kCertificatePinList[] = "CertificatePinList";
const char kMobileHostEntryInfo[] = "MobileHostEntryInfo";
const char kAlwaysConnectDomainList[] = "AlwaysConnectDomainList";
const char kNeverConnectDomainList[] = "NeverConnectDomainList";
const char kConnectIfNeededDomainList[] = "ConnectIfNeededDomainList";

}  // namespace

XmlProfMgr::XmlProfMgr() : mo_HostInitSettings(new HostInitSettings()) {}

XmlProfMgr::~XmlProfMgr()
{
    for (HostProfile* entry : ml_HostProfileList) {
        delete entry;
    }
    delete mo_HostInitSettings;
}

void XmlProfMgr::releaseResults(std::list<HostProfile*>& entries, HostInitSettings*& settings)
{
    entries.splice(entries.end(), ml_HostProfileList);
    mo_CurrentHostProfile = nullptr;
    mb_ProfileActive = false;
    settings = mo_HostInitSettings;
    mo_HostInitSettings = nullptr;
    mb_HostInitActive = false;
}

bool* XmlProfMgr::flagOf(const std::string& name)
{
    if (name == kBackupServerList) {
        return &mb_BackupServerActive;
    }
    if (name == kLoadBalancingServerList) {
        return &mb_LoadBalancingServerActive;
    }
    if (name == kCertificatePinList) {
        return &mb_CertificatePinActive;
    }
    if (name == kMobileHostEntryInfo) {
        return &mb_MobileHostEntryActive;
    }
    if (name == kAlwaysConnectDomainList) {
        return &mb_AlwaysConnectDomainActive;
    }
    if (name == kNeverConnectDomainList) {
        return &mb_NeverConnectDomainActive;
    }
    if (name == kConnectIfNeededDomainList) {
        return &mb_ConnectIfNeededDomainActive;
    }
    return nullptr;
}

void XmlProfMgr::addElement(const std::string& name)
{
    ms_ActiveElement = name;
    setNewElement(name);
    m_elementValueCache[name].clear();
}

void XmlProfMgr::setNewElement(const std::string& name)
{
    if (name == kClientInitialization) {
        mb_HostInitActive = mo_HostInitSettings != nullptr;
        return;
    }
    if (bool* flag = flagOf(name)) {
        *flag = true;
        return;
    }
    if (name == kHostEntry) {
        mb_ProfileActive = true;
        mo_CurrentHostProfile = new HostProfile(true);
        ml_HostProfileList.push_back(mo_CurrentHostProfile);
        return;
    }
    if (mb_ProfileActive) {
        setHostEntryActiveElement(name);
    } else if (mb_HostInitActive) {
        setHostInitActiveElement(name);
    }
}

void XmlProfMgr::setHostEntryActiveElement(const std::string& name)
{
    std::string routed = name;
    if (mb_BackupServerActive) {
        routed = kBackupServerList;
    } else if (mb_LoadBalancingServerActive) {
        routed = kLoadBalancingServerList;
    } else if (mb_CertificatePinActive) {
        routed = kCertificatePinList;
    } else if (mb_MobileHostEntryActive) {
        // Domain lists count only inside the mobile block.
        if (mb_AlwaysConnectDomainActive) {
            routed = kAlwaysConnectDomainList;
        } else if (mb_NeverConnectDomainActive) {
            routed = kNeverConnectDomainList;
        } else if (mb_ConnectIfNeededDomainActive) {
            routed = kConnectIfNeededDomainList;
        }
    }
    mo_CurrentHostProfile->setActiveElementName(routed);
}

void XmlProfMgr::setHostInitActiveElement(const std::string& name)
{
    if (mb_BackupServerActive) {
        mo_HostInitSettings->setActiveElement(kBackupServerList);
    } else if (mb_LoadBalancingServerActive) {
        mo_HostInitSettings->setActiveElement(kLoadBalancingServerList);
    } else if (mb_CertificatePinActive) {
        mo_HostInitSettings->setActiveElement(kCertificatePinList);
    } else {
        mo_HostInitSettings->setActiveElement(name);
    }
}

void XmlProfMgr::addAttribute(const std::string& name, const std::string& value)
{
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
    m_elementValueCache[ms_ActiveElement].append(value);
}

void XmlProfMgr::endElement(const std::string& name)
{
    ms_ActiveElement.clear();
    std::string value;
    const auto cached = m_elementValueCache.find(name);
    if (cached != m_elementValueCache.end()) {
        value.swap(cached->second);
        m_elementValueCache.erase(cached);
    }
    value = CStringUtils::removeTrailingWhitespaces(value, false);

    if (!value.empty()) {
        if (mb_ProfileActive) {
            setHostEntryActiveElement(name);
            mo_CurrentHostProfile->setActiveElementValue(value);
        } else if (mb_HostInitActive) {
            setHostInitActiveElement(name);
            mo_HostInitSettings->setActiveElementValue(value);
        }
    }

    if (name == kHostEntry) {
        mb_ProfileActive = false;
    } else if (name == kClientInitialization) {
        mb_HostInitActive = false;
    } else if (bool* flag = flagOf(name)) {
        *flag = false;
    } else if (mb_HostInitActive) {
        mo_HostInitSettings->setEndElement(name);
    }
}
