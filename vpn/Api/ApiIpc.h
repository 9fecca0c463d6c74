#pragma once
// The client library's channel to the local agent and the body of the IPC
// thread; the agent facade owns it through IAgentChannel. The thread
// connects to the agent, negotiates the message types, completes the key
// exchange, asks for the state, then serves the API execution context:
// every socket read and write, every transport callback, both timers and
// both events run on it and nowhere else. When the agent goes away it tears
// the transport down and re-attaches with back-off.
//
// Other threads only build a message and hand it over (sendIpcMessage):
// from then on the send queue owns it on every path, so a caller never
// releases a message it handed over. Transport callbacks never tear the
// transport down themselves; they record a deferred action the loop carries
// out after the turn.
//
// Locks: m_ApiIpcLock guards the terminating flag, the deferred action, the
// send queue and the negotiation settings; m_HeldRequestLock the agent's held
// proxy and host-selection requests and the pending prompt set, which the
// IPC thread replaces and callers' threads read. Neither is held across a
// call into the facade, a transport operation or a wait.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>

#include "Api/ApiThread.h"
#include "Api/ClientIfcTypes.h"
#include "Api/IAgentChannel.h"
#include "Api/OwnedIpcMessage.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/VPNStats.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Base/CManualLock.h"
#include "Common/Event/CTimer.h"
#include "IIpcTransportCB.h"
#include "IpcMessageIds.h"
#include "StatusCode.h"
#include "VpnSessionState.h"
#include "errors/APIIPCErrors.h"

class AgentIfc;
class CApiCommandTlv;
class CCEvent;
class CIpcTransport;
class CNotifyAgentPreTunnelTlv;
class CProxyAuthentication;
class CSingletonObfuscationMgr;
class CStartParameters;
class CStateTlv;
class ProxyIfc;

class ApiIpc : public IIpcTransportCB, public IAgentChannel, public ITimerCB {
public:
    enum DeferredIpcCallbackAction {
        DICA_LAISSEZ_FAIRE = 0,
        DICA_REINITIALIZE_IPC = 1,
        DICA_TERMINATE_IPC = 2,
    };
    enum TimerId {
        TerminateTimer = 0,
        InitIpcTimer = 1,
        // The session's data asked for at a connected state have not come.
        SessionInfoTimer = 2,
    };

    // Message-type bitmaps of the negotiation.
    static const uint32_t FULL_CAPABILITIES_BITMAP = 5405;
    static const uint32_t MGMT_CAPABILITIES_BITMAP = 7449;
    static const uint32_t UI_ONLY_BITMAP = 1305;

    ApiIpc(long& status, AgentIfc* agentIfc, bool usingFips);
    ~ApiIpc() override;
    ApiIpc(const ApiIpc&) = delete;
    ApiIpc& operator=(const ApiIpc&) = delete;

    // On the attaching thread, before the thread starts.
    void initialize(const std::string& appType, bool requestFullCapabilities, bool requestMgmtCapabilities,
                    unsigned int uiAppOperatingMode) override;
    void run() override;

    // Any thread; wakes the IPC thread.
    void setTerminating(bool bTerminate) override;
    void closeWithoutWaiting() override;
    bool isTerminating();
    bool IsIpcConnected() const override { return mb_IpcConnected; }
    bool isInitialStateReceived() const override { return mb_InitialStateReceived; }

    // ---- transport and timer callbacks (IPC thread)
    void OnIpcMessageReceived(long readStatus, CIpcMessage* pIpcMessage, void* context) override;
    void OnNegotiateMessageTypesComplete(long responseStatus, unsigned int messageTypeBitmap,
                                         std::string& applicationName, unsigned int uiActiveClientPolicy,
                                         unsigned int uiNumSameAppName, void* context) override;
    void OnOtherApplicationNegotiation(unsigned int messageTypeBitmap, std::string& otherApplicationName,
                                       void* context) override;
    void OnTimerExpired(void* context, uint64_t ulTimerUserContext) override;

    // ---- outbound (any thread; none waits for the agent)
    // Hands the message to the send queue, which owns it from now on: it is
    // written, or dropped and destroyed, whatever this returns. False when it
    // could not be queued or the IPC thread could not be signalled.
    bool sendIpcMessage(CIpcMessage* pIpcMessage);
    static void eventCallbackHandler(void* ptrVal, int longVal);
    void sendIpcCallbackHandler();
    bool requestCurrentState();
    bool requestSessionInfo();
    bool requestPreferenceUpdate() override;
    bool sendCommand(IPC_MESSAGE_ID messageId) override;
    void setHostSelection(const std::string& tstrHostAddress) override;
    // Whether the agent has asked for a host selection (its request is held
    // for the answer).
    bool isHostSelectionRequestHeld() override;
    // Answers proxyIpc (or the held proxy request) with the proxy's protected credentials.
    void sendProxyData(ProxyIfc* proxyData, CProxyAuthentication* proxyIpc);
    void processProxyAuth() override;
    void offerHeldPrompt() override;
    bool sendStartParams(CStartParameters& startParamTLV) override;
    long SendIpcMessageToAgent(CIpcMessage& rIpcMessage) override;
    long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& preTunnelTlv) override;

    // ---- statistics (any thread)
    VPNStats getStats() override;
    bool exportStats(std::string tstrFilePath) override;

