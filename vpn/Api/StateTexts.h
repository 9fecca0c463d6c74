#pragma once
// The display texts of the connection state and of the network states, in
// the user's language: what the client shows and logs, what the statistics
// list as the state, and what the agent facade reports. Pure functions of
// their arguments and the message catalogue, safe on any thread.
#include <string>

#include "AgentStateTypes.h"
#include "Api/ClientIfcTypes.h"

namespace StateTexts {

// Connected and reconnecting may name the host and mention a pending session
// expiry.
std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnvState,
                         const std::string& tstrConnectedHost);
// The short network status: the environment while access is unrestricted,
// else the control state.
std::string getNetworkStatusSimpleText(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState);
std::string getQuarantinedStatusText();
std::string getNetCtrlText(NETCTRL_STATE netCtrlState);
std::string getNetTypeText(NETWORK_TYPE netType);
std::string getNetEnvText(NETENV_STATE netEnvState, bool bSimple);

}  // namespace StateTexts
