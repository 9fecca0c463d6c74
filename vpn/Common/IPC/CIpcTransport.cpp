#include "Common/IPC/CIpcTransport.h"

#include <chrono>
#include <cstring>
#include <new>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Common/IPC/CIpcDepot.h"
#include "Common/IPC/CTcpTransport.h"
#include "Common/IPC/SockDiag.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CIpcClosingTlv.h"
#include "Common/TLV/CMessageTypeBitmapTlv.h"
#include "Common/Utility/CIPAddr.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"

uint32_t CIpcTransport::sm_requestMsgIdGenerator = 1;
CManualLock CIpcTransport::sm_reqMsgIdGeneratorLock(500);

namespace {

// The routing value that asks for the response through OnIpcMessageReceived.
const uint64_t RECEIVE_CB_MARKER = ~0ull;

// TCP states of a connection whose accepting socket does not exist yet.
const uint8_t TCP_STATE_SYN_RECV = 3;
const uint8_t TCP_STATE_NEW_SYN_RECV = 12;
// The agent's kernel completes the accept within moments of our connect.
const int PEER_CHECK_ATTEMPTS = 200;
const std::chrono::milliseconds PEER_CHECK_PAUSE(1);

const unsigned int LINGER_SECONDS = 5;
const unsigned int CONNECT_FAILURE_CLOSE_WAIT_MS = 5000;

unsigned short portOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

}  // namespace

// ------------------------------------------------------------- construction

CIpcTransport::CIpcTransport(long& rStatus, IIpcTransportCB* pIpcTransportCB, void* pIpcUserContext)
    : m_pIpcTransportBaseCB(pIpcTransportCB), m_pIpcTransportCB(pIpcTransportCB), m_pIpcUserContext(pIpcUserContext)
{
    rStatus = 0;
    if (pIpcTransportCB == nullptr) {
        rStatus = IPCTRANSPORT_ERROR_BAD_PARAMETER;
    }
}

CIpcTransport::CIpcTransport(long& rStatus, CAcceptedSocketInfo& rAcceptedSocketInfo,
                             IIpcTransportDepotCB* pIpcTransportDepotCB, void* pIpcUserContext)
    : m_pIpcTransportBaseCB(pIpcTransportDepotCB),
      m_pIpcTransportDepotCB(pIpcTransportDepotCB),
      m_pIpcUserContext(pIpcUserContext)
{
    if (pIpcTransportDepotCB == nullptr) {
        rStatus = IPCTRANSPORT_ERROR_BAD_PARAMETER;
        return;
    }
    if (rAcceptedSocketInfo.getSocketType() != SOCKTYPE_STREAM) {
        rStatus = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        return;
    }
    rStatus = 0;
    m_pSocketTransport = new (std::nothrow) CTcpTransport(rStatus, rAcceptedSocketInfo, this);
    if (m_pSocketTransport == nullptr) {
        rStatus = IPCTRANSPORT_ERROR_MEMALLOC_FAILED;
    }
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CTcpTransport", rStatus);
        delete m_pSocketTransport;
        m_pSocketTransport = nullptr;
    }
}

CIpcTransport::~CIpcTransport()
{
    if (m_pSocketTransport != nullptr) {
        // Completes the read under way, so that its frame is released.
        m_pSocketTransport->terminateConnection();
        delete m_pSocketTransport;
        m_pSocketTransport = nullptr;
    }
    releasePendingRead();
}

void CIpcTransport::resetState()
{
    m_messageTypeBitmap = 0;
    m_bIpcPeerShuttingDown = false;
    m_bNegotiateMessageTypesOutstanding = false;
    m_internalMetaData.reset();
}

void CIpcTransport::releasePendingRead()
{
    if (m_pPendingMetaData != nullptr) {
        reinterpret_cast<CIpcMessage*>(m_pPendingMetaData->m_pDataBuffer)->destroyIpcMessage();
        delete m_pPendingMetaData;
        m_pPendingMetaData = nullptr;
    }
}

// --------------------------------------------------------------- connecting

