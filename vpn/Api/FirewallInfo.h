#pragma once
// One firewall rule the gateway pushed, as the statistics show it.
#include <cstdint>
#include <ostream>
#include <string>

#include "FirewallRuleTypes.h"

class FirewallInfo {
public:
    FirewallInfo(FW_Interface fwInterface, FW_Permission fwPermission, FW_Protocol fwProtocol, uint16_t srcLow,
                 uint16_t srcHigh, uint16_t dstLow, uint16_t dstHigh, std::string dstAddress, uint32_t prefixLength);
    FirewallInfo(const FirewallInfo& other) = default;
    FirewallInfo& operator=(const FirewallInfo& other) = default;

    std::string getInterface() const;
    std::string getPermission() const;
    std::string getProtocol() const;
    // "low-high", or the single port when both bounds are equal.
    std::string getSrcPortRange() const;
    std::string getDstPortRange() const;
    // The destination address with "/prefix".
    std::string getDstAddr() const;

    // The six texts above, each followed by one blank.
    friend std::ostream& operator<<(std::ostream& out, FirewallInfo& rule);

private:
    FW_Interface nInterface;
    FW_Permission nPermission;
    FW_Protocol nProtocol;
    uint32_t nSrcPortLowerBound;
    uint32_t nSrcPortUpperBound;
    uint32_t nDstPortLowerBound;
    uint32_t nDstPortUpperBound;
    std::string szDstAddress;
    uint32_t nPrefixLength;
};
