#pragma once
// The agent's side of the conversation, on top of the depot: the key
// exchange with every full or management client, and the answers to state,
// session-information, connect-host, start-parameter, preference and
// disconnect requests, as the scenario describes them. Runs on the depot's
// thread only.
#include <cstdint>
#include <set>
#include <vector>

#include "Common/IPC/CIpcDepot.h"
#include "Scenario.h"
#include "VpnTunnelScope.h"

class CIPCTLV;
class CStateTlv;

namespace agentsim {

class ReceiveLog;

class AgentSim : public IIpcDepotMessageCB, public IIpcDepotTrafficCB {
public:
    // The message types the stand-in serves: every type a client sends,
    // and the negotiation type for the registration callbacks.
    static const IPC_MESSAGE_TYPE_BITMAP kServedTypes;

    AgentSim(const Scenario& rScenario, ReceiveLog& rLog, CIpcDepot& rDepot);

    void OnIpcMessageReceivedAtDepot(CIpcMessage& rIpcMessage, bool bFromMasterApp, bool bFromUIApp,
                                     bool bFromMgmtApp, bool& rbRespondIncapable) override;
    void OnMasterAppRegistrationWithDepot(CMessageTypeBitmapTlv& rRequest) override;
    void OnMasterAppDeregistrationWithDepot() override;
    void OnMgmtAppRegistrationWithDepot(CMessageTypeBitmapTlv& rRequest) override;
    void OnMgmtAppDeregistrationWithDepot() override;
    void PopulateInfoForIPCNegotiation(uint32_t& ruiActiveClientPolicy) override;

    void OnClientFrame(uint32_t uiClientIndex, const CIpcMessage& rIpcMessage) override;
    void OnClientReadEnded(uint32_t uiClientIndex, STATUSCODE readStatus) override;

    // A becomeMalformed push was reached: the run drops the depot and goes on
    // in the malformed mode (done outside the depot's callbacks).
    bool becameMalformed() const { return m_bBecameMalformed; }

    // A SIGUSR1 came: the next push of onSignal goes out.
    void pushOnSignal();

private:
    size_t m_connectHostNotices = 0;  // connect-host notices answered or ignored so far
    void sendKeyExchange(VPN_TUNNEL_SCOPE scope, CIpcDepot::APP_FILTER filter);
    void acceptKeyExchangeAnswer(const CIpcMessage& rAnswer);
    void answerState(const CIpcMessage& rRequest);
    void answerSessionInfo(const CIpcMessage& rRequest);
    void answerConnectHost(const CIpcMessage& rRequest);
    void answerStartParameters(const CIpcMessage& rRequest);
    void answerPreferenceUpdate(const CIpcMessage& rRequest);
    void answerAck(const CIpcMessage& rRequest, IPC_MESSAGE_ID ackId, int value);
    void answerSsoToken(const CIpcMessage& rRequest);
    void runStates(const std::vector<uint32_t>& states);
    void sendPush(const PushSpec& push);
    STATUSCODE sendScep(const ScepPushSpec& spec);

    STATUSCODE fillState(CStateTlv& rState, uint32_t state) const;
    void sendState(uint32_t state);
    void sendSessionInfo(const CIpcMessage* pRequest);
    void sendStatistics();
    // Frames the message and writes it through the depot: a response to its
    // client, anything else to every client of its type that the filter
    // lets through.
    STATUSCODE send(const CIPCTLV& rMessage, CIpcDepot::APP_FILTER filter, const char* pWhat);

    const Scenario& m_scenario;
    ReceiveLog& m_log;
    CIpcDepot& m_depot;
    uint32_t m_uiCurrentState;
    // Clients (by return index) that have had a state answer.
    std::set<uint32_t> m_clientsAnswered;
    // The scenario's pushes go out once, before and after the first state answer.
    bool m_bPushedBefore = false;
    bool m_bPushedAfterConnectHost = false;
    size_t m_signalPushes = 0;  // pushes of onSignal sent so far
    bool m_bPushed = false;
    // The next push of afterFirstState: a push with awaitAnswer holds the
    // rest until the client answers a user-authentication request.
    size_t m_nextPush = 0;
    bool m_bBecameMalformed = false;
    void continuePushes();
};

}  // namespace agentsim
