#pragma once
// The reverse-lookup name of an address: d.c.b.a.in-addr.arpa for IPv4, the
// 32 nibbles in reverse order under ip6.arpa for IPv6.
#include <string>

#include "Common/Utility/CIPAddr.h"

long ConvertAddressToPtrDnsQueryString(const CIPAddr& rAddr, std::string& rName);
