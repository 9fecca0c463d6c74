/*
 * Turns the stored values of one firewall rule into display texts. The enum getters map their
 * value through a switch with a fallback text, both port getters share portRange, and the stream
 * operator calls the six getters to build one line. No getter changes the rule, so they can be
 * called in any order.
 */
#include "Api/FirewallInfo.h"

#include "Common/Base/SafeString.h"

namespace {

std::string portRange(uint32_t lower, uint32_t upper)
{
    // Twelve bytes fit the longest range exactly: "65535-65535" is eleven characters plus the
    // terminator. The bounds are stored as 32-bit values, and the 16-bit masks below keep each
    // number to five digits at most.
    char buffer[12];
    if (lower == upper) {
        safe_snprintfA(buffer, sizeof buffer, "%u", lower & 0xFFFFu);
    } else {
        safe_snprintfA(buffer, sizeof buffer, "%u-%u", lower & 0xFFFFu, upper & 0xFFFFu);
    }
    return buffer;
}

}  // namespace

FirewallInfo::FirewallInfo(FW_Interface fwInterface, FW_Permission fwPermission, FW_Protocol fwProtocol,
                           uint16_t srcLow, uint16_t srcHigh, uint16_t dstLow, uint16_t dstHigh,
                           std::string dstAddress, uint32_t prefixLength)
    : nInterface(fwInterface),
      nPermission(fwPermission),
      nProtocol(fwProtocol),
      nSrcPortLowerBound(srcLow),
      nSrcPortUpperBound(srcHigh),
      nDstPortLowerBound(dstLow),
      nDstPortUpperBound(dstHigh),
      szDstAddress(std::move(dstAddress)),
      nPrefixLength(prefixLength)
{
}

std::string FirewallInfo::getInterface() const
{
    switch (nInterface) {
    case FW_INTERFACE_PUBLIC:
        return "Public";
    case FW_INTERFACE_PRIVATE:
        return "Private";
    default:
        return "Uknown";
    }
}

std::string FirewallInfo::getPermission() const
{
    switch (nPermission) {
    case FW_PERMISSION_PERMIT:
        return "Allow";
    case FW_PERMISSION_DENY:
        return "Deny";
    default:
        return "Uknown";
    }
}

std::string FirewallInfo::getProtocol() const
{
    switch (nProtocol) {
    case FW_PROTOCOL_TCP:
        return "TCP";
    case FW_PROTOCOL_UDP:
        return "UDP";
    case FW_PROTOCOL_ICMP:
        return "ICMP";
    case FW_PROTOCOL_ANY:
        return "ANY";
    default:
        return "UKNOWN";
    }
}

std::string FirewallInfo::getSrcPortRange() const { return portRange(nSrcPortLowerBound, nSrcPortUpperBound); }

std::string FirewallInfo::getDstPortRange() const { return portRange(nDstPortLowerBound, nDstPortUpperBound); }

std::string FirewallInfo::getDstAddr() const
{
    // Room for the slash, up to six digits and the terminator; the longest IPv6 prefix, "/128",
    // takes five bytes.
    char suffix[8];
    safe_snprintfA(suffix, sizeof suffix, "/%u", nPrefixLength);
    return szDstAddress + suffix;
}

std::ostream& operator<<(std::ostream& out, FirewallInfo& rule)
{
    // The destination address stands between the two port ranges, so the range before it is the
    // source's.
    out << rule.getInterface() << ' ' << rule.getPermission() << ' ' << rule.getProtocol() << ' '
        << rule.getSrcPortRange() << ' ' << rule.getDstAddr() << ' ' << rule.getDstPortRange() << ' ';
    return out;
}
