// The course of a connect request: its entry, which marks the request active
// and hands it to the manager's thread, one attempt (set-up, notice, delay,
// protocol choice, failure steps), the SSL exchanges of the attempt and the
// IKEv2 start, with its backup hosts.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"
#include "Api/ApplicationRequest.h"
#include "Api/ConnectIfc.h"
#include "Api/DirectModelAttempts.h"
#include "Api/UrlForLog.h"

#include "Api/SslConnectSequence.h"

#include <chrono>
#include <optional>
#include <thread>

#include "Api/ClientHub.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Api/SDIMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Utility/URL.h"
#include "TestSeams.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

std::string addressText(const CIPAddr& addr)
{
    return addr.isZero() ? std::string() : std::string(addr.getIPAddrStr());
}

}  // namespace

bool ConnectMgr::connectRequest(const std::string& host, bool isUsingEventModel, bool bIsNewConnection,
                                std::shared_ptr<ApplicationRequest> request)
{
    // The direct model's caller owns the attempt before the request is
    // marked: a step another thread runs (the clean-up after the agent's
    // Disconnected) refuses it, never runs beside the attempt it starts.
    std::optional<OwnerStep> owner;
    if (!isUsingEventModel) {
        owner.emplace(*this);
        if (!owner->owns()) {
            CAPPLOG_DEBUG(DBG_Warning, "Connection already in progress");
            return false;
        }
    }
    {
        CAutoLock guard(d->m_ConnectLock);
        if (d->mb_ConnectRequestActive) {
            CAPPLOG_DEBUG(DBG_Warning, "Connection already in progress");
            return false;
        }
    }
    const STATE state = mo_AgentIfc.getCurrentState();
    if (state != STATE_DISCONNECTED) {
        CAPPLOG_DEBUG(DBG_Warning, "Current state: %s. A new connection will not be initiated",
                      AgentIfc::getStateText(state, mo_AgentIfc.getCurrentSubState(),
                                             mo_AgentIfc.getCurrentNetEnvState())
                          .c_str());
        return false;
    }
    setConnectRequestActive(true);
    if (request != nullptr) {
        std::shared_ptr<ApplicationRequest> previous;
        {
            CAutoLock guard(d->m_ConnectLock);
            previous.swap(d->m_request);
            request->markCarried();
            d->m_request = std::move(request);
        }
        // An earlier request still carried (nothing ended it) reports the
        // gap as it goes.
        previous.reset();
    }
    if (d->m_eConnectionType == CONNTYPE_IPSEC) {
        d->m_eIPsecState = IPSEC_STATE_DISCONNECTED;
        mo_AgentIfc.disconnect();
    }
    d->m_eConnectionType = CONNTYPE_NONE;
    SetConnectHost(host);
    setBackupHostList(host);
    if (isUsingEventModel) {
        activateConnectEvent(bIsNewConnection ? CEID_CONNECT : CEID_CHANGE_TUNNEL_GROUP);
        return true;
    }
    // Asked from inside work running on this thread (an answer, a cancel,
    // an attempt): the attempt starts once that work has ended.
    if (directmodel::DeferToRunningStep(*this, host, bIsNewConnection)) {
        return true;
    }
    return directmodel::RunAttempts(*this, host, bIsNewConnection) == 0;
}

std::string ConnectMgr::Steps::profileAddressOf(ConnectMgr& m, const std::string& host)
{
    const std::shared_ptr<const ProfileMgr> profiles = m.getProfileMgr();
    if (profiles == nullptr) {
        return host;
    }
    const std::string address = profiles->GetHostAddressFromName(host);
    return address.empty() ? host : address;
}

