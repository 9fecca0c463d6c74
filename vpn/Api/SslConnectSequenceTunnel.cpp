// A granted session: the post-authentication banner, then the tunnel's start
// parameters to the agent (or the start handed to the downloader) and the
// wait for the agent's outcome. A session that does not end in a tunnel is
// logged out of the gateway within a cancel's short bound, whatever ended it,
// so that it does not linger there, and an agent still there that was handed
// the start is told the tunnel is not wanted.
#include "Api/SslConnectSequence.h"

#include <cstring>

#include "Api/AgentIfc.h"
#include "Api/ApplicationRequest.h"
#include "Api/CPublicProxies.h"
#include "Api/CertObj.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfcData.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Api/Scripting/CScriptingMgr.h"
#include "Api/UserPreferences.h"
#include "Api/xml/AggAuth.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/CConfigCookie.h"
#include "Common/Xml/CCustomAttributes.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "TestSeams.h"
#include "errors/CONNECTIFCErrors.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/EVENTErrors.h"
#include "errors/PROCESS_APIErrors.h"
#include "errors/SCRIPTINGMGRErrors.h"

namespace {

const unsigned long kTunnelWaitMs = 180000;
const int kStartBeforeLogonExitTimeout = 100000;

std::string addressText(const CIPAddr& addr)
{
    return addr.isZero() ? std::string() : std::string(addr.getIPAddrStr());
}

// What the user is told and what the gateway hears of a failed tunnel start.
void failureTexts(long status, bool agentEndedStart, std::string& message, std::string& logoutReason)
{
    if (agentEndedStart) {
        // The agent answered the start parameters with the end of the start:
        // the gateway did its part.
        message = "The VPN service could not start the tunnel. Please try connecting again.";
        logoutReason = "Unable to establish VPN.";
    } else if (status == CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED) {
        message = "Failed accessing Tavik Quillon package.\nThis may be due to IE security settings that are set too "
                  "high.";
        logoutReason = "Failed to access Glimmerway package.";
    } else if (status == CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER || status == CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND) {
        message = "The Tavik Quillon package on the secure gateway could not be located. You may be experiencing "
                  "network connectivity issues. Please try connecting again.";
        logoutReason = "Glimmerway package on the secure gateway could not be located.";
    } else if (status == CONNECTMGR_ERROR_PROFILE_MISMATCH) {
        message = "Automatic profile updates are disabled and the local VPN profile does not match the secure "
                  "gateway VPN profile.  Contact your system administrator.";
        logoutReason = "Automatic profile updates are disabled and the local VPN profile does not match the secure "
                       "gateway VPN profile.";
    } else if (status == CONNECTMGR_ERROR_PROFILE_DOWNLOAD_FAILED) {
        message = "Failed to download the Glimmerway profile. Please retry.";
        logoutReason.clear();
    } else if (status == EVENT_ERROR_WAIT_TIMEOUT) {
        // The wait is on the VPN service's word that the tunnel started:
        // the gateway may well have done its part.
        message = "The VPN service did not report the tunnel started in the time allowed. Please try connecting "
                  "again.";
        logoutReason = "Unable to establish VPN.";
    } else {
        message = "Tavik Quillon was not able to establish a connection to the specified secure gateway. Please try "
                  "connecting again.";
        logoutReason = "Unable to establish VPN.";
    }
}

// The proxy the gateway exchange went through, for the agent.
void fillProxyParams(ConnectIfcData& data, AgentIfc::START_PARAMS& params)
{
    params.tstrProxyString = data.getCachedProxyString();
    if (const ProxyIfc* proxy = data.getProxy()) {
        params.tstrProxyHost = proxy->getProxyHost();
        params.tstrProxyPort = proxy->getProxyPort();
        params.tstrProxyRealm = proxy->getProxyRealm();
        params.tstrProxyMessage = proxy->getProxyMessage();
        params.uiProxyType = static_cast<unsigned short>(proxy->getProxyType());
        const ProxyIfc::UnprotectedCredential proxyUser = proxy->getProxyUser();
        const ProxyIfc::UnprotectedCredential proxyPswd = proxy->getProxyPswd();
        const ProxyIfc::UnprotectedCredential proxyAuthority = proxy->getProxyAuthority();
        if (!proxyUser.GetValue().empty()) {
            params.tstrProxyUser = proxyUser.GetValue();
        }
        if (!proxyPswd.GetValue().empty()) {
            params.tstrProxyPswd = proxyPswd.GetValue();
        }
        if (!proxyAuthority.GetValue().empty()) {
            params.tstrProxyAuthority = proxyAuthority.GetValue();
        }
    }
}

// What the gateway's configuration says of the tunnel: the optional modules
// and the server certificate's hash.
long fillGatewayConfigParams(AggAuth& aggAuth, ConnectIfcData& data, AgentIfc::START_PARAMS& params)
{
    long status = 0;
    if (!aggAuth.m_strInUseFlag.empty()) {
        STATUSCODE parsed = 0;
        XmlHierarchicalMgr config(parsed, aggAuth.getConfigStr(), false, true);
        if (parsed != 0) {
            CAPPLOG_ERROR_RC("XmlHierarchicalMgr::XmlHierarchicalMgr", parsed);
            return parsed;
        }
        const XmlHierarchicalElement* base = config.getDescendant("vpn-base-config", "", "");
        if (base == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Profile manifest not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        params.tstrModules = base->getDescendantValue("optional-modules");
        params.tstrServerCertHash = base->getDescendantValue("server-cert-hash");
        if (params.tstrServerCertHash.empty()) {
            CAPPLOG_DEBUG(DBG_Error, "No server cert hash in aggregate config xml.");
            return CONNECTMGR_ERROR_PARSING_CONFIG_XML;
        }
    } else if (data.hasConfigCookie()) {
        CConfigCookie cookie;
        status = cookie.ParseConfigCookie(data.getConfigCookie());
        if (status != 0) {
            CAPPLOG_ERROR_RC("CConfigCookie::ParseConfigCookie", status);
            return status;
        }
        params.tstrModules = cookie.GetCfgCookieValue(E_CFG_COOKIE_MODULES);
        params.tstrServerCertHash = cookie.GetCfgCookieValue(E_CFG_COOKIE_SERVER_CERT_HASH);
    }
    return status;
}

// The client certificates the session was authenticated with.
long fillCertificateParams(ConnectIfcData& data, AgentIfc::START_PARAMS& params)
{
    long status = 0;
    if (CertObj* clientCert = data.getClientAuthCert()) {
        status = clientCert->GetCertificateInfo(params.certificateInfo, true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CertObj::GetCertificateInfo", status);
            return status;
        }
    }
    if (data.isMultipleClientAuthCertConnection()) {
        if (CertObj* aggAuthCert = data.getAggAuthClientCert()) {
            status = aggAuthCert->GetCertificateInfo(params.aggAuthCertificateInfo, true);
            if (status != 0) {
                CAPPLOG_ERROR_RC("CertObj::GetCertificateInfo", status);
                return status;
            }
        }
    }
    return status;
}


// The start parameters of the session the gateway granted.
long fillStartParams(SequenceHost& mgr, ConnectIfcData& data, AggAuth& aggAuth, const std::string& profile,
                     AgentIfc::START_PARAMS& params)
{
    params.tstrSGFriendlyHostName = mgr.connectHost();
    params.tstrProfile = profile;
    params.tstrHostAddress = data.getURL();
    params.tstrPrimaryHostIPAddress = addressText(data.getPrimaryHostAddr());
    params.tstrSecondaryHostIPAddress = addressText(data.getSecondaryHostAddr());
    if (!data.UsePrimaryHostAddr()) {
        std::swap(params.tstrPrimaryHostIPAddress, params.tstrSecondaryHostIPAddress);
    }
    fillProxyParams(data, params);
    params.tstrSGCookie = data.getAuthCookie();
    long status = CConfigCookie::UnescapeCookie(params.tstrSGCookie);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CConfigCookie::UnescapeCookie", status);
        return status;
    }
    params.invokedByStr = mgr.invokedByCode();
    params.vpnType = data.getProtocolType();
    status = fillGatewayConfigParams(aggAuth, data, params);
    if (status != 0) {
        return status;
    }
    return fillCertificateParams(data, params);
}

// The local policy in force, read afresh for each tunnel start; the most
// restrictive one when it cannot be read (logged).
LocalQVPolicyInfo readLocalPolicy()
{
    STATUSCODE read = 0;
    LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(read);
    if (read != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", read);
    }
    return policy;
}

// Hands the parameters to the agent. The completion event exists before the
// agent can report the outcome, so an outcome reported at once is never
// missed.
long sendStartParams(SequenceHost& mgr, AgentIfc& agent, const AgentIfc::START_PARAMS& params)
{
    long status = mgr.createTunnelInitiationCompletionEvent();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::createTunnelInitiationCompletionEvent", status);
        mgr.deleteTunnelInitiationCompletionEvent();
        return status;
    }
    // Marked before the agent can answer: a Connected it reports from here
    // on is this start's.
    mgr.markTunnelStart();
    status = agent.SendStartParams(params);
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::SendStartParams", status);
        mgr.deleteTunnelInitiationCompletionEvent();
        return status;
    }
    mgr.publishPhase(AttemptPhase::StartSent);
    return status;
}

}  // namespace

