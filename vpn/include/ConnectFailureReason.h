#pragma once
// Why the agent's connection attempt failed, as it reports it (32 bits).
#include <cstdint>

enum CONNECT_FAILURE_REASON : int32_t {
    CFR_NONE = 0,
    CFR_HOST_UNREACHABLE = 1,
};
