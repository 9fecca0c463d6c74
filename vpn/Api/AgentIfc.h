#pragma once
// The one object through which the client library talks to the local VPN
// agent. Downward it attaches and detaches (owning the IPC thread and the
// channel it runs, known by IAgentChannel), reads the tunnel state, and sends
// commands, start parameters and pre-tunnel notices; upward it is the IPC
// thread's only way into the client interface: every state, notice and
// request of the agent arrives through one of its operations and is handed
// on to ClientHub.
//
//   AgentIfc agent(&client);
//   if (agent.AgentAttach(true, false)) { ... agent.getCurrentState() ... }
//   agent.AgentDetach();
//
// Locks: m_StateLock guards the state members and the decoded single-sign-on
// token; m_AgentIfcLock the connection and pending flags, the failure reason,
// the held proxy and the connect-host answer. Neither is held while the
// client interface or the IPC thread object is called; where both are taken,
// m_StateLock comes first.
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "AgentStateTypes.h"
#include "Api/ClientIfcTypes.h"
#include "Api/Prompt/PromptTypes.h"
#include "Api/VPNStats.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "Common/Base/CManualLock.h"
#include "ConnectFailureReason.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"
#include "VpnSessionState.h"

class ApiThread;
class CCEvent;
class CIpcMessage;
class ClientHub;
class IAgentChannel;
class ConnectPromptInfo;
class MsgWithArg;
class ProxyIfc;

class AgentIfc {
public:
    // The agent's answer to a connect-host notice.
    struct AGENT_NOTIFY_CONNECT_RESPONSE {
        std::string tstrHostAddress;
        bool bValidResponse = false;
        bool bConnectContinue = false;
        CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON connectStopReason =
            CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_UNKNOWN;
        std::string tstrPrimaryHostIPAddr;
        std::string tstrSecondaryHostIPAddr;
        std::string tstrProxyString;
        bool bHostRequiresProxyWithAlwaysOn = false;
        bool bHostMightRequireProxyWithAlwaysOn = false;
        std::string tstrPlatformVersion;
        std::string tstrDeviceType;
        std::string tstrDeviceUniqueID;
        std::string tstrDeviceGlobalUniqueID;
        std::string tstrDeviceName;
        std::map<std::string, bool> macAddressesMap;
        std::string tstrPlintPublicKey;
        std::string tstrPlintDHPublicKey;
    };

    // The connection manager's description of a new tunnel. The protected
    // proxy buffers belong to whoever filled the record.
    struct START_PARAMS {
        std::string tstrProfile;
        ConnectProtocolType vpnType = PROTOCOL_TYPE_UNKNOWN;
        std::string tstrHostAddress;
        std::string tstrPrimaryHostIPAddress;
        std::string tstrSecondaryHostIPAddress;
        std::string invokedByStr;
        std::string tstrIKEIdentity;
        USER_AUTH_METHOD userAuthMethod = USER_AUTH_UNKNOWN;
        std::string tstrSGCookie;
        std::string tstrModules;
        std::string tstrServerCertHash;
        std::string tstrProxyString;
        std::string tstrProxyHost;
        std::string tstrProxyPort;
        std::string tstrProxyRealm;
        std::string tstrProxyMessage;
        std::string tstrProxyUser;
        std::string tstrProxyPswd;
        std::string tstrProxyAuthority;
        unsigned short uiProxyType = 0;
        const unsigned char* pbProxyEnUser = nullptr;
        unsigned short uiProxyEnUserSize = 0;
        const unsigned char* pbProxyEnPswd = nullptr;
        unsigned short uiProxyEnPswdSize = 0;
        const unsigned char* pbProxyEnAuthority = nullptr;
        unsigned short uiProxyEnAuthoritySize = 0;
        CCertificateInfoTlv certificateInfo;
        CCertificateInfoTlv aggAuthCertificateInfo;
        std::string tstrSGFriendlyHostName;

        START_PARAMS() = default;
        ~START_PARAMS();
        // Zeroes the cookie and the proxy credentials, storage and all.
        void WipeCredentials();
        START_PARAMS(const START_PARAMS&) = delete;
        START_PARAMS& operator=(const START_PARAMS&) = delete;
    };

