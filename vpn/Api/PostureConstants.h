#pragma once
// Texts and limits the posture launcher and the posture library share.
#include <cstdint>

namespace posture {

extern const char kDefaultErrorText[];  // the reset value of both posture texts
extern const char kSlowNetworkText[];   // shown without the failure prefix
extern const char kSignerName[];        // expected signer of every module
const unsigned long kEarliestSigningTime = 1337659200;  // 2012-05-22 04:00 UTC
// A posture library is a few MiB; more than this from a small download is a
// compression bomb, not a module.
const uint64_t kMaxModuleBytes = 64ull << 20;

}  // namespace posture