// The profile the tunnel starts with and the request's host entry the
// preferences are reloaded for.
struct SslConnectSequence::TunnelProfile {
    std::string gatewayProfile;
    std::string hash;
    std::string file;
    std::string requestHost;
    HostProfile hostProfile{false};
    bool localIsDefault = false;
};

bool SslConnectSequence::showSessionBanner(bool& suppressionSetHere)
{
    CAPPLOG_DEBUG(DBG_Informational, "Authentication succeeded");
    m.publishPhase(AttemptPhase::SessionGranted);
    m.cancelAuthIdleTimer();
    if (isLastConnectType(LEGACY_SINGLESIGNON)) {
        if (suppressionSetHere) {
            m.client().unsetOperatingMode(ErrorSuppressed);
            suppressionSetHere = false;
        }
        m.client().setWMHint(CLOSECREDENTIALPOPUP, REASONUNKNOWN);
    }
    if (ms_Banner.empty()) {
        return false;
    }
    m.client().notice("Please respond to banner.", MsgType_Info, false, false, false, false);
    m.client().setBanner(ms_Banner);
    return true;
}

bool SslConnectSequence::takeBannerAnswer(long waited, long& tunnelStatus, std::string& logoutReason)
{
    bool bannerAccepted = true;
    if (waited != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::bannerRequest", waited);
        logoutReason = "Failed to display the post-authentication banner.";
        bannerAccepted = false;
    } else if (!m.client().getUserResponse()) {
        m.flagCancelForAgent();
        logoutReason = "User rejected the post-authentication banner.";
        bannerAccepted = false;
    }
    if (!bannerAccepted) {
        m.client().notice("Connection attempt terminated.", MsgType_Info, false, false, false, false);
        tunnelStatus = GLOBAL_ERROR_UNEXPECTED;
    }
    // The form's fields served their purpose: the session was granted.
    ms_Banner.clear();
    mo_HiddenConnectPromptInfo.reset();
    return bannerAccepted;
}