    enum AgentConnectRequestType {
        AgentConnectRequestConnect = 0,
        AgentConnectRequestSend = 1,
        AgentConnectRequestComplete = 2,
        AgentConnectRequestResponse = 3,
    };

    explicit AgentIfc(ClientHub& clientIfc);
    virtual ~AgentIfc();
    AgentIfc(const AgentIfc&) = delete;
    AgentIfc& operator=(const AgentIfc&) = delete;

    // ---- attach and detach
    // Starts the IPC thread and waits for its first connection attempt; true
    // when it reached the agent. A thread that cannot start fails the attach.
    bool AgentAttach(bool requestFullCapabilities, bool requestMgmtCapabilities);
    long createAttachEvent();
    void activateAttachEvent();
    void deleteAttachEvent();
    // Tells the IPC thread to stop; JoinIpcThread (or the destructor) joins it.
    void AgentDetach();
    // Before AgentDetach: the link closes without waiting for the agent's
    // own close.
    void closeLinkWithoutWaiting();
    // Waits for the IPC thread's end, so nothing of it reaches the client
    // interface any more; from the IPC thread itself it does nothing.
    void JoinIpcThread();

    bool isConnectedToAgent();
    void setConnectedToAgent(bool bConnected);
    bool isFullAgentConnection();
    void setFullAgentConnection(bool bFull);
    bool isMgmtAgentConnection();
    void setMgmtAgentConnection(bool bMgmt);
    bool IsIpcThreadRunning();
    // Whether the IPC link to the agent is up.
    bool IsIpcConnected();

    // ---- state
    void setState(STATE state, VPNCON_SUBSTATE subState, bool bProcessingInitialState);
    void setCurrentState(STATE state);
    void setCurrentSubState(VPNCON_SUBSTATE subState);
    STATE getCurrentState();
    // How many times the agent has reported Connected since the facade was
    // made: a tunnel wait compares the count at its start with the count at
    // its end, so a Connected followed at once by another state still reads
    // as the tunnel having come up.
    uint64_t connectedReports();
    VPNCON_SUBSTATE getCurrentSubState();
    VPNCON_SUBSTATE getPreviousSubState();
    void setMgmtTunState(STATE state, VPNCON_SUBSTATE subState);
    STATE getCurrentMgmtTunState();
    VPNCON_SUBSTATE getCurrentMgmtTunSubState();
    bool isTunnelActive();
    static VPNState convertState(STATE state);
    static VPNSubState convertSubState(VPNCON_SUBSTATE subState);
    std::string getStateText();
    static std::string getStateText(STATE state, VPNCON_SUBSTATE subState, NETENV_STATE netEnvState);

