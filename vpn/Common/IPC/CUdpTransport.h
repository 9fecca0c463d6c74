#pragma once
// The datagram flavour of the socket transport (the DNS client's). A read
// completes after one datagram whatever its size, an empty one included.
#include <sys/socket.h>

#include "Common/IPC/CSocketTransport.h"

class CUdpTransport : public CSocketTransport {
public:
    CUdpTransport(STATUSCODE& rStatus, CExecutionContext::INSTANCE_ID executionContextId,
                  ISocketTransportCB* pSocketTransportCB);
    ~CUdpTransport() override;

    long writeSocketBlocking(uint8_t* pBuffer, unsigned int uiWriteLength) override;
    long internalReadSocket(CSockDataCtx* pReadCtx) override;
    long internalWriteSocket(CSockDataCtx* pWriteCtx) override;

    // The sender of the last datagram received.
    const sockaddr_storage& getSenderAddr() const { return m_tSenderAddr; }

private:
    sockaddr_storage m_tSenderAddr;
};
