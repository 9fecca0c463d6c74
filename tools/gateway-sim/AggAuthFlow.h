#pragma once
// The gateway's side of the aggregate-auth exchange, as far as the stand-in
// plays it: "init" gets an auth-request with the group list and a login
// form, an "auth-reply" with the scenario's user and password gets
// "complete" with the session token and the session and configuration
// cookies, a wrong one gets the form again with an error, "logout" gets
// "complete", and anything else a "hello". A gateway without a form answers
// "init" with "complete" at once. With a token exchange in the
// scenario the login form is the token's main page and the follow-up
// pages come between it and "complete". With a browser sign-on in the
// scenario the form is its login page and "auth-poll" is answered
// "auth-pending" until the scenario's count is used up, then "complete".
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

// Where a one-time-token exchange stands: 0 at its main page, k after the
// k-th follow-up page was sent. One per simulator, kept under its lock.
struct TokenProgress {
    size_t step = 0;
    size_t polls = 0;  // browser sign-on polls answered since the last "init"
};

AggAuthAnswer answerAggAuth(const AuthSettings& auth, const std::string& requestBody, TokenProgress& progress);
// The login form of the exchange, without an error.
std::string loginFormDocument(const AuthSettings& auth);
// A well-formed document that reports an error at the top level.
std::string aggAuthErrorDocument();
// Text made safe for an XML attribute value or element.
std::string escape(const std::string& text);
// A config-auth document cut off in the middle.
std::string malformedAggAuthDocument();

}  // namespace gatewaysim
