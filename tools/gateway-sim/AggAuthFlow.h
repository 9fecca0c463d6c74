#pragma once
// The gateway's side of the aggregate-auth exchange, as far as the stand-in
// plays it: "init" gets an auth-request with the group list and a login
// form, an "auth-reply" with the scenario's user and password gets
// "complete" with the session token and the session and configuration
// cookies, a wrong one gets the form again with an error, "logout" gets
// "complete", and anything else a "hello".
#include <string>
#include <utility>
#include <vector>

#include "Scenario.h"

namespace gatewaysim {

struct AggAuthAnswer {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie lines
    std::string outcome;  // what was answered, for the request log
};

AggAuthAnswer answerAggAuth(const AuthSettings& auth, const std::string& requestBody);
// A well-formed document that reports an error at the top level.
std::string aggAuthErrorDocument();
// A config-auth document cut off in the middle.
std::string malformedAggAuthDocument();

}  // namespace gatewaysim
