// The manager as the SSL connect sequence sees it: each operation is the
// manager's own, or one of its steps, on its state as its members would
// use it.
#include <memory>

#include "Api/AgentAuthResponder.h"
#include "Api/ApplicationRequest.h"
#include "Api/CPublicProxies.h"
#include "Api/ClientCertChoice.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/SequenceHost.h"
#include "Api/SsoBrowserLogin.h"

// Lets the connect sequence work on a ConnectMgr through the SequenceHost interface while keeping
// no state of its own. Calls go to the manager's methods, to functions of ConnectMgr::Steps that
// take the manager as their first argument, or straight to fields of the manager's data. Nothing
// is cached, so two reads in a row can differ when the manager changes in between. Where a method
// here takes a lock, it holds it for that one access only. Several calls belong together:
// notifying the agent comes before reading its answer, and marking the connect as made via the
// agent comes before releasing it.
class ConnectMgr::SequenceAdapter final : public SequenceHost {
public:
    explicit SequenceAdapter(ConnectMgr& mgr) : m(mgr) {}

    ClientHub& client() override { return m.mo_ClientIfc; }
    AgentIfc& agent() override { return m.mo_AgentIfc; }

    // Hands out the lock itself, the same one that currentHost, hasBackupHostLeft and
    // startSsoPollTimer take for themselves, so that a caller can guard several steps as one.
    CManualLock& connectLock() override { return m.d->m_ConnectLock; }
    std::string connectHost() override { return m.getConnectHost(); }
    std::string connectHostFqdn() override { return m.getConnectHostFqdn(); }
    std::string currentHost() override
    {
        // The returned string is copied while the guard still holds the lock, so the caller owns
        // its text and a later change of host cannot reach it.
        CAutoLock guard(m.d->m_ConnectLock);
        return m.d->ms_ConnectCurrentHost;
    }
    void setCurrentHost(const std::string& host) override { m.setConnectHostCurrent(host); }
    bool hasBackupHostLeft() override
    {
        // The answer holds for this moment only. setBackupHostList replaces the whole list under
        // the same lock, so a true here does not promise that the next server is still there.
        CAutoLock guard(m.d->m_ConnectLock);
        return !m.d->msl_BackupHostList.empty();
    }
    std::string nextBackupServer() override { return m.getNextBackupServer(); }
    void showBackupServerAttemptMsg(const std::string& prevHost, const std::string& backupHost) override
    {
        m.showBackupServerAttemptMsg(prevHost, backupHost);
    }
    // setConnectionData turns this on near its end, after its early error returns, so a setup that
    // failed has not marked a first contact.
    bool isInitialHostContact() override { return m.d->mb_InitialHostContact; }
    bool carriesPostureToken(const std::string& host) override
    {
        // Matches the tag anywhere in the text, not just at its start, and upper and lower case
        // count as different.
        return host.find(ConnectMgr::RlmTokenTag) != std::string::npos;
    }
    std::string invokedByCode() override { return m.getInvokedByCode(); }
    std::string activeProfile() override { return m.getActiveProfile(); }
    void setDefaultProfileName(const std::string& name) override { m.d->ms_defaultProfileName = name; }
    bool isAuthCancelled() override { return m.isAuthCancelled(); }
    bool isAgentEnding() override { return m.isAgentEnding(); }
    // Works in one direction: the sequence can clear the flag through this interface but has no
    // call here to set it.
    void stopAbandoningExchange() override { m.d->mb_AbandonExchange = false; }
    void setConnectRequestActive(bool active) override { m.setConnectRequestActive(active); }
    bool hasLocalRequestOfType(RequestType type) override { return m.hasLocalRequestOfType(type); }
    bool isAggAuthEnabled() override { return m.isAggAuthEnabled(); }
    bool connectRequest(const std::string& host, bool isUsingEventModel, bool isNewConnection,
                        std::shared_ptr<ApplicationRequest> request) override
    {
        // The request arrives by value and is moved on, so the caller's share of the ownership
        // passes along instead of another one being made.
        return m.connectRequest(host, isUsingEventModel, isNewConnection, std::move(request));
    }
    std::shared_ptr<ApplicationRequest> takeApplicationRequest() override { return ConnectMgr::Steps::takeRequest(m); }
    void giveBackApplicationRequest(std::shared_ptr<ApplicationRequest> request) override
    {
        ConnectMgr::Steps::giveBackRequest(m, std::move(request));
    }
    bool listsGroupsOnly() override { return m.listsGroupsOnly(); }
    void endGroupListingWithoutForm(const std::string& reason) override
    {
        ConnectMgr::Steps::endGroupListingWithoutForm(m, reason);
    }
    // Raises the event and nothing more; no answer is stored here.
    void postUserResponse() override { m.activateConnectEvent(ConnectMgr::CEID_USER_RESPONSE); }

