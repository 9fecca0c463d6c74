// The IPC thread's send queue and every request and reply the client library
// builds for the agent. Any thread hands a finished frame over; only the IPC
// thread writes, one frame per turn of its loop.
#include "Api/ApiIpc.h"

#include "Api/AgentAnswerWatch.h"
#include "Api/AgentIfc.h"
#include "Api/AgentPreferenceSource.h"
#include "Api/VPNStatsWriter.h"
#include "Common/Event/CCEvent.h"
#include "Common/IPC/CIpcTransport.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/TLV/CApiCommandTlv.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "Common/TLV/CPreferenceUpdateTlv.h"
#include "Common/TLV/CProxyAuthentication.h"
#include "Common/TLV/CSessionCommandTlv.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "Common/TLV/CStartParameters.h"
#include "Common/TLV/CStateTlv.h"
#include "errors/PREFERENCEMGRErrors.h"
#include "errors/TLVErrors.h"

// Takes ownership of any frame that is not null, whatever it returns, so the caller must neither
// use nor free it afterwards. False does not always mean the frame is lost: when only the event
// could not be set, it stays in the queue.
bool ApiIpc::sendIpcMessage(CIpcMessage* pIpcMessage)
{
    if (pIpcMessage == nullptr) {
        CAPPLOG_RC(DBG_Error, "ApiIpc::sendIpcMessage", APIIPC_ERROR_BAD_PARAMETER, "NULL IPC message");
        return false;
    }
    {
        CAutoLock guard(m_ApiIpcLock);
        OwnedIpcMessage message(pIpcMessage);
        if (!m_upSendIpcEvent) {
            CAPPLOG_DEBUG(DBG_Error, "Null send event pointer");
            // Never queued: released here, so no caller has to tell the cases apart.
            return false;
        }
        m_IpcMsgQueue.push_back(std::move(message));
    }
    // The event is set after the frame is queued and the lock released, so the woken thread finds
    // both the frame and a free lock. If an earlier wake-up has already taken the frame, this one
    // meets an empty queue and does nothing.
    const long status = m_upSendIpcEvent->SetEvent();
    if (status != 0) {
        // Still queued: it goes out once the event is next set.
        CAPPLOG_RC(DBG_Error, "CCEvent::SetEvent", status, "SendIpc");
        return false;
    }
    return true;
}

// One static handler serves several events, told apart by the number registered with them. For 1
// the pointer must be the ApiIpc instance whose queue is to be served; for 2 the pointer is not
// used.
void ApiIpc::eventCallbackHandler(void* ptrVal, int longVal)
{
    switch (longVal) {
    case 1:
        if (ptrVal == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "NULL ApiIpc instance pointer");
            return;
        }
        static_cast<ApiIpc*>(ptrVal)->sendIpcCallbackHandler();
        return;
    case 2:
        return;  // the wake-up has already happened
    default:
        CAPPLOG_DEBUG(DBG_Error, "Unrecognized event callback user context value");
        return;
    }
}

// Moves one frame out of the queue under the lock and writes it after the lock is released, so a
// slow write does not block threads that are queuing more.
void ApiIpc::sendIpcCallbackHandler()
{
    OwnedIpcMessage message;
    {
        CAutoLock guard(m_ApiIpcLock);
        // An empty queue is no error, since more wake-ups can arrive than there are frames left.
        if (m_IpcMsgQueue.empty()) {
            return;
        }
        message = std::move(m_IpcMsgQueue.front());
        m_IpcMsgQueue.pop_front();
        // With three frames waiting on a single wake-up, the first turn sends one and sets the
        // event again, the second does the same, and the third sends the last and leaves the event
        // alone. Without this the other two would wait for the next caller.
        if (!m_IpcMsgQueue.empty()) {
            // One frame per turn, so other events are served between writes.
            const long status = m_upSendIpcEvent->SetEvent();
            if (status != 0) {
                CAPPLOG_RC(DBG_Error, "CCEvent::SetEvent", status, "SendIpc");
            }
        }
    }
    if (m_upIpcTransport) {
        const long status = m_upIpcTransport->writeIpc(*message, nullptr);
        // Only a request that was really written is reported to the answer watch. A reply to the
        // agent is not a question, so it is left out.
        if (status == 0 && !message->IsResponse()) {
            AgentAnswerWatch::RequestSent();
        }
        // The frame has left the queue and is not put back, so a failed write loses it. The timer
        // started here leads to the link being set up again.
        if (status != 0) {
            CAPPLOG_ERROR_RC("CIpcTransport::writeIpc", status);
            const long timerStatus = startInitIpcTimer();
            if (timerStatus != 0) {
                CAPPLOG_ERROR_RC("ApiIpc::startInitIpcTimer", timerStatus);
            }
        }
    } else {
        // This is worked out for the log line alone: a frame counts as a request when it is not a
        // response itself and has a response callback.
        const bool request = !message->IsResponse() && message->m_pIpcResponseCB != 0;
        CAPPLOG_DEBUG(DBG_Warning,
                      "IPC connection is down. Dropping VPN service bound message. ID: '%d', Type: '%d', Request: "
                      "'%s', Response: '%s'.",
                      static_cast<int>(message->m_uiMessageID), static_cast<int>(message->GetMessageType()),
                      request ? "YES" : "NO", message->IsResponse() ? "YES" : "NO");
    }
}

