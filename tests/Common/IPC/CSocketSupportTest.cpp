// Name resolution here uses only "localhost" (from the hosts file) and address
// literals, which the resolver answers without asking a name server.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "Common/IPC/CSocketSupport.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CIPAddr.h"
#include "support/CaptureLogger.h"

namespace {

size_t openDescriptors()
{
    // The count includes "." and "..", as well as the descriptor opendir itself holds, so a single
    // value means little. Two calls on an unchanged process give the same number, and only that
    // comparison is useful.
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// A listening TCP socket on the loopback address of a family, on a port the
// kernel picks.
struct Listener {
    // Stays -1 when socket() fails, and the destructor then has nothing to close.
    int fd = -1;
    // Host byte order. Zero means that some step of the setup failed, so callers test this field
    // instead of an error code.
    uint16_t port = 0;
    explicit Listener(int family)
    {
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed so that the port field is 0, which makes bind choose a free port.
        sockaddr_storage addr{};
        socklen_t length;
        if (family == AF_INET6) {
            auto& sin6 = reinterpret_cast<sockaddr_in6&>(addr);
            sin6.sin6_family = AF_INET6;
            sin6.sin6_addr = in6addr_loopback;
            length = sizeof sin6;
        } else {
            auto& sin = reinterpret_cast<sockaddr_in&>(addr);
            sin.sin_family = AF_INET;
            sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof sin;
        }
        // The calls run strictly left to right and stop at the first failure. On success
        // getsockname overwrites addr with the bound address, including the port the kernel chose.
        // After a failure the port stays 0, and the destructor still closes a descriptor that was
        // opened.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            return;
        }
        // Reading through sockaddr_in works for both families, because the port sits at the same
        // offset in sockaddr_in6.
        port = ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
    }
    ~Listener()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Builds a second address from the raw bytes alone, 16 for IPv6 or 4 for IPv4, so the text
// reflects what is stored and not any string the original object carries. The returned string is a
// copy made before the temporary goes away.
std::string addrText(const CIPAddr& addr)
{
    long rc = 0;
    return CIPAddr(rc, &addr.m_u, addr.isIPv6Addr() ? 16 : 4).getIPAddrStr();
}

// The temporary listener closes its socket before the function returns, so a probe leaves the
// process's descriptor count unchanged.
bool ipv6Loopback() { return Listener(AF_INET6).port != 0; }

}  // namespace

TEST(CSocketSupportTest, AddressTextConversion)
{
    struct V4 {
        const char* text;
        long status;
        const char* result;
    } v4[] = {
        {"192.168.1.1", 0, "192.168.1.1"},
        {"010.1.1.1", 0, "10.1.1.1"},  // decimal, never octal
        {"10.0.0.1:8080", 0, "10.0.0.1"},
        {"0x7f.0.0.1", SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, "1.2.3.4"},
        {"not an address", SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, "1.2.3.4"},
        {"255.255.255.256", SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, "1.2.3.4"},
        {nullptr, SOCKETSUPPORT_ERROR_BAD_PARAMETER, "1.2.3.4"},
    };
    for (const V4& c : v4) {
        in_addr out;
        inet_pton(AF_INET, "1.2.3.4", &out);
        // A null char pointer must not be streamed, so the message for that row uses a
        // placeholder.
        EXPECT_EQ(c.status, CSocketSupport::stringToAddress(c.text, out)) << (c.text ? c.text : "(null)");
        char buf[INET_ADDRSTRLEN];
        EXPECT_STREQ(c.result, inet_ntop(AF_INET, &out, buf, sizeof buf));
    }

    // Malformed IPv6 text has two possible statuses, depending on whether ipv6Installed() returns
    // 0 on this host. The well-formed rows expect 0 either way.
    const long badV6 = CSocketSupport::ipv6Installed() == 0 ? static_cast<long>(SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS)
                                                            : static_cast<long>(SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED);
    struct V6 {
        const char* text;
        long status;
        const char* result;
    } v6[] = {
        {"FE80::1", 0, "fe80::1"},
        {"::ffff:10.1.2.3", 0, "::ffff:10.1.2.3"},
        {"zz::1", badV6, "::9"},
        {"FE80::1/64", badV6, "::9"},
        {nullptr, SOCKETSUPPORT_ERROR_BAD_PARAMETER, "::9"},
    };
    for (const V6& c : v6) {
        in6_addr out;
        inet_pton(AF_INET6, "::9", &out);
        EXPECT_EQ(c.status, CSocketSupport::stringToAddress(c.text, out)) << (c.text ? c.text : "(null)");
        char buf[INET6_ADDRSTRLEN];
        EXPECT_STREQ(c.result, inet_ntop(AF_INET6, &out, buf, sizeof buf));
    }
}

TEST(CSocketSupportTest, ForwardResolution)
{
    const bool v6 = ipv6Loopback();
    struct Case {
        const char* name;
        bool wantIPv6;
        long status;
        const char* result;  // "keep": the output is left as it was
    } cases[] = {
        {"127.0.0.1", false, 0, "127.0.0.1"},
        {"localhost", false, 0, "127.0.0.1"},
        {"::1", true, 0, "0:0:0:0:0:0:0:1"},
        {"::ffff:10.1.2.3", true, SOCKETSUPPORT_ERROR_GETADDRINFO, "keep"},
        {"127.0.0.1", true, SOCKETSUPPORT_ERROR_GETADDRINFO, "keep"},
        // Address literals are read in decimal, the one way the address type
        // reads them; the C library's other numeric spellings are no host.
        {"127.0.0.010", false, 0, "127.0.0.10"},
        {"0177.0.0.1", false, 0, "177.0.0.1"},
        {"0x7f.0.0.1", false, SOCKETSUPPORT_ERROR_GETADDRINFO, "keep"},
        {"127.1", false, SOCKETSUPPORT_ERROR_GETADDRINFO, "keep"},
        {"2130706433", false, SOCKETSUPPORT_ERROR_GETADDRINFO, "keep"},
        {"127.0.0.1 ", false, SOCKETSUPPORT_ERROR_GETADDRINFO, "keep"},
        {"127.0.0.1\r\n", false, SOCKETSUPPORT_ERROR_GETADDRINFO, "keep"},
        {"", false, SOCKETSUPPORT_ERROR_BAD_PARAMETER, "keep"},
        {nullptr, true, SOCKETSUPPORT_ERROR_BAD_PARAMETER, "keep"},
    };
    // Shared with the capturing logger, so the test can read back the logged texts after the
    // lookups.
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = -1;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    for (const Case& c : cases) {
        if (c.wantIPv6 && !v6 && c.status == 0) {
            continue;
        }
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        long rc = 0;
        // A documentation address that no row resolves to, so finding it afterwards proves the
        // output was not touched.
        CIPAddr addr(rc, "192.0.2.77");
        EXPECT_EQ(c.status, CSocketSupport::getHostIPAddrByName(c.name, addr, c.wantIPv6));
        EXPECT_STREQ(std::string(c.result) == "keep" ? "192.0.2.77" : c.result, addr.getIPAddrStr());
    }
    bool sawMapped = false;
    for (const std::string& text : store->texts()) {
        sawMapped |= text.find("Host ::ffff:10.1.2.3 resolved to unacceptable IPv4-mapped IPv6 address "
                               "::ffff:10.1.2.3") != std::string::npos;
    }
    EXPECT_TRUE(sawMapped);

    std::vector<CIPAddr> many;
    EXPECT_EQ(SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED, CSocketSupport::getHostIPAddrByName("localhost", many, false));
    EXPECT_TRUE(many.empty());

    std::string host;
    ASSERT_EQ(0, CSocketSupport::getHostName(host));
    // The zero fill and the length one short of the array keep the name terminated even if
    // gethostname truncates it.
    char expected[256] = {0};
    gethostname(expected, sizeof expected - 1);
    EXPECT_EQ(expected, host);
}

TEST(CSocketSupportTest, TransportAddressesOverLoopback)
{
    sockaddr_storage agent;
    ASSERT_EQ(0, CSocketSupport::resolveAddress("127.0.0.1", 29754, agent, 0, SOCK_STREAM, IPPROTO_TCP));
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&agent);
    EXPECT_EQ(AF_INET, agent.ss_family);
    // Port 29754 is 0x743A. In network order its high byte 0x74 comes first, at offset 2, and 0x3A
    // follows at offset 3.
    EXPECT_EQ(0x74, raw[2]);
    EXPECT_EQ(0x3A, raw[3]);
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupport::resolveAddress("", 1, agent, 0, 0, 0));
    // An IPv4 literal is not converted when the caller insists on IPv6.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO,
              CSocketSupport::resolveAddress("127.0.0.1", 1, agent, AF_INET6, SOCK_STREAM, 0));
    struct Spelling {
        const char* text;
        long status;
        const char* address;
    } spellings[] = {
        {"127.0.0.010", 0, "127.0.0.10"},
        {"127.000.000.001", 0, "127.0.0.1"},
        {"0x7f.0.0.1", SOCKETSUPPORT_ERROR_GETADDRINFO, nullptr},
        {"0177.0.0.01", 0, "177.0.0.1"},
        {"127.1", SOCKETSUPPORT_ERROR_GETADDRINFO, nullptr},
        {"017700000001", SOCKETSUPPORT_ERROR_GETADDRINFO, nullptr},
        {"127.0.0.1 ", SOCKETSUPPORT_ERROR_GETADDRINFO, nullptr},
        {"127.0.0.1\n", SOCKETSUPPORT_ERROR_GETADDRINFO, nullptr},
    };
    for (const Spelling& c : spellings) {
        sockaddr_storage out{};
        EXPECT_EQ(c.status, CSocketSupport::resolveAddress(c.text, 7, out, 0, SOCK_STREAM, IPPROTO_TCP)) << c.text;
        // Refused spellings carry a null address, and for them only the status is checked.
        if (c.address != nullptr) {
            char text[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(out).sin_addr, text, sizeof text);
            EXPECT_STREQ(c.address, text) << c.text;
        }
    }

    struct Case {
        int family;
        const char* name;
        const char* peerText;
    } cases[] = {{AF_INET, "localhost", "127.0.0.1"}, {AF_INET6, "::1", "::1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener server(c.family);
        if (c.family == AF_INET6 && server.port == 0) {
            continue;  // no IPv6 loopback on this host
        }
        ASSERT_NE(0, server.port);
        sockaddr_storage target;
        ASSERT_EQ(0, CSocketSupport::resolveAddress(c.name, server.port, target, c.family, SOCK_STREAM, IPPROTO_TCP));
        const int client = socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        const socklen_t length = c.family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        // One thread can play both ends: the kernel completes the handshake into the listen
        // backlog, so this returns before accept is called.
        ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&target), length));
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int accepted = accept(server.fd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        ASSERT_GE(accepted, 0);
        // Preset so that a call which returns 0 without writing the text would be noticed.
        std::string text = "stale";
        EXPECT_EQ(0, CSocketSupport::stringFromAddress(peer, text));
        EXPECT_EQ(c.peerText, text);

        EXPECT_EQ(0, CSocketSupport::CloseSocket(accepted));
        // F_GETFD fails on a descriptor that is not open, so this confirms the close really
        // happened. It must come before anything else opens a descriptor, which could reuse the
        // number.
        EXPECT_EQ(-1, fcntl(accepted, F_GETFD));
        EXPECT_EQ(0, CSocketSupport::CloseSocket(client));
    }

    long rc = 0;
    std::string name;
    EXPECT_EQ(0, CSocketSupport::getHostName(CIPAddr(rc, "127.0.0.1"), 443, name));
    EXPECT_EQ("localhost", name);

    // A negative handle is refused with a status of its own, whereas a plausible number that is
    // not open, here 1048576, reports a failed close.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_HANDLE, CSocketSupport::CloseSocket(-1));
    EXPECT_EQ(SOCKETSUPPORT_ERROR_CLOSE_FAILURE, CSocketSupport::CloseSocket(1 << 20));
}

