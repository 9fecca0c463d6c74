// The IPC transport over real loopback TCP. The agent side is a raw socket in
// the test that reads and writes frames byte by byte; the client side runs on
// an execution context that the test thread drives.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <thread>
#include <dirent.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Common/IPC/CIpcTransport.h"
#include "Common/IPC/CTcpTransport.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CScopedFd.h"
#include "Common/Event/CExecutionContext.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"
#include "errors/TLVErrors.h"
#include "support/CaptureLogger.h"
#include "support/IpcFrames.h"
#include "support/SocketTestKit.h"
#include "support/TimeoutScale.h"

using namespace testsupport;

namespace {

const uint64_t MARKER = ~0ull;
const auto WAIT = testsupport::Patience(5000);

// The transport's process-wide request-id counter.
struct RequestIds : CIpcTransport {
    static void next(uint32_t value) { sm_requestMsgIdGenerator = value; }
};

// Exactly n bytes, or fewer when the other end closes or nothing comes in
// time.
Bytes readBytes(int fd, size_t n, int timeoutMs = 5000)
{
    Bytes out;
    while (out.size() < n) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            break;
        }
        uint8_t buffer[4096];
        const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

// Makes socket(AF_NETLINK, ...) fail with EACCES on the calling thread for
// the rest of its life (a seccomp filter binds only the thread it is set on).
bool refuseNetlinkSocketsOnThisThread()
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// The agent's end: a listener on an ephemeral loopback port and the accepted
// connection.
class RawAgent {
public:
    // With an owner, the listening socket (and so every connection it takes)
    // belongs to that user: the test thread creates it under that file-system
    // uid, which needs root.
    explicit RawAgent(uid_t owner = static_cast<uid_t>(-1))
    {
        const bool foreign = owner != static_cast<uid_t>(-1);
        const long previous = foreign ? syscall(SYS_setfsuid, owner) : 0;
        m_listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (foreign) {
            syscall(SYS_setfsuid, static_cast<uid_t>(previous));
        }
        sockaddr_in address = loopback(0);
        bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener.get(), 4);
        socklen_t length = sizeof address;
        getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }

    static sockaddr_in loopback(unsigned short port)
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    unsigned short port() const { return m_port; }
    int listener() const { return m_listener.get(); }

