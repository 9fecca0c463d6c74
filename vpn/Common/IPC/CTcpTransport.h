#pragma once
// The stream flavour of the socket transport: the socket under every IPC
// connection to the agent, and under each connection the agent side accepts.
#include "Common/IPC/CSocketTransport.h"

class CTcpTransport : public CSocketTransport {
public:
    CTcpTransport(STATUSCODE& rStatus, CExecutionContext::INSTANCE_ID executionContextId,
                  ISocketTransportCB* pSocketTransportCB);
    CTcpTransport(STATUSCODE& rStatus, CAcceptedSocketInfo& rAcceptedSocketInfo,
                  ISocketTransportCB* pSocketTransportCB);
    ~CTcpTransport() override;

    // Writes every byte before returning. Interrupted calls are retried and a
    // full socket is waited on for as long as the peer keeps taking bytes.
    // A peer that has closed gives SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN.
    // A peer that takes nothing for the stall limit gives
    // SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK when no byte of the buffer went
    // out (the stream is intact); once part of the buffer is out, any failure
    // shuts the connection down, so no later write can follow a torn message.
    long writeSocketBlocking(uint8_t* pBuffer, unsigned int uiWriteLength) override;
    long internalReadSocket(CSockDataCtx* pReadCtx) override;
    long internalWriteSocket(CSockDataCtx* pWriteCtx) override;

    long setTCPNoDelayMode(bool bEnableTCPNoDelay);
    // Whether the connection is still open both ways (neither end has
    // closed or reset it).
    bool isEstablished() const;
};
