// Before a gateway is contacted: the connection data for the host (address,
// protocol, client certificate, group and the initial aggregate
// authentication request), the backup hosts, and the connect-host notice to
// the agent with the processing of its answer.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include "Api/ClientCertChoice.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/SslConnectSequence.h"
#include "Api/UserPreferences.h"
#include "Api/xml/AggAuth.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Api/CPublicProxies.h"
#include "Common/Utility/URL.h"
#include "Common/i18n/MsgWithArg.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

// Sets the connection data's host and returns the converted host, the key
// of the host's preferences and profile entry. A profile's host name may
// hold what no address can, blanks among them: the profiles are asked
// first, and only a text they do not know is parsed as an address. The name
// itself stays the key, as a name that parses would be.
std::string setRequestedHost(ConnectMgr& mgr, ConnectIfcData& data, const ProfileMgr* profiles, const std::string& host)
{
    std::string convertedHost;
    // Without profiles the host counts as its own address, so the comparison below finds no
    // difference and the text is parsed.
    const std::string profileAddress = profiles != nullptr ? profiles->GetHostAddressFromName(host) : host;
    // With a profile entry "Head Office" for address "gw", the data gets "gw" and the key is "Head
    // Office". A text the profiles return unchanged, such as "gw:8443/eng", takes the other
    // branch.
    if (!host.empty() && profileAddress != host) {
        data.setHost(profileAddress);
        convertedHost = host;
    } else {
        data.setHost(host);
        // The key is read back from the connection data, so setHost has to come first.
        mgr.getConvertedHost(convertedHost);
    }
    return convertedHost;
}

long loadHostPreferences(ConnectMgr& mgr, const std::string& convertedHost, VPN_TUNNEL_SCOPE scope)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    // Starting from the error lets a missing instance take the same path as a failed load: logged,
    // shown to the user and returned.
    long status = PREFERENCEMGR_ERROR_NO_INSTANCE;
    if (prefs != nullptr) {
        status = prefs->loadPreferencesForHost(convertedHost, scope);
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferencesForHost", status);
        // The user is told here, so callers just return the status and need no message of their
        // own.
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
    // The request is built from what aggAuth holds, so the group and the version must be set
    // before this. NotifyAgentOfConnectHostCB builds it again later from the same object.
    data.setAggAuthRequest(aggAuth.CreateInitXMLusingCachedAggAuthVersion());
}

}  // namespace

// Fills the connection data step by step, and later steps read what earlier ones stored. An early
// error return leaves the data partly filled, so after a nonzero status it must not be used to
// contact the gateway.
long ConnectMgr::setConnectionData(const std::string& host)
{
    // Has to come first: everything below writes into the connection data, and starting it afresh
    // later would drop the host and its settings.
    d->mo_SslSequence->StartFreshConnectionData();
    std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    std::string convertedHost = setRequestedHost(*this, connectionData(), profiles.get(), host);
    showPreConnectMessage();
    setLastConnectType(CERTIFICATE);
    hiddenPrompts().reset();
    const long status = loadHostPreferences(*this, convertedHost, mo_ClientIfc.getVpnTunnelScope());
    if (status != 0) {
        return status;
    }

    // Reads the profiles in force, so it must follow the preference load, which may have replaced
    // them.
    setProtocolSettings(host);
    connectionData().setUserCertSelectPrompt(false);
    d->mo_SslSequence->DropPreviousConversation(convertedHost);

    mo_ClientIfc.setDefaultHost(convertedHost);
    // The load above may have put new profiles in place.
    profiles = getProfileMgr();
    // Missing profiles were acceptable above, where the host could stand for itself; from here on
    // the host's entry is needed, so null ends the setup.
    if (profiles == nullptr) {
        return PREFERENCEMGR_ERROR_NULL_POINTER;
    }
    const HostProfile entry = profiles->getHostProfile(convertedHost);
    d->mo_SslSequence->ChooseContactAddress(host, entry);
    connectionData().setVpnTunnelScope(mo_ClientIfc.getVpnTunnelScope());
    setConnectionDataCertificatePins(convertedHost);
    // A group in the profile entry replaces the location taken from the host text, while an empty
    // one leaves it alone. The key was formed earlier and does not change with it.
    if (!entry.getUserGroup().empty()) {
        connectionData().setLocation(entry.getUserGroup());
    }

    // The choice reads a snapshot and runs the certificate checks without the
    // preference manager's lock; what it changes goes to the file in force.
    ClientCertChoice::PreferenceUpdate update;
    // Keeps the snapshot alive while choose works on the bare pointer taken from it.
    const std::shared_ptr<const UserPreferences> user = getUserPreferences();
    d->mo_CertChoice->choose(connectionData(), user.get(), d->mb_ConnectionUsingSmartcard, update);
    // When the choice changed nothing, the preferences are not touched at all.
    if (!update.empty()) {
        changeUserPreferences([&update](UserPreferences& file) { update.applyTo(file); });
    }
    prepareInitRequest(*this, connectionData(), aggAuth());

    d->mb_InitialHostContact = true;
    {
        CAutoLock guard(d->m_ConnectLock);
        // Clears the group of an earlier request so that it does not carry over to this host.
        d->ms_ConnectRequestGroup.clear();
    }
    connectionData().setStartBeforeLogon(mo_ClientIfc.isOperatingMode(StartBeforeLogon));
    return 0;
}

