/*
 * Gives socket tests both sides of a connection: an execution context turned on the test's own
 * thread, an owner that records completion callbacks, and plain loopback sockets that play the
 * peer. A test typically opens a peer socket, starts the transport under test, and calls runUntil
 * until the recorded reports satisfy its condition. Waits with a time limit pass it through
 * Patience and measure it on the steady clock. The last part inspects or fills the process's own
 * descriptor table, so it affects everything running in the same process.
 */
#include "support/SocketTestKit.h"

#include <cstdlib>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/tcp.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include "TestSeams.h"
#include "support/TimeoutScale.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait for ever". A remainder under one
// millisecond also becomes 0, which makes poll check once without blocking.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A hang-up or socket error also counts as readable, so the caller's recv is what tells data from
// a closed connection.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

// Returns the size of the structure for the family, which is what bind and connect need, not the
// size of the storage. Any family but AF_INET6 is treated as IPv4, and port 0 leaves the choice to
// the kernel.
socklen_t loopbackAddress(int family, uint16_t port, sockaddr_storage& addr)
{
    addr = sockaddr_storage{};
    if (family == AF_INET6) {
        auto& sin6 = reinterpret_cast<sockaddr_in6&>(addr);
        sin6.sin6_family = AF_INET6;
        sin6.sin6_addr = in6addr_loopback;
        sin6.sin6_port = htons(port);
        return sizeof sin6;
    }
    auto& sin = reinterpret_cast<sockaddr_in&>(addr);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    return sizeof sin;
}

}  // namespace

LoopContext::LoopContext(CExecutionContext::INSTANCE_ID id) : m_id(id), m_pContext(nullptr)
{
    if (CExecutionContext::CreateMultitonInstance(m_pContext, id) != 0) {
        // A null pointer stands for a failed creation, so turn does nothing and the destructor has
        // no instance to release.
        m_pContext = nullptr;
    }
}

LoopContext::~LoopContext()
{
    if (m_pContext != nullptr) {
        m_pContext->releaseInstance();
    }
}

void LoopContext::turn(unsigned int ms)
{
    if (m_pContext != nullptr) {
        m_pContext->WaitOnTimersAndEvents(ms, false);
    }
}

// The condition is tested before the deadline, so something that came true during the last turn
// still counts as success. Short turns of 20 ms let it be checked often.
bool LoopContext::runUntil(const std::function<bool()>& done, unsigned int timeoutMs)
{
    const auto deadline = Clock::now() + Patience(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        turn(20);
    }
    return true;
}

void RecordingOwner::OnSocketReadComplete(STATUSCODE status, uint8_t* buffer, unsigned int bytes, void* user)
{
    // The values after the user pointer are fillers that carry meaning for accepts alone;
    // API_INSTANCE here does not say which context ran the callback.
    TransportReport r{TransportReport::Read, status, buffer, bytes, user, -1, 0, false, false, 0,
                      CExecutionContext::API_INSTANCE};
    // Stored before the hook runs, so a hook that calls count() already sees this report. The hook
    // gets the local copy, which stays valid if the vector grows.
    reports.push_back(r);
    if (onRead) {
        onRead(r);
    }
}

void RecordingOwner::OnSocketWriteComplete(STATUSCODE status, uint8_t* buffer, unsigned int bytes, void* user)
{
    TransportReport r{TransportReport::Write, status, buffer, bytes, user, -1, 0, false, false, 0,
                      CExecutionContext::API_INSTANCE};
    reports.push_back(r);
    if (onWrite) {
        onWrite(r);
    }
}

// Takes the descriptor's flags before the hook runs, because the hook may close it or change them.
// Without a hook the accept is answered with 0.
STATUSCODE RecordingOwner::OnSocketAcceptComplete(STATUSCODE status, CAcceptedSocketInfo& info)
{
    const int fd = info.getSocketHandle();
    const int fl = fd >= 0 ? fcntl(fd, F_GETFL) : 0;
    const int fdFlags = fd >= 0 ? fcntl(fd, F_GETFD) : 0;
    // fcntl returns -1 on failure, which has every bit set, so without the sign checks a failed
    // call would read as both flags being on.
    TransportReport r{TransportReport::Accept, status, nullptr, 0, nullptr, fd, info.getSocketError(),
                      fd >= 0 && fl >= 0 && (fl & O_NONBLOCK) != 0, fd >= 0 && fdFlags >= 0 && (fdFlags & FD_CLOEXEC) != 0,
                      portOf(info.getRemoteAddr()), info.getExecutionContextId()};
    reports.push_back(r);
    return onAccept ? onAccept(status, info) : 0;
}

size_t RecordingOwner::count(TransportReport::Kind kind) const
{
    size_t n = 0;
    for (const TransportReport& r : reports) {
        n += r.kind == kind ? 1 : 0;
    }
    return n;
}

void TransportFixture::SetUpTestSuite()
{
    // The last argument replaces a value inherited from the environment, and the call precedes
    // Reload so that the new value is already in place.
    setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.05", 1);
    TestSeams::Reload();
}

void TransportFixture::SetUp()
{
    ASSERT_TRUE(loop.ok());
    long status = -1;
    // The logger gets the same store that loggedCount queries, which is how a test sees what was
    // logged.
    log = std::make_unique<CAppLog>(status, "wrb_vpnapi", new CaptureLogger(store));
}

size_t TransportFixture::loggedCount(const std::string& text) const { return store->count(text); }

// Returns a bound socket the caller must close and puts the kernel's chosen port in rPort. On
// failure it returns -1 and leaves rPort alone.
int udpLoopback(uint16_t& rPort)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr;
    socklen_t length = loopbackAddress(AF_INET, 0, addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    rPort = portOf(addr);
    return fd;
}

