/*
 * Carries the reads and writes of one socket for an owner, who learns of finished requests through
 * ISocketTransportCB. A request is stored in a context and tried at once; its event is then
 * signalled if bytes moved, or set to watch the socket if it would block. The event list later
 * calls callbackHandler, which continues, retries or reports the request. One read may be open at
 * a time, while writes queue in a ring of contexts and run one after another. connectTransport
 * must succeed before requests are accepted, and terminateConnection reports what is open and
 * makes the transport ready to connect again. No locks are taken, and owner callbacks come last
 * because they may reconnect or destroy the transport.
 */
#include "Common/IPC/CSocketTransport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <new>
#include <sys/select.h>
#include <unistd.h>

#include "Common/Event/CCEvent.h"
#include "Common/Event/PxnSelect.h"
#include "Common/Utility/SockAddr.h"
#include "Common/IPC/SocketTransportLog.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Base/CTimeVal.h"
#include "Common/Utility/SysUtils.h"
#include "TestSeams.h"

namespace {

// Both events share one handler and one object pointer, so this value is what tells
// callbackHandler which of them fired.
constexpr int32_t kReadEventValue = 1;
constexpr int32_t kWriteEventValue = 2;
const char kUnknownTransportAddrs[] = "Local Addr: unknown, Remote Addr: unknown";
const char kReadNotPending[] = "A socket read is not pending as expected";

// How long a blocking write waits on a full socket without the peer taking a
// single byte before it gives up. The peer is a local process, so a stall
// this long means it has stopped reading.
constexpr uint64_t kBlockingWriteStallMs = 10000;

// ENOBUFS is taken as a passing shortage in the kernel, so the request waits instead of failing.
// blockingWrite tests its own two codes and does not use this, so there ENOBUFS ends the write.
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS; }

// A finished request, taken off its context so it can be reported after the
// transport has moved on (or gone).
struct Completion {
    bool bRead;
    STATUSCODE status;
    uint8_t* pBuffer;
    unsigned int bytes;
    void* pUserContext;

    // Copies the request out before reset() wipes it. As the context is then empty, the same
    // request can't be collected and reported a second time.
    static Completion take(bool bRead, STATUSCODE status, CSockDataCtx& rCtx)
    {
        const Completion c{bRead, status, rCtx.m_pDataBuf, rCtx.m_uiTotalProcessed, rCtx.m_pUserContext};
        rCtx.reset();
        return c;
    }
};

