#pragma once
// What the SSL connect sequence needs of the connection manager that runs
// it: the client core and the agent, the request's hosts and flags, the
// gateway exchange, the side concerns the manager owns (tokens, client
// certificates, browser sign-on, the agent's signing request), and the
// manager's steps the sequence takes (reporting failures, answering, the
// tunnel start's set-up). The manager implements it and hands it to the
// sequence, which owns it; the sequence sees nothing else of the manager.
//
//   // the manager:   std::make_unique<SslConnectSequence>(sequenceHost());
//   // the sequence:  m.client().notice(...);  m.flagFailureForAgent();
//
// Threads: every operation is called on the manager's thread (in the
// direct model, the thread of the caller of the client core's entry
// points). What the manager shares with other threads is read and written
// under its own rules: the operations that say so take the connect lock
// (currentHost, hasBackupHostLeft, startSsoPollTimer) or the tunnel
// completion's lock (tunnelInitiationCompletionEvent); connectLock() is
// the connect lock itself, for the sequence's own fields it guards (the
// local request, the aggregate-auth in-use flag); the flags other threads
// read are atomic in the manager.
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "Api/AttemptPhase.h"
#include "Api/CredentialList.h"
#include "Api/Prompt/PromptTypes.h"

class AgentIfc;
class ApplicationRequest;
class CCEvent;
class CManualLock;
class CertObj;
class ClientHub;
class ConnectIfc;
class ConnectIfcData;
class ConnectPromptInfo;
class HostProfile;
class SDIMgr;
class UserPreferences;
class XmlAggAuthMgr;
class XmlIfcMgr;
struct AggAuthDocument;

// The kind of a pending local request (Api/LocalRequest.h).
enum RequestType : int;

class SequenceHost {
public:
    virtual ~SequenceHost() = default;

    // The most exchanges with the gateway one attempt makes before it fails.
    static constexpr unsigned kMaxExchangesPerAttempt = 10;

    // ---- collaborators
    virtual ClientHub& client() = 0;
    virtual AgentIfc& agent() = 0;

    // ---- the request: its hosts and flags
    // The manager's lock that guards the request state other threads read;
    // the sequence takes it for its local request and in-use flag.
    virtual CManualLock& connectLock() = 0;
    virtual std::string connectHost() = 0;
    virtual std::string connectHostFqdn() = 0;
    // The host the attempt contacts now, read under the connect lock.
    virtual std::string currentHost() = 0;
    virtual void setCurrentHost(const std::string& host) = 0;
    // Whether a backup server is still left to try (under the connect lock).
    virtual bool hasBackupHostLeft() = 0;
    virtual std::string nextBackupServer() = 0;
    virtual void showBackupServerAttemptMsg(const std::string& prevHost, const std::string& backupHost) = 0;
    // The first contact with the request's host (no group change since).
    virtual bool isInitialHostContact() = 0;
    // Whether the host text carries a posture token (contacted as written).
    virtual bool carriesPostureToken(const std::string& host) = 0;
    virtual std::string invokedByCode() = 0;
    virtual std::string activeProfile() = 0;
    virtual void setDefaultProfileName(const std::string& name) = 0;
    virtual bool isAuthCancelled() = 0;
    // The agent went away or is ending: its cancel of the attempt follows.
    virtual bool isAgentEnding() = 0;
    // The exchange going on is no longer ended at once by a cancel: what the
    // sequence does from here (its logout) goes out.
    virtual void stopAbandoningExchange() = 0;
    virtual void setConnectRequestActive(bool active) = 0;
    virtual bool hasLocalRequestOfType(RequestType type) = 0;
    virtual bool isAggAuthEnabled() = 0;
    // Starts the request over as a new one.
    virtual bool connectRequest(const std::string& host, bool isUsingEventModel, bool isNewConnection,
                                std::shared_ptr<ApplicationRequest> request) = 0;
    // The application's request the attempt carries: taken by a step that
    // starts the request over, handed back when that did not happen.
    virtual std::shared_ptr<ApplicationRequest> takeApplicationRequest() = 0;
    virtual void giveBackApplicationRequest(std::shared_ptr<ApplicationRequest> request) = 0;
    // The request only lists the gateway's groups.
    virtual bool listsGroupsOnly() = 0;
    // A group listing that the gateway granted a session without a form:
    // the session is logged out, the agent told, the request ends with
    // `reason`.
    virtual void endGroupListingWithoutForm(const std::string& reason) = 0;
    // The user's answer reaches the manager's thread as its next event.
    virtual void postUserResponse() = 0;

