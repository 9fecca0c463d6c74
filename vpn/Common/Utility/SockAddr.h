#pragma once
// Socket addresses of either family, as the socket calls take them.
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

class CIPAddr;

namespace SockAddr {

// The socket address of the address's family with the port (host byte
// order); the rest of rStorage is zero. Gives the address's length.
socklen_t FromIPAddr(const CIPAddr& rAddr, uint16_t usPortHBO, sockaddr_storage& rStorage);

// The length of a socket address of the family (IPv4 for any but IPv6).
socklen_t Length(int family);

// The port in host byte order; 0 for a family other than IPv4 and IPv6.
uint16_t Port(const sockaddr_storage& rAddr);

}  // namespace SockAddr
