// Socket transports over real loopback sockets. The far end is a plain socket
// driven by the test; the transport's execution context is driven by the test
// thread, one turn at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Common/IPC/CTcpTransport.h"
#include "Common/IPC/CUdpTransport.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CIPAddr.h"
#include "TestSeams.h"
#include "support/SocketTestKit.h"

using testsupport::TransportReport;

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

constexpr long long kStallMs = testsupport::TransportFixture::kStallMs;

// The process's open eventfds.
int eventfdCount()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (const dirent* entry = readdir(dir)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

CIPAddr loopback4()
{
    long rc = 0;
    return CIPAddr(rc, "127.0.0.1");
}

class SocketTransportTest : public testsupport::TransportFixture {
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        listenFd = testsupport::listenLoopback(AF_INET, port, 65536);
        ASSERT_GE(listenFd, 0);
    }
    void TearDown() override
    {
        for (int fd : peers) {
            close(fd);
        }
        close(listenFd);
    }

    // Connects the transport to the test's listener; the accepted far end.
    int connect(CSocketTransport& transport)
    {
        EXPECT_EQ(0, transport.connectTransport(loopback4(), port, nullptr, 0, "", ""));
        const int fd = testsupport::acceptWithin(listenFd);
        EXPECT_GE(fd, 0);
        peers.push_back(fd);
        return fd;
    }

    std::unique_ptr<CTcpTransport> tcp(long expected = 0)
    {
        long rc = -1;
        auto t = std::make_unique<CTcpTransport>(rc, loop.id(), &owner);
        EXPECT_EQ(expected, rc);
        return t;
    }

    int listenFd = -1;
    uint16_t port = 0;
    std::vector<int> peers;
};

}  // namespace

TEST_F(SocketTransportTest, StreamReadCompletesOnceWhateverThePeerSplits)
{
    struct Case {
        const char* what;
        std::vector<size_t> chunks;  // bytes beyond 26 belong to the next read
    } cases[] = {
        {"one piece", {26}},
        {"10 then 16", {10, 16}},
        {"byte by byte at the start", {1, 1, 24}},
        {"one byte short, then it", {25, 1}},
        {"more than asked", {13, 13, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        owner.reports.clear();
        auto transport = tcp();
        const int peer = connect(*transport);
        size_t total = 0;
        for (size_t n : c.chunks) total += n;
        const std::string data = testsupport::pattern(total, 7);

        uint8_t buffer[26] = {0};
        int tag = 0;
        ASSERT_EQ(0, transport->readSocket(buffer, sizeof buffer, &tag));
        size_t sent = 0;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            ASSERT_TRUE(testsupport::sendAll(peer, data.data() + sent, c.chunks[i]));
            sent += c.chunks[i];
            for (int t = 0; t < 3; ++t) loop.turn(10);
            if (sent < sizeof buffer) {
                EXPECT_EQ(0u, owner.reports.size()) << "completed after " << sent << " bytes";
            }
        }
        ASSERT_TRUE(loop.runUntil([&] { return !owner.reports.empty(); }));
        for (int t = 0; t < 3; ++t) loop.turn(10);
        ASSERT_EQ(1u, owner.reports.size());
        const TransportReport& r = owner.reports[0];
        EXPECT_EQ(TransportReport::Read, r.kind);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(26u, r.bytes);
        EXPECT_EQ(buffer, r.buffer);
        EXPECT_EQ(&tag, r.user);
        EXPECT_EQ(data.substr(0, 26), std::string(reinterpret_cast<char*>(buffer), 26));

        if (total > 26) {
            // Nothing beyond the read was taken from the socket.
            uint8_t rest[16] = {0};
            ASSERT_EQ(0, transport->readSocket(rest, static_cast<unsigned int>(total - 26), nullptr));
            ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 2; }));
            EXPECT_EQ(total - 26, owner.reports[1].bytes);
            EXPECT_EQ(data.substr(26), std::string(reinterpret_cast<char*>(rest), total - 26));
        }
    }
}