long SslConnectSequence::sendTunnelStart()
{
    if (attemptCancelled()) {
        return PROCESS_API_ERROR_WAIT_INTERRUPTED;
    }
    m.client().setState(CONNECTING, m.client().getCurrentState(), VPNSS_NORMAL, true, false);
    const std::string clientCertHash = m.getClientAuthCertHash();
    if (clientCertHash.empty()) {
        mo_ConnectIfcData.clearClientAuthCert();
    }
    // Set and written in one step on the file in force.
    bool stored = true;
    int writeErrno = 0;
    m.changeUserPreferences([&](UserPreferences& user) {
        if (!clientCertHash.empty()) {
            user.setClientCertThumbprint(clientCertHash);
        }
        stored = user.storeAutomaticPreferences(&writeErrno);
    });
    if (!stored) {
        // The connection goes on, but the user must know the choices made
        // now will not be there next time (a full or read-only home).
        char buffer[256];
        std::string warning = "Your settings were not saved.";
        if (writeErrno != 0) {
            warning += std::string(" ") + strerror_r(writeErrno, buffer, sizeof buffer) + ".";
        }
        m.client().notice(warning, MsgType_Warn, false, false, false, false);
    }
    m.cleanAfterConnect();
    return startTunnel();
}

bool SslConnectSequence::endGrantedSession(bool bannerAccepted, long tunnelStatus, std::string& logoutReason)
{
    const bool result = bannerAccepted && tunnelStatus == 0;
    if (result) {
        CertObj* clientCert = mo_ConnectIfcData.getClientAuthCert();
        if (clientCert != nullptr && !mo_ConnectIfcData.hasClientAuthCertFailed()) {
            m.warnClientCertExpiry(clientCert);
        }
        CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
        if (scripting == nullptr) {
            CAPPLOG_ERROR_RC("CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        } else {
            scripting->SetSCEPAutoEnrollment(m.shouldAutoScepEnroll());
            scripting->PreferencesReloaded();
        }
        m.client().refreshOperatingModeForCurrentNetStates();
    }
    if (result) {
        // The tunnel is up, or its start is the agent's (handed to the
        // downloader): the request ends with the agent's report, whoever
        // lets go of it here.
        if (const std::shared_ptr<ApplicationRequest> request = m.takeApplicationRequest()) {
            // The agent went away or is ending: the request ends so now
            // (the tunnel's session stays the agent's).
            if (request->hasEndingOutcome()) {
                request->endFailed();
            } else {
                request->keepUntilEnded();
            }
        }
    }
    // Between the start's outcome (a time-out among them) and the end of
    // the attempt's flag.
    TestSeams::PausePoint("granted-session-ending");
    // A failed start is torn down here (the agent told, the session logged
    // out): the phase says so before the flag is cleared, so the request
    // stays in progress to a connect made meanwhile (from the agent's
    // Disconnected, say) until the step that ends it has taken it. A
    // cancelled one is torn down by the cancel's own handling, which still
    // finds the phase the cancel came in and clears the flag itself.
    const bool interrupted = tunnelStatus == PROCESS_API_ERROR_WAIT_INTERRUPTED;
    if (!bannerAccepted || (tunnelStatus != 0 && !interrupted)) {
        m.publishPhase(AttemptPhase::TearingDown);
    }
    if (!(interrupted && m.isAuthCancelled())) {
        m.setConnectRequestActive(false);
    }
    TestSeams::PausePoint("session-granted");

    if (bannerAccepted && tunnelStatus == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        // A cancel (or a detach) stopped the start: its own handling tells
        // the agent and reports the end. The session is logged out here,
        // while the exchange that granted it is still at hand.
        m.requestLogoutBounded("User canceled authentication.");
        m.handleSsoLogout();
        mo_ConnectIfcData.clearAuthCookie();
        mo_ConnectIfcData.clearConfigCookie();
        m.resetConnection(false);
        return true;
    }
    if (bannerAccepted && tunnelStatus != 0) {
        // A failure: the attempt's one end notice to the agent says so.
        m.flagFailureForAgent();
        std::string message;
        failureTexts(tunnelStatus, mb_AgentEndedStart, message, logoutReason);
        if (m.client().isOperatingMode(StartBeforeLogon)) {
            m.client().ExitNotice(message, kStartBeforeLogonExitTimeout);
        } else {
            m.errorNotice(message, false, "Connection attempt has failed.");
        }
        CAPPLOG_ERROR_RC("ConnectMgr::initiateTunnel", tunnelStatus);
        // The agent holds the start parameters whatever state it reported
        // last: it lets go of them, and hears the attempt's end before the
        // gateway does. (Without them it hears it from the attempt's failure
        // steps.)
        if (mb_StartParamsSent) {
            m.tellAgentTunnelNotWanted();
        }
    }
    if (tunnelStatus != 0) {
        m.requestLogoutBounded(logoutReason);
        m.handleSsoLogout();
        m.awaitDisconnectAnswer();
    }
    m.resetConnection(tunnelStatus == 0);
    return result;
}

long SslConnectSequence::InitiateTunnel()
{
    const long status = startTunnel();
    if (status != 0 || !mb_StartParamsSent) {
        return status;
    }
    return awaitTunnelStart();
}

long SslConnectSequence::startTunnel()
{
    mb_StartParamsSent = false;
    // The proxy list served the gateway exchange; the agent gets the proxy
    // in the start parameters.
    m.releasePublicProxies();
    TunnelProfile profile = gatewayTunnelProfile();
    const LocalQVPolicyInfo policy = readLocalPolicy();
    chooseDefaultProfile(profile);

    if (!policy.BypassDownloader()) {
        // The downloader hands the start to the agent: a Connected the agent
        // reports from here on is this start's.
        m.markTunnelStart();
        const long status = m.launchDownloader();
        if (status == 0 && !attemptCancelled()) {
            // It took the session on and starts the tunnel itself: the
            // session is the agent's from here on, as after its Connected,
            // and no teardown of the attempt (a logout, an end notice) is
            // due for it any more.
            m.publishPhase(AttemptPhase::TunnelUp);
        }
        reloadPreferences(profile);
        return status;
    }
    long status = m.verifyProfileHash(profile.file, profile.hash);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::verifyProfileHash", status);
        CAPPLOG_ERROR_RC("ConnectMgr::verifyAndSync", status);
        return status;
    }
    reloadPreferences(profile);

    AgentIfc::START_PARAMS params;
    AgentIfc::ClearStartParams(params);
    status = fillStartParams(m, mo_ConnectIfcData, mo_AggAuth,
                             profile.localIsDefault ? m.activeProfile() : profile.file, params);
    if (status != 0) {
        return status;
    }
    // A cancel that came during the set-up: the agent never gets a tunnel
    // to start and tear down again.
    if (attemptCancelled()) {
        return PROCESS_API_ERROR_WAIT_INTERRUPTED;
    }
    status = sendStartParams(m, m.agent(), params);
    mb_StartParamsSent = status == 0;
    TestSeams::PausePoint("tunnel-start-sent");
    return status;
}

