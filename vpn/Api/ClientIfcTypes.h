#pragma once
// Values the client interface shares with the application and the library's
// workers: the public tunnel state, notice kinds, window hints, the client's
// operating-mode bits and where a connect request came from.
#include <cstdint>

enum VPNState : int {
    CONNECTING = 0,
    CONNECTED = 1,
    RECONNECTING = 2,
    DISCONNECTING = 3,
    DISCONNECTED = 4,
    PAUSING = 5,
    PAUSED = 6,
    SSOPOLLING = 8,
    UNKNOWN = -1,
};

// The same flag values as the agent's sub-state.
enum VPNSubState : int {
    VPNSS_NORMAL = 0,
    VPNSS_INDEFINITE_DELAY = 0x1,
    VPNSS_SESSION_EXPIRING = 0x2,
    VPNSS_MT_DISCONNECTED_DISABLED = 0x4,
    VPNSS_MT_DISCONNECTED_TRUSTED_NW = 0x8,
    VPNSS_MT_DISCONNECTED_USER_TUNNEL_ACTIVE = 0x10,
    VPNSS_MT_DISCONNECTED_LAUNCH_FAILED = 0x20,
    VPNSS_MT_DISCONNECTED_CONNECT_FAILED = 0x40,
    VPNSS_MT_DISCONNECTED_BAD_VPN_CONFIG = 0x80,
    VPNSS_MT_DISCONNECTED_SW_UP_PENDING = 0x100,
    VPNSS_MTU_ADJUSTMENT_PENDING = 0x200,
};

enum MessageType : int32_t {
    MsgType_Error = 0,
    MsgType_Alert = 1,
    MsgType_Warn = 2,
    MsgType_Info = 3,
    MsgType_Status = 4,
    MsgType_UrlError = 5,
    MsgType_Announcement = 6,
    MsgType_Ephemeral_Alert = 7,
};

enum WMHint : int {
    MINIMIZE = 0,
    OPEN = 1,
    QUIT = 2,
    REFRESHHOSTNAMES = 3,
    REFRESHPREFS = 4,
    SHOWCONNECTING = 5,
    CLOSECREDENTIALPOPUP = 6,
};

enum WMHintReason : int {
    SECONDGUISTART = 0,
    PROXYREQUEST = 1,
    SERVICEFAILURE = 2,
    DISCONNECT = 3,
    SERVICESTOPPED = 4,
    CONNECT = 5,
    REASONUNKNOWN = 6,
};

// Bits of the client's operating-mode set.
enum OperatingMode : uint32_t {
    FIPS = 0x1,
    StartBeforeLogon = 0x2,
    GUI = 0x4,
    TrustedNetworkDetection = 0x8,
    AlwaysOnVpn = 0x10,
    NetworkIssue = 0x20,
    Quarantined = 0x40,
    AutomaticHeadendSelection = 0x80,
    DisconnectAllowed = 0x100,
    VPNDisabled = 0x200,
    SCEPMode = 0x400,
    OnTrustedNetwork = 0x800,
    ManualHostInputAllowed = 0x1000,
    ErrorSuppressed = 0x2000,
    StrictMode = 0x4000,
    CLI = 0x8000,
    Management = 0x10000,
};

enum ConnectOrigin : unsigned int {
    CO_AGENT = 0,
    CO_AUTO_CONNECT_ON_START = 1,
    CO_USER = 2,
    CO_MGMT_CLIENT = 3,
    CO_UNKNOWN = 4,
};

// The requests an application makes that the library reports the end of,
// each exactly once (RequestEndCB), after every state and notice the request
// produced.
#define VPN_REQUEST_KINDS(X) \
    X(RequestKind_Connect, 0)   /* connect: a tunnel to a gateway */ \
    X(RequestKind_GroupList, 1) /* the gateway's group list; nothing submitted, no tunnel */ \
    X(RequestKind_Disconnect, 2) \
    X(RequestKind_State, 3)     /* the agent's current state */ \
    X(RequestKind_Stats, 4)     /* the tunnel's statistics */

enum RequestKind : int {
#define VPN_REQUEST_KIND_VALUE(name, value) name = value,
    VPN_REQUEST_KINDS(VPN_REQUEST_KIND_VALUE)
#undef VPN_REQUEST_KIND_VALUE
};

// How a request ended.
#define VPN_REQUEST_OUTCOMES(X) \
    X(RequestOutcome_Done, 0)             /* a connect's tunnel is up; the other requests did their part */ \
    X(RequestOutcome_NothingToDo, 1)      /* a disconnect or statistics request found no tunnel */ \
    X(RequestOutcome_Failed, 2)           /* the notices before it say why, or the reason does */ \
    X(RequestOutcome_Cancelled, 3)        /* the application cancelled it */ \
    X(RequestOutcome_AgentLost, 4)        /* the link to the VPN service went away */ \
    X(RequestOutcome_AgentTerminating, 5) /* the VPN service announced it is ending */

enum RequestOutcome : int {
#define VPN_REQUEST_OUTCOME_VALUE(name, value) name = value,
    VPN_REQUEST_OUTCOMES(VPN_REQUEST_OUTCOME_VALUE)
#undef VPN_REQUEST_OUTCOME_VALUE
};

// The names of the values, for logs; "unknown" for any other value.
const char* RequestKindName(RequestKind kind);
const char* RequestOutcomeName(RequestOutcome outcome);

// The last error reported to the application.
enum VPNError : int {
    VPNSuccess = 0,
    VPNError_Generic_FatalError = 1,
    VPNError_Connection_Error = 100,
    VPNError_Connection_InvalidGroupURL = 101,
    VPNError_Network_Error = 200,
    VPNError_Authentication_Error = 300,
    VPNError_Authentication_KPX_Terminate = 301,
    VPNError_ClientCertificate_UnknownError = 400,
    VPNError_ClientCertificate_Missing = 401,
    VPNError_ClientCertificate_Expired = 402,
    VPNError_ClientCertificate_NotYetValid = 403,
    VPNError_ServerCertificate_UnknownError = 500,
    VPNError_ServerCertificate_Expired = 501,
    VPNError_ServerCertificate_NotYetValid = 502,
};

// Which kind of application attaches.
enum ClientType : int {
    ClientType_GUI = 0,
    ClientType_GUI_SBL = 1,
    ClientType_CLI = 2,
    ClientType_MGMT = 3,
};