TEST_F(SocketTransportTest, ReadsChainFromTheCallbackAndOnlyOneIsPending)
{
    auto transport = tcp();
    const int peer = connect(*transport);
    uint8_t first[4] = {0};
    uint8_t second[6] = {0};
    long chained = -1;
    owner.onRead = [&](const TransportReport& r) {
        if (r.buffer == first) {
            chained = transport->readSocket(second, sizeof second, nullptr);
        }
    };
    ASSERT_EQ(0, transport->readSocket(first, sizeof first, nullptr));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_MULTIPLE_READS, transport->readSocket(second, sizeof second, nullptr));

    ASSERT_TRUE(testsupport::sendAll(peer, "abcdEFGHIJ", 10));
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 2; }));
    EXPECT_EQ(0, chained);
    EXPECT_EQ("abcd", std::string(reinterpret_cast<char*>(first), 4));
    EXPECT_EQ("EFGHIJ", std::string(reinterpret_cast<char*>(second), 6));
    EXPECT_EQ(second, owner.reports[1].buffer);
    EXPECT_EQ(6u, owner.reports[1].bytes);
}

TEST_F(SocketTransportTest, PeerClosingMidReadIsReportedWithTheBytesSoFar)
{
    auto transport = tcp();
    const int peer = connect(*transport);
    uint8_t buffer[26] = {0};
    ASSERT_EQ(0, transport->readSocket(buffer, sizeof buffer, nullptr));
    ASSERT_TRUE(testsupport::sendAll(peer, "0123456789", 10));
    for (int t = 0; t < 3; ++t) loop.turn(10);
    EXPECT_TRUE(owner.reports.empty());
    shutdown(peer, SHUT_WR);

    ASSERT_TRUE(loop.runUntil([&] { return !owner.reports.empty(); }));
    ASSERT_EQ(1u, owner.reports.size());
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, owner.reports[0].status);
    EXPECT_EQ(0xFE1E0010, owner.reports[0].status);
    EXPECT_EQ(10u, owner.reports[0].bytes);
    EXPECT_EQ("0123456789", std::string(reinterpret_cast<char*>(buffer), 10));
    EXPECT_TRUE(logged("Socket shutdown by the operating system or remote peer"));

    // The transport stays connected until its owner ends it; a new read sees
    // the closed stream at once and makes no callback.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, transport->readSocket(buffer, sizeof buffer, nullptr));
    for (int t = 0; t < 3; ++t) loop.turn(10);
    EXPECT_EQ(1u, owner.reports.size());
}

TEST_F(SocketTransportTest, RefusalsOfConstructionAndOfOperationsWithoutASocket)
{
    long rc = 0;
    {
        CTcpTransport noContext(rc, CExecutionContext::MGMT_APP_INSTANCE, &owner);
        EXPECT_EQ(EXECUTIONCONTEXT_ERROR_NO_INSTANCE, rc);
        EXPECT_EQ(0xFE8D000A, rc);
    }
    {
        CTcpTransport noCallback(rc, loop.id(), nullptr);
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, rc);
    }
    {
        // Waiting for a stream close makes no sense on a datagram transport.
        uint16_t farPort = 0;
        const int far = testsupport::udpLoopback(farPort);
        ASSERT_GE(far, 0);
        CUdpTransport udp(rc, loop.id(), &owner);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, udp.connectTransport(loopback4(), farPort, nullptr, 0, "", ""));
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_UNEXPECTED, udp.waitForSocketClose(100));
        EXPECT_TRUE(logged("Wait for socket close can only be done for streaming sockets"));
        close(far);
    }

    auto transport = tcp();
    uint8_t byte = 0;
    struct Op {
        const char* what;
        long got;
        long expected;
    } ops[] = {
        {"read, null buffer", transport->readSocket(nullptr, 1, nullptr), SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {"read, zero length", transport->readSocket(&byte, 0, nullptr), SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {"read, never connected", transport->readSocket(&byte, 1, nullptr), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE},
        {"write, null buffer", transport->writeSocket(nullptr, 1, nullptr), SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {"write, never connected", transport->writeSocket(&byte, 1, nullptr), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE},
        {"blocking write, zero length", transport->writeSocketBlocking(&byte, 0), SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {"blocking write, never connected", transport->writeSocketBlocking(&byte, 1),
         SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE},
        {"wait for close", transport->waitForSocketClose(10), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE},
        {"linger", transport->setLingerMode(true, 5), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE},
        {"no delay", transport->setTCPNoDelayMode(true), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE},
        {"buffer sizes", transport->setBufferSize(131072, 131072), SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE},
        {"terminate", transport->terminateConnection(), 0},
        {"initiate", transport->initiateTransport(), SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED},
    };
    for (const Op& op : ops) {
        EXPECT_EQ(op.expected, op.got) << op.what;
    }
    EXPECT_EQ(0u, transport->getTransportMTU(nullptr));
    EXPECT_TRUE(owner.reports.empty());
}

TEST_F(SocketTransportTest, ConnectReportsAddressesAndRefusesWhatItCannotDo)
{
    auto transport = tcp();
    // A loopback port nobody listens on.
    uint16_t deadPort = 0;
    close(testsupport::listenLoopback(AF_INET, deadPort));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_CONNECT, transport->connectTransport(loopback4(), deadPort, nullptr, 0, "", ""));
    EXPECT_EQ("Local Addr: unknown, Remote Addr: unknown", transport->getTransportAddrs());
    uint8_t byte = 0;
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, transport->readSocket(&byte, 1, nullptr));

    const CIPAddr avoid = loopback4();
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, transport->connectTransport(loopback4(), port, &avoid, 4000, "", ""));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_UNEXPECTED, transport->connectTransport(loopback4(), port, nullptr, 0, "/tmp/x", ""));

    // After the failures the same transport connects.
    const int peer = connect(*transport);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(0, getpeername(peer, reinterpret_cast<sockaddr*>(&local), &length));
    EXPECT_EQ("Local Addr: [127.0.0.1]:" + std::to_string(ntohs(local.sin_port)) +
                  ", Remote Addr: [127.0.0.1]:" + std::to_string(port),
              transport->getTransportAddrs());
    EXPECT_EQ(0, transport->setLingerMode(true, 5));
    EXPECT_EQ(0, transport->setTCPNoDelayMode(true));
    EXPECT_EQ(0, transport->setBufferSize(262144, 262144));
    EXPECT_GT(transport->getTransportMTU(nullptr), 0u);

    // A second connect leaves the connection alone.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE,
              transport->connectTransport(loopback4(), port, nullptr, 0, "", ""));
    uint8_t buffer[3] = {0};
    ASSERT_EQ(0, transport->readSocket(buffer, sizeof buffer, nullptr));
    ASSERT_TRUE(testsupport::sendAll(peer, "xyz", 3));
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 1; }));
    EXPECT_EQ(0, owner.reports[0].status);
}

