// Before a gateway is contacted: the connection data for the host (address,
// protocol, client certificate, group and the initial aggregate
// authentication request), the backup hosts, and the connect-host notice to
// the agent with the processing of its answer.
#include "Api/ConnectMgr.h"

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/UserPreferences.h"
#include "Api/xml/AggAuth.h"
#include "CertStoreTypes.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Api/CPublicProxies.h"
#include "Common/Utility/URL.h"
#include "Common/i18n/MsgWithArg.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

const uint32_t kMachineStores = CERT_STORE_MS_MACHINE | CERT_STORE_PEM_MACHINE | CERT_STORE_MAC_SYSTEM;
const uint32_t kMachineAvailabilityStores = kMachineStores | CERT_STORE_MS_SMARTCARD_MACHINE;

uint32_t storeOf(const CertObj* cert)
{
    return cert != nullptr && cert->getClientCertificate() != nullptr ? cert->getClientCertificate()->GetStoreType()
                                                                      : 0u;
}

// Sets the connection data's host and returns the converted host, the key
// of the host's preferences and profile entry. A profile's host name may
// hold what no address can, blanks among them: the profiles are asked
// first, and only a text they do not know is parsed as an address. The name
// itself stays the key, as a name that parses would be.
std::string setRequestedHost(ConnectMgr& mgr, ConnectIfcData& data, ProfileMgr* profiles, const std::string& host)
{
    std::string convertedHost;
    const std::string profileAddress = profiles != nullptr ? profiles->GetHostAddressFromName(host) : host;
    if (!host.empty() && profileAddress != host) {
        data.setHost(profileAddress);
        convertedHost = host;
    } else {
        data.setHost(host);
        mgr.getConvertedHost(convertedHost);
    }
    return convertedHost;
}

long loadHostPreferences(ConnectMgr& mgr, const std::string& convertedHost, VPN_TUNNEL_SCOPE scope)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    long status = PREFERENCEMGR_ERROR_NO_INSTANCE;
    if (prefs != nullptr) {
        status = prefs->loadPreferencesForHost(convertedHost, scope);
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferencesForHost", status);
        mgr.errorNotice("Failed to load preferences.", false, std::string());
    }
    return status;
}

// The first request to the gateway: its group choice and version 2.
void prepareInitRequest(ConnectMgr& mgr, ConnectIfcData& data, AggAuth& aggAuth)
{
    data.setAggAuthFlag("1");
    std::string groupSelect;
    std::string groupAccess;
    mgr.getGroupInfo(groupSelect, groupAccess, false);
    aggAuth.SetInitXMLParameters(groupSelect, groupAccess);
    aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    data.setAggAuthRequest(aggAuth.CreateInitXMLusingCachedAggAuthVersion());
}

// A valid machine certificate makes the stored choice count only when it
// comes from a machine store.
bool machineCertAvailable(const std::list<CertObj*>& candidates)
{
    for (CertObj* cert : candidates) {
        if ((storeOf(cert) & kMachineAvailabilityStores) != 0 && cert->isCertificateValid()) {
            CAPPLOG_DEBUG(DBG_Informational, "Valid machine certificate available on the system.");
            return true;
        }
    }
    return false;
}

// The first candidate that the stored thumbprint names and the machine
// rule allows, or null.
CertObj* storedPreferenceMatch(const std::list<CertObj*>& candidates, const std::string& stored,
                               bool machineAvailable)
{
    for (CertObj* cert : candidates) {
        if (cert == nullptr || cert->getCertThumbprint() != stored) {
            continue;
        }
        if (!machineAvailable) {
            CAPPLOG_DEBUG(DBG_Informational, "Using certificate which matched stored preferences");
            return cert;
        }
        if ((storeOf(cert) & kMachineStores) != 0) {
            CAPPLOG_DEBUG(DBG_Informational, "Using machine store certificate which matched stored preferences");
            return cert;
        }
        CAPPLOG_DEBUG(DBG_Informational,
                      "Ignoring certificate which matched stored preferences (not from machine store)");
    }
    return nullptr;
}

CertObj* firstWithThumbprint(const std::list<CertObj*>& candidates, const std::string& thumbprint)
{
    for (CertObj* cert : candidates) {
        if (cert != nullptr && cert->getCertThumbprint() == thumbprint) {
            return cert;
        }
    }
    return nullptr;
}

// The second certificate goes second, after the first one.
void moveToSecondPlace(std::list<CertObj*>& candidates, CertObj* cert)
{
    candidates.remove(cert);
    auto second = candidates.begin();
    if (second != candidates.end()) {
        ++second;
    }
    candidates.insert(second, cert);
}

}  // namespace

