#pragma once
// Stateless helpers over the system's socket and resolver calls: address text
// conversion, forward and reverse resolution, the socket address for a
// transport, the source address towards a destination, IPv6 availability and
// closing sockets. Every function may run on any thread.
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "PlatformTypes.h"
#include "StatusCode.h"
#include "errors/SOCKETSUPPORTErrors.h"

class CIPAddr;

class CSocketSupportBase {
public:
    explicit CSocketSupportBase(STATUSCODE& rStatus);
    CSocketSupportBase(STATUSCODE& rStatus, WORD wVersionRequested);
    virtual ~CSocketSupportBase();

    static long startSocketSupport();
    static long startSocketSupport(WORD wVersionRequested);
    static long stopSocketSupport();

    // Dotted decimal IPv4 text (the strict reading that CIPAddr checks with)
    // into network byte order; text that is no such address fails.
    static long stringToAddress(const char* pStr, in_addr& rIPv4);
    static long stringFromAddress(const sockaddr_storage& rBinAddr, std::string& rStrAddr);
    static long getHostIPAddrByName(const char* pHostName, CIPAddr& rIPAddr, bool bGetIPv6Addr);
    static long getHostIPAddrByName(const char* pHostName, std::vector<CIPAddr>& rIpAddrs, bool bGetIPv6Addr);
    static long getHostName(std::string& strHostName);
    static long getHostName(const CIPAddr& hostIPAddr, uint16_t hostPort, std::string& strHostName);
    static long resolveAddress(LPCSTR lpszAddress, uint16_t usPortHBO, sockaddr_storage& tAddr, int ai_familyhint,
                               int ai_socktypehint, int ai_protocolhint);
    static long DetermineSourceAddress(const CIPAddr& rDestAddr, CIPAddr& rSrcAddr);
};

class CSocketSupport : public CSocketSupportBase {
public:
    explicit CSocketSupport(STATUSCODE& rStatus);
    CSocketSupport(STATUSCODE& rStatus, WORD wVersionRequested);
    ~CSocketSupport() override;

    using CSocketSupportBase::stringToAddress;
    static long stringToAddress(const char* pStr, in6_addr& rIPv6);
    static long ipv6Installed();
    static long ipv6Enabled();
    static long ipv6EnabledOnVA();
    static long CloseSocket(SOCKET socketHandle);
};
