#pragma once
// Enumerations shared by the log front end, its sink and its callers.

namespace Logging {

// syslog severities
enum Severity : int {
    SEV_Emergency = 0,
    SEV_Alert = 1,
    SEV_Critical = 2,
    SEV_Error = 3,
    SEV_Warning = 4,
    SEV_Notice = 5,
    SEV_Informational = 6,
    SEV_Debug = 7,
};

// The character codes of E, W, I and T.
enum DebugImportance : int {
    DBG_Error = 69,
    DBG_Warning = 87,
    DBG_Informational = 73,
    DBG_Trace = 84,
};

// Numbered log messages; the ids and their table are in LoggingMessages.h.
enum MessageID : int;

}  // namespace Logging

enum CUST_LOG_LEVEL : int {
    CUST_LOG_LEVEL_0 = 0,
    CUST_LOG_LEVEL_1 = 1,
    CUST_LOG_LEVEL_2 = 2,
    CUST_LOG_LEVEL_3 = 3,
};

enum CUST_LOG_COMPONENT : int {
    CLC_UNKNOWN = 0,
    CLC_VPN_IPSEC_IKEV2 = 1,
    CLC_VPN_PLINT = 2,
    CLC_VPN_DTLS_MTU = 3,
    CLC_VPN_ANDROID_ANI = 4,
    CLC_VPN_PBR = 5,
    CLC_BRENNICK_ANDROID = 6,
    CLC_VPN_NETWORK_ENV = 7,
    CLC_VPN_CURL = 8,
    CLC_VPN_SAML = 9,
    CLC_VPN_STATE = 10,
    CLC_WEB_HELPER = 11,
    CLC_QV_LOCAL_POLICY = 12,
    CLC_VPN_API = 13,
    CLC_VPN_PACKET_HOST_BOUND = 14,
    CLC_VPN_PACKET_NETWORK_BOUND = 15,
    CLC_QV_PROFILES = 16,
    CLC_SHARED_ACCESS_LOCK = 17,
    CLC_VPN_PROXY = 18,
};

using Logging::DBG_Error;
using Logging::DBG_Informational;
using Logging::DBG_Trace;
using Logging::DBG_Warning;
