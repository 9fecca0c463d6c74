/*
 * Converts between address text, host names and binary socket addresses with the C library's
 * resolver, asks the kernel which local address it would use towards a destination, probes for
 * IPv6 and closes sockets. The working operations check their plain arguments first, then run as a
 * lambda inside withSocketSupport, which starts and stops socket support around them and hands
 * back the lambda's status. Zero is success and the other values are status codes; system errors
 * are logged where they occur. Name lookups pass through resolverText first, so that a literal
 * address and a host name are told apart before getaddrinfo sees them.
 */
#include "Common/IPC/CSocketSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/tcp.h>
#include <string>
#include <unistd.h>

#include "Common/IPC/SockAddr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CScopedFd.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/IPv4Text.h"
#include "TestSeams.h"

namespace {

// Failed system calls are logged with errno as the code and its text.
#define LOG_ERRNO(importance, callee, err, ...)                                                          \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee),                    \
                           static_cast<unsigned>(err), std::strerror(err), __VA_ARGS__)

// Runs one socket-support operation between a start and a stop of socket
// support, as every operation of this class does.
template <typename Op>
long withSocketSupport(const char* pStartName, Op op)
{
    // A failed start returns at once: op has not run and there is nothing to stop. pStartName is
    // only the label for the log, the start called here is the same whichever label is passed.
    long rc = CSocketSupportBase::startSocketSupport();
    if (rc != 0) {
        CAPPLOG_ERROR_RC(pStartName, rc);
        return rc;
    }
    // A return inside op leaves just the lambda, so the stop below still runs after an early
    // error. The stop's own status is dropped, so the caller sees what op returned.
    rc = op();
    CSocketSupportBase::stopSocketSupport();
    return rc;
}

const char kBaseStart[] = "CSocketSupportBase::startSocketSupport";
const char kLinuxStart[] = "CSocketSupport::startSocketSupport";

bool isIPv4Mapped(const in6_addr& rAddr)
{
    // Compares the first 12 of the 16 address bytes. The last four hold the embedded IPv4 address
    // and may have any value.
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(rAddr.s6_addr, prefix, sizeof prefix) == 0;
}

// The text handed to the resolver. An address literal goes as its canonical
// text and is read as a number only; any other spelling the C library would
// take as a number ("127.0.0.010" in octal, "0x7f.1", "2130706433") names no
// host and is refused, so that an address is never read two ways.
bool resolverText(const char* pText, std::string& rText, int& rFlags)
{
    // Both outputs get their host name values first: the text unchanged and no flags. They are
    // written even when the text is then refused, so callers must not use them after false.
    rText = pText;
    rFlags = 0;
    if (CIPAddr::IsIPv4Address(pText) || CIPAddr::IsIPv6Address(pText)) {
        long rc = 0;
        CIPAddr literal(rc, pText);
        if (rc != 0) {
            return false;
        }
        // With AI_NUMERICHOST getaddrinfo makes no name lookup, so a literal can't cause network
        // traffic or be answered by a name server.
        rText = literal.getIPAddrStr();
        rFlags = AI_NUMERICHOST;
        return true;
    }
    in_addr ignored;
    // Strict literals have returned above, so text that inet_aton still accepts is one of the
    // other numeric spellings. The parsed value is not needed, just the fact that it parsed. A
    // name such as "example" fails here and goes on to the resolver.
    if (inet_aton(pText, &ignored) != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Refusing the address text %s: not a plain dotted-decimal address", pText);
        return false;
    }
    return true;
}

