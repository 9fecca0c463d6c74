#include "Api/SCEPIfc.h"

#include "Common/Logging/CAppLog.h"

SCEPIfc::SCEPIfc(ClientIfcBase& clientIfc, AgentIfc& agentIfc) : m_clientIfc(clientIfc), m_agentIfc(agentIfc) {}

SCEPIfc::~SCEPIfc() = default;

long SCEPIfc::ProcessIpcMessage(CIpcMessage* pIpcMessage)
{
    if (pIpcMessage == nullptr) {
        CAPPLOG_ERROR_RC("SCEPIfc::ProcessIpcMessage", SCEPIFC_ERROR_BAD_IPC_MESSAGE);
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_uiHandled;
    }
    CAPPLOG_ERROR_RC("SCEPIfc::ProcessIpcMessage", SCEPIFC_ERROR_NOT_IMPLEMENTED);
    return SCEPIFC_ERROR_NOT_IMPLEMENTED;
}

long SCEPIfc::ProcessSCEPInfoFromPrompt(ConnectPromptInfo&)
{
    CAPPLOG_ERROR_RC("SCEPIfc::ProcessSCEPInfoFromPrompt", SCEPIFC_ERROR_NOT_IMPLEMENTED);
    return SCEPIFC_ERROR_NOT_IMPLEMENTED;
}

long SCEPIfc::ProcessImportCert(bool)
{
    CAPPLOG_ERROR_RC("SCEPIfc::ProcessImportCert", SCEPIFC_ERROR_NOT_IMPLEMENTED);
    return SCEPIFC_ERROR_NOT_IMPLEMENTED;
}

long SCEPIfc::InformAgentLegacyRequest(std::string&)
{
    CAPPLOG_ERROR_RC("SCEPIfc::InformAgentLegacyRequest", SCEPIFC_ERROR_NOT_IMPLEMENTED);
    return SCEPIFC_ERROR_NOT_IMPLEMENTED;
}

size_t SCEPIfc::handledMessages()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_uiHandled;
}
