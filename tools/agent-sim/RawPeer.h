#pragma once
// The stand-in's misbehaving agent, for negative tests, without the depot:
// it listens on the agent port and either closes every connection at once
// (refuse), or reads and records what clients send and never answers
// (silent), or answers a client's first frame with a broken frame
// (malformed). Runs on one execution context's thread.
#include <cstdint>
#include <list>

#include "Common/IPC/CIpcTransport.h"
#include "Common/IPC/CTcpListenTransport.h"
#include "Scenario.h"

namespace agentsim {

class ReceiveLog;

class RawPeer : public IListenSocketTransportCB, public IIpcTransportDepotCB {
public:
    RawPeer(const Scenario& rScenario, ReceiveLog& rLog);
    ~RawPeer() override;
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Listens on 127.0.0.1 at the port.
    STATUSCODE start(CExecutionContext::INSTANCE_ID executionContextId, uint16_t port);
    // Closes every connection and the listener.
    void stop();
    // Removes connections whose reading has ended, outside their callbacks.
    void cleanup();

    void OnTransportInitiateComplete(STATUSCODE) override {}
    void OnSocketReadComplete(STATUSCODE, uint8_t*, unsigned int, void*) override {}
    void OnSocketWriteComplete(STATUSCODE, uint8_t*, unsigned int, void*) override {}
    STATUSCODE OnSocketAcceptComplete(STATUSCODE acceptStatus, CAcceptedSocketInfo& rInfo) override;
    void OnIpcMessageReceived(long readStatus, CIpcMessage* pIpcMessage, void* pIpcUserContext) override;
    void OnNegotiateMessageTypesRequest(CIpcMessage& rIpcMessage, void* pIpcUserContext) override;

private:
    struct Connection {
        uint32_t index = 0;
        int socket = -1;  // owned by the transport
        CIpcTransport* transport = nullptr;
        bool ended = false;
        bool answered = false;
    };

    void onFrame(Connection& rConnection, const CIpcMessage& rFrame);
    void sendMalformed(Connection& rConnection);

    const Scenario& m_scenario;
    ReceiveLog& m_log;
    CTcpListenTransport* m_pListener = nullptr;
    std::list<Connection> m_connections;
    std::list<int> m_deafSockets;  // copies of the accepted sockets, never read
    uint32_t m_uiNextIndex = 1;
};

}  // namespace agentsim