// Only the owner's pointer is used: a callback may destroy the transport.
void deliver(ISocketTransportCB* pCB, const std::vector<Completion>& completions)
{
    // The list belongs to the calling function and pCB is a plain copy of the pointer, so the loop
    // goes on correctly if a callback destroys the transport. The callback object itself has to
    // live until the last entry is reported.
    for (const Completion& c : completions) {
        if (c.bRead) {
            pCB->OnSocketReadComplete(c.status, c.pBuffer, c.bytes, c.pUserContext);
        } else {
            pCB->OnSocketWriteComplete(c.status, c.pBuffer, c.bytes, c.pUserContext);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// CSockDataCtx

CSockDataCtx::CSockDataCtx()
    : m_pDataBuf(nullptr),
      m_pUserContext(nullptr),
      m_uiTotalRequested(0),
      m_uiTotalProcessed(0),
      m_bPartialReadMode(false),
      m_wsaBuf{nullptr, 0}
{
}

CSockDataCtx::~CSockDataCtx() = default;

// Stores the pointer and not the data, so the buffer must stay valid until the request is
// reported. The buffer and length have to be set before rewind(), which derives m_wsaBuf from
// them.
void CSockDataCtx::set(uint8_t* pBuffer, unsigned int uiLength, void* pUserContext)
{
    m_pDataBuf = pBuffer;
    m_pUserContext = pUserContext;
    m_uiTotalRequested = uiLength;
    rewind();
}

void CSockDataCtx::addProcessed(unsigned int uiBytes)
{
    // Moves m_wsaBuf on to the part still to be transferred. With 100 bytes requested and 40 done,
    // another 30 make the total 70, so buf points 70 bytes into the buffer and len is 30.
    m_uiTotalProcessed += uiBytes;
    // The cap keeps the subtraction below from wrapping. With 90 of 100 bytes done, a count of 20
    // gives 110, which is cut to 100 and leaves len 0; without the cap len would be a huge
    // unsigned number.
    if (m_uiTotalProcessed > m_uiTotalRequested) {
        m_uiTotalProcessed = m_uiTotalRequested;
    }
    m_wsaBuf.buf = m_pDataBuf + m_uiTotalProcessed;
    m_wsaBuf.len = m_uiTotalRequested - m_uiTotalProcessed;
}

// Starts the same request over: buffer, length and user context stay. waitForSocketClose uses this
// to fill one buffer again and again.
void CSockDataCtx::rewind()
{
    m_uiTotalProcessed = 0;
    m_wsaBuf.buf = m_pDataBuf;
    m_wsaBuf.len = m_uiTotalRequested;
}

// Forgets the request but leaves m_bPartialReadMode alone, since that is a setting which holds
// from one request to the next.
void CSockDataCtx::reset()
{
    m_pDataBuf = nullptr;
    m_pUserContext = nullptr;
    m_uiTotalRequested = 0;
    m_uiTotalProcessed = 0;
    m_wsaBuf.buf = nullptr;
    m_wsaBuf.len = 0;
}

// ---------------------------------------------------------------------------
// CAcceptedSocketInfo

CAcceptedSocketInfo::CAcceptedSocketInfo(CExecutionContext::INSTANCE_ID executionContextId)
    : m_executionContextId(executionContextId),
      m_socketHandle(INVALID_SOCKET),
      m_socketType(SOCKTYPE_STREAM),
      m_tRemoteAddr{},
      m_socketError(0)
{
}

STATUSCODE CAcceptedSocketInfo::setSocketInfo(SOCKET socketHandle, SOCKTYPE socketType,
                                              const sockaddr_storage& rRemoteAddr, int socketError)
{
    // The address is checked before any member is written, so a refused call leaves the object as
    // it was.
    switch (rRemoteAddr.ss_family) {
    case AF_INET:
        if (reinterpret_cast<const sockaddr_in&>(rRemoteAddr).sin_addr.s_addr == 0) {
            return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        }
        break;
    case AF_INET6:
    case AF_UNIX:
        break;
    default:
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    m_socketHandle = socketHandle;
    m_socketType = socketType;
    m_tRemoteAddr = rRemoteAddr;
    m_socketError = socketError;
    return 0;
}

// ---------------------------------------------------------------------------
// Construction and destruction

CSocketTransport::CSocketTransport(STATUSCODE& rStatus, CExecutionContext::INSTANCE_ID executionContextId,
                                   SOCKTYPE socketType, ISocketTransportCB* pSocketTransportCB)
    : m_ispExecutionContext(CExecutionContext::acquireInstance(executionContextId)),
      m_enableSocketSupport(rStatus),
      m_pSocketTransportCB(nullptr),
      m_nSockType(-1),
      m_nProto(0),
      m_pReadDataCtx(nullptr)
{
    // rStatus already holds the result of starting socket support, written by
    // m_enableSocketSupport. It goes in by value and is then replaced by the overall result.
    rStatus = initialise(rStatus, socketType, pSocketTransportCB);
}

CSocketTransport::CSocketTransport(STATUSCODE& rStatus, CAcceptedSocketInfo& rAcceptedSocketInfo,
                                   ISocketTransportCB* pSocketTransportCB)
    : m_ispExecutionContext(CExecutionContext::acquireInstance(rAcceptedSocketInfo.getExecutionContextId())),
      m_enableSocketSupport(rStatus),
      m_pSocketTransportCB(nullptr),
      m_nSockType(-1),
      m_nProto(0),
      m_pReadDataCtx(nullptr)
{
    rStatus = initialise(rStatus, rAcceptedSocketInfo.getSocketType(), pSocketTransportCB);
    if (rStatus != 0) {
        return;
    }
    const SOCKET handle = rAcceptedSocketInfo.getSocketHandle();
    if (handle == INVALID_SOCKET) {
        rStatus = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        CAPPLOG_RC(DBG_Error, "CAcceptedSocketInfo::getSocketHandle", rStatus, "no accepted socket");
        return;
    }
    if (!pxn_is_selectable(handle)) {
        // Every wait on this socket is a select: a descriptor beyond its
        // limit would be written outside the descriptor set.
        rStatus = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        CAPPLOG_RC(DBG_Error, "CAcceptedSocketInfo::getSocketHandle", rStatus,
                   "descriptor %d is at or above the select limit %d", handle, FD_SETSIZE);
        return;
    }
    // The handle is set before the steps below because postConnectProcessing works on
    // m_socketHandle. From here until the end of the constructor it is held on trial: a failure
    // gives it up without closing it.
    m_socketHandle = handle;
    m_tRemoteAddr = rAcceptedSocketInfo.getRemoteAddr();
    rStatus = createConnectionObjects();
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::createConnectObjects", rStatus);
    } else {
        // The peer is connected already, so what remains is to read the local address and make the
        // socket non-blocking.
        rStatus = postConnectProcessing(PCP_SUCCESS);
        if (rStatus != 0) {
            CAPPLOG_ERROR_RC("CSocketTransport::postConnectProcessing", rStatus);
        }
    }
    if (rStatus != 0) {
        // The acceptor still owns the socket and closes it.
        m_socketHandle = INVALID_SOCKET;
        destroyConnectionObjects();
        resetValues();
    }
}

STATUSCODE CSocketTransport::initialise(STATUSCODE supportStatus, SOCKTYPE socketType,
                                        ISocketTransportCB* pSocketTransportCB)
{
    // Pointers and handle get empty values before the first check can fail. The destructor runs
    // even for a transport whose constructor reported an error, and it would otherwise delete or
    // close garbage.
    m_pReadEvent = nullptr;
    m_pWriteEvent = nullptr;
    m_pConnectEvent = nullptr;
    m_pConnectTimer = nullptr;
    resetValues();
    if (!m_ispExecutionContext) {
        const STATUSCODE rc = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<CExecutionContext>", rc);
        return rc;
    }
    CAPPLOG_RETURN_IF_FAILED("CSocketSupport::startSocketSupport", supportStatus);
    const long rc = setDefaultValues(socketType, pSocketTransportCB);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::setDefaultValues", rc);
    }
    return rc;
}

long CSocketTransport::setDefaultValues(SOCKTYPE socketType, ISocketTransportCB* pSocketTransportCB)
{
    // Chooses the arguments for the later socket() call. Internet sockets name their protocol,
    // while local ones use 0, the default of their type.
    switch (socketType) {
    case SOCKTYPE_STREAM:
        m_nSockType = SOCK_STREAM;
        m_nProto = IPPROTO_TCP;
        break;
    case SOCKTYPE_DATAGRAM:
        m_nSockType = SOCK_DGRAM;
        m_nProto = IPPROTO_UDP;
        break;
    case SOCKTYPE_UNIX_STREAM:
        m_nSockType = SOCK_STREAM;
        m_nProto = 0;
        break;
    case SOCKTYPE_UNIX_SEQ_PACKET:
        m_nSockType = SOCK_SEQPACKET;
        m_nProto = 0;
        break;
    default:
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // Completions call through this pointer without testing it, so a transport without a callback
    // is refused here.
    if (pSocketTransportCB == nullptr) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    m_pSocketTransportCB = pSocketTransportCB;
    return 0;
}

void CSocketTransport::resetValues()
{
    // Events and contexts are deleted before a reset.
    m_socketHandle = INVALID_SOCKET;
    m_pReadEvent = nullptr;
    m_pWriteEvent = nullptr;
    m_pConnectEvent = nullptr;
    m_pConnectTimer = nullptr;
    m_pReadDataCtx = nullptr;
    m_nCurrWriteCtxIndex = 0;
    m_nOutstandingWriteOps = 0;
    // The ring shrinks to one empty slot, which createConnectionObjects fills. The old contexts
    // are not deleted by this, so destroyConnectionObjects has to come first or they would leak.
    m_writeDataCtxVector.assign(1, nullptr);
    // The options return to their defaults as well. After terminateConnection the owner has to set
    // partial read mode and inline completion again if the next connection needs them.
    m_bPartialReadMode = false;
    m_bPrevReadBlocked = false;
    m_bCompleteInline = false;
    m_bAsyncConnectUnderway = false;
    m_bTerminating = false;
    // Clearing this permits a new connect. closeConnection sets it, and until a reset
    // connectTransport answers that the transport is closed.
    m_bConnectionClosed = false;
    std::memset(&m_tRemoteAddr, 0, sizeof m_tRemoteAddr);
    std::memset(&m_tLocalAddr, 0, sizeof m_tLocalAddr);
    m_strTransportAddrs = kUnknownTransportAddrs;
    m_bTransportAddrsPending = false;
}

CSocketTransport::~CSocketTransport()
{
    // Requests still open are dropped without a callback here. An owner who wants them reported
    // must call terminateConnection before destroying the transport.
    if (m_socketHandle != INVALID_SOCKET) {
        const long rc = closeConnection(false);
        if (rc != 0) {
            CAppLog::LogReturnCode("~CSocketTransport", __FILE__, __LINE__, DBG_Error,
                                   "CSocketTransport::closeConnection", static_cast<unsigned>(rc), nullptr,
                                   nullptr);
        }
    }
    destroyConnectionObjects();
    // Socket support stops and the execution context is released as the
    // members go; the events left its list above.
}

// ---------------------------------------------------------------------------
// Connection objects, socket creation and closing

long CSocketTransport::createConnectionObjects()
{
    CEventList* pList = m_ispExecutionContext->GetEventList();
    STATUSCODE rc = 0;
    // Events kept by an earlier terminateConnection are used again, so each step creates just what
    // is absent. On an error the objects made so far stay in the members for the caller to clean
    // up.
    if (m_pReadEvent == nullptr) {
        m_pReadEvent = new (std::nothrow) CCEvent(rc, pList, CCEvent::ET_CONDITIONAL_LIST_WAIT, &callbackHandler, this,
                                                  kReadEventValue, -1, CCEvent::EHT_UNDEFINED);
        // The event's constructor reports through rc, but it doesn't run when the allocation
        // fails, so that case needs its own code.
        if (m_pReadEvent == nullptr) {
            rc = SOCKETTRANSPORT_ERROR_MEMALLOC_FAILED;
        }
        if (rc != 0) {
            CAPPLOG_RC(DBG_Error, "CCEvent", rc, "read event");
            return rc;
        }
    }
    if (m_pWriteEvent == nullptr) {
        m_pWriteEvent = new (std::nothrow) CCEvent(rc, pList, CCEvent::ET_CONDITIONAL_LIST_WAIT, &callbackHandler,
                                                   this, kWriteEventValue, -1, CCEvent::EHT_UNDEFINED);
        if (m_pWriteEvent == nullptr) {
            rc = SOCKETTRANSPORT_ERROR_MEMALLOC_FAILED;
        }
        if (rc != 0) {
            CAPPLOG_RC(DBG_Error, "CCEvent", rc, "write event");
            return rc;
        }
    }
    // pSlot is a reference, so the new context lands in the ring itself.
    for (CSockDataCtx*& pSlot : m_writeDataCtxVector) {
        if (pSlot == nullptr && (pSlot = new (std::nothrow) CSockDataCtx()) == nullptr) {
            return SOCKETTRANSPORT_ERROR_MEMALLOC_FAILED;
        }
    }
    if (m_pReadDataCtx == nullptr && (m_pReadDataCtx = new (std::nothrow) CSockDataCtx()) == nullptr) {
        return SOCKETTRANSPORT_ERROR_MEMALLOC_FAILED;
    }
    // A fresh context doesn't know the mode, and the owner may have chosen it before connecting,
    // when there was no context yet.
    m_pReadDataCtx->m_bPartialReadMode = m_bPartialReadMode;
    return 0;
}

// Each pointer is cleared after its delete, so a second call, such as the destructor's after a
// terminateConnection, does no harm.
void CSocketTransport::destroyConnectionObjects()
{
    delete m_pReadEvent;
    m_pReadEvent = nullptr;
    delete m_pWriteEvent;
    m_pWriteEvent = nullptr;
    delete m_pConnectEvent;
    m_pConnectEvent = nullptr;
    delete m_pConnectTimer;
    m_pConnectTimer = nullptr;
    for (CSockDataCtx*& pSlot : m_writeDataCtxVector) {
        delete pSlot;
        pSlot = nullptr;
    }
    delete m_pReadDataCtx;
    m_pReadDataCtx = nullptr;
}

long CSocketTransport::createSocket(int family)
{
    // Close-on-exec from the start: other threads launch programs, and a fork
    // between socket() and a later flag change would hand them this socket.
    // A datagram socket's connect never waits, so it is non-blocking from
    // the start and needs no flag change after the connect.
    const int nonBlocking = m_nSockType == SOCK_DGRAM ? SOCK_NONBLOCK : 0;
    const SOCKET handle = socket(family, m_nSockType | SOCK_CLOEXEC | nonBlocking, m_nProto);
    if (handle < 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::socket", err, nullptr);
        return SOCKETTRANSPORT_ERROR_SOCKET;
    }
    // The waits on this socket use select, whose descriptor set has room for numbers below
    // FD_SETSIZE. socket() itself succeeded and set no errno, so EMFILE is supplied for the log.
    if (!pxn_is_selectable(handle)) {
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::socket", EMFILE, "descriptor %d is at or above the select limit %d",
                                handle, FD_SETSIZE);
        close(handle);
        return SOCKETTRANSPORT_ERROR_SOCKET;
    }
    m_socketHandle = handle;
    return 0;
}

long CSocketTransport::closeConnection(bool bWithShutdown)
{
    // A second close is a success with nothing to do.
    if (m_socketHandle == INVALID_SOCKET) {
        return 0;
    }
    // shutdown ends the connection for every descriptor that refers to this socket. A plain close
    // drops just this one, and the peer notices nothing while another is open.
    if (bWithShutdown) {
        shutdown(m_socketHandle, SHUT_RDWR);
    }
    const long rc = CSocketSupport::CloseSocket(m_socketHandle);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSocketSupport::CloseSocket", rc);
    }
    // The handle is given up even when the close failed, because its number may soon belong to
    // something else.
    m_socketHandle = INVALID_SOCKET;
    m_bConnectionClosed = true;
    return rc;
}

// ---------------------------------------------------------------------------
// Connect

long CSocketTransport::connectTransport(const CIPAddr& rIPAddr, uint16_t uiPort, const CIPAddr* pAvoidLocalIPAddr,
                                        uint16_t uiAvoidLocalPort, const std::string& tstrUnixAddr,
                                        const std::string& rtstrLocalIfName)
{
    // These checks return before anything has changed. They must not go through the cleanup at the
    // end, which would tear down a connection that is in use.
    if (m_socketHandle != INVALID_SOCKET) {
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    }
    if (m_bConnectionClosed) {
        return SOCKETTRANSPORT_ERROR_TRANSPORT_CLOSED;
    }
    const bool avoid = pAvoidLocalIPAddr != nullptr && uiAvoidLocalPort != 0;
    if (avoid && m_nSockType == SOCK_STREAM) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }

    long rc = 0;
    SOCKET placeholder = INVALID_SOCKET;
    if (avoid && m_nSockType == SOCK_DGRAM && tstrUnixAddr.empty()) {
        rc = openPlaceholder(*pAvoidLocalIPAddr, uiAvoidLocalPort, placeholder);
    }
    if (rc == 0) {
        rc = connectSteps(rIPAddr, uiPort, tstrUnixAddr, rtstrLocalIfName);
    }
    // The placeholder has to stay open until the connect has been tried, because that is when the
    // kernel picks the local address. It is closed on success and on failure alike.
    if (placeholder != INVALID_SOCKET) {
        const long closeRc = CSocketSupport::CloseSocket(placeholder);
        if (closeRc != 0) {
            CAPPLOG_ERROR_RC("CSocketSupport::CloseSocket", closeRc);
        }
    }
    if (rc != 0) {
        // Undoes a half-made connection, so the transport can be used for another attempt. The
        // caller gets the status of the connect and not that of this cleanup.
        const long termRc = terminateConnection();
        if (termRc != 0) {
            CAPPLOG_ERROR_RC("CSocketTransport::terminateConnection", termRc);
        }
    }
    return rc;
}