long ConnectMgr::setConnectionData(const std::string& host)
{
    startFreshConnectionData();
    ProfileMgr* profiles = getProfileMgr();
    std::string convertedHost = setRequestedHost(*this, connectionData(), profiles, host);
    showPreConnectMessage();
    setLastConnectType(CERTIFICATE);
    hiddenPrompts().reset();
    const long status = loadHostPreferences(*this, convertedHost, mo_ClientIfc.getVpnTunnelScope());
    if (status != 0) {
        return status;
    }

    setProtocolSettings(host);
    connectionData().setUserCertSelectPrompt(false);
    dropPreviousConversation(convertedHost);

    mo_ClientIfc.setDefaultHost(convertedHost);
    if (profiles == nullptr) {
        return PREFERENCEMGR_ERROR_NULL_POINTER;
    }
    const HostProfile entry = profiles->getHostProfile(convertedHost);
    chooseContactAddress(host, entry);
    connectionData().setVpnTunnelScope(mo_ClientIfc.getVpnTunnelScope());
    setConnectionDataCertificatePins(convertedHost);
    if (!entry.getUserGroup().empty()) {
        connectionData().setLocation(entry.getUserGroup());
    }

    chooseClientCertificate();
    prepareInitRequest(*this, connectionData(), aggAuth());

    mb_InitialHostContact = true;
    {
        CAutoLock guard(m_ConnectLock);
        ms_ConnectRequestGroup.clear();
    }
    connectionData().setStartBeforeLogon(mo_ClientIfc.isOperatingMode(StartBeforeLogon));
    return 0;
}

void ConnectMgr::startFreshConnectionData()
{
    if (mo_ConnectIfc != nullptr) {
        connectionData().reset();
        cleanupSsoData();
    }
    if (mb_InitialHostContact) {
        setHadCertFailure(false);
        connectionData().clearServerCertHash();
        connectionData().clearMultiClientCertRequestInfo();
    }
    connectionData().clearClientAuthCertAccepted();
    connectionData().setFirstMultiClientCertRequestProcessed(false);
    multiCertPinPending() = false;  // a prompt of an earlier connect no longer counts
    connectionData().setGUI(mo_ClientIfc.isOperatingMode(GUI));
}

void ConnectMgr::dropPreviousConversation(const std::string& convertedHost)
{
    if (mo_ConnectIfc != nullptr) {
        if (mb_ConnectViaAgent) {
            mo_AgentIfc.sendAgentConnectIfcRequest(AgentIfc::AgentConnectRequestComplete);
            mb_ConnectViaAgent = false;
        }
        connectionData().clearAggAuthData();
        resetConnection(true);
    }
    if (mb_InitialHostContact) {
        connectionData().clearClientAuthCert();
        CAPPLOG_DEBUG(DBG_Informational, "Resetting client certificate list.");
        resetCertRegistration(convertedHost);
    }
}

void ConnectMgr::chooseContactAddress(const std::string& host, const HostProfile& entry)
{
    const std::string fqdn = getConnectHostFqdn();
    if (host.find(RlmTokenTag) != std::string::npos) {
        // A posture token belongs to the exact host text it came with.
        connectionData().setHost(host);
    } else if (!mb_InitialHostContact && !fqdn.empty()) {
        connectionData().setHost(fqdn);
    } else {
        connectionData().setHost(entry.getHostAddress());
    }
}

bool ConnectMgr::isClientThumbprintValid(const std::string& thumbprint)
{
    // The certificate API accepts a thumbprint that one of its client
    // certificates carries; the candidates are exactly those.
    for (CertObj* cert : certCandidates()) {
        if (cert != nullptr && cert->getCertThumbprint() == thumbprint) {
            return true;
        }
    }
    return false;
}

void ConnectMgr::chooseClientCertificate()
{
    UserPreferences* user = getUserPreferences();
    CertObj* pick = connectionData().getClientAuthCert();
    bool fromPreferences = false;

    if (!connectionData().hasClientAuthCert() && user != nullptr) {
        pickStoredClientCert(*user, pick, fromPreferences);
    }
    if (!connectionData().hasAggAuthClientCert() && (pick != nullptr || connectionData().hasClientAuthCert()) &&
        user != nullptr) {
        applyMultiCertPreferences(*user);
    }

    if (pick == nullptr) {
        if (connectionData().hasClientAuthCert()) {
            pick = connectionData().getClientAuthCert();
        } else if (!certCandidates().empty()) {
            pick = nextClientCert(false);
        }
        if (pick != nullptr && user != nullptr) {
            user->setClientCertThumbprint(pick->getCertThumbprint());
        }
        fromPreferences = false;
    }

    if (pick == nullptr) {
        connectionData().clearClientAuthCert();
        return;
    }
    if (connectionData().getProtocolType() == PROTOCOL_TYPE_IPSEC) {
        certCandidates().push_front(pick);
    }
    CAPPLOG_DEBUG(DBG_Informational, "%s%s",
                  fromPreferences ? "Certificate retrieved from preferences:\n"
                                  : "Certificate retrieved from system store:\n",
                  pick->toString().c_str());
    connectionData().setClientAuthCert(pick);
}

