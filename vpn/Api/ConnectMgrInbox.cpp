// The inbox through which agent messages reach the manager: downloader
// argument requests are answered at once on the caller's thread (the
// manager's thread is then waiting for the downloader); the others are
// copied onto a queue that the manager's thread works off.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include "Api/ConnectIfcData.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CRedirectTlv.h"
#include "Common/Utility/URL.h"
#include "IpcMessageIds.h"
#include "errors/GLOBALErrors.h"

// The return value depends on the route. With the event model on, a message that
// shouldSendToThread lets through is copied and queued, and 0 then means queued, not handled: a
// later handler error does not come back to this caller. Otherwise the handler runs before the
// return and its status is the result. The queue holds its own copy, so queued work does not
// depend on the caller's object.
long ConnectMgr::SetInboundIpcMessage(CIpcMessage* pIpcMessage, bool bUsingEventModel)
{
    if (pIpcMessage == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "ConnectMgr SetInboundIpcMessage: pIpcMessage set to NULL");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    if (bUsingEventModel && shouldSendToThread(*pIpcMessage)) {
        const long status = addIpcMessage(*pIpcMessage);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr addIpcMessage", status);
            return status;
        }
        // Before the thread has its wake-up event the post is dropped, but
        // the copy stays queued and the thread's first pass takes it; the
        // IPC thread does not wait for the manager's thread to come up.
        activateConnectEvent(CEID_PROCESS_IPC);
        return 0;
    }
    const long status = processIpcMessage(*pIpcMessage);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::processIpcMessage", status);
    }
    return status;
}

bool ConnectMgr::shouldSendToThread(const CIpcMessage& message)
{
    // Queueing either of these two would leave both sides waiting: the manager's thread for the
    // downloader, and the downloader for arguments that only that thread would then hand out.
    const IPC_MESSAGE_ID id = message.GetMessageId();
    return id != MESSAGE_ID_REQUEST_DNLDR_ARGS && id != MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT;
}

long ConnectMgr::addIpcMessage(const CIpcMessage& message)
{
    CAutoLock guard(d->m_ConnectLock);
    CIpcMessage* copy = nullptr;
    const long status = message.copyIpcMessage(copy);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIpcMessage::copyIpcMessage", status);
        return status;
    }
    // The size is read before the append, so with one message already waiting the log says 1
    // although the queue holds two afterwards.
    if (!d->m_pIpcMessageQueue.empty()) {
        CAPPLOG_DEBUG(DBG_Informational, "adding IPC message to queue that already has %u element(s)",
                      static_cast<unsigned>(d->m_pIpcMessageQueue.size()));
    }
    // From here the queue element owns the copy, until getAndClearIpcMessage releases it to the
    // thread that handles it.
    d->m_pIpcMessageQueue.emplace_back(copy);
    return 0;
}

// An empty queue is not an error: the status is 0 and rpMessage is null, so callers must test the
// pointer and not the status. A non-null message is the oldest one queued and belongs to the
// caller.
long ConnectMgr::getAndClearIpcMessage(CIpcMessage*& rpMessage)
{
    CAutoLock guard(d->m_ConnectLock);
    rpMessage = nullptr;
    if (!d->m_pIpcMessageQueue.empty()) {
        // The element has to give up the message before pop_front destroys it, or the message
        // would go with it and the caller would get a dangling pointer.
        rpMessage = d->m_pIpcMessageQueue.front().release();
        d->m_pIpcMessageQueue.pop_front();
    }
    return 0;
}

bool ConnectMgr::isIpcMsgQueueEmpty()
{
    CAutoLock guard(d->m_ConnectLock);
    // The answer holds for the moment of the lock; another thread may append a message as soon as
    // it is released.
    return d->m_pIpcMessageQueue.empty();
}

long ConnectMgr::processIpcMessage(CIpcMessage& message)
{
    long status = 0;
    const char* handler = nullptr;
    switch (message.GetMessageId()) {
    case MESSAGE_ID_USER_AUTHENTICATION:
        handler = "ConnectMgr::processUserAuthenticationIpcMessage";
        status = processUserAuthenticationIpcMessage(message);
        break;
    case MESSAGE_ID_REQUEST_DNLDR_ARGS:
    case MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT:
        handler = "ConnectMgr::processDnldrArgsRequest";
        status = processDnldrArgsRequest(message);
        break;
    case MESSAGE_ID_REDIRECT:
        handler = "ConnectMgr::processRedirectIpcMessage";
        status = processRedirectIpcMessage(message);
        break;
    case MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY:
        status = processWarnCertExpiryIpcMessage(message);
        // A failure here is logged as an error and returned at once, past the shared informational
        // log that the other handlers' failures reach below.
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::processWarnCertExpiryIpcMessage", status);
        }
        return status;
    default:
        CAPPLOG_DEBUG(DBG_Warning, "ConnectMgr processIpcMessage: asked to handle it does not know about 0x%08x",
                      static_cast<unsigned>(message.GetMessageId()));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (status != 0) {
        CAPPLOG_RC(DBG_Informational, handler, status, nullptr);
    }
    return status;
}

// Handles one message per call, so three queued messages need three calls. The lock is held inside
// getAndClearIpcMessage and is free again before the handler runs, so a slow handler does not keep
// the IPC thread from queueing more.
long ConnectMgr::processCachedIpcMessages()
{
    CIpcMessage* taken = nullptr;
    getAndClearIpcMessage(taken);
    const OwnedIpcMessage message(taken);
    if (message == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "ConnectMgr processIpcMessages: no messages to be processed");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    const long status = processIpcMessage(*message);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::processIpcMessage", status);
    }
    return status;
}

long ConnectMgr::processRedirectIpcMessage(CIpcMessage& message)
{
    long status = 0;
    // The constructor cannot return an error, so it reports a failed parse through status;
    // redirect must not be read before that check.
    CRedirectTlv redirect(status, message);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CRedirectTlv::CRedirectTlv", status);
        return status;
    }
    std::string address;
    status = redirect.GetRedirectAddress(address);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CRedirectTlv::GetRedirectAddress", status);
        return status;
    }
    URL target;
    target.setHost(address);
    connectionData().setURL(target.getURL(URL::URLPROTOCOL_HTTPS));

    std::string primary;
    status = redirect.GetPrimaryIPAddress(primary);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CRedirectTlv::GetPrimaryIPAddress", status);
        return status;
    }
    std::string secondary;
    status = redirect.GetSecondaryIPAddress(secondary);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CRedirectTlv::GetSecondaryIPAddress", status);
        return status;
    }
    // Both addresses are read before either is stored, so a redirect whose secondary address
    // cannot be read leaves the stored host addresses as they were.
    status = connectionData().updateHostAddresses(primary, secondary);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfcData::updateHostAddresses", status);
        return status;
    }
    // The hash was noted for the server used so far, and the redirect target may present another
    // certificate. Clearing it comes last, so a redirect that fails earlier keeps it.
    connectionData().clearServerCertHash();
    CAPPLOG_DEBUG(DBG_Informational, "Agent redirected the connection to %s", address.c_str());
    return 0;
}
