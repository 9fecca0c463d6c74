#pragma once
// The client interface: what an application derives from to use the library,
// and the hub through which the library's own workers (the IPC thread and the
// agent facade among them) post states, notices, prompts and statistics and
// read the client's modes. The core behind it keeps every decision; the agent
// facade reaches the application only through these operations.
//
// The operations are virtual so that the core can be replaced by a recording
// double in tests of the facade and the IPC thread.
#include <string>

#include "AgentStateTypes.h"
#include "Api/ClientIfcTypes.h"
#include "Api/Prompt/PromptTypes.h"
#include "ProtocolTypes.h"
#include "VpnTunnelScope.h"

class CIpcMessage;
class ConnectPromptInfo;
class MsgWithArg;
class ProxyIfc;
class VPNStats;

class ClientIfcBase {
public:
    virtual ~ClientIfcBase() = default;

    ClientIfcBase(const ClientIfcBase&) = delete;
    ClientIfcBase& operator=(const ClientIfcBase&) = delete;

    // An IPC message the IPC thread does not handle itself; true when handled.
    // The message stays the caller's.
    virtual bool handleIpcMessage(CIpcMessage* pIpcMessage) = 0;

    virtual void notice(const std::string& tstrNotice, MessageType msgType, bool bClearLastMsg, bool bForce,
                        bool bStateMsg, bool bSensitiveMsg) = 0;
    virtual void notice(const MsgWithArg& msgWArg, MessageType msgType, bool bClearLastMsg, bool bForce,
                        bool bStateMsg, bool bSensitiveMsg) = 0;
    virtual void ExitNotice(const std::string& tstrNotice, int rc) = 0;
    virtual void setUserPrompt(const ConnectPromptInfo& connectPromptInfo) = 0;
    virtual void setWMHint(WMHint hint, WMHintReason hintReason) = 0;

    // origin is a ConnectOrigin.
    virtual bool connect(std::string host, unsigned int origin) = 0;
    virtual std::string getDefaultHostName() = 0;
    virtual VPN_TUNNEL_SCOPE getVpnTunnelScope() = 0;
    virtual void setStats(const VPNStats& stats) = 0;

    virtual void initState(VPNState state, VPNState previousState, VPNSubState subState) = 0;
    virtual void setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                          bool bOnlyUpdateUI) = 0;
    virtual VPNState getCurrentState() = 0;
    // The display text of a state; connected and reconnecting may name the
    // host and mention a pending session expiry.
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnvState,
                                    const std::string& tstrConnectedHost);

    virtual void setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                                  bool bQVBrowserForCPRemediation, bool bUpdateUI) = 0;
    virtual NETENV_STATE getCurrentNetEnvState() = 0;
    virtual NETCTRL_STATE getCurrentNetCtrlState() = 0;
    virtual NETWORK_TYPE getCurrentNetType() = 0;

    virtual bool isConnectRequestActive() = 0;
    virtual void deliverActiveHost(const std::string& activeHost, ConnectProtocolType vpnProtocol,
                                   bool bActiveHostFriendlyName) = 0;
    virtual void startAHS(const unsigned int uiReason, const ProxyIfc& proxy) = 0;
    virtual bool isAHSHasRun() = 0;
    virtual bool IsAHSCachingRestricted() = 0;
    virtual bool isVPNServiceReady() = 0;
    virtual bool isStandaloneConnection() = 0;
    virtual bool suppressConnectionErrorPopups() = 0;
    virtual bool isLastConnectType(const ConnectPromptType connPromptType) = 0;
    virtual bool CanRemediateCaptivePortal() = 0;

    virtual bool isOperatingMode(OperatingMode opMode) = 0;
    virtual void setOperatingMode(OperatingMode opMode) = 0;
    virtual void unsetOperatingMode(OperatingMode opMode) = 0;

    // Ends the connection manager's wait for its tunnel.
    virtual void activateConnectMgrTunnelInitiationCompletionEvent() = 0;
    virtual void setExternalSSOLogoutUrlFromAgent(const std::string& logoutUrl) = 0;

protected:
    ClientIfcBase() = default;
};
