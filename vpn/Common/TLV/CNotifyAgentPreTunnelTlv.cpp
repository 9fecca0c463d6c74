/*
 * Carries what client and agent tell each other about a connection attempt before the tunnel is
 * up. The constructors let the base set up the message and then apply one shared id test, so
 * rStatus must be checked before the accessors are used. Most accessors are thin pairs over a
 * text, 32-bit or byte-flag encoding. The MAC address map is the exception: it is flattened into a
 * single text and taken apart again by a reader that tolerates damaged input.
 */
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"

#include <vector>

namespace {
// Ends each key and each value. The setter spells it out again inside its "$true$" and "$false$"
// literals, so changing it here alone would break the round trip.
const char MAC_SEPARATOR = '$';
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& rStatus, IPC_MESSAGE_ID messageId)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_PRETUNNEL)
{
    // The type is fixed but the id is the caller's choice, so outgoing notices are tested as well
    // as received ones.
    refuseUnless(rStatus, isNoticeId());
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& rStatus, IPC_MESSAGE_ID messageId,
                                                   IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_PRETUNNEL, pIpcResponseCB)
{
    refuseUnless(rStatus, isNoticeId());
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& rStatus, IPC_MESSAGE_ID messageId,
                                                   CIpcResponseInfo& rIpcResponseInfo)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_PRETUNNEL, rIpcResponseInfo)
{
    refuseUnless(rStatus, isNoticeId());
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& rStatus, const CIpcMessage& rIpcMessage,
                                                   IPC_MESSAGE_ID expectedMessageID)
    : CIPCTLV(rStatus, rIpcMessage)
{
    // The notice test still matters when the expected id matches: a caller that expects an id
    // outside the accepted set is refused even if the frame carries it.
    refuseUnless(rStatus,
                 isNoticeId() && GetMessageType() == MESSAGE_TYPE_PRETUNNEL && GetMessageId() == expectedMessageID);
}

// Asks the message for its id instead of taking a parameter, so the same test serves built and
// received notices. A new notice id must be added to this list, or the constructors will refuse
// it.
bool CNotifyAgentPreTunnelTlv::isNoticeId() const
{
    return hasIdIn({MESSAGE_ID_NAPT_CONNECT_FAILURE, MESSAGE_ID_NAPT_CONNECT_HOST, MESSAGE_ID_NAPT_CONNECT_CANCELED,
                    MESSAGE_ID_NAPT_LOCAL_POLICY_UPDATE, MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN,
                    MESSAGE_ID_NAPT_SERVER_CERT_ACCEPTABLE});
}

// Setter and getter of a text attribute.
#define PRETUNNEL_TEXT(NAME, TYPE)                                                                             \
    long CNotifyAgentPreTunnelTlv::Set##NAME(const std::string& value) { return addStringValue(TYPE, value); } \
    long CNotifyAgentPreTunnelTlv::Get##NAME(std::string& value) const { return getStringValue(TYPE, value); }

// Each line defines both accessors from one attribute type, so the two cannot drift apart. The
// header still needs a matching pair of declarations.
PRETUNNEL_TEXT(HostAddress, TYPE_HOST_ADDRESS)
PRETUNNEL_TEXT(HostProtocol, TYPE_HOST_PROTOCOL)
PRETUNNEL_TEXT(ProfileName, TYPE_PROFILE_NAME)
PRETUNNEL_TEXT(PrimaryHostIPAddress, TYPE_PRIMARY_HOST_IP_ADDRESS)
PRETUNNEL_TEXT(SecondaryHostIPAddress, TYPE_SECONDARY_HOST_IP_ADDRESS)
PRETUNNEL_TEXT(ProxyServersList, TYPE_PROXY_SERVERS_LIST)
PRETUNNEL_TEXT(ProxyBypass, TYPE_PROXY_BYPASS)
PRETUNNEL_TEXT(ProxySettingType, TYPE_PROXY_SETTING_TYPE)
PRETUNNEL_TEXT(ProxyString, TYPE_PROXY_STRING)
PRETUNNEL_TEXT(DeviceUniqueID, TYPE_DEVICE_UNIQUE_ID)
PRETUNNEL_TEXT(PlatformVersion, TYPE_PLATFORM_VERSION)
PRETUNNEL_TEXT(DeviceType, TYPE_DEVICE_TYPE)
PRETUNNEL_TEXT(DeviceName, TYPE_DEVICE_NAME)
PRETUNNEL_TEXT(DeviceGlobalUniqueID, TYPE_DEVICE_GLOBAL_UNIQUE_ID)
PRETUNNEL_TEXT(PlintPublicKey, TYPE_PLINT_PUBLIC_KEY)
PRETUNNEL_TEXT(PlintDHPublicKey, TYPE_PLINT_DH_PUBLIC_KEY)
PRETUNNEL_TEXT(EncodedSSOToken, TYPE_ENCODED_SSO_TOKEN)
PRETUNNEL_TEXT(DecodedSSOToken, TYPE_DECODED_SSO_TOKEN)

