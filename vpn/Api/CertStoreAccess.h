#pragma once
// What the certificate object and the certificate API need before they open
// the stores: the login name of the process's real user and the local policy
// (a default record when there is no preference manager or the policy cannot
// be read; both cases are logged).
#include <string>

#include "Common/Xml/LocalQVPolicyInfo.h"

namespace certstoreaccess {

// Empty when the real user has no entry.
std::string realUserLoginName();
void readLocalPolicy(LocalQVPolicyInfo& rPolicy);

}  // namespace certstoreaccess
