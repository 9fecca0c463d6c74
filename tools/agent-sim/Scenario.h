#pragma once
// What the agent stand-in answers: read from a small JSON file (Boost's
// property tree) and adjusted by command-line flags. Every field has a
// default, so an empty scenario is a disconnected agent that answers every
// request it knows.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace agentsim {

enum class Mode {
    Normal,     // the depot: negotiation, key exchange, answers
    Refuse,     // every connection is closed as soon as it is accepted
    Silent,     // connections are accepted and read, nothing is ever sent
    Deaf,       // connections are accepted and held open, never read
    Malformed,  // the first frame a client sends is answered with a broken frame
};

enum class MalformedKind {
    Tag,     // a header whose tag is wrong
    Length,  // a header announcing more than 65535 bytes
    Header,  // a header whose header length is not 38
};

struct TunnelSpec {
    uint32_t protocol = 7;     // ProtocolVersion (TLS 1.2)
    uint32_t cipher = 44;      // ProtocolCipher (AES-256-GCM)
    uint32_t compression = 0;  // COMPR_ALGORITHM
};

struct StateSpec {
    uint32_t state = 4;  // STATE_DISCONNECTED
    uint32_t subState = 0;
    uint32_t netEnv = 0;
    uint32_t netCtrl = 2;  // NCS_UNRESTRICTED
    uint32_t netType = 1;  // NT_UNTRUSTED
    // Described in the state messages of the connected state only.
    std::vector<TunnelSpec> tunnels;
    uint32_t activeTunnel = 0;
    // The stand-in kills itself (SIGKILL) when a state request arrives: the
    // link closes while the client waits for its first state.
    bool dieOnRequest = false;
    // State requests get no answer; the pushes after the first state still
    // go out, from the first request on.
    bool ignore = false;
};

struct RouteSpec {
    std::string address;  // IPv4 or IPv6 text
    uint8_t prefixLength = 0;
};

struct SessionInfoSpec {
    bool present = false;
    bool beforeFirstState = false;
    // Waited before a request for the session information is answered (the
    // stand-in's loop is held meanwhile): an agent slow to describe the
    // session it has just reported connected.
    int64_t answerPauseMs = 0;
    std::string clientIPv4Addr, clientIPv6Addr, sgAddr, sgHostName, sgFriendlyName;
    std::string proxyIPAddr, proxyHostName;
    uint16_t proxyPort = 0;
    int tunnelingModeIPv4 = -1;  // -1: not sent
    int tunnelingModeIPv6 = -1;
    std::vector<RouteSpec> secureRoutes, nonsecureRoutes;
    int64_t clientOperatingMode = -1;
    std::string invokedByCode;
    int quarantineState = -1;
    int alwaysOnVpn = -1;
    int vpnProtocol = -1;  // ConnectProtocolType
    std::string userMessage, administrativeDomain, profileName, onConnectScript, onDisconnectScript;
    std::string ssoLogoutUrl;
};

struct StatisticsSpec {
    bool present = false;
    bool beforeFirstState = false;
    std::vector<std::pair<uint32_t, uint64_t>> counters;  // statistic code, value
};

struct ConnectHostSpec {
    bool ignore = false;  // no answer at all
    // The stand-in kills itself (SIGKILL) right after sending the answer: an
    // agent that dies while the client talks to the gateway.
    bool dieAfterAnswer = false;
    std::string answerHost;  // the host the answer names; empty: the notice's
    bool omitHost = false;   // the answer names no host at all
    bool connectContinue = true;
    std::string primaryAddress = "127.0.0.1";
    std::string secondaryAddress;  // sent only when not empty
    uint32_t stopReason = 0;
    std::string proxyString;
    bool hostRequiresProxy = false;
    bool hostMightRequireProxy = false;
    std::string platformVersion, deviceType, deviceUniqueId, deviceGlobalUniqueId, deviceName;
};

struct StartParametersSpec {
    bool ignore = false;
    int32_t ack = 0;
    std::vector<uint32_t> states{0, 1};  // connecting, connected
};

struct PreferenceUpdateSpec {
    int32_t ack = 0;
};

struct DisconnectSpec {
    bool ignore = false;
    std::vector<uint32_t> states{3, 4};  // disconnecting, disconnected
};

// An enrollment message (id 27) as the agent sends it; every attribute is
// left out while it has its "absent" value, and each one present is added
// `repeat` times.
struct ScepPushSpec {
    int kind = -1;          // SCEP_TLV_TYPE
    int infoRequest = -1;   // SCEP_INFO_REQUEST_TYPE
    int notification = -1;  // SCEP_NOTIFICATION_TYPE
    std::string sgHost, profileName, thumbprint;  // absent when empty
    std::string p12File;                          // the PKCS#12 bytes of this file
    int64_t accessControl = -1;
    int repeat = 1;
};

