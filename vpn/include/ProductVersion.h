#pragma once
// The client's version: major, minor and build, the build written with five
// digits. The statistics report shows it after the product name.

inline constexpr const char VPN_CLIENT_VERSION[] = "1.0.00001";