long CSocketTransport::openPlaceholder(const CIPAddr& rAvoidAddr, uint16_t uiAvoidPort, SOCKET& rPlaceholder)
{
    // A socket holding the address to avoid keeps the kernel from giving it
    // to the transport's own socket.
    // Built from the stored bytes: text would be read again, and differently.
    sockaddr_storage avoidAddr{};
    SockAddr::FromIPAddr(rAvoidAddr, uiAvoidPort, avoidAddr);
    long rc = createSocket(avoidAddr.ss_family);
    if (rc != 0) {
        return rc;
    }
    // createSocket leaves its result in m_socketHandle. It is moved out, so that connectSteps can
    // create the transport's own socket there and a cleanup doesn't close the placeholder twice.
    rPlaceholder = m_socketHandle;
    m_socketHandle = INVALID_SOCKET;
    // A failed bind is logged and the connect goes on. EADDRINUSE, for one, means that another
    // socket holds the address already.
    if (bind(rPlaceholder, reinterpret_cast<const sockaddr*>(&avoidAddr), SockAddr::Length(avoidAddr.ss_family)) != 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Informational, "::bind", err, nullptr);
    }
    return 0;
}

long CSocketTransport::connectSteps(const CIPAddr& rIPAddr, uint16_t uiPort, const std::string& tstrUnixAddr,
                                    const std::string& rtstrLocalIfName)
{
    long rc = createConnectionObjects();
    CAPPLOG_RETURN_IF_FAILED("CSocketTransport::createConnectionObjects", rc);
    if (!tstrUnixAddr.empty()) {
        rc = SOCKETTRANSPORT_ERROR_UNEXPECTED;
        CAPPLOG_RC(DBG_Error, "CSocketTransport::connectTransport", rc, "local socket paths are not supported");
        return rc;
    }
    // The peer address is stored before the connect, since connectSocket reads it from the member
    // and getTransportAddrs reports it later.
    SockAddr::FromIPAddr(rIPAddr, uiPort, m_tRemoteAddr);
    rc = createSocket(m_tRemoteAddr.ss_family);
    if (rc != 0) {
        return rc;
    }
    // Has to come before the connect, which is when the route and the local address are chosen.
    if (!rtstrLocalIfName.empty()) {
        rc = bindSocketToInterface(rtstrLocalIfName, m_tRemoteAddr.ss_family);
        if (rc != 0) {
            return rc;
        }
    }
    rc = preSocketConnectionProcessing();
    CAPPLOG_RETURN_IF_FAILED("CSocketTransport::preSocketConnectionProcessing", rc);
    rc = connectSocket();
    if (rc != 0) {
        return rc;
    }
    rc = postConnectProcessing(PCP_SUCCESS);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::postConnectProcessing", rc);
    }
    return rc;
}

