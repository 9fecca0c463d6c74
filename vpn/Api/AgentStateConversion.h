#pragma once
// The client's view of the agent's tunnel state: the agent's state and
// sub-state as the client interface, the statistics and the protocol records
// show them. Pure functions, safe on any thread.
#include "AgentStateTypes.h"
#include "Api/ClientIfcTypes.h"
#include "VpnSessionState.h"

namespace AgentStateConversion {

// A state outside the agent's range is UNKNOWN.
VPNState convertState(STATE state);
// One sub-state flag maps to its own value; none, a combination or an
// unknown flag is VPNSS_NORMAL.
VPNSubState convertSubState(VPNCON_SUBSTATE subState);

}  // namespace AgentStateConversion
