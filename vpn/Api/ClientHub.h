#pragma once
// What the library's own workers tell the client and ask of it: the
// connection manager and its connect sequence, the agent facade, the event
// manager, the enrollment client, the SDI manager, the downloader hand-off
// and the headend selection. The client core makes one implementation per
// interface object (ClientIfcHub, over the application's interface object)
// and hands it to each worker it makes, so the workers never see the
// application's base class (ClientIfcBase), which stays the application's.
//
// Each operation is the interface's own and forwards to the core, with the
// core's locking: any thread may call it unless its comment says otherwise.
// Tests stand a recording double in for the whole core
// (tests/support/RecordingClientHub.h).
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "AgentStateTypes.h"
#include "Api/ClientIfcTypes.h"
#include "Api/Prompt/PromptTypes.h"
#include "ProtocolTypes.h"
#include "VpnTunnelScope.h"

class CertObj;
class CIpcMessage;
class ConnectPromptInfo;
class MsgWithArg;
class ProxyIfc;
class VPNStats;

class ClientHub {
public:
    // ---- notices
    virtual void notice(const std::string& tstrNotice, MessageType msgType, bool bClearLastMsg, bool bForce,
                        bool bStateMsg, bool bSensitiveMsg) = 0;
    virtual void notice(const MsgWithArg& msgWArg, MessageType msgType, bool bClearLastMsg, bool bForce,
                        bool bStateMsg, bool bSensitiveMsg) = 0;
    virtual void ExitNotice(const std::string& tstrNotice, int rc) = 0;
    virtual void setWMHint(WMHint hint, WMHintReason hintReason) = 0;

    // ---- the operating mode and how events reach the application
    virtual bool isOperatingMode(OperatingMode opMode) = 0;
    virtual void setOperatingMode(OperatingMode opMode) = 0;
    virtual void unsetOperatingMode(OperatingMode opMode) = 0;
    // Re-derives the operating-mode bits from the stored network states.
    virtual void refreshOperatingModeForCurrentNetStates() = 0;
    virtual bool isUsingEventModel() = 0;
    virtual bool isEventShutdown() = 0;
    // The event manager is attached: attach has finished.
    virtual bool isVPNServiceReady() = 0;

