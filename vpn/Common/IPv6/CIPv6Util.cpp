/*
 * Compares, masks and derives IPv6 addresses byte by byte, and answers whether the host can use
 * IPv6. The capability questions all rest on two CSocketSupport checks, whose return codes
 * answerOf turns into yes or no.
 */
#include "Common/IPv6/CIPv6Util.h"

#include <cstring>

#include "Common/Utility/CSocketSupport.h"
#include "Common/Logging/CAppLog.h"

namespace {

// A disabled or missing IPv6 is a plain "no"; anything else is worth a line.
bool answerOf(long rc, const char* pCallee)
{
    if (rc == 0) {
        return true;
    }
    if (rc != SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED && rc != SOCKETSUPPORT_ERROR_IPV6_DISABLED) {
        CAPPLOG_ERROR_RC(pCallee, rc);
    }
    return false;
}

}  // namespace

bool CIPv6Util::IPv6SameAddress(const in6_addr& rAddr1, const in6_addr& rAddr2)
{
    return std::memcmp(rAddr1.s6_addr, rAddr2.s6_addr, 16) == 0;
}

// Applying a prefix mask gives the network part: 2001:db8::1234 with ffff:ffff:: gives 2001:db8::.
in6_addr CIPv6Util::IPv6AndAddress(const in6_addr& rAddr1, const in6_addr& rAddr2)
{
    in6_addr result;
    for (int i = 0; i < 16; ++i) {
        result.s6_addr[i] = static_cast<uint8_t>(rAddr1.s6_addr[i] & rAddr2.s6_addr[i]);
    }
    return result;
}

// Default here means the all-zero address, written as ::.
bool CIPv6Util::IPv6IsDefaultAddress(const in6_addr& rAddr)
{
    static const unsigned char zero[16] = {0};
    return std::memcmp(rAddr.s6_addr, zero, 16) == 0;
}

in6_addr CIPv6Util::IPv6DeriveSolicitedNodeAddress(const in6_addr& rAddr)
{
    in6_addr result;
    std::memset(&result, 0, sizeof result);
    result.s6_addr[0] = 0xFF;
    result.s6_addr[1] = 0x02;
    result.s6_addr[11] = 0x01;
    result.s6_addr[12] = 0xFF;
    // Only the low 24 bits of the address are kept: fe80::a1b2:c3d4 ends in the bytes b2 c3 d4 and
    // gives ff02::1:ffb2:c3d4.
    std::memcpy(result.s6_addr + 13, rAddr.s6_addr + 13, 3);
    return result;
}

bool CIPv6Util::IsIPv6FullCapabilitySupported()
{
    return answerOf(CSocketSupport::ipv6Enabled(), "CSocketSupport::ipv6Enabled");
}

bool CIPv6Util::IsIPv6VpnConnectionSupported() { return IsIPv6FullCapabilitySupported(); }

bool CIPv6Util::IsIPv6SplitTunnelingSupported()
{
    // The second check runs only if the first says yes, so a host without IPv6 is not asked about
    // the VA.
    return IsIPv6FullCapabilitySupported() &&
           answerOf(CSocketSupport::ipv6EnabledOnVA(), "CSocketSupport::ipv6EnabledOnVA");
}

bool CIPv6Util::IsIPv6ClientDnsServerSupported() { return IsIPv6SplitTunnelingSupported(); }