// Common last step for the requests and replies below: build the frame, then hand it over together
// with its ownership. The two texts let each caller's failures appear in the log under its own
// name.
bool ApiIpc::frameAndSend(const CIPCTLV& rMessage, const char* pFrameName, const char* pSendFailure)
{
    CIpcMessage* frame = nullptr;
    const long status = rMessage.getIpcMessage(frame);
    if (status != 0) {
        CAPPLOG_ERROR_RC(pFrameName, status);
        return false;
    }
    if (!sendIpcMessage(frame)) {
        CAPPLOG_DEBUG(DBG_Error, "%s", pSendFailure);
        return false;
    }
    return true;
}

// Without a connection the request is refused at once and not queued, so it cannot wait there and
// be dropped later by the send handler.
bool ApiIpc::requestCurrentState()
{
    if (!mb_IpcConnected) {
        CAPPLOG_DEBUG(DBG_Error, "Not connected to Agent.");
        return false;
    }
    long status = 0;
    CStateTlv request(status, IpcResponseToReceiveCB());
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStateTlv::CStateTlv", status);
        return false;
    }
    return frameAndSend(request, "CStateTlv::getIpcMessage",
                        "ApiIpc::sendIpcMessage failed, unable to request current state");
}

bool ApiIpc::requestSessionInfo()
{
    if (!mb_IpcConnected) {
        CAPPLOG_DEBUG(DBG_Error, "Not connected to Agent.");
        return false;
    }
    long status = 0;
    CSessionInfoTlv request(status, IpcResponseToReceiveCB());
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSessionInfoTlv::CSessionInfoTlv", status);
        return false;
    }
    // The result is kept as the mark that processSessionInfo checks to tell requested data from
    // unasked. The earlier failure returns leave the mark unchanged.
    mb_RequestedSessionInfo = frameAndSend(request, "CSessionInfoTlv::getIpcMessage",
                                           "ApiIpc::sendIpcMessage failed, unable to request session info");
    return mb_RequestedSessionInfo;
}

// Builds one message from a single snapshot of the preferences. Any failed step gives up the whole
// update, so the agent is not sent a partial set.
bool ApiIpc::requestPreferenceUpdate()
{
    if (!mb_IpcConnected) {
        CAPPLOG_DEBUG(DBG_Error, "Not connected to Agent.");
        return false;
    }
    IAgentPreferenceSource::Snapshot snapshot;
    long status = AgentPreferences::GetPreferencesForAgent(snapshot);
    if (status == PREFERENCEMGR_ERROR_NO_INSTANCE) {
        CAPPLOG_ERROR_RC("CInstanceSmrtPointer<PreferenceMgr>", status);
        return false;
    }
    if (status != 0) {
        return false;  // the read that failed has logged under its own name
    }
    CPreferenceUpdateTlv request(status, IpcResponseToReceiveCB());
    if (status != 0) {
        CAPPLOG_ERROR_RC("CPreferenceUpdateTlv::CPreferenceUpdateTlv", status);
        return false;
    }
    // The count is taken from the same snapshot that the loop below walks, so the two agree: three
    // preferences give a count of 3 and then three added settings. Keep them in step when adding a
    // filter to the loop.
    status = request.setPreferenceCount(static_cast<unsigned int>(snapshot.preferences.size()));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CPreferenceUpdateTlv::setPreferenceCount", status);
        return false;
    }
    status = request.SetProfileName(snapshot.profileName);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CPreferenceUpdateTlv::SetProfileName", status);
        return false;
    }
    for (const auto& preference : snapshot.preferences) {
        status = request.addPreferenceSetting(static_cast<PreferenceId>(preference.first), preference.second);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CPreferenceUpdateTlv::addPreferenceSetting", status);
            return false;
        }
    }
    // There is at most one automatic preference. A count of 1 is followed by exactly one setting,
    // and an empty cache sends a count of 0 and no setting.
    const bool hasCache = !snapshot.headendSelectionCache.empty();
    status = request.setAutoPreferenceCount(hasCache ? 1 : 0);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CPreferenceUpdateTlv::setAutoPreferenceCount", status);
        return false;
    }
    if (hasCache) {
        status = request.addAutoPreferenceSetting(static_cast<AutoPreferenceId>(snapshot.headendSelectionCacheId),
                                                  snapshot.headendSelectionCache);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CPreferenceUpdateTlv::addAutoPreferenceSetting", status);
            return false;
        }
    }
    return frameAndSend(request, "CPreferenceUpdateTlv::getIpcMessage",
                        "ApiIpc::sendIpcMessage failed, unable to request preference update");
}