    // ---- the connection state and the network states
    virtual VPNState getCurrentState() = 0;
    virtual VPNSubState getCurrentSubState() = 0;
    virtual void initState(VPNState state, VPNState previousState, VPNSubState subState) = 0;
    virtual void setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                          bool bOnlyUpdateUI) = 0;
    virtual void setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                                  bool bQVBrowserForCPRemediation, bool bUpdateUI) = 0;
    virtual NETENV_STATE getCurrentNetEnvState() = 0;
    virtual NETCTRL_STATE getCurrentNetCtrlState() = 0;
    virtual NETWORK_TYPE getCurrentNetType() = 0;
    virtual std::string getCaptivePortalDetectedMsg() = 0;
    virtual bool CanRemediateCaptivePortal() = 0;
    virtual void setStats(const VPNStats& stats) = 0;
    virtual void setLastVpnError(VPNError vpnError) = 0;

    // ---- the user's prompt set
    virtual void setUserPrompt(const ConnectPromptInfo& connectPromptInfo) = 0;
    // A single-logout prompt set: the earlier answer no longer counts.
    virtual void sendSSoLogoutPrompt(const ConnectPromptInfo& cpi) = 0;
    // A deep copy of the last submitted prompt set (an empty set when none).
    virtual ConnectPromptInfo getConnectPromptInfo() = 0;
    // Whether the user cancelled the last submitted prompt set. Takes no
    // lock of the core, so the connection manager may ask it while holding
    // its own.
    virtual bool isConnectPromptCanceled() = 0;
    virtual void resetConnectPromptPasswordData() = 0;
    // Puts the network-access line at the head of the prompt set.
    virtual void insertStateToConnectPrompt(ConnectPromptInfo& connectPrompt) = 0;
    // Shows the proxy-credentials prompt; a non-empty promptMsg (the error
    // of the proxy exchange) is its message, else the proxy's own.
    virtual void setProxyAuthPrompts(ProxyIfc* pProxyIfc, const std::string& promptMsg) = 0;

    // ---- questions to the user and their answers
    virtual void setBanner(const std::string& banner) = 0;
    virtual void setPreConnectReminder(const std::string& tstrPreConnectReminder) = 0;
    virtual void setCertBlocked(const std::string& tstrUntrustedServer) = 0;
    virtual void setCertWarning(const std::string& rtstrUntrustedServer,
                                const std::list<std::string>& rltstrCertErrors, bool bAllowImport) = 0;
    virtual bool getUserResponse() = 0;
    virtual bool isUserResponseSet() = 0;
    virtual bool getCertImportResponse() = 0;
    virtual void setEnrollClientCert(CertObj* pCert) = 0;
    virtual void linuxCertImportWarnUser() = 0;
    virtual void linuxCertImportWarnUserResponse(bool bAccept) = 0;

    // ---- connect requests and the client's settings for them
    // origin is a ConnectOrigin.
    virtual bool connect(const std::string& host, unsigned int origin) = 0;
    virtual void disconnect() = 0;
    virtual bool isConnectRequestActive() = 0;
    virtual std::string getConnectHost() = 0;
    // The selected server, else the stored default, else the first profile
    // host, else empty.
    virtual std::string getDefaultHostName() = 0;
    virtual void setDefaultHost(std::string& host) = 0;
    // The first profile entry that names a tunnel group, else empty.
    virtual std::string getMgmtTunnelHostname() = 0;
    virtual VPN_TUNNEL_SCOPE getVpnTunnelScope() = 0;
    virtual void setStandaloneConnection(bool standaloneConnection) = 0;
    virtual bool isStandaloneConnection() = 0;
    virtual bool suppressConnectionErrorPopups() = 0;
    virtual bool isLastConnectType(ConnectPromptType connPromptType) = 0;
    virtual bool savePreferences() = 0;
    // Monotonic seconds of the last disconnect after a tunnel (0: none).
    virtual time_t getLastDisconnectTime() = 0;
    virtual void resetLastDisconnectTime(time_t time) = 0;

    // ---- the agent facade's hand-offs
    // An IPC message the IPC thread does not handle itself; true when
    // handled. The message stays the caller's.
    virtual bool handleIpcMessage(CIpcMessage* pIpcMessage) = 0;
    // Ends the connection manager's wait for its tunnel.
    virtual void activateConnectMgrTunnelInitiationCompletionEvent() = 0;
    // Drops what the connection manager holds queued for an attempt that
    // ends without the agent.
    virtual void dropConnectAttemptEvents() = 0;
    virtual void setExternalSSOLogoutUrlFromAgent(const std::string& logoutUrl) = 0;
    virtual void deliverActiveHost(const std::string& activeHost, ConnectProtocolType vpnProtocol,
                                   bool bActiveHostFriendlyName) = 0;
    // Every request of the application still open ends with the outcome
    // (the link to the agent went away, the agent announced its end); a
    // running connect attempt is cancelled.
    virtual void endRequests(RequestOutcome outcome, const std::string& reason) = 0;
    // The agent went away or announced its end, its link still read
    // (agentReads) or not: a connect attempt under way is marked so before
    // anything that reports the agent's end reaches it, and its request
    // ends with the outcome once the cancel that follows has torn it down.
    virtual void agentEnding(RequestOutcome outcome, const std::string& reason, bool agentReads) = 0;
    // A connect attempt runs, by the phase its owner published.
    virtual bool isConnectAttemptUnderWay() = 0;
    // The attempt's owner handed the tunnel's start on (the downloader took
    // the session) and no Connected came since, by the phase it published.
    virtual bool isStartHandedOn() = 0;
    // The session's data that follow a connected state were taken (or the
    // wait for them ended): a connect whose tunnel is up ends.
    virtual void sessionInfoSettled() = 0;
    // The agent's first state on the present link was taken, whether it was
    // reported or only recorded: the requests that waited for it are
    // answered.
    virtual void agentStateReceived() = 0;

    // ---- headend selection
    virtual void startAHS(unsigned int uiReason, const ProxyIfc& proxy) = 0;
    // The selection's result, ranked best first, from its thread.
    virtual void AHSSelectedHost(unsigned int uiReason, const std::vector<std::string>& headendList,
                                 long statusReturnCode, const std::string& extraInfo) = 0;
    virtual bool isAHSHasRun() = 0;
    virtual bool IsAHSCachingRestricted() = 0;
    virtual std::vector<std::string> getAHSHostList() = 0;

protected:
    ClientHub() = default;
    ClientHub(const ClientHub&) = delete;
    ClientHub& operator=(const ClientHub&) = delete;
    ~ClientHub() = default;
};