long CSocketTransport::connectSocket()
{
    const sockaddr* pPeer = reinterpret_cast<const sockaddr*>(&m_tRemoteAddr);
    int err = 0;
    // A stream socket is still blocking at this point, so this call waits for the outcome.
    // postConnectProcessing makes it non-blocking afterwards.
    if (connect(m_socketHandle, pPeer, SockAddr::Length(m_tRemoteAddr.ss_family)) != 0) {
        err = errno;
        if (err == EINTR) {
            // The connect goes on in the kernel: wait for its outcome.
            fd_set writeSet;
            FD_ZERO(&writeSet);
            FD_SET(m_socketHandle, &writeSet);
            socklen_t length = sizeof err;
            // Calling connect again would give EALREADY, so the code waits until the socket is
            // writable and then reads SO_ERROR. That call overwrites err: EINTR becomes 0 if the
            // connection was made, or for example ECONNREFUSED if not. No timeout is passed.
            if (pxn_select(m_socketHandle + 1, nullptr, &writeSet, nullptr, nullptr) < 0) {
                err = errno;
            } else if (getsockopt(m_socketHandle, SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
                err = errno;
            }
        }
    }
    if (err != 0) {
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::connect", err, nullptr);
        return SOCKETTRANSPORT_ERROR_CONNECT;
    }
    return 0;
}

long CSocketTransport::postConnectProcessing(ASYNC_FLAGS /*asyncFlags: connects here are synchronous*/)
{
    if (m_socketHandle == INVALID_SOCKET) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    long rc = 0;
    socklen_t length = sizeof m_tLocalAddr;
    // A failure here doesn't end the method: the socket is still made non-blocking and the connect
    // objects are still removed, and the error is returned at the end.
    if (getsockname(m_socketHandle, reinterpret_cast<sockaddr*>(&m_tLocalAddr), &length) != 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::getsockname", err, nullptr);
        rc = SOCKETTRANSPORT_ERROR_GETSOCKNAME;
    } else {
        // Marks the address text as due without building it. Many connections never need the text,
        // which is used for logs and on request.
        m_bTransportAddrsPending = true;
    }
    // For a datagram socket the flag counts as set already, as createSocket asks for it, and both
    // fcntl calls are saved.
    int flags = m_nSockType == SOCK_DGRAM ? O_NONBLOCK : fcntl(m_socketHandle, F_GETFL);
    // If the flags can't be read they count as none, which leads to an attempt to set O_NONBLOCK
    // anyway.
    if (flags < 0) {
        flags = 0;
    }
    if ((flags & O_NONBLOCK) == 0 && fcntl(m_socketHandle, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::fcntl", err, "F_SETFL(O_NONBLOCK)");
        // Keeps the first error when getsockname has failed as well.
        if (rc == 0) {
            rc = SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES;
        }
    }
    delete m_pConnectEvent;
    m_pConnectEvent = nullptr;
    delete m_pConnectTimer;
    m_pConnectTimer = nullptr;
    return rc;
}

const std::string& CSocketTransport::getTransportAddrs() const
{
    // Builds the text on first use and keeps it for later calls. The result is a reference to a
    // member, so its content goes back to "unknown" when the connection is reset.
    if (m_bTransportAddrsPending) {
        m_bTransportAddrsPending = false;
        buildTransportAddrs();
    }
    return m_strTransportAddrs;
}

void CSocketTransport::buildTransportAddrs() const
{
    // stringFromAddress writes its output just on success, so "unknown" stays in the text for an
    // address that can't be converted.
    std::string local = "unknown";
    std::string remote = "unknown";
    CSocketSupport::stringFromAddress(m_tLocalAddr, local);
    CSocketSupport::stringFromAddress(m_tRemoteAddr, remote);
    m_strTransportAddrs = "Local Addr: [" + local + "]:" + std::to_string(SockAddr::Port(m_tLocalAddr)) +
                          ", Remote Addr: [" + remote + "]:" + std::to_string(SockAddr::Port(m_tRemoteAddr));
}

// ---------------------------------------------------------------------------
// Requests

long CSocketTransport::checkRequest(const uint8_t* pBuffer, unsigned int uiLength) const
{
    // A length of zero is refused because the result of such a read could not be told from a peer
    // that has closed the connection.
    if (pBuffer == nullptr || uiLength == 0) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_socketHandle == INVALID_SOCKET) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    if (m_bAsyncConnectUnderway) {
        return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    }
    return 0;
}

long CSocketTransport::signalCompletion(CCEvent* pEvent)
{
    // The mark goes first because other code relies on it: readSocket refuses a second read while
    // it is set, and emptyEvent looks for a signal only when it finds the mark. The owner's
    // callback then runs on a later turn of the event list, not inside the request.
    pEvent->SetOperationPending();
    return pEvent->SetEvent();
}

void CSocketTransport::emptyEvent(CCEvent& rEvent)
{
    // The event may still watch a socket that is closed by now. Its number can be given to an
    // unrelated file, so the watch is dropped first.
    rEvent.ClearDescriptor();
    // Only signalCompletion sets these events, and it marks the operation
    // pending; the callback's turn clears the mark and takes the signal. An
    // event without the mark therefore holds no signal, and emptying it
    // costs no read.
    if (rEvent.IsOperationPending()) {
        const long rc = rEvent.ResetEvent();
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCEvent::ResetEvent", rc);
        }
    }
}

long CSocketTransport::waitOnSocket(CCEvent* pEvent, int handleType)
{
    const long rc = pEvent->SetDescriptor(m_socketHandle, static_cast<CCEvent::EVENT_HANDLE_TYPE>(handleType));
    CAPPLOG_RETURN_IF_FAILED("CCEvent::SetDescriptor", rc);
    // Marked as pending only after the descriptor is accepted, so a failure here leaves the event
    // free for the next request.
    pEvent->SetOperationPending();
    return 0;
}