    bool accept()
    {
        m_conn.reset(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return m_conn.get() >= 0;
    }

    void send(const Bytes& bytes) const
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(m_conn.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }

    Bytes receive(size_t n, int timeoutMs = 5000) const { return readBytes(m_conn.get(), n, timeoutMs); }

    // One whole frame as the header announces it.
    Bytes receiveFrame() const
    {
        Bytes header = receive(38);
        if (header.size() != 38) {
            return header;
        }
        const size_t dataLength = header[6] | header[7] << 8;
        const Bytes data = receive(dataLength);
        header.insert(header.end(), data.begin(), data.end());
        return header;
    }

    // True when the client closed its end (after any bytes it still sent).
    bool sawClose(int timeoutMs = 5000) const
    {
        pollfd p = {m_conn.get(), POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        uint8_t byte;
        return recv(m_conn.get(), &byte, 1, 0) == 0;
    }

    // One byte per segment, with a pause between them, so that the client
    // sees them in many reads.
    void sendByteByByte(const Bytes& bytes) const
    {
        const int on = 1;
        setsockopt(m_conn.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (uint8_t byte : bytes) {
            ASSERT_EQ(1, ::send(m_conn.get(), &byte, 1, MSG_NOSIGNAL));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    void closeConnection() { m_conn.reset(); }
    // Closes with a reset instead of an orderly shutdown.
    void abortConnection()
    {
        linger immediate = {1, 0};
        setsockopt(m_conn.get(), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
        m_conn.reset();
    }

private:
    CScopedFd m_listener;
    CScopedFd m_conn;
    unsigned short m_port = 0;
};

struct Received {
    long status;
    Bytes frame;
};

// The transport's owner: records every callback.
class Owner : public IIpcTransportCB, public IIpcTransportDepotCB {
public:
    void OnIpcMessageReceived(long status, CIpcMessage* pIpcMessage, void* pContext) override
    {
        EXPECT_EQ(static_cast<void*>(this), pContext);
        // Handed on aligned as a block of its own would be, wherever it lay
        // among the bytes received.
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(pIpcMessage) % alignof(std::max_align_t));
        received.push_back({status, pIpcMessage != nullptr ? frameBytes(*pIpcMessage) : Bytes()});
        where.push_back(reinterpret_cast<const unsigned char*>(pIpcMessage));
        if (onReceived) {
            onReceived();
        }
    }
    void OnNegotiateMessageTypesComplete(long status, unsigned int bitmap, std::string& name, unsigned int policy,
                                         unsigned int count, void* pContext) override
    {
        EXPECT_EQ(static_cast<void*>(this), pContext);
        negotiations.push_back({status, bitmap, name, policy, count});
    }
    void OnOtherApplicationNegotiation(unsigned int bitmap, std::string& name, void*) override
    {
        others.push_back({0, bitmap, name, 0, 0});
    }
    void OnNegotiateMessageTypesRequest(CIpcMessage& message, void*) override
    {
        requests.push_back(frameBytes(message));
    }

    struct Negotiation {
        long status;
        unsigned int bitmap;
        std::string name;
        unsigned int policy;
        unsigned int count;
    };
    std::vector<Received> received;
    // Where each frame was handed on: memory of the transport's.
    std::vector<const unsigned char*> where;
    // Runs inside OnIpcMessageReceived, after the frame is recorded.
    std::function<void()> onReceived;
    std::vector<Negotiation> negotiations;
    std::vector<Negotiation> others;
    std::vector<Bytes> requests;
};

class Receiver : public IIpcResponseCB {
public:
    void OnIpcResponse(CIpcMessage& message) override { responses.push_back(frameBytes(message)); }
    std::vector<Bytes> responses;
};

CIpcMessage* request(uint8_t id, uint8_t type, IIpcResponseCB* routing, const Bytes& data = Bytes())
{
    CIpcResponseInfo info(routing, 0, 0);
    CIpcMessage* frame = nullptr;
    EXPECT_EQ(0, CIpcMessage::buildIpcMessage(frame, static_cast<unsigned int>(data.size()),
                                              static_cast<IPC_MESSAGE_ID>(id), static_cast<IPC_MESSAGE_TYPE>(type),
                                              info, false));
    if (frame != nullptr && !data.empty()) {
        memcpy(frame->GetData(), data.data(), data.size());
    }
    return frame;
}

uint32_t requestIdOf(const Bytes& frame) { return frame[24] | frame[25] << 8 | frame[26] << 16 | frame[27] << 24; }

uint64_t routingOf(const Bytes& frame)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | frame[8 + i];
    }
    return value;
}

class IpcTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        long status = -1;
        m_log.reset(new CAppLog(status, "wrb_vpnapi", new CaptureLogger(m_logs)));
        ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::API_INSTANCE));
        expectAgentUid(getuid());
    }

    void TearDown() override
    {
        m_transport.reset();
        m_context->releaseInstance();
        unsetenv("QUILLON_TEST_AGENT_UID");
        unsetenv("QUILLON_TEST_AGENT_PORT");
        TestSeams::Reload();
    }

    static void expectAgentUid(uid_t uid)
    {
        setenv("QUILLON_TEST_AGENT_UID", std::to_string(uid).c_str(), 1);
        TestSeams::Reload();
    }

    // Runs the client's loop until the condition holds or time runs out.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + WAIT;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            m_context->WaitOnTimersAndEvents(20, false);
        }
        return true;
    }

    // A connected client transport and the agent's accepted end.
    void attach()
    {
        long status = -1;
        m_transport.reset(new CIpcTransport(status, static_cast<IIpcTransportCB*>(&m_owner), &m_owner));
        ASSERT_EQ(0, status);
        ASSERT_EQ(0, m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, m_agent.port()));
        ASSERT_TRUE(m_agent.accept());
    }

    void write(CIpcMessage* frame, unsigned int* requestId = nullptr)
    {
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(0, m_transport->writeIpc(*frame, requestId));
        frame->destroyIpcMessage();
    }

    bool logged(const std::string& text) const { return m_logs->has(text); }

    std::shared_ptr<CaptureStore> m_logs = std::make_shared<CaptureStore>();
    std::unique_ptr<CAppLog> m_log;
    CExecutionContext* m_context = nullptr;
    RawAgent m_agent;
    Owner m_owner;
    std::unique_ptr<CIpcTransport> m_transport;
};

}  // namespace

// The peer must belong to the expected agent user; otherwise the attach fails
// with a log line and nothing at all goes to the peer.
TEST_F(IpcTransport, AgentConnectionSendsWithoutDelay)
{
    attach();
    EXPECT_EQ(std::vector<bool>{true}, noDelayOfConnectedSockets(0, m_agent.port()));
}

