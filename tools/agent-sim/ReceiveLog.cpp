/*
 * Records what the simulator sees on its connections as JSON records in a file. An event, a
 * received frame, a frame that was sent or the end of a connection's reading is built as a
 * property tree and passed to write, which numbers it and flushes it. For received frames a table
 * chosen by message id names the attributes and says how much of a value may be shown; secrets
 * appear only as a length and the index of the expected secret they equal. open must succeed
 * first, since write drops records while there is no file. Nothing here takes a lock, so calls on
 * one log must not overlap.
 */
#include "ReceiveLog.h"

#include "JsonPropertyTree.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <openssl/crypto.h>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "Common/TLV/CApiCommandTlv.h"
#include "Common/TLV/CDnldrArgsTlv.h"
#include "Common/TLV/CIPCTLV.h"
#include "Common/TLV/CIpcClosingTlv.h"
#include "Common/TLV/CKeyExchangeTLV.h"
#include "Common/TLV/CLocalLAN.h"
#include "Common/TLV/CMessageTypeBitmapTlv.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "Common/TLV/CPreferenceUpdateTlv.h"
#include "Common/TLV/CProxyAuthentication.h"
#include "Common/TLV/CStartParameters.h"
#include "Common/TLV/CStateTlv.h"
#include "Common/TLV/UserAuthenticationTlv.h"
#include "Common/TLV/SCEPTlv.h"
#include "CommonCrypt/CDataCrypt.h"