// ---------------------------------------------------------------------------
// Reads

long CSocketTransport::readSocket(uint8_t* pBuffer, unsigned int uiReadLength, void* pUserContext)
{
    const long check = checkRequest(pBuffer, uiReadLength);
    if (check != 0) {
        return check;
    }
    if (m_pReadDataCtx == nullptr || m_pReadEvent == nullptr) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // A read that has its bytes but has not been reported yet counts as open too, since the mark
    // stays until the callback's turn.
    if (m_pReadEvent->IsOperationPending() || m_pReadDataCtx->isActive()) {
        return SOCKETTRANSPORT_ERROR_MULTIPLE_READS;
    }
    m_pReadDataCtx->set(pBuffer, uiReadLength, pUserContext);
    // Zero means that the read was accepted, not that data is there. An error is returned directly
    // and brings no callback, so the request is cleared for the next try. On success nothing more
    // of this object is touched, because with inline completion the callback may already have
    // destroyed it.
    const long rc = internalReadSocket(m_pReadDataCtx);
    if (rc != 0) {
        m_pReadDataCtx->reset();
        CAPPLOG_RC(DBG_Error, "CSocketTransport::internalReadSocket", rc, "%s", getTransportAddrs().c_str());
    }
    return rc;
}

long CSocketTransport::readSocketWhenReady(uint8_t* pBuffer, unsigned int uiReadLength, void* pUserContext)
{
    const long check = checkRequest(pBuffer, uiReadLength);
    if (check != 0) {
        return check;
    }
    if (m_pReadDataCtx == nullptr || m_pReadEvent == nullptr) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_pReadEvent->IsOperationPending() || m_pReadDataCtx->isActive()) {
        return SOCKETTRANSPORT_ERROR_MULTIPLE_READS;
    }
    m_pReadDataCtx->set(pBuffer, uiReadLength, pUserContext);
    // As after a read that would have blocked.
    m_bPrevReadBlocked = true;
    // Unlike readSocket, no read is tried at first: the request goes straight to waiting for the
    // socket.
    const long rc = waitOnSocket(m_pReadEvent, CCEvent::EHT_READ);
    if (rc != 0) {
        m_bPrevReadBlocked = false;
        m_pReadDataCtx->reset();
        CAPPLOG_RC(DBG_Error, "CSocketTransport::waitOnSocket", rc, "%s", getTransportAddrs().c_str());
    }
    return rc;
}

long CSocketTransport::processReadResult(CSockDataCtx* pReadCtx, ssize_t n, int err, const char* pCallee)
{
    // A datagram socket has no connection to lose: nothing received is an
    // empty datagram, which anyone who can reach the port may send. It
    // completes the read like any other, for the owner to judge.
    if (n > 0 || (n == 0 && m_nSockType == SOCK_DGRAM)) {
        pReadCtx->addProcessed(static_cast<unsigned int>(n));
        // Inline completion runs the owner's callback from within this call, deeper in the stack
        // of the request. Otherwise the event is signalled and the owner hears of it later.
        if (m_bCompleteInline) {
            completeReadRequest(0, *pReadCtx);
            return 0;
        }
        return signalCompletion(m_pReadEvent);
    }
    // On a connected stream a result of zero bytes means that the peer has closed. The error goes
    // back to the caller: readSocket returns it directly, while onReadEvent hands it to the
    // owner's callback.
    if (n == 0) {
        CAPPLOG_DEBUG(DBG_Informational, "Socket shutdown by the operating system or remote peer");
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (wouldBlock(err)) {
        // Tells onReadEvent that the next event means the socket is readable and not that bytes
        // are already in the buffer.
        m_bPrevReadBlocked = true;
        return waitOnSocket(m_pReadEvent, CCEvent::EHT_READ);
    }
    SOCKTRANSPORT_LOG_ERRNO(DBG_Error, pCallee, err, "%s", getTransportAddrs().c_str());
    return SOCKETTRANSPORT_ERROR_READ;
}

void CSocketTransport::callbackHandler(void* pTransport, int32_t value)
{
    if (pTransport == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "NULL pointer value parameter");
        return;
    }
    CSocketTransport* pThis = static_cast<CSocketTransport*>(pTransport);
    // The handlers may end in an owner callback that destroys the transport, so pThis is not used
    // after they return.
    switch (value) {
    case kReadEventValue:
        pThis->onReadEvent();
        break;
    case kWriteEventValue:
        pThis->onWriteEvent();
        break;
    default:
        CAPPLOG_DEBUG(DBG_Error, "Unknown callback notification received of value %d", value);
        break;
    }
}

void CSocketTransport::onReadEvent()
{
    // An event without an open request has nothing to report.
    if (m_pReadDataCtx == nullptr || !m_pReadDataCtx->isActive()) {
        return;
    }
    long status = 0;
    // The event has two meanings. With the flag set the socket has become readable and the read is
    // done now; without it the bytes are already in the buffer and the request can be completed.
    if (m_bPrevReadBlocked) {
        m_bPrevReadBlocked = false;
        status = internalReadSocket(m_pReadDataCtx);
        if (status == 0) {
            return;  // blocked again, or read and signalled: completes on a later turn
        }
        CAPPLOG_RC(DBG_Error, "CSocketTransport::internalReadSocket", status, "%s", getTransportAddrs().c_str());
    }
    completeReadRequest(status, *m_pReadDataCtx);
}

void CSocketTransport::completeReadRequest(STATUSCODE status, CSockDataCtx& rReadCtx)
{
    // A stream read outside partial mode is finished only when the whole length is there. With 100
    // bytes requested and 40 received, 60 more are asked for and the owner hears nothing yet. If
    // that fails, the owner gets the error together with the 40 bytes. The other socket types
    // complete with whatever one message held.
    if (m_nSockType == SOCK_STREAM && status == 0 && !rReadCtx.m_bPartialReadMode &&
        rReadCtx.m_uiTotalProcessed < rReadCtx.m_uiTotalRequested) {
        status = internalReadSocket(&rReadCtx);
        if (status == 0) {
            return;
        }
        CAPPLOG_RC(DBG_Error, "CSocketTransport::internalReadSocket", status, "%s", getTransportAddrs().c_str());
    }
    // The values are taken out before the reset. The reset comes before the callback, so that the
    // owner can start the next read from inside it.
    uint8_t* pBuffer = rReadCtx.m_pDataBuf;
    const unsigned int bytes = rReadCtx.m_uiTotalProcessed;
    void* pUserContext = rReadCtx.m_pUserContext;
    rReadCtx.reset();
    // The callback may start a new read or destroy the transport: nothing of
    // this object is touched after it.
    m_pSocketTransportCB->OnSocketReadComplete(status, pBuffer, bytes, pUserContext);
}

// ---------------------------------------------------------------------------
// Writes through the ring

