// The listening transport over real loopback sockets, its execution context
// driven by the test thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "Common/IPC/CTcpListenTransport.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CIPAddr.h"
#include "support/SocketTestKit.h"

using testsupport::TransportReport;

namespace {

using Clock = std::chrono::steady_clock;

// The constructor's status is dropped here, so a text that does not parse would show up only in
// the call that uses the address. Pass well-formed literals.
CIPAddr address(const char* text)
{
    long rc = 0;
    return CIPAddr(rc, text);
}

// Stands in for the kernel at the accept call: it can drop the next
// connection as aborted, or hand over a peer address of 0.0.0.0.
class ScriptedAcceptListener : public CTcpListenTransport {
public:
    using CTcpListenTransport::CTcpListenTransport;
    int abortNext = 0;
    bool zeroPeer = false;

protected:
    // The real accept runs first, so the connection has left the kernel's queue before the script
    // changes the outcome, and the client's connect has succeeded either way. A real failure
    // passes through unchanged and does not use up abortNext.
    int acceptConnection(SOCKET listenSocket, sockaddr_storage& rPeer, socklen_t& rPeerLength) override
    {
        const int fd = CTcpListenTransport::acceptConnection(listenSocket, rPeer, rPeerLength);
        if (fd >= 0 && abortNext > 0) {
            --abortNext;
            // The close comes before errno is set, because close may overwrite errno, and the
            // abort test expects ECONNABORTED in the owner's report.
            close(fd);
            errno = ECONNABORTED;
            return -1;
        }
        // The cast fits an IPv4 peer only, so set zeroPeer just on listeners bound to an IPv4
        // address.
        if (fd >= 0 && zeroPeer) {
            reinterpret_cast<sockaddr_in&>(rPeer).sin_addr.s_addr = 0;
        }
        return fd;
    }
};

// Adds a scripted listener and client sockets to the shared fixture, whose loop and owner it uses.
// Descriptors made by client() are closed in TearDown, after the test body's own listener is gone.
// Sockets handed to the owner are not tracked here, so a test that takes one must close it or give
// it to a transport.
class ListenTransportTest : public testsupport::TransportFixture {
protected:
    void TearDown() override
    {
        for (int fd : clients) {
            close(fd);
        }
    }

    // The status starts at -1, so a constructor that never writes it fails the default expectation
    // of 0. The listener is tied to the fixture's loop, so its accepts run when the test turns
    // that loop.
    std::unique_ptr<ScriptedAcceptListener> listener(long expected = 0)
    {
        long rc = -1;
        auto l = std::make_unique<ScriptedAcceptListener>(rc, loop.id(), &owner);
        EXPECT_EQ(expected, rc);
        return l;
    }
    // The kernel completes the connect from the listen queue, which is why this can run on the
    // same thread that later drives the accept. A failed connect is recorded as a test failure and
    // -1 is stored; closing that in TearDown merely fails.
    int client(uint16_t port, int family = AF_INET)
    {
        const int fd = testsupport::connectLoopback(family, port);
        EXPECT_GE(fd, 0);
        clients.push_back(fd);
        return fd;
    }
    std::vector<int> clients;
};

// Gives the client's own local port, which is what the listener has to report as the remote port.
// Comparing the two proves that a report belongs to this very client.
uint16_t clientPort(int fd)
{
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    return testsupport::portOf(addr);
}

}  // namespace

