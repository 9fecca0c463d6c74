// The enrollment client's dispatch of the agent's messages, its progress
// display and its replies.
#include "Api/SCEPIfc.h"

#include <openssl/crypto.h>

#include "Api/AgentIfc.h"
#include "Api/ClientHub.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/NotifyAgentTlv.h"
#include "Common/i18n/MsgCatalog.h"
#include "IpcMessageIds.h"

const std::string SCEPIfc::ChallengePWTag = "challengepw";
const std::string SCEPIfc::CertStorePWTag = "certstorepw";

namespace {

// What the agent's PKCS#12 is protected with; the agent speaks it.
const char* const kAgentP12Password = "Hx4mq";

std::string translated(const char* english)
{
    std::string text;
    MsgCatalog::getMessage(english, text);
    return text;
}

}  // namespace

SCEPIfc::SCEPIfc(ClientHub& clientIfc, AgentIfc& agentIfc)
    : m_clientIfcBase(clientIfc), m_agentIfc(agentIfc), m_tstrP12Pass(kAgentP12Password)
{
}

// A reply still pending is dropped here without being sent.
SCEPIfc::~SCEPIfc()
{
    m_pSCEPTlvRsp.reset();
    wipeImport();
}

// OPENSSL_cleanse is used because a plain memset before the memory is given up may be optimised
// away. It has to run before clear(), after which the size is 0 and there would be nothing left to
// overwrite.
void SCEPIfc::wipeImport()
{
    if (!m_vP12.empty()) {
        OPENSSL_cleanse(m_vP12.data(), m_vP12.size());
    }
    m_vP12.clear();
}

// Only queues the call. runClientCalls makes it later, once the entry point has let go of m_mutex,
// so that client code which blocks or waits for another thread does not hold up the enrollment
// state.
void SCEPIfc::toClient(std::function<void(ClientHub&)> call) { m_clientCalls.push_back(std::move(call)); }

// The text is translated now and captured by value, as the queued call outlives this function.
void SCEPIfc::notify(const char* english, MessageType type)
{
    const std::string text = translated(english);
    toClient([text, type](ClientHub& client) { client.notice(text, type, false, false, false, false); });
}

// Takes the whole queue under the mutex and runs it without the mutex, in the order queued. The
// loop goes round again because a call may itself queue more, and it ends only when a swap brings
// back nothing.
void SCEPIfc::runClientCalls()
{
    for (;;) {
        std::vector<std::function<void(ClientHub&)>> calls;
        {
            std::lock_guard<std::recursive_mutex> guard(m_mutex);
            calls.swap(m_clientCalls);
        }
        if (calls.empty()) {
            return;
        }
        for (auto& call : calls) {
            call(m_clientIfcBase);
        }
    }
}

// The inner block matters: it releases the mutex before the queued client calls run. They run on
// failure too, since a failing handler may already have queued something. The other public entry
// points follow the same pattern around their lower-case counterparts.
long SCEPIfc::ProcessIpcMessage(CIpcMessage* pIpcMessage)
{
    long status = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        status = processIpcMessage(pIpcMessage);
    }
    runClientCalls();
    return status;
}

long SCEPIfc::ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt)
{
    long status = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        status = processSCEPInfoFromPrompt(prompt);
    }
    runClientCalls();
    return status;
}

long SCEPIfc::ProcessImportCert(bool bImport)
{
    long status = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        status = processImportCert(bImport);
    }
    runClientCalls();
    return status;
}

