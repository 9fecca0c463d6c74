#pragma once
// What the certificate object and the certificate API need before they open
// the stores: the login name of the process's real user and the local policy
// in force (the most restrictive one when the policy file fails to read,
// logged).
#include <string>

#include "Common/Xml/LocalQVPolicyInfo.h"

namespace certstoreaccess {

// Empty when the real user has no entry.
std::string realUserLoginName();
LocalQVPolicyInfo localPolicy();

}  // namespace certstoreaccess