long CIpcTransport::connectIpc(CExecutionContext::INSTANCE_ID executionContextId, IPCDEPOT_ID depotId,
                               unsigned short port)
{
    if (m_pSocketTransport != nullptr) {
        return IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE;
    }
    if (m_pIpcTransportCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT;
    }
    long status = 0;
    const char* failedCall = nullptr;
    m_pSocketTransport = new (std::nothrow) CTcpTransport(status, executionContextId, this);
    if (m_pSocketTransport == nullptr) {
        status = IPCTRANSPORT_ERROR_MEMALLOC_FAILED;
    }
    if (status != 0) {
        failedCall = "CTcpTransport";
    }
    CIPAddr address;
    if (failedCall == nullptr && (status = address.setIPAddress("127.0.0.1")) != 0) {
        failedCall = "CIPAddr::setIPAddress";
    }
    uint16_t agentPort = port;
    if (failedCall == nullptr && agentPort == 0 && (status = CIpcDepot::GetDepotPort(depotId, agentPort)) != 0) {
        failedCall = "CIpcDepot::GetDepotPort";
    }
    if (failedCall == nullptr &&
        (status = m_pSocketTransport->connectTransport(address, agentPort, nullptr, 0, "", "")) != 0) {
        failedCall = "CSocketTransport::connectTransport";
    }
    if (failedCall == nullptr && (status = verifyAgentPeer()) != 0) {
        failedCall = "CIpcTransport::verifyAgentPeer";
        // Nothing, not even the closing notice, goes to a peer that is not
        // the agent.
        m_bIpcPeerShuttingDown = true;
    }
    if (failedCall == nullptr && (status = m_pSocketTransport->setLingerMode(true, LINGER_SECONDS)) != 0) {
        failedCall = "CSocketTransport::setLingerMode";
    }
    if (failedCall == nullptr && (status = initiateIpcReadsInternal()) != 0) {
        failedCall = "CIpcTransport::initiateIpcReadsInternal";
    }
    if (failedCall == nullptr) {
        return 0;
    }
    CAPPLOG_ERROR_RC(failedCall, status);
    if (m_pSocketTransport == nullptr) {
        return status;
    }
    const long closeStatus = terminateIpcConnection(false, CONNECT_FAILURE_CLOSE_WAIT_MS);
    if (closeStatus != 0) {
        CAPPLOG_ERROR_RC("CIpcTransport::terminateIpcConnection", closeStatus);
    }
    return status;
}

long CIpcTransport::verifyAgentPeer()
{
    const sockaddr_storage& local = m_pSocketTransport->getLocalAddr();
    const sockaddr_storage& remote = m_pSocketTransport->getRemoteAddr();
    if (local.ss_family != AF_INET || remote.ss_family != AF_INET) {
        CAPPLOG_RC(DBG_Error, "CIpcTransport::verifyAgentPeer", IPCTRANSPORT_ERROR_UNTRUSTED_PEER,
                   "IPC connection is not IPv4 loopback; refusing it");
        return IPCTRANSPORT_ERROR_UNTRUSTED_PEER;
    }
    sockaddr_in ours;
    sockaddr_in agents;
    memcpy(&ours, &local, sizeof ours);
    memcpy(&agents, &remote, sizeof agents);

    // The agent's socket of this connection: its own address is our peer.
    uid_t owner = 0;
    uint8_t state = 0;
    int error = 0;
    long status = 0;
    for (int attempt = 0; attempt < PEER_CHECK_ATTEMPTS; ++attempt) {
        status = SockDiag::LookupTcpSocketOwner(agents, ours, owner, state, error);
        const bool accepted = status == 0 && state != TCP_STATE_SYN_RECV && state != TCP_STATE_NEW_SYN_RECV;
        if (accepted || (status != 0 && status != IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND)) {
            break;
        }
        status = IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND;
        std::this_thread::sleep_for(PEER_CHECK_PAUSE);
    }
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "SockDiag::LookupTcpSocketOwner", status,
                   "cannot tell who owns the IPC peer on port %u (errno %d); refusing the connection",
                   static_cast<unsigned int>(portOf(agents)), error);
        return IPCTRANSPORT_ERROR_UNTRUSTED_PEER;
    }
    const uid_t expected = TestSeams::ExpectedAgentUid();
    if (owner != expected) {
        CAPPLOG_RC(DBG_Error, "CIpcTransport::verifyAgentPeer", IPCTRANSPORT_ERROR_UNTRUSTED_PEER,
                   "IPC peer on port %u belongs to uid %u, not to the agent's uid %u; refusing the connection",
                   static_cast<unsigned int>(portOf(agents)), static_cast<unsigned int>(owner),
                   static_cast<unsigned int>(expected));
        return IPCTRANSPORT_ERROR_UNTRUSTED_PEER;
    }
    return 0;
}

