/*
 * Builds the name to ask in a PTR question, from the address text for IPv4 and from the raw bytes
 * for IPv6.
 */
#include "Common/DNS/DnsReverseName.h"

#include <cstdio>

long ConvertAddressToPtrDnsQueryString(const CIPAddr& rAddr, std::string& rName)
{
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    if (!rAddr.isIPv6Addr()) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        char tail = 0;
        const char* text = rAddr.getIPAddrStr();
        if (text == nullptr || std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
            c > 255 || d > 255) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
        name = std::to_string(d) + "." + std::to_string(c) + "." + std::to_string(b) + "." + std::to_string(a) +
               ".in-addr.arpa";
    } else {
        const in6_addr bytes = rAddr.getIPv6Addr();
        for (int i = 15; i >= 0; --i) {
            // Low nibble first, from the last byte back: 0x12 gives "2.1.".
            name += kHex[bytes.s6_addr[i] & 0x0F];
            name += '.';
            name += kHex[bytes.s6_addr[i] >> 4];
            name += '.';
        }
        name += "ip6.arpa";
    }
    // Assigned only on success; a refused address leaves rName unchanged.
    rName = name;
    return 0;
}
