/*
 * Builds and reads the session status message: addresses, proxy, tunnel modes, scripts, routes and
 * firewall rules. Single values are one attribute each, and values that exist per address family
 * get their type from pick, which setter and getter must call with the same pair of types. Routes
 * and rules are repeated attributes, one fixed-size structure each: addRecord appends a cleaned
 * copy, and getRecords gathers the matching ones into a caller's buffer behind a 16-bit count. The
 * structures travel as their in-memory bytes, so both ends must agree on their layout.
 */
#include "Common/TLV/CSessionInfoTlv.h"

#include <string.h>

namespace {

// Any family other than AF_IPV6 is treated as IPv4.
unsigned short pick(ADDR_FAMILY family, unsigned short v4Type, unsigned short v6Type)
{
    return family == AF_IPV6 ? v6Type : v4Type;
}

// Room of the route list buffers beyond their 2-byte count; the records
// follow the count directly.
const unsigned int ROUTES_HEADER = 8;
// The first record starts at byte 2 although 8 bytes are reserved, so a filled buffer ends with 6
// unused bytes, which getRecords sets to zero.
const unsigned int ROUTES_FIRST = 2;
// Rules start at byte 4, right where the reserved room ends, so the 2 spare bytes lie between the
// count and the first rule instead of at the end.
const unsigned int RULES_HEADER = 4;
const unsigned int RULES_FIRST = 4;
const unsigned int MAX_RECORDS = 0xFFFF;  // the count is 16 bits

// Records go on the wire as copies whose unused bytes are zero, so that
// nothing the caller left in them travels: the 12 bytes after an IPv4
// address and the bytes after a text's NUL.
void clearAfterText(char* text, size_t size)
{
    // strnlen stops at the end of the array, so a text that fills it without a NUL is left as it
    // is; otherwise everything from the NUL on is overwritten.
    const size_t used = strnlen(text, size);
    if (used < size) {
        memset(text + used, 0, size - used);
    }
}

ROUTE cleared(const ROUTE& route)
{
    ROUTE copy = route;
    // Only the exact value 1 marks an IPv6 address; with any other value just the leading in_addr
    // bytes survive.
    if (copy.isIPv6 != 1) {
        memset(reinterpret_cast<unsigned char*>(&copy.binaryAddr) + sizeof(in_addr), 0,
               sizeof copy.binaryAddr - sizeof(in_addr));
    }
    return copy;
}

DYN_ROUTE cleared(const DYN_ROUTE& route)
{
    DYN_ROUTE copy = route;
    // The nested route needs the same treatment as a stand-alone one, so it goes through the ROUTE
    // overload.
    copy.route = cleared(route.route);
    clearAfterText(copy.hostNames, sizeof copy.hostNames);
    return copy;
}

FW_RULE cleared(const FW_RULE& rule)
{
    FW_RULE copy = rule;
    clearAfterText(copy.fwDstAddress, sizeof copy.fwDstAddress);
    return copy;
}

}  // namespace

CSessionInfoTlv::CSessionInfoTlv(long& rStatus) : CIPCTLV(rStatus, MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_STATUS) {}

CSessionInfoTlv::CSessionInfoTlv(long& rStatus, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_STATUS, pIpcResponseCB)
{
}

CSessionInfoTlv::CSessionInfoTlv(long& rStatus, CIpcResponseInfo& rIpcResponseInfo)
    : CIPCTLV(rStatus, MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_STATUS, rIpcResponseInfo)
{
}

CSessionInfoTlv::CSessionInfoTlv(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
    // A message of another id or type is reported through rStatus, which must be tested before the
    // getters are used.
    refuseUnless(rStatus, GetMessageId() == MESSAGE_ID_SESSION_INFO && GetMessageType() == MESSAGE_TYPE_STATUS);
}

// ----------------------------------------------------------------- writers

long CSessionInfoTlv::setRequiredText(unsigned short type, const std::string& value)
{
    // An empty text is an error here, and no attribute is added; setters that call addStringValue
    // directly make no such check.
    if (value.empty()) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return addStringValue(type, value);
}

// Appends one structure as a single attribute. The overload of cleared is picked by the record
// type, and the attribute's length is the structure's size, which getRecords later demands
// exactly. Calling it again with the same type adds another record.
template <class R>
long CSessionInfoTlv::addRecord(unsigned short type, const R& record, bool bCheckIpcMessageLimit)
{
    const R copy = cleared(record);
    return filterStatus(
        AddAttribute(type, sizeof copy, reinterpret_cast<const unsigned char*>(&copy), bCheckIpcMessageLimit));
}