long CIpcTransport::initiateIpcReads()
{
    if (m_pIpcTransportDepotCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT;
    }
    return initiateIpcReadsInternal();
}

long CIpcTransport::initiateIpcReadsInternal()
{
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    m_internalMetaData.reset();
    const long status = m_pSocketTransport->readSocket(m_internalIpcMessBuffer, IPC_PREFIX_LENGTH, &m_internalMetaData);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::readSocket", status);
    }
    return status;
}

// ------------------------------------------------------------------ writing

long CIpcTransport::writeFrame(const CIPCTLV& rMessage, const char* pGetName)
{
    CIpcMessage* frame = nullptr;
    long status = rMessage.getIpcMessage(frame);
    if (status != 0) {
        CAPPLOG_ERROR_RC(pGetName, status);
        return status;
    }
    status = m_pSocketTransport->writeSocketBlocking(reinterpret_cast<uint8_t*>(frame), frame->GetTotalLength());
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::writeSocketBlocking", status);
    }
    frame->destroyIpcMessage();
    return status;
}

long CIpcTransport::negotiateMessageTypes(unsigned int messageTypeBitmap, const std::string& rApplicationName,
                                          unsigned int uiAppOperatingMode)
{
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_pIpcTransportCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT;
    }
    if (rApplicationName.empty()) {
        return IPCTRANSPORT_ERROR_BAD_PARAMETER;
    }
    long status = 0;
    CMessageTypeBitmapTlv request(status, messageTypeBitmap);
    const char* failedCall = nullptr;
    if (status != 0) {
        failedCall = "CMessageTypeBitmapTlv";
    } else if ((status = request.SetApplicationName(rApplicationName)) != 0) {
        failedCall = "CMessageTypeBitmapTlv::SetApplicationName";
    } else if ((status = request.SetPID(static_cast<int>(getpid()))) != 0) {
        failedCall = "CMessageTypeBitmapTlv::SetPID";
    } else if ((status = request.SetAppOperatingMode(uiAppOperatingMode)) != 0) {
        failedCall = "CMessageTypeBitmapTlv::SetAppOperatingMode";
    }
    if (failedCall != nullptr) {
        CAPPLOG_ERROR_RC(failedCall, status);
        return status;
    }
    // The negotiation gets no request id and no registration.
    status = writeFrame(request, "CMessageTypeBitmapTlv::getIpcMessage");
    if (status == 0) {
        m_bNegotiateMessageTypesOutstanding = true;
    }
    return status;
}

