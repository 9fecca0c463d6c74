// Client and server certificates in the connect flow. The candidate client
// certificates come from the certificate API, which does not exist yet: the
// list stays empty, so nothing is picked and no certificate is offered.
// Automatic enrollment is due after a client-certificate failure at a host
// whose profile names the enrollment host.
#include "Api/ConnectMgr.h"

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/Preferences/CertificateEnrollment.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/i18n/MsgCatalog.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Utility/URL.h"
#include "errors/CERTIFICATEErrors.h"

void ConnectMgr::resetCertRegistration(const std::string& host)
{
    CAPPLOG_DEBUG(DBG_Informational, "No client certificates to register for %s", host.c_str());
    mol_ClientCertList.clear();
}

void ConnectMgr::setConnectionDataCertificatePins(const std::string& host)
{
    ProfileMgr* profiles = getProfileMgr();
    if (profiles == nullptr) {
        return;
    }
    HostInitSettings* settings = profiles->getHostInitSettings(host, false);
    // Pins listed while pinning is off must not start refusing gateways.
    if (settings == nullptr || !settings->isEnabled(CertificatePinning)) {
        return;
    }
    std::list<std::string> pins = profiles->getHostProfile(host).getCertificatePinList();
    const std::list<std::string>& common = settings->getCertificatePinList();
    pins.insert(pins.end(), common.begin(), common.end());
    mo_ConnectIfcData.SetCertificatePins(pins);
}

CertObj* ConnectMgr::nextClientCert(bool bRemove)
{
    while (!mol_ClientCertList.empty()) {
        CertObj* next = mol_ClientCertList.front();
        if (next != nullptr && next->isCertificateValid()) {
            if (bRemove) {
                mol_ClientCertList.pop_front();
            }
            return next;
        }
        CAPPLOG_DEBUG(DBG_Informational, "Certificate not valid, getting next.");
        mol_ClientCertList.pop_front();
    }
    return nullptr;
}

void ConnectMgr::setEnrollClientCert(CertObj* pCert)
{
    CAPPLOG_DEBUG(DBG_Warning, "Using an enrolled certificate is not available yet");
    delete pCert;
}

void ConnectMgr::ShowUserLinuxCertWarning(bool bUsingEventModel)
{
    m_bLinuxDisplayCertImportWarning = true;
    if (bUsingEventModel) {
        activateConnectEvent(CEID_DISPLAY_CERT_WARNING);
        return;
    }
    if (m_bLinuxDisplayCertImportWarning.exchange(false)) {
        mo_ClientIfc.linuxCertImportWarnUserResponse(false);
    }
}

bool ConnectMgr::needsCertEnrollment()
{
    if (mo_ClientIfc.isOperatingMode(Management)) {
        return false;
    }
    std::string host = getConnectHost();
    if (isConnectHostAGroupURL()) {
        URL url;
        url = host;
        host = url.getHostFragment();
    }
    ProfileMgr* profiles = getProfileMgr();
    if (profiles == nullptr) {
        return false;
    }
    HostInitSettings* settings = profiles->getHostInitSettings(host, false);
    const bool certFailed = mo_ConnectIfcData.hasClientAuthCertFailed() || m_bHadCertFailure;
    return certFailed && settings != nullptr && settings->getCertificateEnrollment() != nullptr &&
           settings->getCertificateEnrollment()->HasSCEPData();
}

bool ConnectMgr::ShouldAutoSCEPEnroll(bool bClearAutoPref)
{
    if (!needsCertEnrollment()) {
        return false;
    }
    const std::string host = getConnectHost();
    ProfileMgr* profiles = getProfileMgr();
    if (profiles == nullptr) {
        return false;
    }
    const HostProfile entry = profiles->getHostProfile(host);
    UserPreferences* user = getUserPreferences();
    std::string group = entry.getUserGroup();
    if (group.empty() && user != nullptr) {
        group = user->getDefaultGroup();
    }
    std::string expected = entry.getHostAddress();
    if (!group.empty()) {
        expected += "/" + group;
    }
    std::string enrollmentHost = entry.getAutomaticSCEPHost();
    if (enrollmentHost.empty()) {
        std::string lookup = host;
        if (isConnectHostAGroupURL()) {
            URL url;
            url = host;
            lookup = url.getHostFragment();
        }
        HostInitSettings* settings = profiles->getHostInitSettings(lookup, false);
        if (settings == nullptr || settings->getCertificateEnrollment() == nullptr) {
            return false;
        }
        enrollmentHost = settings->getCertificateEnrollment()->GetAutomaticSCEPHost();
    }
    const std::string lowered = CStringUtils::toLower(enrollmentHost);
    if (lowered != CStringUtils::toLower(expected) && lowered != CStringUtils::toLower(host)) {
        return false;
    }
    if (bClearAutoPref && user != nullptr) {
        user->setDefaultGroup(std::string());
        user->storeAutomaticPreferences();
    }
    return true;
}