long CSessionInfoTlv::setClientIPv4Addr(const std::string& value)
{
    return addStringValue(TYPE_CLIENT_IPV4_ADDR, value);
}
// The const char* overloads take a separate path, addCStringValue, and build no std::string on the
// way.
long CSessionInfoTlv::setClientIPv4Addr(const char* value) { return addCStringValue(TYPE_CLIENT_IPV4_ADDR, value); }
long CSessionInfoTlv::setClientIPv6Addr(const std::string& value)
{
    return addStringValue(TYPE_CLIENT_IPV6_ADDR, value);
}
long CSessionInfoTlv::setClientIPv6Addr(const char* value) { return addCStringValue(TYPE_CLIENT_IPV6_ADDR, value); }
long CSessionInfoTlv::setSGAddr(const std::string& value) { return addStringValue(TYPE_SG_IP_ADDR, value); }
long CSessionInfoTlv::setSGAddr(const char* value) { return addCStringValue(TYPE_SG_IP_ADDR, value); }
long CSessionInfoTlv::setSGHostName(const std::string& value) { return addStringValue(TYPE_SG_HOST_NAME, value); }
long CSessionInfoTlv::setSGHostName(const char* value) { return addCStringValue(TYPE_SG_HOST_NAME, value); }
long CSessionInfoTlv::setProxyIPAddr(const std::string& value) { return addStringValue(TYPE_PROXY_IP_ADDR, value); }
long CSessionInfoTlv::setProxyIPAddr(const char* value) { return addCStringValue(TYPE_PROXY_IP_ADDR, value); }
long CSessionInfoTlv::setProxyHostName(const std::string& value) { return addStringValue(TYPE_PROXY_HOST_NAME, value); }
long CSessionInfoTlv::setProxyHostName(const char* value) { return addCStringValue(TYPE_PROXY_HOST_NAME, value); }

long CSessionInfoTlv::setProxyPort(unsigned short port) { return filterStatus(AddAttribute(TYPE_PROXY_PORT, port)); }

long CSessionInfoTlv::SetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE mode)
{
    return filterStatus(AddAttribute(pick(family, TYPE_TUNNELING_MODE_IPV4, TYPE_TUNNELING_MODE_IPV6), mode));
}

// The family argument alone selects the attribute type; it is not compared with route.isIPv6, so
// the caller must keep the two consistent.
long CSessionInfoTlv::AddSecureRoute(ADDR_FAMILY family, const ROUTE& route, bool bCheckIpcMessageLimit)
{
    return addRecord(pick(family, TYPE_SECURE_ROUTE_IPV4, TYPE_SECURE_ROUTE_IPV6), route, bCheckIpcMessageLimit);
}

long CSessionInfoTlv::AddDynamicSecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool bCheckIpcMessageLimit)
{
    return addRecord(pick(family, TYPE_DYN_SECURE_ROUTE_IPV4, TYPE_DYN_SECURE_ROUTE_IPV6), route,
                     bCheckIpcMessageLimit);
}

// The count is set by the caller and is independent of how many route records the message holds.
long CSessionInfoTlv::SetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short count)
{
    return filterStatus(
        AddAttribute(pick(family, TYPE_APPLIED_SECURE_ROUTE_COUNT_IPV4, TYPE_APPLIED_SECURE_ROUTE_COUNT_IPV6), count));
}

long CSessionInfoTlv::AddNonsecureRoute(ADDR_FAMILY family, const ROUTE& route, bool bCheckIpcMessageLimit)
{
    return addRecord(pick(family, TYPE_NONSECURE_ROUTE_IPV4, TYPE_NONSECURE_ROUTE_IPV6), route, bCheckIpcMessageLimit);
}

long CSessionInfoTlv::AddDynamicNonsecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool bCheckIpcMessageLimit)
{
    return addRecord(pick(family, TYPE_DYN_NONSECURE_ROUTE_IPV4, TYPE_DYN_NONSECURE_ROUTE_IPV6), route,
                     bCheckIpcMessageLimit);
}

long CSessionInfoTlv::SetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short count)
{
    return filterStatus(AddAttribute(
        pick(family, TYPE_APPLIED_NONSECURE_ROUTE_COUNT_IPV4, TYPE_APPLIED_NONSECURE_ROUTE_COUNT_IPV6), count));
}