long CIpcTransport::sendMessageTypes(bool bNotification, unsigned int messageTypeBitmap,
                                     const std::string& rApplicationName, unsigned int uiActiveClientPolicy,
                                     unsigned int uiNumSameAppRegistration)
{
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_pIpcTransportDepotCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT;
    }
    long status = 0;
    CMessageTypeBitmapTlv answer(status, messageTypeBitmap);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CMessageTypeBitmapTlv", status);
        return status;
    }
    if ((status = answer.SetNotificationFlag(bNotification)) != 0) {
        CAPPLOG_ERROR_RC("CMessageTypeBitmapTlv::SetNotificationFlag", status);
        return status;
    }
    // The answer still goes out without the optional details.
    if (!rApplicationName.empty() && (status = answer.SetApplicationName(rApplicationName)) != 0) {
        CAPPLOG_ERROR_RC("CMessageTypeBitmapTlv::SetApplicationName", status);
    }
    if ((status = answer.SetActiveClientPolicy(uiActiveClientPolicy)) != 0) {
        CAPPLOG_ERROR_RC("CMessageTypeBitmapTlv::SetActiveClientPolicy", status);
    }
    if ((status = answer.SetNumSameAppRegistration(uiNumSameAppRegistration)) != 0) {
        CAPPLOG_ERROR_RC("CMessageTypeBitmapTlv::SetNumSameAppRegistration", status);
    }
    return writeFrame(answer, "CMessageTypeBitmapTlv::getIpcMessage");
}

uint64_t CIpcTransport::wireRoutingFor(IIpcResponseCB* pReceiver)
{
    auto found = m_receiverIndexes.find(pReceiver);
    if (found != m_receiverIndexes.end()) {
        return found->second;
    }
    const uint64_t index = m_nextReceiverIndex++;
    m_receiverIndexes[pReceiver] = index;
    return index;
}

long CIpcTransport::writeIpc(CIpcMessage& rIpcMessage, unsigned int* puiRequestMsgId)
{
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    const uint64_t localRouting = rIpcMessage.m_pIpcResponseCB;
    const bool registered = !rIpcMessage.IsResponse() && localRouting != 0;
    ResponseRegistration registration = {};
    if (registered) {
        registration.pReceiver = reinterpret_cast<IIpcResponseCB*>(static_cast<uintptr_t>(localRouting));
        registration.wireRouting =
            localRouting == RECEIVE_CB_MARKER ? RECEIVE_CB_MARKER : wireRoutingFor(registration.pReceiver);
        registration.returnIpcIndex = static_cast<unsigned int>(rIpcMessage.m_uiReturnIpcIndex);
        CAutoLock guard(sm_reqMsgIdGeneratorLock);
        registration.requestMsgId = sm_requestMsgIdGenerator;
        sm_requestMsgIdGenerator = sm_requestMsgIdGenerator == 0xFFFFFFFFu ? 1 : sm_requestMsgIdGenerator + 1;
        rIpcMessage.m_uiRequestMsgId = registration.requestMsgId;
        m_responseInfoList.push_back(registration);
    }
    // Only the opaque value goes out; the caller's frame keeps its own.
    rIpcMessage.m_pIpcResponseCB = registered ? registration.wireRouting : localRouting;
    const long status = m_pSocketTransport->writeSocketBlocking(reinterpret_cast<uint8_t*>(&rIpcMessage),
                                                                rIpcMessage.GetTotalLength());
    rIpcMessage.m_pIpcResponseCB = localRouting;
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::writeSocketBlocking", status);
        ResponseRegistration dropped;
        if (registered && !takeRegistration(registration.wireRouting, registration.requestMsgId, dropped)) {
            CAPPLOG_ERROR_RC("CIpcTransport::verifyResponseInfo", IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND);
        }
        return status;
    }
    if (puiRequestMsgId != nullptr) {
        *puiRequestMsgId = rIpcMessage.m_uiRequestMsgId;
    }
    return 0;
}

bool CIpcTransport::takeRegistration(uint64_t wireRouting, unsigned int requestMsgId, ResponseRegistration& rFound)
{
    for (auto it = m_responseInfoList.begin(); it != m_responseInfoList.end(); ++it) {
        if (it->wireRouting == wireRouting && it->requestMsgId == requestMsgId) {
            rFound = *it;
            m_responseInfoList.erase(it);
            return true;
        }
    }
    return false;
}

void CIpcTransport::deregisterResponseInfo(unsigned int uiRequestMsgId)
{
    for (auto it = m_responseInfoList.begin(); it != m_responseInfoList.end(); ++it) {
        if (it->requestMsgId == uiRequestMsgId) {
            m_responseInfoList.erase(it);
            return;
        }
    }
}

