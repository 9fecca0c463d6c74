#pragma once
// The client interface: what an application derives from (through
// ClientIfc) to use the library, and the hub through which the library's own
// workers (the IPC thread, the agent facade, the connection manager) post
// states, notices, prompts and statistics and read the client's modes.
//
// Every operation forwards to the one private core, ClientIfcInternal, which
// keeps all state and decisions; the core talks back to the application only
// through the protected callbacks. The operations are virtual so that a test
// double built without a core can stand in for the whole library in tests of
// the facade and the IPC thread.
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "AgentStateTypes.h"
#include "Api/ClientIfcTypes.h"
#include "Api/HostEntry.h"
#include "Api/Prompt/PromptTypes.h"
#include "ProtocolTypes.h"
#include "VpnTunnelScope.h"

class CIpcMessage;
class ClientIfcInternal;
class CertObj;
class ConnectPromptInfo;
class EventMgr;
class MsgWithArg;
class PreferenceInfo;
class ProxyIfc;
class VPNStats;

class ClientIfcBase {
    // The workers' hub forwards to the operations and delivers through the
    // callbacks; the core raises the direct FIPS notices through them.
    friend class ClientIfcHub;
    friend class ClientIfcInternal;
    friend class ConnectMgrInspector;  // tests reach the core's connection manager

public:
    ClientIfcBase(const ClientIfcBase&) = delete;
    ClientIfcBase& operator=(const ClientIfcBase&) = delete;

