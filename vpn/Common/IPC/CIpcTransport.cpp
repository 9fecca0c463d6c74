#include "Common/IPC/CIpcTransport.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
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
// Our connect returns once the agent's kernel has answered, but the agent's
// socket only becomes its own (and shows its owner) when the kernel moves it
// to the accept queue; with that queue full, the kernel keeps retrying for as
// long as a connect may take (the SYN-ACK retries: 1+2+4+8+16+32 s). A busy
// agent is still the agent, so the owner is looked up until then.
const std::chrono::seconds PEER_ESTABLISH_BOUND(63);
const std::chrono::milliseconds PEER_CHECK_FIRST_PAUSE(1);
const std::chrono::milliseconds PEER_CHECK_LONGEST_PAUSE(50);

const unsigned int LINGER_SECONDS = 5;
const unsigned int CONNECT_FAILURE_CLOSE_WAIT_MS = 5000;

// Reads handled in one turn of the event loop before the next waits its turn.
const unsigned int MAX_READS_PER_TURN = 16;

unsigned short portOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

}  // namespace

// The bytes of one connection that have arrived and are not handed on yet:
// [start, end) of a block that holds the largest frame. Every byte is wiped
// once handed on and before the block is released.
struct CIpcTransport::ReceiveBuffer {
    static const unsigned int CAPACITY = IPC_MESSAGE_MAX_LENGTH + 1;

    ReceiveBuffer() {}  // the block is not zeroed: only received bytes are read
    ~ReceiveBuffer()
    {
        explicit_bzero(bytes, sizeof bytes);
        delete[] aligned;  // wiped after each frame
    }
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

    unsigned int held() const { return end - start; }

    // Moves a partial frame to the front, so the free end can take the rest
    // of it.
    void compact()
    {
        if (start == end) {
            start = end = 0;
            return;
        }
        if (start != 0) {
            const unsigned int n = held();
            memmove(bytes, bytes + start, n);
            explicit_bzero(bytes + n, end - n);
            start = 0;
            end = n;
        }
    }

    // Receivers read frames as the structure they are: a frame is handed on
    // from an address aligned like a fresh block, if need be from a copy.
    unsigned char* frameAt(unsigned char* at, unsigned int total)
    {
        if (reinterpret_cast<uintptr_t>(at) % alignof(std::max_align_t) == 0) {
            return at;
        }
        if (aligned == nullptr) {
            aligned = new (std::nothrow) unsigned char[CAPACITY];
            if (aligned == nullptr) {
                return nullptr;
            }
        }
        memcpy(aligned, at, total);
        return aligned;
    }

    unsigned int start = 0;
    unsigned int end = 0;
    unsigned int offered = 0;  // room given to the read under way
    unsigned int users = 0;    // read loops working on the buffer
    bool retired = false;      // the connection ended while a loop was working
    unsigned char* aligned = nullptr;
    alignas(std::max_align_t) unsigned char bytes[CAPACITY];
};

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
    } else if (rStatus == 0) {
        // Answers leave at once, as the client's requests do.
        rStatus = m_pSocketTransport->setTCPNoDelayMode(true);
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
    releaseReceiveBuffer();
}

void CIpcTransport::resetState()
{
    m_messageTypeBitmap = 0;
    m_bIpcPeerShuttingDown = false;
    m_bNegotiateMessageTypesOutstanding = false;
}