SslConnectSequence::TunnelProfile SslConnectSequence::gatewayTunnelProfile()
{
    TunnelProfile profile;
    std::string profileUri;
    const long status = m.getProfileConfiguredOnSG(profile.gatewayProfile, profile.hash, profileUri);
    if (status != 0) {
        CAPPLOG_DEBUG(DBG_Warning, "ConnectMgr::getProfileConfiguredOnSG failed: 0x%08lx", status);
    }
    profile.file = m.client().isOperatingMode(Management) && !profile.gatewayProfile.empty()
                       ? std::string("VpnMgmtTunProfile.xml")
                       : profile.gatewayProfile;
    profile.hostProfile = m.requestHostProfile(profile.requestHost);
    return profile;
}

void SslConnectSequence::chooseDefaultProfile(TunnelProfile& profile)
{
    m.setDefaultProfileName(std::string());
    if (!profile.gatewayProfile.empty() || mo_AggAuth.m_strInUseFlag.empty()) {
        return;
    }
    if (const XmlHierarchicalElement* custom = mo_AggAuth.getCustomPart()) {
        CCustomAttributes attributes(*custom);
        if (attributes.UseLocalProfileAsAlternative()) {
            CAPPLOG_DEBUG(DBG_Informational, "Using local profile as default");
            m.setDefaultProfileName(m.activeProfile());
            profile.localIsDefault = true;
        }
    }
}