// Owns the list that getaddrinfo allocates and frees it on every way out of the lookup, including
// the error returns. It must not be copied, as both copies would free the same list.
struct AddrInfoList {
    addrinfo* p = nullptr;
    ~AddrInfoList()
    {
        if (p != nullptr) {
            freeaddrinfo(p);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// CSocketSupportBase

CSocketSupportBase::CSocketSupportBase(STATUSCODE& rStatus)
{
    // A constructor has no return value, so the start's status goes out through rStatus. The
    // object exists even after a failure and its destructor will still run the stop.
    rStatus = startSocketSupport();
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC(kLinuxStart, rStatus);
    }
}

CSocketSupportBase::CSocketSupportBase(STATUSCODE& rStatus, WORD wVersionRequested)
{
    rStatus = startSocketSupport(wVersionRequested);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC(kLinuxStart, rStatus);
    }
}

CSocketSupportBase::~CSocketSupportBase() { stopSocketSupport(); }

// Sockets on Linux need no process-wide set-up, so the start and stop functions do nothing and
// keep no count. Nested use is therefore harmless, as when ipv6Enabled calls ipv6Installed inside
// its own start and stop.
long CSocketSupportBase::startSocketSupport() { return 0; }

long CSocketSupportBase::startSocketSupport(WORD) { return 0; }

long CSocketSupportBase::stopSocketSupport() { return 0; }

long CSocketSupportBase::stringToAddress(const char* pStr, in_addr& rIPv4)
{
    if (pStr == nullptr) {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    return withSocketSupport(kBaseStart, [&]() -> long {
        // Parsed into a local first, so rIPv4 keeps its old value when the text is refused.
        in_addr addr;
        if (!ReadDottedDecimalIPv4(pStr, addr)) {
            CAPPLOG_RC(DBG_Error, "ReadDottedDecimalIPv4", SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS,
                       "failed to convert '%s' to IPv4 address", pStr);
            return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
        }
        rIPv4 = addr;
        return 0;
    });
}

long CSocketSupportBase::stringFromAddress(const sockaddr_storage& rBinAddr, std::string& rStrAddr)
{
    return withSocketSupport(kBaseStart, [&]() -> long {
        const socklen_t length = SockAddr::Length(rBinAddr.ss_family);
        sockaddr_storage copy = rBinAddr;
        // Any family other than AF_INET6 is presented to getnameinfo as IPv4. The change is made
        // on a copy because the caller's address is const.
        if (copy.ss_family != AF_INET6) {
            copy.ss_family = AF_INET;
        }
        char host[INET6_ADDRSTRLEN] = {0};
        // NI_NUMERICHOST gives the address itself as text and prevents a reverse lookup, so this
        // can be used for logging without waiting on a name server.
        const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&copy), length, host, sizeof host, nullptr, 0,
                                   NI_NUMERICHOST);
        if (rc != 0) {
            // getnameinfo reports through its return value and sets errno just for EAI_SYSTEM. The
            // gai_strerror text is therefore the one to go by in this log line.
            const int err = errno;
            LOG_ERRNO(DBG_Error, "::getnameinfo", err, "%s", gai_strerror(rc));
            return SOCKETSUPPORT_ERROR_GETNAMEINFO;
        }
        rStrAddr = host;
        return 0;
    });
}

long CSocketSupportBase::getHostIPAddrByName(const char* pHostName, CIPAddr& rIPAddr, bool bGetIPv6Addr)
{
    if (pHostName == nullptr || *pHostName == '\0') {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    return withSocketSupport(kBaseStart, [&]() -> long {
        addrinfo hints;
        // getaddrinfo requires the hint fields that are not used to be zero or null, so the
        // structure is cleared before any is set.
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = bGetIPv6Addr ? AF_INET6 : AF_INET;
        std::string text;
        if (!resolverText(pHostName, text, hints.ai_flags)) {
            return SOCKETSUPPORT_ERROR_GETADDRINFO;
        }
        AddrInfoList answers;
        const int gai = getaddrinfo(text.c_str(), nullptr, &hints, &answers.p);
        if (gai != 0) {
            CAPPLOG_RC(DBG_Warning, "::getaddrinfo", SOCKETSUPPORT_ERROR_GETADDRINFO, "%d: %s", gai,
                       gai_strerror(gai));
            return SOCKETSUPPORT_ERROR_GETADDRINFO;
        }
        if (answers.p == nullptr) {
            return SOCKETSUPPORT_ERROR_GETADDRINFO;
        }
        // The resolver may return several entries, but the first one alone decides the result: if
        // it is unusable the lookup fails, and later entries are not tried.
        const addrinfo* first = answers.p;
        if (first->ai_addr == nullptr) {
            return SOCKETSUPPORT_ERROR_NULL_POINTER;
        }
        if (bGetIPv6Addr && first->ai_family == AF_INET6) {
            const in6_addr& addr = reinterpret_cast<const sockaddr_in6*>(first->ai_addr)->sin6_addr;
            // An IPv4-mapped answer is really an IPv4 host in IPv6 notation. A caller that asked
            // for IPv6 gets an error instead of such an address.
            if (isIPv4Mapped(addr)) {
                char text[INET6_ADDRSTRLEN] = {0};
                inet_ntop(AF_INET6, &addr, text, sizeof text);
                CAPPLOG_DEBUG(DBG_Informational, "Host %s resolved to unacceptable IPv4-mapped IPv6 address %s",
                              pHostName, text);
                return SOCKETSUPPORT_ERROR_GETADDRINFO;
            }
        }
        const long rc = rIPAddr.setIPAddress(*first->ai_addr);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
        }
        return rc;
    });
}

long CSocketSupportBase::getHostIPAddrByName(const char*, std::vector<CIPAddr>&, bool)
{
    return SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED;
}