    // ---- forwarders to the client interface
    void setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                          bool bQVBrowserForCPRemediation, bool bUpdateUI);
    NETENV_STATE getCurrentNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState();
    NETWORK_TYPE getCurrentNetType();
    bool isOperatingMode(OperatingMode opMode);
    void setOperatingMode(OperatingMode opMode);
    void unsetOperatingMode(OperatingMode opMode);
    bool CanRemediateCaptivePortal();
    bool isStandaloneConnection();
    bool isLastConnectType(ConnectPromptType type);

    void SetConnectionFailure(CONNECT_FAILURE_REASON reason);
    CONNECT_FAILURE_REASON GetConnectionFailure(bool bClearFailure);

    // ---- statistics
    VPNStats getStats();
    void deliverStats(VPNStats& stats);
    void resetStats();
    void exportStats(const std::string& filePath);
    // Statistics from the agent reach the application only while this is
    // set (startStats/stopStats on the application's thread; read on the
    // IPC thread).
    std::atomic<bool> mb_DeliverStats{false};

    // ---- commands, start parameters, pre-tunnel notices, single sign-on
    bool disconnect();
    // A disconnect went to the agent and its tunnel's end has not been
    // reported since: no second one is sent meanwhile, and a teardown that
    // must not end before that report waits for it.
    bool isDisconnectAnswerAwaited();
    // The IPC thread delivers the agent's reports: it never waits for one.
    bool isIpcThread();
    long SendStartParams(const START_PARAMS& startParams);
    static void ClearStartParams(START_PARAMS& startParams);
    long SendIpcMessageToAgent(CIpcMessage& rIpcMessage);
    long sendAgentConnectIfcRequest(AgentConnectRequestType type);
    long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& preTunnelTlv);
    // Waits for the agent's answer (60 s on the timeout seam); 0 when it came.
    long notifyAgentOfConnectHost(const std::string& hostAddress, const std::string& profileName,
                                  const std::string& hostProtocol, bool bDetermineProxy);
    void activateAgentConnectNotifyResponseEvent(CNotifyAgentPreTunnelTlv& rResponse);
    // A cancelled attempt waits for no connect-host answer: while abandoned,
    // a wait going on ends at once and a new notice is neither sent nor
    // waited for (both fail with PROCESS_API_ERROR_WAIT_INTERRUPTED). The next
    // attempt clears it.
    void abandonConnectHostWaits(bool abandon);
    // The answer of the last successful notifyAgentOfConnectHost.
    AGENT_NOTIFY_CONNECT_RESPONSE getAgentNotifyConnectResponse();
    long decodeSSOToken(const std::string& encodedToken, std::string& decodedToken);
    void onSSOTokenDecoded(std::string token);
    void setExternalSSOLogoutUrl(const std::string& url);
    bool saveGlobalPreferences();

    // ---- notices and requests toward the application
    void sendNotice(std::string notice, MessageType type, bool bClearLastMsg);
    void sendNotice(MsgWithArg& notice, MessageType type, bool bClearLastMsg);
    void sendFailureNotice(const std::string& notice, WMHintReason reason);
    // The link to the agent closed: the application's requests end (the
    // agent was lost), and every wait on an answer from it ends at once, as
    // nothing can come over that link any more.
    void endWaitsOnAgent();
    // The application's open requests end with the outcome (the agent
    // announced its end); a running attempt is cancelled, and the agent
    // hears no more of it than its end notice, and that only while its link
    // is still read (agentReads).
    void endRequests(RequestOutcome outcome, const std::string& reason, bool agentReads);
    // The agent is going away: a running attempt is marked so before the
    // failure notice that reports it reaches the attempt; the cancel follows
    // when the link is torn down (endWaitsOnAgent).
    void agentGoing();
    // The session's data asked for at a connected state were taken, or the
    // wait for them ended.
    void sessionInfoSettled();
    // The IPC thread took the agent's first state on the present link.
    void agentStateReceived();
    // Whether it did (the library's own placeholder state is not the agent's).
    bool isAgentStateReceived();
    // The agent is taken as disconnected and the application told so; the
    // manager's tunnel wait ends.
    void reportDisconnected();
    // The agent did not come back: a connection attempt in progress cannot
    // go on without it and ends as failed (disconnected).
    void endRequestWithoutAgent();
    void exitNotice(std::string notice, int iReason);
    void sendDuplicateNotice();
    void sendOtherAppRegNotice(const std::string& strOtherAppType, bool bOtherAppIsPrincipalApp);
    bool suppressConnectionErrorPopups();
    bool suppressTerminateErrorPopup(int iTerminateReason);
    void requestConnect();
    bool isConnectRequestPending();
    void setConnectRequestPending(bool bPending);
    bool isTerminateRequestPending();
    void setTerminateRequestPending(bool bPending);
    // Holds credentials the user has given for that proxy: the agent's next
    // request for the same proxy server and realm is answered with them.
    void setProxy(ProxyIfc* proxy);
    // A copy of the held proxy, or null.
    std::unique_ptr<ProxyIfc> copyProxy();
    // The agent's proxy question is being put to the user: the proxy it is
    // about, whose credentials come only with the user's answer
    // (sendResponse). Until then no credentials are held for it.
    void openProxyPrompt(const ProxyIfc& proxy);
    // Whether the open proxy question is about that server and realm; a
    // request for it waits for the user's answer.
    bool isProxyPromptOpenFor(const std::string& server, const std::string& realm);
    // The user cancelled the question, or the answer could not reach the
    // agent: nothing is held for it, and the next request asks again.
    void closeProxyPrompt();
    // Whether the proxy is the server and realm an agent's request names.
    static bool isSameProxy(const ProxyIfc& proxy, const std::string& server, const std::string& realm);
    bool sendProxyPrompts(ConnectPromptInfo& prompt);
    // The application has become ready: a proxy question that came while it
    // was not is put to it now.
    void offerPendingProxyPrompt();
    bool isAgentRequestPending() const { return mb_AgentRequestPending; }
    void sendResponse(ConnectPromptInfo& prompt);
    void setActiveHost(const std::string& activeHost, ConnectProtocolType vpnProtocol, bool bActiveHostFriendlyName);
    void setHostSelection(const std::string& host);
    bool isHostSelectionRequestHeld();
    void startAHS(unsigned int uiReason);
    long forwardIPCMessage(CIpcMessage* pIpcMessage);

    static const std::string ms_CLI;
    static const std::string ms_GUI;
    static const std::string ms_MGMT;