    // ---- lifecycle (the application's thread)
    virtual bool attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect,
                        bool bSuppressEventAvailableCB);
    virtual void detach();
    // As detach, for an application told to stop: the agent is still told
    // that the link closes, but an agent that no longer reads is not waited
    // for.
    virtual void detachWithoutWaiting();
    virtual bool hasFullCapabilities();
    virtual void ProcessEvents();
    virtual bool isEventShutdown();
    virtual bool isUsingEventModel();

    // An IPC message the IPC thread does not handle itself; true when handled.
    // The message stays the caller's.
    virtual bool handleIpcMessage(CIpcMessage* pIpcMessage);

    // ---- notices, banners, certificate questions and their answers
    virtual void notice(const std::string& tstrNotice, MessageType msgType, bool bClearLastMsg, bool bForce,
                        bool bStateMsg, bool bSensitiveMsg);
    virtual void notice(const MsgWithArg& msgWArg, MessageType msgType, bool bClearLastMsg, bool bForce,
                        bool bStateMsg, bool bSensitiveMsg);
    virtual void ExitNotice(const std::string& tstrNotice, int rc);
    static std::string getNoticeTypeText(MessageType msgType);
    virtual void setBanner(const std::string& banner);
    virtual void setBannerResponse(bool bAccepted);
    virtual void setPreConnectReminder(const std::string& tstrPreConnectReminder);
    virtual void setPreConnectReminderResponse();
    virtual void setCertBlocked(const std::string& tstrUntrustedServer);
    virtual void setCertBlockedResponse(bool bUnblock);
    virtual void setCertWarning(const std::string& rtstrUntrustedServer, const std::list<std::string>& rltstrCertErrors,
                                bool bAllowImport);
    virtual void setCertWarningResponse(bool bConnect, bool bImportCert);
    virtual bool getUserResponse();
    virtual bool isUserResponseSet();
    virtual bool getCertImportResponse();

    virtual void setUserPrompt(const ConnectPromptInfo& connectPromptInfo);
    // A single-logout prompt set: the earlier answer no longer counts.
    virtual void sendSSoLogoutPrompt(const ConnectPromptInfo& cpi);
    // A deep copy of the last submitted prompt set (an empty set when none).
    virtual ConnectPromptInfo getConnectPromptInfo();
    // Whether the user cancelled the last submitted prompt set. Takes no
    // lock of the core, so the connection manager may ask it while holding
    // its own (its direct-model clean-up does).
    virtual bool isConnectPromptCanceled();
    virtual void resetConnectPromptPasswordData();
    virtual void setWMHint(WMHint hint, WMHintReason hintReason);

    // origin is a ConnectOrigin.
    virtual bool connect(std::string host, unsigned int origin);
    // The application's requests. Not virtual: an application's own
    // operation of the same name must not take the library's place. Each
    // connect, group list, disconnect, state and statistics request ends
    // with one RequestEndCB.
    bool connect(std::string host);
    // The gateway's group list, delivered as the prompt set of its login
    // form; nothing is submitted and no tunnel is started. A gateway that
    // grants a session without a form has its session logged out.
    bool requestGroupList(std::string host);
    void UserSubmit();
    // Cancels the application's open request: a connect attempt ends (the
    // agent told, a session the gateway granted logged out), a connect whose
    // tunnel is up already ends with it. A disconnect the agent has taken is
    // not called back: it ends on the agent's report of the tunnel down.
    void cancel();
    // As cancel(), for this application's own requests only: once each has
    // ended (its RequestEndCB delivered or still queued) it does nothing, so
    // a stop that comes after the end never touches the tunnel the request
    // brought up.
    void cancelOpenRequests();
    // Ends the tunnel once the agent's state is known, on the agent's own
    // report of it down; ends at once when there is none
    // (RequestOutcome_NothingToDo). A connect attempt of this client under
    // way ends as cancelled, and the disconnect with it (RequestOutcome_Done).
    void disconnect();
    // Whether the agent carries a tunnel; bSilent skips the agent-attach notice.
    bool isConnected(bool bSilent);
    // The statistics, delivered through StatsCB once the agent's state is
    // known; without a tunnel the request ends with
    // RequestOutcome_NothingToDo.
    void getStats();
    // Statistics from the agent reach StatsCB only between startStats and
    // stopStats.
    void startStats();
    void stopStats();
    // Asks the agent to reset its counters while a tunnel is up.
    void resetStats();
    // Writes the statistics last received to the file; the outcome is logged.
    void exportStats(const std::string& tstrFilePath);
    // Delivers the current state through StateCB once the agent has
    // reported it.
    void getState();
    // Whether the VPN service may be used (not disabled by preference).
    bool isAvailable();
    void setLastVpnError(VPNError vpnError);
    VPNError getLastVpnError();
    // The profiles' host names, in profile order.
    std::list<std::string> getHostNames();
    // The selected server, else the stored default (in the profile's
    // spelling), else the first profile host, else empty.
    virtual std::string getDefaultHostName();
    // Stores a profile host (matched by name or address, without regard to
    // case) as the default, in the profile's spelling.
    virtual void setDefaultHost(std::string& host);
    virtual std::list<HostEntry> getHostEntries();
    // The first profile entry that names a tunnel group, else empty.
    virtual std::string getMgmtTunnelHostname();
    virtual VPN_TUNNEL_SCOPE getVpnTunnelScope();
    virtual void setStats(const VPNStats& stats);

    virtual void initState(VPNState state, VPNState previousState, VPNSubState subState);
    virtual void setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                          bool bOnlyUpdateUI);
    virtual VPNState getCurrentState();
    virtual VPNSubState getCurrentSubState();
    virtual VPNSubState getPreviousSubState();
    // The display text of the current state.
    std::string getStateText();
    // Puts the network-access line at the head of the prompt set.
    virtual void insertStateToConnectPrompt(ConnectPromptInfo& connectPrompt);
    virtual void processMinimize();
    // The display text of a state; connected and reconnecting may name the
    // host and mention a pending session expiry.
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnvState,
                                    const std::string& tstrConnectedHost);
    // The short network status: the environment while access is
    // unrestricted, else the control state; and the quarantine text.
    static std::string getNetworkStatusSimpleText(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState);
    static std::string getQuarantinedStatusText();
    static std::string getNetCtrlText(NETCTRL_STATE netCtrlState);
    static std::string getNetTypeText(NETWORK_TYPE netType);
    static std::string getNetEnvText(NETENV_STATE netEnvState, bool bSimple);
    std::string getNetworkStatusText(const VPNState state, const VPNSubState subState, const NETENV_STATE netEnvState,
                                     const NETCTRL_STATE netCtrlState);

    virtual void setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                                  bool bQVBrowserForCPRemediation, bool bUpdateUI);
    virtual NETENV_STATE getCurrentNetEnvState();
    virtual NETCTRL_STATE getCurrentNetCtrlState();
    virtual NETWORK_TYPE getCurrentNetType();
    virtual NETENV_STATE getPreviousNetEnvState();
    virtual bool isQVBrowserForCPRemediation();
    // Re-derives the operating-mode bits from the stored network states.
    virtual void refreshOperatingModeForCurrentNetStates();
    virtual std::string getCaptivePortalDetectedMsg();
    virtual bool policyAllowsCaptivePortalRemediation();

    virtual bool isConnectRequestActive();
    virtual void deliverActiveHost(const std::string& activeHost, ConnectProtocolType vpnProtocol,
                                   bool bActiveHostFriendlyName);
    virtual void startAHS(const unsigned int uiReason, const ProxyIfc& proxy);
    // The headend selection's result, ranked best first, from its thread.
    virtual void AHSSelectedHost(const unsigned int uiReason, const std::vector<std::string>& headendList,
                                 const long statusReturnCode, const std::string& extraInfo);
    virtual bool isAHSHasRun();
    virtual bool IsAHSCachingRestricted();
    // The ranked result of the last selection and the selection state
    // (0 none, 1 running, 2 completed).
    virtual std::vector<std::string> getAHSHostList();
    virtual unsigned int getAHSState();
    virtual void handleAHSPreferences(const unsigned int uiReason);
    // The event manager is attached: attach has finished.
    virtual bool isVPNServiceReady();
    // The IPC link to the agent is up now (attach succeeds without it and
    // keeps trying in the background).
    bool isAgentLinkUp();
    // The agent has reported its state on the present link, whatever that
    // state (attach waits for it only so long; a request that decides from
    // the state waits for it first). The state's event is queued by then.
    bool isAgentStateKnown();
    virtual void setStandaloneConnection(bool standaloneConnection);
    virtual bool isStandaloneConnection();
    virtual bool suppressConnectionErrorPopups();
    virtual bool isLastConnectType(const ConnectPromptType connPromptType);
    virtual bool CanRemediateCaptivePortal();

    virtual bool isOperatingMode(OperatingMode opMode);
    virtual void setOperatingMode(OperatingMode opMode);
    virtual void unsetOperatingMode(OperatingMode opMode);

    // ---- what the connection manager reads of the client
    // Monotonic seconds of the last disconnect after a tunnel (0: none).
    virtual time_t getLastDisconnectTime();
    virtual void resetLastDisconnectTime(time_t time);

    // Ends the connection manager's wait for its tunnel.
    virtual void activateConnectMgrTunnelInitiationCompletionEvent();
    virtual void dropConnectAttemptEvents();
    virtual void setExternalSSOLogoutUrlFromAgent(const std::string& logoutUrl);

    // ---- tunnel group, enrollment, proxy credentials and preferences
    // (ClientIfcBaseMessages.cpp)
    // Switches the tunnel group of the running authentication.
    bool setNewTunnelGroup(const std::string& tstrGroup);
    virtual void setEnrollClientCert(CertObj* pCert);
    virtual void linuxCertImportWarnUser();
    virtual void linuxCertImportWarnUserResponse(bool bAccept);
    // Whether the posture token of the current connection was verified.
    virtual bool IsRlmTokenVerified();
    std::string getConnectHost();
    // Shows the proxy-credentials prompt; a non-empty promptMsg (the error
    // of the proxy exchange) is its message, else the proxy's own.
    virtual void setProxyAuthPrompts(ProxyIfc* pProxyIfc, const std::string& promptMsg);
    bool requestImportLocalization(const std::string tstrLocale, const std::vector<unsigned char>& MoFileData);
    // The preferences the user may edit; the core keeps ownership, and the
    // reference is invalid after the next call or a successful save.
    // Not virtual: ClientIfc hands out copies under the same names.
    PreferenceInfo& getPreferences();
    bool savePreferences();
    bool syncProfileChange(const std::string& profileName);

