#pragma once
// The kernel's socket diagnostics (netlink sock_diag): who owns a TCP socket
// on this host, found by its exact four-tuple.
#include <cstdint>
#include <netinet/in.h>
#include <sys/types.h>

namespace SockDiag {

// The owner and TCP state of the IPv4 socket whose own address is rLocal and
// whose peer is rRemote. 0 when found; otherwise the failure
// (IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND when no such socket exists,
// IPCTRANSPORT_ERROR_UNEXPECTED when the kernel cannot be asked), not logged.
long LookupTcpSocketOwner(const sockaddr_in& rLocal, const sockaddr_in& rRemote, uid_t& ruid, uint8_t& rState,
                          int& rErrno);

}  // namespace SockDiag