    // The two questions below compare this same field, so they are never both true. SSL is the one
    // type the sequence can set from here; IPsec can be asked about but not chosen.
    void markSslConnection() override { m.d->m_eConnectionType = ConnectMgr::CONNTYPE_SSL; }
    bool isSslConnection() override { return m.d->m_eConnectionType == ConnectMgr::CONNTYPE_SSL; }
    bool isIpsecConnection() override { return m.d->m_eConnectionType == ConnectMgr::CONNTYPE_IPSEC; }
    int connectionTypeCode() override { return static_cast<int>(m.d->m_eConnectionType); }

    // A failure is written straight to the field and replaces whatever was noted there before,
    // while a cancel goes through the manager's setter.
    void flagFailureForAgent() override { m.d->me_NotifyAgentOfConnectFailure = ConnectMgr::NOTIFY_AGENT_FAILED; }
    void flagCancelForAgent() override { m.setNotifyAgentOfConnectFailure(ConnectMgr::NOTIFY_AGENT_CANCELED); }
    long notifyAgentOfConnectHost(const std::string& host) override
    {
        // The host is first turned into its profile address, so the agent is not handed a
        // profile's display name. The true asks for the proxy to be determined, which also makes
        // the manager take the proxy string of the answer into its public proxy list.
        return m.NotifyAgentOfConnectHostCB(ConnectMgr::Steps::profileAddressOf(m, host), true);
    }
    long processNotifyAgentConnectResponse(bool handleProxy) override
    {
        // Works on the answer kept from the last notice to the agent and asks nothing new, so a
        // notice must have gone out before.
        return m.processNotifyAgentConnectResponse(handleProxy);
    }
    bool agentRefusedForEndingMgmtTunnel() override
    {
        // Reads the stop reason out of the stored answer. It is meaningful after a notice that the
        // agent denied, not as a question on its own.
        return m.d->m_notifyAgentConnectResponse.connectStopReason ==
               CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING;
    }
    void releaseConnectViaAgent() override
    {
        // The flag makes this safe to repeat: the completion request goes out once for each
        // markConnectViaAgent, and a second call, or a call without a mark, sends nothing.
        if (m.d->mb_ConnectViaAgent) {
            m.mo_AgentIfc.sendAgentConnectIfcRequest(AgentIfc::AgentConnectRequestComplete);
            m.d->mb_ConnectViaAgent = false;
        }
    }
    void markConnectViaAgent() override { m.d->mb_ConnectViaAgent = true; }
    bool agentSigningPending() override { return m.d->mo_AgentAuth->hasPendingSigning(); }
    long handleCertSigningRequest() override { return m.handleCertSigningRequest(); }

