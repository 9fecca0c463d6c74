// The agent's "authentication complete" for an IPsec tunnel: the session
// values the agent reports are kept for the downloader's arguments, the
// banner is confirmed, the gateway addresses are taken over, and the
// post-authentication work (profile check or downloader) runs before the
// agent gets its one answer.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"

#include "Api/AgentAuthResponder.h"
#include "Api/ApplicationRequest.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/Scripting/CScriptingMgr.h"
#include "Api/UserPreferences.h"
#include "Api/xml/AggAuth.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/UserAuthenticationTlv.h"
#include "Common/Xml/CCustomAttributes.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/PREFERENCEMGRErrors.h"
#include "errors/SCRIPTINGMGRErrors.h"

namespace {

// What the agent's request told: the profile the gateway configured and
// the gateway's addresses.
struct AuthCompleteFacts {
    std::string profileName;
    std::string profileHash;
    std::string primary;
    std::string secondary;
};

// Zeroes the whole storage, spare capacity too, before the text goes.
void wipe(std::string& text) { SecureString<std::string>::Reset(text); }

// The local policy in force; one that cannot be read is the most
// restrictive.
LocalQVPolicyInfo readLocalPolicy()
{
    STATUSCODE read = 0;
    LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(read);
    if (read != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", read);
    }
    return policy;
}

void tellScriptsPreferencesReloaded(CInstanceSmartPtr<CScriptingMgr>& scripting)
{
    if (scripting == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
    } else {
        scripting->PreferencesReloaded();
    }
}

// With aggregate authentication: the profile the gateway configured, read
// here, and the addresses the request tells.
long readGatewayProfile(ConnectMgr& mgr, UserAuthenticationTlv& request, AuthCompleteFacts& facts)
{
    std::string profileUri;
    long status = mgr.getProfileConfiguredOnSG(facts.profileName, facts.profileHash, profileUri);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "ConnectMgr::getProfileConfiguredOnSG", status, nullptr);
    }
    status = request.GetAuthCompleteRequest(facts.primary, facts.secondary);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::GetAuthCompleteRequest", status);
    }
    return status;
}

// Without: the IKE session the request tells, kept for the downloader, and
// its banner, which the user must accept; 0, or the status to answer with.
long takeIkeSession(ConnectMgr& mgr, ClientHub& ui, AgentAuthResponder& responder, UserAuthenticationTlv& request,
                    AuthCompleteFacts& facts)
{
    std::string banner;
    ConnectMgr::IKE_CONNECTION_INFO received;
    const long status = request.GetAuthCompleteRequest(received.SessionToken, received.SessionID,
                                                       received.vecSessionData, received.ProfileURI,
                                                       received.ProfileHash, facts.primary, facts.secondary, banner);
    if (status != 0) {
        CAPPLOG_ERROR_RC("UserAuthenticationTlv::GetAuthCompleteRequest", status);
        wipe(received.SessionToken);
        return status;
    }
    facts.profileName = received.ProfileURI;
    facts.profileHash = received.ProfileHash;
    responder.keepSession(received);

    if (!banner.empty()) {
        const long waited = mgr.bannerRequest(banner, false);
        if (waited != 0 || !ui.getUserResponse()) {
            if (waited != 0) {
                CAPPLOG_ERROR_RC("ConnectMgr::bannerRequest", waited);
            }
            CAPPLOG_DEBUG(DBG_Informational, "User rejected the post-authentication banner.");
            return CONNECTMGR_ERROR_USER_REJECTED_BANNER;
        }
    }
    // Written once the banner was answered, from the file in force then: the
    // wait may span a reload.
    mgr.changeUserPreferences([](UserPreferences& user) { user.storeAutomaticPreferences(); });
    return 0;
}

