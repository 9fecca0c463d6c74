#pragma once
// The connection manager: runs one connection attempt at a time, from the
// connect request to the tunnel. In the event model it has a thread of its
// own (run): the client core's entry points post a ConnectEventId and
// return. In the direct model they do the work on the caller's thread.
// This header lists the manager's operations. The SSL conversation is
// SslConnectSequence's, which sees the manager through SequenceHost; each
// side concern (posture, downloader, browser sign-on, client certificates,
// the agent's requests) is an object of its own; the steps the manager's
// files share are in ConnectMgrSteps.h, and its state, with the locks and
// their order, in ConnectMgrData.h.
//
//   ApiThread thread(&mgr);
//   thread.StartThread();
//   mgr.WaitForConnectThreadToStart();     // at most 8 s
//   mgr.activateConnectEvent(ConnectMgr::CEID_CONNECT);
//   mgr.stopEventLoop();                   // ends every wait; then join
#include <cstdint>
#include <future>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Api/ApiThread.h"
#include "Api/AttemptPhase.h"
#include "Api/CertConfirmReason.h"
#include "Api/CredentialList.h"
#include "Api/IAttemptStarter.h"
#include "Api/IConnectIfcCB.h"
#include "Api/IDownloaderHost.h"
#include "Api/Prompt/PromptTypes.h"
#include "Api/SequenceHost.h"
#include "Api/xml/AggAuthVersion.h"
#include "Common/Event/CTimer.h"
#include "CertificateTypes.h"
#include "StatusCode.h"
#include "VpnSessionState.h"

class AgentIfc;
class ApplicationRequest;
class CManualLock;
class AggAuth;
struct AggAuthDocument;
class CCEvent;
class CCertificateInfoTlv;
class CIpcMessage;
class CertObj;
class HostProfile;
class LocalRequest;
class ClientHub;
class ConnectIfc;
class ConnectIfcData;
class ConnectPromptInfo;
class MsgWithArg;
class ProfileMgr;
class ProxyIfc;
class UserAuthenticationTlv;
class UserPreferences;
class XmlElement;
class XmlIfcMgr;
class XmlAggAuthMgr;
class NVAttributes;
struct IkeSessionInfo;
struct rlm_state;

// The kind of the manager's pending local request (Api/LocalRequest.h).
enum RequestType : int;

