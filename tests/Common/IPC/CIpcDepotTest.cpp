// The agent-side depot over real loopback TCP. Clients are plain sockets that
// write frames built byte by byte from the message tables and compare what
// comes back with bytes written the same way; the depot runs on an execution
// context that the test thread drives.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Common/Base/CScopedFd.h"
#include "Common/IPC/CIpcDepot.h"
#include "Common/TLV/CMessageTypeBitmapTlv.h"
#include "Common/TLV/CStateTlv.h"
#include "TestSeams.h"
#include "errors/SOCKETTRANSPORTErrors.h"
#include "support/AgentSimProcess.h"
#include "support/CapturedLog.h"
#include "support/IpcFrames.h"
#include "support/SocketTestKit.h"
#include "support/TimeoutScale.h"

using namespace testsupport;

namespace {

const uint64_t RECEIVE = ~0ull;  // the routing value "answer through the receive callback"

// Types a client may send that the handler serves in these tests.
const IPC_MESSAGE_TYPE_BITMAP HANDLED = (1u << MESSAGE_TYPE_IPC_NEGOTIATION) | (1u << MESSAGE_TYPE_STATE) |
                                        (1u << MESSAGE_TYPE_CONNECTING_APP_BOUND) | (1u << MESSAGE_TYPE_PRETUNNEL);

// A registration request as a client writes it: bitmap, name, pid, mode.
Bytes registration(uint32_t bitmap, const std::string& name)
{
    return ipcFrame(0, 5, join({tlv(1, le(bitmap, 4)), tlvText(2, name), tlv(4, le(4242, 4)), tlv(5, le(0, 4))}));
}

// The depot's answer (notice = 0) or notice (notice = 1): bitmap, flag, the
// name when there is one, policy, same-name count.
Bytes negotiationFrame(uint32_t bitmap, uint16_t notice, const std::string& name, uint32_t policy, uint32_t count)
{
    Bytes data = join({tlv(1, le(bitmap, 4)), tlvBasic(3, notice)});
    if (!name.empty()) {
        data = join({data, tlvText(2, name)});
    }
    return ipcFrame(0, 5, join({data, tlv(6, le(policy, 4)), tlv(7, le(count, 4))}));
}

struct Received {
    unsigned int id;
    unsigned int type;
    bool response;
    CIpcResponseInfo routing;
    bool master, ui, mgmt;
};

// The agent's component: records what the depot hands it.
class Handler : public IIpcDepotMessageCB, public IIpcDepotTrafficCB {
public:
    void OnIpcMessageReceivedAtDepot(CIpcMessage& message, bool master, bool ui, bool mgmt,
                                     bool& respondIncapable) override
    {
        received.push_back({message.m_uiMessageID, static_cast<unsigned int>(message.GetMessageType()),
                            message.IsResponse(), message.GetResponseInfo(), master, ui, mgmt});
        respondIncapable = message.m_uiMessageID == incapableId;
    }
    void OnMasterAppRegistrationWithDepot(CMessageTypeBitmapTlv&) override { ++masterRegistrations; }
    void OnMasterAppDeregistrationWithDepot() override { ++masterDeregistrations; }
    void OnMgmtAppRegistrationWithDepot(CMessageTypeBitmapTlv&) override { ++mgmtRegistrations; }
    void OnMgmtAppDeregistrationWithDepot() override { ++mgmtDeregistrations; }
    void PopulateInfoForIPCNegotiation(uint32_t& activeClientPolicy) override { activeClientPolicy = policy; }
    void OnClientFrame(uint32_t, const CIpcMessage&) override {}
    void OnClientReadEnded(uint32_t client, STATUSCODE) override
    {
        if (onReadEnded) {
            onReadEnded(client);
        }
    }

