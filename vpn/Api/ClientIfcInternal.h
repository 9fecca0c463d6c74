#pragma once
// The private core behind the client interface: one per interface object.
// It brings the library's process-wide services up in a fixed order, owns
// the agent facade, the connection manager with its thread, the enrollment
// client and the event manager, and decides at attach time between the event
// model (callbacks on the application's thread) and the non-event model
// (callbacks on the thread that produced them).
//
// Locks: each group of shared fields has its own lock, held only for the
// access it guards and never two at once: the user's answers under
// m_clientIfcLock, the operating mode under m_clientIfcOpModeLock, the
// standalone flag and the construction marker under
// m_clientIfcConnectModeLock, the network states under m_clientIfcStateLock.
// The delivery model flag is atomic: the IPC thread reads it while the
// application's first EventAvailable clears it.
#include <atomic>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "AgentStateTypes.h"
#include "Api/ClientIfcTypes.h"
#include "Api/HostEntry.h"
#include "Api/IPreferenceUpdateCB.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Common/Base/CManualLock.h"
#include "Common/i18n/UITranslator.h"
#include "ConnectFailureReason.h"
#include "ProtocolTypes.h"
#include "VpnTunnelScope.h"

class AgentIfc;
class ApiThread;
class ApplicationRequest;
class CHeadendSelection;
class CIpcMessage;
class ClientHub;
class ClientIfcBase;
class ClientIfcHub;
class CAppLog;
class CertObj;
class CExecutionContext;
class CScriptingMgr;
class CStoragePath;
class ConnectMgr;
class ConnectPromptInfo;
class EventMgr;
class MsgWithArg;
class PreferenceMgr;
class ProfileMgr;
class ProxyIfc;
class SCEPIfc;
class UserPreferences;
class VPNStats;

class ClientIfcInternal : public IPreferenceUpdateCB {
    // Tests set the current answer through it.
    friend struct ClientIfcInternalTestPeer;

public:
    explicit ClientIfcInternal(ClientIfcBase* pClientIfcBase);
    ~ClientIfcInternal() override;

    // Preference-update callbacks: the core overrides no preference.
    void OnLoadPreferencesComplete() override;
    bool IsPreferenceOverridable(PreferenceId prefId) override;
    void OverridePreferenceValue(PreferenceId prefId, std::string& value, bool& overridden) override;

    ClientIfcInternal(const ClientIfcInternal&) = delete;
    ClientIfcInternal& operator=(const ClientIfcInternal&) = delete;

