/*
 * Fixed answers stand in for a whole client: reports have empty bodies and questions return
 * constants, with no fields added to hold anything in between. Calls therefore do not influence
 * each other and may come in any order; after setState(), getCurrentState() still says UNKNOWN. A
 * double that needs a setter to show in its getter must override both and keep the value itself.
 */
#pragma once
// A client hub that answers every question with the value a client without
// any state would give and ignores every report: the base of the doubles
// that stand in for the client core under a worker (the connection manager,
// the agent facade, the enrollment client, the event manager); a double
// overrides what it records or sets.
#include <list>
#include <string>
#include <vector>

#include "Api/ClientHub.h"
#include "Api/Prompt/ConnectPromptInfo.h"

namespace testsupport {

// Each method is marked override, so a signature changed in ClientHub stops the build here instead
// of quietly leaving a method that is no longer called.
class NeutralClientHub : public ClientHub {
public:
    NeutralClientHub() = default;
    virtual ~NeutralClientHub() = default;

    // A double that overrides only one notice() hides the other overload for calls made through
    // the double's own type; calls through ClientHub still reach both.
    void notice(const std::string&, MessageType, bool, bool, bool, bool) override {}
    void notice(const MsgWithArg&, MessageType, bool, bool, bool, bool) override {}
    void ExitNotice(const std::string&, int) override {}
    void setWMHint(WMHint, WMHintReason) override {}

    // Stays false for every mode, even one just passed to setOperatingMode().
    bool isOperatingMode(OperatingMode) override { return false; }
    void setOperatingMode(OperatingMode) override {}
    void unsetOperatingMode(OperatingMode) override {}
    void refreshOperatingModeForCurrentNetStates() override {}
    bool isUsingEventModel() override { return true; }
    // True, unlike most yes-or-no answers here: code that asks is told the event model has shut
    // down. A double for code that must keep running needs to override this.
    bool isEventShutdown() override { return true; }
    bool isVPNServiceReady() override { return false; }

    VPNState getCurrentState() override { return UNKNOWN; }
    VPNSubState getCurrentSubState() override { return VPNSS_NORMAL; }
    void initState(VPNState, VPNState, VPNSubState) override {}
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    void setNetworkStates(NETENV_STATE, NETCTRL_STATE, NETWORK_TYPE, bool, bool) override {}
    // The network answers agree with one another: accessible, unrestricted, no captive portal
    // message and nothing to remediate. A double that simulates a portal should change them
    // together.
    NETENV_STATE getCurrentNetEnvState() override { return NES_NETWORK_ACCESSIBLE; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return NCS_UNRESTRICTED; }
    NETWORK_TYPE getCurrentNetType() override { return NT_UNDEFINED; }
    std::string getCaptivePortalDetectedMsg() override { return std::string(); }
    bool CanRemediateCaptivePortal() override { return false; }
    void setStats(const VPNStats&) override {}
    void setLastVpnError(VPNError) override {}

    void setUserPrompt(const ConnectPromptInfo&) override {}
    void sendSSoLogoutPrompt(const ConnectPromptInfo&) override {}
    // A new prompt is built for each call, so changes a caller makes to the returned object are
    // not seen by the next call.
    ConnectPromptInfo getConnectPromptInfo() override { return ConnectPromptInfo(std::string()); }
    bool isConnectPromptCanceled() override { return false; }
    void resetConnectPromptPasswordData() override {}
    // The prompt comes in by reference and is left exactly as the caller filled it.
    void insertStateToConnectPrompt(ConnectPromptInfo&) override {}
    void setProxyAuthPrompts(ProxyIfc*, const std::string&) override {}

    void setBanner(const std::string&) override {}
    void setPreConnectReminder(const std::string&) override {}
    void setCertBlocked(const std::string&) override {}
    void setCertWarning(const std::string&, const std::list<std::string>&, bool) override {}
    // Read this together with isUserResponseSet(): both being false means no answer was given, not
    // a refusal. To simulate a user who accepts, override both.
    bool getUserResponse() override { return false; }
    bool isUserResponseSet() override { return false; }
    bool getCertImportResponse() override { return false; }
    // The pointer is neither stored nor freed, so the certificate remains the caller's concern.
    void setEnrollClientCert(CertObj*) override {}
    void linuxCertImportWarnUser() override {}
    void linuxCertImportWarnUserResponse(bool) override {}

    // False is returned without starting anything, and isConnectRequestActive() stays false as
    // well. A test of a successful connect has to override at least this method.
    bool connect(const std::string&, unsigned int) override { return false; }
    void disconnect() override {}
    bool isConnectRequestActive() override { return false; }
    std::string getConnectHost() override { return std::string(); }
    std::string getDefaultHostName() override { return std::string(); }
    void setDefaultHost(std::string&) override {}
    std::string getMgmtTunnelHostname() override { return std::string(); }
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override { return VPN_TUNNEL_SCOPE_USER; }
    void setStandaloneConnection(bool) override {}
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    // Nothing is stored and false is returned, so a caller that checks the result takes its
    // failure path.
    bool savePreferences() override { return false; }
    // Stays 0 whatever time resetLastDisconnectTime() was given.
    time_t getLastDisconnectTime() override { return 0; }
    void resetLastDisconnectTime(time_t) override {}

    // The frame is not read, kept or destroyed here; a double that takes it over must settle who
    // releases it.
    bool handleIpcMessage(CIpcMessage*) override { return false; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override {}
    void dropConnectAttemptEvents() override {}
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    // Endings are dropped without a trace, so a test that checks an outcome must record it in an
    // override of this method or of agentEnding().
    void endRequests(RequestOutcome, const std::string&) override {}
    void agentEnding(RequestOutcome, const std::string&, bool) override {}
    bool isConnectAttemptUnderWay() override { return false; }
    bool isStartHandedOn() override { return false; }
    void sessionInfoSettled() override {}
    void agentStateReceived() override {}

    void startAHS(unsigned int, const ProxyIfc&) override {}
    void AHSSelectedHost(unsigned int, const std::vector<std::string>&, long, const std::string&) override {}
    // Consistent with the empty host list below: startAHS() does nothing, so no run is ever
    // reported.
    bool isAHSHasRun() override { return false; }
    bool IsAHSCachingRestricted() override { return false; }
    std::vector<std::string> getAHSHostList() override { return std::vector<std::string>(); }
};

}  // namespace testsupport