void ConnectMgr::getCertForSslProtocol(ConnectPromptInfo& connectPromptInfo)
{
    // Certificates carry no error of their own yet: one held is "unknown".
    mo_ClientIfc.setLastVpnError(mo_ConnectIfcData.hasClientAuthCert() ? VPNError_ClientCertificate_UnknownError
                                                                        : VPNError_ClientCertificate_Missing);
    if (mol_ClientCertList.empty()) {
        certAuthHasFailed(connectPromptInfo);
        return;
    }
    CertObj* next = nextClientCert(true);
    mo_ConnectIfcData.setClientAuthCert(next);
    if (next != nullptr) {
        UserPreferences* user = getUserPreferences();
        if (user != nullptr) {
            user->setClientCertThumbprint(next->getCertThumbprint());
        }
    }
    mo_ConnectIfcData.setAutomaticReconnect(true);
    mo_ConnectIfcData.clearRLMData();
}

long ConnectMgr::getCertForIpsecProtocol()
{
    if (mol_ClientCertList.empty()) {
        return 0;
    }
    CertObj* next = nextClientCert(true);
    mo_ConnectIfcData.setClientAuthCert(next);
    if (next != nullptr) {
        mol_ClientCertList.push_front(next);
        UserPreferences* user = getUserPreferences();
        if (user != nullptr) {
            user->setClientCertThumbprint(next->getCertThumbprint());
        }
    }
    return 0;
}

void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& connectPromptInfo)
{
    m_bHadCertFailure = true;
    mo_ConnectIfcData.setClientAuthCertFailed(true);
    UserPreferences* user = getUserPreferences();
    if (user != nullptr) {
        user->setClientCertThumbprint(std::string());
    }
    mo_ConnectIfcData.clearClientAuthCert();
    (void)connectPromptInfo;  // manual enrollment is offered with enrollment itself
    CAPPLOG_DEBUG(DBG_Warning,
                  "Certificate authentication requested from gateway, no valid certs found in users cert store.");
    mo_ClientIfc.notice("No valid certificates available for authentication.", MsgType_Warn, false, false, false,
                        false);
    if (isAggAuthEnabled() && mo_ConnectIfcData.getProtocolType() == PROTOCOL_TYPE_SSL) {
        mo_ConnectIfcData.setAggAuthRequest(mo_AggAuth.CreateCertFailXML());
        mo_ConnectIfcData.setAutomaticReconnect(true);
    }
}

void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& connectPromptInfo, std::string& rtstrAggAuthResp)
{
    certAuthHasFailed(connectPromptInfo);
    rtstrAggAuthResp = mo_AggAuth.CreateCertFailXML();
}

void ConnectMgr::promptForCertPassword()
{
    {
        CAutoLock guard(m_ConnectLock);
        delete mo_LocalRequest;
        mo_LocalRequest = new LocalRequest(RequestType_PIN);
        mo_LocalRequest->me_RequestDirection = RequestDirection_Internal;
    }
    std::string connectCaption;
    MsgCatalog::getMessage("Connect", connectCaption);
    ConnectPromptInfo prompt(connectCaption);
    std::string label;
    MsgCatalog::getMessage("Password", label);
    prompt.setMessage("Please enter your Certificate store password.");
    prompt.setConnectPromptType(CREDENTIALS);
    prompt.addPromptEntry(new PromptEntry(CertStorePswdTag, label, Prompt_Password, std::string(), ApiStringMap()));
    mo_ConnectIfcData.setUserPromptDisplayed();
    mo_ClientIfc.setUserPrompt(prompt);
}
