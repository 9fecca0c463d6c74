#pragma once
// The gateway asking for client certificates inside the aggregate-auth
// exchange. With "client-cert-request", an init from a connection whose
// handshake presented no certificate gets a document holding that element,
// which tells the client to come back on a connection that presents one.
// With "multiple-client-cert-request", every init gets that element with the
// offered hash-algorithm children (and cert-authenticated once the handshake
// presented a certificate); the client's auth-reply describing the
// certificates (client-cert-chain) gets the login form. Everything else is
// left to the ordinary exchange.
#include <string>

#include "AggAuthFlow.h"
#include "Scenario.h"

namespace gatewaysim {

// True when the request was answered here.
bool answerCertRequest(const AuthSettings& auth, const std::string& requestBody, const std::string& clientSubject,
                       AggAuthAnswer& answer);

}  // namespace gatewaysim