void SslConnectSequence::reloadPreferences(TunnelProfile& profile)
{
    if (profile.localIsDefault) {
        return;
    }
    const long reloaded = m.reloadPreferencesAfterUpdates(profile.file, profile.requestHost, profile.hostProfile);
    if (reloaded != 0) {
        CAPPLOG_DEBUG(DBG_Warning, "ConnectMgr::reloadPreferencesAfterUpdates failed: 0x%08lx", reloaded);
    }
}

long SslConnectSequence::awaitTunnelStart()
{
    mb_AgentEndedStart = false;
    CCEvent* completion = m.tunnelInitiationCompletionEvent();
    // Only this thread deletes the event, so it can be waited on unlocked.
    // A cancel sets the event after marking itself, so one that came before
    // the wait is seen here and one that comes during it ends the wait.
    const long status = attemptCancelled() ? 0L
                                           : completion->WaitEvent(
                                                 static_cast<unsigned int>(TestSeams::ScaledMs(kTunnelWaitMs)), true,
                                                 false);
    m.deleteTunnelInitiationCompletionEvent();
    // The tunnel is up from the agent's Connected on, whatever it reported
    // after (a Disconnected, a Reconnecting: the next states of a tunnel
    // that started) and whatever ended the wait (a lost link, a cancel of
    // the library's own): only the application's cancel of a request whose
    // end was not yet reported takes it down again.
    if (m.tunnelCameUp() && !m.requestCancelledBeforeItsEnd()) {
        m.publishPhase(AttemptPhase::TunnelUp);
        return 0;
    }
    if (attemptCancelled()) {
        // The cancel's handling tells the agent, which holds the start
        // parameters, to let go of the tunnel.
        CAPPLOG_DEBUG(DBG_Informational, "The wait for the tunnel ends: the attempt was cancelled");
        return PROCESS_API_ERROR_WAIT_INTERRUPTED;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::WaitEvent", status);
        return status;
    }
    // The wait ended on the agent's outcome without a Connected: the end of
    // the start (Disconnected, a refused start, a lost agent).
    CAPPLOG_DEBUG(DBG_Warning, "The VPN service ended the tunnel's start without bringing it up");
    mb_AgentEndedStart = true;
    return CONNECTMGR_ERROR_UNEXPECTED;
}
