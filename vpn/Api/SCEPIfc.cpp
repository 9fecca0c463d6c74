#include "Api/SCEPIfc.h"

#include "Api/AgentIfc.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/NotifyAgentTlv.h"
#include "IpcMessageIds.h"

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

long SCEPIfc::InformAgentLegacyRequest(std::string& host)
{
    if (!m_agentIfc.isConnectedToAgent()) {
        CAPPLOG_ERROR_RC("AgentIfc::isConnectedToAgent", SCEPIFC_ERROR_BAD_IPC_MESSAGE);
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    long status = 0;
    NotifyAgentTlv notice(status, MESSAGE_ID_NAAT_SCEP_INITIATE);
    CAPPLOG_RETURN_IF_FAILED("NotifyAgentTlv", status);
    CAPPLOG_RETURN_IF_FAILED("NotifyAgentTlv::SetSCEPHostUrl", notice.SetSCEPHostUrl(host));
    CIpcMessage* frame = nullptr;
    CAPPLOG_RETURN_IF_FAILED("NotifyAgentTlv::getIpcMessage", notice.getIpcMessage(frame));
    status = m_agentIfc.SendIpcMessageToAgent(*frame);
    frame->destroyIpcMessage();
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::SendIpcMessageToAgent", status);
    }
    return status;
}

size_t SCEPIfc::handledMessages()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_uiHandled;
}