TEST_F(IpcTransport, PeerOwnedByAnotherUserIsRefused)
{
    expectAgentUid(getuid() + 1);
    long status = -1;
    m_transport.reset(new CIpcTransport(status, static_cast<IIpcTransportCB*>(&m_owner), &m_owner));
    ASSERT_EQ(0, status);
    EXPECT_EQ(IPCTRANSPORT_ERROR_UNTRUSTED_PEER,
              m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, m_agent.port()));
    EXPECT_TRUE(logged("not to the agent's uid"));
    ASSERT_TRUE(m_agent.accept());
    EXPECT_TRUE(m_agent.sawClose());
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED, m_transport->negotiateMessageTypes(5405, "cli", 0));

    // The expected user: the same transport attaches.
    expectAgentUid(getuid());
    EXPECT_EQ(0, m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, m_agent.port()));
    EXPECT_EQ(IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE,
              m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, m_agent.port()));
}

// The owner checked is that of the agent's end of the connection, not of our
// own: with the agent's socket owned by another user than the test's, the
// attach succeeds only when that user is the expected one.
TEST_F(IpcTransport, TheOwnerCheckedIsThatOfTheAgentsEnd)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to own a socket as another user";
    }
    const uid_t agentUid = 4242;
    ASSERT_NE(getuid(), agentUid);
    RawAgent foreign(agentUid);
    long status = -1;
    m_transport.reset(new CIpcTransport(status, static_cast<IIpcTransportCB*>(&m_owner), &m_owner));
    ASSERT_EQ(0, status);

    // Expecting our own user: the agent's end belongs to another one.
    expectAgentUid(getuid());
    EXPECT_EQ(IPCTRANSPORT_ERROR_UNTRUSTED_PEER,
              m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, foreign.port()));
    EXPECT_TRUE(logged("belongs to uid 4242, not to the agent's uid " + std::to_string(getuid())));
    ASSERT_TRUE(foreign.accept());
    EXPECT_TRUE(foreign.sawClose());

    // Expecting the agent's user: the same transport attaches.
    expectAgentUid(agentUid);
    EXPECT_EQ(0, m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, foreign.port()));
}

// When the kernel cannot be asked who owns the peer (here the thread that
// attaches may not open a netlink socket), the attach fails with a log line;
// an unanswered question never counts as the agent's answer.
TEST_F(IpcTransport, FailedOwnerLookupIsRefused)
{
    expectAgentUid(getuid());
    long status = -1;
    m_transport.reset(new CIpcTransport(status, static_cast<IIpcTransportCB*>(&m_owner), &m_owner));
    ASSERT_EQ(0, status);

    long attached = -1;
    bool filtered = false;
    std::thread attacher([&] {
        filtered = refuseNetlinkSocketsOnThisThread();
        if (filtered) {
            attached = m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, m_agent.port());
        }
    });
    attacher.join();
    ASSERT_TRUE(filtered);

    EXPECT_EQ(IPCTRANSPORT_ERROR_UNTRUSTED_PEER, attached);
    EXPECT_TRUE(logged("cannot tell who owns the IPC peer"));
    ASSERT_TRUE(m_agent.accept());
    EXPECT_TRUE(m_agent.sawClose());
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED, m_transport->negotiateMessageTypes(5405, "cli", 0));
}

// Our connect returns before the agent's kernel has handed the connection to
// the agent (here held back until data comes, as a full accept queue holds
// it): the agent's socket is still a half-open request, with no owner yet.
// The attach waits for it to become the agent's instead of refusing a busy
// agent as a stranger.
TEST_F(IpcTransport, AConnectionTheAgentHasNotTakenYetIsWaitedFor)
{
    const int deferSeconds = 1;
    ASSERT_EQ(0, setsockopt(m_agent.listener(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds));
    long status = -1;
    m_transport.reset(new CIpcTransport(status, static_cast<IIpcTransportCB*>(&m_owner), &m_owner));
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, m_agent.port()));
    EXPECT_FALSE(logged("cannot tell who owns the IPC peer"));
    ASSERT_TRUE(m_agent.accept());
    EXPECT_EQ(0, m_transport->negotiateMessageTypes(5405, "cli", 0));
    EXPECT_LE(38u, m_agent.receiveFrame().size());
}

TEST_F(IpcTransport, AgentPortComesFromTheDepotWhenNotGiven)
{
    setenv("QUILLON_TEST_AGENT_PORT", std::to_string(m_agent.port()).c_str(), 1);
    TestSeams::Reload();
    long status = -1;
    m_transport.reset(new CIpcTransport(status, static_cast<IIpcTransportCB*>(&m_owner), &m_owner));
    ASSERT_EQ(0, m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, 0));
    ASSERT_TRUE(m_agent.accept());

    // Nobody listens on the port any more: the connect fails and the
    // transport is left without a socket.
    unsigned short closedPort = 0;
    {
        RawAgent gone;
        closedPort = gone.port();
    }
    CIpcTransport second(status, static_cast<IIpcTransportCB*>(&m_owner), &m_owner);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_CONNECT,
              second.connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, closedPort));
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED, second.negotiateMessageTypes(5405, "cli", 0));
}