private:
    // Adds the tunnel scope and queues the notice, under m_AgentIfcLock.
    long queuePreTunnelNotification(CNotifyAgentPreTunnelTlv& preTunnelTlv);
    // rbHostRead: the answer's host address was read (an answer without one
    // cannot be told to be for another host).
    long readConnectHostAnswer(CNotifyAgentPreTunnelTlv& rResponse, AGENT_NOTIFY_CONNECT_RESPONSE& rAnswer,
                               bool& rbHostRead);

    ClientHub& mo_ClientIfc;
    bool mb_ConnectedToAgent = false;
    bool mb_FullAgentConnection = false;
    bool mb_MgmtAgentConnection = false;
    std::atomic<bool> mb_IsGUI{false};
    // Written by the IPC thread, read by it and the client core.
    std::atomic<bool> mb_AgentRequestPending{false};
    bool mb_ConnectRequestPending = false;
    bool mb_TerminateRequestPending = false;
    std::unique_ptr<IAgentChannel> mp_ApiIpc;
    std::unique_ptr<ApiThread> m_pApiIpcThread;
    std::unique_ptr<CCEvent> mo_AgentConnectNotifyResponseEvent;
    std::unique_ptr<CCEvent> mp_AttachEvent;
    std::unique_ptr<CCEvent> m_pSSOTokenDecodeEvent;
    std::string m_decodedSSOToken;
    static CManualLock sm_SendAgentConnectLock;
    std::unique_ptr<ProxyIfc> mo_proxy;
    // The proxy of the agent's open question, without credentials.
    std::unique_ptr<ProxyIfc> mo_promptedProxy;
    CManualLock m_StateLock;
    CManualLock m_AgentIfcLock;
    // Serialises connect-host notices so each waiting caller matches its own answer.
    CManualLock m_ConnectNotifyLock;
    STATE m_CurrentState = STATE_UNDEFINED;
    uint64_t m_ConnectedReports = 0;
    // Set as a disconnect is queued; cleared once a state the agent reports
    // after it (other than Disconnecting, on the way down) was delivered.
    bool mb_DisconnectAwaited = false;
    VPNCON_SUBSTATE m_CurrentSubState = VCSS_NORMAL;
    VPNCON_SUBSTATE m_PreviousSubState = VCSS_NORMAL;
    STATE m_CurrentMgmtTunState = STATE_UNDEFINED;
    VPNCON_SUBSTATE m_CurrentMgmtTunSubState = VCSS_NORMAL;
    CONNECT_FAILURE_REASON m_ConnectFailureReason = CFR_NONE;
    AGENT_NOTIFY_CONNECT_RESPONSE m_agentNotifyConnectResponse;
    // The host of the connect-host notice being waited for; empty when none.
    std::string m_pendingConnectHost;
    bool mb_ConnectNotifyAwaited = false;
    bool mb_ConnectNotifyAbandoned = false;
};
