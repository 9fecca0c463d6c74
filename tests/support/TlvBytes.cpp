/*
 * Builds fixed-size records by padding each variable-length field with zeros to its width and
 * joining the fields in order.
 */
#include "support/TlvBytes.h"

namespace testsupport {

Bytes routeBytes(const Bytes& address, uint8_t isIPv6, uint8_t prefix)
{
    Bytes out = address;
    // An IPv4 address gets twelve zeros after its four bytes, making 18 bytes in all; anything
    // past 16 is cut.
    out.resize(16, 0);
    out.push_back(isIPv6);
    out.push_back(prefix);
    return out;
}

Bytes dynRouteBytes(const Bytes& route, const std::string& hostNames)
{
    Bytes names(hostNames.begin(), hostNames.end());
    // Names of up to 99 characters keep a closing NUL.
    names.resize(100, 0);
    return join({route, names});
}

Bytes fwRuleBytes(uint32_t interface, uint32_t permission, uint32_t protocol, uint16_t srcLow, uint16_t srcHigh,
                  uint16_t dstLow, uint16_t dstHigh, const std::string& address, uint32_t prefix)
{
    Bytes text(address.begin(), address.end());
    text.resize(64, 0);
    return join({le(interface, 4), le(permission, 4), le(protocol, 4), le(srcLow, 2), le(srcHigh, 2), le(dstLow, 2),
                 le(dstHigh, 2), text, le(prefix, 4)});
}

}  // namespace testsupport