long ConnectMgr::initiateConnect(const std::string& host, bool bIsNewConnection)
{
    // An attempt the direct model starts once an answer's or a cancel's
    // step has ended runs as a step of its own.
    OwnerStep owner(*this);
    std::string previousHost = getConnectHostFqdn();
    if (bIsNewConnection || previousHost.empty()) {
        previousHost = Steps::profileAddressOf(*this, host);
    }
    d->mo_SslSequence->StartAttempt();

    bool ok = false;
    long status = setConnectionData(host);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::setConnectionData", status);
    } else {
        bool notify = bIsNewConnection;
        if (!bIsNewConnection && d->m_notifyAgentConnectResponse.bValidResponse &&
            d->m_notifyAgentConnectResponse.tstrHostAddress != previousHost) {
            CAPPLOG_DEBUG(DBG_Informational,
                          "Will send connect notification to agent as the host has changed from %s to %s",
                          UrlForLog(previousHost).c_str(),
                          UrlForLog(d->m_notifyAgentConnectResponse.tstrHostAddress).c_str());
            notify = true;
        }
        // Notices are logged: the host as typed may carry user information
        // or a query, which neither the user's screen nor the log needs.
        MsgWithArg contacting("Contacting %1$s.");
        contacting.addArgument(UrlForLog(host));
        mo_ClientIfc.notice(contacting, MsgType_Info, false, false, false, false);
        if (connectNeedsDelay(host)) {
            CAPPLOG_DEBUG(DBG_Warning, "Delaying the connection initiation due to a recent connect failure or "
                                       "certificate connection just disconnected.");
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        }
        CAppLog::LogMessage(Logging::MID_PXNAPI_I_INITIATING_CONNECTION_TO_SG,
                            mo_ClientIfc.isOperatingMode(Management) ? "management " : "",
                            UrlForLog(connectionData().getURL()).c_str());
        switch (connectionData().getProtocolType()) {
        case PROTOCOL_TYPE_SSL:
            ok = connect(host, notify, AGGAUTH_VERSION_2);
            break;
        case PROTOCOL_TYPE_IPSEC:
            connectionData().setDetermineProxy(true);
            status = Steps::restartIfAsked(*this, connectIkev2(host, false, notify));
            ok = status == 0;
            if (!ok) {
                CAPPLOG_ERROR_RC("connectIkev2", status);
            }
            break;
        default:
            CAPPLOG_DEBUG(DBG_Error, "Unsupported protocol (%d) in initiateConnect",
                          static_cast<int>(connectionData().getProtocolType()));
            break;
        }
    }
    // The attempt's step, its prompt shown, is still running here.
    TestSeams::PausePoint("connect-step-ending");
    if (ok) {
        return 0;
    }
    Steps::endFailedAttempt(*this, host);
    return CONNECTMGR_ERROR_UNEXPECTED;
}

void ConnectMgr::Steps::endFailedAttempt(ConnectMgr& m, const std::string& host)
{
    std::shared_ptr<ApplicationRequest> request = takeRequest(m);
    CAPPLOG_DEBUG(DBG_Error, "Connection failed.");
    {
        CAutoLock guard(m.d->m_ConnectLock);
        m.d->m_ConnectFailTime = monotonicSeconds();
        m.d->ms_ConnectFailHost = host;
        m.d->mb_ConnectRequestActive = false;
    }
    // The agent's one end notice begins the teardown, unless it heard the
    // end already; then the teardown is over.
    const long status = m.HandleConnectFailures(profileAddressOf(m, host));
    endTeardown(m);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "ConnectMgr::HandleConnectFailures", status, nullptr);
    }
    if (m.mo_ClientIfc.isOperatingMode(AlwaysOnVpn) &&
        m.mo_ClientIfc.getCurrentNetEnvState() == NES_AUTH_PROXY_DETECTED) {
        CAppLog::LogMessage(Logging::MID_PXNAPI_W_ALWAYS_ON_WITH_PROXY_DETECTED);
        m.mo_ClientIfc.notice("Connecting via a proxy is not supported with Always On.", MsgType_Info, false, false,
                              false, false);
    } else if (m.connectionData().connectRequiresProxyWithAlwaysOn()) {
        CAppLog::LogMessage(Logging::MID_PXNAPI_W_ALWAYS_ON_WITH_PROXY_CONFIGURED);
        m.mo_ClientIfc.notice("Connecting via a proxy is not supported with Always On.", MsgType_Warn, false, false,
                              false, false);
    } else if (m.connectionData().connectMightRequireProxyWithAlwaysOn()) {
        CAppLog::LogMessage(Logging::MID_PXNAPI_W_ALWAYS_ON_WITH_POSSIBLE_PROXY);
        m.mo_ClientIfc.notice("It may be necessary to connect via a proxy, which is not supported with Always On.",
                              MsgType_Warn, false, false, false, false);
    }
    m.mo_ClientIfc.setState(DISCONNECTED, m.mo_ClientIfc.getCurrentState(), VPNSS_NORMAL, false, false);
    m.d->m_bUsePrimaryHostAddr = true;
    // Torn down: a clean-up or cancel that comes now finds no attempt.
    m.publishPhase(AttemptPhase::Idle);
    endTaken(std::move(request), RequestOutcome_Failed);
}