TEST_F(IpcTransport, NegotiationRequestAnswerAndNotice)
{
    attach();
    ASSERT_EQ(IPCTRANSPORT_ERROR_BAD_PARAMETER, m_transport->negotiateMessageTypes(5405, "", 0));
    ASSERT_EQ(0, m_transport->negotiateMessageTypes(5405, "cli", 1));
    const Bytes sent = m_agent.receiveFrame();
    const Bytes data = join({tlv(1, le(5405, 4)), tlvText(2, "cli"), tlv(4, le(getpid(), 4)), tlv(5, le(1, 4))});
    EXPECT_EQ(ipcFrame(0, 5, data), sent);

    // An answer with only the bitmap: empty name and zeros.
    m_agent.send(ipcFrame(0, 5, tlv(1, le(1305, 4))));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.negotiations.size() == 1; }));
    EXPECT_EQ(0, m_owner.negotiations[0].status);
    EXPECT_EQ(1305u, m_owner.negotiations[0].bitmap);
    EXPECT_EQ("", m_owner.negotiations[0].name);
    EXPECT_EQ(0u, m_owner.negotiations[0].policy);
    EXPECT_EQ(1305u, m_transport->GetMessageTypeBitmap());

    // A notice that another application registered, then a full answer.
    m_agent.send(ipcFrame(0, 5, join({tlv(1, le(5405, 4)), tlvText(2, "gui"), tlvBasic(3, 1)})));
    m_agent.send(ipcFrame(0, 5, join({tlv(1, le(5405, 4)), tlvText(2, "cli"), tlvBasic(3, 0), tlv(6, le(7, 4)),
                                      tlv(7, le(2, 4))})));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.negotiations.size() == 2; }));
    ASSERT_EQ(1u, m_owner.others.size());
    EXPECT_EQ("gui", m_owner.others[0].name);
    EXPECT_EQ(5405u, m_owner.others[0].bitmap);
    EXPECT_EQ(7u, m_owner.negotiations[1].policy);
    EXPECT_EQ(2u, m_owner.negotiations[1].count);
    EXPECT_EQ("cli", m_owner.negotiations[1].name);
}

TEST_F(IpcTransport, MalformedNegotiationAnswerFailsTheNegotiation)
{
    attach();
    ASSERT_EQ(0, m_transport->negotiateMessageTypes(5405, "cli", 0));
    m_agent.receiveFrame();
    m_agent.send(ipcFrame(0, 5, tlvText(2, "no bitmap")));
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.negotiations.empty(); }));
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, m_owner.negotiations[0].status);
    EXPECT_EQ(0u, m_owner.negotiations[0].bitmap);
    EXPECT_TRUE(m_owner.received.empty());
}

// Ids come from the process-wide counter (never 0, 0xFFFFFFFF is followed by
// 1); responses find their request by routing value and id, in any order; an
// unmatched response is logged and dropped and reading goes on.
TEST_F(IpcTransport, RequestsAndResponsesAreMatched)
{
    attach();
    RequestIds::next(0xFFFFFFFF);
    unsigned int first = 0;
    unsigned int second = 0;
    write(request(15, 4, IpcResponseToReceiveCB()), &first);
    write(request(16, 8, IpcResponseToReceiveCB(), tlvBasic(1, 9)), &second);
    EXPECT_EQ(0xFFFFFFFFu, first);
    EXPECT_EQ(1u, second);
    const Bytes one = m_agent.receiveFrame();
    const Bytes two = m_agent.receiveFrame();
    EXPECT_EQ(ipcHeader(15, 4, 0, MARKER, 0xFFFFFFFF), one);
    EXPECT_EQ(join({ipcHeader(16, 8, 4, MARKER, 1), tlvBasic(1, 9)}), two);

    // A notice without routing keeps its id and expects nothing.
    CIpcMessage* notice = request(10, 6, nullptr);
    notice->m_uiRequestMsgId = 77;
    write(notice);
    EXPECT_EQ(ipcHeader(10, 6, 0, 0, 77), m_agent.receiveFrame());

    // Answers in the opposite order, one unmatched, one repeated.
    m_agent.send(ipcFrame(16, 8 | 0x80, tlvBasic(2, 1), MARKER, 1));
    m_agent.send(ipcFrame(15, 4 | 0x80, Bytes(), MARKER, 99));
    m_agent.send(ipcFrame(15, 4 | 0x80, tlvBasic(3, 3), MARKER, 0xFFFFFFFF));
    m_agent.send(ipcFrame(16, 8 | 0x80, tlvBasic(2, 1), MARKER, 1));
    m_agent.send(ipcFrame(10, 6 | 0x80, Bytes(), 0, 77));
    m_agent.send(ipcFrame(5, 3, tlvText(5, "hello")));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.received.size() == 3; }));
    EXPECT_EQ(ipcFrame(16, 8 | 0x80, tlvBasic(2, 1), MARKER, 1), m_owner.received[0].frame);
    EXPECT_EQ(ipcFrame(15, 4 | 0x80, tlvBasic(3, 3), MARKER, 0xFFFFFFFF), m_owner.received[1].frame);
    EXPECT_EQ(ipcFrame(5, 3, tlvText(5, "hello")), m_owner.received[2].frame);
    for (const Received& r : m_owner.received) {
        EXPECT_EQ(0, r.status);
    }
    EXPECT_TRUE(logged("CIpcTransport::verifyResponseInfo"));
    EXPECT_TRUE(logged("to request 99 dropped"));
}