long SCEPIfc::processIpcMessage(CIpcMessage* pIpcMessage)
{
    if (pIpcMessage == nullptr || pIpcMessage->m_uiMessageID != MESSAGE_ID_SCEP) {
        CAPPLOG_ERROR_RC("SCEPIfc::ProcessIpcMessage", SCEPIFC_ERROR_BAD_IPC_MESSAGE);
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    m_bReqFromTLV = true;
    long status = 0;
    SCEPTlv request(status, *pIpcMessage, MESSAGE_ID_SCEP);
    // The constructor reports failure through status, so this check must come before the request
    // is read.
    CAPPLOG_RETURN_IF_FAILED("SCEPTlv", status);
    SCEP_TLV_TYPE kind = SCEP_TLV_UNKNOWN;
    CAPPLOG_RETURN_IF_FAILED("SCEPTlv::GetMessageType", request.GetMessageType(kind));
    // One question at a time: the pending reply belongs to a request that
    // still waits for the user, and replacing it would leave that request
    // without an answer. The newcomer is refused instead.
    if ((kind == SCEP_TLV_INFO_REQUEST || kind == SCEP_TLV_IMPORT_P12) && m_pSCEPTlvRsp != nullptr) {
        CAPPLOG_RETURN_IF_FAILED("SCEPIfc::refuseWhileAnotherIsOpen", refuseWhileAnotherIsOpen(request, kind));
        return 0;
    }
    // Status displays and certificate deletions get here even while a question is open, as the
    // check above holds back only the two kinds that need a reply from the user.
    switch (kind) {
    case SCEP_TLV_DISPLAY_STATUS:
        CAPPLOG_RETURN_IF_FAILED("SCEPIfc::handleDisplayStatus", handleAgentDisplayStatus(request));
        return 0;
    case SCEP_TLV_INFO_REQUEST:
        CAPPLOG_RETURN_IF_FAILED("SCEPIfc::handleInfoRequest", handleAgentCertInfoRequest(request));
        return 0;
    case SCEP_TLV_IMPORT_P12:
        CAPPLOG_RETURN_IF_FAILED("SCEPIfc::handleImportCert", handleAgentImportCert(request));
        return 0;
    case SCEP_TLV_DELETE_CERTIFICATE:
        CAPPLOG_RETURN_IF_FAILED("SCEPIfc::handleDeleteCertificate", handleDeleteCertificate(request));
        return 0;
    default:
        // The agent starts enrollments itself; it never asks the client to.
        CAPPLOG_RC(DBG_Error, "SCEPIfc::ProcessIpcMessage", SCEPIFC_ERROR_BAD_IPC_MESSAGE,
                   "Unknown SCEPTlv message type: %d", static_cast<int>(kind));
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
}

long SCEPIfc::handleAgentDisplayStatus(const SCEPTlv& request)
{
    SCEP_NOTIFICATION_TYPE id = SCEP_NOTIFICATION_UNKNOWN;
    CAPPLOG_RETURN_IF_FAILED("SCEPTlv::GetNotificationID", request.GetNotificationID(id));
    return displayStatus(id);
}

// Maps a notification to an optional notice and a change of mode. The first two notifications
// leave SCEPMode as it is; success, failure, unsupported polling and an unknown type end it at
// once. Notices, the banner and the disconnect are only queued, so the client sees them after the
// mode has changed.
long SCEPIfc::displayStatus(SCEP_NOTIFICATION_TYPE id)
{
    const char* noticeText = nullptr;
    switch (id) {
    case SCEP_NOTIFICATION_INITIAL:
        // Only a graphical client gets the waiting banner. Its submit button is disabled because
        // there is nothing to answer, and the prompt is captured by value because the local one is
        // gone when the queue runs.
        if (m_clientIfcBase.isOperatingMode(GUI)) {
            ConnectPromptInfo prompt("");
            PromptEntry* banner = new PromptEntry(PromptEntry::Banner, translated("Certificate Enrollment"),
                                                  Prompt_Banner,
                                                  translated("Please wait while the Certificate Authority is contacted..."),
                                                  PromptEntryBase::EmptyLabelValues);
            prompt.addPromptEntry(banner);
            prompt.setSubmitButtonState(DISABLED);
            toClient([prompt](ClientHub& client) { client.setUserPrompt(prompt); });
        }
        noticeText = "Certificate Enrollment - Initiating, Please Wait.";
        break;
    case SCEP_NOTIFICATION_WAITING_ON_CA:
        noticeText = "Certificate Enrollment - Request forwarded.";
        break;
    case SCEP_NOTIFICATION_POLLING_UNSUPPORTED:
        m_clientIfcBase.unsetOperatingMode(SCEPMode);
        noticeText = "Certificate Enrollment - Certificate Authority auto-approval required. Request failed, contact "
                     "administrator.";
        break;
    // No notice text is set, so success ends the mode silently.
    case SCEP_NOTIFICATION_ENROLL_SUCCESS:
        m_clientIfcBase.unsetOperatingMode(SCEPMode);
        break;
    case SCEP_NOTIFICATION_ENROLL_FAILED:
        m_clientIfcBase.unsetOperatingMode(SCEPMode);
        noticeText = "Certificate Enrollment failed.";
        break;
    case SCEP_NOTIFICATION_FINISHED:
        toClient([](ClientHub& client) { client.disconnect(); });
        break;
    default:
        m_clientIfcBase.unsetOperatingMode(SCEPMode);
        CAPPLOG_RC(DBG_Error, "SCEPIfc::displayStatus", SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS,
                   "Unknown SCEPTlv notification type: %d", static_cast<int>(id));
        return SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS;
    }
    if (noticeText != nullptr) {
        notify(noticeText, MsgType_Info);
    }
    return 0;
}

// Unsupported polling is kept apart from other failures because it has its own text, telling the
// user to contact the administrator. Any other non-zero status becomes the general failure.
SCEP_NOTIFICATION_TYPE SCEPIfc::mapStatusToNotificationID(long status)
{
    if (status == 0) {
        return SCEP_NOTIFICATION_ENROLL_SUCCESS;
    }
    if (status == CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED) {
        return SCEP_NOTIFICATION_POLLING_UNSUPPORTED;
    }
    return SCEP_NOTIFICATION_ENROLL_FAILED;
}

// Shows the stored result by the same path as a notification from the agent. The queue is not run
// here, so a notice goes out with the next runClientCalls. An unknown result is logged and not
// passed to the caller.
void SCEPIfc::NotifyEnrollmentResult()
{
    const long status = displayStatus(m_EnrollmentResult);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SCEPIfc::displayStatus", status);
    }
}

// Opens the reply that stays pending until the request is answered; while it exists,
// processIpcMessage refuses further questions. Any earlier reply is dropped first, so the member
// stays null if the new one cannot be constructed.
long SCEPIfc::newReply(const SCEPTlv& request, SCEP_TLV_TYPE kind)
{
    m_pSCEPTlvRsp.reset();
    long status = 0;
    // Takes only the response-routing part of the request, which directs the reply to whoever
    // asked.
    CIpcResponseInfo routing = request;
    auto reply = std::make_unique<SCEPTlv>(status, MESSAGE_ID_SCEP, routing);
    if (status != 0) {
        reply.reset();
        CAPPLOG_ERROR_RC("SCEPTlv", status);
        return status;
    }
    m_pSCEPTlvRsp = std::move(reply);
    status = m_pSCEPTlvRsp->SetMessageType(kind);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SCEPTlv::SetMessageType", status);
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    return 0;
}

// Sends the pending reply, which must have been opened and filled in before. Calling it a second
// time for one request gives the null-pointer error, because the first call consumes the reply.
long SCEPIfc::sendSCEPResponseToAgent()
{
    if (m_pSCEPTlvRsp == nullptr) {
        CAPPLOG_ERROR_RC("SCEPIfc::sendSCEPResponseToAgent", SCEPIFC_ERROR_NULL_POINTER);
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    CIpcMessage* pIpcMessage = nullptr;
    long status = m_pSCEPTlvRsp->getIpcMessage(pIpcMessage);
    // A request is answered once: the reply is gone whether or not it went out.
    m_pSCEPTlvRsp.reset();
    if (pIpcMessage == nullptr) {
        CAPPLOG_RC(DBG_Error, "SCEPTlv::getIpcMessage", SCEPIFC_ERROR_NULL_POINTER,
                   "SCEPTlv::getIpcMessage return pIpcMessage equal to NULL");
        // A missing frame is an error even when the status says 0; otherwise the caller would take
        // an unsent reply for a sent one.
        return status != 0 ? status : SCEPIFC_ERROR_NULL_POINTER;
    }
    status = m_agentIfc.SendIpcMessageToAgent(*pIpcMessage);
    // The frame is released by hand before the send status is checked, since the macro below
    // returns early on failure.
    pIpcMessage->destroyIpcMessage();
    CAPPLOG_RETURN_IF_FAILED("AgentIfc::SendIpcMessageToAgent", status);
    return 0;
}

// Answers the newcomer with its own kind and an error status. The reply is a local object and does
// not go through newReply, which would discard the pending reply that this refusal is there to
// protect.
long SCEPIfc::refuseWhileAnotherIsOpen(const SCEPTlv& request, SCEP_TLV_TYPE kind)
{
    CAPPLOG_RC(DBG_Warning, "SCEPIfc::ProcessIpcMessage", SCEPIFC_ERROR_BAD_IPC_MESSAGE,
               "An enrollment request of type %d arrived while another waits for its answer",
               static_cast<int>(kind));
    long status = 0;
    CIpcResponseInfo routing = request;
    SCEPTlv reply(status, MESSAGE_ID_SCEP, routing);
    CAPPLOG_RETURN_IF_FAILED("SCEPTlv", status);
    CAPPLOG_RETURN_IF_FAILED("SCEPTlv::SetMessageType", reply.SetMessageType(kind));
    CAPPLOG_RETURN_IF_FAILED("SCEPTlv::SetMessageStatus", reply.SetMessageStatus(SCEPIFC_ERROR_BAD_IPC_MESSAGE));
    CIpcMessage* frame = nullptr;
    status = reply.getIpcMessage(frame);
    if (frame == nullptr) {
        CAPPLOG_ERROR_RC("SCEPTlv::getIpcMessage", status != 0 ? status : SCEPIFC_ERROR_NULL_POINTER);
        return status != 0 ? status : SCEPIFC_ERROR_NULL_POINTER;
    }
    status = m_agentIfc.SendIpcMessageToAgent(*frame);
    frame->destroyIpcMessage();
    CAPPLOG_RETURN_IF_FAILED("AgentIfc::SendIpcMessageToAgent", status);
    return 0;
}

long SCEPIfc::RefuseOpenRequest()
{
    long status = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        status = refuseOpenRequest();
    }
    runClientCalls();
    return status;
}

// Gives up the question that is still open and tells the agent so. With nothing open it returns 0,
// so a caller need not check first.
long SCEPIfc::refuseOpenRequest()
{
    if (m_pSCEPTlvRsp == nullptr) {
        return 0;
    }
    m_clientIfcBase.unsetOperatingMode(SCEPMode);
    // The certificate data and the store password are cleared before the reply is attempted, so
    // they are gone even if sending fails.
    wipeImport();
    m_tstrStorePass = std::string();
    const long status = m_pSCEPTlvRsp->SetMessageStatus(SCEPIFC_ERROR_BAD_IPC_MESSAGE);
    if (status != 0) {
        // Without this the unusable reply would stay pending, and each later question would be
        // refused as a second one.
        m_pSCEPTlvRsp.reset();
        CAPPLOG_ERROR_RC("SCEPTlv::SetMessageStatus", status);
        return status;
    }
    return sendSCEPResponseToAgent();
}

// Puts the outcome of the import into the pending reply and sends it; the agent reads success or
// failure from this status.
long SCEPIfc::sendImportCertResponseToAgent(long status)
{
    if (m_pSCEPTlvRsp == nullptr) {
        CAPPLOG_ERROR_RC("SCEPIfc::sendImportCertResponseToAgent", SCEPIFC_ERROR_NULL_POINTER);
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    CAPPLOG_RETURN_IF_FAILED("SCEPTlv::SetMessageStatus", m_pSCEPTlvRsp->SetMessageStatus(status));
    return sendSCEPResponseToAgent();
}

// Asks the agent to start an enrollment for the given host. This is a message of its own kind and
// not an answer, so it needs no routing from a request and leaves a pending reply alone.
long SCEPIfc::InformAgentLegacyRequest(std::string& host)
{
    // Without the agent link a send would be queued, answered as sent and
    // then dropped: the caller could never tell it to try again.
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
    // The status is kept while the frame is released, so the frame is freed on both outcomes and
    // the caller still learns whether the send failed.
    status = m_agentIfc.SendIpcMessageToAgent(*frame);
    frame->destroyIpcMessage();
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::SendIpcMessageToAgent", status);
    }
    return status;
}
