#pragma once
// The local policy as the server-trust decision reads it: the gateway
// transport and the connection manager copy the settings of the policy they
// hold the same way, so both decide from the same facts.
//
//   ServerTrust::PolicySnapshot snapshot = ServerTrustPolicy::Of(GetPolicyInfo());
#include "CommonCrypt/Certificates/ServerTrust.h"

class LocalQVPolicyInfo;

namespace ServerTrustPolicy {

// A null policy gives the snapshot of "no policy held".
ServerTrust::PolicySnapshot Of(const LocalQVPolicyInfo* pPolicy);

}  // namespace ServerTrustPolicy