    std::vector<Received> received;
    unsigned int incapableId = 0xFFFF;
    uint32_t policy = 5;
    int masterRegistrations = 0, masterDeregistrations = 0, mgmtRegistrations = 0, mgmtDeregistrations = 0;
    std::function<void(uint32_t)> onReadEnded;
};

// A client: a plain loopback socket. Reads turn the depot's loop meanwhile.
class Client {
public:
    Client(LoopContext& loop, uint16_t port) : m_loop(loop), m_fd(connectLoopback(AF_INET, port))
    {
        // Let the depot accept it, so that clients are listed in the order
        // they connected.
        m_loop.turn(50);
    }
    ~Client() { disconnect(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_fd >= 0; }
    void send(const Bytes& bytes) { ASSERT_TRUE(sendAll(m_fd, bytes.data(), bytes.size())); }
    void disconnect()
    {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

    // The next whole frame, or nothing when none comes in time.
    Bytes frame(unsigned int timeoutMs = 3000)
    {
        m_loop.runUntil([this] { return pull() && complete() > 0; }, timeoutMs);
        const size_t n = complete();
        Bytes out(m_buffer.begin(), m_buffer.begin() + static_cast<long>(n));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(n));
        return out;
    }
    // Sends the registration and returns the depot's answer.
    Bytes registerAs(uint32_t bitmap, const std::string& name)
    {
        send(registration(bitmap, name));
        return frame();
    }
    // Whether the depot closed the connection, with cleanups run meanwhile.
    bool closedByDepot(unsigned int timeoutMs = 3000)
    {
        return m_loop.runUntil(
            [this] {
                CIpcDepot::cleanupDepot();
                return !pull();
            },
            timeoutMs);
    }

private:
    // Takes what has arrived; false once the peer has closed.
    bool pull()
    {
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t got = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                m_buffer.insert(m_buffer.end(), chunk, chunk + got);
                continue;
            }
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    // Length of the first whole frame in the buffer, 0 when there is none.
    size_t complete() const
    {
        if (m_buffer.size() < 38) {
            return 0;
        }
        const size_t total = 38 + (m_buffer[6] | (m_buffer[7] << 8));
        return m_buffer.size() >= total ? total : 0;
    }

    LoopContext& m_loop;
    int m_fd;
    Bytes m_buffer;
};

class CIpcDepotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = m_reservedPort.port();
        ASSERT_NE(0, m_port);
        setenv("QUILLON_TEST_AGENT_PORT", std::to_string(m_port).c_str(), 1);
        TestSeams::Reload();
        ASSERT_TRUE(m_loop.ok());
        ASSERT_EQ(0, CIpcDepot::CreateSingletonInstance(m_depot));
        ASSERT_EQ(0, m_depot->registerMessageCBInterface(HANDLED, &m_handler));
        m_depot->setTrafficObserver(&m_handler);
        ASSERT_EQ(0, m_depot->initiateIpcListening(CExecutionContext::AGENT_INSTANCE, IPCDEPOT_ID_AGENT));
    }
    void TearDown() override
    {
        if (m_depot != nullptr) {
            m_depot->terminateIpcListening();
            m_depot->releaseInstance();
        }
    }

    std::unique_ptr<Client> client() { return std::unique_ptr<Client>(new Client(m_loop, m_port)); }
    // A master ("cli") and a user-interface client ("gui"), registered; the
    // master's notice of the second registration is consumed.
    void masterAndUi(std::unique_ptr<Client>& master, std::unique_ptr<Client>& ui)
    {
        master = client();
        ASSERT_EQ(negotiationFrame(5405, 0, "", 5, 0), master->registerAs(5405, "cli"));
        ui = client();
        ASSERT_EQ(negotiationFrame(1305, 0, "cli", 5, 0), ui->registerAs(1305, "gui"));
        ASSERT_EQ(negotiationFrame(1305, 1, "gui", 0, 0), master->frame());
    }
    // A frame of the message as the test's agent component writes it.
    STATUSCODE write(const CIPCTLV& message, CIpcDepot::APP_FILTER filter, bool& found)
    {
        CIpcMessage* frame = nullptr;
        STATUSCODE status = message.getIpcMessage(frame);
        if (status == 0) {
            status = m_depot->writeIpc(*frame, filter, nullptr, &found);
            frame->destroyIpcMessage();
        }
        return status;
    }