namespace agentsim {

namespace pt = boost::property_tree;

namespace {

// Chooses how decodeAttributes shows an attribute that carries a length. An attribute that arrives
// as a basic value in an unprotected message is written as a number before the kind is looked at.
// A new kind needs its own case in the switch there, which has no default.
enum class Kind {
    U32,        // 32-bit unsigned, host order
    I32,        // 32-bit signed
    Basic,      // 16-bit basic value
    Flag,       // one byte
    Str,        // text and NUL
    Secret,     // text that must not be shown
    Key,        // key material: length only
    Bytes,      // length only
    Protected,  // a protected value: length, whether it decrypts, which secret it is
    I64,        // 64-bit signed
    Status64,   // 64-bit status code, in hexadecimal
    Hex,        // bytes in hexadecimal (encoded names: no secret)
};

// One row of a table: the attribute type as it stands in the frame, the key it gets in the record,
// and how its value is shown. Types are only meaningful within one table, because the same number
// can stand for something else in another message.
struct AttrSpec {
    unsigned short type;
    const char* name;
    Kind kind;
};

// Searched from the front, so with two rows of the same type the first one wins. Row order has no
// other effect: attributes are recorded in the order of the frame.
typedef std::vector<AttrSpec> AttrTable;

// The token is a Secret here, so the record tells which expected token a client sent without
// showing it.
const AttrTable kBitmapAttrs = {
    {CMessageTypeBitmapTlv::TYPE_MESSAGE_TYPE_BITMAP, "bitmap", Kind::U32},
    {CMessageTypeBitmapTlv::TYPE_APPLICATION_NAME, "applicationName", Kind::Str},
    {CMessageTypeBitmapTlv::TYPE_NOTIFICATION_FLAG, "notification", Kind::Basic},
    {CMessageTypeBitmapTlv::TYPE_PID, "pid", Kind::I32},
    {CMessageTypeBitmapTlv::TYPE_APP_OPERATING_MODE, "operatingMode", Kind::U32},
    {CMessageTypeBitmapTlv::TYPE_ACTIVE_CLIENT_POLICY, "activeClientPolicy", Kind::U32},
    {CMessageTypeBitmapTlv::TYPE_NUM_SAME_APP_REGISTRATION, "sameNameCount", Kind::U32},
    {CMessageTypeBitmapTlv::TYPE_TOKEN, "token", Kind::Secret},
};

// Credentials come in two forms: sgCookie and proxyPassword are compared as they arrive, while the
// proxyEn values are first decrypted and then compared. Give a new credential one of these two
// kinds, because Str would write it to the log in clear.
const AttrTable kStartParamsAttrs = {
    {CStartParameters::TYPE_SG_URL, "sgUrl", Kind::Str},
    {CStartParameters::TYPE_SG_COOKIE, "sgCookie", Kind::Secret},
    {CStartParameters::TYPE_INITIATOR_PID, "initiatorPid", Kind::I32},
    {CStartParameters::TYPE_GUI_FILE_PATH, "guiFilePath", Kind::Str},
    {CStartParameters::TYPE_GUI_CMD_LINE, "guiCmdLine", Kind::Str},
    // Whole, terminator included: which bytes a desktop travels as matters.
    {CStartParameters::TYPE_GUI_DESKTOP, "guiDesktop", Kind::Hex},
    {CStartParameters::TYPE_PRIMARY_SG_IPADDR, "primarySgAddr", Kind::Str},
    {CStartParameters::TYPE_CFG_COOKIE_PROTOCOL, "cfgProtocol", Kind::Str},
    {CStartParameters::TYPE_CFG_COOKIE_MODULES, "cfgModules", Kind::Str},
    {CStartParameters::TYPE_CFG_COOKIE_CLIENT_CERT_TP, "cfgClientCertThumbprint", Kind::Str},
    {CStartParameters::TYPE_CFG_COOKIE_SERVER_CERT_TP, "cfgServerCertThumbprint", Kind::Str},
    {CStartParameters::TYPE_INVOKED_BY_CODE, "invokedBy", Kind::U32},
    {CStartParameters::TYPE_PROFILE_NAME, "profileName", Kind::Str},
    {CStartParameters::TYPE_WAIT_FOR_GUI_LAUNCH, "waitForGui", Kind::Basic},
    {CStartParameters::TYPE_INVOKED_BY_CODE_STR, "invokedByText", Kind::Str},
    // An environment may hold anything; only its size is shown.
    {CStartParameters::TYPE_GUI_ENV_STRING, "guiEnv", Kind::Bytes},
    {CStartParameters::TYPE_VPN_PROTOCOL_TYPE, "vpnType", Kind::Basic},
    {CStartParameters::TYPE_AUTH_METHOD, "authMethod", Kind::Basic},
    {CStartParameters::TYPE_IKE_IDENTITY, "ikeIdentity", Kind::Str},
    {CStartParameters::TYPE_DETERMINE_PROXY, "determineProxy", Kind::Basic},
    {CStartParameters::TYPE_PROXY_STRING, "proxyString", Kind::Str},
    {CStartParameters::TYPE_PROXY_HOST, "proxyHost", Kind::Str},
    {CStartParameters::TYPE_PROXY_PORT, "proxyPort", Kind::Str},
    {CStartParameters::TYPE_PROXY_TYPE, "proxyType", Kind::Basic},
    {CStartParameters::TYPE_PROXY_REALM, "proxyRealm", Kind::Str},
    {CStartParameters::TYPE_PROXY_MESSAGE, "proxyMessage", Kind::Str},
    {CStartParameters::TYPE_PROXY_USER, "proxyUser", Kind::Str},
    {CStartParameters::TYPE_PROXY_PSWD, "proxyPassword", Kind::Secret},
    {CStartParameters::TYPE_PROXY_AUTHORITY, "proxyAuthority", Kind::Str},
    {CStartParameters::TYPE_PROXY_EN_USER, "proxyEnUser", Kind::Protected},
    {CStartParameters::TYPE_PROXY_EN_PSWD, "proxyEnPassword", Kind::Protected},
    {CStartParameters::TYPE_PROXY_EN_AUTHORITY, "proxyEnAuthority", Kind::Protected},
    {CStartParameters::TYPE_IS_SMART_CARD, "smartCard", Kind::Basic},
    {CStartParameters::TYPE_SECONDARY_SG_IPADDR, "secondarySgAddr", Kind::Str},
    {CStartParameters::TLV_TYPE_CERTINFO, "certificateInfo", Kind::Bytes},
    {CStartParameters::TLV_TYPE_AGGAUTHCERTINFO, "aggAuthCertificateInfo", Kind::Bytes},
    {CStartParameters::TYPE_SG_FRIENDLY_HOST_NAME, "sgFriendlyHostName", Kind::Str},
    {CStartParameters::TYPE_EXTERNAL_SSO_LOGOUT_URL, "externalSsoLogoutUrl", Kind::Str},
};

// The three en values are decrypted on their own by describeProtected, as the message around them
// is read without protection. The remaining values are shown as text.
const AttrTable kProxyAuthAttrs = {
    {CProxyAuthentication::TYPE_SERVER_NAME, "serverName", Kind::Str},
    {CProxyAuthentication::TYPE_REALM, "realm", Kind::Str},
    {CProxyAuthentication::TYPE_SCHEME, "scheme", Kind::Str},
    {CProxyAuthentication::TYPE_EN_PRINCIPAL, "enPrincipal", Kind::Protected},
    {CProxyAuthentication::TYPE_EN_PASSWORD, "enPassword", Kind::Protected},
    {CProxyAuthentication::TYPE_EN_AUTHORITY, "enAuthority", Kind::Protected},
    {CProxyAuthentication::TYPE_ERROR_MESSAGE, "errorMessage", Kind::Str},
    {CProxyAuthentication::TYPE_SG_DOMAIN_NAME, "sgDomainName", Kind::Str},
};

const AttrTable kLocalLanAttrs = {{CLocalLAN::TYPE_LOCAL_LAN_FLAG, "localLan", Kind::Basic}};

const AttrTable kClosingAttrs = {{CIpcClosingTlv::TYPE_EXIT_STATUS, "exitStatus", Kind::I32}};

// The two Flag rows expect a value of exactly one byte. The U32 rows expect four, and a value of
// another size is shown by its length instead of a wrong number.
const AttrTable kStateAttrs = {
    {CStateTlv::TYPE_SESSION_STATE, "sessionState", Kind::U32},
    {CStateTlv::TYPE_TUNNEL_COUNT, "tunnelCount", Kind::U32},
    {CStateTlv::TYPE_ACTIVE_TUNNEL_INDEX, "activeTunnel", Kind::U32},
    {CStateTlv::TYPE_TUNNEL_STATE, "tunnelState", Kind::U32},
    {CStateTlv::TYPE_TUNNEL_PROTOCOL_VERSION, "tunnelProtocol", Kind::U32},
    {CStateTlv::TYPE_TUNNEL_PROTOCOL_CIPHER, "tunnelCipher", Kind::U32},
    {CStateTlv::TYPE_TUNNEL_COMPR_ALGORITHM, "tunnelCompression", Kind::U32},
    {CStateTlv::TYPE_AGGREGATE_TUNNEL_STATE, "aggregateState", Kind::U32},
    {CStateTlv::TYPE_NETENV_STATE, "netEnv", Kind::U32},
    {CStateTlv::TYPE_NETCTRL_STATE, "netCtrl", Kind::U32},
    {CStateTlv::TYPE_NETWORK_TYPE, "netType", Kind::U32},
    {CStateTlv::TYPE_QMU_STATUS, "qmuStatus", Kind::U32},
    {CStateTlv::TYPE_QMU_HOST_ADDR, "qmuHostAddr", Kind::Str},
    {CStateTlv::TYPE_SESSION_SUBSTATE, "subState", Kind::U32},
    {CStateTlv::TYPE_MGMT_TUN_SESSION_STATE, "mgmtState", Kind::U32},
    {CStateTlv::TYPE_MGMT_TUN_SESSION_SUBSTATE, "mgmtSubState", Kind::U32},
    {CStateTlv::TYPE_USER_TUNNEL_STATE_ONLY, "userTunnelStateOnly", Kind::Flag},
    {CStateTlv::TYPE_MGMT_TUN_SG_HOST_NAME, "mgmtSgHostName", Kind::Str},
    {CStateTlv::TYPE_QV_BROWSER_FOR_CP_REMEDIATION, "browserForCaptivePortal", Kind::Flag},
};

// When a frame repeats an attribute, as in a list of preferences, occurrenceKey keeps the entries
// apart: preferenceId, then preferenceId#1, then preferenceId#2. The n-th id belongs with the n-th
// value only if the sender wrote both for each preference.
const AttrTable kPreferenceAttrs = {
    {CPreferenceUpdateTlv::TYPE_PREFERENCE_COUNT, "preferenceCount", Kind::U32},
    {CPreferenceUpdateTlv::TYPE_PREFERENCE_ID, "preferenceId", Kind::U32},
    {CPreferenceUpdateTlv::TYPE_PREFERENCE_VALUE, "preferenceValue", Kind::Str},
    {CPreferenceUpdateTlv::TYPE_AUTO_PREFERENCE_COUNT, "autoPreferenceCount", Kind::U32},
    {CPreferenceUpdateTlv::TYPE_AUTO_PREFERENCE_ID, "autoPreferenceId", Kind::U32},
    {CPreferenceUpdateTlv::TYPE_AUTO_PREFERENCE_VALUE, "autoPreferenceValue", Kind::Str},
    {CPreferenceUpdateTlv::TYPE_PROFILE_NAME, "profileName", Kind::Str},
};

// The name travels encoded and is shown in hexadecimal, so a test can compare its exact bytes.
// Both caPass and p12Cookie are matched against the expected secrets, and p12Data is reduced to
// its length.
const AttrTable kScepAttrs = {
    {SCEPTlv::TYPE_MESSAGE_TYPE, "scepKind", Kind::Basic},
    {SCEPTlv::TYPE_SCEP_STATUS, "scepStatus", Kind::Status64},
    {SCEPTlv::TYPE_INFO_REQUESTED, "infoRequested", Kind::Basic},
    {SCEPTlv::TYPE_PROFILE_NAME, "profileName", Kind::Str},
    {SCEPTlv::TYPE_SGHOST, "sgHost", Kind::Str},
    {SCEPTlv::TYPE_NOTIFICATION, "notification", Kind::Basic},
    {SCEPTlv::TYPE_DISTNAME, "distName", Kind::Hex},
    {SCEPTlv::TYPE_CAPASS, "caPass", Kind::Secret},
    {SCEPTlv::TYPE_P12DATA, "p12Data", Kind::Bytes},
    {SCEPTlv::TYPE_P12COOKIE, "p12Cookie", Kind::Secret},
    {SCEPTlv::TYPE_CERTTHUMBPRINT, "certThumbprint", Kind::Str},
    {SCEPTlv::TYPE_CERTEXPIRY, "certExpiry", Kind::I64},
    {SCEPTlv::TYPE_CERTACCESSCONTROL, "accessControl", Kind::I32},
};
// Shared by the three API command messages that tableFor lists. Several parameters in one frame
// become parameter, parameter#1 and so on, in the order they were sent.
const AttrTable kApiCommandAttrs = {{CApiCommandTlv::TYPE_STRING_PARAM, "parameter", Kind::Str}};

// Shared by six message ids, so a row added here takes effect for all of them. The two single
// sign-on tokens are Secret and the two public keys show their length only.
const AttrTable kPreTunnelAttrs = {
    {CNotifyAgentPreTunnelTlv::TYPE_HOST_ADDRESS, "hostAddress", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_HOST_PROTOCOL, "hostProtocol", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_UI_PROCESS_PID, "uiPid", Kind::I32},
    {CNotifyAgentPreTunnelTlv::TYPE_CONNECT_CONTINUE, "connectContinue", Kind::Flag},
    {CNotifyAgentPreTunnelTlv::TYPE_PROFILE_NAME, "profileName", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_PRIMARY_HOST_IP_ADDRESS, "primaryAddress", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_SECONDARY_HOST_IP_ADDRESS, "secondaryAddress", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_CONNECT_STOP_REASON, "stopReason", Kind::I32},
    {CNotifyAgentPreTunnelTlv::TYPE_DETERMINE_PROXY, "determineProxy", Kind::Flag},
    {CNotifyAgentPreTunnelTlv::TYPE_PROXY_SERVERS_LIST, "proxyServers", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_PROXY_BYPASS, "proxyBypass", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_PROXY_SETTING_TYPE, "proxySettingType", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_PROXY_STRING, "proxyString", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON, "hostRequiresProxy", Kind::Flag},
    {CNotifyAgentPreTunnelTlv::TYPE_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON, "hostMightRequireProxy", Kind::Flag},
    {CNotifyAgentPreTunnelTlv::TYPE_DEVICE_UNIQUE_ID, "deviceUniqueId", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_PLATFORM_VERSION, "platformVersion", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_DEVICE_TYPE, "deviceType", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_MAC_ADDRESSES, "macAddresses", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_DEVICE_NAME, "deviceName", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_DEVICE_GLOBAL_UNIQUE_ID, "deviceGlobalUniqueId", Kind::Str},
    {CNotifyAgentPreTunnelTlv::TYPE_VPN_TUNNEL_SCOPE, "tunnelScope", Kind::I32},
    {CNotifyAgentPreTunnelTlv::TYPE_PLINT_PUBLIC_KEY, "plintPublicKey", Kind::Key},
    {CNotifyAgentPreTunnelTlv::TYPE_PLINT_DH_PUBLIC_KEY, "plintDhPublicKey", Kind::Key},
    {CNotifyAgentPreTunnelTlv::TYPE_ENCODED_SSO_TOKEN, "encodedSsoToken", Kind::Secret},
    {CNotifyAgentPreTunnelTlv::TYPE_DECODED_SSO_TOKEN, "decodedSsoToken", Kind::Secret},
};

// The configuration and the certificate descriptions show only their size, while the session
// token, session id, cookie and proxy password are matched as secrets. The remaining texts, such
// as addresses and hashes, are written in clear.
const AttrTable kDnldrArgsAttrs = {
    {CDnldrArgsTlv::TYPE_CONFIG_XML, "configXml", Kind::Bytes},
    {CDnldrArgsTlv::TYPE_SESSION_TOKEN, "sessionToken", Kind::Secret},
    {CDnldrArgsTlv::TYPE_SESSION_ID, "sessionId", Kind::Secret},
    {CDnldrArgsTlv::TYPE_GATEWAY_URL, "gatewayUrl", Kind::Str},
    {CDnldrArgsTlv::TYPE_CFG_COOKIE, "cfgCookie", Kind::Secret},
    {CDnldrArgsTlv::TYPE_CONNECTION_TYPE, "connectionType", Kind::U32},
    {CDnldrArgsTlv::TYPE_TUNNEL_STATE, "tunnelState", Kind::U32},
    {CDnldrArgsTlv::TYPE_PROXY_HOST, "proxyHost", Kind::Str},
    {CDnldrArgsTlv::TYPE_PROXY_USER, "proxyUser", Kind::Str},
    {CDnldrArgsTlv::TYPE_PROXY_PASSWORD, "proxyPassword", Kind::Secret},
    {CDnldrArgsTlv::TYPE_CERTIFICATE_INFO, "certificateInfo", Kind::Bytes},
    {CDnldrArgsTlv::TYPE_AGGAUTH_CERTIFICATE_INFO, "aggAuthCertificateInfo", Kind::Bytes},
    {CDnldrArgsTlv::TYPE_BASE_URI, "baseUri", Kind::Str},
    {CDnldrArgsTlv::TYPE_SERVER_CERT_HASH, "serverCertHash", Kind::Str},
    {CDnldrArgsTlv::TYPE_OPTIONAL_MODULES, "optionalModules", Kind::Str},
    {CDnldrArgsTlv::TYPE_PROFILE_URI, "profileUri", Kind::Str},
    {CDnldrArgsTlv::TYPE_PROFILE_HASH, "profileHash", Kind::Str},
    {CDnldrArgsTlv::TYPE_L10N_URI, "l10nUri", Kind::Str},
    {CDnldrArgsTlv::TYPE_OPERATING_MODE, "operatingMode", Kind::U32},
    {CDnldrArgsTlv::TYPE_DETERMINE_PROXY, "determineProxy", Kind::Basic},
    {CDnldrArgsTlv::TYPE_PROXY_STRING, "proxyString", Kind::Str},
    {CDnldrArgsTlv::TYPE_GATEWAY_PRIMARY_IP_ADDRESS, "gatewayPrimaryAddress", Kind::Str},
    {CDnldrArgsTlv::TYPE_GATEWAY_SECONDARY_IP_ADDRESS, "gatewaySecondaryAddress", Kind::Str},
    {CDnldrArgsTlv::TYPE_SG_FRIENDLY_HOST_NAME, "friendlyHostName", Kind::Str},
    {CDnldrArgsTlv::TYPE_EXTERNAL_SSO_LOGOUT_URL, "externalSsoLogoutUrl", Kind::Str},
    {CDnldrArgsTlv::TYPE_ALTERNATIVE_PROFILE_NAME, "alternativeProfileName", Kind::Str},
};

// Neither key is written out: both are reduced to a length, which is enough to check that a key of
// the expected size was sent.
const AttrTable kKeyExchangeAttrs = {
    {CKeyExchangeTLV::TYPE_PUBLIC_KEY, "publicKey", Kind::Key},
    {CKeyExchangeTLV::TYPE_ENCRYPTED_KEY, "encryptedKey", Kind::Key},
    {CKeyExchangeTLV::TYPE_VPN_TUNNEL_SCOPE, "tunnelScope", Kind::Basic},
};

// The type is a plain number here, not a named constant as in the other tables, so the compiler
// will not notice if the numbering of this message changes.
const AttrTable kNotifyAgentAttrs = {{2, "scepHostUrl", Kind::Str}};

// Indexed by message id, so the order must follow the id values exactly; a name put in the wrong
// place shifts those after it. With more names than MESSAGE_ID_MAX this does not compile, but with
// fewer the last entries are null pointers, which MessageIdName would hand out. Add a name
// together with each new id.
const char* const kIdNames[MESSAGE_ID_MAX] = {
    "MESSAGE_TYPE_BITMAP", "STARTPARMS", "LAUNCH_CLIENT_APP", "ACK_AGENT_PRETUNNEL_RESULT", "STATISTICS",
    "USER_MESSAGE", "PROXYAUTH", "LOCALLAN", "TERMINATE", "ACK_DOWNLOADERRESULT", "CMD_RESETSTATS",
    "CMD_DISCONNECT", "ACK_DEPOT_INCAPABLE", "IPC_CLOSING", "CERTIFICATE_AUTH", "STATE", "SESSION_INFO",
    "PREFERENCE_UPDATE", "ACK_AGENT_PREFUPDT_RESULT", "CONNECTIFCDATA", "API_CMD_INITIATE_CONNECT",
    "NAPT_CONNECT_FAILURE", "API_CMD_HOST_SELECTION", "NAPT_CONNECT_HOST", "USER_AUTHENTICATION",
    "REQUEST_DNLDR_ARGS", "DOWNLOADER_ARGS", "SCEP", "REDIRECT", "KEY_EXCHANGE", "CONNECT_FAILURE",
    "NAAT_SCEP_INITIATE", "NAPT_CONNECT_CANCELED", "DOWNLOADER_PROGRESS", "API_CMD_WARN_CERT_EXPIRY",
    "RETIRED_001", "RETIRED_002", "NAPT_LOCAL_POLICY_UPDATE", "REQUEST_DNLDR_ARGS_MGMT", "DOWNLOADER_PROMPT",
    "DOWNLOADER_PROMPT_RESPONSE", "MINOR_DOWNLOADER_OP_REQUEST", "MINOR_DOWNLOADER_OP_RESPONSE",
    "NAPT_EXTERNAL_SSO_TOKEN", "NAPT_SERVER_CERT_ACCEPTABLE", "EVENT_NOTIFICATION",
};

// The attribute table of a message id; null for messages shown generically.
const AttrTable* tableFor(unsigned int id)
{
    switch (id) {
    case MESSAGE_ID_MESSAGE_TYPE_BITMAP:
        return &kBitmapAttrs;
    case MESSAGE_ID_STARTPARMS:
        return &kStartParamsAttrs;
    case MESSAGE_ID_PROXYAUTH:
        return &kProxyAuthAttrs;
    case MESSAGE_ID_LOCALLAN:
        return &kLocalLanAttrs;
    case MESSAGE_ID_IPC_CLOSING:
        return &kClosingAttrs;
    case MESSAGE_ID_STATE:
        return &kStateAttrs;
    case MESSAGE_ID_PREFERENCE_UPDATE:
        return &kPreferenceAttrs;
    case MESSAGE_ID_API_CMD_INITIATE_CONNECT:
    case MESSAGE_ID_API_CMD_HOST_SELECTION:
    case MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY:
        return &kApiCommandAttrs;
    case MESSAGE_ID_NAPT_CONNECT_FAILURE:
    case MESSAGE_ID_NAPT_CONNECT_HOST:
    case MESSAGE_ID_NAPT_CONNECT_CANCELED:
    case MESSAGE_ID_NAPT_LOCAL_POLICY_UPDATE:
    case MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN:
    case MESSAGE_ID_NAPT_SERVER_CERT_ACCEPTABLE:
        return &kPreTunnelAttrs;
    case MESSAGE_ID_DOWNLOADER_ARGS:
        return &kDnldrArgsAttrs;
    case MESSAGE_ID_KEY_EXCHANGE:
        return &kKeyExchangeAttrs;
    case MESSAGE_ID_NAAT_SCEP_INITIATE:
        return &kNotifyAgentAttrs;
    case MESSAGE_ID_SCEP:
        return &kScepAttrs;
    // Without a table, attributes still get recorded: decodeAttributes names them by type, such as
    // attr5, and shows a number for a basic value and a length for anything else. User
    // authentication also ends here, but its values take the protected branch.
    default:
        return nullptr;
    }
}

// Messages whose every value travels protected.
bool isProtectedMessage(unsigned int id) { return id == MESSAGE_ID_USER_AUTHENTICATION; }

// Printable ASCII stays; any other byte is shown as \xNN, so the file is
// always plain ASCII JSON.
std::string printable(const unsigned char* pBytes, size_t length)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = pBytes[i];
        // The range leaves out the control characters below 0x20 and also 0x7F. A line feed, 0x0A,
        // becomes \x0a: the high half 0 gives the first digit and the low half 10 gives the
        // second. A two-byte UTF-8 character comes out as two such groups.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// The text of a string attribute: its bytes up to the first NUL.
std::string textOf(const std::vector<unsigned char>& value)
{
    size_t length = 0;
    // The size is tested before the byte is read, so a value sent without a NUL is shown whole and
    // an empty one gives an empty text. Bytes behind the first NUL are not shown.
    while (length < value.size() && value[length] != 0) {
        ++length;
    }
    return printable(value.data(), length);
}

// Reads a number only if the value has exactly the size of T; otherwise it returns false and
// leaves out untouched, and the caller falls back to the length. A four-byte value read as int64_t
// fails, for example, rather than being widened. The bytes are taken in host order, and memcpy
// avoids any demand on the alignment of the buffer.
template <class T>
bool fixedOf(const std::vector<unsigned char>& value, T& out)
{
    if (value.size() != sizeof(T)) {
        return false;
    }
    std::memcpy(&out, value.data(), sizeof(T));
    return true;
}

// Used for values that must not be shown, and also as the fallback for those that do not have the
// size their kind calls for. An empty value gives "length 0".
std::string lengthOnly(size_t length) { return "length " + std::to_string(length); }

// The key under which the occurrence-th attribute of a name is recorded.
std::string occurrenceKey(std::map<std::string, unsigned int>& seen, const std::string& name)
{
    // The map creates a missing counter as 0, and the old count is taken before it goes up. A name
    // seen three times therefore gives name, name#1 and name#2. The keys must differ because put
    // replaces an existing entry, which would lose the earlier attribute.
    const unsigned int n = seen[name]++;
    return n == 0 ? name : name + "#" + std::to_string(n);
}

}  // namespace

// The id comes from the peer's frame, so it is checked before it indexes the table. Since it is
// unsigned, the upper bound is the only one needed.
const char* MessageIdName(unsigned int id) { return id < MESSAGE_ID_MAX ? kIdNames[id] : "UNKNOWN"; }

// Formats a status as upper-case hexadecimal without leading zeros, so 10 becomes 0xA. With a
// 64-bit unsigned long the longest text is 2 + 16 characters and the NUL, 19 bytes in all, which
// fits the buffer. A negative status shows its two's-complement bits.
std::string StatusText(STATUSCODE status)
{
    char text[24];
    snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(status));
    return text;
}