long CSessionInfoTlv::SetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, const std::string& domains)
{
    // Every type other than DYN_SPLIT_TUN_EXC is stored as an inclusion; GetDynamicSplitTunDomains
    // makes the same choice.
    return addStringValue(type == DYN_SPLIT_TUN_EXC ? TYPE_DYN_DOMAIN_EXCLUSION : TYPE_DYN_DOMAIN_INCLUSION, domains);
}

long CSessionInfoTlv::SetClientOperatingMode(unsigned int mode)
{
    // The braces make the compiler reject a narrowing conversion, so the attribute stays 32 bits
    // wide.
    return addFixedValue(TYPE_CLIENT_OPERATING_MODE, uint32_t{mode});
}

long CSessionInfoTlv::SetInvokedByCode(const std::string& value) { return addStringValue(TYPE_INVOKED_BY_CODE, value); }

long CSessionInfoTlv::SetQuarantineState(QUARANTINE_STATE state)
{
    return filterStatus(AddAttribute(TYPE_QUARANTINE_STATE, state));
}

long CSessionInfoTlv::SetAlwaysOnVPN(ALWAYS_ON_VPN state)
{
    return filterStatus(AddAttribute(TYPE_ALWAYS_ON_VPN, state));
}

long CSessionInfoTlv::AddFwRule(const FW_RULE& rule)
{
    // Rules pass false for the message limit check, whereas the route writers leave that choice to
    // their caller.
    return addRecord(TYPE_FIREWALL_RULE, rule, false);
}

long CSessionInfoTlv::SetVpnProtocol(ConnectProtocolType protocol)
{
    // The protocol is sent as a 16-bit number, whatever the size of the enum.
    return filterStatus(AddAttribute(TYPE_VPN_PROTOCOL, static_cast<unsigned short>(protocol)));
}

long CSessionInfoTlv::SetSessionInfoScope(SESSION_INFO_SCOPE scope)
{
    return filterStatus(AddAttribute(TYPE_SESSION_INFO_SCOPE, scope));
}

long CSessionInfoTlv::SetKPXUserMessage(const std::string& value)
{
    return setRequiredText(TYPE_KPX_USER_MESSAGE, value);
}
long CSessionInfoTlv::SetAdministrativeDomain(const std::string& value)
{
    return setRequiredText(TYPE_ADMINISTRATIVE_DOMAIN, value);
}
long CSessionInfoTlv::SetProfileName(const std::string& value) { return setRequiredText(TYPE_PROFILE_NAME, value); }
long CSessionInfoTlv::SetOnConnectScriptName(const std::string& value)
{
    return setRequiredText(TYPE_ONCONNECT_SCRIPT_NAME, value);
}
long CSessionInfoTlv::SetOnDisconnectScriptName(const std::string& value)
{
    return setRequiredText(TYPE_ONDISCONNECT_SCRIPT_NAME, value);
}
long CSessionInfoTlv::SetSGFriendlyHostName(const std::string& value)
{
    // Passing c_str() means the text ends at its first NUL: "ab\0cd" is handed on as "ab". An
    // empty text is not refused here, unlike in the setters above.
    return addCStringValue(TYPE_SG_FRIENDLY_HOST_NAME, value.c_str());
}
long CSessionInfoTlv::SetExternalSSOLogoutUrl(const std::string& value)
{
    return addCStringValue(TYPE_EXTERNAL_SSO_LOGOUT_URL, value.c_str());
}

// ----------------------------------------------------------------- readers

long CSessionInfoTlv::getClientIPv4Addr(std::string& value) const
{
    return getStringValue(TYPE_CLIENT_IPV4_ADDR, value);
}
long CSessionInfoTlv::getClientIPv6Addr(std::string& value) const
{
    return getStringValue(TYPE_CLIENT_IPV6_ADDR, value);
}
long CSessionInfoTlv::getSGAddr(std::string& value) const { return getStringValue(TYPE_SG_IP_ADDR, value); }
long CSessionInfoTlv::getSGHostName(std::string& value) const { return getStringValue(TYPE_SG_HOST_NAME, value); }
long CSessionInfoTlv::getProxyIPAddr(std::string& value) const { return getStringValue(TYPE_PROXY_IP_ADDR, value); }
long CSessionInfoTlv::getProxyHostName(std::string& value) const { return getStringValue(TYPE_PROXY_HOST_NAME, value); }

