#pragma once
// The syntax of host names, checked byte by byte: labels of ASCII letters,
// digits and '-', never starting or ending with '-', 1 to 63 bytes each.
// Anything else (underscores, white space, control bytes, a NUL, bytes of
// 0x80 and above, so IDN only in its punycode form) is refused. A syntax
// check needs no regular expression engine: this one costs a pass over the
// bytes and no allocation.
//
//   HostNameSyntax::IsHostName("vpn.example.com.")  // true
//   HostNameSyntax::IsFqdn("vpn.example.com.")      // false: no final dot
#include <string>

namespace HostNameSyntax {

// A host name as resolvers take it: one or more labels joined by single
// dots, an optional final dot, at most 253 bytes without that dot.
// Digits-only labels are accepted here; whether the name then reads as an
// IPv4 address is the caller's question.
bool IsHostName(const std::string& rName);

// A fully qualified domain name: at least two labels, the last of 2 to 63
// ASCII letters only, no final dot, 4 to 253 bytes in all.
bool IsFqdn(const std::string& rName);

}  // namespace HostNameSyntax