    // Brings the library up; every failure is logged and the rest goes on.
    void Init();
    bool attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect,
                bool bSuppressEventAvailableCB);
    void detach();
    // As detach, without waiting for the agent to close its side of the link.
    void detachWithoutWaiting();

    bool hasFullCapabilities();
    bool hasConnectCapabilities();
    bool hasMgmtCapabilities();
    void setStandaloneConnection(bool standaloneConnection);
    bool isStandaloneConnection();

    // ---- event delivery
    void EventAvailable();
    void ProcessEvents();
    bool isEventShutdown();
    bool isUsingEventModel() const { return mb_UsingEventModel.load(); }

    // ---- notices, banners and certificate questions
    void notice(const std::string& tstrNotice, MessageType msgType, bool bClearLastMsg, bool bForce, bool bStateMsg,
                bool bSensitiveMsg);
    void notice(const MsgWithArg& msgWArg, MessageType msgType, bool bClearLastMsg, bool bForce, bool bStateMsg,
                bool bSensitiveMsg);
    static std::string getNoticeTypeText(MessageType msgType);
    void ExitNotice(const std::string& tstrNotice, int rc);
    // The default exit: logs and ends the process with the code.
    void ExitNoticeCB(const std::string& tstrNotice, int rc);
    void setBanner(const std::string& banner);
    void setBannerResponse(bool bAccepted);
    void setPreConnectReminder(const std::string& tstrPreConnectReminder);
    void setPreConnectReminderResponse();
    void setCertBlocked(const std::string& tstrUntrustedServer);
    void setCertBlockedResponse(bool bUnblock);
    void setCertWarning(const std::string& rtstrUntrustedServer, const std::list<std::string>& rltstrCertErrors,
                        bool bAllowImport);
    void setCertWarningResponse(bool bConnect, bool bImportCert);
    bool getUserResponse();
    bool isUserResponseSet();
    bool getCertImportResponse();
    void clearUserSetResponseFlag();

    // ---- the hub's other operations, as far as the lifecycle needs them
    bool handleIpcMessage(CIpcMessage* pIpcMessage);
    void setUserPrompt(const ConnectPromptInfo& connectPromptInfo);
    void setWMHint(WMHint hint, WMHintReason hintReason);
    bool connect(const std::string& host, unsigned int origin);
    void UserSubmit();
    void cancel();
    // cancel() for the application's own requests only: once every request
    // it made has ended (the end delivered or not), nothing is done.
    void cancelOpenRequests();
    void cancelRequests(bool ownOnly);
    // False when the request could not be made (told to the user).
    bool disconnect();
    bool isConnected(bool bSilent);
    void getStats();
    void startStats();
    void stopStats();
    void resetStats();
    void exportStats(const std::string& tstrFilePath);
    // Tells the user once per process that the agent cannot be reached.
    void displayAgentAttachMessage();
    void setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                  bool bOnlyUpdateUI, bool bInitialState);

    VPNState getCurrentState();
    void setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                          bool bQVBrowserForCPRemediation, bool bUpdateUI);
    NETENV_STATE getCurrentNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState();
    NETWORK_TYPE getCurrentNetType();
    void setStats(const VPNStats& stats);
    bool isConnectRequestActive();
    bool isVPNServiceReady();
    bool isAgentLinkUp();
    // Whether the agent has reported its state on the present link.
    bool isAgentStateKnown();
    bool suppressConnectionErrorPopups();
    bool isLastConnectType(ConnectPromptType connPromptType);
    void activateConnectMgrTunnelInitiationCompletionEvent();
    // Drops what the connection manager holds queued for an attempt that
    // ends without the agent.
    void dropConnectAttemptEvents();
    void setExternalSSOLogoutUrlFromAgent(const std::string& logoutUrl);

    bool isOperatingMode(OperatingMode opMode);
    void setOperatingMode(OperatingMode opMode);
    void unsetOperatingMode(OperatingMode opMode);

    // ---- headend selection, default host and host lists
    // (ClientIfcInternalHeadend.cpp). The selection state, its ranked list
    // and the auto-connect flag are guarded by m_clientIfcAHSLock; the
    // selection's thread and engine by m_clientIfcAHSThreadLock, which is
    // held while a finished selection is joined and never by the selection's
    // own thread.
    void startAHS(unsigned int uiReason, const ProxyIfc& proxy);
    // The engine's answer, on its thread; headendList holds addresses.
    void AHSSelectedHost(unsigned int uiReason, const std::vector<std::string>& headendList, long statusReturnCode,
                         const std::string& extraInfo);
    void displayAHSPrompt(bool isComplete);
    void handleAHSPreferences(unsigned int uiReason);
    bool IsAHSCachingRestricted();
    std::vector<std::string> getAHSHostList();
    unsigned int getAHSState();
    void setAHSState(unsigned int uiState);
    bool isAHSHasRun();
    void setAutoConnectPostAHS(bool bAutoConnect);
    bool isAutoConnectPostAHS();
    std::string getDefaultHostName();
    void setDefaultHost(std::string& host);
    // Stores the host as the default host, in the profiles' spelling (as
    // setDefaultHost does) and, with bWriteFile, writes the file's automatic
    // values in the same step.
    void storeDefaultHost(const std::string& host, bool bWriteFile);
    std::string getMgmtTunnelHostname();
    std::list<std::string> getHostNames();
    std::list<HostEntry> getHostEntries();
    void deliverActiveHost(const std::string& activeHost, ConnectProtocolType vpnProtocol,
                           bool bActiveHostFriendlyName);
    VPN_TUNNEL_SCOPE getVpnTunnelScope();

    // ---- agent messages, enrollment, tunnel group, proxy credentials
    // (ClientIfcInternalMessages.cpp)
    bool processSCEPIpcMessage(CIpcMessage* pIpcMessage);
    bool isSCEPRedirect();
    bool isEnrollmentAnswer();
    void processSCEPRedirect();
    void linuxCertImportWarnUser();
    void linuxCertImportWarnUserResponse(bool bAccept);
    void setEnrollClientCert(CertObj* pCert);
    bool setNewTunnelGroup(const std::string& tstrGroup);
    bool decodeSSOToken();
    void setProxyAuthPrompts(ProxyIfc* pProxyIfc, const std::string& promptMsg);
    std::string getConnectHost();
    bool IsRlmTokenVerified();
    bool requestImportLocalization(const std::string& tstrLocale, const std::vector<unsigned char>& MoFileData);
    // Tells the user why this client may not connect.
    void notifyNoConnect();

    // ---- the preferences bridge (ClientIfcInternalPreferences.cpp)
    void RefreshPreferences();
    PreferenceInfo& getPreferences();
    bool savePreferences();
    bool syncProfileChange(const std::string& profileName);
    // The editable set as it stands, an empty one made when there is none.
    PreferenceInfo& editablePreferences();
    // The loaded profiles and the user's preferences file; null, logged,
    // without them. The get- forms also tell the user. Snapshots for reading
    // that a reload on another thread does not free.
    std::shared_ptr<const ProfileMgr> hostProfiles();
    std::shared_ptr<const UserPreferences> userPreferencesFile();
    std::shared_ptr<const ProfileMgr> getProfileMgr();
    std::shared_ptr<const UserPreferences> getUserPreferences();
    // Runs the change on the user's preferences file in force now (see
    // PreferenceMgr::changePreferenceFile); without one, false, logged and
    // told to the user as getUserPreferences tells it.
    bool changeUserPreferences(const std::function<void(UserPreferences&)>& change);

    // ---- connection state and its texts (ClientIfcInternalState.cpp)
    // attemptInProgress: for a Disconnected, a connect attempt was in
    // progress when it came (see setState).
    void setCurrentStatePrompts(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                                bool bProcessingInitialState, bool attemptInProgress);
    void setCurrentStateErrorMessage(VPNState state, CONNECT_FAILURE_REASON cfr);
    std::string getStateText();
    void getStateMessage(VPNState state, VPNState prevState, VPNSubState subState, NETENV_STATE neState,
                         MsgWithArg& stateMessage);
    void insertStateToConnectPrompt(ConnectPromptInfo& prompt);
    void getState();
    VPNSubState getCurrentSubState();
    VPNSubState getPreviousSubState();
    void setLastVpnError(VPNError error);
    VPNError getLastVpnError();

    // ---- network states and captive portal (ClientIfcInternalNetwork.cpp)
    // Derives the operating-mode bits again from the stored network values,
    // and shows the state again.
    void refreshOperatingModeForCurrentNetStates();
    // The network states as one consistent reading.
    struct NetStates {
        NETENV_STATE netEnv;
        NETENV_STATE previousNetEnv;
        NETCTRL_STATE netCtrl;
        NETWORK_TYPE netType;
        bool browserForRemediation;
    };
    NetStates netStates();
    NETENV_STATE getPreviousNetEnvState();
    bool isQVBrowserForCPRemediation();
    std::string getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE netEnvState,
                                     NETCTRL_STATE netCtrlState);
    bool CanRemediateCaptivePortal();
    bool policyAllowsCaptivePortalRemediation();
    std::string getCaptivePortalDetectedMsg();
    // Seconds of the monotonic clock at the last disconnect after a tunnel,
    // 0 when there was none: only the connection manager's delay rule reads
    // it, nothing shows or stores it.
    time_t getLastDisconnectTime();
    // Stores the time only once a tunnel has been up in this process.
    void setLastDisconnectTime(time_t time);
    void resetLastDisconnectTime(time_t time);
    void processMinimize();
    bool isAvailable();
    AgentIfc* getAgentIfc(bool bSilent);

    // ---- the application's requests and their ends
    // (ClientIfcInternalRequestEnds.cpp). Each request the application makes
    // (a connect, a group list, a disconnect, a state or statistics request)
    // is an ApplicationRequest whose end is reported exactly once, after
    // what it showed; the requests that ask the agent wait for the agent's
    // first state before they answer or act.
    bool requestGroupList(const std::string& host);
    void requestDisconnect();
    void requestState();
    void requestStats();
    // Every open request ends with the outcome (the agent went away or is
    // ending); a connect attempt still running is cancelled.
    void endRequests(RequestOutcome outcome, const std::string& reason);
    void agentEnding(RequestOutcome outcome, const std::string& reason, bool agentReads);
    bool isConnectAttemptUnderWay();
    bool isStartHandedOn();
    // The attempt's owner took the request (for its teardown, or to carry it
    // into a new start) and ends it itself: not one it let go of to the
    // agent, nor one whose manager's thread is gone.
    bool isLeftToOwner(const std::shared_ptr<ApplicationRequest>& request);
    // No thread of the manager's runs the attempt's steps any more (the
    // event model's loop ended).
    bool isManagersThreadGone();
    // At detach: the open requests end, undelivered.
    void endOpenRequestsAtDetach();
    // The session's data that follow a connected state were taken, or the
    // wait for them ended: a connect waiting for them has its tunnel up.
    void sessionInfoSettled();
    // The agent's first state on the present link was taken (reported, or
    // only recorded): the requests waiting for it are answered.
    void agentStateReceived();

    // ---- connect requests (ClientIfcInternalRequests.cpp)
    bool autoConnectIfEnabled(bool suppressAutoConnect);
    void sendSSoLogoutPrompt(const ConnectPromptInfo& prompt);
    ConnectPromptInfo getConnectPromptInfo();
    bool isConnectPromptCanceled() const { return mb_currentPromptCanceled; }
    void resetConnectPromptPasswordData();

    // Logs when a preference manager acquisition outlived its holders.
    static void checkPreferenceMgrLeak();

    // The hub the workers are handed, and the neighbours, for the library's
    // own workers and tests.
    ClientHub& hub();
    ConnectMgr* getConnectMgr() { return mo_ConnectMgr.get(); }
    EventMgr* getEventMgr() { return mo_EventMgr.get(); }

