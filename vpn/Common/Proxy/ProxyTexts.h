#pragma once
// Readers of the proxy texts that come from outside: an entry of the agent's
// proxy list, the system proxy value, the "no_proxy" list and one entry of a
// bypass list. Pure text work, no lookups, so each can be checked and fuzzed
// on its own.
#include <cstdint>
#include <string>

#include "StatusCode.h"

namespace ProxyTexts {

// One entry of a proxy list ("https=host:port", "scheme://host:port/path",
// "[v6]:port", a bare IPv6 literal, "host"): the host (IPv6 without brackets)
// and the port, 80 when none is given. PROXYCOMMON_ERROR_BAD_PARAMETER for an
// empty entry, PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL for a protocol other
// than https, the URL parser's status (logged) for a host or port it refuses,
// PROXYCOMMON_ERROR_NO_PROXY_SERVER_NAME for an empty host.
long ParseServerEntry(const std::string& entry, std::string& rHost, uint16_t& rPort);

// Drops everything up to and including the last "@": user and password (a
// password may itself hold "@") never travel on or reach a log.
void RemoveCredentials(std::string& rText);

// "a,.b" -> "a;*.b": commas become ";" and a "." that starts an entry after
// a comma gets a "*" before it. A "." at the very start is left alone (the
// bypass reader treats it the same way).
void ConvertNoProxyFormat(std::string& rText);

// One bypass entry (without "https://"): a host pattern (labels of letters,
// digits, "-" and "*"; a leading "." reads as "*.") or an address literal
// (IPv6 in brackets when a port follows), then optionally ":" and a port
// 1..65535. False for anything else. rPort is 0 when none is given.
bool ParseBypassEntry(const std::string& entry, std::string& rHostPattern, uint16_t& rPort);

}  // namespace ProxyTexts