ReceiveLog::~ReceiveLog()
{
    // The pointer stays null if open was not called or failed. Closing the stream also closes the
    // descriptor it took over in open.
    if (m_file != nullptr) {
        fclose(m_file);
    }
}

// Creates or empties the log and returns false with a text in error if that fails, leaving m_file
// null so that later records are dropped.
bool ReceiveLog::open(const std::string& path, std::string& error)
{
    // Going through a descriptor allows what fopen has no portable mode for: access for the owner
    // only from the moment the file is created, and no inheritance by programs started later. The
    // mode counts only on creation; a file that already exists is emptied but keeps its
    // permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::string("cannot create ") + path + ": " + std::strerror(errno);
        return false;
    }
    m_file = fdopen(fd, "w");
    if (m_file == nullptr) {
        // The message is built before the descriptor is closed, because close may change errno.
        // Closing is needed here since fdopen takes the descriptor over only when it succeeds.
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true;
}

// The single way into the file for all record types. It reads the record's fields without changing
// them.
void ReceiveLog::write(pt::ptree& record)
{
    if (m_file == nullptr) {
        return;
    }
    pt::ptree line;
    // The number goes in first so that it leads the line, and the record's fields follow in their
    // own order. It rises only for records that reach this point, so records dropped for want of a
    // file leave no gap.
    line.put("seq", ++m_seq);
    for (auto& field : record) {
        line.push_back(field);
    }
    std::ostringstream out;
    // Passing false turns off pretty-printing, so a record is not spread over several indented
    // lines. The property tree holds text, so numbers come out as quoted strings, and a reader of
    // the log has to expect "3" rather than 3.
    pt::write_json(out, line, false);
    fputs(out.str().c_str(), m_file);
    // Flushing after each record lets a test read it while the simulator still runs, and keeps it
    // if the process ends abruptly.
    fflush(m_file);
}

