#pragma once
// The timeout scale a test gives the library (QUILLON_TEST_TIMEOUT_SCALE)
// and the patience a test has for what must happen, both fitted to the
// build. A test shortens the library's long waits so that its failure paths
// run quickly, but a wait that must end on the success path still has to
// outlast a busy machine; ThreadSanitizer runs the same code several times
// slower, so a build with it (VPN_TSAN) multiplies both by a factor of its
// own, set by CMake.
//
//   setenv("QUILLON_TEST_TIMEOUT_SCALE", testsupport::TimeoutScaleText(0.05).c_str(), 1);
//   const auto giveUp = std::chrono::steady_clock::now() + testsupport::Patience(20000);
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

#ifndef VPN_TEST_TIMEOUT_FACTOR
#define VPN_TEST_TIMEOUT_FACTOR 1
#endif

namespace testsupport {

constexpr unsigned kBuildTimeoutFactor = VPN_TEST_TIMEOUT_FACTOR;

// A scale for the library's long waits: `scale` in a plain build.
inline double TimeoutScale(double scale) { return scale * kBuildTimeoutFactor; }

// The same as the variable's text, exact for the scales tests use.
inline std::string TimeoutScaleText(double scale)
{
    std::ostringstream text;
    text << TimeoutScale(scale);
    return text.str();
}

// How long a test waits for something that must happen before it gives up:
// `milliseconds` in a plain build.
inline std::chrono::milliseconds Patience(uint64_t milliseconds)
{
    return std::chrono::milliseconds(milliseconds * kBuildTimeoutFactor);
}

}  // namespace testsupport