// The gateway's custom attributes ask for the local profile: its name
// becomes the default profile's.
bool useLocalProfileAsDefault(ConnectMgr& mgr, AggAuth& aggAuth, std::string& defaultProfileName)
{
    const XmlHierarchicalElement* custom = aggAuth.getCustomPart();
    if (custom == nullptr) {
        return false;
    }
    CCustomAttributes attributes(*custom);
    if (!attributes.UseLocalProfileAsAlternative()) {
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Using local profile as default");
    defaultProfileName = mgr.getActiveProfile();
    return true;
}

// The profile check or the downloader that the local policy and the
// gateway call for.
long runPostAuthenticationWork(ConnectMgr& mgr, ConnectIfc* connectIfc, const LocalQVPolicyInfo& policy,
                               bool aggAuthInUse, const AuthCompleteFacts& facts, const std::string& profileToCheck)
{
    long status = 0;
    if (policy.BypassDownloader()) {
        CAPPLOG_DEBUG(DBG_Informational, "Skipping updates due to local policy configuration.");
        status = mgr.verifyAndSync(facts.profileName, profileToCheck, facts.profileHash);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::verifyAndSync", status);
        }
    } else if (aggAuthInUse) {
        if (connectIfc != nullptr) {
            connectIfc->setConnectStateAuthenticated();
        }
        status = mgr.launchDownloader();
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::launchDownloader", status);
        }
    } else {
        CAPPLOG_DEBUG(DBG_Informational, "Skipping updates due to headend configuration.");
    }
    return status;
}

}  // namespace

long ConnectMgr::processAuthCompleteRequest(UserAuthenticationTlv& request)
{
    std::string connectHost;
    HostProfile hostProfile = Steps::requestHostProfile(*this, connectHost);
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());

    bool aggAuthInUse = false;
    {
        CAutoLock guard(d->m_ConnectLock);
        aggAuthInUse = !aggAuth().m_strInUseFlag.empty();
    }
    AuthCompleteFacts facts;
    long status = aggAuthInUse ? readGatewayProfile(*this, request, facts)
                                : takeIkeSession(*this, mo_ClientIfc, *d->mo_AgentAuth, request, facts);
    if (status != 0) {
        return sendAuthCompleteResponseToAgent(status);
    }

    const std::string profileToCheck = mo_ClientIfc.isOperatingMode(Management) && !facts.profileName.empty()
                                           ? std::string("VpnMgmtTunProfile.xml")
                                           : facts.profileName;
    status = connectionData().updateHostAddresses(facts.primary, facts.secondary);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfcData::updateHostAddresses", status);
        return sendAuthCompleteResponseToAgent(status);
    }
    const LocalQVPolicyInfo policy = readLocalPolicy();
    mo_ClientIfc.notice("Establishing VPN session...", MsgType_Info, false, false, false, false);
    cancelAuthIdleTimer();
    d->ms_defaultProfileName.clear();

    const bool skipReload = facts.profileName.empty() && aggAuthInUse &&
                            useLocalProfileAsDefault(*this, aggAuth(), d->ms_defaultProfileName);
    status = runPostAuthenticationWork(*this, d->mo_ConnectIfc.get(), policy, aggAuthInUse, facts, profileToCheck);
    if (!skipReload) {
        const long reloaded = reloadPreferencesAfterUpdates(profileToCheck, connectHost, hostProfile);
        if (reloaded != 0) {
            CAPPLOG_RC(DBG_Warning, "ConnectMgr::reloadPreferencesAfterUpdates", reloaded, nullptr);
        }
    }
    tellScriptsPreferencesReloaded(scripting);
    mo_ClientIfc.refreshOperatingModeForCurrentNetStates();
    // The tunnel's start is the agent's from here: the request stays until
    // the agent reports the tunnel up or down (the client core ends it).
    std::shared_ptr<ApplicationRequest> giveBack;
    if (const std::shared_ptr<ApplicationRequest> request = Steps::takeRequest(*this)) {
        if (status == 0) {
            request->keepUntilEnded();
        } else {
            giveBack = request;
        }
    }
    {
        CAutoLock guard(d->m_ConnectLock);
        d->mb_ConnectRequestActive = false;
    }
    const long answered = sendAuthCompleteResponseToAgent(status);
    if (giveBack != nullptr) {
        giveBack->endFailed();
    }
    return answered;
}