void ReceiveLog::event(const char* name, const std::vector<std::pair<std::string, std::string>>& fields)
{
    pt::ptree record;
    record.put("event", name);
    for (const auto& field : fields) {
        // With / as the path separator, a dot in a field name stays part of the name, where the
        // default separator would open a nested object. A / in the name does nest. A repeated name
        // replaces the earlier value, and a field called event would replace the event name.
        record.put(pt::ptree::path_type(field.first, '/'), field.second);
    }
    write(record);
}

namespace {

// Adds the fields that received and sent frames have in common, so that both can be compared by
// the same keys. The number is kept beside the name because several unknown ids would all read
// UNKNOWN.
void putHeader(pt::ptree& record, const CIpcMessage& rFrame)
{
    const unsigned int id = rFrame.m_uiMessageID;
    record.put("id", id);
    record.put("name", MessageIdName(id));
    record.put("type", static_cast<unsigned int>(rFrame.GetMessageType()));
    record.put("response", rFrame.IsResponse() ? "true" : "false");
    record.put("request", rFrame.m_uiRequestMsgId);
    const uint64_t routing = rFrame.m_pIpcResponseCB;
    // Only the class of the routing value is recorded: zero is none, all bits set is receive, and
    // anything else is callback. The value itself comes from the peer and would differ between
    // runs, which no test could compare.
    record.put("routing", routing == 0 ? "none" : (routing == ~static_cast<uint64_t>(0) ? "receive" : "callback"));
    record.put("returnIndex", static_cast<uint32_t>(rFrame.m_uiReturnIpcIndex));
}

}  // namespace