private:
    // ---- lifecycle (IPC thread)
    long initiateAgentConnection(bool bFirstAttempt);
    long connectToAgent();
    long closedBeforeEstablished();
    long initIpc();
    void terminateIpc();
    // Writes (or, without a link, drops) what is still queued as the loop ends.
    void writeWhatIsQueued();
    long startInitIpcTimer();
    long nestedEventWaitAndTimerCheck();
    long processDeferredIpcCallbackAction();
    // What a turn of the loop carries out after its wait: a terminate notice
    // held by an order, a held proxy prompt, the deferred action.
    void processPendingWork();
    void setDeferredIpcCallbackAction(DeferredIpcCallbackAction action);
    DeferredIpcCallbackAction getAndResetDeferredIpcCallbackAction();
    long sendTerminationNotice(unsigned long ulTerminateDelayLimitMS, const std::string& tstrTerminateNotice,
                               MessageType type, int iTerminateReason);
    void processKeyExchange(CIpcMessage* pIpcMessage);
    uint32_t messageTypeBitmap();

    // ---- inbound (IPC thread)
    void processAck(CIpcMessage* pIpcMessage);
    // True when the frame moved the tunnel state: the first state, or one
    // other than the state before. taken: the frame's state was read.
    bool processStateTlv(std::shared_ptr<CStateTlv>& spStateTlv, bool& taken);
    bool isValidStateTransition(STATE currentState, STATE newState, VPNCON_SUBSTATE currentSubState,
                                VPNCON_SUBSTATE newSubState, NETENV_STATE newNetEnvState);
    void processSessionInfo(CIpcMessage* pIpcMessage);
    void processVpnStatus(CIpcMessage* pIpcMessage);
    void processConnectFailure(CIpcMessage* pIpcMessage);
    void processUserMessage(CIpcMessage* pIpcMessage);
    void processTerminate(CIpcMessage* pIpcMessage);
    void processProxyAuth(CIpcMessage* pIpcMessage);
    void processLocalLan(CIpcMessage* pIpcMessage);
    void processInitiateVpn(CIpcMessage* pIpcMessage);
    void processHostSelection(CIpcMessage* pIpcMessage);
    void processNotifyConnectHost(CIpcMessage* pIpcMessage);
    void processDecodeSSOTokenResponse(CIpcMessage* pIpcMessage);
    long forwardIPCMessage(CIpcMessage* pIpcMessage);

    // Frames the message and hands it over; the log text names the request.
    bool frameAndSend(const class CIPCTLV& rMessage, const char* pFrameName, const char* pSendFailure);

    CInstanceSmartPtr<CExecutionContext> m_ispExecutionContext;
    std::unique_ptr<CIpcTransport> m_upIpcTransport;
    std::deque<OwnedIpcMessage> m_IpcMsgQueue;
    std::atomic<bool> mb_IpcConnected{false};
    bool mb_AgentResponded = false;
    bool mb_ObfuscationKeysExchanged = false;
    bool mb_AgentKeyRefused = false;  // the agent's key exchange failed: attach fails at once
    // Read by the client core on the IPC thread's own calls into it.
    std::atomic<bool> mb_InitialStateReceived{false};
    bool mb_RequestedSessionInfo = false;
    // Start parameters went out and the agent has not answered them with a
    // state yet: its Disconnected then ends the start even when it repeats
    // the state before. Set by the connection manager's thread.
    std::atomic<bool> mb_StartAnswerAwaited{false};
    bool mb_UsingFIPS = false;
    bool mb_Terminating = false;
    std::atomic<bool> mb_CloseWithoutWaiting{false};
    bool mb_SendTerminateNoticePending = false;
    bool m_bAgentStopped = false;
    bool m_bHasBeenConnectedToAgent = false;
    std::string m_tstrTerminateNotice;
    MessageType m_TerminateNoticeType = MsgType_Info;
    uint64_t mul_TerminateDelayLimitMS = 0;
    int32_t mi_TerminateReason = 0;
    time_t m_stIpcOutageStartTimeSec = 0;  // monotonic seconds
    uint32_t m_uiAttachAttemptCount = 0;
    uint32_t mui_AppOperatingMode = 0;
    uint32_t m_MessageTypeBitmap = 0;
    AgentIfc* mo_AgentIfc;
    VPNStats mo_VPNStats;
    std::unique_ptr<CProxyAuthentication> m_upProxyAuthentication;
    std::string ms_CurrentHost;
    std::string ms_AppType;
    std::unique_ptr<CCEvent> m_upSendIpcEvent;
    std::unique_ptr<CCEvent> m_upWakeIpcThreadEvent;
    std::unique_ptr<CTimer> m_upTerminateTimer;
    std::unique_ptr<CTimer> m_upInitIpcTimer;
    std::unique_ptr<CTimer> m_upSessionInfoTimer;
    std::unique_ptr<CApiCommandTlv> m_upReqHostSelectionTlv;
    CInstanceSmartPtr<CSingletonObfuscationMgr> m_ispObfuscationMgr;
    ConnectPromptInfo m_PendingConnectPrompt;
    CManualLock m_ApiIpcLock;
    CManualLock m_HeldRequestLock;
    DeferredIpcCallbackAction m_deferredIpcCallbackAction = DICA_LAISSEZ_FAIRE;
};