bool ConnectMgr::connect(const std::string& host, bool bNotifyAgent, AGGAUTH_VERSION)
{
    return d->mo_SslSequence->RunAttempt(host, bNotifyAgent);
}

void ConnectMgr::tellRequestRefused(const std::string& field)
{
    // The field by name, never its value: it may be a credential.
    CAPPLOG_RC(DBG_Error, "AggAuth", CONNECTMGR_ERROR_BAD_PARAMETER,
               "Nothing sent: the value of %s holds what the request cannot carry", field.c_str());
    MsgWithArg notice("The value of \"%1$s\" holds a character that cannot be sent to the secure gateway.");
    notice.addArgument(field);
    mo_ClientIfc.notice(notice, MsgType_Error, true, false, false, false);
}

long ConnectMgr::doConnectIfcConnect(bool bSend)
{
    if (d->mb_ConnectViaAgent) {
        return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
    }
    if (connectionData().isAggAuthEnabled() && connectionData().isAggAuthRequestRefused()) {
        // A refused document is no request at all: nothing goes out, not
        // even the credentials as form fields.
        tellRequestRefused(connectionData().getAggAuthRequestDocument().refusedField);
        connectionData().clearAggAuthData();
        connectionData().clearCredentialsMap();
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    ConnectIfc* connectIfc = getConnectIfc();
    if (connectIfc == nullptr) {
        CAPPLOG_ERROR_RC("ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NULL_POINTER);
        errorNotice("Failed to initialize connection subsystem.", false, std::string());
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    const long status = bSend ? connectIfc->send(connectionData()) : connectIfc->connect(connectionData());
    if (status != 0) {
        // The outcome travels in the connection data's response type and
        // last error, which the reply dispatch reads.
        CAPPLOG_ERROR_RC(bSend ? "ConnectIfc::send" : "ConnectIfc::connect", status);
    } else {
        long parsed = 0;
        d->ms_GatewaySessionOrigin = ConnectIfc::OriginOf(URL(parsed, connectionData().getURL()));
        d->mb_GatewaySessionOpen = true;
    }
    return 0;
}

namespace {

// The agent's stored answer for the host, taken again without a new notice.
long retakeAgentAnswer(ConnectMgr& mgr)
{
    const long status = mgr.processNotifyAgentConnectResponse(false);
    if (status != 0 && status != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        CAPPLOG_ERROR_RC("ConnectMgr::processNotifyAgentConnectResponse", status);
    }
    return status;
}

// True when the agent refused because its management tunnel is ending: the
// request is then dropped, to be made anew a second later.
bool waitForManagementTunnelEnd(ConnectMgr& mgr, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason)
{
    if (reason != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING) {
        return false;
    }
    CAPPLOG_DEBUG(DBG_Warning, "Delaying the IKEv2 VPN connection as the management tunnel is terminating");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    mgr.setConnectRequestActive(false);
    return true;
}

// The agent gave no answer for the host or refused it: the next backup host
// is tried, or, with none left or no connectivity at all, the attempt fails
// with `status`.
long failOrTryBackupHost(ConnectMgr& mgr, ClientHub& clientIfc, ConnectIfcData& data, const std::string& host,
                         CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason, long status)
{
    const bool noBackup = mgr.getBackupHostList().empty();
    if (reason != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_CONNECTIVITY && !noBackup) {
        return mgr.AttemptBackupServers(clientIfc.isUsingEventModel());
    }
    mgr.setNotifyAgentOfConnectFailure(ConnectMgr::NOTIFY_AGENT_FAILED);
    MsgWithArg unable("Unable to contact %1$s.");
    unable.addArgument(UrlForLog(host));
    clientIfc.notice(unable, MsgType_Warn, false, false, false, false);
    CAPPLOG_DEBUG(DBG_Error, "Unable to contact %s\n%s", UrlForLog(host).c_str(),
                  AggAuth::MaskExcerpt(data.getResponseString()).c_str());
    mgr.showConnectError(data.getLastError(), false, true);
    return status;
}

// The profile entry of `prefHost`, its preferences loaded first; it must
// name IPsec as its protocol. 0 or the status.
long loadIpsecEntry(ConnectMgr& mgr, PreferenceMgr& prefs, ClientHub& clientIfc, const std::string& prefHost,
                    HostProfile& entry)
{
    const long status = prefs.loadPreferencesForHost(prefHost, clientIfc.getVpnTunnelScope());
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferencesForHost", status);
        return status;
    }
    if (const std::shared_ptr<const ProfileMgr> profiles = mgr.getProfileMgr()) {
        entry = profiles->getHostProfile(prefHost);
    }
    if (entry.getPrimaryProtocol() != "IPsec") {
        CAPPLOG_DEBUG(DBG_Error, "Protocol not IPsec in connectIkev2");
        return GLOBAL_ERROR_UNKNOWN;
    }
    return 0;
}

USER_AUTH_METHOD ikeAuthMethod(const std::string& profileName)
{
    static const std::pair<const char*, USER_AUTH_METHOD> kMethods[] = {
        {"IKE-RSA", USER_AUTH_IKE_RSA},
        {"IKE-ECDSA", USER_AUTH_IKE_ECDSA},
        {"EAP-GTC", USER_AUTH_IKE_EAP_GTC},
        {"EAP-MD5", USER_AUTH_IKE_EAP_MD5},
        {"EAP-MSCHAPv2", USER_AUTH_IKE_EAP_MSCHAPv2},
    };
    for (const auto& method : kMethods) {
        if (profileName == method.first) {
            return method.second;
        }
    }
    return USER_AUTH_IKE_EAP_GLIMMERWAY;
}

// What the agent needs to negotiate IKEv2 with the gateway. Unlike the SSL
// tunnel's, no cookie, proxy or certificate goes with them.
void fillIpsecStartParams(ConnectMgr& mgr, ConnectIfcData& data, const HostProfile& entry, const std::string& host,
                          bool bBackupHost, AgentIfc::START_PARAMS& params)
{
    AgentIfc::ClearStartParams(params);
    params.userAuthMethod = ikeAuthMethod(entry.getAuthMethodDuringIKENegotiation());
    if (params.userAuthMethod != USER_AUTH_IKE_RSA && params.userAuthMethod != USER_AUTH_IKE_ECDSA) {
        params.tstrIKEIdentity = entry.getIKEIdentity();
    }
    params.tstrSGFriendlyHostName = mgr.getConnectHost();
    params.tstrHostAddress = bBackupHost ? host : entry.getHostAddress();
    data.setURL(params.tstrHostAddress);
    params.tstrPrimaryHostIPAddress = addressText(data.getPrimaryHostAddr());
    params.tstrSecondaryHostIPAddress = addressText(data.getSecondaryHostAddr());
    params.invokedByStr = mgr.getInvokedByCode();
    params.tstrProfile = mgr.getActiveProfile();
    params.vpnType = PROTOCOL_TYPE_IPSEC;
}

long sendStartParams(AgentIfc& agent, const AgentIfc::START_PARAMS& params)
{
    const long status = agent.SendStartParams(params);
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::SendStartParams", status);
    }
    return status;
}

}  // namespace

long ConnectMgr::connectIkev2(const std::string& host, bool bBackupHost, bool bNotifyAgent)
{
    long status = bNotifyAgent ? NotifyAgentOfConnectHostCB(Steps::profileAddressOf(*this, host), true)
                               : retakeAgentAnswer(*this);
    if (status == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT || status == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        const auto reason = d->m_notifyAgentConnectResponse.connectStopReason;
        if (waitForManagementTunnelEnd(*this, reason)) {
            // The request starts over as a new one once this step has ended,
            // still the application's same request.
            d->m_restartRequest = Steps::takeRequest(*this);
            d->mb_RestartRequest = true;
            return 0;
        }
        return failOrTryBackupHost(*this, mo_ClientIfc, connectionData(), host, reason, status);
    }
    mo_ClientIfc.setStandaloneConnection(true);
    d->m_eConnectionType = CONNTYPE_IPSEC;
    if (d->mo_SDIMgr != nullptr) {
        d->mo_SDIMgr->reset(SDIMgr::ResetAll);
    }
    d->m_eIPsecState = IPSEC_STATE_CONNECTING;
    {
        CAutoLock guard(d->m_ConnectLock);
        aggAuth().m_strInUseFlag.clear();
    }
    connectionData().setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_POST);

    // A backup host is contacted with the preferences and profile entry of
    // the host the user asked for.
    const std::string prefHost = bBackupHost ? getConnectHost() : host;
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    HostProfile entry(false);
    status = loadIpsecEntry(*this, *prefs, mo_ClientIfc, prefHost, entry);
    if (status != 0) {
        return status;
    }
    AgentIfc::START_PARAMS params;
    fillIpsecStartParams(*this, connectionData(), entry, host, bBackupHost, params);
    return sendStartParams(mo_AgentIfc, params);
}

