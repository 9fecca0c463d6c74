#pragma once
// Reader of the resolver's configuration file ("resolv.conf" under the /etc
// root) by the rules the C library's resolver applies: at most three
// "nameserver" lines that hold an address (IPv4 in inet_aton's reading, IPv6
// with an optional "%scope"), 127.0.0.1 when none does; the default domain
// from the last "domain" or "search" line (its first name), else the part of
// the host name after its first dot. Bytes come from another program.
#include <istream>
#include <string>
#include <vector>

#include "Common/Utility/CIPAddr.h"

namespace ResolvConf {

constexpr size_t kMaxNameServers = 3;

void Read(std::istream& rIn, std::vector<CIPAddr>& rServers, std::string& rDomain);

}  // namespace ResolvConf
