/*
 * Supplies the datagram system calls for the general socket transport and remembers who sent the
 * last datagram; results go through the same base-class processing as for a stream.
 */
#include "Common/IPC/CUdpTransport.h"

#include <cerrno>
#include <cstring>

CUdpTransport::CUdpTransport(STATUSCODE& rStatus, CExecutionContext::INSTANCE_ID executionContextId,
                             ISocketTransportCB* pSocketTransportCB)
    : CSocketTransport(rStatus, executionContextId, SOCKTYPE_DATAGRAM, pSocketTransportCB), m_tSenderAddr{}
{
}

CUdpTransport::~CUdpTransport() = default;

long CUdpTransport::writeSocketBlocking(uint8_t* pBuffer, unsigned int uiWriteLength)
{
    return blockingWrite(pBuffer, uiWriteLength, "::send");
}

long CUdpTransport::internalReadSocket(CSockDataCtx* pReadCtx)
{
    const ssize_t n = retryInterrupted([&] {
        // Set inside the retried call because recvfrom overwrites it with the size of the sender's
        // address. A datagram longer than the buffer is cut to fit and its remainder is discarded.
        socklen_t length = sizeof m_tSenderAddr;
        return recvfrom(m_socketHandle, pReadCtx->m_wsaBuf.buf, pReadCtx->m_wsaBuf.len, 0,
                        reinterpret_cast<sockaddr*>(&m_tSenderAddr), &length);
    });
    return processReadResult(pReadCtx, n, n < 0 ? errno : 0, "::recvfrom");
}

long CUdpTransport::internalWriteSocket(CSockDataCtx* pWriteCtx)
{
    // send names no destination, so the socket must already be connected to its peer.
    const ssize_t n = retryInterrupted(
        [&] { return send(m_socketHandle, pWriteCtx->m_wsaBuf.buf, pWriteCtx->m_wsaBuf.len, MSG_NOSIGNAL); });
    return processWriteResult(pWriteCtx, n, n < 0 ? errno : 0, "::send");
}