void CIpcTransport::deregisterResponseInfo(const IIpcResponseCB* pIpcResponseCB)
{
    m_responseInfoList.remove_if(
        [pIpcResponseCB](const ResponseRegistration& entry) { return entry.pReceiver == pIpcResponseCB; });
    m_receiverIndexes.erase(pIpcResponseCB);
}

// ------------------------------------------------------------------ reading

bool CIpcTransport::HoldsPartialFrame() const
{
    return m_pPendingMetaData != nullptr || (m_pSocketTransport != nullptr && m_pSocketTransport->hasPartialRead());
}

void CIpcTransport::OnSocketReadComplete(long status, unsigned char* pBuffer, unsigned int uiBytesRead,
                                         void* pUserContext)
{
    m_bOnSocketReadCompleteIsExecuting = true;
    CPacketMetaData* meta = static_cast<CPacketMetaData*>(pUserContext);
    // The completion owns the frame from here on: an owner that tears the
    // connection down inside its callback must not release it under the
    // callback's feet.
    if (meta != nullptr && meta == m_pPendingMetaData) {
        m_pPendingMetaData = nullptr;
    }
    long outcome = 0;
    std::string name;
    unsigned int policy = 0;
    unsigned int count = 0;
    if (status != 0) {
        outcome = status;
        if (status != SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) {
            CAPPLOG_ERROR_RC("CSocketTransport::readSocket", status);
        }
    } else if (meta == nullptr || meta->m_pDataBuffer == nullptr || pBuffer == nullptr) {
        outcome = IPCTRANSPORT_ERROR_NULL_POINTER;
    } else if (!meta->addDataLength(uiBytesRead)) {
        outcome = GLOBAL_ERROR_BAD_PARAMETER;
        CAPPLOG_ERROR_RC("CPacketMetaData::addDataLength", outcome);
    } else if (meta->m_uiDataLength == IPC_PREFIX_LENGTH) {
        unsigned int total = 0;
        if (meta != &m_internalMetaData) {
            CAPPLOG_DEBUG(DBG_Error, "Expected internal meta data buffer");
            outcome = IPCTRANSPORT_ERROR_UNEXPECTED;
        } else if ((outcome = CIpcMessage::checkIpcHeader(m_internalIpcMessBuffer, IPC_PREFIX_LENGTH, total)) != 0) {
            if (outcome == IPCTRANSPORT_ERROR_BAD_ID_TAG) {
                CAPPLOG_RC(DBG_Warning, "CIpcMessage::checkIpcHeader", outcome, "IPC frame without its tag");
            }
        } else if ((outcome = continueIpcRead(total)) == 0) {
            // The rest of the frame is on its way.
            m_bOnSocketReadCompleteIsExecuting = false;
            return;
        }
    } else if (meta->m_uiDataLength < IPC_PREFIX_LENGTH) {
        outcome = IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ;
    } else {
        CIpcMessage* frame = reinterpret_cast<CIpcMessage*>(meta->m_pDataBuffer);
        outcome = meta->m_uiDataLength != frame->GetTotalLength() ? IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ
                                                                  : dispatch(*frame, name, policy, count);
    }

    if (meta != nullptr && meta != &m_internalMetaData) {
        reinterpret_cast<CIpcMessage*>(meta->m_pDataBuffer)->destroyIpcMessage();
        delete meta;
    }
    m_internalMetaData.reset();
    finishRead(outcome, name, policy, count);
    m_bOnSocketReadCompleteIsExecuting = false;
}