TEST_F(SocketTransportTest, ConnectsOverIPv6Loopback)
{
    if (!testsupport::ipv6LoopbackUsable()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    uint16_t port6 = 0;
    const int listen6 = testsupport::listenLoopback(AF_INET6, port6);
    auto transport = tcp();
    long rc = 0;
    ASSERT_EQ(0, transport->connectTransport(CIPAddr(rc, "::1"), port6, nullptr, 0, "", ""));
    const int peer = testsupport::acceptWithin(listen6);
    ASSERT_GE(peer, 0);
    EXPECT_NE(std::string::npos, transport->getTransportAddrs().find("Remote Addr: [::1]:" + std::to_string(port6)));
    uint8_t out[] = "six!!";
    EXPECT_EQ(0, transport->writeSocketBlocking(out, 5));
    EXPECT_EQ("six!!", testsupport::recvUpTo(peer, 5));
    close(peer);
    close(listen6);
}

TEST_F(SocketTransportTest, ConnectsToTheStoredAddressNeverToAnotherReadingOfItsText)
{
    // "127.0.0.010" is 127.0.0.10 to the address type; read as octal it
    // would be 127.0.0.8, where nothing listens.
    const int listen10 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listen10, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.10", &at.sin_addr);
    ASSERT_EQ(0, bind(listen10, reinterpret_cast<sockaddr*>(&at), sizeof at));
    ASSERT_EQ(0, listen(listen10, 4));
    socklen_t length = sizeof at;
    ASSERT_EQ(0, getsockname(listen10, reinterpret_cast<sockaddr*>(&at), &length));

    auto transport = tcp();
    long rc = 0;
    const CIPAddr target(rc, "127.0.0.010");
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, transport->connectTransport(target, ntohs(at.sin_port), nullptr, 0, "", ""));
    const int peer = testsupport::acceptWithin(listen10);
    EXPECT_GE(peer, 0);
    EXPECT_NE(std::string::npos, transport->getTransportAddrs().find("Remote Addr: [127.0.0.10]:"));
    close(peer);
    close(listen10);
}