long CSessionInfoTlv::GetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, std::string& domains) const
{
    return getStringValue(type == DYN_SPLIT_TUN_EXC ? TYPE_DYN_DOMAIN_EXCLUSION : TYPE_DYN_DOMAIN_INCLUSION, domains);
}

long CSessionInfoTlv::GetInvokedByCode(std::string& value) const { return getStringValue(TYPE_INVOKED_BY_CODE, value); }
long CSessionInfoTlv::GetKPXUserMessage(std::string& value) const
{
    return getStringValue(TYPE_KPX_USER_MESSAGE, value);
}
long CSessionInfoTlv::GetAdministrativeDomain(std::string& value) const
{
    return getStringValue(TYPE_ADMINISTRATIVE_DOMAIN, value);
}
long CSessionInfoTlv::GetProfileName(std::string& value) const { return getStringValue(TYPE_PROFILE_NAME, value); }
long CSessionInfoTlv::GetOnConnectScriptName(std::string& value) const
{
    return getStringValue(TYPE_ONCONNECT_SCRIPT_NAME, value);
}
long CSessionInfoTlv::GetOnDisconnectScriptName(std::string& value) const
{
    return getStringValue(TYPE_ONDISCONNECT_SCRIPT_NAME, value);
}
long CSessionInfoTlv::GetSGFriendlyHostName(std::string& value) const
{
    return getStringValue(TYPE_SG_FRIENDLY_HOST_NAME, value);
}
long CSessionInfoTlv::GetExternalSSOLogoutUrl(std::string& value) const
{
    return getStringValue(TYPE_EXTERNAL_SSO_LOGOUT_URL, value);
}

long CSessionInfoTlv::getProxyPort(unsigned short& port) const { return getBasicValue(TYPE_PROXY_PORT, port); }

long CSessionInfoTlv::GetClientOperatingMode(unsigned int& mode) const
{
    // Reads with the fixed-value helper because the setter wrote the mode with addFixedValue.
    return getFixedValue(TYPE_CLIENT_OPERATING_MODE, mode);
}

long CSessionInfoTlv::GetVpnProtocol(ConnectProtocolType& protocol) const
{
    return getBasicAs(TYPE_VPN_PROTOCOL, protocol);
}

long CSessionInfoTlv::GetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE& mode) const
{
    return getBasicOrZero(pick(family, TYPE_TUNNELING_MODE_IPV4, TYPE_TUNNELING_MODE_IPV6), mode);
}

long CSessionInfoTlv::GetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short& count) const
{
    return getBasicOrZero(pick(family, TYPE_APPLIED_SECURE_ROUTE_COUNT_IPV4, TYPE_APPLIED_SECURE_ROUTE_COUNT_IPV6), count);
}

long CSessionInfoTlv::GetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short& count) const
{
    return getBasicOrZero(pick(family, TYPE_APPLIED_NONSECURE_ROUTE_COUNT_IPV4, TYPE_APPLIED_NONSECURE_ROUTE_COUNT_IPV6),
                   count);
}

long CSessionInfoTlv::GetQuarantineState(QUARANTINE_STATE& state) const
{
    return getBasicOrZero(TYPE_QUARANTINE_STATE, state);
}

long CSessionInfoTlv::GetAlwaysOnVPN(ALWAYS_ON_VPN& state) const { return getBasicOrZero(TYPE_ALWAYS_ON_VPN, state); }

long CSessionInfoTlv::GetSessionInfoScope(SESSION_INFO_SCOPE& scope) const
{
    return getBasicOrZero(TYPE_SESSION_INFO_SCOPE, scope);
}

// pRoutes needs room for size bytes. Call it with a null buffer and size 0 to learn the size,
// allocate that much, then call again. The other list getters work the same way.
long CSessionInfoTlv::GetSecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* pRoutes, unsigned int& size) const
{
    return getRecords(pick(family, TYPE_SECURE_ROUTE_IPV4, TYPE_SECURE_ROUTE_IPV6), sizeof(ROUTE), ROUTES_HEADER,
                      ROUTES_FIRST, pRoutes, size);
}

long CSessionInfoTlv::GetNonsecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* pRoutes, unsigned int& size) const
{
    return getRecords(pick(family, TYPE_NONSECURE_ROUTE_IPV4, TYPE_NONSECURE_ROUTE_IPV6), sizeof(ROUTE), ROUTES_HEADER,
                      ROUTES_FIRST, pRoutes, size);
}

