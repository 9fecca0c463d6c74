#pragma once
// Readers of the kernel's route tables as text ("route" and "ipv6_route"
// under the /proc root's "net" directory): the next hop of an interface's
// default route. Bytes come from another program: any text yields a status.
#include <istream>
#include <string>

#include "Common/Utility/CIPAddr.h"

namespace RouteFile {

// The first default route (destination and mask 0) of exactly ifName in an
// IPv4 table, whose first line is a header. rGateway stays the all-zero
// IPv4 address when there is none (success). An empty stream:
// NETINTERFACE_ERROR_ROUTE_FILE_READ_FAILED.
long FindDefaultGatewayIPv4(std::istream& rIn, const std::string& ifName, CIPAddr& rGateway);
// The same for an IPv6 table, which has no header line: the first route of
// exactly ifName with a zero-length all-zero destination and a non-zero next hop.
long FindDefaultGatewayIPv6(std::istream& rIn, const std::string& ifName, CIPAddr& rGateway);

}  // namespace RouteFile
