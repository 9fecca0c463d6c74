/*
 * Supplies the stream-specific system calls for the general socket transport. Each read or write
 * makes one call on the socket and hands the byte count and errno to the base class, which turns
 * them into a status for the pending context. The remaining methods query or tune the TCP
 * connection itself.
 */
#include "Common/IPC/CTcpTransport.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Common/IPC/SocketTransportLog.h"

CTcpTransport::CTcpTransport(STATUSCODE& rStatus, CExecutionContext::INSTANCE_ID executionContextId,
                             ISocketTransportCB* pSocketTransportCB)
    : CSocketTransport(rStatus, executionContextId, SOCKTYPE_STREAM, pSocketTransportCB)
{
}

// No socket type is passed here: the accepted-socket description already carries it, as set by the
// listening transport.
CTcpTransport::CTcpTransport(STATUSCODE& rStatus, CAcceptedSocketInfo& rAcceptedSocketInfo,
                             ISocketTransportCB* pSocketTransportCB)
    : CSocketTransport(rStatus, rAcceptedSocketInfo, pSocketTransportCB)
{
}

CTcpTransport::~CTcpTransport() = default;

long CTcpTransport::writeSocketBlocking(uint8_t* pBuffer, unsigned int uiWriteLength)
{
    return blockingWrite(pBuffer, uiWriteLength, "::write");
}

long CTcpTransport::internalReadSocket(CSockDataCtx* pReadCtx)
{
    // One read may return fewer bytes than the buffer holds, and 0 means the peer has closed its
    // side. errno is passed on only for a negative count, as a successful call leaves it
    // meaningless.
    const ssize_t n =
        retryInterrupted([&] { return read(m_socketHandle, pReadCtx->m_wsaBuf.buf, pReadCtx->m_wsaBuf.len); });
    return processReadResult(pReadCtx, n, n < 0 ? errno : 0, "::read");
}

long CTcpTransport::internalWriteSocket(CSockDataCtx* pWriteCtx)
{
    // MSG_NOSIGNAL: a closed peer is a status, not a SIGPIPE.
    const ssize_t n = retryInterrupted(
        [&] { return send(m_socketHandle, pWriteCtx->m_wsaBuf.buf, pWriteCtx->m_wsaBuf.len, MSG_NOSIGNAL); });
    return processWriteResult(pWriteCtx, n, n < 0 ? errno : 0, "::write");
}

bool CTcpTransport::isEstablished() const
{
    tcp_info info{};
    socklen_t length = sizeof info;
    // A missing socket or a failed query counts as not established. So does a half-closed
    // connection: after the peer's FIN the state is CLOSE_WAIT.
    if (m_socketHandle == INVALID_SOCKET ||
        getsockopt(m_socketHandle, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return false;
    }
    return info.tcpi_state == TCP_ESTABLISHED;
}

long CTcpTransport::setTCPNoDelayMode(bool bEnableTCPNoDelay)
{
    if (m_socketHandle == INVALID_SOCKET) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    // The option is read as an int, so the bool cannot be passed directly. A value of 1 turns
    // Nagle's algorithm off and small writes go out without waiting for earlier data to be
    // acknowledged.
    const int value = bEnableTCPNoDelay ? 1 : 0;
    if (setsockopt(m_socketHandle, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::setsockopt", err, "TCP_NODELAY");
        return SOCKETTRANSPORT_ERROR_TCPNODELAY;
    }
    return 0;
}
