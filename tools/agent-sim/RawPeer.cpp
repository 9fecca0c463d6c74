#include "RawPeer.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "Common/Utility/CIPAddr.h"
#include "ReceiveLog.h"
#include "errors/GLOBALErrors.h"

namespace agentsim {

namespace {

// A frame header written field by field (host order, as on the wire).
std::vector<unsigned char> header(uint32_t tag, uint16_t headerLength, uint16_t dataLength)
{
    std::vector<unsigned char> bytes(IPC_MESSAGE_HEADER_LENGTH, 0);
    std::memcpy(&bytes[0], &tag, 4);
    std::memcpy(&bytes[4], &headerLength, 2);
    std::memcpy(&bytes[6], &dataLength, 2);
    bytes[36] = MESSAGE_TYPE_IPC_NEGOTIATION;
    bytes[37] = MESSAGE_ID_MESSAGE_TYPE_BITMAP;
    return bytes;
}

}  // namespace

RawPeer::RawPeer(const Scenario& rScenario, ReceiveLog& rLog) : m_scenario(rScenario), m_log(rLog) {}

RawPeer::~RawPeer() { stop(); }

STATUSCODE RawPeer::start(CExecutionContext::INSTANCE_ID executionContextId, uint16_t port)
{
    STATUSCODE status = 0;
    CIPAddr address(status, "127.0.0.1");
    if (status != 0) {
        return status;
    }
    m_pListener = new CTcpListenTransport(status, executionContextId, this);
    if (status == 0) {
        status = m_pListener->initiateListening(address, port, 5);
    }
    if (status != 0) {
        delete m_pListener;
        m_pListener = nullptr;
    }
    return status;
}

void RawPeer::stop()
{
    if (m_pListener != nullptr) {
        m_pListener->terminateListening();
        delete m_pListener;
        m_pListener = nullptr;
    }
    // Dropped without the closing handshake: these modes send nothing of
    // their own accord.
    for (Connection& connection : m_connections) {
        delete connection.transport;
    }
    m_connections.clear();
    for (int socket : m_deafSockets) {
        close(socket);
    }
    m_deafSockets.clear();
}

void RawPeer::cleanup()
{
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->ended && !it->transport->m_bOnSocketReadCompleteIsExecuting) {
            delete it->transport;
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

STATUSCODE RawPeer::OnSocketAcceptComplete(STATUSCODE acceptStatus, CAcceptedSocketInfo& rInfo)
{
    if (acceptStatus != 0) {
        m_log.event("acceptFailed", {{"status", StatusText(acceptStatus)}});
        return acceptStatus;
    }
    const uint32_t index = m_uiNextIndex++;
    if (m_scenario.mode == Mode::Refuse) {
        // The listener closes the socket it accepted.
        m_log.event("refused", {{"client", std::to_string(index)}});
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (m_scenario.mode == Mode::Deaf) {
        // A copy keeps the connection open once the listener closes the
        // socket it accepted; nothing ever reads it.
        const int copy = dup(rInfo.getSocketHandle());
        if (copy >= 0) {
            m_deafSockets.push_back(copy);
        }
        m_log.event("heldUnread", {{"client", std::to_string(index)}});
        return GLOBAL_ERROR_UNEXPECTED;
    }
    m_connections.emplace_back();
    Connection& connection = m_connections.back();
    connection.index = index;
    connection.socket = rInfo.getSocketHandle();
    STATUSCODE status = 0;
    connection.transport = new CIpcTransport(status, rInfo, this, &connection);
    if (status != 0) {
        // A transport that failed to build has not taken the socket; the
        // listener closes it.
        m_log.event("acceptFailed", {{"client", std::to_string(index)}, {"status", StatusText(status)}});
        delete connection.transport;
        m_connections.pop_back();
        return status;
    }
    status = connection.transport->initiateIpcReads();
    if (status != 0) {
        // The transport owns the socket now; the next cleanup closes it.
        m_log.event("acceptFailed", {{"client", std::to_string(index)}, {"status", StatusText(status)}});
        connection.ended = true;
        return 0;
    }
    m_log.event("accepted", {{"client", std::to_string(index)}});
    return 0;
}

void RawPeer::OnNegotiateMessageTypesRequest(CIpcMessage& rIpcMessage, void* pIpcUserContext)
{
    onFrame(*static_cast<Connection*>(pIpcUserContext), rIpcMessage);
}

void RawPeer::OnIpcMessageReceived(long readStatus, CIpcMessage* pIpcMessage, void* pIpcUserContext)
{
    Connection& connection = *static_cast<Connection*>(pIpcUserContext);
    if (readStatus != 0 || pIpcMessage == nullptr) {
        m_log.readEnded(connection.index, readStatus);
        connection.ended = true;
        return;
    }
    onFrame(connection, *pIpcMessage);
}

void RawPeer::onFrame(Connection& rConnection, const CIpcMessage& rFrame)
{
    m_log.frame(rConnection.index, rFrame);
    if (m_scenario.mode == Mode::Malformed && !rConnection.answered) {
        rConnection.answered = true;
        sendMalformed(rConnection);
    }
}

void RawPeer::sendMalformed(Connection& rConnection)
{
    std::vector<unsigned char> bytes;
    const char* kind = "";
    switch (m_scenario.malformed) {
    case MalformedKind::Tag:
        bytes = header(0x11223344, IPC_MESSAGE_HEADER_LENGTH, 0);
        kind = "tag";
        break;
    case MalformedKind::Length:
        // 38 + 65535 bytes: more than a frame may hold.
        bytes = header(IPC_MESSAGE_ID_TAG, IPC_MESSAGE_HEADER_LENGTH, 0xFFFF);
        kind = "length";
        break;
    case MalformedKind::Header:
        bytes = header(IPC_MESSAGE_ID_TAG, 20, 0);
        kind = "header";
        break;
    }
    // The transport has no way to send a broken frame; the bytes go onto its
    // socket directly, in one small write.
    const ssize_t written = ::send(rConnection.socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    m_log.event("sentMalformed", {{"client", std::to_string(rConnection.index)},
                                  {"kind", kind},
                                  {"bytes", std::to_string(written)}});
}

}  // namespace agentsim