// A receiver object never shows on the wire: the peer sees an opaque index,
// and its echo reaches the receiver.
TEST_F(IpcTransport, ReceiverRoutingIsAnOpaqueIndex)
{
    attach();
    Receiver receiver;
    RequestIds::next(40);
    CIpcMessage* frame = request(17, 7, &receiver);
    ASSERT_EQ(0, m_transport->writeIpc(*frame, nullptr));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&receiver), frame->m_pIpcResponseCB);
    frame->destroyIpcMessage();
    write(request(17, 7, &receiver));

    const Bytes first = m_agent.receiveFrame();
    const Bytes second = m_agent.receiveFrame();
    const uint64_t wire = routingOf(first);
    EXPECT_NE(reinterpret_cast<uintptr_t>(&receiver), wire);
    EXPECT_NE(0u, wire);
    EXPECT_NE(MARKER, wire);
    EXPECT_EQ(wire, routingOf(second));
    EXPECT_EQ(40u, requestIdOf(first));
    EXPECT_EQ(41u, requestIdOf(second));

    m_agent.send(ipcFrame(18, 0x80, tlv(1, le(0, 4)), wire, 41));
    // A made-up routing value never reaches anything.
    m_agent.send(ipcFrame(18, 0x80, Bytes(), reinterpret_cast<uintptr_t>(&receiver), 40));
    m_agent.send(ipcFrame(5, 3, Bytes()));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.received.size() == 1; }));
    ASSERT_EQ(1u, receiver.responses.size());
    EXPECT_EQ(41u, requestIdOf(receiver.responses[0]));

    // Forgotten receivers are not called.
    m_transport->deregisterResponseInfo(&receiver);
    m_agent.send(ipcFrame(18, 0x80, Bytes(), wire, 40));
    m_agent.send(ipcFrame(5, 3, Bytes()));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.received.size() == 2; }));
    EXPECT_EQ(1u, receiver.responses.size());
}

// Gives both ends of the connection to the port large socket buffers (the
// forced forms where this process may use them).
void widenBuffers(uint16_t port)
{
    const int size = 8 << 20;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        const int fd = atoi(entry->d_name);
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (entry->d_name[0] == '.' || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            local.sin_family != AF_INET || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        if (ntohs(peer.sin_port) == port) {
            if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            }
        } else if (ntohs(local.sin_port) == port) {
            if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            }
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
}

// A peer that keeps the socket full is read a bounded number of times per
// turn of the loop: the thread's other events get their turn in between, and
// what was left unread is taken at the next turn without waiting.
TEST_F(IpcTransport, AFloodingPeerIsReadAtMostACapPerLoopTurn)
{
    attach();
    // Room for every byte in the two sockets, so that each read finds a
    // full buffer's worth waiting.
    widenBuffers(m_agent.port());
    // About one read each.
    const Bytes big = ipcFrame(5, 3, tlv(1, Bytes(60000, 'f')));
    const size_t total = 64;
    std::thread agent([&] {
        for (size_t i = 0; i < total; ++i) {
            m_agent.send(big);
        }
    });
    // Let the peer fill the socket before the loop starts reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t most = 0;
    size_t turns = 0;
    const auto giveUp = std::chrono::steady_clock::now() + WAIT * 4;
    while (m_owner.received.size() < total && std::chrono::steady_clock::now() < giveUp) {
        const size_t before = m_owner.received.size();
        m_context->WaitOnTimersAndEvents(1000, false);
        most = std::max(most, m_owner.received.size() - before);
        ++turns;
    }
    agent.join();
    ASSERT_EQ(total, m_owner.received.size());
    // Sixteen reads of at most 64 KiB complete at most two such frames each.
    EXPECT_LE(most, 32u);
    EXPECT_GT(turns, 2u);
}