TEST_F(SocketTransportTest, QueuedWritesStartInTurnAndCompleteInOrder)
{
    auto transport = tcp();
    const int peer = connect(*transport);
    std::string parts[4] = {std::string(100, 'A'), std::string(200, 'B'), std::string(300, 'C'),
                            std::string(400, 'D')};
    auto bytes = [&](int i) { return reinterpret_cast<uint8_t*>(&parts[i][0]); };
    int users[4] = {0, 1, 2, 3};

    std::string seenWhenFirstReported;
    owner.onWrite = [&](const TransportReport& r) {
        if (r.buffer == bytes(0)) {
            seenWhenFirstReported = testsupport::recvAvailable(peer);
        }
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, transport->writeSocket(bytes(i), static_cast<unsigned int>(parts[i].size()), &users[i]));
    }
    // Only the first went out at once; none is reported yet.
    EXPECT_EQ(parts[0], testsupport::recvUpTo(peer, 1000, 100));
    EXPECT_TRUE(owner.reports.empty());
    // A fourth while three are outstanding grows the ring.
    ASSERT_EQ(0, transport->writeSocket(bytes(3), static_cast<unsigned int>(parts[3].size()), &users[3]));

    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 4; }));
    // The second was started before the first was reported.
    EXPECT_EQ(parts[1], seenWhenFirstReported);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TransportReport::Write, owner.reports[i].kind);
        EXPECT_EQ(0, owner.reports[i].status);
        EXPECT_EQ(bytes(i), owner.reports[i].buffer);
        EXPECT_EQ(parts[i].size(), owner.reports[i].bytes);
        EXPECT_EQ(&users[i], owner.reports[i].user);
    }
    EXPECT_EQ(parts[2] + parts[3], testsupport::recvUpTo(peer, 700));
}

TEST_F(SocketTransportTest, RingKeepsOrderWhenItGrowsAfterWrapping)
{
    auto transport = tcp();
    const int peer = connect(*transport);
    std::vector<std::string> parts;
    for (int i = 0; i < 6; ++i) {
        parts.push_back(std::string(50 + i, static_cast<char>('a' + i)));
    }
    auto write = [&](int i) {
        return transport->writeSocket(reinterpret_cast<uint8_t*>(&parts[i][0]),
                                      static_cast<unsigned int>(parts[i].size()), &parts[i]);
    };
    // Two slots; finishing the first moves the current index to slot 1, so
    // the next growth happens with the ring wrapped.
    ASSERT_EQ(0, write(0));
    ASSERT_EQ(0, write(1));
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() >= 1; }));
    for (int i = 2; i < 6; ++i) {
        ASSERT_EQ(0, write(i));
    }
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 6; }));
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(&parts[i], owner.reports[i].user) << "completion " << i;
        EXPECT_EQ(0, owner.reports[i].status);
        expected += parts[i];
    }
    EXPECT_EQ(expected, testsupport::recvUpTo(peer, expected.size()));
}

TEST_F(SocketTransportTest, LargeTransfersWaitOnTheSocketBothWays)
{
    auto transport = tcp();
    const int peer = connect(*transport);
    const std::string out = testsupport::pattern(6 << 20, 1);
    const std::string in = testsupport::pattern(6 << 20, 2);
    std::string received;
    std::thread far([&] {
        received = testsupport::recvUpTo(peer, out.size(), 20000);
        testsupport::sendAll(peer, in.data(), in.size());
    });
    ASSERT_EQ(0, transport->writeSocket(reinterpret_cast<uint8_t*>(const_cast<char*>(out.data())),
                                        static_cast<unsigned int>(out.size()), nullptr));
    std::vector<uint8_t> buffer(in.size());
    ASSERT_EQ(0, transport->readSocket(buffer.data(), static_cast<unsigned int>(buffer.size()), nullptr));
    const bool done = loop.runUntil([&] { return owner.reports.size() == 2; }, 20000);
    far.join();
    ASSERT_TRUE(done);
    for (const TransportReport& r : owner.reports) {
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(6u << 20, r.bytes);
    }
    EXPECT_TRUE(received == out);
    EXPECT_TRUE(std::string(buffer.begin(), buffer.end()) == in);
}

