#pragma once
// IPC frames over one TCP connection between the client library and the
// agent on the loopback address. The connecting side connects, checks that
// the listening peer is the agent (its socket belongs to the expected agent
// user), negotiates the message types, writes requests and matches their
// responses, and closes with a closing handshake. The accepting side (the
// agent's depot) wraps an accepted socket and answers negotiations.
//
// Reading takes whatever the socket holds into one receive buffer and cuts
// frames from it: the fixed prefix of a header gives the frame's length, and
// every complete frame is handed on at once (where it lies, or from an
// aligned copy) without another turn of the event loop. A transport belongs to the thread that drives its
// execution context; every callback comes on that thread.
//
// Response routing: a request's routing value never goes on the wire as an
// address. The receive-callback marker (all bits set) travels as it is; any
// other receiver is replaced by an opaque per-transport index, and a response
// is matched by that value and its request id to the registration, which
// holds the receiver.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "Common/IPC/CIpcMessage.h"
#include "Common/IPC/CSocketTransport.h"
#include "Common/Utility/CExecutionContext.h"
#include "Common/Utility/CManualLock.h"
#include "IIpcTransportCB.h"
#include "IpcDepotId.h"
#include "StatusCode.h"
#include "errors/IPCTRANSPORTErrors.h"

class CIPCTLV;
class CTcpTransport;

class CIpcTransport : public ISocketTransportCB {
public:
    // Bytes read first: tag, lengths, routing value and request id.
    static const unsigned int IPC_PREFIX_LENGTH = 26;

    // The connecting side; no socket yet. A null owner gives
    // IPCTRANSPORT_ERROR_BAD_PARAMETER.
    CIpcTransport(long& rStatus, IIpcTransportCB* pIpcTransportCB, void* pIpcUserContext);
    // The accepting side, over an accepted stream socket.
    CIpcTransport(long& rStatus, CAcceptedSocketInfo& rAcceptedSocketInfo, IIpcTransportDepotCB* pIpcTransportDepotCB,
                  void* pIpcUserContext);
    // Drops the connection without the closing handshake.
    ~CIpcTransport() override;

    CIpcTransport(const CIpcTransport&) = delete;
    CIpcTransport& operator=(const CIpcTransport&) = delete;

    // Connects to 127.0.0.1 (port 0: the depot's port), refuses a peer whose
    // socket does not belong to the expected agent user, and starts reading.
    long connectIpc(CExecutionContext::INSTANCE_ID executionContextId, IPCDEPOT_ID depotId, unsigned short port);
    // Writes the negotiation request; the answer comes through
    // OnNegotiateMessageTypesComplete.
    long negotiateMessageTypes(unsigned int messageTypeBitmap, const std::string& rApplicationName,
                               unsigned int uiAppOperatingMode);
    // Writes one frame. A request that expects a response (not a response
    // itself, routing value not null) gets the next request id and a
    // registration first, and its routing value is replaced by the opaque
    // wire value. The caller keeps the frame.
    long writeIpc(CIpcMessage& rIpcMessage, unsigned int* puiRequestMsgId);
    // Closing handshake (unless the peer announced its own closing), then
    // teardown; returns the teardown's status.
    long terminateIpcConnection(bool bWaitForSocketClose, unsigned int uiWaitTimeoutMs);

    // Accepting side only.
    long initiateIpcReads();
    long sendMessageTypes(bool bNotification, unsigned int messageTypeBitmap, const std::string& rApplicationName,
                          unsigned int uiActiveClientPolicy, unsigned int uiNumSameAppRegistration);
    void deregisterResponseInfo(unsigned int uiRequestMsgId);
    void deregisterResponseInfo(const IIpcResponseCB* pIpcResponseCB);

    // The socket transport's callbacks.
    void OnTransportInitiateComplete(long status) override;
    void OnSocketReadComplete(long status, unsigned char* pBuffer, unsigned int uiBytesRead,
                              void* pUserContext) override;
    void OnSocketWriteComplete(long status, unsigned char* pBuffer, unsigned int uiBytesWritten,
                               void* pUserContext) override;

