/*
 * Translates the agent's state and sub-state numbers into the client's enums without keeping any
 * state.
 */
#include "Api/AgentStateConversion.h"

#include <cstdint>

namespace AgentStateConversion {

VPNState convertState(STATE state)
{
    static const VPNState table[] = {CONNECTING, CONNECTED, RECONNECTING, DISCONNECTING,
                                     DISCONNECTED, PAUSING, PAUSED, DISCONNECTED};
    // The state's number is the table index, so the order matters; a negative value turns into a
    // huge index and gives UNKNOWN.
    const uint32_t index = static_cast<uint32_t>(state);
    return index < sizeof(table) / sizeof(table[0]) ? table[index] : UNKNOWN;
}

VPNSubState convertSubState(VPNCON_SUBSTATE subState)
{
    const uint32_t value = static_cast<uint32_t>(subState);
    // One flag of the ten; combinations count as normal.
    if (value != 0 && value <= 512 && (value & (value - 1)) == 0) {
        return static_cast<VPNSubState>(value);
    }
    return VPNSS_NORMAL;
}

}  // namespace AgentStateConversion