long CSocketSupportBase::getHostName(std::string& strHostName)
{
    return withSocketSupport(kBaseStart, [&]() -> long {
        // The buffer is zeroed and its last byte is kept from gethostname, so the name stays
        // terminated even if it fills the 255 bytes offered.
        char name[256] = {0};
        if (gethostname(name, sizeof name - 1) != 0) {
            const int err = errno;
            LOG_ERRNO(DBG_Error, "::gethostname", err, nullptr);
            return SOCKETSUPPORT_ERROR_GETHOSTNAME;
        }
        strHostName = name;
        return 0;
    });
}

long CSocketSupportBase::getHostName(const CIPAddr& hostIPAddr, uint16_t hostPort, std::string& strHostName)
{
    return withSocketSupport(kBaseStart, [&]() -> long {
        sockaddr_storage addr;
        const socklen_t length = SockAddr::FromIPAddr(hostIPAddr, hostPort, addr);
        char name[1025] = {0};
        // NI_NAMEREQD makes the call fail when the address has no name. Without it the numeric
        // address would come back as if it were a host name.
        const int rc =
            getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, name, sizeof name, nullptr, 0, NI_NAMEREQD);
        if (rc != 0) {
            const int err = errno;
            LOG_ERRNO(DBG_Warning, "::getnameinfo", err, "%s", gai_strerror(rc));
            return SOCKETSUPPORT_ERROR_GETNAMEINFO;
        }
        if (name[0] == '\0') {
            return SOCKETSUPPORT_ERROR_EMPTY_HOSTNAME;
        }
        strHostName = name;
        return 0;
    });
}