void ConnectMgr::pickStoredClientCert(UserPreferences& user, CertObj*& pick, bool& fromPreferences)
{
    const std::string stored = user.getClientCertThumbprint();
    if (!isClientThumbprintValid(stored)) {
        user.setClientCertThumbprint(std::string());
        return;
    }
    mb_ConnectionUsingSmartcard = false;
    const bool machineAvailable = machineCertAvailable(certCandidates());
    if (CertObj* match = storedPreferenceMatch(certCandidates(), stored, machineAvailable)) {
        pick = match;
    }
    if (pick == nullptr) {
        return;
    }
    certCandidates().remove(pick);
    if (pick->isCertificateValid()) {
        certCandidates().push_front(pick);
        fromPreferences = true;
    } else {
        pick = nullptr;
    }
}

void ConnectMgr::applyMultiCertPreferences(UserPreferences& user)
{
    mb_ConnectionUsingSmartcard = false;
    for (const std::string& thumbprint : user.getMultiClientCertThumbprints()) {
        if (!isClientThumbprintValid(thumbprint)) {
            continue;
        }
        CertObj* match = firstWithThumbprint(certCandidates(), thumbprint);
        if (match == nullptr) {
            continue;
        }
        if (!match->isCertificateValid()) {
            user.setMultiClientCertThumbprints(std::list<std::string>());
        } else if ((storeOf(match) & kMachineStores) != 0) {
            CAPPLOG_DEBUG(DBG_Informational,
                          "Ignoring certificate which matched stored preferences (not from user store)");
        } else {
            connectionData().setAggAuthClientCert(match);
            CAPPLOG_DEBUG(DBG_Informational, "Using user store certificate which matched stored preferences");
            moveToSecondPlace(certCandidates(), match);
        }
    }
}

void ConnectMgr::setProtocolSettings(const std::string& host)
{
    ProfileMgr* profiles = getProfileMgr();
    if (profiles == nullptr) {
        connectionData().setProtocolType(PROTOCOL_TYPE_SSL);
        return;
    }
    const HostProfile entry = profiles->getHostProfile(host);
    if (entry.getPrimaryProtocol() != HostProfile::ProtocolIPsec) {
        connectionData().setProtocolType(PROTOCOL_TYPE_SSL);
        return;
    }
    connectionData().setProtocolType(PROTOCOL_TYPE_IPSEC);
    const std::string method = entry.getAuthMethodDuringIKENegotiation();
    if (method == HostProfile::AuthMethodIKE_RSA) {
        connectionData().setIKEAuthMethod(USER_AUTH_IKE_RSA);
    } else if (method == HostProfile::AuthMethodIKE_ECDSA) {
        connectionData().setIKEAuthMethod(USER_AUTH_IKE_ECDSA);
    } else {
        connectionData().setIKEAuthMethod(USER_AUTH_IKE_EAP_GLIMMERWAY);
        if (!entry.getIKEIdentity().empty()) {
            connectionData().setIKEIdentity(entry.getIKEIdentity());
        }
    }
}

void ConnectMgr::getConvertedHost(std::string& convertedHost)
{
    convertedHost = connectionData().getPeerUrlHostFragment();
    if (connectionData().hasPort()) {
        convertedHost += ":" + connectionData().getPort();
    }
    const std::string location = connectionData().getLocation();
    if (location != "/") {
        convertedHost += location;
    }
}

bool ConnectMgr::isConnectHostAGroupURL()
{
    const std::string host = getConnectHost();
    if (host.empty()) {
        return false;
    }
    ProfileMgr* profiles = getProfileMgr();
    if (profiles != nullptr && profiles->GetHostAddressFromName(host) != host) {
        return false;
    }
    URL url;
    url = host;
    return url.getLocation() != "/";
}