    // ---- the kind of connection
    virtual void markSslConnection() = 0;
    virtual bool isSslConnection() = 0;
    virtual bool isIpsecConnection() = 0;
    virtual int connectionTypeCode() = 0;

    // ---- the agent
    // How the agent learns the attempt ended: it failed, or the user
    // cancelled it.
    virtual void flagFailureForAgent() = 0;
    virtual void flagCancelForAgent() = 0;
    // The host to contact told to the agent (its profile address); the
    // agent's reply read otherwise.
    virtual long notifyAgentOfConnectHost(const std::string& host) = 0;
    virtual long processNotifyAgentConnectResponse(bool handleProxy) = 0;
    // The agent refused the connect because the management tunnel ends.
    virtual bool agentRefusedForEndingMgmtTunnel() = 0;
    // The conversation the agent carried for the gateway exchange is over:
    // the agent is told so.
    virtual void releaseConnectViaAgent() = 0;
    virtual void markConnectViaAgent() = 0;
    virtual bool agentSigningPending() = 0;
    virtual long handleCertSigningRequest() = 0;

    // ---- the gateway exchange
    virtual bool hasConnectIfc() = 0;
    virtual ConnectIfc* getConnectIfc() = 0;
    virtual void dropConnectIfc() = 0;
    virtual long doConnectIfcConnect(bool send) = 0;
    // The SSL exchange counts as authenticated now.
    virtual void markSslExchangeAuthenticated() = 0;
    virtual bool usePrimaryHostAddr() = 0;
    virtual void setUsePrimaryHostAddr(bool usePrimary) = 0;
    // True once after answers went by POST although the method was GET.
    virtual bool takeAnswersMovedToPost() = 0;
    virtual std::string profileAddressOf(const std::string& host) = 0;
    virtual long processXml(XmlIfcMgr& xmlIfcMgr, const std::string& xml) = 0;
    virtual void handleClientServicesPort(const std::string& port) = 0;
    virtual void resetConnection(bool resetErrorSuppressedOpMode) = 0;

