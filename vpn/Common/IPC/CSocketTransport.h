#pragma once
// A connected socket whose reads and writes run asynchronously on one
// execution context: operations start on the thread that drives that context
// and complete through ISocketTransportCB on the same thread, out of the
// context's event loop. A blocking write is offered beside them. The stream
// and datagram flavours (CTcpTransport, CUdpTransport) make the system calls.
//
// Nothing here takes a lock: a transport belongs to the thread of its
// execution context.
#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "Common/Utility/CSocketSupport.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Event/CTimer.h"
#include "PlatformTypes.h"
#include "StatusCode.h"
#include "errors/EXECUTIONCONTEXTErrors.h"
#include "errors/SOCKETTRANSPORTErrors.h"

class CCEvent;
class CIPAddr;
class CPacketMetaData;

enum SOCKTYPE {
    SOCKTYPE_STREAM = 1,             // SOCK_STREAM, IPPROTO_TCP
    SOCKTYPE_DATAGRAM = 2,           // SOCK_DGRAM, IPPROTO_UDP
    SOCKTYPE_UNIX_STREAM = 99,       // SOCK_STREAM, protocol 0
    SOCKTYPE_UNIX_SEQ_PACKET = 100   // SOCK_SEQPACKET, protocol 0
};

// Argument of post-connect processing; connects here always complete inside
// connectTransport, so only PCP_SUCCESS is ever passed.
enum ASYNC_FLAGS {
    PCP_SUCCESS = 0,
    PCP_GET_ASYNC_RESULTS = 1,
    PCP_ASYNC_TIMEOUT = 2
};

class ISocketTransportCB {
public:
    // End of an asynchronous connect; connects here are synchronous, so it is
    // never called.
    virtual void OnTransportInitiateComplete(STATUSCODE status) = 0;
    // A read ended: the buffer and user value given to readSocket, and the
    // number of bytes placed in the buffer.
    virtual void OnSocketReadComplete(STATUSCODE status, uint8_t* pBuffer, unsigned int uiBytes,
                                      void* pUserContext) = 0;
    // A queued write ended, with the number of bytes written.
    virtual void OnSocketWriteComplete(STATUSCODE status, uint8_t* pBuffer, unsigned int uiBytes,
                                       void* pUserContext) = 0;
    virtual ~ISocketTransportCB() = default;
};

// One read or write request.
class CSockDataCtx {
public:
    CSockDataCtx();
    virtual ~CSockDataCtx();
    CSockDataCtx(const CSockDataCtx&) = delete;
    CSockDataCtx& operator=(const CSockDataCtx&) = delete;

    void set(uint8_t* pBuffer, unsigned int uiLength, void* pUserContext);
    void addProcessed(unsigned int uiBytes);
    // The whole buffer is the remainder again; nothing counts as processed.
    void rewind();
    // Clears everything except the partial-read flag.
    void reset();
    bool isActive() const { return m_pDataBuf != nullptr; }

    uint8_t* m_pDataBuf;
    void* m_pUserContext;
    uint32_t m_uiTotalRequested;
    uint32_t m_uiTotalProcessed;
    bool m_bPartialReadMode;
    WSABUF m_wsaBuf;  // what remains: buffer + processed, requested - processed
};

// What a listening transport hands over for one accepted connection.
class CAcceptedSocketInfo {
public:
    explicit CAcceptedSocketInfo(CExecutionContext::INSTANCE_ID executionContextId);

    // Stores a connection after checking its peer: an IPv4 peer must have a
    // non-zero address, IPv6 and local peers pass, any other family is
    // refused with SOCKETTRANSPORT_ERROR_BAD_PARAMETER (nothing is stored).
    STATUSCODE setSocketInfo(SOCKET socketHandle, SOCKTYPE socketType, const sockaddr_storage& rRemoteAddr,
                             int socketError);
    void setSocketError(int socketError) { m_socketError = socketError; }

    CExecutionContext::INSTANCE_ID getExecutionContextId() const { return m_executionContextId; }
    SOCKET getSocketHandle() const { return m_socketHandle; }
    SOCKTYPE getSocketType() const { return m_socketType; }
    const sockaddr_storage& getRemoteAddr() const { return m_tRemoteAddr; }
    int getSocketError() const { return m_socketError; }

private:
    CExecutionContext::INSTANCE_ID m_executionContextId;
    SOCKET m_socketHandle;
    SOCKTYPE m_socketType;
    sockaddr_storage m_tRemoteAddr;
    int m_socketError;
};

