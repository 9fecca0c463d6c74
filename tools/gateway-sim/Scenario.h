#pragma once
// The scenario of gateway-sim: TLS settings, the user it accepts, and the
// scripted answers per path and per request number. Read from JSON; the
// keys are explained in main.cpp's usage text.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gatewaysim {

// One scripted answer.
struct Answer {
    int status = 200;
    std::string reason;  // empty: the usual text for the status
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType = "text/html";
    bool gatewayMarker = true;  // "X-Brisvane-Version: 1"
    std::string location;       // sets "Location" (redirects)
    // "" (answer), "aggauth" (the built-in aggregate-auth exchange),
    // "empty" (close without a reply), "stall" (never answer),
    // "huge_header" (a header line of hugeHeaderBytes), "filler" (a body of
    // fillerBytes, or one without end), "malformed_xml"
    // (a broken config-auth body), "error" (a config-auth error document),
    // "posture_wait" (the posture wait page: 302 once the token is valid),
    // "reset" (the connection reset without a reply), "cut_body" (the
    // headers of a body that stops halfway, then the connection closes),
    // "stall_body" (the same, then the connection held open)
    std::string action;
    size_t hugeHeaderBytes = 200000;
    // "filler": a body of this many "a" bytes with its Content-Length; -1
    // sends chunks without end, until the client leaves.
    long long fillerBytes = -1;
    std::string bodyFile;  // non-empty: the body is this file's bytes (beside the scenario)
    bool close = false;  // close the connection after the answer
    unsigned delayMs = 0;  // wait this long after the request before answering
};

struct TlsSettings {
    std::string certFile;  // PEM: the server certificate, then its chain
    std::string keyFile;
    std::string minVersion = "1.2";
    std::string maxVersion = "1.3";
    std::string ciphers;       // TLS 1.2 and below; empty: OpenSSL's default
    std::string ciphersuites;  // TLS 1.3; empty: OpenSSL's default
    std::string sigalgs;       // empty: OpenSSL's default
    int securityLevel = -1;    // -1: OpenSSL's default
    std::string clientSigalgs;  // what the certificate request allows the client to sign with
    std::string clientCaFile;  // non-empty: ask for a client certificate with these CA names
    bool requireClientCert = false;
    // The certificate request only on connections opened after the gateway
    // sent a "client-cert-request" document.
    bool clientCaAfterCertRequest = false;
    bool garbageInsteadOfTls = false;  // answer every connection with junk bytes
    // After the client's first handshake bytes: "reset" (the connection
    // reset), "close" (closed in order), "stall" (held without an answer);
    // empty: the handshake goes on.
    std::string handshakeFault;
};

struct AuthSettings {
    std::string user = "user";
    std::string password = "password";
    std::vector<std::string> groups{"General"};
    // false: the login form has no group list at all (no select element);
    // an empty "groups" still sends an empty one.
    bool groupList = true;
    std::string sessionCookie = "session-cookie-value";
    std::string configCookie = "config-cookie-value";
    std::string sessionToken = "session-token-value";
    std::string banner;  // non-empty: shown in the complete reply
    // The configuration of the complete reply: the gateway's certificate
    // hash and the modules the tunnel offers, and the user profile the
    // manifest names (none when the uri is empty). Unless the scenario names
    // a hash (an empty one included), it is the thumbprint of the certificate
    // served; a plain-HTTP run has none and keeps this placeholder.
    std::string serverCertHash = "A1B2C3D4E5F60718293A4B5C6D7E8F9001122334";
    bool serverCertHashGiven = false;
    std::string optionalModules;
    std::string profileUri;
    std::string profileHash;
    // Where the gateway's client package lies (vpn-base-config's
    // base-package-uri); none when empty.
    std::string basePackageUri;
    // One-time-token exchange: the login form is a token page ("main" of
    // authentication type "sdi"), and a right answer leads through these
    // pages ("next_passcode", "next_tokencode", "syspin", "userpin", "pin")
    // to "complete"; a token page answered with an empty value is shown again
    // with an error.
    bool token = false;
    std::vector<std::string> tokenPages;
    std::string syspin = "73910468";  // the PIN a "syspin" page assigns
    // Browser sign-on: with ssoLogin the login form is a browser login
    // ("sso-login", which holds "{session}", "sso-logout" and one
    // "sso-hash-algorithm" per entry), and each "auth-poll" is answered
    // "auth-pending" ssoPending times, then "complete". With ssoEmbedded the
    // form is an embedded login instead ("sso-v2-login" and an input of type
    // "sso").
    std::string ssoLogin;
    std::string ssoLogout;
    std::vector<std::string> ssoHashAlgorithms;
    size_t ssoPending = 0;
    bool ssoEmbedded = false;
    // The gateway grants the session at "init", without any form (it knows
    // the client by other means): "init" gets "complete" with the cookies.
    bool noForm = false;
    // "client-cert-request" or "multiple-client-cert-request": see
    // CertRequestFlow.h. hashAlgorithms are the latter's children.
    std::string certRequest;
    std::vector<std::string> hashAlgorithms{"sha256"};
    // Non-empty: the login form offers the gateway's enrollment CA at this
    // address (a "ca" element, enabled).
    std::string enrollmentCaHref;
    // Non-empty: the complete reply's vpn-base-config names this client
    // certificate hash (the certificate the session was granted with).
    std::string clientCertHash;
    // Posture: a non-empty token makes the login form's reply demand a
    // posture assessment (token, ticket, base and wait URIs); the wait page
    // ("posture_wait") reports the token valid when postureValid is set and
    // the request carries the token's cookie.
    std::string postureToken;
    std::string postureTicket = "posture-ticket";
    std::string postureBaseUri = "/+TVKOE+";
    std::string postureWaitUri;
    bool postureValid = true;
};

struct Scenario {
    bool plainHttp = false;  // serve plain HTTP; the tls settings are then not needed
    TlsSettings tls;
    AuthSettings auth;
    // Answers per path (query stripped), used in order; the last repeats.
    std::map<std::string, std::vector<Answer>> paths;
    Answer fallback;  // paths without a script (404 unless set)
};

// Reads the scenario; false with a message on a file that cannot be used.
bool loadScenario(const std::string& path, Scenario& scenario, std::string& error);

}  // namespace gatewaysim