// Frames are cut from whatever arrives: several in one segment, one spread
// over many, and a frame's start behind the end of another.
TEST_F(IpcTransport, FramesAreCutFromWhateverArrives)
{
    attach();
    const Bytes one = ipcFrame(5, 3, tlvText(5, "first"));
    const Bytes two = ipcFrame(5, 3, Bytes());
    const Bytes three = ipcFrame(5, 3, tlv(1, Bytes(3000, 'z')));
    const Bytes four = ipcFrame(5, 3, tlvText(5, "fourth"));

    // Three whole frames and 30 bytes of a fourth in one send.
    m_agent.send(join({one, two, three, Bytes(four.begin(), four.begin() + 30)}));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.received.size() == 3; }));
    m_context->WaitOnTimersAndEvents(20, false);
    ASSERT_EQ(3u, m_owner.received.size());
    m_agent.send(Bytes(four.begin() + 30, four.end()));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.received.size() == 4; }));

    // Two frames, a byte at a time.
    std::thread agent([&] { m_agent.sendByteByByte(join({one, four})); });
    const bool gotBoth = pumpUntil([&] { return m_owner.received.size() == 6; });
    agent.join();
    ASSERT_TRUE(gotBoth);

    const Bytes expected[] = {one, two, three, four, one, four};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(0, m_owner.received[i].status) << i;
        EXPECT_EQ(expected[i], m_owner.received[i].frame) << i;
    }
    // A bad header behind good frames ends reading after them.
    m_agent.send(join({one, {0x4F, 0x4B, 0x56, 0x55}, Bytes(34, 0), one}));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.received.size() == 8; }));
    EXPECT_EQ(one, m_owner.received[6].frame);
    EXPECT_EQ(IPCTRANSPORT_ERROR_BAD_ID_TAG, m_owner.received[7].status);
    m_context->WaitOnTimersAndEvents(20, false);
    EXPECT_EQ(8u, m_owner.received.size());
    EXPECT_EQ(0, m_transport->terminateIpcConnection(false, 0));
}

// A frame's bytes are wiped once its receiver has had it: what the agent sent
// does not stay in the transport's memory until other bytes overwrite it,
// whether the frame was handed on where it lay or from an aligned copy.
TEST_F(IpcTransport, AReceivedFrameIsWipedAfterItsReceiverHadIt)
{
    attach();
    const std::string secret = "agent-secret-in-a-received-frame";
    // 38 + 4 + 33 bytes: the second frame lies at an odd offset and is handed
    // on from a copy.
    const Bytes frame = ipcFrame(5, 3, tlvText(5, secret));
    m_agent.send(join({frame, frame}));
    ASSERT_TRUE(pumpUntil([&] { return m_owner.received.size() == 2; }));
    ASSERT_EQ(2u, m_owner.where.size());
    EXPECT_NE(m_owner.where[0], m_owner.where[1]);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(frame, m_owner.received[i].frame) << i;
        const std::string left(reinterpret_cast<const char*>(m_owner.where[i]), frame.size());
        EXPECT_EQ(std::string::npos, left.find(secret)) << i;
        EXPECT_EQ(std::string(frame.size(), '\0'), left) << i;
    }
}

// An owner that ends the link inside its callback while more frames wait in
// the same read hears of none of them; a new link starts clean.
TEST_F(IpcTransport, OwnerClosesWhileMoreFramesAreBuffered)
{
    attach();
    const Bytes one = ipcFrame(5, 3, tlvText(5, "one"));
    const Bytes two = ipcFrame(5, 3, tlvText(5, "two"));
    m_owner.onReceived = [&] { EXPECT_EQ(0, m_transport->terminateIpcConnection(false, 0)); };
    m_agent.send(join({one, two, two, Bytes(two.begin(), two.begin() + 10)}));
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.received.empty(); }));
    m_owner.onReceived = nullptr;
    EXPECT_EQ(ipcHeader(13, 5, 0), m_agent.receiveFrame());
    EXPECT_TRUE(m_agent.sawClose());
    m_context->WaitOnTimersAndEvents(20, false);
    ASSERT_EQ(1u, m_owner.received.size());
    EXPECT_EQ(one, m_owner.received[0].frame);

    // Ended and renewed inside the callback: the old link's rest stays unread,
    // the new link's frames come.
    m_owner.received.clear();
    ASSERT_EQ(0, m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, m_agent.port()));
    ASSERT_TRUE(m_agent.accept());
    m_owner.onReceived = [&] {
        m_owner.onReceived = nullptr;
        EXPECT_EQ(0, m_transport->terminateIpcConnection(false, 0));
        EXPECT_EQ(0, m_transport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, m_agent.port()));
    };
    m_agent.send(join({one, two}));
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.received.empty(); }));
    EXPECT_EQ(ipcHeader(13, 5, 0), m_agent.receiveFrame());
    ASSERT_TRUE(m_agent.accept());
    m_agent.send(two);
    ASSERT_TRUE(pumpUntil([&] { return m_owner.received.size() == 2; }));
    EXPECT_EQ(one, m_owner.received[0].frame);
    EXPECT_EQ(two, m_owner.received[1].frame);
    EXPECT_EQ(0, m_transport->terminateIpcConnection(false, 0));
}

