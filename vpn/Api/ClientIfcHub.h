/*
 * Joins two roles in one object: the operations that workers call and the callbacks that events
 * are delivered through. The core creates it in its constructor, passes it to EventMgr for both
 * parameters, and gives it to AgentIfc, ConnectMgr and SCEPIfc as well. Those workers may use it
 * while they run, so it has to outlive them: the core's destructor resets them in its body, and
 * the hub is still there until that body has finished.
 */
#pragma once
// The application's interface object as the library's workers see it. The
// client core makes one over the interface object and hands it to each
// worker it makes: every hub operation is the interface's own (virtual)
// operation, which forwards to the core unless the application overrides
// it, and every callback the event manager delivers is the application's
// (or the interface's default). So a worker never sees the application's
// base class, and an application's override keeps its effect.
#include "Api/ApplicationCallbacks.h"
#include "Api/ClientHub.h"

// Only a reference is stored, so this header does not pull in the base class and its users do not
// depend on it.
class ClientIfcBase;

// Two bases let one object be passed wherever either interface is wanted, which is how EventMgr
// receives it twice. A new operation needs its declaration in one of the bases, its override here
// and its forward in the .cpp.
class ClientIfcHub final : public ClientHub, public ApplicationCallbacks {
public:
    // Binds the reference and calls nothing. The core builds the hub before its event manager and
    // agent link exist, so a call from here would come too early.
    explicit ClientIfcHub(ClientIfcBase& application) : m_application(application) {}