class CSocketTransport : public ITimerCB {
public:
    // No socket and no event exist after construction. Failures: no execution
    // context of that id (EXECUTIONCONTEXT_ERROR_NO_INSTANCE), an unknown
    // socket type or a null callback (SOCKETTRANSPORT_ERROR_BAD_PARAMETER).
    CSocketTransport(STATUSCODE& rStatus, CExecutionContext::INSTANCE_ID executionContextId, SOCKTYPE socketType,
                     ISocketTransportCB* pSocketTransportCB);
    // Over an accepted connection. On failure the handle is forgotten, not
    // closed: the acceptor closes it. Handles of -1 and handles that cannot
    // be placed in a select set are refused with
    // SOCKETTRANSPORT_ERROR_BAD_PARAMETER.
    CSocketTransport(STATUSCODE& rStatus, CAcceptedSocketInfo& rAcceptedSocketInfo,
                     ISocketTransportCB* pSocketTransportCB);
    // Closes the socket; outstanding requests are not reported (call
    // terminateConnection first for their completions).
    ~CSocketTransport() override;

    CSocketTransport(const CSocketTransport&) = delete;
    CSocketTransport& operator=(const CSocketTransport&) = delete;

    void OnTimerExpired(void* pTimerUserContext, uint64_t ulTimerUserContext) override;

    virtual long initiateTransport();
    // Closes the socket, returns the transport to its constructed state, then
    // reports every outstanding write (in ring order) and the read with
    // SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED and the bytes done so far.
    // The completions come after the reset, so a callback may reconnect or
    // destroy the transport. Returns the status of closing the socket.
    virtual long terminateConnection();
    // Starts the one read. Stream reads complete with the full length unless
    // partial-read mode is on; datagram reads after one datagram.
    virtual long readSocket(uint8_t* pBuffer, unsigned int uiReadLength, void* pUserContext);
    // The same read, for an owner that has just emptied the socket: no read
    // is tried now, the read starts when the socket becomes readable and
    // always completes on a turn of the event loop.
    long readSocketWhenReady(uint8_t* pBuffer, unsigned int uiReadLength, void* pUserContext);
    // Queues a write; the buffer must stay valid until its completion.
    virtual long writeSocket(uint8_t* pBuffer, unsigned int uiWriteLength, void* pUserContext);
    // Writes the whole buffer before returning, without a callback.
    virtual long writeSocketBlocking(uint8_t* pBuffer, unsigned int uiWriteLength) = 0;
    virtual long internalReadSocket(CSockDataCtx* pReadCtx) = 0;
    virtual long internalWriteSocket(CSockDataCtx* pWriteCtx) = 0;
    virtual long preSocketConnectionProcessing();

    // Connects synchronously. pAvoidLocalIPAddr/uiAvoidLocalPort name a local
    // address a datagram socket must not get (a stream transport given them
    // fails); tstrUnixAddr must be empty; a non-empty rtstrLocalIfName binds
    // the socket to that interface.
    long connectTransport(const CIPAddr& rIPAddr, uint16_t uiPort, const CIPAddr* pAvoidLocalIPAddr,
                          uint16_t uiAvoidLocalPort, const std::string& tstrUnixAddr,
                          const std::string& rtstrLocalIfName);
    // Waits on the calling thread until the peer closes a stream connection;
    // data that arrives meanwhile is dropped.
    long waitForSocketClose(unsigned int msecTimeout);

    void setPartialReadMode(bool bPartialReadModeEnabled);
    void SetInlineCompleteMode(bool bInline);
    long setLingerMode(bool bEnableLinger, unsigned int lingerTimeout);
    long setBufferSize(unsigned int sendBufferSize, unsigned int recvBufferSize);
    long setMaxBufferSize(int optName, unsigned int val, const std::string& label);
    unsigned int getTransportMTU(const CIPAddr* pAddr);
    long bindSocketToInterface(std::string interfaceName, int family);
    long ProtectTunnel();
    long ConfigureRemoteWakeup(bool bEnable);
    long setDiffServ(CPacketMetaData* pMetaData);