long CSocketSupportBase::resolveAddress(LPCSTR lpszAddress, uint16_t usPortHBO, sockaddr_storage& tAddr,
                                        int ai_familyhint, int ai_socktypehint, int ai_protocolhint)
{
    if (lpszAddress == nullptr || *lpszAddress == '\0') {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    return withSocketSupport(kBaseStart, [&]() -> long {
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        // The three hints pass to getaddrinfo as given. A family of zero (AF_UNSPEC) admits both
        // IPv4 and IPv6, and the first answer then decides which one tAddr holds.
        hints.ai_family = ai_familyhint;
        hints.ai_socktype = ai_socktypehint;
        hints.ai_protocol = ai_protocolhint;
        std::string text;
        if (!resolverText(lpszAddress, text, hints.ai_flags)) {
            return SOCKETSUPPORT_ERROR_GETADDRINFO;
        }
        AddrInfoList answers;
        const int gai = getaddrinfo(text.c_str(), nullptr, &hints, &answers.p);
        if (gai != 0) {
            const int err = errno;
            LOG_ERRNO(DBG_Error, "getaddrinfo", err, "%d: %s", gai, gai_strerror(gai));
            return SOCKETSUPPORT_ERROR_GETADDRINFO;
        }
        // The length check keeps the copy below within tAddr. tAddr is untouched on every error
        // return.
        if (answers.p == nullptr || answers.p->ai_addr == nullptr ||
            answers.p->ai_addrlen > static_cast<socklen_t>(sizeof tAddr)) {
            return SOCKETSUPPORT_ERROR_GETADDRINFO;
        }
        // An IPv4 address fills just the first part of a sockaddr_storage, so the rest is cleared
        // rather than left with the caller's old bytes.
        std::memset(&tAddr, 0, sizeof tAddr);
        std::memcpy(&tAddr, answers.p->ai_addr, answers.p->ai_addrlen);
        // No service was given to getaddrinfo, so the port is filled in here. It sits at byte
        // offset 2, behind the two-byte family, in both sockaddr_in and sockaddr_in6, so one copy
        // serves both. Port 443 is 0x01BB and puts 01 and BB at offsets 2 and 3.
        const uint16_t portNBO = htons(usPortHBO);
        std::memcpy(reinterpret_cast<unsigned char*>(&tAddr) + 2, &portNBO, sizeof portNBO);
        return 0;
    });
}

long CSocketSupportBase::DetermineSourceAddress(const CIPAddr& rDestAddr, CIPAddr& rSrcAddr)
{
    // Cleared before anything can fail, so an error leaves no old address behind. The two
    // arguments must be different objects, or this would wipe the destination before it is read.
    rSrcAddr.clearIPAddress();
    return withSocketSupport(kBaseStart, [&]() -> long {
        const int family = rDestAddr.isIPv6Addr() ? AF_INET6 : AF_INET;
        const CScopedFd sock(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
        if (sock.get() < 0) {
            const int err = errno;
            LOG_ERRNO(DBG_Error, "::socket", err, nullptr);
            return SOCKETSUPPORT_ERROR_SOCKET;
        }
        // Connecting a datagram socket sends nothing: the kernel only picks
        // the route and with it the local address.
        sockaddr_storage dest;
        const socklen_t length = SockAddr::FromIPAddr(rDestAddr, 443, dest);
        // This fails when there is no route to the destination, for example with ENETUNREACH,
        // which is why it is logged as a warning and not as an error.
        if (connect(sock.get(), reinterpret_cast<const sockaddr*>(&dest), length) != 0) {
            const int err = errno;
            LOG_ERRNO(DBG_Warning, "::connect", err, nullptr);
            return SOCKETSUPPORT_ERROR_CONNECT;
        }
        sockaddr_storage local;
        socklen_t localLength = sizeof local;
        std::memset(&local, 0, sizeof local);
        // Works only after the connect: an unconnected socket would report the wildcard address
        // instead of the one the kernel picked.
        if (getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
            const int err = errno;
            LOG_ERRNO(DBG_Error, "::getsockname", err, nullptr);
            return SOCKETSUPPORT_ERROR_GETSOCKNAME;
        }
        const long rc = rSrcAddr.setIPAddress(reinterpret_cast<const sockaddr&>(local));
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
        }
        return rc;
    });
}

// ---------------------------------------------------------------------------
// CSocketSupport

CSocketSupport::CSocketSupport(STATUSCODE& rStatus) : CSocketSupportBase(rStatus) {}

CSocketSupport::CSocketSupport(STATUSCODE& rStatus, WORD wVersionRequested)
    : CSocketSupportBase(rStatus, wVersionRequested)
{
}

CSocketSupport::~CSocketSupport() = default;

long CSocketSupport::stringToAddress(const char* pStr, in6_addr& rIPv6)
{
    if (pStr == nullptr) {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    return withSocketSupport(kLinuxStart, [&]() -> long {
        in6_addr addr;
        const int rc = inet_pton(AF_INET6, pStr, &addr);
        if (rc == 1) {
            rIPv6 = addr;
            return 0;
        }
        // inet_pton returns 0 for malformed text without setting errno, and -1 with errno set for
        // an unsupported family. EINVAL stands in for the first case so that the log has a code.
        const int err = rc < 0 ? errno : EINVAL;
        LOG_ERRNO(DBG_Error, "::inet_pton", err, "failed to convert '%s' to IPv6 address", pStr);
        // After a failed conversion the IPv6 probe decides the status, so a caller can tell a
        // system without IPv6 from bad text. The probe costs nothing when the text converts.
        const long installed = ipv6Installed();
        if (installed != 0) {
            CAPPLOG_ERROR_RC("CSocketSupport::ipv6Installed", installed);
            return installed;
        }
        return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
    });
}

long CSocketSupport::ipv6Installed()
{
    return withSocketSupport(kLinuxStart, []() -> long {
        // Opening a TCP socket over IPv6 is the test, and the socket is closed again unused. Any
        // failure of socket() counts as no support.
        const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
        }
        close(fd);
        return 0;
    });
}

long CSocketSupport::ipv6Enabled()
{
    return withSocketSupport(kLinuxStart, []() -> long {
        // Either switch reading 1 is enough to report IPv6 as disabled.
        static const char* const switches[] = {"/sys/net/ipv6/conf/all/disable_ipv6",
                                               "/sys/net/ipv6/conf/default/disable_ipv6"};
        for (const char* name : switches) {
            const std::string path = TestSeams::ProcRoot() + name;
            FILE* file = std::fopen(path.c_str(), "re");
            // A switch that can't be opened says nothing either way, so it is passed over and the
            // probe after the loop decides.
            if (file == nullptr) {
                continue;
            }
            const int c = std::fgetc(file);
            std::fclose(file);
            if (c == '1') {
                return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
            }
        }
        // Switches that are not set don't prove that the kernel has IPv6 at all, so a real socket
        // has the last word.
        return ipv6Installed();
    });
}

long CSocketSupport::ipv6EnabledOnVA() { return ipv6Enabled(); }

long CSocketSupport::CloseSocket(SOCKET socketHandle)
{
    if (socketHandle == INVALID_SOCKET) {
        return SOCKETSUPPORT_ERROR_BAD_HANDLE;
    }
    return withSocketSupport(kLinuxStart, [&]() -> long {
        // A failed close is not tried again. Linux has released the descriptor even then, and a
        // second close could hit one that another thread has just been given.
        if (close(socketHandle) != 0) {
            const int err = errno;
            LOG_ERRNO(DBG_Warning, "::close", err, nullptr);
            return SOCKETSUPPORT_ERROR_CLOSE_FAILURE;
        }
        return 0;
    });
}