long CSessionInfoTlv::GetDynamicSecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* pRoutes, unsigned int& size) const
{
    // Dynamic routes share the ROUTES layout and differ only in the larger record, so the stride
    // is sizeof(DYN_ROUTE).
    return getRecords(pick(family, TYPE_DYN_SECURE_ROUTE_IPV4, TYPE_DYN_SECURE_ROUTE_IPV6), sizeof(DYN_ROUTE),
                      ROUTES_HEADER, ROUTES_FIRST, pRoutes, size);
}

long CSessionInfoTlv::GetDynamicNonsecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* pRoutes,
                                                unsigned int& size) const
{
    return getRecords(pick(family, TYPE_DYN_NONSECURE_ROUTE_IPV4, TYPE_DYN_NONSECURE_ROUTE_IPV6), sizeof(DYN_ROUTE),
                      ROUTES_HEADER, ROUTES_FIRST, pRoutes, size);
}

long CSessionInfoTlv::GetFwRules(FW_RULES_STATUS* pRules, unsigned int& size) const
{
    return getRecords(TYPE_FIREWALL_RULE, sizeof(FW_RULE), RULES_HEADER, RULES_FIRST, pRules, size);
}

// Counts the attributes of one type and copies them in the same pass, in message order. size is
// the buffer's capacity on entry and the needed bytes on return, both on success and when the
// buffer is too small. In the latter case some records may already have been copied but no count
// is written, so the buffer must not be read. The other error returns leave size unchanged.
long CSessionInfoTlv::getRecords(unsigned short type, unsigned int recordSize, unsigned int header, unsigned int first,
                                 void* pBuffer, unsigned int& size) const
{
    // A null buffer is accepted only together with size 0, which is the size query.
    if (pBuffer == nullptr && size != 0) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    const unsigned int attributes = GetAttributeCount();
    // size is left untouched here, so a caller that passed 0 gets success and still 0.
    if (attributes == 0) {
        // A message without any attribute answers nothing, not even the
        // header's size.
        return 0;
    }
    unsigned char* out = static_cast<unsigned char*>(pBuffer);
    const unsigned int capacity = out == nullptr ? 0 : size;
    // Scratch space for one record. recordSize must not exceed sizeof(DYN_ROUTE), so adding a
    // larger record kind means enlarging this array.
    unsigned char record[sizeof(DYN_ROUTE)];
    unsigned int count = 0;
    for (unsigned int handle = 0; handle < attributes; ++handle) {
        unsigned short found = 0;
        // Attributes of other types are passed over, as the message mixes records with single
        // values.
        if (GetType(handle, found) != 0 || found != type) {
            continue;
        }
        // A record of another length is not a record of this kind; telling
        // the caller to bring a bigger buffer would never end.
        unsigned short length = static_cast<unsigned short>(recordSize);
        // length goes in as the room for one record and comes back as the attribute's length,
        // which is how a short record is noticed below.
        long status = GetAttribute(handle, found, length, record);
        if (status == TLV_ERROR_INSUFFICIENT_BUFFER || (status == 0 && length != recordSize)) {
            return TLV_ERROR_INVALID_BUFFER;
        }
        if (status != 0) {
            return filterStatus(status);
        }
        // The 65535th record is still accepted; one more would wrap the 16-bit count to 0.
        if (count == MAX_RECORDS) {
            return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        }
        ++count;
        // Counting goes on when the room runs out, so that the full size can be reported. If a
        // record took 20 bytes, a route buffer of 48 would take two (8 + 40); a third needs 68, so
        // it is counted but not copied.
        if (capacity >= header + recordSize * count) {
            memcpy(out + first + recordSize * (count - 1), record, recordSize);
        }
    }
    const unsigned int needed = header + recordSize * count;
    // Set before the capacity test, so that a failed call tells the caller how much to allocate.
    size = needed;
    // Even without matching records the header is needed: a size query then reports 8 for routes
    // or 4 for rules. Since needed is never 0, a null buffer always stops here and is not written
    // to below.
    if (capacity < needed) {
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    const uint16_t count16 = static_cast<uint16_t>(count);
    // memcpy makes no assumption about the alignment of the caller's buffer.
    memcpy(out, &count16, sizeof count16);
    // Clears the 2 bytes between count and first rule; for routes the length is 0 and nothing
    // happens.
    memset(out + sizeof count16, 0, first - sizeof count16);
    const unsigned int end = first + recordSize * count;
    // For routes this clears the 6 bytes behind the last record, so no old buffer content is left
    // within the reported size; for rules the length is 0.
    memset(out + end, 0, needed - end);
    return 0;
}