class ConnectMgr : public ApiRunnable,
                   public IConnectIfcCB,
                   public ITimerCB,
                   public IAttemptStarter,
                   public IDownloaderHost {
public:
    // Ordered (name, value) answers; the values are zeroed before the
    // pairs are released.
    using CredentialList = ::CredentialList;
    enum ConnectEventId : int {
        CEID_CONNECT = 0, CEID_USER_RESPONSE = 1, CEID_CLEANUP = 2, CEID_EXIT = 3, CEID_PROCESS_IPC = 4,
        CEID_DISPLAY_CERT_WARNING = 5, CEID_CANCEL_AUTH = 6, CEID_BACKUP_SERVER_CONNECT = 7,
        CEID_CLIENT_CERT_REQUEST = 8, CEID_CHANGE_TUNNEL_GROUP = 9, CEID_IMPORT_CERT_REQUEST = 10,
        CEID_SSO_AUTH_POLL_REQUEST = 11, CEID_UNKNOWN = 12
    };
    enum CONNECTION_TYPE : int { CONNTYPE_UNKNOWN = 0, CONNTYPE_NONE = 1, CONNTYPE_SSL = 2, CONNTYPE_IPSEC = 3 };
    enum IPSEC_STATE : int {
        IPSEC_STATE_UNKNOWN = 0, IPSEC_STATE_DISCONNECTED = 1, IPSEC_STATE_CONNECTING = 2,
        IPSEC_STATE_AUTHENTICATING_AGGAUTH = 3, IPSEC_STATE_CONNECTED = 4, IPSEC_STATE_DISCONNECTING = 5
    };
    enum TimerId : unsigned long { AuthPollTimer = 0, AuthIdleTimer = 1 };
    enum eNotifyAgentConnectFailType : int {
        NOTIFY_AGENT_NONE = 0, NOTIFY_AGENT_FAILED = 1, NOTIFY_AGENT_CANCELED = 2
    };
    using IKE_CONNECTION_INFO = IkeSessionInfo;
    // English label of each prompt field name, filled by the constructor.
    typedef std::multimap<std::string, std::string> LabelStringMap;

    // The marker of a posture token in a host text: such a host is
    // contacted as written.
    static const std::string RlmTokenTag;

    // The client core creates the CONN_MANAGER_INSTANCE execution context
    // before it creates the manager.
    ConnectMgr(ClientHub& clientIfc, AgentIfc& agentIfc);
    ~ConnectMgr() override;
    ConnectMgr(const ConnectMgr&) = delete;
    ConnectMgr& operator=(const ConnectMgr&) = delete;

    // ---- the thread and its events (ConnectMgr.cpp)
    void run() override;
    // Appends the event (CEID_EXIT goes first) and wakes the thread; dropped
    // with a log while the thread is not running. Returns 0.
    long activateConnectEvent(ConnectEventId id);
    ConnectEventId getNextConnectEventId();
    bool hasConnectEvent();
    long createConnectEvent();
    // Forgets the queued events of an attempt that ended without the agent:
    // answers and retries must not reach an agent that comes back later as
    // part of a request that is over. Exit, clean-up and IPC work stay.
    void dropConnectAttemptEvents();
    // Ends every wait of the thread and posts CEID_EXIT; the caller joins.
    void stopEventLoop();
    // A cancel posted to the thread is handled there (the agent told) before
    // the application's detach takes the agent away: waits, up to a bounded
    // time, until no posted cancel is left unhandled. Not on the thread.
    // In the direct model, likewise until the thread running an attempt
    // step has carried out what was handed to it (a cancel among it).
    void awaitPostedCancel();
    // Waits up to 8 s for the thread's start; a second call finds no event
    // and returns CONNECTMGR_ERROR_BAD_HANDLE.
    long WaitForConnectThreadToStart();
    // How long one turn of the loop waits: the earliest running timer of the
    // list, capped at 2000 ms.
    static unsigned long eventWaitMs(CTimerList& timerList);

    // ---- event objects of the waits
    long createUserResponseEvent();
    void activateUserResponseEvent();
    void deleteUserResponseEvent();
    long createTunnelInitiationCompletionEvent();
    long activateTunnelInitiationCompletionEvent();
    // Whether the posture token of the current conversation was verified;
    // any thread.
    bool isRLMTokenVerified();
    void deleteTunnelInitiationCompletionEvent();
    CCEvent* getCancelWaitEvent() override;
    void setCancelWaitEvent();
    void deleteCancelWaitEvent() override;

    // ---- timers (ConnectMgrTimers.cpp)
    void OnTimerExpired(void* pContext, uint64_t value) override;
    // (Re)arms the idle timer for every prompt but STATUS.
    void onUserPromptRequested(const ConnectPromptInfo& prompt);
    void cancelAuthIdleTimer();

    // ---- IPC inbox (ConnectMgrInbox.cpp). The message stays the caller's;
    // in the event model the queue keeps a copy.
    long SetInboundIpcMessage(CIpcMessage* pIpcMessage, bool bUsingEventModel);
    static bool shouldSendToThread(const CIpcMessage& message);
    long addIpcMessage(const CIpcMessage& message);
    long getAndClearIpcMessage(CIpcMessage*& rpMessage);
    bool isIpcMsgQueueEmpty();
    long processIpcMessage(CIpcMessage& message);
    long processCachedIpcMessages();
    long processRedirectIpcMessage(CIpcMessage& message);

    // ---- flags and accessors (ConnectMgrState.cpp); each takes its lock
    // for the one copy
    std::string getConnectHost() override;
    void SetConnectHost(const std::string& host);
    std::string getConnectHostFqdn();
    void SetConnectHostFqdn(const std::string& host);
    std::string GetConnectHostCurrent();
    void setConnectHostCurrent(const std::string& host);
    std::string getConnectGroup();
    void setConnectGroup(const std::string& group);
    std::string getAggAuthCachedConnectGroup();
    void setAggAuthCachedConnectGroup(const std::string& group);
    bool isConnectRequestActive() override;

    // ---- the attempt's owner and phase (ConnectMgrOwner.cpp)
    AttemptPhase attemptPhase();
    // Only the attempt's owner publishes.
    void publishPhase(AttemptPhase phase);
    // Called as the start parameters go out; tunnelCameUp then tells
    // whether the agent reported Connected since, whatever came after.
    void markTunnelStart();
    bool tunnelCameUp();
    // The agent went away (agentReads false) or announced its end while
    // its link stays up: the cancel of the attempt that follows tells it no
    // more than its one end notice, and that only while it reads. Marked
    // before what reports the agent's end (a failure notice's Disconnected)
    // can reach the attempt, which then takes that for the cancel to come.
    void markAgentEnding(bool agentReads);
    bool isAgentEnding();
    // The mark as one read: whether the agent is ending, and whether it
    // still reads (its end notice is sent only then).
    struct AgentEndingMark {
        bool ending = false;
        bool reads = true;
    };
    AgentEndingMark agentEndingMark();
    // The direct model's attempt step: the thread running it owns the
    // attempt until it ends, and then runs what was handed to it.
    class OwnerStep {
    public:
        explicit OwnerStep(ConnectMgr& mgr);
        ~OwnerStep();
        OwnerStep(const OwnerStep&) = delete;
        OwnerStep& operator=(const OwnerStep&) = delete;
        bool owns() const { return m_owns; }

    private:
        ConnectMgr& m_mgr;
        bool m_owns = false;
    };
    // Hands `work` to the thread whose attempt step runs; false (nothing
    // queued) when none runs or it is this thread: the caller runs it.
    bool handToOwner(const char* what, std::function<void()> work);
    bool isOwnerThread();
    // A teardown step of the attempt (the gateway logout of its session, the
    // agent's end notice, the end of the request it carries) takes this:
    // proof that the caller runs on the attempt's owner. Only the manager's
    // own code makes one (onOwner), which checks the thread: the client
    // core's threads cannot reach a teardown step but through the owner.
    class OnOwner {
    private:
        friend class ConnectMgr;
        // User-provided, so that OnOwner{} is no aggregate way around it.
        OnOwner() {}  // NOLINT(modernize-use-equals-default)
    };
    // Teardown steps reached off the owner so far (each logged as an
    // error); tests assert none.
    unsigned offOwnerSteps();
    // The direct model's cancel handling, on the attempt's owner.
    long cancelOnOwner();
    long cancelUserAuthFor(bool isUsingEventModel, bool onlyAnAttempt);
    // Setting true also clears an earlier authentication cancellation.
    void setConnectRequestActive(bool bActive);
    bool isAuthCancelled();
    void setAuthCancelled(bool bCancelled);
    bool isConnectRequestFailed();
    void setConnectRequestFailed(bool bFailed);
    bool isLastConnectType(ConnectPromptType type);
    void setLastConnectType(ConnectPromptType type);
    bool isQuarantinedReconnect();
    void SetQuarantinedReconnect(bool b);
    bool isAggAuthEnabled();
    // Whether a local request of that type is pending.
    bool hasLocalRequestOfType(RequestType type);
    std::list<std::string> getBackupHostList();

    // ---- shared objects and small operations
    std::string getInvokedByCode() override;
    std::string getActiveProfile();
    // Null (logged, with the error notice) when the preference manager or
    // the file cannot be had. A snapshot for reading: a reload on another
    // thread replaces the manager's objects while this one stays alive.
    std::shared_ptr<const UserPreferences> getUserPreferences();
    std::shared_ptr<const ProfileMgr> getProfileMgr();
    // Runs the change on the user's file in force now
    // (PreferenceMgr::changePreferenceFile): never on a snapshot a reload
    // has replaced. False, logged with the error notice, without one.
    bool changeUserPreferences(const std::function<void(UserPreferences&)>& change);
    ConnectIfc* getConnectIfc() override;
    std::string getNextBackupServer();
    void setProxyCredentials(const ProxyIfc& proxy);
    void handleClientServicesPort(const std::string& port);
    long Disconnect();
    long resetConnectMgr();
    void cleanAfterConnect();
    // Ends the current connect request after the agent's Disconnected. True
    // when its clean-up was left to another thread (posted to the manager's
    // loop, or handed to the thread running the attempt): the request is
    // then still in progress as far as the caller can tell.
    bool setConnectRequestComplete(bool bIsUsingEventModel);

    // ---- failure reporting
    bool canConnect();
    bool connectNeedsDelay(const std::string& host);
    void showConnectError(const std::string& error, bool bClearLastMsg, bool bCheckForSuppression);
    void errorNotice(const std::string& message, bool bSuppressDialog, const std::string& status);
    void errorNotice(MsgWithArg& message, bool bSuppressDialog, const std::string& status);
    void resetConnection(bool bResetErrorSuppressedOpMode);
    // Deletes the gateway exchange (the next getConnectIfc makes a new one).
    void dropConnectIfc();
    long HandleConnectFailures(const std::string& host);
    long notifyAgentConnectFailed(const OnOwner& owner, const std::string& host, bool bCanceled);
    void setNotifyAgentOfConnectFailure(eNotifyAgentConnectFailType type);

    // ---- connection set-up (ConnectMgrSetup.cpp)
    long setConnectionData(const std::string& host);
    void setProtocolSettings(const std::string& host);
    void getConvertedHost(std::string& convertedHost);
    bool isConnectHostAGroupURL();
    void setBackupHostList(const std::string& host);
    STATUSCODE NotifyAgentOfConnectHostCB(const std::string& hostAddress, bool bDetermineProxy) override;
    long processNotifyAgentConnectResponse(bool bHandleProxy);
    void showBackupServerAttemptMsg(const std::string& prevHost, const std::string& backupHost);
    std::string GetCaptivePortalDetectedMsg() override;

    // ---- connect sequence (ConnectMgrRequestCourse.cpp)
    // `request`, when given, is the application's request the attempt
    // carries from now on (ApplicationRequest.h); a request started over by
    // the manager itself keeps the one it carries.
    bool connectRequest(const std::string& host, bool isUsingEventModel, bool bIsNewConnection,
                        std::shared_ptr<ApplicationRequest> request = nullptr);
    // The application's request the attempt carries; null when none. The
    // manager's end steps end it, after what they show the user.
    std::shared_ptr<ApplicationRequest> applicationRequest();
    // The request only lists the gateway's groups: nothing is submitted and
    // no tunnel started.
    bool listsGroupsOnly();
    // The group list was shown: the attempt ends without a word to the
    // gateway, which granted nothing yet.
    void endAfterGroupList();
    // The manager's thread runs its loop (the event model).
    bool isEventLoopRunning();
    long initiateConnect(const std::string& host, bool bIsNewConnection) override;
    long AttemptBackupServers(bool bUsingEventModel);
    long connectToNextIkev2BackupHost();
    bool connect(const std::string& host, bool bNotifyAgent, AGGAUTH_VERSION eAggAuthVer);
    // CONNECTMGR_ERROR_BAD_PARAMETER, with nothing sent and the user told,
    // when the request document was refused (AggAuthDocument.h).
    long doConnectIfcConnect(bool bSend);
    // The notice and log line of a request not sent because the value of a
    // field cannot be carried.
    void tellRequestRefused(const std::string& field);
    long connectIkev2(const std::string& host, bool bBackupHost, bool bNotifyAgent);
    // The most exchanges with the gateway one attempt makes before it fails.
    static constexpr unsigned kMaxExchangesPerAttempt = SequenceHost::kMaxExchangesPerAttempt;

    // ---- the SSL sequence's steps others name: forwarders to
    // SslConnectSequence (ConnectMgrDispatch.cpp)
    bool processIfcData();
    // Sends the start parameters and waits for the agent's outcome.
    long initiateTunnel();

    // ---- downloader hand-off: forwarders to DownloaderHandoff
    long launchDownloader();
    bool useCachedDownloader();
    static bool NewVersionAvailable(const std::string& available, const std::string& installed);
    unsigned launchCachedDownloader();
    long launchRemoteDownloader(unsigned& exitCode);
    std::string buildDownloaderCmdLine(bool bForCachedDownloader);
    // Called on the IPC thread.
    long processDnldrArgsRequest(CIpcMessage& message);
    // What the hand-off reads of the attempt (ConnectMgrDownloader.cpp).
    ConnectIfcData& sessionData() override;
    AggAuth& sessionAggAuth() override;
    bool isAggAuthInUse() override;
    Connection sessionConnection() override;
    void peekAgentLogout(const ConnectIfcData& data, std::string& rUrl, std::string& rBrowserMode) override;
    std::string defaultProfileName() override;
    IkeSessionInfo agentAuthSession() override;
    bool isGuiClient() override;

    // ---- assigned profile (ConnectMgrProfile.cpp)
    long getProfileConfiguredOnSG(std::string& profile, std::string& hash, std::string& uri);
    long verifyProfileHash(const std::string& name, const std::string& expected);
    long verifyAndSync(const std::string& onGateway, const std::string& onClient, const std::string& expected);
    long reloadPreferencesAfterUpdates(const std::string& profile, const std::string& headend,
                                       HostProfile& hostProfile);
    long synchronizeProfile();
    long getServerCertHashFromSGConfig(std::string& hash);
    std::string getClientAuthCertHash();

    // ---- gateway replies (ConnectMgrReplies.cpp); the SSL reading is the
    // sequence's (processResponseStringFromSG forwards to it)
    bool processResponseStringFromSG(const std::string& strResponse, ConnectPromptInfo& connectPromptInfo,
                                     AggAuthDocument& rtstrAggAuthResp, bool& rbCertRequested,
                                     bool& rbMCACertRequested);
    long processXml(XmlIfcMgr& xmlIfcMgr, const std::string& xml);
    void processAuthError(const std::string& lastError, const std::string& lastErrorMessage,
                          const std::string& lastErrorUrl, bool& authIsFailed, ConnectPromptInfo& connectPromptInfo);
    long processResponseStringFromSGIkev2(const std::string& strResponse, AggAuthDocument& rtstrAggAuthResp,
                                          bool& rbCertRequested, bool& rbBannerAccepted, bool& rbMCACertRequested);

    // ---- forms to prompts (ConnectMgrForms.cpp)
    bool setPromptAttributes(XmlIfcMgr& xmlIfcMgr, ConnectPromptInfo& connectPromptInfo);
    long setPromptAttributeEap(const std::string& tstrMessage, const std::string& tstrIdentity,
                               const std::string& tstrPassword, const std::string& tstrVerifyPassword,
                               ConnectPromptInfo& rconnectPromptInfo);
    std::string translateElement(XmlElement* element, MsgWithArg& msgWArg);
    std::string translateElement(XmlElement* element);
    std::string& getAttribute(NVAttributes& attributes, XmlElement* element, std::string& nameValue,
                              const std::string& attrName);
    std::string& getNameAttribute(NVAttributes& attributes, XmlElement* element, std::string& nameValue);
    std::string& getLabelAttribute(NVAttributes& attributes, XmlElement* element, std::string& labelValue);
    void getAutomaticPreferences(const UserPreferences& userPreferences, ConnectPromptInfo& connectPromptInfo);
    void copySDIAttributes(ConnectPromptInfo& from, ConnectPromptInfo& to, bool allowCreates);
    static void getAuthErrInfoFromUserResponseError(UserResponseError err, std::string& tstrAuthErrMsg,
                                                    int& iAuthError);

    // ---- answers, cancel, logout (ConnectMgrAnswers.cpp)
    void userResponse(bool isUsingEventModel);
    // The direct model's answer, run as a step of the attempt on this
    // thread, or by the step another thread runs once its own work is over.
    void answerOnOwner(std::shared_ptr<ConnectPromptInfo> answer);
    void sendResponse(ConnectPromptInfo& connectPromptInfo, bool reSubmit);
    long waitForUserResponse();
    long bannerRequest(const std::string& banner, bool);
    void generateResponse(ConnectIfcData& ifcContainer, ConnectPromptInfo& promptInfo);
    void setAutomaticPreferences(UserPreferences& userPreferences, ConnectPromptInfo& connectPromptInfo);
    bool userInputValid(const std::list<std::pair<std::string, std::string>>& credList);
    void showPreConnectMessage();
    void getGroupInfo(std::string& rtstrGroupSelect, std::string& rtstrGroupAccess, bool bFallback);
    long setNewTunnelGroup(const std::string& tstrGroup);
    long resendAuthPollRequest();
    long cancelUserAuth(bool isUsingEventModel);
    // A disconnect's cancel: it ends a connect attempt only when the owner,
    // handling it, finds one in progress by its phase; otherwise nothing of
    // a cancel happens (no notice, no state).
    long cancelAttemptInProgress(bool isUsingEventModel);
    long requestLogout(const OnOwner& owner, const std::string& reason);
    // The logout of a session that ends without its tunnel, within the short
    // bound of a cancel's logout.
    long requestLogoutBounded(const OnOwner& owner, const std::string& reason);
    long sendAggAuthLogout(const OnOwner& owner, const std::string& tstrLogoutReason);
    void sendResponseIkev2(ConnectPromptInfo& connectPromptInfo);
    void generateResponseIkev2(ConnectPromptInfo& promptInfo);
    bool getUserCertSelectPrompt() { return false; }
    bool userInputValidEap(ConnectPromptInfo& connectPromptInfo);
    // A refused document is not sent: CONNECTMGR_ERROR_BAD_PARAMETER, the
    // user told.
    long sendAggAuthResponseToAgent(const AggAuthDocument& response, bool bCertRequested, bool bBannerAccepted,
                                    bool bMCACertRequested);
    long sendEapCredentialsResponseToAgent(const std::string& identity, const std::string& password);

    // ---- certificates (ConnectMgrCertificates.cpp)
    void resetCertRegistration(const std::string& host);
    void setConnectionDataCertificatePins(const std::string& host);
    CertObj* nextClientCert(bool bRemove);
    CertObj* getNextClientCert() { return nextClientCert(true); }
    CertObj* peekNextClientCert() { return nextClientCert(false); }
    // Candidates of the current list (their objects stay owned by it), sorted.
    void setClientCertList(const std::list<CertObj*>& certificates);
    void getCertForSslProtocol(ConnectPromptInfo& connectPromptInfo);
    long getCertForIpsecProtocol();
    void certAuthHasFailed(ConnectPromptInfo& connectPromptInfo, AggAuthDocument& rtstrAggAuthResp);
    void certAuthHasFailed(ConnectPromptInfo& connectPromptInfo);
    void promptForCertPassword();
    STATUSCODE OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                           const std::vector<uint8_t>& certificateDER) override;
    bool IsRequestAbandoned() override;
    int RequestAbandonDescriptor() override;
    long verifyServerCert(const std::string& serverName, const std::vector<unsigned char>& serverCertPKCS7,
                          eCertContextID certContextID, uint32_t& findings);
    long askUserVerifyCert(const std::string& serverName, const std::vector<uint8_t>& certificateDER,
                           uint32_t findings, bool allowImport, bool& accept, bool& import);
    long showServerCertBlockedError(const std::string& serverName);
    long importServerCert(std::vector<unsigned char> certificateDER);
    static std::map<uint32_t, CertConfirmReason>& createCertConfirmEnumMap();
    static std::list<CertConfirmReason> GetCertConfirmReasonEnums(uint32_t findings);
    static const std::map<uint32_t, CertConfirmReason> sm_certConfirmEnumMap;
    void setEnrollClientCert(CertObj* pCert);
    void ShowUserLinuxCertWarning(bool bUsingEventModel);
    bool needsCertEnrollment();

    // ---- two client certificates (ConnectMgrMultiCert.cpp)
    long getHashAlgorithmType(const std::string& name, eHashAlg& rHash);
    long getHashAlgorithmString(std::string& rName);
    std::string getMultiClientCertStoreId(unsigned int storeType);
    bool setMultiClientCertRequestMessageData(const std::string& request, XmlAggAuthMgr& doc);
    CertObj* getNextAggAuthClientCert();
    long createMultiCertAuthReplyXML(CertObj* pSecond, AggAuthDocument& rReply);
    // The store-password prompt, or with the flag the PKCS#12 one.
    ConnectPromptInfo getCertPasswordRequestPrompts(bool bPKCS12);
    // Whether automatic enrollment is due for the connect host; with the
    // flag the stored default group is cleared.
    bool ShouldAutoSCEPEnroll(bool bClearAutoPref);

    // ---- expiry warning and manual enrollment (ConnectMgrCertExpiry.cpp)
    // The threshold is the default host's, whichever host is connected.
    bool isCertExpiringWithinThreshold(CertObj* pCert, long& rDaysLeft);
    bool displayGetCertFromExpirationThreshold();
    void warnClientCertExpiry(CertObj* pCert);
    void updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& connectPromptInfo);

    // ---- import of the gateway CA's PKCS#12 (ConnectMgrCertImport.cpp)
    // The stores an imported certificate may go to: the Windows user and
    // machine, Mac user, Firefox, PEM user, third-party and phone stores.
    static constexpr unsigned int ImportStoresGatewayCA = 0x540F;
    // False when the import failed for another reason than a password: the
    // attempt cannot go on.
    bool processCertImport(bool bManualImport);
    bool showLinuxCertWarning();

    // ---- browser single sign-on (ConnectMgrSso.cpp)
    long generateSsoSessionId();
    long generateSsoSessionIdHash();
    // The login address with the session hash in place; empty on failure.
    std::string getSsoLoginUrl(ConnectPromptInfo& prompt);
    std::string getSsoLogoutUrl();
    long launchDefaultBrowser(const std::string& url);
    void cleanupSsoData();
    void handleSsoLogout();
    // Called on the IPC thread: the address reaches the connection data on
    // the manager's thread, before that next reads the logout values.
    void setExternalSSOLogoutUrlFromAgent(const std::string& url);

    // ---- the agent's user-authentication requests (ConnectMgrAgentAuth.cpp)
    long processAggAuthRequest(UserAuthenticationTlv& request);
    long processEapCredentials(UserAuthenticationTlv& request);
    long processCertThumbprintRequest(UserAuthenticationTlv& request);
    long processAggAuthCertThumbprintRequest(UserAuthenticationTlv& request);
    long processCertSigningRequest(UserAuthenticationTlv& request);
    long processAuthCompleteRequest(UserAuthenticationTlv& request);
    long processServerCertRequest(UserAuthenticationTlv& request);
    long handleCertSigningRequest();
    long sendCertThumbprintResponseToAgent(CCertificateInfoTlv& certInfo, bool bAggAuthCert);
    long sendCertThumbprintFailureResponseToAgent(long status, bool bAggAuthCert);
    long sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature, CCertificateInfoTlv& certInfo);
    long sendCertSigningFailureResponseToAgent(long status);
    long sendAuthCompleteResponseToAgent(long status);
    long sendServerCertResponseToAgent(long status);
    long sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& answer);

    // ---- posture launcher (ConnectMgrPosture.cpp) and library
    // (ConnectMgrPostureLibrary.cpp), on the manager's thread
    void freeRlmApi(const std::string& reason) override;
    bool processRLMData();
    bool launchRLMStub();
    long getRLMAvailableVersion(std::string& rVersion);
    std::string getRlmDllFileInformation();
    std::string getRLMCacheDir();
    std::string getRlmUpdateTextPath();
    std::string getRLMInstalledVersion();
    bool useCachedRLMStub(const std::string& available, const std::string& name);
    bool launchCachedRLMStub(const std::string& name);
    bool launchRemoteRLMStub(const std::string& available, const std::string& name);
    bool doRlmLaunch(const std::string& path);
    bool doRLMStubLaunch(const std::string& path);
    std::string buildRLMStubCmdLine();
    static void Split(const std::string& source, const std::string& delimiters, std::list<std::string>& rOut);
    std::string logAndRetreiveRLMOrKelpwatchErrorText();
    bool bypassRLMVerification();
    bool doRlmApiLaunch(const std::string& path);
    static void handleRlmApiStateCB(void* pContext, rlm_state* pState);
    long processUserAuthenticationIpcMessage(CIpcMessage& message);
    long processWarnCertExpiryIpcMessage(CIpcMessage& message);

    // Tag names of the gateway's authentication forms.
    static const std::string Pin, PasswordTag, SecondaryPasswordTag, HiddenTag, CertStorePswdTag, TextTag,
        MessageTag, OptionTag, InputTag, RadioTag, SelectTag, SSOTokenTag, ErrorTag, CaTag, EnabledTag, AuthTag,
        SuccessTag, FormTag, GetTag, PostTag, RLMTag, RLMLinuxTag, RLMMacTag, RLMWinCETag, ContinueTag, SubmitTag,
        ChallengeTag, NextPasscodeTag, NextTokenCodeTag, UserPinTag, SyspinTag, PswdNewTag, PswdExpTag,
        CertEnrollTag, ChallengePWTag, EmptyString, ActionTag, MethodTag, IdTag, TypeTag, LabelTag, ValueTag, NameTag,
        StatusTag, HrefTag, TokenTag, TicketTag, StubUrlTag, StartUrlTag, UriTag, SsoLoginTag, SsoLogoutTag,
        SsoSessionTag, SsoHashAlgorithmTag, SsoV2LoginTag, SsoV2LoginFinalTag, SsoV2LogoutTag, SsoV2LogoutFinalTag,
        SsoV2TokenCookieNameTag, SsoV2ErrorCookieNameTag, SsoV2BrowserModeTag, HashAlgorithmSha256Element,
        HashAlgorithmSha384Element, HashAlgorithmSha512Element;