void CIpcTransport::releaseReceiveBuffer()
{
    ReceiveBuffer* buffer = m_pReceiveBuffer;
    m_pReceiveBuffer = nullptr;
    // A loop that is handing on a frame of this buffer notices that the
    // connection ended and releases it once the callback has returned.
    if (buffer != nullptr) {
        if (buffer->users != 0) {
            buffer->retired = true;
        } else {
            delete buffer;
        }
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
    // Requests are small and answered at once: none may wait for the peer's
    // delayed acknowledgement of the one before.
    if (failedCall == nullptr && (status = m_pSocketTransport->setTCPNoDelayMode(true)) != 0) {
        failedCall = "CTcpTransport::setTCPNoDelayMode";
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
    const auto deadline = std::chrono::steady_clock::now() + PEER_ESTABLISH_BOUND;
    std::chrono::milliseconds pause = PEER_CHECK_FIRST_PAUSE;
    for (;;) {
        status = SockDiag::LookupTcpSocketOwner(agents, ours, owner, state, error);
        const bool accepted = status == 0 && state != TCP_STATE_SYN_RECV && state != TCP_STATE_NEW_SYN_RECV;
        if (accepted || (status != 0 && status != IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND)) {
            break;
        }
        status = IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND;
        // A connection the peer has already reset will never be accepted.
        if (!m_pSocketTransport->isEstablished() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, PEER_CHECK_LONGEST_PAUSE);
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
    releaseReceiveBuffer();
    m_pReceiveBuffer = new (std::nothrow) ReceiveBuffer();
    if (m_pReceiveBuffer == nullptr) {
        CAPPLOG_ERROR_RC("CIpcTransport::ReceiveBuffer", IPCTRANSPORT_ERROR_MEMALLOC_FAILED);
        return IPCTRANSPORT_ERROR_MEMALLOC_FAILED;
    }
    // Reads end with whatever has arrived, and a read that finds bytes hands
    // them over at once.
    m_pSocketTransport->setPartialReadMode(true);
    m_pSocketTransport->SetInlineCompleteMode(true);
    // The first bytes come through the event loop, never from inside this
    // call: the owner is not ready for a callback yet.
    const long status = postRead(true);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::readSocket", status);
    }
    return status;
}

long CIpcTransport::postRead(bool bSocketDrained)
{
    ReceiveBuffer& buffer = *m_pReceiveBuffer;
    buffer.compact();
    buffer.offered = ReceiveBuffer::CAPACITY - buffer.end;
    uint8_t* free = buffer.bytes + buffer.end;
    // A socket that gave less than the room offered had nothing more then:
    // asking again now would only hear that it would block.
    return bSocketDrained ? m_pSocketTransport->readSocketWhenReady(free, buffer.offered, &buffer)
                          : m_pSocketTransport->readSocket(free, buffer.offered, &buffer);
}

// ------------------------------------------------------------------ writing

long CIpcTransport::writeFrame(const CIPCTLV& rMessage, const char* pGetName)
{
    CIpcMessage* frame = nullptr;
    long status = rMessage.getIpcMessage(frame);
    CAPPLOG_RETURN_IF_FAILED(pGetName, status);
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
    CAPPLOG_RETURN_IF_FAILED("CMessageTypeBitmapTlv", status);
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
    // Whole frames are handed on as soon as they are read, so bytes left in
    // the buffer are the start of one that has not arrived yet.
    return m_pReceiveBuffer != nullptr && m_pReceiveBuffer->held() > 0;
}

void CIpcTransport::OnSocketReadComplete(long status, unsigned char* /*pBuffer: the free end of the buffer*/,
                                         unsigned int uiBytesRead, void* pUserContext)
{
    if (m_bCollectingCompletion) {
        // Completed inside postRead: the running loop takes it from here.
        m_bCompletionCollected = true;
        m_collectedStatus = status;
        m_uiCollectedBytes = uiBytesRead;
        m_pCollectedContext = pUserContext;
        return;
    }
    if (status == SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) {
        return;  // torn down here; nobody is told
    }
    readLoop(status, uiBytesRead, pUserContext);
}

void CIpcTransport::readLoop(long status, unsigned int uiBytesRead, void* pUserContext)
{
    ++m_uiReadLoopDepth;
    m_bOnSocketReadCompleteIsExecuting = true;
    ReceiveBuffer* buffer = m_pReceiveBuffer;
    if (buffer != nullptr) {
        ++buffer->users;
    }
    unsigned int reads = 0;
    for (;;) {
        long outcome = 0;
        std::string name;
        unsigned int policy = 0;
        unsigned int count = 0;
        if (status != 0) {
            outcome = status;
            CAPPLOG_ERROR_RC("CSocketTransport::readSocket", status);
        } else if (buffer == nullptr || pUserContext != buffer) {
            CAPPLOG_DEBUG(DBG_Error, "Expected internal meta data buffer");
            outcome = IPCTRANSPORT_ERROR_UNEXPECTED;
        } else if (uiBytesRead > buffer->offered) {
            outcome = GLOBAL_ERROR_BAD_PARAMETER;
            CAPPLOG_ERROR_RC("CPacketMetaData::addDataLength", outcome);
        } else {
            buffer->end += uiBytesRead;
            outcome = cutFrames(*buffer, name, policy, count);
        }
        if (buffer != nullptr && buffer->retired) {
            // The owner ended (and perhaps renewed) the connection inside a
            // callback: the rest of this connection's bytes go unread.
            break;
        }
        if (outcome != 0) {
            finishRead(outcome, name, policy, count);
            break;
        }
        if (m_pSocketTransport == nullptr) {
            break;
        }
        // A peer that keeps the socket full does not keep the other events
        // of this thread waiting: after a few reads the next one goes
        // through the event loop.
        const bool drained = uiBytesRead < buffer->offered || ++reads >= MAX_READS_PER_TURN;
        m_bCollectingCompletion = true;
        m_bCompletionCollected = false;
        const long readStatus = postRead(drained);
        m_bCollectingCompletion = false;
        if (readStatus != 0) {
            CAPPLOG_ERROR_RC("CSocketTransport::readSocket", readStatus);
            m_pIpcTransportBaseCB->OnIpcMessageReceived(readStatus, nullptr, m_pIpcUserContext);
            break;
        }
        if (!m_bCompletionCollected) {
            break;  // waiting for the socket
        }
        status = m_collectedStatus;
        uiBytesRead = m_uiCollectedBytes;
        pUserContext = m_pCollectedContext;
    }
    if (buffer != nullptr && --buffer->users == 0 && buffer->retired) {
        delete buffer;
    }
    m_bOnSocketReadCompleteIsExecuting = --m_uiReadLoopDepth != 0;
}

long CIpcTransport::cutFrames(ReceiveBuffer& rBuffer, std::string& rName, unsigned int& ruiPolicy,
                              unsigned int& ruiCount)
{
    while (rBuffer.held() >= IPC_PREFIX_LENGTH) {
        unsigned char* bytes = rBuffer.bytes + rBuffer.start;
        unsigned int total = 0;
        long outcome = CIpcMessage::checkIpcHeader(bytes, IPC_PREFIX_LENGTH, total);
        if (outcome != 0) {
            if (outcome == IPCTRANSPORT_ERROR_BAD_ID_TAG) {
                CAPPLOG_RC(DBG_Warning, "CIpcMessage::checkIpcHeader", outcome, "IPC frame without its tag");
            }
            return outcome;
        }
        if (rBuffer.held() < total) {
            break;  // the rest is still on its way
        }
        // Handed on where it lies when it can be; a receiver that keeps it
        // copies it.
        unsigned char* frame = rBuffer.frameAt(bytes, total);
        if (frame == nullptr) {
            CAPPLOG_ERROR_RC("CIpcTransport::ReceiveBuffer", IPCTRANSPORT_ERROR_MEMALLOC_FAILED);
            return IPCTRANSPORT_ERROR_MEMALLOC_FAILED;
        }
        outcome = dispatch(*reinterpret_cast<CIpcMessage*>(frame), rName, ruiPolicy, ruiCount);
        explicit_bzero(frame, total);
        if (rBuffer.retired) {
            return outcome;
        }
        if (frame != bytes) {
            explicit_bzero(bytes, total);
        }
        rBuffer.start += total;
        if (outcome != 0) {
            return outcome;
        }
    }
    return 0;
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
    CAPPLOG_RETURN_IF_FAILED("CMessageTypeBitmapTlv", status);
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
        releaseReceiveBuffer();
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
    releaseReceiveBuffer();
    resetState();
    return status;
}