private:
    // The operating-mode bits of a network environment and type, applied
    // unless the values of a later store applied theirs already.
    void applyNetworkModes(uint64_t generation, NETENV_STATE netEnvState, NETWORK_TYPE netType);
    // Shows the current state again for a change of the network values.
    void showNetworkChange(NETENV_STATE netEnvState);
    // Headend-selection helpers (ClientIfcInternalHeadend.cpp).
    // Stops and joins the last selection and frees its thread and engine.
    void stopAHSThread();

    // Ends a refused connect: the state report the application waits for.
    bool reportDisconnected();
    // An answer in two steps under the core lock (held by the caller): the
    // pending set becomes the current one (false: nothing more to do), then
    // it is routed; what the routing sets going is handed back, to be run
    // once the lock is free.
    bool takeSubmittedPrompt();
    std::function<void()> routeUserSubmission();
    // A disconnect asked while a connect attempt of this client runs ends
    // that attempt as a cancel does; whether one ran.
    bool endConnectAttemptForDisconnect();
    // A connect for `origin`, carrying the application's request (null for
    // the library's own connects); a refusal ends the request unless a
    // headend selection took it over.
    bool connectCarrying(const std::string& host, unsigned int origin,
                         const std::shared_ptr<ApplicationRequest>& request);
    // `handedToSelection` says the request went to a headend selection,
    // whose thread ends it from then on: the caller must not look at the
    // hold to decide, since that thread may have taken it already.
    bool connectFor(const std::string& host, unsigned int origin, const std::shared_ptr<ApplicationRequest>& request,
                    bool& handedToSelection);
    // The request ends (ClientIfcInternalRequestEnds.cpp).
    std::shared_ptr<ApplicationRequest> makeRequest(RequestKind kind);
    void reportRequestEnd(RequestKind kind, RequestOutcome outcome, const std::string& reason);
    // The open connect or group-list request, null when none.
    std::shared_ptr<ApplicationRequest> openConnectRequest();
    // Hands the connect request to a headend selection, and takes it back
    // (null when it holds none).
    void holdForSelection(const std::shared_ptr<ApplicationRequest>& request);
    std::shared_ptr<ApplicationRequest> takeSelectionHold();
    // Takes the hold only when it is `request`'s, in one step: a newer
    // connect may have replaced it meanwhile.
    std::shared_ptr<ApplicationRequest> takeSelectionHoldOf(const std::shared_ptr<ApplicationRequest>& request);
    bool isHeldForSelection(const std::shared_ptr<ApplicationRequest>& request);
    // The selection ended without a connect for the request it held (the
    // one held now, or `request` when it is still the one held).
    void endSelectionHoldWithoutConnect();
    void endSelectionHoldWithoutConnect(const std::shared_ptr<ApplicationRequest>& request);
    static void endWithoutConnect(const std::shared_ptr<ApplicationRequest>& request);
    // The connect the selection's thread makes next carries the request
    // (the selection's end), and that connect takes it; what is left is
    // given back.
    // A cancel ends the state, statistics and disconnect requests waiting
    // on the agent.
    void cancelAgentRequests();
    // Takes the hold of a connect whose tunnel is up and waits only for the
    // session's data; false when it is not that one.
    bool takeTunnelUpHold(const std::shared_ptr<ApplicationRequest>& request);
    static void carryIntoNextConnect(std::shared_ptr<ApplicationRequest> request);
    static std::shared_ptr<ApplicationRequest> takeConnectCarriedBySelection();
    // What the requests learn from a state the core has just handled.
    // Whether the state says the tunnel of the request's attempt came up and
    // left again before the request's end (a Reconnecting does not).
    bool isTunnelLeaving(VPNState state, const std::shared_ptr<ApplicationRequest>& connectRequest);
    void markTunnelLeft(VPNState state, const std::shared_ptr<ApplicationRequest>& connectRequest);
    void settleRequestsAfterState(VPNState state, bool bOnlyUpdateUI, bool bInitialState,
                                  const std::shared_ptr<ApplicationRequest>& connectRequest);
    // A state, statistics or disconnect request: made, and answered at once
    // when the agent's state is known, else once it is.
    void askAgent(RequestKind kind);
    // Carries out a state, statistics or disconnect request once the
    // agent's state is known.
    void answerAgentRequest(const std::shared_ptr<ApplicationRequest>& request);
    // setState's steps, with no count of a new state: a refresh of the
    // state runs them too (showNetworkChange).
    void handleState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                     bool bOnlyUpdateUI, bool bProcessingInitialState);
    // The state handling proper (ClientIfcInternalState.cpp).
    void applyState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                    bool bOnlyUpdateUI, bool bProcessingInitialState, bool attemptInProgress);
    // Refuses a connect while the agent's tunnel is not down, saying so.
    bool refuseBesideTunnel();
    bool agentReachable(bool bSilent);
    // A preference's value; a failed read is logged at the importance with
    // the preference's name and reads as empty.
    std::string preferenceText(int prefId, const char* name, int importance);

    // Preference steps of Init and attach (ClientIfcInternalPreferences.cpp).
    void initPreferences();
    void applyUntrustedServersMarker();
    bool havePreferenceMgr() const;
    bool loadManagementPreferences();
    // Whether the preference reads "true"; a failed read is logged, false.
    bool isPreferenceEnabled(int prefId, const char* name);
    void acquireExistingPreferenceMgr();
    void releasePreferenceMgr();
    VPN_TUNNEL_SCOPE preferenceScope();
    // Drops from the set each top-level preference whose subtree holds a
    // control other than a choice or a check box.
    static void removeNonEditable(PreferenceInfo& prefs);

    // The interface object; the core reaches it only through m_upHub, so
    // every call goes to the operation the application may override.
    ClientIfcBase* m_pClientIfcBase;
    CExecutionContext* m_pExecutionContext = nullptr;
    CExecutionContext* m_pExecutionContextMgr = nullptr;
    // The interface object as the workers see it: their hub and the event
    // manager's way to the application's callbacks. Declared first of the
    // owned members, so it outlives every worker it is handed to.
    std::unique_ptr<ClientIfcHub> m_upHub;
    std::unique_ptr<AgentIfc> mo_AgentIfc;
    std::unique_ptr<ConnectMgr> mo_ConnectMgr;
    std::unique_ptr<ApiThread> mo_ConnectThread;
    std::unique_ptr<EventMgr> mo_EventMgr;
    PreferenceMgr* m_pPreferenceMgr = nullptr;
    // Read and written under m_clientIfcLock alone.
    std::unique_ptr<ConnectPromptInfo> mp_currentConnectPromptInfo;
    // The cancel mark of mp_currentConnectPromptInfo, kept apart for readers
    // that must not take the core lock (the manager's lock comes after it).
    // Written wherever the set is replaced or reset.
    std::atomic<bool> mb_currentPromptCanceled{false};
    CScriptingMgr* mo_ScriptingMgr = nullptr;
    std::unique_ptr<SCEPIfc> m_pSCEPIfc;
    CStoragePath* m_pStoragePath = nullptr;
    bool mb_StandaloneConnection = false;
    std::atomic<bool> mb_UsingEventModel{true};
    bool mb_UserResponse = false;
    bool mb_IsUserResponseSet = false;
    bool m_bImportCertResp = false;
    std::atomic<bool> m_bPrevMsgWasStateMsg{false};
    bool m_bFullCapabilitiesWereRequested = false;
    // Connection state and request fields; the flags that several threads
    // touch without a lock of their own are atomic.
    VPNError m_lastVpnError = VPNSuccess;
    std::atomic<time_t> m_disconnectTime{0};
    std::atomic<bool> mb_CaptivePortalMsgDisplayed{false};
    std::atomic<bool> m_bSuppressMinimizeOnConnect{false};
    std::atomic<bool> m_bSuppressConnectionErrorPopups{false};
    bool m_bLastConnectionAutomatic = false;
    uint32_t mui_OperatingMode = 0;
    NETENV_STATE m_currentNetEnvState = NES_NETWORK_ACCESSIBLE;
    NETENV_STATE m_previousNetEnvState = NES_NO_NETWORK_INTERFACE;
    NETCTRL_STATE m_currentNetCtrlState = NCS_UNRESTRICTED;
    NETWORK_TYPE m_currentNetType = NT_UNDEFINED;
    bool m_bQVBrowserForCPRemediation = false;
    // Every store of the network values (a report or a refresh) counts one
    // more, under m_clientIfcStateLock; the operating-mode bits hold those
    // of the store counted last that applied them, under
    // m_clientIfcOpModeLock, so bits derived from older values never
    // replace those of newer ones.
    uint64_t m_netStatesGeneration = 0;
    uint64_t m_netModesGeneration = 0;
    // The construction marker until the interface handshake empties it;
    // later the translated text of the last exit notice.
    std::string ms_message = "Unknown";
    CManualLock m_clientIfcStateLock;
    CManualLock m_clientIfcLock;
    CManualLock m_clientIfcPromptsLock;
    CManualLock m_clientIfcOpModeLock;
    CManualLock m_clientIfcAHSLock;
    CManualLock m_clientIfcAHSThreadLock;
    unsigned int m_uiAHSState = 0;
    std::vector<std::string> msl_AHSSelectedHosts;
    bool m_bAutoConnectPostAHS = false;
    std::unique_ptr<ApiThread> m_pAHSThread;
    std::unique_ptr<CHeadendSelection> m_pAHSEngine;
    CManualLock m_clientIfcConnectModeLock;
    CManualLock m_clientIfcInformAgentOfSCEPLock;
    // The editable preferences, from one getPreferences to the next or to a
    // successful save.
    std::unique_ptr<PreferenceInfo> mo_EditablePrefs;
    // Guarded by m_clientIfcInformAgentOfSCEPLock.
    bool m_bInformedAgentOfSCEP = false;
    // The application's open requests (ClientIfcInternalRequestEnds.cpp),
    // guarded by m_requestLock, which is taken alone and never held while a
    // request ends or the core calls out. The connect or group-list request
    // is known here weakly: whoever carries it on holds it (the connection
    // manager, a headend selection, the wait for the session's data after
    // the tunnel came up).
    CManualLock m_requestLock{500};
    std::vector<std::weak_ptr<ApplicationRequest>> m_requests;
    std::weak_ptr<ApplicationRequest> m_connectRequest;
    std::shared_ptr<ApplicationRequest> m_selectionHold;
    std::shared_ptr<ApplicationRequest> m_tunnelUpHold;
    // State, statistics and disconnect requests waiting for the agent's first
    // state, and disconnects waiting for the tunnel to go down.
    std::vector<std::shared_ptr<ApplicationRequest>> m_awaitingAgentState;
    std::vector<std::shared_ptr<ApplicationRequest>> m_awaitingDisconnected;
    bool m_agentStateKnown = false;
    bool informedAgentOfSCEP()
    {
        CAutoLock guard(m_clientIfcInformAgentOfSCEPLock);
        return m_bInformedAgentOfSCEP;
    }
    // Tells the agent, once, that legacy automatic enrollment is due for
    // `host`; the connection manager has been asked before, with this lock
    // free.
    void informAgentOfAutoScep(std::string host);
    long m_AppLogStatus = 0;
    std::unique_ptr<CAppLog> m_upAppLogger;
};

// The text in the user's language of an English catalogue key.
inline std::string translated(const std::string& english) { return UITranslator().translate(english); }