    // ---- the hub
    void notice(const std::string& tstrNotice, MessageType msgType, bool bClearLastMsg, bool bForce, bool bStateMsg,
                bool bSensitiveMsg) override;
    // Both notice overloads must be declared here: declaring one alone would hide the other from
    // calls made through a ClientIfcHub.
    void notice(const MsgWithArg& msgWArg, MessageType msgType, bool bClearLastMsg, bool bForce, bool bStateMsg,
                bool bSensitiveMsg) override;
    void ExitNotice(const std::string& tstrNotice, int rc) override;
    void setWMHint(WMHint hint, WMHintReason hintReason) override;
    bool isOperatingMode(OperatingMode opMode) override;
    void setOperatingMode(OperatingMode opMode) override;
    void unsetOperatingMode(OperatingMode opMode) override;
    void refreshOperatingModeForCurrentNetStates() override;
    bool isUsingEventModel() override;
    bool isEventShutdown() override;
    bool isVPNServiceReady() override;
    VPNState getCurrentState() override;
    VPNSubState getCurrentSubState() override;
    void initState(VPNState state, VPNState previousState, VPNSubState subState) override;
    void setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                  bool bOnlyUpdateUI) override;
    void setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                          bool bQVBrowserForCPRemediation, bool bUpdateUI) override;
    NETENV_STATE getCurrentNetEnvState() override;
    NETCTRL_STATE getCurrentNetCtrlState() override;
    NETWORK_TYPE getCurrentNetType() override;
    std::string getCaptivePortalDetectedMsg() override;
    bool CanRemediateCaptivePortal() override;
    void setStats(const VPNStats& stats) override;
    void setLastVpnError(VPNError vpnError) override;
    void setUserPrompt(const ConnectPromptInfo& connectPromptInfo) override;
    void sendSSoLogoutPrompt(const ConnectPromptInfo& cpi) override;
    ConnectPromptInfo getConnectPromptInfo() override;
    bool isConnectPromptCanceled() override;
    void resetConnectPromptPasswordData() override;
    // Changes the caller's prompt in place, hence the non-const reference, while setUserPrompt
    // takes its prompt as const.
    void insertStateToConnectPrompt(ConnectPromptInfo& connectPrompt) override;
    void setProxyAuthPrompts(ProxyIfc* pProxyIfc, const std::string& promptMsg) override;
    void setBanner(const std::string& banner) override;
    void setPreConnectReminder(const std::string& tstrPreConnectReminder) override;
    void setCertBlocked(const std::string& tstrUntrustedServer) override;
    void setCertWarning(const std::string& rtstrUntrustedServer, const std::list<std::string>& rltstrCertErrors,
                        bool bAllowImport) override;
    bool getUserResponse() override;
    bool isUserResponseSet() override;
    bool getCertImportResponse() override;
    void setEnrollClientCert(CertObj* pCert) override;
    void linuxCertImportWarnUser() override;
    void linuxCertImportWarnUserResponse(bool bAccept) override;
    bool connect(const std::string& host, unsigned int origin) override;
    void disconnect() override;
    bool isConnectRequestActive() override;
    std::string getConnectHost() override;
    std::string getDefaultHostName() override;
    void setDefaultHost(std::string& host) override;
    std::string getMgmtTunnelHostname() override;
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override;
    void setStandaloneConnection(bool standaloneConnection) override;
    bool isStandaloneConnection() override;
    bool suppressConnectionErrorPopups() override;
    bool isLastConnectType(ConnectPromptType connPromptType) override;
    bool savePreferences() override;
    time_t getLastDisconnectTime() override;
    void resetLastDisconnectTime(time_t time) override;
    bool handleIpcMessage(CIpcMessage* pIpcMessage) override;
    void activateConnectMgrTunnelInitiationCompletionEvent() override;
    void dropConnectAttemptEvents() override;
    void setExternalSSOLogoutUrlFromAgent(const std::string& logoutUrl) override;
    void deliverActiveHost(const std::string& activeHost, ConnectProtocolType vpnProtocol,
                           bool bActiveHostFriendlyName) override;
    // This and the next five, together with disconnect, go to the core directly, so an
    // application's override cannot intercept them. A null core makes the notifications do nothing
    // and the two questions answer false.
    void endRequests(RequestOutcome outcome, const std::string& reason) override;
    void agentEnding(RequestOutcome outcome, const std::string& reason, bool agentReads) override;
    bool isConnectAttemptUnderWay() override;
    bool isStartHandedOn() override;
    void sessionInfoSettled() override;
    void agentStateReceived() override;
    void startAHS(unsigned int uiReason, const ProxyIfc& proxy) override;
    void AHSSelectedHost(unsigned int uiReason, const std::vector<std::string>& headendList, long statusReturnCode,
                         const std::string& extraInfo) override;
    bool isAHSHasRun() override;
    bool IsAHSCachingRestricted() override;
    // The caller gets its own vector, which a later selection does not change.
    std::vector<std::string> getAHSHostList() override;

    // ---- the application's callbacks
    void StatsCB(VPNStats& stats) override;
    // The text is taken by value so that the forwarder can move it on to the application.
    void StateCB(VPNState state, VPNSubState subState, std::string stateString) override;
    void BannerCB(const std::string& banner) override;
    void PreConnectReminderCB(const std::string& reminder) override;
    void NoticeCB(const std::string& notice, MessageType type, bool bSensitive) override;
    void ExitNoticeCB(const std::string& notice, int returnCode) override;
    void ServiceReadyCB() override;
    void UserPromptCB(ConnectPromptInfo& connectPromptInfo) override;
    void WMHintCB(WMHint hint, WMHintReason reason) override;
    void deliverWebLaunchHostCB(const std::string& activeHost) override;
    void CertBlockedCB(const std::string& untrustedServer) override;
    void CertWarningCB(const std::string& untrustedServer, const std::list<std::string>& certErrors,
                       bool bImportAllowed) override;
    void EventAvailable() override;
    void RequestEndCB(RequestKind kind, RequestOutcome outcome, const std::string& reason) override;

private:
    // Not owned. Being a reference it needs no null test, whereas the core pointer inside the
    // object can be null and is tested at each use in the hub. The interface object has to stay
    // alive as long as a worker thread can call the hub, which is why the core's detach joins the
    // connect thread, the IPC thread and a running headend selection before it returns.
    ClientIfcBase& m_application;
};