protected:
    // Creates the core for this object and initialises the library.
    ClientIfcBase();
    // A stand-in without a core (test doubles that replace every operation
    // they are asked); the forwarding operations then answer neutral values.
    struct WithoutCore {};
    explicit ClientIfcBase(WithoutCore);
    virtual ~ClientIfcBase();

    // ---- callbacks, in slot order; run on the application's thread in the
    // event model, on the producing library thread otherwise.
    virtual void StatsCB(VPNStats& stats) = 0;
    virtual void StateCB(VPNState state, VPNSubState subState, std::string stateString) = 0;
    virtual void BannerCB(const std::string& banner) = 0;
    virtual void PreConnectReminderCB(const std::string& reminder);
    virtual void NoticeCB(const std::string& notice, MessageType type, bool bSensitive) = 0;
    virtual void ExitNoticeCB(const std::string& notice, int returnCode);
    virtual void ServiceReadyCB() = 0;
    virtual void UserPromptCB(ConnectPromptInfo& connectPromptInfo) = 0;
    virtual void WMHintCB(WMHint hint, WMHintReason reason);
    virtual void deliverWebLaunchHostCB(const std::string& activeHost);
    virtual void CertBlockedCB(const std::string& untrustedServer) = 0;
    virtual void CertWarningCB(const std::string& untrustedServer, const std::list<std::string>& certErrors,
                               bool bImportAllowed) = 0;
    // The default takes the non-event model: events are delivered at once on
    // the thread that stores them.
    virtual void EventAvailable();
    // The end of a request this application made (a connect, a group list,
    // a disconnect, a state or statistics request), exactly once per
    // request and after every state and notice the request produced: a
    // connect's tunnel is up (Done) or it failed, was cancelled, or the VPN
    // service went away or is ending. A non-empty reason says why when no
    // notice before it did. The default only logs.
    virtual void RequestEndCB(RequestKind kind, RequestOutcome outcome, const std::string& reason);

    // Logs, throws the core away and builds and initialises a new one.
    void ClientIfcTransmigration();

    // The core's editable preferences as they stand (empty when none were
    // made), for ClientIfc's copies.
    PreferenceInfo& editablePreferences();

private:
    ClientIfcInternal* m_pClientIfcInternal;
};