    CapturedLog m_log;
    // Held for the whole test, so that no other test's server or client takes
    // the agent port between its choice and the depot's listening, or while
    // the depot is stopped.
    ReservedLoopbackPort m_reservedPort;
    uint16_t m_port = 0;
    LoopContext m_loop{CExecutionContext::AGENT_INSTANCE};
    Handler m_handler;
    CIpcDepot* m_depot = nullptr;
};

TEST_F(CIpcDepotTest, FirstClientIsGrantedWhatItAsksAndBecomesTheMaster)
{
    auto a = client();
    EXPECT_EQ(negotiationFrame(5405, 0, "", 5, 0), a->registerAs(5405, "cli"));
    EXPECT_EQ(1, m_handler.masterRegistrations);
    EXPECT_TRUE(m_depot->IsMasterAppRegistered());
    EXPECT_FALSE(m_depot->IsMgmtAppRegistered());
    EXPECT_EQ(1u, m_depot->getRegisteredAppsCount(1u << MESSAGE_TYPE_STATE, CIpcDepot::APP_FILTER_INCL_MASTER_APP));
}

TEST_F(CIpcDepotTest, AcceptedConnectionsSendWithoutDelay)
{
    auto a = client();
    auto b = client();
    EXPECT_EQ((std::vector<bool>{true, true}), noDelayOfConnectedSockets(m_port, 0));
}

// Connections the kernel holds for the agent's listener until it accepts
// them (the listener's receive queue, as ss reports it); -1 when unknown.
long acceptQueueLength(uint16_t port)
{
    const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char state[32] = {};
    long queued = -1;
    if (fscanf(pipe, "%31s %ld", state, &queued) != 2) {
        queued = -1;
    }
    pclose(pipe);
    return queued;
}

// Every command-line request attaches anew: while the agent is busy (its loop
// does not turn here), a burst of them waits in the kernel's queue instead of
// overflowing it and being dropped.
TEST_F(CIpcDepotTest, ABurstOfConnectionsWaitsWhileTheAgentIsBusy)
{
    const long kBurst = 60;
    std::vector<std::unique_ptr<CScopedFd>> clients;
    for (long i = 0; i < kBurst; ++i) {
        clients.emplace_back(new CScopedFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)));
        sockaddr_in agent = {};
        agent.sin_family = AF_INET;
        agent.sin_port = htons(m_port);
        agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = connect(clients.back()->get(), reinterpret_cast<sockaddr*>(&agent), sizeof agent);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << i;
    }
    // The handshakes finish in the kernel's own time: looked at until all are
    // queued (a queue too short for them never gets there).
    long queued = acceptQueueLength(m_port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestSeams::ScaledMs(10000));
    while (queued < kBurst && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queued = acceptQueueLength(m_port);
    }
    EXPECT_EQ(kBurst, queued);
}

