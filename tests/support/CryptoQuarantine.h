#pragma once
// Catches a libcrypto object used or freed after it was freed: libcrypto is
// not built with the sanitizers, so ASan sees neither its reads of a freed
// block nor a reference count it decrements there.
//
// In a run of a test of the suite "CryptoQuarantine" made in its own process
// (testsupport::InOwnProcess), every OpenSSL allocation goes through hooks
// installed before the first one: a freed block is filled with a pattern and
// kept, never reused, so a later write into it shows, and a second free of it
// is counted instead of reaching the allocator.
//
//   TEST(CryptoQuarantine, FailedDecodeFreesNothingTwice)
//   {
//       if (!testsupport::InOwnProcess()) {
//           return;
//       }
//       ASSERT_TRUE(testsupport::CryptoQuarantine::Installed());
//       ... the code under test ...
//       EXPECT_EQ(0u, testsupport::CryptoQuarantine::Faults());
//   }
#include <cstddef>

namespace testsupport {
namespace CryptoQuarantine {

// Whether the hooks took every allocation of this process.
bool Installed();

// Freed blocks written to since they were freed, plus blocks freed again.
size_t Faults();

}  // namespace CryptoQuarantine
}  // namespace testsupport