long CIpcTransport::continueIpcRead(unsigned int uiTotalLength)
{
    CIpcMessage* frame = nullptr;
    long status = CIpcMessage::buildIpcMessage(frame, m_internalIpcMessBuffer, IPC_PREFIX_LENGTH, uiTotalLength);
    const char* failedCall = status != 0 ? "CIpcMessage::buildIpcMessage" : nullptr;
    CPacketMetaData* meta = nullptr;
    if (failedCall == nullptr) {
        meta = new (std::nothrow) CPacketMetaData(reinterpret_cast<unsigned char*>(frame), uiTotalLength);
        if (meta == nullptr) {
            status = IPCTRANSPORT_ERROR_MEMALLOC_FAILED;
            failedCall = "CPacketMetaData";
        }
    }
    if (failedCall == nullptr) {
        meta->m_uiDataLength = IPC_PREFIX_LENGTH;
        status = m_pSocketTransport->readSocket(reinterpret_cast<uint8_t*>(frame) + IPC_PREFIX_LENGTH,
                                                uiTotalLength - IPC_PREFIX_LENGTH, meta);
        if (status != 0) {
            failedCall = "CSocketTransport::readSocket";
        }
    }
    if (failedCall == nullptr) {
        m_pPendingMetaData = meta;
        return 0;
    }
    CAPPLOG_ERROR_RC(failedCall, status);
    CAPPLOG_ERROR_RC("CIpcMessage::continueIpcRead", status);
    delete meta;
    if (frame != nullptr) {
        frame->destroyIpcMessage();
    }
    return status;
}

long CIpcTransport::dispatch(CIpcMessage& rFrame, std::string& rName, unsigned int& ruiPolicy,
                             unsigned int& ruiCount)
{
    switch (rFrame.GetMessageId()) {
    case MESSAGE_ID_MESSAGE_TYPE_BITMAP:
        return dispatchNegotiation(rFrame, rName, ruiPolicy, ruiCount);
    case MESSAGE_ID_IPC_CLOSING:
        m_bIpcPeerShuttingDown = true;
        return IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN;
    default:
        break;
    }
    if (!rFrame.IsResponse()) {
        m_pIpcTransportBaseCB->OnIpcMessageReceived(0, &rFrame, m_pIpcUserContext);
        return 0;
    }
    ResponseRegistration registration;
    if (!takeRegistration(rFrame.m_pIpcResponseCB, rFrame.m_uiRequestMsgId, registration)) {
        CAPPLOG_RC(DBG_Warning, "CIpcTransport::verifyResponseInfo", IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND,
                   "response id %u type %u to request %u dropped", static_cast<unsigned int>(rFrame.m_uiMessageID),
                   static_cast<unsigned int>(rFrame.GetMessageType()), rFrame.m_uiRequestMsgId);
        return 0;
    }
    if (registration.wireRouting == RECEIVE_CB_MARKER) {
        m_pIpcTransportBaseCB->OnIpcMessageReceived(0, &rFrame, m_pIpcUserContext);
    } else {
        registration.pReceiver->OnIpcResponse(rFrame);
    }
    return 0;
}

long CIpcTransport::dispatchNegotiation(CIpcMessage& rFrame, std::string& rName, unsigned int& ruiPolicy,
                                        unsigned int& ruiCount)
{
    long status = 0;
    CMessageTypeBitmapTlv message(status, rFrame);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CMessageTypeBitmapTlv", status);
        return status;
    }
    unsigned int bitmap = 0;
    if ((status = message.GetMessageTypeBitmap(bitmap)) != 0) {
        CAPPLOG_ERROR_RC("CMessageTypeBitmapTlv::GetMessageTypeBitmap", status);
        return status;
    }
    // The other attributes may be absent: empty, 0 or false then.
    bool notification = false;
    const struct {
        long status;
        const char* call;
    } reads[] = {
        {message.GetApplicationName(rName), "CMessageTypeBitmapTlv::getApplicationName"},
        {message.GetActiveClientPolicy(ruiPolicy), "CMessageTypeBitmapTlv::GetActiveClientPolicy"},
        {message.GetNotificationFlag(notification), "CMessageTypeBitmapTlv::GetNotificationFlag"},
        {message.GetNumSameAppRegistration(ruiCount), "CMessageTypeBitmapTlv::GetNumSameAppRegistration"},
    };
    for (const auto& read : reads) {
        if (read.status != 0 && read.status != TLV_ERROR_NO_ATTRIBUTE) {
            CAPPLOG_ERROR_RC(read.call, read.status);
            return read.status;
        }
    }
    if (notification) {
        if (m_pIpcTransportCB != nullptr) {
            m_pIpcTransportCB->OnOtherApplicationNegotiation(bitmap, rName, m_pIpcUserContext);
        } else {
            CAPPLOG_DEBUG(DBG_Warning, "Bitmap message notification received by a Depot transport");
        }
        return 0;
    }
    m_bNegotiateMessageTypesOutstanding = false;
    m_messageTypeBitmap = bitmap;
    if (m_pIpcTransportCB != nullptr) {
        m_pIpcTransportCB->OnNegotiateMessageTypesComplete(0, bitmap, rName, ruiPolicy, ruiCount, m_pIpcUserContext);
    } else {
        m_pIpcTransportDepotCB->OnNegotiateMessageTypesRequest(rFrame, m_pIpcUserContext);
    }
    return 0;
}