long CSocketTransport::writeSocket(uint8_t* pBuffer, unsigned int uiWriteLength, void* pUserContext)
{
    const long check = checkRequest(pBuffer, uiWriteLength);
    if (check != 0) {
        return check;
    }
    CSockDataCtx* pCtx = nullptr;
    long rc = getAvailWriteCtx(pCtx);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CSocketTransport::getAvailWriteCtx", rc, "%s", getTransportAddrs().c_str());
        return rc;
    }
    // The buffer is used in place and not copied, so the caller must leave it untouched until the
    // write is reported.
    pCtx->set(pBuffer, uiWriteLength, pUserContext);
    // getAvailWriteCtx has counted this write already, so 1 means that no other was waiting. Only
    // the oldest write in the ring runs, which keeps the bytes in the order of the calls.
    if (m_nOutstandingWriteOps != 1) {
        return 0;  // started when the writes before it have completed
    }
    rc = internalWriteSocket(pCtx);
    if (rc != 0) {
        // This was the sole write, so the count goes back to zero and the same slot serves the
        // next one. The error is the caller's only notice, as no callback follows.
        pCtx->reset();
        m_nOutstandingWriteOps = 0;
        CAPPLOG_RC(DBG_Error, "CSocketTransport::internalWriteSocket", rc, "%s", getTransportAddrs().c_str());
    }
    return rc;
}

long CSocketTransport::getAvailWriteCtx(CSockDataCtx*& rpWriteCtx)
{
    rpWriteCtx = nullptr;
    const size_t size = m_writeDataCtxVector.size();
    if (size == 0) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_nOutstandingWriteOps < size) {
        // The writes in the ring start at the current index and wrap round. With 4 slots, index 3
        // and 2 writes open, slots 3 and 0 are taken and (3 + 2) % 4 gives slot 1.
        rpWriteCtx = m_writeDataCtxVector[(m_nCurrWriteCtxIndex + m_nOutstandingWriteOps) % size];
        if (rpWriteCtx == nullptr) {
            return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
        }
    } else {
        if (m_writeDataCtxVector[0] == nullptr) {
            return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
        }
        CSockDataCtx* pNew = new (std::nothrow) CSockDataCtx();
        if (pNew == nullptr) {
            return SOCKETTRANSPORT_ERROR_MEMALLOC_FAILED;
        }
        // The new context goes logically last: the order from the current
        // index on stays as it was.
        const uint32_t curr = m_nCurrWriteCtxIndex;
        // With the current write in slot 0 the ring's order is the vector's order, so the end of
        // the vector is also the last place in line.
        if (curr == 0) {
            m_writeDataCtxVector.push_back(pNew);
        } else {
            // Take slots C D A B with index 2, which run as A B C D. Appending slot 0 gives C D A
            // B C, the loop moves D down to give D D A B C, and the new N goes in slot 1: D N A B
            // C. Read from index 2 the order is A B C D N, and the index needs no change.
            m_writeDataCtxVector.push_back(m_writeDataCtxVector[0]);
            for (uint32_t i = 0; i + 1 < curr; ++i) {
                m_writeDataCtxVector[i] = m_writeDataCtxVector[i + 1];
            }
            m_writeDataCtxVector[curr - 1] = pNew;
        }
        rpWriteCtx = pNew;
    }
    // Counted only once a context is found, so the error returns above leave the ring as it was.
    ++m_nOutstandingWriteOps;
    return 0;
}

CSockDataCtx* CSocketTransport::getCurrWriteCtx()
{
    if (m_writeDataCtxVector.empty()) {
        return nullptr;
    }
    return m_writeDataCtxVector[m_nCurrWriteCtxIndex % m_writeDataCtxVector.size()];
}

CSockDataCtx* CSocketTransport::getNextWriteOpCtx(CSockDataCtx* pFinishedCtx)
{
    // Only the current write can be finished. For any other context the ring stays as it is and no
    // next write is named.
    if (pFinishedCtx == nullptr || getCurrWriteCtx() != pFinishedCtx) {
        return nullptr;
    }
    if (m_nOutstandingWriteOps > 0) {
        --m_nOutstandingWriteOps;
    }
    // When the last write finishes the index stays put: with a count of zero, getAvailWriteCtx
    // picks exactly this freed slot again.
    if (m_nOutstandingWriteOps == 0) {
        return nullptr;
    }
    // Wraps at the end of the ring: with 3 slots, index 2 is followed by 0.
    m_nCurrWriteCtxIndex = (m_nCurrWriteCtxIndex + 1) % m_writeDataCtxVector.size();
    return m_writeDataCtxVector[m_nCurrWriteCtxIndex];
}

long CSocketTransport::processWriteResult(CSockDataCtx* pWriteCtx, ssize_t n, int err, const char* pCallee)
{
    if (n > 0) {
        pWriteCtx->addProcessed(static_cast<unsigned int>(n));
        if (m_bCompleteInline) {
            completeWriteRequest(0, *pWriteCtx);
            return 0;
        }
        return signalCompletion(m_pWriteEvent);
    }
    if (n == 0) {
        SOCKTRANSPORT_LOG_ERRNO(DBG_Informational, pCallee, err, "%s", getTransportAddrs().c_str());
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    // No flag is needed here as it is for reads. A blocked write has bytes left over, so
    // completeWriteRequest sees that and writes again when the event comes.
    if (wouldBlock(err)) {
        return waitOnSocket(m_pWriteEvent, CCEvent::EHT_WRITE);
    }
    SOCKTRANSPORT_LOG_ERRNO(DBG_Error, pCallee, err, "%s", getTransportAddrs().c_str());
    return SOCKETTRANSPORT_ERROR_WRITE;
}

void CSocketTransport::onWriteEvent()
{
    CSockDataCtx* pCtx = getCurrWriteCtx();
    // Used both after a signalled write and when a full socket has room again; the byte count in
    // the context tells completeWriteRequest which it is.
    if (pCtx != nullptr && pCtx->isActive()) {
        completeWriteRequest(0, *pCtx);
    }
}

void CSocketTransport::completeWriteRequest(STATUSCODE status, CSockDataCtx& rWriteCtx)
{
    // The owner hears of a write when all of it is out. If 60 of 100 bytes went, the remaining 40
    // are sent first and this returns without a report, unless that attempt fails.
    if (status == 0 && !rWriteCtx.m_bPartialReadMode && rWriteCtx.m_uiTotalProcessed < rWriteCtx.m_uiTotalRequested) {
        status = internalWriteSocket(&rWriteCtx);
        if (status == 0) {
            return;
        }
        CAPPLOG_RC(DBG_Error, "CSocketTransport::internalWriteSocket", status, "%s", getTransportAddrs().c_str());
    }

    std::vector<Completion> completions;
    // Taken before the ring moves on, because the freed context may be handed to another write.
    completions.push_back(Completion::take(false, status, rWriteCtx));

    // Start the next write before reporting this one. A next write that
    // cannot start is reported too, and the one after it is started instead,
    // so no later write is lost or held up.
    CSockDataCtx* pNext = getNextWriteOpCtx(&rWriteCtx);
    while (pNext != nullptr) {
        const long rc = internalWriteSocket(pNext);
        // Stops when the next write is under way. A write that failed while the transport is
        // terminating is left for terminateConnection to report.
        if (rc == 0 || m_bTerminating) {
            break;
        }
        CAPPLOG_RC(DBG_Error, "CSocketTransport::internalWriteSocket", rc, "%s", getTransportAddrs().c_str());
        // If write A is done, B fails to start and C starts, the list holds A with its status and
        // then B with its error. The owner gets them in that order while C is already running.
        completions.push_back(Completion::take(false, rc, *pNext));
        pNext = getNextWriteOpCtx(pNext);
    }

    // Callbacks may destroy the transport: only locals from here on.
    deliver(m_pSocketTransportCB, completions);
}

// ---------------------------------------------------------------------------
// Blocking write

long CSocketTransport::blockingWrite(const uint8_t* pBuffer, unsigned int uiWriteLength, const char* pCallee)
{
    // Sends straight to the socket from the caller's thread and makes no callback. The ring is
    // bypassed, so bytes still queued there are not sent first.
    const long check = checkRequest(pBuffer, uiWriteLength);
    if (check != 0) {
        return check;
    }
    const uint64_t stallMs = TestSeams::ScaledMs(kBlockingWriteStallMs);
    unsigned int written = 0;
    long rc = 0;
    while (written < uiWriteLength) {
        // MSG_NOSIGNAL: a closed peer is a status here, not a SIGPIPE that
        // ends the process.
        const ssize_t n = send(m_socketHandle, pBuffer + written, uiWriteLength - written, MSG_NOSIGNAL);
        // A short send is normal on a non-blocking socket, and the loop goes on with the rest.
        if (n > 0) {
            written += static_cast<unsigned int>(n);
            continue;
        }
        // A result of 0 sets no errno, so the value left by an earlier call must not be read as
        // this one's error.
        const int err = n < 0 ? errno : 0;
        if (err == EINTR) {
            continue;
        }
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // The limit starts anew with every wait, so it bounds a stall and not the whole write.
            // A slow peer that keeps taking bytes can make the call last much longer.
            rc = waitWritable(stallMs, written);
            if (rc != 0) {
                break;
            }
            continue;
        }
        if (n == 0) {
            SOCKTRANSPORT_LOG_ERRNO(DBG_Informational, pCallee, err, "%s", getTransportAddrs().c_str());
            rc = SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        } else {
            SOCKTRANSPORT_LOG_ERRNO(DBG_Error, pCallee, err, "%s", getTransportAddrs().c_str());
            rc = SOCKETTRANSPORT_ERROR_WRITE;
        }
        break;
    }
    // With 600 of 1000 bytes sent, the peer would take the next message as the other 400. A
    // datagram goes out whole or not at all and needs no such care. The handle stays open after
    // the shutdown, so the owner still has to terminate the transport.
    if (rc != 0 && written > 0 && m_nSockType != SOCK_DGRAM) {
        // Part of the buffer is on the wire: anything written after it would
        // be read as the rest of this message. End the connection instead,
        // so the peer sees it close rather than a torn message.
        shutdown(m_socketHandle, SHUT_RDWR);
        CAPPLOG_RC(DBG_Warning, "CSocketTransport::writeSocketBlocking", rc,
                   "connection shut down after %u of %u bytes; %s", written, uiWriteLength,
                   getTransportAddrs().c_str());
    }
    return rc;
}