TEST_F(ListenTransportTest, ListensOnAChosenPortAndHandsOverNonBlockingSockets)
{
    auto l = listener();
    // Port 0 lets the kernel choose a free port, so parallel runs do not collide. The number has
    // to be read back through getLocalAddr.
    ASSERT_EQ(0, l->initiateListening(address("127.0.0.1"), 0, 5));
    const uint16_t port = testsupport::portOf(l->getLocalAddr());
    ASSERT_NE(0, port);
    EXPECT_EQ(AF_INET, l->getLocalAddr().ss_family);

    // A second start is refused and must leave the running listener alone, hence the unchanged
    // port afterwards.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE, l->initiateListening(address("127.0.0.1"), 0, 5));
    EXPECT_EQ(port, testsupport::portOf(l->getLocalAddr()));
    uint8_t byte = 0;
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NOT_INITIALIZED, l->readSocket(&byte, 1, nullptr));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NOT_INITIALIZED, l->writeSocket(&byte, 1, nullptr));

    // The owner builds a connected transport from the description.
    std::unique_ptr<CTcpTransport> accepted;
    testsupport::RecordingOwner connectionOwner;
    // The return value is the owner's verdict: zero keeps the socket, any other value makes the
    // listener close it. An accept that failed has no socket to wrap, so its status is handed
    // straight back.
    owner.onAccept = [&](STATUSCODE status, CAcceptedSocketInfo& info) -> STATUSCODE {
        if (status != 0) return status;
        long rc = -1;
        accepted = std::make_unique<CTcpTransport>(rc, info, &connectionOwner);
        return rc;
    };
    const int c = client(port);
    ASSERT_TRUE(loop.runUntil([&] { return owner.count(TransportReport::Accept) == 1; }));
    const TransportReport& r = owner.reports[0];
    EXPECT_EQ(0, r.status);
    EXPECT_GE(r.handle, 0);
    EXPECT_EQ(0, r.socketError);
    EXPECT_TRUE(r.nonBlocking);
    EXPECT_TRUE(r.closeOnExec);
    EXPECT_EQ(clientPort(c), r.remotePort);
    EXPECT_EQ(loop.id(), r.contextId);

    ASSERT_TRUE(accepted);
    uint8_t buffer[5] = {0};
    // The read is posted before any data exists and returns 0 at once. The bytes land in buffer
    // during a later loop turn, so buffer has to stay alive until connectionOwner, not owner,
    // reports the read.
    ASSERT_EQ(0, accepted->readSocket(buffer, sizeof buffer, nullptr));
    ASSERT_TRUE(testsupport::sendAll(c, "hello", 5));
    ASSERT_TRUE(loop.runUntil([&] { return connectionOwner.count(TransportReport::Read) == 1; }));
    EXPECT_EQ("hello", std::string(reinterpret_cast<char*>(buffer), 5));
    uint8_t reply[] = "world";
    EXPECT_EQ(0, accepted->writeSocketBlocking(reply, 5));
    EXPECT_EQ("world", testsupport::recvUpTo(c, 5));

    // The accepted connection outlives the listener.
    EXPECT_EQ(0, l->terminateListening());
    EXPECT_EQ(0, accepted->writeSocketBlocking(reply, 5));
    EXPECT_EQ("world", testsupport::recvUpTo(c, 5));
    // A connect that fails shows the listening socket is really closed. The raw helper is used
    // because client() expects success.
    EXPECT_LT(testsupport::connectLoopback(AF_INET, port), 0);
    // Listening again works after a stop.
    ASSERT_EQ(0, l->initiateListening(address("127.0.0.1"), 0, 5));
    // The same onAccept handler runs again and replaces accepted, which destroys the first
    // connection's transport.
    client(testsupport::portOf(l->getLocalAddr()));
    ASSERT_TRUE(loop.runUntil([&] { return owner.count(TransportReport::Accept) == 2; }));
}