// The message id is the whole command, so one method serves every command that needs no
// parameters. Unlike the requests above, it is built without response routing.
bool ApiIpc::sendCommand(IPC_MESSAGE_ID messageId)
{
    if (!mb_IpcConnected) {
        CAPPLOG_DEBUG(DBG_Error, "Not connected to Agent.");
        return false;
    }
    long status = 0;
    CSessionCommandTlv command(status, messageId);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSessionCommandTlv::CSessionCommandTlv", status);
        return false;
    }
    return frameAndSend(command, "CSessionCommandTlv::getIpcMessage",
                        "ApiIpc::sendIpcMessage failed, unable to send command");
}

// Answers the host selection request that the agent sent earlier and that is still held. Without a
// held request there is nothing to reply to, and the choice is only logged as an error. The held
// request is read here and not released.
void ApiIpc::setHostSelection(const std::string& tstrHostAddress)
{
    if (tstrHostAddress.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Selected host is empty.");
        return;
    }
    CIpcResponseInfo routing;
    {
        CAutoLock guard(m_HeldRequestLock);
        if (!m_upReqHostSelectionTlv) {
            CAPPLOG_DEBUG(DBG_Error, "MESSAGE_ID_API_CMD_HOST_SELECTION request message is NULL");
            return;
        }
        // Only the response information of the held request is copied, under the lock. The reply
        // is then built from the copy, so the held request may be replaced by another thread in
        // the meantime.
        routing = *m_upReqHostSelectionTlv;
    }
    long status = 0;
    CApiCommandTlv answer(status, MESSAGE_ID_API_CMD_HOST_SELECTION, routing);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CApiCommandTlv::CApiCommandTlv", status);
        return;
    }
    status = answer.SetStringParam(tstrHostAddress);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CApiCommandTlv::SetStringParam", status);
        return;
    }
    frameAndSend(answer, "CApiCommandTlv::getIpcMessage", "ApiIpc::sendIpcMessage failed, unable to send host selection");
}

// The answer holds only for the moment of the call, as the lock is released on return.
// setHostSelection therefore checks again under the lock for itself.
bool ApiIpc::isHostSelectionRequestHeld()
{
    CAutoLock guard(m_HeldRequestLock);
    return m_upReqHostSelectionTlv != nullptr;
}

// Replies to a proxy authentication request. A request passed in by the caller is used directly
// and without the lock; with null, the routing comes from the held one.
void ApiIpc::sendProxyData(ProxyIfc* proxyData, CProxyAuthentication* proxyIpc)
{
    CIpcResponseInfo routing;
    bool haveRequest = false;
    if (proxyIpc != nullptr) {
        routing = *proxyIpc;
        haveRequest = true;
    } else {
        CAutoLock guard(m_HeldRequestLock);
        if (m_upProxyAuthentication) {
            routing = *m_upProxyAuthentication;
            haveRequest = true;
        }
    }
    // A missing request and missing proxy data end in the same notice to the user, and only the
    // missing data get a log line of their own.
    if (!haveRequest || proxyData == nullptr) {
        if (proxyData == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "No proxy data available.");
        }
        mo_AgentIfc->sendFailureNotice("Unable to process remote proxy request.  Please try again.", PROXYREQUEST);
        return;
    }
    long status = 0;
    CProxyAuthentication answer(status, routing);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CProxyAuthentication::CProxyAuthentication", status);
        return;
    }
    // This check comes before any field is filled, so without encryption no user, password or
    // authority is placed in the reply.
    if (!proxyData->isCryptoEnabled()) {
        mo_AgentIfc->sendFailureNotice("VPN Session failed.  Cannot encrypt Proxy data.", PROXYREQUEST);
        return;
    }
    bool failed = false;
    // A null pointer is turned into a parameter error and does not reach the setter. A failure is
    // only noted, so the remaining fields are still tried and each one that fails is logged by
    // name.
    auto setBytes = [&](const uint8_t* value, uint32_t size,
                        long (CProxyAuthentication::*setter)(const unsigned char*, unsigned int), const char* name) {
        status = value != nullptr ? (answer.*setter)(value, size) : static_cast<long>(TLV_ERROR_BAD_PARAMETER);
        if (status != 0) {
            CAPPLOG_ERROR_RC(name, status);
            failed = true;
        }
    };
    // Each size is read after its pointer: asking for the bytes may first
    // store the protected empty text.
    const uint8_t* user = proxyData->getEncryptedProxyUser();
    setBytes(user, proxyData->getEncryptedProxyUserSize(), &CProxyAuthentication::SetEnPrincipal,
             "CProxyAuthentication::SetEnPrincipal");
    const uint8_t* password = proxyData->getEncryptedProxyPswd();
    setBytes(password, proxyData->getEncryptedProxyPswdSize(), &CProxyAuthentication::SetEnPassword,
             "CProxyAuthentication::SetEnPassword");
    const uint8_t* authority = proxyData->getEncryptedProxyAuthority();
    setBytes(authority, proxyData->getEncryptedProxyAuthoritySize(), &CProxyAuthentication::SetEnAuthority,
             "CProxyAuthentication::SetEnAuthority");
    // However many of the three fields failed, the user gets one notice and the incomplete reply
    // is not sent.
    if (failed) {
        mo_AgentIfc->sendFailureNotice("VPN Session failed.  Unable to encrypt Proxy data.", PROXYREQUEST);
        return;
    }
    if (frameAndSend(answer, "CProxyAuthentication::getIpcMessage",
                     "ApiIpc::sendIpcMessage failed, Unable to send proxy data to agent")) {
        CAPPLOG_DEBUG(DBG_Informational, "Successfully sent proxy data to agent.");
    }
}