long CSocketTransport::waitWritable(uint64_t ulStallMs, unsigned int uiWritten)
{
    fd_set writeSet;
    FD_ZERO(&writeSet);
    // FD_SET has no bounds check. The descriptor fits because createSocket and the constructor for
    // accepted sockets refuse numbers at or above FD_SETSIZE.
    FD_SET(m_socketHandle, &writeSet);
    const CTimeVal timeout(ulStallMs);
    const int ready = pxn_select(m_socketHandle + 1, nullptr, &writeSet, nullptr, &timeout);
    if (ready > 0) {
        return 0;
    }
    if (ready < 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::select", err, "%s", getTransportAddrs().c_str());
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
    // Nothing went out at all: the stream is intact and the caller may try
    // again later.
    const long rc = uiWritten == 0 ? SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK : SOCKETTRANSPORT_ERROR_WRITE;
    CAPPLOG_RC(DBG_Error, "::select", rc, "peer took no data for %llu ms; %s",
               static_cast<unsigned long long>(ulStallMs), getTransportAddrs().c_str());
    return rc;
}

// ---------------------------------------------------------------------------
// Termination and waiting for the peer

long CSocketTransport::terminateConnection()
{
    // A nested call while termination is under way does nothing. The flag is cleared by
    // resetValues before the callbacks run, so calling this from a callback is possible.
    if (m_bTerminating) {
        return 0;
    }
    m_bTerminating = true;
    const long rc = closeConnection(false);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::closeConnection", rc);
    }

    std::vector<Completion> completions;
    const size_t size = m_writeDataCtxVector.size();
    // Goes through the ring from the current write onwards, so the aborted writes are reported in
    // the order they were requested, with the read after them. The byte count of each tells the
    // owner how much had been sent.
    for (uint32_t k = 0; size != 0 && k < m_nOutstandingWriteOps; ++k) {
        CSockDataCtx* pCtx = m_writeDataCtxVector[(m_nCurrWriteCtxIndex + k) % size];
        if (pCtx != nullptr && pCtx->isActive()) {
            completions.push_back(Completion::take(false, SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, *pCtx));
        }
    }
    if (m_pReadDataCtx != nullptr && m_pReadDataCtx->isActive()) {
        completions.push_back(Completion::take(true, SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, *m_pReadDataCtx));
    }
    // The read and write events (an eventfd each) are kept for the next
    // connect, emptied and watching nothing: a transport that connects once
    // per query then makes no descriptors beyond its socket.
    CCEvent* const pReadEvent = m_pReadEvent;
    CCEvent* const pWriteEvent = m_pWriteEvent;
    // The members are set to null so that destroyConnectionObjects does not delete the two events.
    // resetValues clears these members too, which is why they are put back after it.
    m_pReadEvent = nullptr;
    m_pWriteEvent = nullptr;
    destroyConnectionObjects();
    resetValues();
    m_pReadEvent = pReadEvent;
    m_pWriteEvent = pWriteEvent;
    // A signal left over from the old connection would otherwise fire the handler during the next
    // one.
    for (CCEvent* pEvent : {m_pReadEvent, m_pWriteEvent}) {
        if (pEvent != nullptr) {
            emptyEvent(*pEvent);
        }
    }

    // Reported once the transport is back in its constructed state: a
    // callback may connect it again or destroy it.
    deliver(m_pSocketTransportCB, completions);
    return rc;
}