TEST_F(ListenTransportTest, ListensOnIPv6Loopback)
{
    if (!testsupport::ipv6LoopbackUsable()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    auto l = listener();
    ASSERT_EQ(0, l->initiateListening(address("::1"), 0, 5));
    EXPECT_EQ(AF_INET6, l->getLocalAddr().ss_family);
    const int c = client(testsupport::portOf(l->getLocalAddr()), AF_INET6);
    ASSERT_TRUE(loop.runUntil([&] { return owner.count(TransportReport::Accept) == 1; }));
    EXPECT_EQ(0, owner.reports[0].status);
    EXPECT_EQ(clientPort(c), owner.reports[0].remotePort);
    // No onAccept handler is set, so no transport takes over the socket and the test closes it.
    close(owner.reports[0].handle);
}

TEST_F(ListenTransportTest, AcceptsOneConnectionPerTurn)
{
    auto l = listener();
    ASSERT_EQ(0, l->initiateListening(address("127.0.0.1"), 0, 5));
    const uint16_t port = testsupport::portOf(l->getLocalAddr());
    owner.onAccept = [](STATUSCODE, CAcceptedSocketInfo& info) -> STATUSCODE {
        close(info.getSocketHandle());
        return 0;
    };
    client(port);
    client(port);
    // Both are queued before the first turn; each turn takes one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The listening socket stays readable while a connection is queued, so the second turn finds
    // the one the first turn left. The last, short turn shows that nothing is reported twice.
    loop.turn(500);
    EXPECT_EQ(1u, owner.count(TransportReport::Accept));
    loop.turn(500);
    EXPECT_EQ(2u, owner.count(TransportReport::Accept));
    loop.turn(50);
    EXPECT_EQ(2u, owner.count(TransportReport::Accept));
}

TEST_F(ListenTransportTest, AbortedAcceptIsLoggedAndListeningGoesOnOnTheSamePort)
{
    auto l = listener();
    ASSERT_EQ(0, l->initiateListening(address("127.0.0.1"), 0, 5));
    const uint16_t port = testsupport::portOf(l->getLocalAddr());
    l->abortNext = 1;
    owner.onAccept = [](STATUSCODE status, CAcceptedSocketInfo& info) -> STATUSCODE {
        // On a failed accept the handle is -1, so there is only something to close when the status
        // is 0.
        if (status == 0) close(info.getSocketHandle());
        return 0;
    };

    client(port);
    ASSERT_TRUE(loop.runUntil([&] { return owner.count(TransportReport::Accept) == 1; }));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_ACCEPT, owner.reports[0].status);
    EXPECT_EQ(ECONNABORTED, owner.reports[0].socketError);
    EXPECT_EQ(-1, owner.reports[0].handle);
    EXPECT_TRUE(logged("::accept"));
    EXPECT_TRUE(logged(std::strerror(ECONNABORTED)));

    // abortNext went from 1 to 0 with the first client, so this one takes the normal path. The
    // test does not start listening again in between, which proves the listener survived the error
    // by itself.
    const int next = client(port);
    ASSERT_TRUE(loop.runUntil([&] { return owner.count(TransportReport::Accept) == 2; }));
    EXPECT_EQ(0, owner.reports[1].status);
    EXPECT_EQ(clientPort(next), owner.reports[1].remotePort);
    EXPECT_EQ(port, testsupport::portOf(l->getLocalAddr()));
}

TEST_F(ListenTransportTest, RefusedConnectionsAreClosedByTheListener)
{
    auto l = listener();
    ASSERT_EQ(0, l->initiateListening(address("127.0.0.1"), 0, 5));
    const uint16_t port = testsupport::portOf(l->getLocalAddr());

    // The owner refuses a good connection.
    owner.onAccept = [](STATUSCODE, CAcceptedSocketInfo&) -> STATUSCODE { return SOCKETTRANSPORT_ERROR_UNEXPECTED; };
    const int refused = client(port);
    ASSERT_TRUE(loop.runUntil([&] { return owner.count(TransportReport::Accept) == 1; }));
    // The report holds what the listener passed to the owner, not the owner's answer, so it is 0
    // even for the refused connection.
    EXPECT_EQ(0, owner.reports[0].status);
    EXPECT_TRUE(testsupport::seesEof(refused));
    EXPECT_TRUE(logged("IListenSocketTransportCB::OnSocketAcceptComplete"));

    // A peer address of 0.0.0.0 never reaches the owner as a socket.
    l->zeroPeer = true;
    // The refusing handler is removed first. Otherwise the end of file seen by the client could
    // come from the owner's refusal instead of the listener's own address check.
    owner.onAccept = nullptr;
    const int zero = client(port);
    ASSERT_TRUE(loop.runUntil([&] { return owner.count(TransportReport::Accept) == 2; }));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, owner.reports[1].status);
    EXPECT_EQ(-1, owner.reports[1].handle);
    EXPECT_TRUE(testsupport::seesEof(zero));
}