TEST(CSocketSupportTest, SourceAddress)
{
    // Taken before any lookup and compared after the loop, so a socket left open by any row,
    // including the one whose connect is refused, shows up as a difference.
    const size_t before = openDescriptors();
    struct Case {
        const char* dest;
        long status;
        const char* source;
        bool needsIPv6;
    } cases[] = {
        {"127.0.0.1", 0, "127.0.0.1", false},
        {"127.3.4.5", 0, "127.0.0.1", false},
        {"::1", 0, "0:0:0:0:0:0:0:1", true},
        // Broadcast without permission to send to it: the connect is refused,
        // and nothing is sent.
        {"255.255.255.255", SOCKETSUPPORT_ERROR_CONNECT, "0.0.0.0", false},
    };
    for (const Case& c : cases) {
        if (c.needsIPv6 && !ipv6Loopback()) {
            continue;
        }
        SCOPED_TRACE(c.dest);
        long rc = 0;
        // Starts as a non-zero address, so the failing row passes only if the call resets the
        // output to 0.0.0.0. This differs from name lookup, which leaves its output alone on
        // failure.
        CIPAddr source(rc, "192.0.2.1");
        EXPECT_EQ(c.status, CSocketSupport::DetermineSourceAddress(CIPAddr(rc, c.dest), source));
        EXPECT_EQ(c.source, addrText(source));
        // Ties both conditions to the status: a failed row must leave the default, all-zero
        // address, and a successful row must not.
        EXPECT_EQ(c.status != 0, source.isDefaultAddressString() && source.isZero());
    }
    EXPECT_EQ(before, openDescriptors());

    // Starts at -1 so that the 0 checked below must have been written by the constructor.
    STATUSCODE status = -1;
    CSocketSupport support(status);
    EXPECT_EQ(0, status);
    CSocketSupportBase base(status, 0x0202);
    EXPECT_EQ(0, status);
}
