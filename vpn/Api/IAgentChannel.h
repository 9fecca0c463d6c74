#pragma once
// What the agent facade (AgentIfc) asks of its channel to the local agent:
// the body of the IPC thread it owns and runs (ApiIpc), the outbound
// messages, the agent's held requests it answers, and the statistics. The
// facade knows the channel by this alone; the channel reports upward into
// the facade. Threads and locks are the channel's, as ApiIpc.h describes.
#include <string>

#include "Api/ApiThread.h"
#include "Api/VPNStats.h"
#include "IpcMessageIds.h"

class AgentIfc;
class CIpcMessage;
class CNotifyAgentPreTunnelTlv;
class CStartParameters;

class IAgentChannel : public ApiRunnable {
public:
    // A new channel reporting to agentIfc, owned by the caller; status is 0
    // or why it could not be set up (the channel is made all the same).
    static IAgentChannel* create(long& status, AgentIfc* agentIfc, bool usingFips);

    ~IAgentChannel() override = default;

    // On the attaching thread, before the thread starts.
    virtual void initialize(const std::string& appType, bool requestFullCapabilities, bool requestMgmtCapabilities,
                            unsigned int uiAppOperatingMode) = 0;
    // Any thread; wakes the IPC thread.
    virtual void setTerminating(bool bTerminate) = 0;
    // Any thread, before the channel ends: the closing frame still goes out,
    // but the agent's own close is not waited for. For an application told
    // to stop, which must not wait on an agent that no longer reads.
    virtual void closeWithoutWaiting() = 0;
    virtual bool IsIpcConnected() const = 0;
    // Whether the agent's first state on the present link was taken.
    virtual bool isInitialStateReceived() const = 0;

    // ---- outbound (any thread; none waits for the agent)
    virtual bool requestPreferenceUpdate() = 0;
    virtual bool sendCommand(IPC_MESSAGE_ID messageId) = 0;
    virtual bool sendStartParams(CStartParameters& startParamTLV) = 0;
    virtual long SendIpcMessageToAgent(CIpcMessage& rIpcMessage) = 0;
    virtual long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& preTunnelTlv) = 0;

    // ---- the agent's held requests
    virtual void setHostSelection(const std::string& tstrHostAddress) = 0;
    // Whether the agent has asked for a host selection (its request is held
    // for the answer).
    virtual bool isHostSelectionRequestHeld() = 0;
    virtual void processProxyAuth() = 0;
    // Any thread: the application has become ready, so a prompt of the
    // agent's that the IPC thread still holds is offered on its next turn.
    virtual void offerHeldPrompt() = 0;

    // ---- statistics (any thread)
    virtual VPNStats getStats() = 0;
    virtual bool exportStats(std::string tstrFilePath) = 0;
};
