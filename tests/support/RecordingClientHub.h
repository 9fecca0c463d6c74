#pragma once
// A client hub that records what the library's workers (the agent facade,
// the IPC thread, the connection manager and its sequence, the enrollment
// client) hand the client, for tests of each. It stands for the core itself,
// so none of the application's callbacks is ever delivered through it. Answers to the facade's questions (service
// ready, operating modes, network states) are settable; every record is
// taken under one lock, since the IPC thread writes while the test reads.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/NeutralClientHub.h"

namespace testsupport {

class RecordingClientHub : public NeutralClientHub {
public:
    struct Notice {
        std::string text;
        MessageType type;
        bool clearLast;
        bool sensitive = false;
    };
    struct StateChange {
        VPNState state;
        VPNState previous;
        VPNSubState subState;
        bool initial;
    };
    struct Exit {
        std::string text;
        int code;
    };
    struct Prompt {
        ConnectPromptType type;
        std::vector<std::string> fieldNames;
        bool agentRequest;
    };
    struct Hint {
        WMHint hint;
        WMHintReason reason;
    };
    struct NetworkUpdate {
        NETENV_STATE netEnv;
        bool updateUI;
    };
    struct ActiveHost {
        std::string host;
        ConnectProtocolType protocol;
        bool friendly;
    };


    bool handleIpcMessage(CIpcMessage* pIpcMessage) override;
    void notice(const std::string& text, MessageType type, bool clearLast, bool, bool, bool) override;
    void notice(const MsgWithArg& message, MessageType type, bool clearLast, bool, bool, bool) override;
    void ExitNotice(const std::string& text, int rc) override;
    void setUserPrompt(const ConnectPromptInfo& prompt) override;
    void setWMHint(WMHint hint, WMHintReason reason) override;
    bool connect(const std::string& host, unsigned int origin) override;
    std::string getDefaultHostName() override { return "default.example"; }
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override { return VPN_TUNNEL_SCOPE_USER; }
    void setStats(const VPNStats& stats) override;
    void initState(VPNState state, VPNState previous, VPNSubState subState) override;
    void setState(VPNState state, VPNState previous, VPNSubState subState, bool, bool) override;
    VPNState getCurrentState() override;
    void setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType, bool, bool updateUI) override;
    NETENV_STATE getCurrentNetEnvState() override;
    NETCTRL_STATE getCurrentNetCtrlState() override;
    NETWORK_TYPE getCurrentNetType() override;
    bool isConnectRequestActive() override { return connectRequestActive; }
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendly) override;
    void startAHS(unsigned int reason, const ProxyIfc& proxy) override;
    bool isAHSHasRun() override { return true; }
    bool IsAHSCachingRestricted() override { return false; }
    bool isVPNServiceReady() override { return serviceReady; }
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return suppressPopups; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    bool isOperatingMode(OperatingMode mode) override { return (modes.load() & mode) != 0; }
    void setOperatingMode(OperatingMode mode) override { modes |= mode; }
    void unsetOperatingMode(OperatingMode mode) override { modes &= ~static_cast<uint32_t>(mode); }
    void activateConnectMgrTunnelInitiationCompletionEvent() override { ++tunnelWaitReleases; }
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}

    // Copies of the records.
    std::vector<Notice> notices() const;
    std::vector<StateChange> states() const;
    std::vector<Exit> exits() const;
    std::vector<Prompt> prompts() const;
    std::vector<Hint> hints() const;
    std::vector<ActiveHost> activeHosts() const;
    std::vector<NetworkUpdate> networkUpdates() const;
    std::vector<unsigned int> ahsReasons() const;
    std::vector<int> forwardedIds() const;
    std::vector<VPNStats> deliveredStats() const;
    std::vector<std::string> connects() const;
    // Whether a notice with exactly this text was posted, and how often.
    size_t noticeCount(const std::string& text) const;

    // Waits (polling, the time fitted to the build) until the condition
    // holds; whether it did.
    bool waitFor(const std::function<bool()>& condition, unsigned int timeoutMs = 20000) const;

    std::atomic<bool> serviceReady{true};
    std::atomic<bool> suppressPopups{false};
    std::atomic<bool> connectRequestActive{false};
    std::atomic<bool> handleForwarded{true};
    std::atomic<uint32_t> modes{0};
    std::atomic<int> tunnelWaitReleases{0};

private:
    mutable std::mutex m_mutex;
    VPNState m_state = UNKNOWN;
    NETENV_STATE m_netEnv = static_cast<NETENV_STATE>(0);
    NETCTRL_STATE m_netCtrl = NCS_UNRESTRICTED;
    NETWORK_TYPE m_netType = NT_UNDEFINED;
    std::vector<Notice> m_notices;
    std::vector<StateChange> m_states;
    std::vector<Exit> m_exits;
    std::vector<Prompt> m_prompts;
    std::vector<Hint> m_hints;
    std::vector<ActiveHost> m_activeHosts;
    std::vector<NetworkUpdate> m_networkUpdates;
    std::vector<unsigned int> m_ahsReasons;
    std::vector<int> m_forwardedIds;
    std::vector<VPNStats> m_stats;
    std::vector<std::string> m_connects;
};

}  // namespace testsupport