void ConnectMgr::setBackupHostList(const std::string& host)
{
    std::list<std::string> backups;
    ProfileMgr* profiles = getProfileMgr();
    if (profiles != nullptr) {
        const HostProfile entry = profiles->getHostProfile(host);
        if (!entry.getBackupServerList().empty()) {
            backups = entry.getBackupServerList();
        } else {
            HostInitSettings* settings = profiles->getHostInitSettings(host, false);
            if (settings != nullptr) {
                backups = settings->getBackupServerList();
            }
        }
        // The first selected headend is the one being contacted; at most
        // four more follow it.
        const std::vector<std::string> selected = mo_ClientIfc.getAHSHostList();
        for (size_t i = 1; i < selected.size() && i < 5; ++i) {
            backups.push_back(profiles->getHostProfile(selected[i]).getHostAddress());
        }
    }
    CAutoLock guard(m_ConnectLock);
    msl_BackupHostList = backups;
}

STATUSCODE ConnectMgr::NotifyAgentOfConnectHostCB(const std::string& hostAddress, bool bDetermineProxy)
{
    const std::string protocol =
        connectionData().getProtocolType() == PROTOCOL_TYPE_IPSEC ? "IPsec" : "SSL";
    const long askStatus = mo_AgentIfc.notifyAgentOfConnectHost(hostAddress, getActiveProfile(), protocol, bDetermineProxy);
    if (askStatus != 0) {
        CAppLog::LogMessage(Logging::MID_PXNAPI_E_NO_CONNECT_NOTIFY_RESPONSE, hostAddress.c_str());
        m_notifyAgentConnectResponse.bValidResponse = false;
    } else {
        m_notifyAgentConnectResponse = mo_AgentIfc.getAgentNotifyConnectResponse();
    }

    const long status = processNotifyAgentConnectResponse(bDetermineProxy);
    if (status == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        return status;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::processNotifyAgentConnectResponse", status);
        if (status == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT) {
            return status;
        }
    } else {
        connectionData().setAggAuthRequest(aggAuth().CreateInitXMLusingCachedAggAuthVersion());
        connectionData().SetUsePrimaryHostAddr(true);
    }
    SetConnectHostFqdn(hostAddress);
    return status;
}

long ConnectMgr::processNotifyAgentConnectResponse(bool bHandleProxy)
{
    if (m_pPublicProxies != nullptr) {
        m_pPublicProxies->releaseInstance();
        m_pPublicProxies = nullptr;
    }
    const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE& answer = m_notifyAgentConnectResponse;
    if (!answer.bValidResponse) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid agent response");
        connectionData().setResponseType(ConnectIfcData::Response_UninitializedConnectParms);
        return CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT;
    }
    const TStrPairList identity = {
        {"platform-version", answer.tstrPlatformVersion},
        {"device-type", answer.tstrDeviceType},
        {"unique-id", answer.tstrDeviceUniqueID},
        {"unique-id-global", answer.tstrDeviceGlobalUniqueID},
        {"computer-name", answer.tstrDeviceName},
    };
    aggAuth().SetQVIdexParameters(identity, answer.macAddressesMap);

    if (bHandleProxy && !answer.tstrProxyString.empty()) {
        long status = CPublicProxies::CreateSingletonInstance(m_pPublicProxies, nullptr);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CPublicProxies::CreateSingletonInstance", status, nullptr);
            m_pPublicProxies = nullptr;
            return status;
        }
        status = m_pPublicProxies->AddProxyServersToList(answer.tstrProxyString, true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CProxyCommonInfo::AddProxyServersToList", status);
            return status;
        }
    }

    ConnectIfc* connectIfc = getConnectIfc();
    if (connectIfc == nullptr) {
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    const long status = connectIfc->processNotifyAgentConnectResponse(
        answer.bConnectContinue, answer.connectStopReason, answer.tstrPrimaryHostIPAddr, answer.tstrSecondaryHostIPAddr,
        answer.tstrProxyString, answer.tstrPlintPublicKey, answer.tstrPlintDHPublicKey,
        answer.bHostRequiresProxyWithAlwaysOn, answer.bHostMightRequireProxyWithAlwaysOn, bHandleProxy,
        connectionData());
    if (status != 0 && status != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        CAPPLOG_ERROR_RC("ConnectIfc::processNotifyAgentConnectResponse", status);
    }
    return status;
}

void ConnectMgr::showBackupServerAttemptMsg(const std::string& prevHost, const std::string& backupHost)
{
    CAPPLOG_DEBUG(DBG_Warning, "Failed to contact %s.  Attempting to contact %s", prevHost.c_str(),
                  backupHost.c_str());
    MsgWithArg message("Failed contacting %1$s.  Trying backup %2$s");
    message.addArgument(prevHost);
    message.addArgument(backupHost);
    mo_ClientIfc.notice(message, MsgType_Warn, false, false, false, false);
}

std::string ConnectMgr::GetCaptivePortalDetectedMsg() { return mo_ClientIfc.getCaptivePortalDetectedMsg(); }
