#pragma once
// The client side of agent-driven certificate enrollment, as far as the
// client core uses it today: created idle with the core, handed the agent's
// enrollment messages. It records what it is handed and answers that the
// enrollment itself is not implemented yet.
#include <mutex>
#include <string>
#include <vector>

#include "StatusCode.h"
#include "errors/SCEPIFCErrors.h"

class AgentIfc;
class CIpcMessage;
class ClientIfcBase;
class ConnectPromptInfo;

class SCEPIfc {
public:
    SCEPIfc(ClientIfcBase& clientIfc, AgentIfc& agentIfc);
    virtual ~SCEPIfc();

    SCEPIfc(const SCEPIfc&) = delete;
    SCEPIfc& operator=(const SCEPIfc&) = delete;

    // SCEPIFC_ERROR_BAD_IPC_MESSAGE for none; else not implemented (logged).
    long ProcessIpcMessage(CIpcMessage* pIpcMessage);
    long ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt);
    long ProcessImportCert(bool bImport);
    // Tells the agent that legacy automatic enrollment should run for the
    // connection to the host: 0, the failed step's status, or
    // SCEPIFC_ERROR_BAD_IPC_MESSAGE when the agent is not connected.
    long InformAgentLegacyRequest(std::string& host);

    // How many messages it was handed.
    size_t handledMessages();

private:
    ClientIfcBase& m_clientIfc;
    AgentIfc& m_agentIfc;
    std::mutex m_mutex;
    size_t m_uiHandled = 0;
};
