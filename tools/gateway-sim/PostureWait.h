#pragma once
// The gateway's posture wait page: while the client's scan runs it polls
// this page with the posture token in its "rlmhome" cookie; the gateway
// answers with a redirect once it counts the token as valid, and with a
// waiting page until then.
#include <string>

#include "RequestLog.h"
#include "Scenario.h"

namespace gatewaysim {

// True when the scenario counts the token valid and the request carries it
// as the "rlmhome" cookie.
bool postureTokenValid(const AuthSettings& auth, const RequestRecord& request);

}  // namespace gatewaysim