    // "Local Addr: [a]:p, Remote Addr: [a]:p" once connected. Built on first
    // use: most connections never log it.
    const std::string& getTransportAddrs() const;
    // The local end after a connect or accept; the bound address of a
    // listening transport.
    const sockaddr_storage& getLocalAddr() const { return m_tLocalAddr; }
    const sockaddr_storage& getRemoteAddr() const { return m_tRemoteAddr; }

protected:
    long createSocket(int family);
    long closeConnection(bool bWithShutdown);
    long createConnectionObjects();
    void destroyConnectionObjects();
    long postConnectProcessing(ASYNC_FLAGS asyncFlags);
    void completeReadRequest(STATUSCODE status, CSockDataCtx& rReadCtx);
    void completeWriteRequest(STATUSCODE status, CSockDataCtx& rWriteCtx);
    long getAvailWriteCtx(CSockDataCtx*& rpWriteCtx);
    CSockDataCtx* getCurrWriteCtx();
    CSockDataCtx* getNextWriteOpCtx(CSockDataCtx* pFinishedCtx);
    static void callbackHandler(void* pTransport, int32_t value);

    // The outcome of one receive or send system call on a context (n bytes,
    // or -1 with err), shared by the stream and datagram flavours.
    long processReadResult(CSockDataCtx* pReadCtx, ssize_t n, int err, const char* pCallee);
    long processWriteResult(CSockDataCtx* pWriteCtx, ssize_t n, int err, const char* pCallee);
    // The blocking write of both flavours: retries interrupted calls, and
    // waits on a full socket for as long as the peer keeps taking bytes.
    long blockingWrite(const uint8_t* pBuffer, unsigned int uiWriteLength, const char* pCallee);
    // Repeats a system call while a signal interrupts it.
    template <typename Call>
    static ssize_t retryInterrupted(Call call)
    {
        ssize_t n;
        do {
            n = call();
        } while (n < 0 && errno == EINTR);
        return n;
    }

    CInstanceSmartPtr<CExecutionContext> m_ispExecutionContext;
    CCEvent* m_pReadEvent;
    CCEvent* m_pWriteEvent;
    bool m_bPrevReadBlocked;
    bool m_bCompleteInline;
    CSocketSupport m_enableSocketSupport;
    SOCKET m_socketHandle;
    ISocketTransportCB* m_pSocketTransportCB;
    sockaddr_storage m_tRemoteAddr;
    sockaddr_storage m_tLocalAddr;
    int m_nSockType;
    int m_nProto;
    mutable std::string m_strTransportAddrs;
    mutable bool m_bTransportAddrsPending;  // connected: the text is built on first use
    uint32_t m_nCurrWriteCtxIndex;
    uint32_t m_nOutstandingWriteOps;
    bool m_bPartialReadMode;
    CCEvent* m_pConnectEvent;
    bool m_bAsyncConnectUnderway;
    bool m_bTerminating;
    bool m_bConnectionClosed;
    CTimer* m_pConnectTimer;
    std::vector<CSockDataCtx*> m_writeDataCtxVector;
    CSockDataCtx* m_pReadDataCtx;

private:
    STATUSCODE initialise(STATUSCODE supportStatus, SOCKTYPE socketType, ISocketTransportCB* pSocketTransportCB);
    long setDefaultValues(SOCKTYPE socketType, ISocketTransportCB* pSocketTransportCB);
    void resetValues();
    long connectSocket();
    long connectSteps(const CIPAddr& rIPAddr, uint16_t uiPort, const std::string& tstrUnixAddr,
                      const std::string& rtstrLocalIfName);
    long openPlaceholder(const CIPAddr& rAvoidAddr, uint16_t uiAvoidPort, SOCKET& rPlaceholder);
    void buildTransportAddrs() const;
    static void emptyEvent(CCEvent& rEvent);
    void onReadEvent();
    void onWriteEvent();
    long waitWritable(uint64_t ulStallMs, unsigned int uiWritten);
    // The refusals every read and write shares: bad buffer, no socket.
    long checkRequest(const uint8_t* pBuffer, unsigned int uiLength) const;
    // The request has its bytes: the event runs its completion next turn.
    static long signalCompletion(CCEvent* pEvent);
    // The request would block: the event waits for the socket to be ready.
    long waitOnSocket(CCEvent* pEvent, int handleType);

    // The read buffer of waitForSocketClose; it lives as long as the read
    // that may use it.
    uint8_t m_waitCloseScratch[100];
};