TEST_F(SocketTransportTest, TerminateReportsWritesThenTheReadAndAllowsAReconnect)
{
    auto transport = tcp();
    const int peer = connect(*transport);
    ASSERT_EQ(0, transport->setBufferSize(131072, 0));
    // The first write fills the socket (the peer does not read) and stays
    // part-way; the second waits behind it; a read is pending.
    std::string big = testsupport::pattern(16 << 20, 3);
    std::string small = "small";
    uint8_t readBuffer[8];
    int u1 = 1, u2 = 2, u3 = 3;
    ASSERT_EQ(0, transport->writeSocket(reinterpret_cast<uint8_t*>(&big[0]), static_cast<unsigned int>(big.size()), &u1));
    ASSERT_EQ(0, transport->writeSocket(reinterpret_cast<uint8_t*>(&small[0]), 5, &u2));
    ASSERT_EQ(0, transport->readSocket(readBuffer, sizeof readBuffer, &u3));
    for (int t = 0; t < 5; ++t) loop.turn(10);
    ASSERT_TRUE(owner.reports.empty());

    std::vector<long> fromInside;
    owner.onWrite = [&](const TransportReport&) {
        uint8_t b = 0;
        fromInside.push_back(transport->readSocket(&b, 1, nullptr));
    };
    EXPECT_EQ(0, transport->terminateConnection());
    ASSERT_EQ(3u, owner.reports.size());
    EXPECT_EQ(TransportReport::Write, owner.reports[0].kind);
    EXPECT_EQ(&u1, owner.reports[0].user);
    EXPECT_GT(owner.reports[0].bytes, 0u);
    EXPECT_LT(owner.reports[0].bytes, big.size());
    EXPECT_EQ(TransportReport::Write, owner.reports[1].kind);
    EXPECT_EQ(&u2, owner.reports[1].user);
    EXPECT_EQ(0u, owner.reports[1].bytes);
    EXPECT_EQ(TransportReport::Read, owner.reports[2].kind);
    EXPECT_EQ(readBuffer, owner.reports[2].buffer);
    EXPECT_EQ(&u3, owner.reports[2].user);
    for (const TransportReport& r : owner.reports) {
        EXPECT_EQ(0xFE1E0018, r.status);
    }
    EXPECT_EQ((std::vector<long>{SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE}),
              fromInside);
    // The peer gets the first write's bytes that went out, then the end.
    const std::string got = testsupport::recvUpTo(peer, big.size(), 5000);
    EXPECT_EQ(owner.reports[0].bytes, got.size());
    EXPECT_TRUE(got == big.substr(0, got.size()));
    EXPECT_TRUE(testsupport::seesEof(peer));

    // Nothing is left behind that fires on later turns, and it connects again.
    owner.reports.clear();
    owner.onWrite = nullptr;
    for (int t = 0; t < 3; ++t) loop.turn(10);
    EXPECT_TRUE(owner.reports.empty());
    const int peer2 = connect(*transport);
    uint8_t hello[] = "hello";
    ASSERT_EQ(0, transport->writeSocket(hello, 5, nullptr));
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 1; }));
    EXPECT_EQ(0, owner.reports[0].status);
    EXPECT_EQ("hello", testsupport::recvUpTo(peer2, 5));
}

// A peer that reads from a thread of its own: a busy machine can leave that
// thread unscheduled for longer than the fixture's shortened stall bound of
// 500 ms (under ThreadSanitizer at a load of 15 on 8 cores, reads were up to
// 300 ms apart and now and then further), and the write then ends as if the
// peer had stalled. These tests keep the bound at its full length.
class SocketTransportSlowReaderTest : public SocketTransportTest {
public:
    static void SetUpTestSuite()
    {
        setenv("QUILLON_TEST_TIMEOUT_SCALE", "1", 1);
        TestSeams::Reload();
    }
    static void TearDownTestSuite() { TransportFixture::SetUpTestSuite(); }
};

TEST_F(SocketTransportSlowReaderTest, BlockingWriteRidesOutSignalsWhileWaitingOnAFullSocket)
{
    auto transport = tcp();
    const int peer = connect(*transport);
    ASSERT_EQ(0, transport->setBufferSize(131072, 0));

    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: every signal interrupts the wait
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

    const std::string data = testsupport::pattern(8 << 20, 4);
    const pthread_t writer = pthread_self();
    std::atomic<bool> writing{true};
    std::string received;
    std::thread far([&] {
        // Interrupt the writer for a while before reading anything, then keep
        // interrupting while reading slowly.
        const auto start = Clock::now();
        while (msSince(start) < 200) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Read until the writer ends: its stall bound closes the stream if
        // reading stops, so the reader needs no bound of its own.
        std::thread reader([&] { received = testsupport::recvUpTo(peer, data.size(), 600000); });
        while (writing) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        reader.join();
    });
    // Eight megabytes through buffers of a few hundred kilobytes: the write
    // cannot end before the reader has taken nearly all of it.
    const long rc = transport->writeSocketBlocking(reinterpret_cast<uint8_t*>(const_cast<char*>(data.data())),
                                                   static_cast<unsigned int>(data.size()));
    writing = false;
    far.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(0, rc);
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes arrived";
    EXPECT_TRUE(owner.reports.empty());
}