    unsigned int GetMessageTypeBitmap() const { return m_messageTypeBitmap; }
    bool IsPeerShuttingDown() const { return m_bIpcPeerShuttingDown; }
    // Whether a frame has begun to arrive and is not complete yet.
    bool HoldsPartialFrame() const;

    // True while a read completion is being handled: an owner must not
    // destroy the transport then.
    bool m_bOnSocketReadCompleteIsExecuting = false;

protected:
    // The next request id of the process; 1 first, never 0.
    static uint32_t sm_requestMsgIdGenerator;
    static CManualLock sm_reqMsgIdGeneratorLock;

private:
    // One request whose response is awaited.
    struct ResponseRegistration {
        IIpcResponseCB* pReceiver;  // local; never taken from the wire
        uint64_t wireRouting;       // the value the peer echoes
        unsigned int requestMsgId;
        unsigned int returnIpcIndex;
    };

    // Bytes received and not yet handed on; one per connection.
    struct ReceiveBuffer;

    long initiateIpcReadsInternal();
    // The owner of the peer's socket must be the expected agent user.
    long verifyAgentPeer();
    // Frames the message and writes it; pGetName names the framing call in a
    // failure's log line.
    long writeFrame(const CIPCTLV& rMessage, const char* pGetName);
    // The wire routing value that stands for a receiver.
    uint64_t wireRoutingFor(IIpcResponseCB* pReceiver);
    // Removes and returns the first registration with both values.
    bool takeRegistration(uint64_t wireRouting, unsigned int requestMsgId, ResponseRegistration& rFound);
    // Handles the completed reads until the socket has nothing more or
    // reading ends.
    void readLoop(long status, unsigned int uiBytesRead, void* pUserContext);
    // Hands on every complete frame in the buffer; the outcome decides
    // whether reading goes on.
    long cutFrames(ReceiveBuffer& rBuffer, std::string& rName, unsigned int& ruiPolicy, unsigned int& ruiCount);
    // Starts the next read into the free end of the buffer.
    long postRead(bool bSocketDrained);
    // Handles one received frame; the outcome decides whether reading goes on.
    long dispatch(CIpcMessage& rFrame, std::string& rName, unsigned int& ruiPolicy, unsigned int& ruiCount);
    long dispatchNegotiation(CIpcMessage& rFrame, std::string& rName, unsigned int& ruiPolicy,
                             unsigned int& ruiCount);
    void finishRead(long outcome, const std::string& rName, unsigned int uiPolicy, unsigned int uiCount);
    void resetState();
    // Gives up the receive buffer of a connection that ends: wiped and freed,
    // or left to the read loop that is handing on one of its frames.
    void releaseReceiveBuffer();

    CTcpTransport* m_pSocketTransport = nullptr;
    IIpcTransportBaseCB* m_pIpcTransportBaseCB = nullptr;
    IIpcTransportCB* m_pIpcTransportCB = nullptr;
    IIpcTransportDepotCB* m_pIpcTransportDepotCB = nullptr;
    unsigned int m_messageTypeBitmap = 0;
    void* m_pIpcUserContext = nullptr;
    bool m_bIpcPeerShuttingDown = false;
    bool m_bNegotiateMessageTypesOutstanding = false;
    ReceiveBuffer* m_pReceiveBuffer = nullptr;
    // Read loops running (a callback may run a nested turn of the loop).
    unsigned int m_uiReadLoopDepth = 0;
    // Inside postRead: a completion that comes at once is collected here and
    // handled by the running loop instead of recursing.
    bool m_bCollectingCompletion = false;
    bool m_bCompletionCollected = false;
    long m_collectedStatus = 0;
    unsigned int m_uiCollectedBytes = 0;
    void* m_pCollectedContext = nullptr;
    std::list<ResponseRegistration> m_responseInfoList;  // in the order written
    std::map<const IIpcResponseCB*, uint64_t> m_receiverIndexes;
    uint64_t m_nextReceiverIndex = 1;
};
