#pragma once
// The agent's tunnel state as the IPC state messages carry it (32-bit).
#include <cstdint>

enum STATE : int32_t {
    STATE_CONNECTING = 0,
    STATE_CONNECTED = 1,
    STATE_RECONNECTING = 2,
    STATE_DISCONNECTING = 3,
    STATE_DISCONNECTED = 4,
    STATE_PAUSING = 5,
    STATE_PAUSED = 6,
    STATE_AUTHENTICATING = 7,
    STATE_SSOPOLLING = 8,
    STATE_UNDEFINED = 9,
};