TEST_F(CIpcDepotTest, LaterClientsAreDiminishedRefusedOrCountedByTheRules)
{
    auto master = client();
    ASSERT_EQ(negotiationFrame(5405, 0, "", 5, 0), master->registerAs(5405, "cli"));

    // A second full client loses the master and connecting-app types, is
    // told who the master is, and the master hears of it.
    auto second = client();
    EXPECT_EQ(negotiationFrame(1305, 0, "cli", 5, 0), second->registerAs(5405, "gui"));
    EXPECT_TRUE(m_log.has("Negotiation by 'gui' diminished due to 'cli'"));
    EXPECT_EQ(negotiationFrame(1305, 1, "gui", 0, 0), master->frame());
    EXPECT_EQ(1, m_handler.masterRegistrations);

    // Asking for master and management at once after a master: both
    // privileges go (the management one lacks the connecting-app type then).
    auto both = client();
    EXPECT_EQ(negotiationFrame(1305, 0, "cli", 5, 0), both->registerAs(7449 | 5405, "both"));
    EXPECT_EQ(0, m_handler.mgmtRegistrations);

    // The first management client is granted; a second one gets no answer
    // and is dropped at the next cleanup.
    auto mgmt = client();
    EXPECT_EQ(negotiationFrame(7449, 0, "cli", 5, 0), mgmt->registerAs(7449, "mgmt"));
    EXPECT_EQ(1, m_handler.mgmtRegistrations);
    auto mgmt2 = client();
    mgmt2->send(registration(7449, "mgmt2"));
    EXPECT_TRUE(mgmt2->closedByDepot());
    EXPECT_TRUE(m_log.has("A management app is already registered. Message type negotiation request discarded"));

    // Registrations under a name already in use are counted.
    auto cli2 = client();
    EXPECT_EQ(negotiationFrame(1305, 0, "cli", 5, 1), cli2->registerAs(1305, "cli"));
    auto cli3 = client();
    EXPECT_EQ(negotiationFrame(1305, 0, "cli", 5, 2), cli3->registerAs(1305, "cli"));
}

