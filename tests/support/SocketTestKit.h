#pragma once
// Pieces for tests of the socket transports: an execution context driven by
// the test thread, a recording transport owner, plain loopback sockets for the
// other end, and a way to use up every descriptor below the select limit.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>
#include <memory>

#include "Common/IPC/CTcpListenTransport.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Event/CExecutionContext.h"
#include "support/CaptureLogger.h"

namespace testsupport {

// The execution context of one id, created for the test and driven by the
// test thread.
class LoopContext {
public:
    explicit LoopContext(CExecutionContext::INSTANCE_ID id = CExecutionContext::API_INSTANCE);
    ~LoopContext();
    LoopContext(const LoopContext&) = delete;
    LoopContext& operator=(const LoopContext&) = delete;

    bool ok() const { return m_pContext != nullptr; }
    CExecutionContext::INSTANCE_ID id() const { return m_id; }
    // One turn of the loop, waiting at most ms.
    void turn(unsigned int ms = 50);
    // Turns until done() holds or the time is up; whether it holds.
    bool runUntil(const std::function<bool()>& done, unsigned int timeoutMs = 5000);

private:
    CExecutionContext::INSTANCE_ID m_id;
    CExecutionContext* m_pContext;
};

// One completion or accept report, in arrival order.
struct TransportReport {
    enum Kind { Read, Write, Accept } kind;
    long status;
    uint8_t* buffer;
    unsigned int bytes;
    void* user;
    // Accept reports only.
    int handle;
    int socketError;
    bool nonBlocking;
    bool closeOnExec;
    uint16_t remotePort;
    CExecutionContext::INSTANCE_ID contextId;
};

// A transport owner that records every callback; hooks run inside them.
class RecordingOwner : public IListenSocketTransportCB {
public:
    void OnTransportInitiateComplete(STATUSCODE) override { ++initiateCalls; }
    void OnSocketReadComplete(STATUSCODE status, uint8_t* buffer, unsigned int bytes, void* user) override;
    void OnSocketWriteComplete(STATUSCODE status, uint8_t* buffer, unsigned int bytes, void* user) override;
    STATUSCODE OnSocketAcceptComplete(STATUSCODE status, CAcceptedSocketInfo& info) override;

    size_t count(TransportReport::Kind kind) const;

    std::vector<TransportReport> reports;
    int initiateCalls = 0;
    std::function<void(const TransportReport&)> onRead;
    std::function<void(const TransportReport&)> onWrite;
    // The owner's answer to an accept; 0 when not set.
    std::function<STATUSCODE(STATUSCODE, CAcceptedSocketInfo&)> onAccept;
};

// The common ground of transport tests: the long waits at 1/20 (a blocking
// write gives up after 500 ms without progress, a bind retry sleeps 50 ms),
// a loop on the API context, a captured log and a recording owner.
class TransportFixture : public ::testing::Test {
public:
    static constexpr long long kStallMs = 500;
    static void SetUpTestSuite();

protected:
    void SetUp() override;
    // Whether a log line contains the text, and on how many lines.
    bool logged(const std::string& text) const { return loggedCount(text) > 0; }
    size_t loggedCount(const std::string& text) const;

    LoopContext loop;
    std::shared_ptr<CaptureStore> store = std::make_shared<CaptureStore>();
    std::unique_ptr<CAppLog> log;
    RecordingOwner owner;
};

// Plain sockets for the far end. All return -1 on failure. Every time limit
// here and in runUntil is the build's patience (TimeoutScale.h) for that
// many milliseconds.
int listenLoopback(int family, uint16_t& rPort, int receiveBuffer = 0);
int acceptWithin(int listenFd, unsigned int timeoutMs = 2000);
int connectLoopback(int family, uint16_t port);
// A datagram socket bound to 127.0.0.1 on a port the kernel picks.
int udpLoopback(uint16_t& rPort);
bool sendAll(int fd, const void* data, size_t length);
// Reads until n bytes arrived, the peer closed, or the time is up.
std::string recvUpTo(int fd, size_t n, unsigned int timeoutMs = 2000);
// What can be read now, without waiting.
std::string recvAvailable(int fd);
// Whether the peer has closed: a read returns 0 within the time.
bool seesEof(int fd, unsigned int timeoutMs = 2000);
uint16_t portOf(const sockaddr_storage& addr);
bool ipv6LoopbackUsable();
std::string pattern(size_t length, unsigned int seed = 0);

// Takes every free descriptor below the select limit except `leaveFree`, so
// the next descriptors the process opens land at or above it. ok() is false
// when the descriptor limit cannot be raised high enough.
class DescriptorFloor {
public:
    explicit DescriptorFloor(int leaveFree = 0);
    ~DescriptorFloor();
    DescriptorFloor(const DescriptorFloor&) = delete;
    DescriptorFloor& operator=(const DescriptorFloor&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
    std::vector<int> m_fds;
};

// The TCP_NODELAY setting of every connected IPv4 TCP socket of this process
// whose local port is localPort (0: any) and whose peer port is peerPort
// (0: any), found through /proc/self/fd.
std::vector<bool> noDelayOfConnectedSockets(uint16_t localPort, uint16_t peerPort);

}  // namespace testsupport