TEST_F(SocketTransportTest, BlockingWriteGivesUpOnAStalledPeerWithoutTearingTheStream)
{
    // Part of the buffer out when the peer stalls: the connection is ended so
    // the peer never reads anything after the torn message.
    {
        auto transport = tcp();
        const int peer = connect(*transport);
        ASSERT_EQ(0, transport->setBufferSize(131072, 0));
        const std::string data = testsupport::pattern(8 << 20, 5);
        const auto start = Clock::now();
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE,
                  transport->writeSocketBlocking(reinterpret_cast<uint8_t*>(const_cast<char*>(data.data())),
                                                 static_cast<unsigned int>(data.size())));
        const long long took = msSince(start);
        EXPECT_GE(took, kStallMs - 50);
        uint8_t more[] = "next message";
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE, transport->writeSocketBlocking(more, 12));
        const std::string got = testsupport::recvUpTo(peer, data.size(), 5000);
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), data.size());
        EXPECT_TRUE(got == data.substr(0, got.size()));
        EXPECT_TRUE(testsupport::seesEof(peer));
        EXPECT_TRUE(logged("connection shut down after"));
    }
    // Nothing of the buffer out: the stream is intact and the caller may try
    // again once the peer reads. The transport is built over a socket the
    // test accepted, so the test can fill it to the last byte first.
    {
        const int client = testsupport::connectLoopback(AF_INET, port);
        ASSERT_GE(client, 0);
        peers.push_back(client);
        const int accepted = testsupport::acceptWithin(listenFd);
        ASSERT_GE(accepted, 0);
        sockaddr_storage clientAddr{};
        socklen_t length = sizeof clientAddr;
        ASSERT_EQ(0, getpeername(accepted, reinterpret_cast<sockaddr*>(&clientAddr), &length));
        CAcceptedSocketInfo info(loop.id());
        ASSERT_EQ(0, info.setSocketInfo(accepted, SOCKTYPE_STREAM, clientAddr, 0));
        long rc = -1;
        CTcpTransport transport(rc, info, &owner);
        ASSERT_EQ(0, rc);

        std::string filled;
        const std::string chunk = testsupport::pattern(65536, 6);
        for (size_t piece = chunk.size(); piece > 0 && filled.size() < (64u << 20);) {
            const ssize_t n = send(accepted, chunk.data(), piece, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                filled.append(chunk.data(), static_cast<size_t>(n));
            } else {
                piece /= 2;  // down to single bytes, so no room is left at all
            }
        }
        uint8_t frame[] = "whole frame";
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK, transport.writeSocketBlocking(frame, 11));
        std::string received;
        std::thread far([&] { received = testsupport::recvUpTo(client, filled.size() + 11, 20000); });
        EXPECT_EQ(0, transport.writeSocketBlocking(frame, 11));
        far.join();
        EXPECT_TRUE(received == filled + "whole frame") << received.size() << " bytes";
    }
}

// A write to a peer that has gone is a failed write (EPIPE or a reset),
// logged as an error, never a signal and never taken for an orderly close.
TEST_F(SocketTransportTest, WriteToAClosedPeerIsAFailedWriteNotASignal)
{
    for (bool blocking : {true, false}) {
        SCOPED_TRACE(blocking ? "blocking write" : "queued write");
        auto transport = tcp();
        const int peer = connect(*transport);
        close(peer);
        peers.clear();
        store->clear();
        uint8_t byte = 'x';
        long rc = 0;
        for (int i = 0; i < 100 && rc == 0; ++i) {
            if (blocking) {
                rc = transport->writeSocketBlocking(&byte, 1);
            } else {
                owner.reports.clear();
                rc = transport->writeSocket(&byte, 1, nullptr);
                if (rc == 0) {
                    loop.runUntil([&] { return !owner.reports.empty(); });
                    rc = owner.reports.empty() ? -1 : owner.reports[0].status;
                }
            }
            if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE, rc);
        bool loggedAsError = false;
        for (const testsupport::CapturedRecord& r : store->records()) {
            loggedAsError = loggedAsError || (r.importance == Logging::DBG_Error && r.text.find("::write") != std::string::npos);
        }
        EXPECT_TRUE(loggedAsError);
    }
}