#undef PRETUNNEL_TEXT

long CNotifyAgentPreTunnelTlv::SetUIProcessPID(int pid) { return addFixedValue(TYPE_UI_PROCESS_PID, int32_t{pid}); }
long CNotifyAgentPreTunnelTlv::GetUIProcessPID(int& pid) const { return getFixedValue(TYPE_UI_PROCESS_PID, pid); }
long CNotifyAgentPreTunnelTlv::SetConnectContinue(bool value) { return addByteFlag(TYPE_CONNECT_CONTINUE, value); }
long CNotifyAgentPreTunnelTlv::GetConnectContinue(bool& value) const
{
    return getByteFlag(TYPE_CONNECT_CONTINUE, value);
}
long CNotifyAgentPreTunnelTlv::SetConnectStopReason(CONNECT_STOP_REASON reason)
{
    return addFixedValue(TYPE_CONNECT_STOP_REASON, reason);
}
long CNotifyAgentPreTunnelTlv::GetConnectStopReason(CONNECT_STOP_REASON& reason) const
{
    return getFixedValue(TYPE_CONNECT_STOP_REASON, reason);
}
long CNotifyAgentPreTunnelTlv::SetDetermineProxy(bool value) { return addByteFlag(TYPE_DETERMINE_PROXY, value); }
long CNotifyAgentPreTunnelTlv::GetDetermineProxy(bool& value) const { return getByteFlag(TYPE_DETERMINE_PROXY, value); }
long CNotifyAgentPreTunnelTlv::SetHostRequiresProxyWithAlwaysOn(bool value)
{
    return addByteFlag(TYPE_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON, value);
}
long CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn(bool& value) const
{
    return getByteFlag(TYPE_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON, value);
}
long CNotifyAgentPreTunnelTlv::SetHostMightRequireProxyWithAlwaysOn(bool value)
{
    return addByteFlag(TYPE_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON, value);
}
long CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn(bool& value) const
{
    return getByteFlag(TYPE_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON, value);
}
long CNotifyAgentPreTunnelTlv::SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope)
{
    // The scope is a 32-bit fixed value here but a 16-bit basic value in CKeyExchangeTLV, so the
    // two encodings are not interchangeable.
    return addFixedValue(TYPE_VPN_TUNNEL_SCOPE, scope);
}
long CNotifyAgentPreTunnelTlv::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const
{
    return getFixedValue(TYPE_VPN_TUNNEL_SCOPE, scope);
}

long CNotifyAgentPreTunnelTlv::SetMacAddresses(const std::map<std::string, bool>& addresses)
{
    std::string text;
    for (const auto& entry : addresses) {
        // A separator inside a key would shift every later pair on reading.
        if (entry.first.find(MAC_SEPARATOR) != std::string::npos) {
            // Nothing has been added to the message at this point, so a refusal leaves it as it
            // was.
            return TLV_ERROR_BAD_PARAMETER;
        }
        // The entries {A: true, B: false} become "A$true$B$false$". The trailing separator lets
        // the next key follow directly.
        text += entry.first;
        text += entry.second ? "$true$" : "$false$";
    }
    return addStringValue(TYPE_MAC_ADDRESSES, text);
}

long CNotifyAgentPreTunnelTlv::GetMacAddresses(std::map<std::string, bool>& addresses) const
{
    // Cleared before the read, so a failure gives an empty map and not the caller's old entries.
    addresses.clear();
    std::string text;
    const long status = getStringValue(TYPE_MAC_ADDRESSES, text);
    if (status != 0) {
        return status;
    }
    // Tokens between separators; the text after the last one counts only
    // when it is not empty.
    std::vector<std::string> tokens;
    size_t start = 0;
    // start sits one past the last separator. For "A$true$" the loop yields "A" and "true" and
    // leaves start at 7, the text's size, so no tail is added. Two separators in a row yield an
    // empty token, which the pairing below relies on.
    for (size_t at = text.find(MAC_SEPARATOR); at != std::string::npos; at = text.find(MAC_SEPARATOR, start)) {
        tokens.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size()) {
        tokens.push_back(text.substr(start));
    }
    size_t i = 0;
    while (i < tokens.size()) {
        // Moving on by one token, not two, gets back in step after a stray separator: "$A$true$"
        // splits into "", "A" and "true", and the pair is still found.
        if (tokens[i].empty()) {
            ++i;  // an empty token where a key belongs
            continue;
        }
        // The bounds test comes first because a key may be the last token. With "A$$B$true$" the
        // key A has an empty value and is dropped, and B is then read as the next key.
        if (i + 1 < tokens.size() && !tokens[i + 1].empty()) {
            // The comparison is exact, so "True" or "1" is stored as false.
            addresses.emplace(tokens[i], tokens[i + 1] == "true");  // a repeated key keeps its first value
        }
        // Steps over the value slot even when nothing was stored, so a value is not mistaken for
        // the next key.
        i += 2;
    }
    return 0;
}