// SSL is the fallback, both without profiles and for an entry that does not name IPsec. The IKE
// method and identity are set for IPsec only.
void ConnectMgr::setProtocolSettings(const std::string& host)
{
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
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
        // Any other method, an empty one included, ends up here. The IKE identity is used with
        // this method alone, and an empty one does not overwrite what the data holds.
        connectionData().setIKEAuthMethod(USER_AUTH_IKE_EAP_GLIMMERWAY);
        if (!entry.getIKEIdentity().empty()) {
            connectionData().setIKEIdentity(entry.getIKEIdentity());
        }
    }
}

void ConnectMgr::getConvertedHost(std::string& convertedHost)
{
    // Host "gw" with port 8443 and location "/eng" gives "gw:8443/eng"; with location "/" it gives
    // "gw:8443". The root is left out so that a host has one key with or without the closing
    // slash.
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
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    // A host the profiles translate is a profile name, not a URL, so a slash inside such a name
    // does not make it a group.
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
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    if (profiles != nullptr) {
        const HostProfile entry = profiles->getHostProfile(host);
        if (!entry.getBackupServerList().empty()) {
            // The entry's own backup list replaces the general one from the host settings; the two
            // are not merged.
            backups = entry.getBackupServerList();
        } else {
            const HostInitSettings* settings = profiles->getHostInitSettings(host, false);
            if (settings != nullptr) {
                backups = settings->getBackupServerList();
            }
        }
        // The first selected headend is the one being contacted; at most
        // four more follow it.
        const std::vector<std::string> selected = mo_ClientIfc.getAHSHostList();
        // With six selected headends, indexes 1 to 4 are added and the sixth is left out; with
        // none or one, nothing is added.
        for (size_t i = 1; i < selected.size() && i < 5; ++i) {
            backups.push_back(profiles->getHostProfile(selected[i]).getHostAddress());
        }
    }
    // The list is built in a local first, so the lock is not held during the profile lookups and
    // readers never see it half filled. The old list is replaced even when the new one is empty.
    CAutoLock guard(d->m_ConnectLock);
    d->msl_BackupHostList = backups;
}

STATUSCODE ConnectMgr::NotifyAgentOfConnectHostCB(const std::string& hostAddress, bool bDetermineProxy)
{
    const std::string protocol =
        connectionData().getProtocolType() == PROTOCOL_TYPE_IPSEC ? "IPsec" : "SSL";
    const long askStatus = mo_AgentIfc.notifyAgentOfConnectHost(hostAddress, getActiveProfile(), protocol, bDetermineProxy);
    if (askStatus != 0) {
        CAppLog::LogMessage(Logging::MID_PXNAPI_E_NO_CONNECT_NOTIFY_RESPONSE, hostAddress.c_str());
        // Only the validity flag is cleared and the other fields keep their former values, so the
        // flag must be tested before any of them is read.
        d->m_notifyAgentConnectResponse.bValidResponse = false;
    } else {
        d->m_notifyAgentConnectResponse = mo_AgentIfc.getAgentNotifyConnectResponse();
    }

    // Runs after a failed ask too, because it also drops the proxies of the previous answer and
    // marks the connection data as uninitialized.
    const long status = processNotifyAgentConnectResponse(bDetermineProxy);
    // A denial is a decision of the agent, so it returns without an error log. Like a missing
    // answer it leaves before the FQDN is set; other errors still set it and are returned at the
    // end.
    if (status == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        return status;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::processNotifyAgentConnectResponse", status);
        if (status == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT) {
            return status;
        }
    } else {
        // The first request was built before the agent answered. Processing the answer put the
        // device identity into aggAuth, so the request is built again to carry it.
        connectionData().setAggAuthRequest(aggAuth().CreateInitXMLusingCachedAggAuthVersion());
        connectionData().SetUsePrimaryHostAddr(true);
    }
    SetConnectHostFqdn(hostAddress);
    return status;
}

long ConnectMgr::processNotifyAgentConnectResponse(bool bHandleProxy)
{
    // Done before the answer is checked, so proxies from an earlier answer do not live on when the
    // new one is invalid.
    if (d->m_pPublicProxies != nullptr) {
        d->m_pPublicProxies->releaseInstance();
        d->m_pPublicProxies = nullptr;
    }
    const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE& answer = d->m_notifyAgentConnectResponse;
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
    // Set before the proxy handling, so the identity is kept even when that fails and returns
    // early.
    aggAuth().SetQVIdexParameters(identity, answer.macAddressesMap);

    if (bHandleProxy && !answer.tstrProxyString.empty()) {
        long status = CPublicProxies::CreateSingletonInstance(d->m_pPublicProxies, nullptr);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CPublicProxies::CreateSingletonInstance", status, nullptr);
            // Leaves null behind after a failed creation, so later calls do not try to release an
            // instance. When adding the servers fails instead, the instance stays and is released
            // by the next call or by releasePublicProxies.
            d->m_pPublicProxies = nullptr;
            return status;
        }
        status = d->m_pPublicProxies->AddProxyServersToList(answer.tstrProxyString, true);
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
    // A denial is passed on without being logged as an error; callers tell it apart by its status.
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
    // The arguments fill the numbered places in the order they are added: the failed host first,
    // then the backup.
    message.addArgument(prevHost);
    message.addArgument(backupHost);
    mo_ClientIfc.notice(message, MsgType_Warn, false, false, false, false);
}

std::string ConnectMgr::GetCaptivePortalDetectedMsg() { return mo_ClientIfc.getCaptivePortalDetectedMsg(); }