    // Looks at the pointer directly rather than through getConnectIfc, so asking changes nothing.
    bool hasConnectIfc() override { return m.d->mo_ConnectIfc != nullptr; }
    ConnectIfc* getConnectIfc() override { return m.getConnectIfc(); }
    void dropConnectIfc() override { m.dropConnectIfc(); }
    long doConnectIfcConnect(bool send) override { return m.doConnectIfcConnect(send); }
    void markSslExchangeAuthenticated() override
    {
        // Both tests are needed: the interface object may not exist yet, and during an IPsec
        // attempt it must not be marked by the SSL exchange. In either case the call does nothing
        // and reports nothing.
        if (m.d->m_eConnectionType == ConnectMgr::CONNTYPE_SSL && m.d->mo_ConnectIfc != nullptr) {
            m.d->mo_ConnectIfc->setConnectStateAuthenticated();
        }
    }
    // This flag lives in the manager's data. NotifyAgentOfConnectHostCB sets the connection data's
    // own primary address switch, so changing one does not change the other.
    bool usePrimaryHostAddr() override { return m.d->m_bUsePrimaryHostAddr; }
    void setUsePrimaryHostAddr(bool usePrimary) override { m.d->m_bUsePrimaryHostAddr = usePrimary; }
    bool takeAnswersMovedToPost() override
    {
        // Reading uses the flag up: after answers were moved, the first call returns true and
        // clears it, and the next returns false. Calling this just to look would lose the signal
        // for the code that must act on it.
        if (!m.d->mb_AnswersMovedToPost) {
            return false;
        }
        m.d->mb_AnswersMovedToPost = false;
        return true;
    }
    std::string profileAddressOf(const std::string& host) override
    {
        return ConnectMgr::Steps::profileAddressOf(m, host);
    }
    long processXml(XmlIfcMgr& xmlIfcMgr, const std::string& xml) override { return m.processXml(xmlIfcMgr, xml); }
    void handleClientServicesPort(const std::string& port) override { m.handleClientServicesPort(port); }
    void resetConnection(bool resetErrorSuppressedOpMode) override { m.resetConnection(resetErrorSuppressedOpMode); }

