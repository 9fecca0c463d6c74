#pragma once
// The local policy as the server-trust decision reads it: the gateway
// transport and the connection manager copy the settings of the policy they
// hold the same way, so both decide from the same facts.
//
//   ServerTrust::PolicySnapshot snapshot = ServerTrustPolicy::Of(GetPolicyInfo());
//
// The policy is the one in force (PreferenceMgr::LocalPolicyInForce), so
// there is no "no policy" case.
#include "CommonCrypt/Certificates/ServerTrust.h"

class LocalQVPolicyInfo;

namespace ServerTrustPolicy {

ServerTrust::PolicySnapshot Of(const LocalQVPolicyInfo& policy);

}  // namespace ServerTrustPolicy