// Works on its own copy of the proxy data, which lives until the send has finished. The held
// request is tested here and looked up again in sendProxyData, which shows the same notice if it
// has gone in between.
void ApiIpc::processProxyAuth()
{
    std::unique_ptr<ProxyIfc> proxy = mo_AgentIfc->copyProxy();
    bool held = false;
    {
        CAutoLock guard(m_HeldRequestLock);
        held = m_upProxyAuthentication != nullptr;
    }
    if (!proxy || !held) {
        mo_AgentIfc->sendFailureNotice("Unable to process remote proxy request.  Please try again.", PROXYREQUEST);
        return;
    }
    sendProxyData(proxy.get(), nullptr);
}

// Sends the start parameters and marks that the next state answers them. If the client is
// Disconnected and the agent replies Disconnected, processStateTlv would normally refuse the
// repeat; the mark makes it valid, so the start is seen to have ended.
bool ApiIpc::sendStartParams(CStartParameters& startParamTLV)
{
    // Marked before it goes out: the answer may come at once.
    mb_StartAnswerAwaited = true;
    const bool sent = frameAndSend(startParamTLV, "CStartParameters::getIpcMessage",
                                   "ApiIpc::sendIpcMessage failed, unable to send start params");
    // The mark is taken back when the send failed; otherwise a later repeat of Disconnected would
    // be taken for the answer to this start.
    if (!sent) {
        mb_StartAnswerAwaited = false;
    }
    return sent;
}

// The queue takes ownership of what it is given, so a copy is queued and the caller keeps its own
// message. A failed copy returns the copy's status, and a failed hand-over returns
// APIIPC_ERROR_UNKNOWN.
long ApiIpc::SendIpcMessageToAgent(CIpcMessage& rIpcMessage)
{
    CIpcMessage* copy = nullptr;
    const long status = rIpcMessage.copyIpcMessage(copy);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIpcMessage::copyIpcMessage", status);
        return status;
    }
    if (!sendIpcMessage(copy)) {
        CAPPLOG_DEBUG(DBG_Error, "ApiIpc::sendIpcMessage failed, unable to send message to Agent");
        return APIIPC_ERROR_UNKNOWN;
    }
    return 0;
}

// Follows the same steps as frameAndSend but returns a status, so the caller can tell a frame that
// could not be built, with its own error code, from one that could not be handed over, which gives
// APIIPC_ERROR_UNEXPECTED.
long ApiIpc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& preTunnelTlv)
{
    CIpcMessage* frame = nullptr;
    const long status = preTunnelTlv.getIpcMessage(frame);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::getIpcMessage", status);
        return status;
    }
    if (!sendIpcMessage(frame)) {
        CAPPLOG_DEBUG(DBG_Error, "ApiIpc::sendIpcMessage failed, unable to send pretunnel notification");
        return APIIPC_ERROR_UNEXPECTED;
    }
    return 0;
}

// Returned by value, so the caller holds its own statistics object and not a reference to the
// member that the IPC thread keeps updating.
VPNStats ApiIpc::getStats()
{
    return mo_VPNStats;
}

// The writer works on a copy, as it does for the export at Disconnected, so later messages can
// update the member while the file is being written.
bool ApiIpc::exportStats(std::string tstrFilePath)
{
    VPNStats copy(mo_VPNStats);
    VPNStatsWriter writer(copy);
    const long status = writer.ExportStats(tstrFilePath);
    if (status != 0) {
        CAPPLOG_ERROR_RC("VPNStatsWriter::exportStats", status);
        return false;
    }
    return true;
}
