#pragma once
// Session-information records written byte by byte from their layouts,
// independently of the codec: routes, dynamic routes and firewall rules, and
// a few network addresses the tests route.
#include <cstdint>
#include <string>

#include "support/IpcFrames.h"

namespace testsupport {

// ROUTE: 16 address bytes, isIPv6, prefix length.
Bytes routeBytes(const Bytes& address, uint8_t isIPv6, uint8_t prefix);

// DYN_ROUTE: a ROUTE, then 100 bytes of NUL-terminated host names.
Bytes dynRouteBytes(const Bytes& route, const std::string& hostNames);

// FW_RULE: interface, permission, protocol (32-bit each), four 16-bit ports,
// 64 bytes of destination text, 32-bit prefix length.
Bytes fwRuleBytes(uint32_t interface, uint32_t permission, uint32_t protocol, uint16_t srcLow, uint16_t srcHigh,
                  uint16_t dstLow, uint16_t dstHigh, const std::string& address, uint32_t prefix);

inline const Bytes NET_10 = {10, 0, 0, 0};
inline const Bytes NET_192 = {192, 168, 1, 0};
inline const Bytes NET_172 = {172, 16, 0, 0};
inline const Bytes NET_2001 = {0x20, 0x01, 0x0d, 0xb8};

}  // namespace testsupport