    // ---- the side concerns
    // The token manager, null when there is none.
    virtual SDIMgr* tokens() = 0;
    virtual void startSsoPollTimer() = 0;
    virtual void cleanupSsoData() = 0;
    virtual void handleSsoLogout() = 0;
    virtual void setClientCertFailure(bool failed) = 0;
    virtual bool noClientCertCandidates() = 0;
    virtual void resetCertRegistration(const std::string& host) = 0;
    virtual void getCertForSslProtocol(ConnectPromptInfo& prompt) = 0;
    virtual long getCertForIpsecProtocol() = 0;
    virtual CertObj* getNextAggAuthClientCert() = 0;
    virtual void certAuthHasFailed(ConnectPromptInfo& prompt) = 0;
    virtual void promptForCertPassword() = 0;
    virtual bool processCertImport(bool manualImport) = 0;
    virtual bool displayGetCertFromExpirationThreshold() = 0;
    virtual void updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& prompt) = 0;
    virtual void warnClientCertExpiry(CertObj* cert) = 0;
    virtual bool shouldAutoScepEnroll() = 0;
    virtual std::string getClientAuthCertHash() = 0;
    virtual bool processRLMData() = 0;
    virtual std::string postureErrorText() = 0;

    // ---- prompts and answers
    // A snapshot of the user's file that a reload does not free, for
    // reading; null without one.
    virtual std::shared_ptr<const UserPreferences> getUserPreferences() = 0;
    // Runs the change on the user's file in force now; false without one.
    virtual bool changeUserPreferences(const std::function<void(UserPreferences&)>& change) = 0;
    virtual void setAutomaticPreferences(UserPreferences& userPreferences, ConnectPromptInfo& prompt) = 0;
    virtual void generateResponse(ConnectIfcData& data, ConnectPromptInfo& prompt) = 0;
    virtual bool setPromptAttributes(XmlIfcMgr& xmlIfcMgr, ConnectPromptInfo& prompt) = 0;
    virtual bool userInputValid(const std::list<std::pair<std::string, std::string>>& credentials) = 0;
    virtual void getGroupInfo(std::string& groupSelect, std::string& groupAccess, bool fallback) = 0;
    virtual void authErrorOf(UserResponseError error, std::string& message, int& authError) = 0;
    virtual void userResponse(bool isUsingEventModel) = 0;
    virtual long waitForUserResponse() = 0;
    virtual void sendResponseIkev2(ConnectPromptInfo& prompt) = 0;
    virtual void cancelUserAuth(bool isUsingEventModel) = 0;
    virtual void cancelAuthIdleTimer() = 0;
    // A prompt the application could not serve comes back with the error
    // when its group list offers another choice; false when it offers none.
    virtual bool offerGroupChoiceAgain(ConnectPromptType lastType, const std::string& message, int authError) = 0;
    // The answer to a browser sign-on prompt: the login page opened and the
    // gateway polled.
    virtual void startSsoBrowserLogin(ConnectPromptInfo& prompt, const CredentialList& credentials) = 0;
    // The user chose the gateway's enrollment CA; false when the attempt is
    // over.
    virtual bool startGatewayEnrollment(bool& newConnection) = 0;
    // The second client certificate's reply, request and IKEv2 answer.
    virtual long buildMultiCertReply() = 0;
    virtual bool storeMultiCertRequest(const std::string& request, XmlAggAuthMgr& doc) = 0;
    virtual bool answerMultiCertRequestIkev2(const std::string& request, XmlAggAuthMgr& doc,
                                             ConnectPromptInfo& prompt, AggAuthDocument& aggAuthResp,
                                             bool& certRequested, bool& mcaCertRequested) = 0;

    // ---- failures
    virtual void errorNotice(const std::string& message, bool suppressDialog, const std::string& status) = 0;
    // The notice and log line of a request not sent: the value of the field
    // holds what the request cannot carry (AggAuthDocument.h).
    virtual void tellRequestRefused(const std::string& field) = 0;
    virtual void showConnectError(const std::string& error, bool clearLastMsg, bool checkForSuppression) = 0;
    virtual long HandleConnectFailures(const std::string& host) = 0;
    // The failed end of an answer, of an attempt to `host` and of a single
    // sign-on poll (its status).
    virtual void endAnswerInFailure() = 0;
    virtual void endFailedAttempt(const std::string& host) = 0;
    virtual long endFailedPoll() = 0;
    virtual void requestLogout(const std::string& reason) = 0;
    // The logout of a granted session that ends without its tunnel, within
    // the short bound of a cancel's logout.
    virtual void requestLogoutBounded(const std::string& reason) = 0;
    // Tells the agent, still there, that the tunnel it was handed is not
    // wanted: a disconnect where the facade's state rule sends one, and the
    // attempt's one end notice (a failure).
    virtual void tellAgentTunnelNotWanted() = 0;
    // Waits (bounded) for the agent's answer to that disconnect, so the
    // request's end comes after it.
    virtual void awaitDisconnectAnswer() = 0;
    // The teardown of an attempt an answer's failure ends: the agent's one
    // end notice, unless it is torn down already.
    virtual long tearDownFailedAnswer(const std::string& host) = 0;

    // ---- the tunnel start
    virtual void cleanAfterConnect() = 0;
    // The proxy list served the gateway exchange and is let go.
    virtual void releasePublicProxies() = 0;
    virtual long getProfileConfiguredOnSG(std::string& profile, std::string& hash, std::string& uri) = 0;
    // The profile entry of the request's host, and that host.
    virtual HostProfile requestHostProfile(std::string& host) = 0;
    virtual long verifyProfileHash(const std::string& name, const std::string& expected) = 0;
    virtual long reloadPreferencesAfterUpdates(const std::string& profile, const std::string& headend,
                                               HostProfile& hostProfile) = 0;
    virtual long launchDownloader() = 0;
    virtual long createTunnelInitiationCompletionEvent() = 0;
    virtual void deleteTunnelInitiationCompletionEvent() = 0;
    // The event the agent's outcome sets, read under its own lock.
    virtual CCEvent* tunnelInitiationCompletionEvent() = 0;
    // The attempt's phase (AttemptPhase.h), published by the sequence on the
    // attempt's owner; the start's mark and whether the agent reported
    // Connected since.
    virtual void publishPhase(AttemptPhase phase) = 0;
    virtual void markTunnelStart() = 0;
    virtual bool tunnelCameUp() = 0;
    // The application cancelled the attempt's request before its end was
    // reported: the cancel outranks a tunnel that came up meanwhile.
    virtual bool requestCancelledBeforeItsEnd() = 0;
};