private:
    friend class ConnectMgrInspector;  // tests read the connection data

    // The manager's own steps (ConnectMgrSteps.h) and the rest of its state
    // (ConnectMgrData.h), seen by its own files and its friends only.
    struct Steps;
    struct Data;
    // What the SSL connect sequence sees of the manager
    // (ConnectMgrSequenceHost.cpp); the sequence owns the one it is given.
    class SequenceAdapter;
    std::unique_ptr<SequenceHost> sequenceHost();
    // The proof a teardown step takes. Off the attempt's owner (the
    // manager's thread while its loop runs; else the thread of the attempt
    // step that runs) the step is logged as an error and counted.
    OnOwner onOwner(const char* step);
    // How long a caller of setNewTunnelGroup waits for the manager's thread
    // to send an IPsec group change to the agent.
    static constexpr uint64_t kGroupChangeWaitMs = 10000;
    long awaitIpsecGroupChange(std::future<long>& outcome, const std::shared_ptr<std::promise<long>>& sent);
    // Takes a queued change off the queue; false when the manager's thread
    // has taken it already.
    bool withdrawIpsecGroupChange(const std::shared_ptr<std::promise<long>>& sent);

    // ---- collaborators and conversation state
    ClientHub& mo_ClientIfc;
    AgentIfc& mo_AgentIfc;
    // The conversation's state, kept by the SSL connect sequence.
    ConnectIfcData& connectionData();
    AggAuth& aggAuth();
    ConnectPromptInfo& hiddenPrompts();
    std::string& banner();
    std::unique_ptr<LocalRequest>& localRequest();
    bool& multiCertPinPending();
    // The type of the last prompt, and the lock that guards it.
    ConnectPromptType& lastConnectType();
    CManualLock& lastTypeLock();
    std::unique_ptr<Data> d;
};
