#pragma once
// Static helpers over 16-byte IPv6 addresses, and the questions whether this
// host can carry IPv6 at all.
#include <netinet/in.h>

class CIPv6Util {
public:
    static bool IPv6SameAddress(const in6_addr& rAddr1, const in6_addr& rAddr2);
    static in6_addr IPv6AndAddress(const in6_addr& rAddr1, const in6_addr& rAddr2);
    static bool IPv6IsDefaultAddress(const in6_addr& rAddr);
    // The solicited-node multicast address FF02::1:FFxx:xxxx of an address.
    static in6_addr IPv6DeriveSolicitedNodeAddress(const in6_addr& rAddr);

    static bool IsIPv6FullCapabilitySupported();
    static bool IsIPv6VpnConnectionSupported();
    static bool IsIPv6SplitTunnelingSupported();
    static bool IsIPv6ClientDnsServerSupported();
};