long ConnectMgr::Steps::restartIfAsked(ConnectMgr& m, long status)
{
    if (!m.d->mb_RestartRequest) {
        return status;
    }
    m.d->mb_RestartRequest = false;
    std::shared_ptr<ApplicationRequest> request = std::move(m.d->m_restartRequest);
    if (m.connectRequest(m.getConnectHost(), m.mo_ClientIfc.isUsingEventModel(), true, request)) {
        return 0;
    }
    // Not started over: the failure's own end step reports it.
    giveBackRequest(m, std::move(request));
    return CONNECTMGR_ERROR_UNKNOWN;
}

long ConnectMgr::AttemptBackupServers(bool bUsingEventModel)
{
    {
        CAutoLock guard(d->m_ConnectLock);
        if (d->msl_BackupHostList.empty()) {
            return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
        }
    }
    if (bUsingEventModel) {
        activateConnectEvent(CEID_BACKUP_SERVER_CONNECT);
        return 0;
    }
    directmodel::OuterStep outer(*this);
    OwnerStep owner(*this);
    if (!owner.owns()) {
        // Another thread's step runs (the agent's failure report comes on
        // its own thread): the next gateway is that step's to try once its
        // own work is over.
        if (handToOwner("The next backup gateway", [this] { AttemptBackupServers(false); })) {
            return 0;
        }
        return AttemptBackupServers(false);
    }
    const long status = connectToNextIkev2BackupHost();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::connectToNextIkev2BackupHost", status);
    }
    return status;
}

long ConnectMgr::connectToNextIkev2BackupHost()
{
    const std::string next = getNextBackupServer();
    showBackupServerAttemptMsg(connectionData().getHost(), next);
    connectionData().setHost(next);
    setConnectHostCurrent(next);
    std::string groupSelect;
    std::string groupAccess;
    getGroupInfo(groupSelect, groupAccess, false);
    if (!groupAccess.empty()) {
        aggAuth().SetInitXMLParameters(groupSelect, groupAccess);
    }
    const long status = Steps::restartIfAsked(*this, connectIkev2(next, true, true));
    if (status != 0) {
        std::shared_ptr<ApplicationRequest> request = Steps::takeRequest(*this);
        CAPPLOG_ERROR_RC("ConnectMgr::connectIkev2", status);
        const long failStatus = HandleConnectFailures(connectionData().getURL());
        if (failStatus != 0) {
            CAPPLOG_RC(DBG_Warning, "ConnectMgr::HandleConnectFailures", failStatus, nullptr);
        }
        mo_ClientIfc.setState(DISCONNECTED, mo_ClientIfc.getCurrentState(), VPNSS_NORMAL, false, false);
        Steps::endTaken(std::move(request), RequestOutcome_Failed);
    }
    return status;
}