// Records a received frame with its decoded attributes. A frame whose attributes cannot be parsed
// is still recorded, with decodeError in attrs. If there are no attributes, attrs is an empty
// tree, which the JSON writer prints as an empty string and not as {}.
void ReceiveLog::frame(uint32_t client, const CIpcMessage& rFrame)
{
    pt::ptree record;
    record.put("event", "frame");
    record.put("client", client);
    putHeader(record, rFrame);
    record.add_child("attrs", decodeAttributes(rFrame));
    write(record);
}

void ReceiveLog::readEnded(uint32_t client, STATUSCODE status)
{
    pt::ptree record;
    record.put("event", "readEnded");
    record.put("client", client);
    record.put("status", StatusText(status));
    write(record);
}

// Records the header of a frame that goes out, without its attributes. The target is free text
// from the caller that tells where the frame went.
void ReceiveLog::sent(const CIpcMessage& rFrame, const char* target)
{
    pt::ptree record;
    record.put("event", "sent");
    record.put("target", target);
    putHeader(record, rFrame);
    write(record);
}

// Returns the position of the first expected secret equal to the value, as text, or none. The log
// can thus show which secret was sent without containing it. If the same secret is expected twice,
// the lower index is reported.
std::string ReceiveLog::matchSecret(const unsigned char* pBytes, unsigned int length) const
{
    unsigned int textLength = length;
    // Drops one closing NUL, so a text matches whether or not its terminator was sent: seven bytes
    // holding six letters and a NUL are compared as six. The length test comes first, so an empty
    // value is never read. A lone NUL counts as empty.
    if (textLength > 0 && pBytes[textLength - 1] == 0) {
        --textLength;
    }
    for (size_t i = 0; i < m_expectedSecrets.size(); ++i) {
        const std::string& secret = m_expectedSecrets[i];
        // An empty value may come without any bytes at all (a null pointer).
        if (secret.size() == textLength && (textLength == 0 || std::memcmp(secret.data(), pBytes, textLength) == 0)) {
            return std::to_string(i);
        }
    }
    return "none";
}

