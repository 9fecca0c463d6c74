#pragma once
// A listening TCP socket on an execution context. Each accepted connection is
// handed to the owner as a CAcceptedSocketInfo (a non-blocking socket and its
// peer), from which the owner builds a connected transport.
#include <cstdint>
#include <sys/socket.h>

#include "Common/IPC/CTcpTransport.h"

class CCEvent;
class CIPAddr;

class IListenSocketTransportCB : public ISocketTransportCB {
public:
    ~IListenSocketTransportCB() override = default;
    // Called once per accept attempt, also for a failed one (the status says
    // why and the description carries the errno). When both the status and
    // the result are 0 the socket is the owner's; otherwise the listening
    // transport closes any socket it accepted.
    virtual STATUSCODE OnSocketAcceptComplete(STATUSCODE acceptStatus, CAcceptedSocketInfo& rInfo) = 0;
};

class CTcpListenTransport : public CTcpTransport {
public:
    CTcpListenTransport(STATUSCODE& rStatus, CExecutionContext::INSTANCE_ID executionContextId,
                        IListenSocketTransportCB* pListenSocketTransportCB);
    ~CTcpListenTransport() override;

    // Binds (up to 10 attempts while the address is busy) and listens. With
    // port 0 the chosen port is in getLocalAddr() afterwards. On failure the
    // transport has no socket and may listen again.
    virtual long initiateListening(const CIPAddr& rIPAddr, uint16_t uiPort, int iBacklog);
    virtual long terminateListening();
    // Also drops the accept event, so no wait is left on a closed descriptor
    // whatever way listening ends.
    long terminateConnection() override;

protected:
    // The one call that takes a connection off the listening socket: accept
    // with close-on-exec. -1 with errno on failure.
    virtual int acceptConnection(SOCKET listenSocket, sockaddr_storage& rPeer, socklen_t& rPeerLength);

private:
    static void acceptCallbackHandler(void* pTransport, int32_t value);
    void acceptOne();
    long listenSteps(const CIPAddr& rIPAddr, uint16_t uiPort, int iBacklog);

    CCEvent* m_pAcceptEvent;
    IListenSocketTransportCB* m_pListenSocketTransportCB;
};