void CIpcTransport::finishRead(long outcome, const std::string& rName, unsigned int uiPolicy, unsigned int uiCount)
{
    if (outcome == SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) {
        return;  // torn down here; nobody is told
    }
    if (outcome == 0) {
        // An owner that tore the connection down inside its callback wants
        // no further read.
        if (m_pSocketTransport == nullptr) {
            return;
        }
        const long status = initiateIpcReadsInternal();
        if (status != 0) {
            m_pIpcTransportBaseCB->OnIpcMessageReceived(status, nullptr, m_pIpcUserContext);
        }
        return;
    }
    if (m_bNegotiateMessageTypesOutstanding && m_pIpcTransportCB != nullptr) {
        m_bNegotiateMessageTypesOutstanding = false;
        std::string name = rName;
        m_pIpcTransportCB->OnNegotiateMessageTypesComplete(outcome, 0, name, uiPolicy, uiCount, m_pIpcUserContext);
        return;
    }
    m_pIpcTransportBaseCB->OnIpcMessageReceived(outcome, nullptr, m_pIpcUserContext);
}

void CIpcTransport::OnTransportInitiateComplete(long /*status*/)
{
    CAPPLOG_ERROR_RC("CIpcTransport::OnTransportInitiateComplete", IPCTRANSPORT_ERROR_NOT_IMPLEMENTED);
}

void CIpcTransport::OnSocketWriteComplete(long /*status*/, unsigned char* /*pBuffer*/, unsigned int /*uiBytesWritten*/,
                                          void* /*pUserContext*/)
{
    CAPPLOG_ERROR_RC("CIpcTransport::OnSocketWriteComplete", IPCTRANSPORT_ERROR_NOT_IMPLEMENTED);
}

// ------------------------------------------------------------------ closing

long CIpcTransport::terminateIpcConnection(bool bWaitForSocketClose, unsigned int uiWaitTimeoutMs)
{
    if (m_pSocketTransport == nullptr) {
        resetState();
        return 0;
    }
    if (!m_bIpcPeerShuttingDown) {
        CAPPLOG_DEBUG(DBG_Informational, "Closing IPC connection with '%d'ms timeout for peer closure",
                      bWaitForSocketClose ? static_cast<int>(uiWaitTimeoutMs) : 0);
        long status = 0;
        CIpcClosingTlv closing(status);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CIpcClosingTlv", status);
        } else if (writeFrame(closing, "CIpcClosingTlv::getIpcMessage") == 0 && bWaitForSocketClose) {
            status = m_pSocketTransport->waitForSocketClose(uiWaitTimeoutMs);
            if (status != 0) {
                CAPPLOG_RC(DBG_Warning, "CSocketTransport::waitForSocketClose", status,
                           "IPC peer has not closed socket. IPC connection will not terminate cleanly. Wait timeout "
                           "was %d ms",
                           static_cast<int>(uiWaitTimeoutMs));
            }
        }
    }
    const long status = m_pSocketTransport->terminateConnection();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::terminateConnection", status);
    }
    delete m_pSocketTransport;
    m_pSocketTransport = nullptr;
    releasePendingRead();
    resetState();
    return status;
}