// The length is the one received, including any terminator, although the comparison leaves a final
// NUL out. A six-letter secret sent with its NUL therefore shows length 7 and can still match.
pt::ptree ReceiveLog::describeSecret(const unsigned char* pBytes, unsigned int length) const
{
    pt::ptree out;
    out.put("length", length);
    out.put("matches", matchSecret(pBytes, length));
    return out;
}

// Describes a value that was protected on its own within an otherwise readable message. The field
// length counts the protected bytes and plainLength the decrypted ones. A failure is recorded with
// its status instead of being passed on, so the rest of the frame is still decoded.
pt::ptree ReceiveLog::describeProtected(const unsigned char* pBytes, unsigned int length) const
{
    pt::ptree out;
    out.put("length", length);
    STATUSCODE status = 0;
    CDataCrypt crypt(status);
    unsigned char* pPlain = nullptr;
    unsigned int plainLength = 0;
    // The constructor reports through status, so decryption is tried only if the object was set
    // up. The check below then covers both failures.
    if (status == 0) {
        status = crypt.DecryptDataAlloc(pBytes, length, pPlain, plainLength);
    }
    if (status != 0) {
        out.put("decrypted", "false");
        out.put("status", StatusText(status));
        return out;
    }
    out.put("decrypted", "true");
    out.put("plainLength", plainLength);
    out.put("matches", matchSecret(pPlain, plainLength));
    // The comparison has to come before this line, as it reads the buffer that is released here.
    crypt.CryptMemFree(pPlain, true);
    return out;
}