TEST_F(CIpcDepotTest, PrivilegedTypesNeedTheirCompanions)
{
    struct Case {
        uint32_t asked;
        uint32_t granted;
    } cases[] = {
        {0x001D, 0x0019},           // master without connecting-app
        {0x1809, 0x1009},           // management without state
        {0x1C18 | 0x1, 0x1C19},     // management with all three companions
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (const Case& c : cases) {
        clients.push_back(client());
        EXPECT_EQ(negotiationFrame(c.granted, 0, "", 5, 0),
                  clients.back()->registerAs(c.asked, "app" + std::to_string(clients.size())))
            << std::hex << c.asked;
        // Earlier clients hear of each registration; drain the notices.
        for (size_t i = 0; i + 1 < clients.size(); ++i) {
            clients[i]->frame();
        }
    }
    EXPECT_EQ(0, m_handler.masterRegistrations);
    EXPECT_EQ(1, m_handler.mgmtRegistrations);
}

TEST_F(CIpcDepotTest, MessagesNobodyServesGetTheIncapableAcknowledgement)
{
    auto a = client();
    ASSERT_EQ(negotiationFrame(1305, 0, "", 5, 0), a->registerAs(1305, "gui"));

    // Type 3 has no handler: acknowledgement id 12 carrying the message's
    // id, routed back with the request's routing and the client's index.
    a->send(ipcFrame(5, 3, Bytes(), RECEIVE, 7));
    EXPECT_EQ(ipcFrame(12, 0x80, tlv(1, le(5, 4)), RECEIVE, 7, 1), a->frame());
    EXPECT_TRUE(m_log.has("No handler registered for message type 3, ID 5, responding with incapable message."));
    EXPECT_TRUE(m_handler.received.empty());

    // A handler may ask for the same answer.
    m_handler.incapableId = 43;
    a->send(ipcFrame(43, 1, tlvText(25, "t"), RECEIVE, 8));
    EXPECT_EQ(ipcFrame(12, 0x80, tlv(1, le(43, 4)), RECEIVE, 8, 1), a->frame());
    ASSERT_EQ(1u, m_handler.received.size());
    EXPECT_FALSE(m_handler.received[0].master);
    EXPECT_TRUE(m_handler.received[0].ui);
    EXPECT_FALSE(m_handler.received[0].mgmt);
}

TEST_F(CIpcDepotTest, ResponsesGoBackToTheRequesterByItsReturnIndex)
{
    std::unique_ptr<Client> a, b;
    masterAndUi(a, b);
    ASSERT_FALSE(HasFatalFailure());

    b->send(ipcFrame(15, 4, Bytes(), RECEIVE, 9));
    m_loop.runUntil([this] { return !m_handler.received.empty(); });
    ASSERT_EQ(1u, m_handler.received.size());
    EXPECT_EQ(2u, m_handler.received[0].routing.m_uiReturnIpcIndex);

    long status = 0;
    CStateTlv answer(status, m_handler.received[0].routing);
    ASSERT_EQ(0, answer.setSessionState(STATE_CONNECTED));
    bool found = false;
    EXPECT_EQ(0, write(answer, CIpcDepot::APP_FILTER_NONE, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(ipcFrame(15, 0x84, tlv(1, le(1, 4)), RECEIVE, 9, 2), b->frame());
    EXPECT_TRUE(a->frame(200).empty());

    // Only a request that expects an answer is stamped with its sender's
    // index. A message without a callback keeps no index from the wire: one
    // that claims the master's index has it taken away, so an answer made
    // to it anyway reaches no client.
    m_handler.received.clear();
    b->send(ipcFrame(15, 4, Bytes(), 0, 10, 1));
    m_loop.runUntil([this] { return !m_handler.received.empty(); });
    ASSERT_EQ(1u, m_handler.received.size());
    EXPECT_EQ(0u, m_handler.received[0].routing.m_uiReturnIpcIndex);
    CStateTlv claimed(status, m_handler.received[0].routing);
    ASSERT_EQ(0, claimed.setSessionState(STATE_CONNECTED));
    EXPECT_EQ(IPCDEPOT_ERROR_UNKNOWN_TRANSPORT, write(claimed, CIpcDepot::APP_FILTER_NONE, found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(a->frame(200).empty());
    EXPECT_TRUE(b->frame(200).empty());

    // A return index that belongs to no client.
    CIpcResponseInfo stranger(IpcResponseToReceiveCB(), 9, 77);
    CStateTlv lost(status, stranger);
    EXPECT_EQ(IPCDEPOT_ERROR_UNKNOWN_TRANSPORT, write(lost, CIpcDepot::APP_FILTER_NONE, found));
    EXPECT_FALSE(found);
}

TEST_F(CIpcDepotTest, BroadcastsReachOnlyClientsThatAcceptedTheType)
{
    std::unique_ptr<Client> master, ui;
    masterAndUi(master, ui);
    ASSERT_FALSE(HasFatalFailure());
    auto silent = client();  // connected, never negotiated

    long status = 0;
    bool found = false;
    CStateTlv state(status);
    ASSERT_EQ(0, state.setSessionState(STATE_DISCONNECTED));
    const Bytes stateFrame = ipcFrame(15, 4, tlv(1, le(4, 4)));
    EXPECT_EQ(0, write(state, CIpcDepot::APP_FILTER_NONE, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(stateFrame, master->frame());
    EXPECT_EQ(stateFrame, ui->frame());
    EXPECT_TRUE(silent->frame(200).empty());

    // The filter narrows the clients of the type.
    EXPECT_EQ(0, write(state, CIpcDepot::APP_FILTER_EXCL_MASTER_APP, found));
    EXPECT_EQ(stateFrame, ui->frame());
    EXPECT_TRUE(master->frame(200).empty());

    // Nobody holds type 9: success, but nothing found.
    CIPCTLV downloader(status, MESSAGE_ID_DOWNLOADER_ARGS, MESSAGE_TYPE_DOWNLOADER_BOUND);
    EXPECT_EQ(0, write(downloader, CIpcDepot::APP_FILTER_NONE, found));
    EXPECT_FALSE(found);

    // A request that expects an answer must go to a type only one client holds.
    CStateTlv request(status, IpcResponseToReceiveCB());
    EXPECT_EQ(IPCDEPOT_ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE, write(request, CIpcDepot::APP_FILTER_NONE, found));
}

TEST_F(CIpcDepotTest, AnAbortedAcceptKeepsTheAgentPort)
{
    uint16_t before = 0;
    ASSERT_EQ(0, m_depot->GetBoundDepotPort(before));
    EXPECT_EQ(m_port, before);

    CAcceptedSocketInfo aborted(CExecutionContext::AGENT_INSTANCE);
    aborted.setSocketError(ECONNABORTED);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_ACCEPT, m_depot->OnSocketAcceptComplete(SOCKETTRANSPORT_ERROR_ACCEPT, aborted));

    uint16_t after = 0;
    ASSERT_EQ(0, m_depot->GetBoundDepotPort(after));
    EXPECT_EQ(m_port, after);
    auto a = client();
    EXPECT_EQ(negotiationFrame(5405, 0, "", 5, 0), a->registerAs(5405, "cli"));
}

TEST_F(CIpcDepotTest, TheMastersDepartureIsAnnouncedAfterTheCleanup)
{
    std::unique_ptr<Client> master, ui;
    masterAndUi(master, ui);
    ASSERT_FALSE(HasFatalFailure());

    master->send(ipcFrame(13, 5, Bytes()));  // the closing notice
    m_loop.runUntil([this] {
        CIpcDepot::cleanupDepot();
        return m_handler.masterDeregistrations > 0;
    });
    EXPECT_EQ(1, m_handler.masterDeregistrations);
    EXPECT_FALSE(m_depot->IsMasterAppRegistered());
    EXPECT_EQ(negotiationFrame(0xFFFFFFFF, 1, "cli", 0, 0), ui->frame());
    EXPECT_TRUE(master->closedByDepot());
}

// A client keeps the name it first registered with: the others are told that
// name when it registers again under another one, and when it leaves.
TEST_F(CIpcDepotTest, AClientIsAnnouncedUnderItsFirstNameToTheEnd)
{
    std::unique_ptr<Client> master, ui;
    masterAndUi(master, ui);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(negotiationFrame(1305, 0, "cli", 5, 0), ui->registerAs(1305, "renamed"));
    EXPECT_EQ(negotiationFrame(1305, 1, "gui", 0, 0), master->frame());

    ui->disconnect();
    ASSERT_TRUE(m_loop.runUntil([this] {
        CIpcDepot::cleanupDepot();
        return m_depot->getRegisteredAppsCount(1u << MESSAGE_TYPE_UI_BOUND, CIpcDepot::APP_FILTER_NONE) == 1;
    }));
    EXPECT_EQ(negotiationFrame(0, 1, "gui", 0, 0), master->frame());
}

TEST_F(CIpcDepotTest, AClientSkippedByACleanupInsideItsCallbackGoesWithTheNextMarking)
{
    std::unique_ptr<Client> master, ui;
    masterAndUi(master, ui);
    ASSERT_FALSE(HasFatalFailure());
    // A cleanup that runs while the departing client's transport is inside
    // its read callback leaves it marked; the cleanup after the next marking
    // removes it.
    bool ranInside = false;
    m_handler.onReadEnded = [&](uint32_t) {
        if (!ranInside) {
            ranInside = true;
            CIpcDepot::cleanupDepot();
        }
    };
    master->disconnect();
    m_loop.runUntil([&] { return ranInside; });
    ASSERT_TRUE(ranInside);
    EXPECT_TRUE(m_depot->IsMasterAppRegistered());

    // Nothing was marked since: a cleanup has nothing to do.
    CIpcDepot::cleanupDepot();
    EXPECT_TRUE(m_depot->IsMasterAppRegistered());
    EXPECT_EQ(0, m_handler.masterDeregistrations);

    m_handler.onReadEnded = nullptr;
    ui->disconnect();
    m_loop.runUntil([this] {
        CIpcDepot::cleanupDepot();
        return m_handler.masterDeregistrations > 0;
    });
    EXPECT_FALSE(m_depot->IsMasterAppRegistered());
    EXPECT_EQ(1, m_handler.masterDeregistrations);
    EXPECT_EQ(0u, m_depot->getRegisteredAppsCount(0xFFFFFFFF, CIpcDepot::APP_FILTER_NONE));
}

TEST_F(CIpcDepotTest, InstancePortAndHandlerRules)
{
    uint16_t port = 1;
    EXPECT_EQ(0, CIpcDepot::GetDepotPort(IPCDEPOT_ID_AGENT, port));
    EXPECT_EQ(m_port, port);
    port = 1;
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, CIpcDepot::GetDepotPort(static_cast<IPCDEPOT_ID>(0), port));
    EXPECT_EQ(1, port);

    CIpcDepot* second = nullptr;
    EXPECT_EQ(IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS, CIpcDepot::CreateSingletonInstance(second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE,
              m_depot->initiateIpcListening(CExecutionContext::AGENT_INSTANCE, IPCDEPOT_ID_AGENT));
    std::string token = "x";
    EXPECT_EQ(0, CIpcDepot::GetDepotToken(token));
    EXPECT_EQ("", token);

    Handler other;
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, m_depot->registerMessageCBInterface(0, &other));
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, m_depot->registerMessageCBInterface(1, nullptr));
    EXPECT_EQ(IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE,
              m_depot->registerMessageCBInterface((1u << MESSAGE_TYPE_STATE) | (1u << MESSAGE_TYPE_ACK), &other));
    EXPECT_EQ(0, m_depot->registerMessageCBInterface(HANDLED, &m_handler));  // again: harmless
    // Without a handler for type 4 a state request is answered incapable.
    EXPECT_EQ(0, m_depot->deregisterMessageCBInterface(&m_handler, 1u << MESSAGE_TYPE_STATE));
    auto a = client();
    ASSERT_FALSE(a->registerAs(1305, "gui").empty());
    a->send(ipcFrame(15, 4, Bytes(), RECEIVE, 3));
    EXPECT_EQ(ipcFrame(12, 0x80, tlv(1, le(15, 4)), RECEIVE, 3, 1), a->frame());

    EXPECT_EQ(0, m_depot->terminateIpcListening());
    EXPECT_EQ(IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT, m_depot->GetBoundDepotPort(port));
    bool found = true;
    long status = 0;
    CStateTlv state(status);
    EXPECT_EQ(IPCDEPOT_ERROR_NOT_INITIALIZED, write(state, CIpcDepot::APP_FILTER_NONE, found));
    EXPECT_TRUE(a->closedByDepot());
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER,
              m_depot->initiateIpcListening(CExecutionContext::AGENT_INSTANCE, static_cast<IPCDEPOT_ID>(2)));
}

TEST_F(CIpcDepotTest, ABusyAgentPortFailsTheStartAndLeavesNoListener)
{
    ASSERT_EQ(0, m_depot->terminateIpcListening());
    // Someone else listens on the agent port; the listener's ten bind
    // attempts run on a shortened clock. Like the agent's listener it sets
    // SO_REUSEADDR, without which the fixture's reservation keeps it out.
    const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ASSERT_EQ(0, setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(other, 1));
    setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.01", 1);
    TestSeams::Reload();

    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BIND,
              m_depot->initiateIpcListening(CExecutionContext::AGENT_INSTANCE, IPCDEPOT_ID_AGENT));
    uint16_t port = 1;
    EXPECT_EQ(IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT, m_depot->GetBoundDepotPort(port));

    unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
    TestSeams::Reload();
    close(other);
}

// Connections that hold the loop's descriptors without using them: not
// registered, or stopped in the middle of a frame. The ten seconds of the
// limit run on a shortened clock.
TEST_F(CIpcDepotTest, ClientsThatStallAreClosedAndIdleRegisteredOnesStay)
{
    setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.05", 1);
    TestSeams::Reload();
    const long long limitMs = 500;
    const Bytes frame = ipcFrame(15, MESSAGE_TYPE_STATE, tlv(1, le(1, 4)), RECEIVE, 9);

    auto idle = client();
    ASSERT_EQ(negotiationFrame(5405, 0, "", 5, 0), idle->registerAs(5405, "idle"));
    struct Stall {
        const char* what;
        bool registers;
        size_t bytes;  // of the frame, sent after the registration
    } stalls[] = {
        {"part of a frame, not registered", false, 20},
        {"registered, part of the header", true, 20},
        {"registered, header and part of the data", true, 38 + 3},
    };
    for (const Stall& s : stalls) {
        SCOPED_TRACE(s.what);
        auto c = client();
        if (s.registers) {
            ASSERT_EQ(negotiationFrame(1305, 0, "idle", 5, 0), c->registerAs(1305, "stall"));
            ASSERT_EQ(negotiationFrame(1305, 1, "stall", 0, 0), idle->frame());
        }
        const auto start = std::chrono::steady_clock::now();
        c->send(Bytes(frame.begin(), frame.begin() + static_cast<long>(s.bytes)));
        EXPECT_TRUE(c->closedByDepot(static_cast<unsigned int>(testsupport::Patience(20000).count())));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (s.registers) {
            // Taken before the send, so a slow machine only lengthens it; the
            // depot counts whole milliseconds, ours may read one fewer.
            EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + 1, limitMs);
            // Its departure is announced to the client that stays.
            EXPECT_EQ(negotiationFrame(0, 1, "stall", 0, 0), idle->frame());
        }
    }
    EXPECT_TRUE(m_log.has("has held a partial frame for 500 ms: closing it"));

    // The registered client that sent nothing all that time is still served.
    idle->send(frame);
    EXPECT_FALSE(idle->closedByDepot(static_cast<unsigned int>(2 * limitMs)));
    EXPECT_EQ(1u, m_handler.received.size());

    unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
    TestSeams::Reload();
}

// A client that connected is served however late it registers (a loaded
// machine may hold it back for longer than any limit), and however many
// others wait to register with it.
TEST_F(CIpcDepotTest, AConnectedClientIsServedHoweverLateItRegisters)
{
    setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.05", 1);
    TestSeams::Reload();
    const unsigned int kWaiting = 80;
    std::vector<std::unique_ptr<Client>> waiting;
    for (unsigned int i = 0; i < kWaiting; ++i) {
        waiting.push_back(client());
        ASSERT_TRUE(waiting.back()->connected()) << i;
    }
    // Well past the stall limit (500 ms on this clock), with cleanups run.
    m_loop.runUntil(
        [] {
            CIpcDepot::cleanupDepot();
            return false;
        },
        1500);
    for (unsigned int i = 0; i < kWaiting; ++i) {
        SCOPED_TRACE(i);
        const Bytes answer = waiting[i]->registerAs(1305, "late");
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(negotiationFrame(1305, 0, "", 5, i), answer);
    }
    EXPECT_FALSE(m_log.has("closing it"));

    unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
    TestSeams::Reload();
}

TEST(CIpcDepotInstance, WithoutAnInstanceOnlyThePortIsKnown)
{
    setenv("QUILLON_TEST_AGENT_PORT", "29754", 1);
    TestSeams::Reload();
    uint16_t port = 0;
    EXPECT_EQ(0, CIpcDepot::GetDepotPort(IPCDEPOT_ID_AGENT, port));
    EXPECT_EQ(29754, port);
    std::string token;
    EXPECT_EQ(IPCDEPOT_ERROR_NO_INSTANCE, CIpcDepot::GetDepotToken(token));
    unsetenv("QUILLON_TEST_AGENT_PORT");
    TestSeams::Reload();
}

}  // namespace