TEST_F(SocketTransportTest, WaitForSocketCloseReturnsWhenThePeerClosesAndDropsItsData)
{
    {
        auto transport = tcp();
        const int peer = connect(*transport);
        std::thread far([&] {
            testsupport::sendAll(peer, "late words", 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            shutdown(peer, SHUT_WR);
        });
        // Status 0: the close, not the time limit, ended the wait.
        EXPECT_EQ(0, transport->waitForSocketClose(5000));
        far.join();
        EXPECT_EQ(0, transport->terminateConnection());
        EXPECT_TRUE(owner.reports.empty());
    }
    {
        // A read of the owner is pending: the wait uses it and drops its data.
        auto transport = tcp();
        const int peer = connect(*transport);
        uint8_t buffer[64];
        ASSERT_EQ(0, transport->readSocket(buffer, sizeof buffer, nullptr));
        ASSERT_TRUE(testsupport::sendAll(peer, "abc", 3));
        shutdown(peer, SHUT_WR);
        EXPECT_EQ(0, transport->waitForSocketClose(2000));
        for (int t = 0; t < 3; ++t) loop.turn(10);
        EXPECT_TRUE(owner.reports.empty());
    }
    {
        auto transport = tcp();
        const int peer = connect(*transport);
        // The peer keeps talking until the wait is over: data does not
        // extend the wait, which ends while the chatter goes on.
        std::atomic<bool> waited{false};
        std::thread far([&] {
            while (!waited) {
                testsupport::sendAll(peer, "chatter", 7);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
        const auto start = Clock::now();
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT, transport->waitForSocketClose(300));
        const long long took = msSince(start);
        waited = true;
        far.join();
        EXPECT_GE(took, 290);
        EXPECT_TRUE(owner.reports.empty());
    }
}

TEST_F(SocketTransportTest, DatagramReadsEndWithEachDatagram)
{
    uint16_t farPort = 0;
    const int far = testsupport::udpLoopback(farPort);
    ASSERT_GE(far, 0);
    // A port to keep away from: free now, so only the placeholder holds it.
    uint16_t avoidPort = 0;
    close(testsupport::udpLoopback(avoidPort));
    long rc = -1;
    CUdpTransport udp(rc, loop.id(), &owner);
    ASSERT_EQ(0, rc);
    udp.setPartialReadMode(true);
    const CIPAddr avoid = loopback4();
    ASSERT_EQ(0, udp.connectTransport(loopback4(), farPort, &avoid, avoidPort, "", ""));
    EXPECT_NE(avoidPort, testsupport::portOf(udp.getLocalAddr()));
    const sockaddr_storage udpAddr = udp.getLocalAddr();

    auto sendDatagram = [&](size_t n, unsigned int seed) {
        const std::string d = testsupport::pattern(n, seed);
        EXPECT_EQ(static_cast<ssize_t>(n), sendto(far, d.data(), n, 0, reinterpret_cast<const sockaddr*>(&udpAddr),
                                                  sizeof(sockaddr_in)));
        return d;
    };

    std::vector<uint8_t> buffer(2048);
    // Partial mode on, then off: a datagram ends the read either way.
    for (int round = 0; round < 2; ++round) {
        owner.reports.clear();
        const std::string d = sendDatagram(60, static_cast<unsigned int>(round));
        ASSERT_EQ(0, udp.readSocket(buffer.data(), 2048, nullptr));
        ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 1; }));
        EXPECT_EQ(0, owner.reports[0].status);
        EXPECT_EQ(60u, owner.reports[0].bytes);
        EXPECT_EQ(d, std::string(buffer.begin(), buffer.begin() + 60));
        EXPECT_EQ(farPort, testsupport::portOf(udp.getSenderAddr()));
        udp.setPartialReadMode(false);
    }
    // Two datagrams are two reads.
    owner.reports.clear();
    sendDatagram(30, 9);
    sendDatagram(40, 10);
    ASSERT_EQ(0, udp.readSocket(buffer.data(), 2048, nullptr));
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 1; }));
    ASSERT_EQ(0, udp.readSocket(buffer.data(), 2048, nullptr));
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 2; }));
    EXPECT_EQ(30u, owner.reports[0].bytes);
    EXPECT_EQ(40u, owner.reports[1].bytes);

    // Writes both ways reach the far end as datagrams.
    uint8_t query[] = "query";
    ASSERT_EQ(0, udp.writeSocket(query, 5, nullptr));
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 3; }));
    uint8_t again[] = "again!";
    ASSERT_EQ(0, udp.writeSocketBlocking(again, 6));
    char in[64];
    EXPECT_EQ(5, recv(far, in, sizeof in, 0));
    EXPECT_EQ(6, recv(far, in, sizeof in, 0));

    // An empty datagram is a datagram, not the end of anything: its read
    // completes with no bytes, whether it was queued before the read or
    // comes while the read waits, and the transport reads on.
    owner.reports.clear();
    sendDatagram(0, 11);
    ASSERT_EQ(0, udp.readSocket(buffer.data(), 2048, nullptr));
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 1; }));
    ASSERT_EQ(0, udp.readSocketWhenReady(buffer.data(), 2048, nullptr));
    sendDatagram(0, 12);
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 2; }));
    const std::string d = sendDatagram(20, 13);
    ASSERT_EQ(0, udp.readSocket(buffer.data(), 2048, nullptr));
    ASSERT_TRUE(loop.runUntil([&] { return owner.reports.size() == 3; }));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(0, owner.reports[i].status) << i;
        EXPECT_EQ(i < 2 ? 0u : 20u, owner.reports[i].bytes) << i;
    }
    EXPECT_EQ(d, std::string(buffer.begin(), buffer.begin() + 20));
    EXPECT_EQ(0, udp.terminateConnection());
    close(far);
}