// Headers that announce an impossible frame end reading with the status.
TEST_F(IpcTransport, BadHeadersEndReading)
{
    const Bytes largest = ipcFrame(5, 3, tlv(1, Bytes(65535 - 38 - 4, 'x')));
    ASSERT_EQ(65535u, largest.size());
    const struct {
        const char* name;
        Bytes bytes;
        long status;
    } cases[] = {
        {"bad tag", join({{0x4F, 0x4B, 0x56, 0x55}, Bytes(34, 0)}), IPCTRANSPORT_ERROR_BAD_ID_TAG},
        {"header length 40", join({ipcHeader(5, 3, 0, 0, 0, 0, 40), Bytes(2, 0)}),
         IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH},
        {"header length 0", ipcHeader(5, 3, 0, 0, 0, 0, 0), IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH},
        {"65536 bytes in all", ipcHeader(5, 3, 65535 - 37), IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH},
        {"65535 bytes in all", largest, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_owner.received.clear();
        attach();
        m_agent.send(c.bytes);
        ASSERT_TRUE(pumpUntil([&] { return !m_owner.received.empty(); }));
        EXPECT_EQ(c.status, m_owner.received[0].status);
        if (c.status == 0) {
            EXPECT_EQ(c.bytes, m_owner.received[0].frame);
        }
        EXPECT_EQ(0, m_transport->terminateIpcConnection(false, 0));
    }
}

TEST_F(IpcTransport, PeerClosingMidFrameIsReported)
{
    attach();
    const Bytes frame = ipcFrame(5, 3, tlvText(5, "cut short"));
    m_agent.send(Bytes(frame.begin(), frame.begin() + 30));
    m_agent.closeConnection();
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.received.empty(); }));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, m_owner.received[0].status);
    EXPECT_EQ(0, m_transport->terminateIpcConnection(true, 5000));
}

TEST_F(IpcTransport, FailedWriteIsReturned)
{
    attach();
    m_agent.abortConnection();
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.received.empty(); }));
    EXPECT_NE(0, m_owner.received[0].status);
    CIpcMessage* frame = request(15, 4, IpcResponseToReceiveCB());
    unsigned int requestId = 0;
    EXPECT_NE(0, m_transport->writeIpc(*frame, &requestId));
    frame->destroyIpcMessage();
    EXPECT_EQ(0u, requestId);
    EXPECT_TRUE(logged("CSocketTransport::writeSocketBlocking"));
    EXPECT_EQ(0, m_transport->terminateIpcConnection(true, 5000));
}

// Closing as the client starts it: the closing frame, then the wait for the
// peer, bounded by the time-out.
TEST_F(IpcTransport, ClientClosesWithItsClosingFrame)
{
    attach();
    std::thread agent([&] {
        EXPECT_EQ(ipcHeader(13, 5, 0), m_agent.receiveFrame());
        m_agent.closeConnection();
    });
    EXPECT_EQ(0, m_transport->terminateIpcConnection(true, 5000));
    agent.join();
    EXPECT_FALSE(logged("IPC peer has not closed socket"));  // the close, not the time-out, ended the wait
    EXPECT_EQ(0, m_transport->terminateIpcConnection(true, 5000));  // nothing left to close

    // A peer that stays: the wait runs out and the link goes anyway.
    attach();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, m_transport->terminateIpcConnection(true, 300));
    // Taken before the close, so a slow machine only lengthens it; the
    // transport counts whole milliseconds, so its wait may end up to one
    // short of ours.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(299));
    EXPECT_TRUE(logged("IPC peer has not closed socket"));
    EXPECT_EQ(ipcHeader(13, 5, 0), m_agent.receiveFrame());
    EXPECT_TRUE(m_agent.sawClose());
}