// Turns the attributes of a frame into a tree, one entry per attribute in the order of the frame.
// Each is named from the table, read, and shown according to its kind. One that cannot be read
// gets an error text and the loop goes on.
pt::ptree ReceiveLog::decodeAttributes(const CIpcMessage& rFrame) const
{
    pt::ptree attrs;
    const unsigned int id = rFrame.m_uiMessageID;
    const bool wholeProtected = isProtectedMessage(id);
    STATUSCODE status = 0;
    // For a message that is protected as a whole, the parser is given a factory for the
    // decryption, so the reads below deliver plain values. Other messages get none, and their
    // protected attributes are decrypted singly by describeProtected.
    CIPCTLV message(status, rFrame, wholeProtected ? &CDataCrypt::CreateDataCrypt : nullptr);
    if (status != 0) {
        attrs.put("decodeError", StatusText(status));
        return attrs;
    }

    const AttrTable* pTable = tableFor(id);
    // Lives as long as this call, so the numbering of repeated names starts again with each frame.
    std::map<std::string, unsigned int> seen;
    const unsigned int count = message.GetAttributeCount();
    for (unsigned int handle = 0; handle < count; ++handle) {
        unsigned short type = 0;
        message.GetType(handle, type);
        const AttrSpec* pSpec = nullptr;
        if (pTable != nullptr) {
            for (const AttrSpec& spec : *pTable) {
                if (spec.type == type) {
                    pSpec = &spec;
                    break;
                }
            }
        }
        // The key is taken before the value is read, so an unreadable attribute uses up its number
        // too and those after it keep their true position.
        const std::string key = occurrenceKey(seen, pSpec != nullptr ? pSpec->name : "attr" + std::to_string(type));

        // A protected message skips this test, so all its values go through the read below. For
        // other messages the number is shown whatever the table says; a row's kind matters only
        // for attributes with a length.
        if (!wholeProtected && message.IsBasicValue(handle)) {
            unsigned short value = 0;
            message.GetAttribute(handle, type, value);
            attrs.put(pt::ptree::path_type(key, '/'), value);
            continue;
        }

        // Valued attributes are copied out (through the protection for a
        // protected message) and wiped after use.
        unsigned short length = 0;
        // The first call passes no buffer and only asks for the size, so the insufficient-buffer
        // status is the expected answer here. An attribute without bytes may succeed at once. Any
        // other status skips the second read and ends in the error entry.
        status = message.GetAttribute(handle, type, length, static_cast<unsigned char*>(nullptr));
        std::vector<unsigned char> value(length);
        if (status == TLV_ERROR_INSUFFICIENT_BUFFER || status == 0) {
            status = message.GetAttribute(handle, type, length, value.empty() ? nullptr : value.data());
        }
        // TLV_ERROR_NO_MORE_DATA is accepted together with 0, so a value read with that status is
        // recorded normally.
        if (status != 0 && status != TLV_ERROR_NO_MORE_DATA) {
            attrs.put(pt::ptree::path_type(key, '/'), "unreadable " + StatusText(status));
            continue;
        }
        // Cuts the buffer to the length the read reported. The exact size matters below, since
        // fixedOf and matchSecret both compare it, and a surplus byte would make a correct value
        // fail.
        value.resize(length);

        const pt::ptree::path_type path(key, '/');
        if (wholeProtected) {
            pt::ptree entry;
            // Reaching this point means the read through the protection worked, so the answer is
            // fixed. The field names are those of describeProtected, so tests can treat both forms
            // alike, though there is no length of the protected bytes here.
            entry.put("decrypted", "true");
            entry.put("plainLength", value.size());
            entry.put("matches", matchSecret(value.data(), static_cast<unsigned int>(value.size())));
            // A user-authentication kind and status are no secrets: their
            // values are shown.
            int64_t statusValue = 0;
            uint16_t kindValue = 0;
            // fixedOf is part of the condition, so a status that is not 8 bytes long, or a kind
            // that is not 2, matches no branch and shows only its length and match.
            if (id == MESSAGE_ID_USER_AUTHENTICATION && type == UserAuthenticationTlv::TLV_TYPE_STATUSCODE &&
                fixedOf(value, statusValue)) {
                entry.put("status", StatusText(static_cast<STATUSCODE>(statusValue)));
            } else if (id == MESSAGE_ID_USER_AUTHENTICATION && type == UserAuthenticationTlv::TLV_TYPE_USERAUTHTYPE &&
                       fixedOf(value, kindValue)) {
                entry.put("kind", kindValue);
            } else if (id == MESSAGE_ID_USER_AUTHENTICATION &&
                       (type == UserAuthenticationTlv::TLV_TYPE_HASH_DATA ||
                        type == UserAuthenticationTlv::TLV_TYPE_CERTINFO ||
                        type == UserAuthenticationTlv::TLV_TYPE_AGGAUTHCERTINFO)) {
                // A signature and a certificate's description are public:
                // shown whole, so a test can check them.
                static const char digits[] = "0123456789abcdef";
                std::string hex;
                for (unsigned char c : value) {
                    hex += digits[c >> 4];
                    hex += digits[c & 0xF];
                }
                entry.put("hex", hex);
            }
            attrs.add_child(path, entry);
        } else if (pSpec == nullptr) {
            // An attribute the table does not know might hold anything, so its content is not
            // shown.
            attrs.put(path, lengthOnly(value.size()));
        } else {
            uint32_t u32 = 0;
            int32_t i32 = 0;
            int64_t i64 = 0;
            switch (pSpec->kind) {
            case Kind::U32:
                // On a little-endian host the bytes 02 00 00 00 give "2", while a value of three
                // bytes gives "length 3". A malformed attribute thus stays visible in the record.
                attrs.put(path, fixedOf(value, u32) ? std::to_string(u32) : lengthOnly(value.size()));
                break;
            case Kind::I32:
                attrs.put(path, fixedOf(value, i32) ? std::to_string(i32) : lengthOnly(value.size()));
                break;
            case Kind::Flag:
                // The byte is promoted to int before it is turned into text, so a value of 1 reads
                // "1" and is not written as a character.
                attrs.put(path, value.size() == 1 ? std::to_string(value[0]) : lengthOnly(value.size()));
                break;
            case Kind::Str:
                attrs.put(path, textOf(value));
                break;
            case Kind::Secret:
                attrs.add_child(path, describeSecret(value.data(), static_cast<unsigned int>(value.size())));
                break;
            case Kind::Protected:
                attrs.add_child(path, describeProtected(value.data(), static_cast<unsigned int>(value.size())));
                break;
            case Kind::I64:
                attrs.put(path, fixedOf(value, i64) ? std::to_string(i64) : lengthOnly(value.size()));
                break;
            case Kind::Status64:
                // Read as a signed 64-bit number first, then shown in the same form as other
                // statuses, so tests can compare them directly.
                attrs.put(path, fixedOf(value, i64) ? StatusText(static_cast<STATUSCODE>(i64)) : lengthOnly(value.size()));
                break;
            case Kind::Hex: {
                static const char digits[] = "0123456789abcdef";
                std::string hex;
                // Two lower-case digits per byte, high half first, so 0x3A becomes 3a. A
                // terminator shows up as a final 00.
                for (unsigned char c : value) {
                    hex += digits[c >> 4];
                    hex += digits[c & 0xF];
                }
                attrs.put(path, hex);
                break;
            }
            // A Basic attribute gets here only if it came with a length instead of as a basic
            // value. Its size is shown so the odd encoding can be seen.
            case Kind::Basic:
            case Kind::Key:
            case Kind::Bytes:
                attrs.put(path, lengthOnly(value.size()));
                break;
            }
        }
        if (!value.empty()) {
            // A plain memset on a buffer about to be freed may be removed by the optimizer;
            // OPENSSL_cleanse is made not to be. Branches added above should reach this line
            // rather than continue past it.
            OPENSSL_cleanse(value.data(), value.size());
        }
    }
    return attrs;
}

}  // namespace agentsim
