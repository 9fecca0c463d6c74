#pragma once
// Query ids for DNS questions, drawn from the kernel's generator.
//
// The id is what stands between a reply and an off-path forger, so it must
// be unpredictable; it never comes from the process-wide C generator. Each
// thread draws a block of ids with one getrandom call and hands them out one
// by one, so a lookup does not pay a system call for two bytes. A child made
// by fork starts with an empty block: it never repeats its parent's ids.
//
//   uint16_t id = 0;
//   if (NextDnsQueryId(id) != 0) ...  // the kernel's generator failed
#include <cstdint>

// 0, or IPPACKET_ERROR_UNEXPECTED (logged) when the kernel gives no bytes.
long NextDnsQueryId(uint16_t& rId);
