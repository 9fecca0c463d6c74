#pragma once
// The agent's description of the session it runs: tunnel addresses, gateway,
// proxy, tunnelling modes, routes, firewall rules, operating modes and names.
// The client sends it empty as a request and reads the agent's; the writers
// define the format for the agent's side. Always in clear.
//
// Routes and firewall rules travel as raw records, one attribute each, byte
// for byte in host order and packed (see ROUTE, DYN_ROUTE, FW_RULE).
#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/TLV/CIPCTLV.h"
#include "Common/Utility/CIPAddr.h"
#include "FirewallRuleTypes.h"
#include "ProtocolTypes.h"

enum TUNNELING_MODE : unsigned short {
    TM_ALL_OR_NOTHING = 0,
    TM_SPLIT_INCLUDE = 1,
    TM_SPLIT_EXCLUDE = 2,
    TM_APP_TUNNEL = 3,
    TM_NONE_DROP = 4,
    TM_NONE_BYPASS = 5,
    TM_NONE_NOT_APPLICABLE = 6,
};

enum QUARANTINE_STATE : unsigned short {
    QUARANTINE_STATE_UNKNOWN = 0,
    QUARANTINE_STATE_ENABLED = 1,
    QUARANTINE_STATE_DISABLED = 2,
};

enum ALWAYS_ON_VPN : unsigned short {
    ALWAYS_ON_VPN_UNKNOWN = 0,
    ALWAYS_ON_VPN_ENABLED = 1,
    ALWAYS_ON_VPN_DISABLED = 2,
};

enum DYN_SPLIT_TUN_TYPE {
    DYN_SPLIT_TUN_EXC = 0,
    DYN_SPLIT_TUN_INC = 1,
};

#pragma pack(push, 1)

// A network: an IPv4 address in the first 4 bytes (network order) or a
// 16-byte IPv6 address. The writers send unused bytes (after an IPv4
// address, after a text's NUL) as zeros.
struct ROUTE {
    BINARY_ADDRESS binaryAddr;
    uint8_t isIPv6;  // 1 for IPv6
    uint8_t prefixLength;
};

struct DYN_ROUTE {
    ROUTE route;
    char hostNames[100];  // the host names that caused the route, NUL-terminated
};

struct FW_RULE {
    FW_Interface fwInterface;
    FW_Permission fwPermission;
    FW_Protocol fwProtocol;
    uint16_t fwSrcPortLowerBound;
    uint16_t fwSrcPortUpperBound;
    uint16_t fwDstPortLowerBound;
    uint16_t fwDstPortUpperBound;
    char fwDstAddress[64];  // NUL-terminated
    uint32_t fwDstAddressPrefixLength;
};

// Result buffers of the list readers: a 16-bit count, then the records back
// to back. The caller passes a buffer of the size the reader asks for.
struct ROUTES_STATUS {
    uint16_t usNumRoutes;
    ROUTE Routes[1];
};

struct DYN_ROUTES_STATUS {
    uint16_t usNumRoutes;
    DYN_ROUTE Routes[1];
};

struct FW_RULES_STATUS {
    uint16_t numFwRules;
    uint8_t reserved[2];  // always zero
    FW_RULE fwRules[1];
};

#pragma pack(pop)

static_assert(sizeof(ROUTE) == 18 && offsetof(ROUTE, isIPv6) == 16, "ROUTE is 18 packed bytes on the wire");
static_assert(sizeof(DYN_ROUTE) == 118, "DYN_ROUTE is 118 packed bytes on the wire");
static_assert(sizeof(FW_RULE) == 88 && offsetof(FW_RULE, fwDstAddress) == 20 &&
                  offsetof(FW_RULE, fwDstAddressPrefixLength) == 84,
              "FW_RULE is 88 packed bytes on the wire");
static_assert(offsetof(ROUTES_STATUS, Routes) == 2 && offsetof(DYN_ROUTES_STATUS, Routes) == 2 &&
                  offsetof(FW_RULES_STATUS, fwRules) == 4,
              "records start after the count");

class CSessionInfoTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_CLIENT_IPV4_ADDR = 1,
        TYPE_CLIENT_IPV6_ADDR = 2,
        TYPE_SG_IP_ADDR = 3,
        TYPE_SG_HOST_NAME = 4,
        TYPE_PROXY_IP_ADDR = 5,
        TYPE_PROXY_HOST_NAME = 6,
        TYPE_PROXY_PORT = 7,
        TYPE_TUNNELING_MODE_IPV4 = 8,
        TYPE_TUNNELING_MODE_IPV6 = 9,
        TYPE_SECURE_ROUTE_IPV4 = 10,
        TYPE_SECURE_ROUTE_IPV6 = 11,
        TYPE_DYN_SECURE_ROUTE_IPV4 = 12,
        TYPE_DYN_SECURE_ROUTE_IPV6 = 13,
        TYPE_DYN_DOMAIN_INCLUSION = 14,
        TYPE_APPLIED_SECURE_ROUTE_COUNT_IPV4 = 15,
        TYPE_APPLIED_SECURE_ROUTE_COUNT_IPV6 = 16,
        TYPE_NONSECURE_ROUTE_IPV4 = 17,
        TYPE_NONSECURE_ROUTE_IPV6 = 18,
        TYPE_DYN_NONSECURE_ROUTE_IPV4 = 19,
        TYPE_DYN_NONSECURE_ROUTE_IPV6 = 20,
        TYPE_DYN_DOMAIN_EXCLUSION = 21,
        TYPE_APPLIED_NONSECURE_ROUTE_COUNT_IPV4 = 22,
        TYPE_APPLIED_NONSECURE_ROUTE_COUNT_IPV6 = 23,
        TYPE_CLIENT_OPERATING_MODE = 24,
        TYPE_INVOKED_BY_CODE = 25,
        TYPE_QUARANTINE_STATE = 26,
        TYPE_ALWAYS_ON_VPN = 27,
        TYPE_KPX_USER_MESSAGE = 28,
        TYPE_FIREWALL_RULE = 29,
        TYPE_VPN_PROTOCOL = 30,
        TYPE_ADMINISTRATIVE_DOMAIN = 31,
        TYPE_PROFILE_NAME = 32,
        TYPE_ONCONNECT_SCRIPT_NAME = 33,
        TYPE_ONDISCONNECT_SCRIPT_NAME = 34,
        TYPE_SESSION_INFO_SCOPE = 35,
        TYPE_SG_FRIENDLY_HOST_NAME = 36,
        TYPE_EXTERNAL_SSO_LOGOUT_URL = 37,
    };

    enum SESSION_INFO_SCOPE : unsigned short {
        SESSION_INFO_SCOPE_ALL = 0,
        SESSION_INFO_SCOPE_TND = 1,  // only the operating modes and the always-on state count
    };

    // A session information message (id 16, type 8) without response routing.
    explicit CSessionInfoTlv(long& rStatus);
    // The request; the client sends it without attributes.
    CSessionInfoTlv(long& rStatus, IIpcResponseCB* pIpcResponseCB);
    // The answer to a request.
    CSessionInfoTlv(long& rStatus, CIpcResponseInfo& rIpcResponseInfo);
    // A received message: id 16 and type 8 only.
    CSessionInfoTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    // ---- writers. The ADDR_FAMILY argument picks the IPv6 attribute for
    // AF_IPV6 and the IPv4 one for every other value.
    long setClientIPv4Addr(const std::string& value);
    long setClientIPv4Addr(const char* value);
    long setClientIPv6Addr(const std::string& value);
    long setClientIPv6Addr(const char* value);
    long setSGAddr(const std::string& value);
    long setSGAddr(const char* value);
    long setSGHostName(const std::string& value);
    long setSGHostName(const char* value);
    long setProxyIPAddr(const std::string& value);
    long setProxyIPAddr(const char* value);
    long setProxyHostName(const std::string& value);
    long setProxyHostName(const char* value);
    long setProxyPort(unsigned short port);
    long SetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE mode);
    long AddSecureRoute(ADDR_FAMILY family, const ROUTE& route, bool bCheckIpcMessageLimit);
    long AddDynamicSecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool bCheckIpcMessageLimit);
    long SetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short count);
    long AddNonsecureRoute(ADDR_FAMILY family, const ROUTE& route, bool bCheckIpcMessageLimit);
    long AddDynamicNonsecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool bCheckIpcMessageLimit);
    long SetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short count);
    long SetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, const std::string& domains);
    long SetClientOperatingMode(unsigned int mode);
    long SetInvokedByCode(const std::string& value);
    long SetQuarantineState(QUARANTINE_STATE state);
    long SetAlwaysOnVPN(ALWAYS_ON_VPN state);
    long AddFwRule(const FW_RULE& rule);
    long SetVpnProtocol(ConnectProtocolType protocol);
    long SetSessionInfoScope(SESSION_INFO_SCOPE scope);
    // These refuse an empty text with TLV_ERROR_BAD_PARAMETER.
    long SetKPXUserMessage(const std::string& value);
    long SetAdministrativeDomain(const std::string& value);
    long SetProfileName(const std::string& value);
    long SetOnConnectScriptName(const std::string& value);
    long SetOnDisconnectScriptName(const std::string& value);
    // Stored up to the first NUL.
    long SetSGFriendlyHostName(const std::string& value);
    long SetExternalSSOLogoutUrl(const std::string& value);

    // ---- readers. An absent attribute gives TLV_ERROR_NO_ATTRIBUTE; what
    // the output then holds is said per reader.
    // Texts are emptied.
    long getClientIPv4Addr(std::string& value) const;
    long getClientIPv6Addr(std::string& value) const;
    long getSGAddr(std::string& value) const;
    long getSGHostName(std::string& value) const;
    long getProxyIPAddr(std::string& value) const;
    long getProxyHostName(std::string& value) const;
    long GetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, std::string& domains) const;
    long GetInvokedByCode(std::string& value) const;
    long GetKPXUserMessage(std::string& value) const;
    long GetAdministrativeDomain(std::string& value) const;
    long GetProfileName(std::string& value) const;
    long GetOnConnectScriptName(std::string& value) const;
    long GetOnDisconnectScriptName(std::string& value) const;
    long GetSGFriendlyHostName(std::string& value) const;
    long GetExternalSSOLogoutUrl(std::string& value) const;
    // Unchanged.
    long getProxyPort(unsigned short& port) const;
    long GetClientOperatingMode(unsigned int& mode) const;
    long GetVpnProtocol(ConnectProtocolType& protocol) const;
    // Zero (the first enumerator).
    long GetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE& mode) const;
    long GetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short& count) const;
    long GetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short& count) const;
    long GetQuarantineState(QUARANTINE_STATE& state) const;
    long GetAlwaysOnVPN(ALWAYS_ON_VPN& state) const;
    long GetSessionInfoScope(SESSION_INFO_SCOPE& scope) const;

    // List readers, in two calls: with a null buffer and size 0 the answer is
    // TLV_ERROR_INSUFFICIENT_BUFFER and the size needed; with a buffer of
    // that size the count and every record of the family, in order. A size
    // below the need always gets the need back. A null buffer with a non-zero
    // size is TLV_ERROR_BAD_PARAMETER. A message without any attribute
    // answers 0 and leaves the size and the buffer untouched; one without
    // records of the family answers the header's size. A record of the wrong length is
    // TLV_ERROR_INVALID_BUFFER; more records than the 16-bit count holds,
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED. Within the size needed, bytes that
    // hold neither the count nor a record are zeroed.
    long GetSecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* pRoutes, unsigned int& size) const;
    long GetNonsecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* pRoutes, unsigned int& size) const;
    long GetDynamicSecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* pRoutes, unsigned int& size) const;
    long GetDynamicNonsecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* pRoutes, unsigned int& size) const;
    long GetFwRules(FW_RULES_STATUS* pRules, unsigned int& size) const;

private:
    // The records of one attribute type into a buffer whose first `header`
    // bytes hold the count (from byte 0) and whose records start at `first`.
    long getRecords(unsigned short type, unsigned int recordSize, unsigned int header, unsigned int first,
                    void* pBuffer, unsigned int& size) const;
    long setRequiredText(unsigned short type, const std::string& value);
    // A route or firewall record, sent as a copy whose unused bytes are zero.
    template <class R>
    long addRecord(unsigned short type, const R& record, bool bCheckIpcMessageLimit);
};