TEST_F(SocketTransportTest, DescriptorsBeyondTheSelectLimitAreRefused)
{
    // An accepted socket whose descriptor is 1100: refused, and left open for
    // the acceptor to close.
    const int client = testsupport::connectLoopback(AF_INET, port);
    const int accepted = testsupport::acceptWithin(listenFd);
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(1100, dup2(accepted, 1100));
    close(accepted);
    CAcceptedSocketInfo info(loop.id());
    sockaddr_storage peerAddr{};
    socklen_t length = sizeof peerAddr;
    ASSERT_EQ(0, getpeername(1100, reinterpret_cast<sockaddr*>(&peerAddr), &length));
    ASSERT_EQ(0, info.setSocketInfo(1100, SOCKTYPE_STREAM, peerAddr, 0));
    {
        long rc = -1;
        CTcpTransport refused(rc, info, &owner);
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, rc);
        uint8_t byte = 0;
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, refused.readSocket(&byte, 1, nullptr));
    }
    EXPECT_NE(-1, fcntl(1100, F_GETFD));
    close(1100);
    close(client);

    // A connect whose socket would land beyond the limit: the two free
    // descriptors below it go to the two events (one descriptor each).
    auto transport = tcp();
    {
        testsupport::DescriptorFloor floor(2);
        if (!floor.ok()) {
            GTEST_SKIP() << "the descriptor limit cannot be raised past the select limit";
        }
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_SOCKET, transport->connectTransport(loopback4(), port, nullptr, 0, "", ""));
    }
    EXPECT_TRUE(logged("is at or above the select limit"));
    const int peer = connect(*transport);
    EXPECT_GE(peer, 0);
}

TEST_F(SocketTransportTest, ReconnectsReuseTheirEventsAndNothingOfTheOldConnectionFires)
{
    uint16_t farPort = 0;
    const int far = testsupport::udpLoopback(farPort);
    ASSERT_GE(far, 0);
    long rc = -1;
    CUdpTransport udp(rc, loop.id(), &owner);
    ASSERT_EQ(0, rc);
    std::vector<uint8_t> buffer(2048);
    for (int round = 0; round < 3; ++round) {
        udp.setPartialReadMode(true);
        ASSERT_EQ(0, udp.connectTransport(loopback4(), farPort, nullptr, 0, "", ""));
        const int connected = eventfdCount();
        // A datagram already there (loopback delivers it within sendto): the
        // read takes it at once and completes through a signalled event,
        // which terminate must empty before the event is used again.
        const sockaddr_storage udpAddr = udp.getLocalAddr();
        ASSERT_EQ(8, sendto(far, "datagram", 8, 0, reinterpret_cast<const sockaddr*>(&udpAddr), sizeof(sockaddr_in)));
        ASSERT_EQ(0, udp.readSocket(buffer.data(), 2048, nullptr));
        owner.reports.clear();
        EXPECT_EQ(0, udp.terminateConnection());
        ASSERT_EQ(1u, owner.reports.size());
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, owner.reports[0].status);
        ASSERT_EQ(8u, owner.reports[0].bytes);
        EXPECT_EQ(connected, eventfdCount()) << "round " << round;
        owner.reports.clear();
        for (int t = 0; t < 3; ++t) loop.turn(10);
        EXPECT_TRUE(owner.reports.empty()) << "round " << round;
    }
    close(far);
}