TEST_F(ListenTransportTest, PeerAddressesAreCheckedBeforeTheyAreStored)
{
    // An all-zero address is rejected for IPv4 only: the IPv6 case also leaves its address zeroed
    // and is expected to pass. Local sockets pass without an address check, and a family outside
    // these three is refused.
    struct Case {
        const char* what;
        int family;
        uint32_t ipv4;
        STATUSCODE expected;
    } cases[] = {
        {"IPv4 peer", AF_INET, htonl(INADDR_LOOPBACK), 0},
        {"IPv4 peer 0.0.0.0", AF_INET, 0, SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {"IPv6 peer", AF_INET6, 0, 0},
        {"local peer", AF_UNIX, 0, 0},
        {"other family", AF_PACKET, 0, SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAcceptedSocketInfo info(CExecutionContext::DNS_RESOLVER_INSTANCE);
        EXPECT_EQ(-1, info.getSocketHandle());
        EXPECT_EQ(SOCKTYPE_STREAM, info.getSocketType());
        sockaddr_storage addr{};
        addr.ss_family = static_cast<sa_family_t>(c.family);
        if (c.family == AF_INET) {
            reinterpret_cast<sockaddr_in&>(addr).sin_addr.s_addr = c.ipv4;
        }
        // The 7 is only a number to be stored; no such descriptor is opened here. After a refusal
        // the object must look freshly built: for AF_PACKET the handle stays -1 and the family 0,
        // while the context id from the constructor is kept.
        EXPECT_EQ(c.expected, info.setSocketInfo(7, SOCKTYPE_STREAM, addr, 0));
        EXPECT_EQ(c.expected == 0 ? 7 : -1, info.getSocketHandle());
        EXPECT_EQ(c.expected == 0 ? c.family : 0, info.getRemoteAddr().ss_family);
        EXPECT_EQ(CExecutionContext::DNS_RESOLVER_INSTANCE, info.getExecutionContextId());
    }
}

TEST_F(ListenTransportTest, BusyPortIsTriedTenTimesThenRefused)
{
    // A listener that does not allow address reuse holds the port.
    uint16_t port = 0;
    const int holder = testsupport::listenLoopback(AF_INET, port);
    ASSERT_GE(holder, 0);
    auto l = listener();
    const auto start = Clock::now();
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BIND, l->initiateListening(address("127.0.0.1"), port, 5));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    close(holder);

    EXPECT_EQ(10u, loggedCount("failed attempt ("));
    // Ten attempts have nine pauses between them, so at 50 ms each at least 450 ms must pass. Only
    // a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(took, 9 * 50);
    EXPECT_TRUE(logged("unable to bind to [127.0.0.1]:" + std::to_string(port)));
    // No socket is left: the transport listens again.
    EXPECT_EQ(0, l->initiateListening(address("127.0.0.1"), 0, 5));
}

TEST_F(ListenTransportTest, ConstructionNeedsAnOwnerAndAContext)
{
    // Construction reports failure through rc and not by an exception, so both objects exist and
    // are destroyed normally. The first has a valid context but no owner, the second an owner but
    // a context id with no instance behind it.
    long rc = -1;
    CTcpListenTransport noOwner(rc, loop.id(), nullptr);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, rc);
    CTcpListenTransport noContext(rc, CExecutionContext::MGMT_APP_INSTANCE, &owner);
    EXPECT_EQ(EXECUTIONCONTEXT_ERROR_NO_INSTANCE, rc);
    EXPECT_TRUE(logged("CTcpTransport"));
}

TEST_F(ListenTransportTest, ListeningSocketBeyondTheSelectLimitIsRefused)
{
    auto l = listener();
    {
        // While floor lives, new descriptors are pushed up to the select limit, where an fd_set
        // has no room for them. The inner block ends that state, so the last call gets a low
        // descriptor and shows that the refused attempt left the transport usable.
        testsupport::DescriptorFloor floor(0);
        if (!floor.ok()) {
            GTEST_SKIP() << "the descriptor limit cannot be raised past the select limit";
        }
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_SOCKET, l->initiateListening(address("127.0.0.1"), 0, 5));
    }
    EXPECT_TRUE(logged("is at or above the select limit"));
    EXPECT_EQ(0, l->initiateListening(address("127.0.0.1"), 0, 5));
}
