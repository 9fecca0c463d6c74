#pragma once
// Notices about a connection attempt before its tunnel exists: the gateway the
// client is about to contact and the agent's answer (addresses, proxy advice,
// device facts), a failed or cancelled attempt, a single-sign-on token to
// decode. Always in clear.
#include <map>
#include <string>

#include "Common/TLV/CIPCTLV.h"
#include "VpnTunnelScope.h"

class CNotifyAgentPreTunnelTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_HOST_ADDRESS = 1,                              // string
        TYPE_HOST_PROTOCOL = 2,                             // string: "SSL" or "IPsec"
        TYPE_UI_PROCESS_PID = 3,                            // 32-bit
        TYPE_CONNECT_CONTINUE = 4,                          // byte flag
        TYPE_PROFILE_NAME = 5,                              // string
        TYPE_PRIMARY_HOST_IP_ADDRESS = 6,                   // string
        TYPE_SECONDARY_HOST_IP_ADDRESS = 7,                 // string
        TYPE_CONNECT_STOP_REASON = 8,                       // 32-bit
        TYPE_DETERMINE_PROXY = 9,                           // byte flag
        TYPE_PROXY_SERVERS_LIST = 10,                       // string
        TYPE_PROXY_BYPASS = 11,                             // string
        TYPE_PROXY_SETTING_TYPE = 12,                       // string
        TYPE_PROXY_STRING = 13,                             // string
        TYPE_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON = 14,       // byte flag
        TYPE_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON = 15,  // byte flag
        TYPE_DEVICE_UNIQUE_ID = 16,                         // string
        TYPE_PLATFORM_VERSION = 17,                         // string
        TYPE_DEVICE_TYPE = 18,                              // string
        TYPE_MAC_ADDRESSES = 19,                            // string, see SetMacAddresses
        TYPE_DEVICE_NAME = 20,                              // string
        TYPE_DEVICE_GLOBAL_UNIQUE_ID = 21,                  // string
        TYPE_VPN_TUNNEL_SCOPE = 22,                         // 32-bit
        TYPE_PLINT_PUBLIC_KEY = 23,                         // string
        TYPE_PLINT_DH_PUBLIC_KEY = 24,                      // string
        TYPE_ENCODED_SSO_TOKEN = 25,                        // string
        TYPE_DECODED_SSO_TOKEN = 26,                        // string
    };

    enum CONNECT_STOP_REASON : int32_t {
        CONNECT_STOP_REASON_UNKNOWN = 0,
        CONNECT_STOP_REASON_INTERNAL_ERROR = 1,
        CONNECT_STOP_REASON_DNS_FAILURE = 2,
        CONNECT_STOP_REASON_PROFILE_NEED_V4 = 3,
        CONNECT_STOP_REASON_PROFILE_NEED_V6 = 4,
        CONNECT_STOP_REASON_NO_SRC_ADDR_NEED_V4 = 5,
        CONNECT_STOP_REASON_NO_SRC_ADDR_NEED_V6 = 6,
        CONNECT_STOP_REASON_NO_SRC_ADDR_NEED_V46 = 7,
        CONNECT_STOP_REASON_IPV6_NOT_SUPPORTED = 8,
        CONNECT_STOP_REASON_NO_CONNECTIVITY = 9,
        CONNECT_STOP_REASON_CAPTIVE_PORTAL_DETECTED = 10,
        CONNECT_STOP_REASON_LOCAL_PROXY_NOT_ALLOWED = 11,
        CONNECT_STOP_REASON_ALREADY_PENDING = 12,
        CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING = 13,
    };

    // Every constructor accepts only the notice ids 21, 23, 32, 37, 43 and 44
    // (else TLV_ERROR_BAD_PARAMETER); the type is always MESSAGE_TYPE_PRETUNNEL.
    CNotifyAgentPreTunnelTlv(long& rStatus, IPC_MESSAGE_ID messageId);
    CNotifyAgentPreTunnelTlv(long& rStatus, IPC_MESSAGE_ID messageId, IIpcResponseCB* pIpcResponseCB);
    CNotifyAgentPreTunnelTlv(long& rStatus, IPC_MESSAGE_ID messageId, CIpcResponseInfo& rIpcResponseInfo);
    // A received notice whose id is also the expected one.
    CNotifyAgentPreTunnelTlv(long& rStatus, const CIpcMessage& rIpcMessage, IPC_MESSAGE_ID expectedMessageID);

    long SetHostAddress(const std::string& value);
    long GetHostAddress(std::string& value) const;
    long SetHostProtocol(const std::string& value);
    long GetHostProtocol(std::string& value) const;
    long SetUIProcessPID(int pid);
    long GetUIProcessPID(int& pid) const;
    long SetConnectContinue(bool value);
    long GetConnectContinue(bool& value) const;
    long SetProfileName(const std::string& value);
    long GetProfileName(std::string& value) const;
    long SetPrimaryHostIPAddress(const std::string& value);
    long GetPrimaryHostIPAddress(std::string& value) const;
    long SetSecondaryHostIPAddress(const std::string& value);
    long GetSecondaryHostIPAddress(std::string& value) const;
    long SetConnectStopReason(CONNECT_STOP_REASON reason);
    long GetConnectStopReason(CONNECT_STOP_REASON& reason) const;
    long SetDetermineProxy(bool value);
    long GetDetermineProxy(bool& value) const;
    long SetProxyServersList(const std::string& value);
    long GetProxyServersList(std::string& value) const;
    long SetProxyBypass(const std::string& value);
    long GetProxyBypass(std::string& value) const;
    long SetProxySettingType(const std::string& value);
    long GetProxySettingType(std::string& value) const;
    long SetProxyString(const std::string& value);
    long GetProxyString(std::string& value) const;
    long SetHostRequiresProxyWithAlwaysOn(bool value);
    long GetHostRequiresProxyWithAlwaysOn(bool& value) const;
    long SetHostMightRequireProxyWithAlwaysOn(bool value);
    long GetHostMightRequireProxyWithAlwaysOn(bool& value) const;
    long SetDeviceUniqueID(const std::string& value);
    long GetDeviceUniqueID(std::string& value) const;
    long SetPlatformVersion(const std::string& value);
    long GetPlatformVersion(std::string& value) const;
    long SetDeviceType(const std::string& value);
    long GetDeviceType(std::string& value) const;
    long SetDeviceName(const std::string& value);
    long GetDeviceName(std::string& value) const;
    long SetDeviceGlobalUniqueID(const std::string& value);
    long GetDeviceGlobalUniqueID(std::string& value) const;
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope);
    // The output is unchanged when the attribute is absent.
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const;
    long SetPlintPublicKey(const std::string& value);
    long GetPlintPublicKey(std::string& value) const;
    long SetPlintDHPublicKey(const std::string& value);
    long GetPlintDHPublicKey(std::string& value) const;
    long SetEncodedSSOToken(const std::string& value);
    long GetEncodedSSOToken(std::string& value) const;
    long SetDecodedSSOToken(const std::string& value);
    long GetDecodedSSOToken(std::string& value) const;

    // One text: each entry in key order as the key, then "$true$" or
    // "$false$". A key holding '$' is refused with TLV_ERROR_BAD_PARAMETER.
    long SetMacAddresses(const std::map<std::string, bool>& addresses);
    // Empties the map first. Keeps what pairs up: a key is a non-empty token,
    // the token after it its value ("true" or anything else); a key without a
    // value is dropped and the first value of a repeated key stays. Succeeds
    // whatever the text holds once the attribute is read.
    long GetMacAddresses(std::map<std::string, bool>& addresses) const;

private:
    bool isNoticeId() const;
};