int listenLoopback(int family, uint16_t& rPort, int receiveBuffer)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (receiveBuffer > 0) {
        // Has to come before listen: accepted sockets inherit the size, and the TCP window scale
        // is settled during the handshake. A small buffer lets a test fill the connection quickly.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_storage addr;
    socklen_t length = loopbackAddress(family, 0, addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        close(fd);
        return -1;
    }
    rPort = portOf(addr);
    return fd;
}

int acceptWithin(int listenFd, unsigned int timeoutMs)
{
    if (!waitReadable(listenFd, static_cast<int>(Patience(timeoutMs).count()))) {
        return -1;
    }
    // On Linux the accepted socket does not inherit O_NONBLOCK from the listener, so it is
    // blocking here.
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// The connect completes once the kernel has queued the connection at the listener, so a
// single-threaded test can connect first and accept afterwards.
int connectLoopback(int family, uint16_t port)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_storage addr;
    const socklen_t length = loopbackAddress(family, port, addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Meant for blocking sockets: on a non-blocking one a full send buffer ends it with false after
// part of the data may have gone out.
bool sendAll(int fd, const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// One deadline covers the whole call, however many pieces arrive. A result shorter than n means
// timeout, end of stream or an error.
std::string recvUpTo(int fd, size_t n, unsigned int timeoutMs)
{
    const auto deadline = Clock::now() + Patience(timeoutMs);
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
        if (!waitReadable(fd, remainingMs(deadline))) {
            break;
        }
        // Never asks for more than is missing, so later bytes stay in the socket. For n = 100000 a
        // full first read of 65536 leaves at most 34464 for the next.
        const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - out.size()), MSG_DONTWAIT);
        // Readiness can be reported without data to read; MSG_DONTWAIT then returns EAGAIN, and
        // the loop goes back to the timed wait instead of blocking past the deadline.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// Takes what the kernel holds at this moment without waiting. An empty result does not tell an
// idle connection from a closed one.
std::string recvAvailable(int fd)
{
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            return out;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
}

// Reads and discards data queued ahead of the end of stream, so a test that needs those bytes must
// receive them first.
bool seesEof(int fd, unsigned int timeoutMs)
{
    const auto deadline = Clock::now() + Patience(timeoutMs);
    char buffer[4096];
    for (;;) {
        if (!waitReadable(fd, remainingMs(deadline))) {
            return false;
        }
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) {
            return true;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR) {
            // A reset also means the peer has closed the connection; other errors do not count.
            return errno == ECONNRESET;
        }
    }
}

uint16_t portOf(const sockaddr_storage& addr)
{
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    }
    if (addr.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    }
    return 0;
}

// Tries a real bind, because a system can support the address family and still have no ::1
// configured.
bool ipv6LoopbackUsable()
{
    uint16_t port = 0;
    const int fd = listenLoopback(AF_INET6, port);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// A 32-bit xorshift generator, so the same seed gives the same bytes and a shorter pattern is a
// prefix of a longer one. The state must not start at zero, where it would stay, so the seed must
// differ from the constant.
std::string pattern(size_t length, unsigned int seed)
{
    std::string out(length, '\0');
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

// Occupies the descriptor numbers below FD_SETSIZE so that the next one opened is too large for
// select. m_ok is set at the very end, so an early return leaves the object not ready, and the
// destructor still closes what was collected.
DescriptorFloor::DescriptorFloor(int leaveFree)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    // With the usual FD_SETSIZE of 1024 this is 1088, which leaves room for descriptors above the
    // floor. Only the soft limit is raised, and it stays raised after the destructor.
    const rlim_t wanted = FD_SETSIZE + 64;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted) {
            return;
        }
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return;
        }
    }
    const int base = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (base < 0) {
        return;
    }
    m_fds.push_back(base);
    for (;;) {
        // fcntl hands out the lowest free number, so the first result at or above FD_SETSIZE
        // proves that no lower number is left.
        const int fd = fcntl(base, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            return;
        }
        if (fd >= FD_SETSIZE) {
            close(fd);
            break;
        }
        m_fds.push_back(fd);
    }
    // Frees the numbers taken last, which are the highest: with leaveFree at 2 and nothing else
    // open up there, 1022 and 1023 become available again.
    for (int i = 0; i < leaveFree && !m_fds.empty(); ++i) {
        close(m_fds.back());
        m_fds.pop_back();
    }
    m_ok = true;
}

DescriptorFloor::~DescriptorFloor()
{
    for (int fd : m_fds) {
        close(fd);
    }
}

// Finds the sockets through /proc, so a test can check TCP_NODELAY on descriptors it has no handle
// to. A port of 0 matches any. When both ends of a connection live in this process both are
// listed, unless the ports select one, and the order is that of the directory.
std::vector<bool> noDelayOfConnectedSockets(uint16_t localPort, uint16_t peerPort)
{
    std::vector<bool> out;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return out;
    }
    while (dirent* entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        // atoi turns "." and ".." into 0, a valid descriptor number, so the name is checked too.
        // The directory's own descriptor is skipped.
        if (entry->d_name[0] == '.' || fd == dirfd(dir)) {
            continue;
        }
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        int type = 0;
        socklen_t typeLength = sizeof type;
        // Keeps connected IPv4 stream sockets: a listener fails getpeername. An IPv6 address is
        // cut short to fit sockaddr_in, but its family field is still readable and rules it out.
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        if ((localPort != 0 && ntohs(local.sin_port) != localPort) ||
            (peerPort != 0 && ntohs(peer.sin_port) != peerPort)) {
            continue;
        }
        int value = 0;
        socklen_t valueLength = sizeof value;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &valueLength);
        out.push_back(value != 0);
    }
    closedir(dir);
    return out;
}

}  // namespace testsupport