// The peer's closing frame ends the link for the owner, which re-attaches;
// the teardown after it sends nothing and does not wait.
TEST_F(IpcTransport, PeerClosingFrameEndsTheLink)
{
    attach();
    m_agent.send(ipcHeader(13, 5, 0));
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.received.empty(); }));
    EXPECT_EQ(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN, m_owner.received[0].status);
    EXPECT_TRUE(m_transport->IsPeerShuttingDown());
    EXPECT_EQ(0, m_transport->terminateIpcConnection(true, 5000));
    EXPECT_FALSE(logged("IPC peer has not closed socket"));  // no wait for a peer that already said goodbye
    EXPECT_TRUE(m_agent.sawClose());
    EXPECT_FALSE(m_transport->IsPeerShuttingDown());

    // During a negotiation the closing frame completes it with the status.
    attach();
    ASSERT_EQ(0, m_transport->negotiateMessageTypes(5405, "cli", 0));
    m_agent.receiveFrame();
    m_agent.send(ipcHeader(13, 5, 0));
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.negotiations.empty(); }));
    EXPECT_EQ(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN, m_owner.negotiations[0].status);
    EXPECT_EQ(0, m_transport->terminateIpcConnection(true, 5000));
    EXPECT_TRUE(m_agent.sawClose());
}

// An owner may end the link from inside its callback for a received frame:
// the frame stays valid for the callback and is released once.
TEST_F(IpcTransport, OwnerClosesInsideItsCallback)
{
    attach();
    m_owner.onReceived = [&] { EXPECT_EQ(0, m_transport->terminateIpcConnection(false, 0)); };
    m_agent.send(ipcFrame(5, 3, tlvText(5, "last")));
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.received.empty(); }));
    m_owner.onReceived = nullptr;
    EXPECT_EQ(ipcFrame(5, 3, tlvText(5, "last")), m_owner.received[0].frame);
    EXPECT_EQ(ipcHeader(13, 5, 0), m_agent.receiveFrame());
    EXPECT_TRUE(m_agent.sawClose());
    m_context->WaitOnTimersAndEvents(20, false);
    EXPECT_EQ(1u, m_owner.received.size());
}

TEST_F(IpcTransport, OperationsOutOfOrder)
{
    long status = -1;
    CIpcTransport idle(status, static_cast<IIpcTransportCB*>(&m_owner), &m_owner);
    EXPECT_EQ(0, idle.terminateIpcConnection(true, 5000));
    CIpcMessage* frame = request(15, 4, IpcResponseToReceiveCB());
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED, idle.writeIpc(*frame, nullptr));
    frame->destroyIpcMessage();
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED, idle.negotiateMessageTypes(5405, "cli", 0));
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT, idle.initiateIpcReads());
    CIpcTransport noOwner(status, static_cast<IIpcTransportCB*>(nullptr), nullptr);
    EXPECT_EQ(IPCTRANSPORT_ERROR_BAD_PARAMETER, status);
}

// The accepting side as the agent's depot uses it.
TEST_F(IpcTransport, AcceptingSideAnswersNegotiation)
{
    CScopedFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = RawAgent::loopback(m_agent.port());
    ASSERT_EQ(0, connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    const int accepted = accept4(m_agent.listener(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    CAcceptedSocketInfo info(CExecutionContext::API_INSTANCE);
    ASSERT_EQ(0, info.setSocketInfo(accepted, SOCKTYPE_STREAM, peer, 0));
    long status = -1;
    m_transport.reset(new CIpcTransport(status, info, static_cast<IIpcTransportDepotCB*>(&m_owner), &m_owner));
    ASSERT_EQ(0, status);
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT, m_transport->negotiateMessageTypes(5405, "cli", 0));
    ASSERT_EQ(0, m_transport->initiateIpcReads());

    const Bytes registration = ipcFrame(0, 5, join({tlv(1, le(5405, 4)), tlvText(2, "cli")}));
    ASSERT_EQ(static_cast<ssize_t>(registration.size()), send(client.get(), registration.data(), registration.size(), 0));
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.requests.empty(); }));
    EXPECT_EQ(registration, m_owner.requests[0]);

    ASSERT_EQ(0, m_transport->sendMessageTypes(false, 5405, "", 7, 0));
    const Bytes expected =
        ipcFrame(0, 5, join({tlv(1, le(5405, 4)), tlvBasic(3, 0), tlv(6, le(7, 4)), tlv(7, le(0, 4))}));
    EXPECT_EQ(expected, readBytes(client.get(), expected.size()));
}
