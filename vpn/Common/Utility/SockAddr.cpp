/*
 * Fills and reads socket addresses by viewing one sockaddr_storage as the IPv4 or IPv6 structure
 * its family calls for, swapping the port between host and network order on the way.
 */
#include "Common/Utility/SockAddr.h"

#include <arpa/inet.h>
#include <cstring>

#include "Common/Utility/CIPAddr.h"

namespace SockAddr {

socklen_t FromIPAddr(const CIPAddr& rAddr, uint16_t usPortHBO, sockaddr_storage& rStorage)
{
    // Clearing first also leaves the IPv6 flow label and scope id at 0, as neither is set below.
    std::memset(&rStorage, 0, sizeof rStorage);
    if (rAddr.isIPv6Addr()) {
        sockaddr_in6& sin6 = reinterpret_cast<sockaddr_in6&>(rStorage);
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = htons(usPortHBO);
        sin6.sin6_addr = rAddr.getIPv6Addr();
        return sizeof(sockaddr_in6);
    }
    sockaddr_in& sin = reinterpret_cast<sockaddr_in&>(rStorage);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(usPortHBO);
    // Stored without htonl, unlike the port, so getIPv4Addr has to give network byte order.
    sin.sin_addr.s_addr = rAddr.getIPv4Addr();
    return sizeof(sockaddr_in);
}

socklen_t Length(int family) { return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

uint16_t Port(const sockaddr_storage& rAddr)
{
    if (rAddr.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(rAddr).sin_port);
    }
    if (rAddr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(rAddr).sin6_port);
    }
    return 0;
}

}  // namespace SockAddr