// A message the stand-in sends on its own right after its first state answer
// to a client, in list order.
struct PushSpec {
    // userMessage, terminate, proxyAuth, localLan, hostSelection,
    // initiateConnect, connectFailure, state, sessionInfo (the scenario's),
    // redirect (to server, with args: primary and secondary address, each
    // sent when given), scep (an enrollment message: `scep`), userAuth,
    // certExpiry (the client certificate of thumbprint `text` expires soon),
    // dnldrArgs and dnldrArgsMgmt (the downloader's arguments requests, ids
    // 25 and 38, without attributes), unknownId (a frame of an id no client
    // knows), ack (an acknowledgement of start parameters nobody sent),
    // becomeMalformed (every client is
    // dropped and from then on each new connection's first frame gets a
    // broken frame of the scenario's malformed kind: an agent that refuses
    // every reconnect)
    std::string kind;
    // Waited before the push is sent; the stand-in's loop is held meanwhile,
    // so a client's requests are answered only afterwards.
    int64_t pauseMs = 0;
    uint32_t userMessageType = 3;  // USER_MESSAGE_TYPE
    std::string text;              // single-text form; absent when empty
    std::vector<std::string> args;
    std::vector<std::pair<std::string, bool>> parts;  // multi-text form: text, translate
    int64_t claimedParts = -1, claimedArgs = -1;     // counts sent in place of the true ones; -1: the true ones
    uint32_t reason = 0;           // terminate reason or connect-failure reason
    int64_t delayMs = -1;          // terminate delay; -1: not sent
    std::string server, realm, scheme, errorMessage, sgDomain;  // proxy request
    uint32_t state = 4, subState = 0, netEnv = 0;               // state message
    ScepPushSpec scep;
    // userAuth: the request type; its text is the relayed document (type 1)
    // or the data to sign (type 4, with server as the thumbprint and reason
    // as the hash algorithm).
    uint32_t userAuthType = 0;
    // userAuth of type 2 (EAP credentials): text is the message and args the
    // identity, password and verify-password prompts; type 5 (auth
    // complete): args are the primary and secondary address, or the auth
    // token, auth id, profile URI, profile hash, both addresses and the
    // banner, with text as the auth data; type 6 (server certificate):
    // server is its address and dataFile holds the PKCS#7 chain (DER).
    std::string dataFile;
    // The pushes after this one wait until the client has answered a
    // user-authentication request, as the agent waits for each answer.
    bool awaitAnswer = false;
};

struct KeyExchangeSpec {
    bool omitKey = false;  // the request carries no public key
    std::string publicKeyHex;  // non-empty: these bytes stand in the key's place
    bool skip = false;         // no key exchange is sent at all
    int scope = -1;            // VPN_TUNNEL_SCOPE sent; -1: the one of the client's role
};

struct SsoTokenSpec {
    bool ignore = false;  // decode requests get no answer
};

struct Scenario {
    Mode mode = Mode::Normal;
    MalformedKind malformed = MalformedKind::Tag;
    uint32_t activeClientPolicy = 0;
    // Values a client may send protected or as a secret; the receive log says
    // which one a value matched instead of showing it.
    std::vector<std::string> expectedSecrets;
    StateSpec state;
    SessionInfoSpec sessionInfo;
    StatisticsSpec statistics;
    ConnectHostSpec connectHost;
    // When given, the n-th connect-host notice gets the n-th answer (the
    // last one repeats) instead of connectHost.
    std::vector<ConnectHostSpec> connectHostAnswers;
    StartParametersSpec startParameters;
    PreferenceUpdateSpec preferenceUpdate;
    DisconnectSpec disconnect;
    // Pushed once, before the first state answer: the client handles them
    // while its attach still waits for the state.
    std::vector<PushSpec> beforeFirstState;
    std::vector<PushSpec> afterFirstState;
    // Pushed once, right after the first connect-host answer: the client is
    // then talking to the gateway.
    std::vector<PushSpec> afterConnectHost;
    // The n-th SIGUSR1 sends the n-th of these (none once they are used up):
    // a test sends the agent's own messages at a point of the client's run
    // it has seen reached.
    std::vector<PushSpec> onSignal;
    KeyExchangeSpec keyExchange;
    SsoTokenSpec ssoToken;
};

// A state given as a number or as its name ("connecting", "connected",
// "reconnecting", "disconnecting", "disconnected", "pausing", "paused",
// "authenticating", "ssopolling", "undefined"); false when it is neither.
bool ParseState(const std::string& text, uint32_t& state);

// Reads the JSON file into scenario; false with a reason on any error
// (unreadable file, bad JSON, a value of the wrong kind, an unknown name).
bool LoadScenario(const std::string& path, Scenario& scenario, std::string& error);

bool ParseMode(const std::string& text, Mode& mode);
bool ParseMalformedKind(const std::string& text, MalformedKind& kind);
const char* ModeName(Mode mode);

}  // namespace agentsim