long CSocketTransport::waitForSocketClose(unsigned int msecTimeout)
{
    if (m_socketHandle == INVALID_SOCKET) {
        CAPPLOG_RC(DBG_Error, "CSocketTransport::waitForSocketClose", SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, "%s",
                   kReadNotPending);
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    if (m_pReadDataCtx == nullptr || m_pReadEvent == nullptr) {
        CAPPLOG_RC(DBG_Error, "CSocketTransport::waitForSocketClose", SOCKETTRANSPORT_ERROR_NOT_INITIALIZED, "%s",
                   kReadNotPending);
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_bAsyncConnectUnderway) {
        return SOCKETTRANSPORT_ERROR_CONNECTION_PENDING;
    }
    if (m_nSockType != SOCK_STREAM) {
        CAPPLOG_DEBUG(DBG_Error, "Wait for socket close can only be done for streaming sockets");
        return SOCKETTRANSPORT_ERROR_UNEXPECTED;
    }
    // The loop below waits for the read event, which inline completion would never signal. The
    // mode stays off after this method returns.
    m_bCompleteInline = false;

    const uint32_t start = GetCurrentTimeMillis();
    // The read goes into a member buffer because it stays open after a timeout, when a local one
    // would be gone.
    long rc = readSocket(m_waitCloseScratch, sizeof m_waitCloseScratch, nullptr);
    // The peer had closed already. readSocket has cleared the request, so no callback will follow.
    if (rc == SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN) {
        return 0;
    }
    if (rc != 0 && rc != SOCKETTRANSPORT_ERROR_MULTIPLE_READS) {
        CAPPLOG_ERROR_RC("CSocketTransport::readSocket", rc);
        return rc;
    }
    // A read already pending is used as it is: its buffer takes the drops.
    for (;;) {
        // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to
        // 0x00000100 gives 0x200, which is 512 ms.
        const uint32_t elapsed = GetCurrentTimeMillis() - start;
        if (elapsed >= msecTimeout) {
            return SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT;
        }
        // Waits for the time that is left, so data arriving again and again can't stretch the
        // total beyond msecTimeout.
        rc = m_pReadEvent->WaitEvent(msecTimeout - elapsed, true, false);
        if (rc == EVENT_ERROR_WAIT_TIMEOUT) {
            return SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT;
        }
        CAPPLOG_RETURN_IF_FAILED("CCEvent::WaitEvent", rc);
        // Whatever arrived is thrown away and the buffer is filled from its start again, as only
        // the end of the stream matters here.
        m_pReadDataCtx->rewind();
        // The read is done right here, so onReadEvent must not find the flag and repeat it.
        m_bPrevReadBlocked = false;
        // A zero status means more data or a blocked read, and the loop waits again. The shutdown
        // status is the result hoped for.
        rc = internalReadSocket(m_pReadDataCtx);
        if (rc == SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN) {
            m_pReadDataCtx->reset();
            return 0;
        }
        if (rc != 0) {
            m_pReadDataCtx->reset();
            CAPPLOG_ERROR_RC("CSocketTransport::internalReadSocket", rc);
            return rc;
        }
    }
}

// ---------------------------------------------------------------------------
// Options

void CSocketTransport::setPartialReadMode(bool bPartialReadModeEnabled)
{
    // Kept in two places: the member for a context created by a later connect, the context for
    // reads in progress, whose completion tests it.
    m_bPartialReadMode = bPartialReadModeEnabled;
    if (m_pReadDataCtx != nullptr) {
        m_pReadDataCtx->m_bPartialReadMode = bPartialReadModeEnabled;
    }
}

void CSocketTransport::SetInlineCompleteMode(bool bInline)
{
    CAPPLOG_DEBUG(DBG_Informational, "SetInlineCompleteMode %i", bInline ? 1 : 0);
    // With this on, the owner's callback can run before readSocket or writeSocket returns, so the
    // owner must have its own state in order before it makes the request.
    m_bCompleteInline = bInline;
}

long CSocketTransport::setLingerMode(bool bEnableLinger, unsigned int lingerTimeout)
{
    if (m_socketHandle == INVALID_SOCKET) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    // The timeout is in seconds. On TCP, enabling linger with a timeout of 0 makes close drop
    // unsent data and reset the connection.
    linger value{bEnableLinger ? 1 : 0, static_cast<int>(lingerTimeout)};
    if (setsockopt(m_socketHandle, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::setsockopt", err, "SO_LINGER");
        return SOCKETTRANSPORT_ERROR_LINGER;
    }
    return 0;
}

long CSocketTransport::setBufferSize(unsigned int sendBufferSize, unsigned int recvBufferSize)
{
    if (m_socketHandle == INVALID_SOCKET) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    long rc = 0;
    // Zero leaves that buffer at its current size. The receive size is not tried if setting the
    // send size failed.
    if (sendBufferSize != 0) {
        rc = setMaxBufferSize(SO_SNDBUF, sendBufferSize, "send");
    }
    if (rc == 0 && recvBufferSize != 0) {
        rc = setMaxBufferSize(SO_RCVBUF, recvBufferSize, "recv");
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::setMaxBufferSize", rc);
    }
    return rc;
}

long CSocketTransport::setMaxBufferSize(int optName, unsigned int val, const std::string& label)
{
    if (m_socketHandle == INVALID_SOCKET) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    unsigned int tried = val;
    // Halves the size until the kernel accepts it. From 1000000 it tries 500000, 250000 and
    // 125000; the next would be 62500, which is at or below 65535, so it gives up. A request that
    // small to begin with gets a single try.
    while (setsockopt(m_socketHandle, SOL_SOCKET, optName, &tried, sizeof tried) != 0) {
        tried /= 2;
        if (tried <= 65535) {
            CAPPLOG_DEBUG(DBG_Error, "last val=%u", tried);
            return optName == SO_SNDBUF ? SOCKETTRANSPORT_ERROR_SNDBUF : SOCKETTRANSPORT_ERROR_RCVBUF;
        }
    }
    if (tried != val) {
        CAPPLOG_DEBUG(DBG_Warning, "%s buffer size set: requested=%u actual=%u", label.c_str(), val, tried);
    }
    return 0;
}

unsigned int CSocketTransport::getTransportMTU(const CIPAddr* /*pAddr: the connected socket decides*/)
{
    if (m_socketHandle == INVALID_SOCKET) {
        CAPPLOG_DEBUG(DBG_Error, "No socket handle");
        return 0;
    }
    int mtu = 0;
    socklen_t length = sizeof mtu;
    // IP_MTU is known just for a connected socket, which is why the address argument plays no
    // part. A result of 0 tells the caller that the MTU could not be found.
    if (getsockopt(m_socketHandle, IPPROTO_IP, IP_MTU, &mtu, &length) != 0 || mtu < 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::getsockopt", err, "IP_MTU");
        return 0;
    }
    return static_cast<unsigned int>(mtu);
}

long CSocketTransport::bindSocketToInterface(std::string interfaceName, int /*family: not needed here*/)
{
    if (m_socketHandle == INVALID_SOCKET) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    // Ties the socket's traffic to this one interface. The name goes without its terminating zero,
    // as its length is passed along.
    if (setsockopt(m_socketHandle, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.data(),
                   static_cast<socklen_t>(interfaceName.size())) != 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::setsockopt", err, "SO_BINDTODEVICE %s", interfaceName.c_str());
        return SOCKETTRANSPORT_ERROR_BIND;
    }
    return 0;
}

long CSocketTransport::initiateTransport() { return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED; }

long CSocketTransport::ProtectTunnel() { return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED; }

long CSocketTransport::ConfigureRemoteWakeup(bool /*bEnable*/) { return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED; }

long CSocketTransport::setDiffServ(CPacketMetaData* /*pMetaData*/) { return 0; }

// connectSteps calls this after the interface is bound and before the connect. A nonzero status
// would end the attempt there.
long CSocketTransport::preSocketConnectionProcessing() { return 0; }

void CSocketTransport::OnTimerExpired(void* /*pTimerUserContext*/, uint64_t ulTimerUserContext)
{
    // No operation here arms a timer.
    CAPPLOG_DEBUG(DBG_Error, "Invalid user context parameter value of %ld", static_cast<long>(ulTimerUserContext));
}