    // A borrowed pointer: the manager keeps ownership, and the result is null while no token
    // manager exists.
    SDIMgr* tokens() override { return m.d->mo_SDIMgr.get(); }
    void startSsoPollTimer() override
    {
        // The timer is started under the connect lock, so code holding that lock does not see the
        // start half done. The SSO object is used without a null test and must exist by now.
        CAutoLock guard(m.d->m_ConnectLock);
        m.d->mo_Sso->startPollTimer();
    }
    void cleanupSsoData() override { m.cleanupSsoData(); }
    void handleSsoLogout() override { m.handleSsoLogout(); }
    void setClientCertFailure(bool failed) override { m.d->mo_CertChoice->setHadFailure(failed); }
    // The list can shrink in the middle of a connect: verifyServerCert takes the machine store
    // certificates out once an unverified gateway has been accepted. This can therefore turn true
    // after it was false.
    bool noClientCertCandidates() override { return m.d->mo_CertChoice->candidates().empty(); }
    void resetCertRegistration(const std::string& host) override { m.resetCertRegistration(host); }
    void getCertForSslProtocol(ConnectPromptInfo& prompt) override { m.getCertForSslProtocol(prompt); }
    long getCertForIpsecProtocol() override { return m.getCertForIpsecProtocol(); }
    CertObj* getNextAggAuthClientCert() override { return m.getNextAggAuthClientCert(); }
    void certAuthHasFailed(ConnectPromptInfo& prompt) override { m.certAuthHasFailed(prompt); }
    void promptForCertPassword() override { m.promptForCertPassword(); }
    bool processCertImport(bool manualImport) override { return m.processCertImport(manualImport); }
    bool displayGetCertFromExpirationThreshold() override { return m.displayGetCertFromExpirationThreshold(); }
    void updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& prompt) override
    {
        m.updateConnectPromptForManualSCEP(host, prompt);
    }
    void warnClientCertExpiry(CertObj* cert) override { m.warnClientCertExpiry(cert); }
    bool shouldAutoScepEnroll() override { return m.ShouldAutoSCEPEnroll(false); }
    std::string getClientAuthCertHash() override { return m.getClientAuthCertHash(); }
    bool processRLMData() override { return m.processRLMData(); }
    std::string postureErrorText() override { return m.logAndRetreiveRLMOrKelpwatchErrorText(); }

    // The result is read-only and stays valid as long as the caller holds it. Changes have to go
    // through changeUserPreferences, which takes a function to run on the preferences instead of a
    // modified copy.
    std::shared_ptr<const UserPreferences> getUserPreferences() override { return m.getUserPreferences(); }
    bool changeUserPreferences(const std::function<void(UserPreferences&)>& change) override
    {
        return m.changeUserPreferences(change);
    }
    void setAutomaticPreferences(UserPreferences& userPreferences, ConnectPromptInfo& prompt) override
    {
        m.setAutomaticPreferences(userPreferences, prompt);
    }
    void generateResponse(ConnectIfcData& data, ConnectPromptInfo& prompt) override
    {
        m.generateResponse(data, prompt);
    }
    bool setPromptAttributes(XmlIfcMgr& xmlIfcMgr, ConnectPromptInfo& prompt) override
    {
        return m.setPromptAttributes(xmlIfcMgr, prompt);
    }
    bool userInputValid(const std::list<std::pair<std::string, std::string>>& credentials) override
    {
        return m.userInputValid(credentials);
    }
    void getGroupInfo(std::string& groupSelect, std::string& groupAccess, bool fallback) override
    {
        m.getGroupInfo(groupSelect, groupAccess, fallback);
    }
    void authErrorOf(UserResponseError error, std::string& message, int& authError) override
    {
        // A static translation that uses no manager state; the text and the code both come back
        // through the references.
        ConnectMgr::getAuthErrInfoFromUserResponseError(error, message, authError);
    }
    void userResponse(bool isUsingEventModel) override { m.userResponse(isUsingEventModel); }
    // Read the user's answer only after a zero status. The certificate questions of the manager
    // keep the same rule and return the error before they look at a response.
    long waitForUserResponse() override { return m.waitForUserResponse(); }
    void sendResponseIkev2(ConnectPromptInfo& prompt) override { m.sendResponseIkev2(prompt); }
    void cancelUserAuth(bool isUsingEventModel) override { m.cancelUserAuth(isUsingEventModel); }
    void cancelAuthIdleTimer() override { m.cancelAuthIdleTimer(); }
    bool offerGroupChoiceAgain(ConnectPromptType lastType, const std::string& message, int authError) override
    {
        return ConnectMgr::Steps::offerGroupChoiceAgain(m, lastType, message, authError);
    }
    void startSsoBrowserLogin(ConnectPromptInfo& prompt, const CredentialList& credentials) override
    {
        ConnectMgr::Steps::startSsoBrowserLogin(m, prompt, credentials);
    }
    bool startGatewayEnrollment(bool& newConnection) override
    {
        return ConnectMgr::Steps::startGatewayEnrollment(m, newConnection);
    }
    long buildMultiCertReply() override { return ConnectMgr::Steps::buildMultiCertReply(m); }
    bool storeMultiCertRequest(const std::string& request, XmlAggAuthMgr& doc) override
    {
        return ConnectMgr::Steps::storeMultiCertRequest(m, request, doc);
    }
    bool answerMultiCertRequestIkev2(const std::string& request, XmlAggAuthMgr& doc, ConnectPromptInfo& prompt,
                                     AggAuthDocument& aggAuthResp, bool& certRequested, bool& mcaCertRequested) override
    {
        // Besides the returned bool, the step can report through the reply document and the two
        // flags, all passed by reference, so the caller has to look at those as well.
        return ConnectMgr::Steps::answerMultiCertRequestIkev2(m, request, doc, prompt, aggAuthResp, certRequested,
                                                              mcaCertRequested);
    }

    void errorNotice(const std::string& message, bool suppressDialog, const std::string& status) override
    {
        m.errorNotice(message, suppressDialog, status);
    }
    void tellRequestRefused(const std::string& field) override { m.tellRequestRefused(field); }
    void showConnectError(const std::string& error, bool clearLastMsg, bool checkForSuppression) override
    {
        m.showConnectError(error, clearLastMsg, checkForSuppression);
    }
    long HandleConnectFailures(const std::string& host) override { return m.HandleConnectFailures(host); }
    void endAnswerInFailure() override { ConnectMgr::Steps::endAnswerInFailure(m); }
    void endFailedAttempt(const std::string& host) override { ConnectMgr::Steps::endFailedAttempt(m, host); }
    long endFailedPoll() override { return ConnectMgr::Steps::endFailedPoll(m); }
    // onOwner is called anew with a label for the work, and its result goes along as the first
    // argument. The bounded logout and the two agent steps below follow the same pattern, so a new
    // call of this kind should too.
    void requestLogout(const std::string& reason) override { m.requestLogout(m.onOwner("logout"), reason); }
    void requestLogoutBounded(const std::string& reason) override
    {
        m.requestLogoutBounded(m.onOwner("logout"), reason);
    }
    void tellAgentTunnelNotWanted() override
    {
        ConnectMgr::Steps::tellAgentTunnelNotWanted(m, m.onOwner("the agent's end notice"));
    }
    void awaitDisconnectAnswer() override
    {
        ConnectMgr::Steps::awaitDisconnectAnswer(m, m.onOwner("the wait for the agent's answer"));
    }
    long tearDownFailedAnswer(const std::string& host) override
    {
        return ConnectMgr::Steps::tearDownFailedAnswer(m, host);
    }
    void publishPhase(AttemptPhase phase) override { m.publishPhase(phase); }
    void markTunnelStart() override { m.markTunnelStart(); }
    bool tunnelCameUp() override { return m.tunnelCameUp(); }
    bool requestCancelledBeforeItsEnd() override
    {
        // The local pointer keeps one request alive for all three tests, so they cannot speak of
        // different requests if the manager switches in between. A cancel that came after the
        // request ended does not count, and no request at all gives false.
        const std::shared_ptr<ApplicationRequest> request = m.applicationRequest();
        return request != nullptr && !request->ended() && request->cancelRequested();
    }

    void cleanAfterConnect() override { m.cleanAfterConnect(); }
    void releasePublicProxies() override
    {
        // The pointer is cleared along with the release, so a second call finds null and does not
        // release the instance twice. processNotifyAgentConnectResponse does the same before it
        // takes a new answer.
        if (m.d->m_pPublicProxies != nullptr) {
            m.d->m_pPublicProxies->releaseInstance();
            m.d->m_pPublicProxies = nullptr;
        }
    }
    long getProfileConfiguredOnSG(std::string& profile, std::string& hash, std::string& uri) override
    {
        return m.getProfileConfiguredOnSG(profile, hash, uri);
    }
    HostProfile requestHostProfile(std::string& host) override
    {
        // The host is passed by non-const reference and the step may change it, so callers should
        // go on with their variable after the call, not with a copy made before.
        return ConnectMgr::Steps::requestHostProfile(m, host);
    }
    long verifyProfileHash(const std::string& name, const std::string& expected) override
    {
        return m.verifyProfileHash(name, expected);
    }
    long reloadPreferencesAfterUpdates(const std::string& profile, const std::string& headend,
                                       HostProfile& hostProfile) override
    {
        return m.reloadPreferencesAfterUpdates(profile, headend, hostProfile);
    }
    long launchDownloader() override { return m.launchDownloader(); }
    long createTunnelInitiationCompletionEvent() override { return m.createTunnelInitiationCompletionEvent(); }
    void deleteTunnelInitiationCompletionEvent() override { m.deleteTunnelInitiationCompletionEvent(); }
    CCEvent* tunnelInitiationCompletionEvent() override
    {
        // This event has a lock of its own, apart from the connect lock. The pointer is borrowed
        // and outlives the guard, so it must not be used once
        // deleteTunnelInitiationCompletionEvent may have run; null means there is no event.
        CAutoLock guard(m.d->m_TunnelIntiationCompletionLock);
        return m.d->mop_TunnelInitiationCompletionEvent.get();
    }

private:
    // Held by reference and not owned: the manager has to outlive the adapter.
    ConnectMgr& m;
};

// Each call makes a new adapter that the caller owns. Several may exist side by side, and all of
// them act on this one manager.
std::unique_ptr<SequenceHost> ConnectMgr::sequenceHost() { return std::make_unique<SequenceAdapter>(*this); }
