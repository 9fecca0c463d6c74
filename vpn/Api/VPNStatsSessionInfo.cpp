// The agent's session information turned into statistics: addresses and
// names, tunnelling modes, routes per address family, firewall rules,
// operating modes, quarantine and the texts for the user.
#include "Api/VPNStatsBase.h"

#include <cstring>
#include <vector>

#include "Api/StateTexts.h"
#include "Api/VPNStats.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/UITranslator.h"
#include "errors/TLVErrors.h"

namespace {

// setSessionInfo ORs this bit into the mode it read before handing it to setClientOperatingMode.
// For example, a mode of 0x03 with always-on enabled is passed on as 0x13.
const unsigned int kAlwaysOnVpnBit = 0x10;
// The order here is the order in the route lists: static then dynamic IPv4 routes come first,
// static then dynamic IPv6 routes follow.
const ADDR_FAMILY kFamilies[] = {AF_IPV4, AF_IPV6};

const std::string& label(VpnApiStringEnums::VPNStatsTag tag) { return VPNStatsBase::getLabel(tag); }

// The English text goes through getTranslatedLabel before it is stored, so it also serves as the
// lookup text for the translation. A mode without a case of its own gives "Undefined" instead of
// an error.
const char* tunnelingModeText(TUNNELING_MODE mode)
{
    switch (mode) {
    case TM_ALL_OR_NOTHING:
        return "Tunnel All Traffic";
    case TM_SPLIT_INCLUDE:
        return "Split Include";
    case TM_SPLIT_EXCLUDE:
        return "Split Exclude";
    case TM_APP_TUNNEL:
        return "Application Tunnel";
    case TM_NONE_DROP:
        return "Drop All Traffic";
    case TM_NONE_BYPASS:
        return "Bypass All Traffic";
    case TM_NONE_NOT_APPLICABLE:
        return "N/A";
    default:
        return "Undefined";
    }
}

// A text field of a record, up to its NUL or the end of the field.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The network of a route record as text; the prefix is shown as the agent
// sent it.
long networkText(const ROUTE& route, std::string& network)
{
    long status = 0;
    // The constructor reports through status, so it must be checked before the address is used.
    // The length follows the flag: 16 bytes when isIPv6 is exactly 1, otherwise 4. On failure the
    // caller's network string stays untouched.
    CIPAddr address(status, &route.binaryAddr, route.isIPv6 == 1 ? 16 : 4);
    if (status == 0) {
        network = address.getIPAddrStr();
    }
    return status;
}

// One list reader asked for its size, then read into a buffer of that size.
// Any answer to the size query but the size needed leaves the list empty and
// is logged, a missing list only when quietWhenAbsent is false.
template <class Reader>
std::vector<uint8_t> readList(const char* name, Reader read, bool quietWhenAbsent)
{
    unsigned int size = 0;
    long status = read(nullptr, size);
    // The first call passes no buffer, so "insufficient buffer" is the expected answer and size
    // then holds the bytes needed. Even a status of 0 ends here, because it gives no size to read
    // with.
    if (status != TLV_ERROR_INSUFFICIENT_BUFFER) {
        if (!(quietWhenAbsent && status == TLV_ERROR_NO_ATTRIBUTE)) {
            CAPPLOG_ERROR_RC(name, status);
        }
        return {};
    }
    // The vector fills itself with zeros, so bytes that the second call leaves unwritten read as
    // zero. A failure of that call is logged whatever quietWhenAbsent says, since the list was
    // there a moment before.
    std::vector<uint8_t> buffer(size);
    status = read(buffer.data(), size);
    if (status != 0) {
        CAPPLOG_ERROR_RC(name, status);
        return {};
    }
    return buffer;
}

// The records of a list buffer: a 16-bit count at offset 0, the records from
// `offset`; a count that the buffer cannot hold is cut to what it holds.
template <class Record, class Visit>
void forEachRecord(const std::vector<uint8_t>& buffer, size_t offset, Visit visit)
{
    // An empty buffer, which is what readList returns on failure, ends here without a visit. The
    // offset must be at least 2, because this test is also what guarantees that the count below
    // can be read.
    if (buffer.size() < offset) {
        return;
    }
    uint16_t count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    // Whole records only: with 110 bytes, an offset of 4 and records of 24 bytes, 106 / 24 gives
    // 4, and the last 10 bytes are ignored. A count of 6 would then still visit just 4 records.
    const size_t held = (buffer.size() - offset) / sizeof(Record);
    for (size_t i = 0; i < count && i < held; ++i) {
        // Each record is copied out because a position in a byte buffer need not be aligned for
        // the record type. The copy lives for one pass of the loop, so a visitor must copy
        // whatever it wants to keep.
        Record record;
        std::memcpy(&record, buffer.data() + offset + i * sizeof(Record), sizeof record);
        if (!visit(record)) {
            return;
        }
    }
}

// Static and dynamic routes of both address families, and the applied
// counts, from the secure or the non-secure readers.
void readRoutes(CSessionInfoTlv& info, bool secure, std::list<RouteInfo*>& routes, uint16_t& appliedV4,
                uint16_t& appliedV6)
{
    // The dynamic lists are walked with this offset too, so DYN_ROUTES_STATUS has to start its
    // records at the same place as ROUTES_STATUS.
    const size_t kRecords = offsetof(ROUTES_STATUS, Routes);
    for (ADDR_FAMILY family : kFamilies) {
        // The lambda runs twice, first with a null buffer to learn the size and then with the real
        // one. The name is used for logging only and has to follow the same secure switch as the
        // call.
        const std::vector<uint8_t> statics = readList(
            secure ? "CSessionInfoTlv::GetSecureRoutes" : "CSessionInfoTlv::GetNonsecureRoutes",
            [&](uint8_t* buffer, unsigned int& size) {
                ROUTES_STATUS* out = reinterpret_cast<ROUTES_STATUS*>(buffer);
                return secure ? info.GetSecureRoutes(family, out, size) : info.GetNonsecureRoutes(family, out, size);
            },
            false);
        // Returning false at the first address that cannot be converted ends this list only.
        // Routes already added stay, and the dynamic list and the other family are still read.
        forEachRecord<ROUTE>(statics, kRecords, [&routes](const ROUTE& route) {
            std::string network;
            const long status = networkText(route, network);
            if (status != 0) {
                CAPPLOG_ERROR_RC("CIPAddr", status);
                return false;
            }
            std::string subnet = std::to_string(route.prefixLength);
            // The list holds raw pointers and nothing in this function deletes them, so the
            // entries outlive the call and belong to whoever holds the list.
            routes.push_back(new RouteInfo(network, subnet));
            return true;
        });

        // Passing true makes a missing dynamic list an ordinary case that is not logged, whereas a
        // missing static list is.
        const std::vector<uint8_t> dynamics = readList(
            secure ? "CSessionInfoTlv::GetDynamicSecureRoutes" : "CSessionInfoTlv::GetDynamicNonsecureRoutes",
            [&](uint8_t* buffer, unsigned int& size) {
                DYN_ROUTES_STATUS* out = reinterpret_cast<DYN_ROUTES_STATUS*>(buffer);
                return secure ? info.GetDynamicSecureRoutes(family, out, size)
                              : info.GetDynamicNonsecureRoutes(family, out, size);
            },
            true);
        forEachRecord<DYN_ROUTE>(dynamics, kRecords, [&routes](const DYN_ROUTE& route) {
            std::string network;
            const long status = networkText(route.route, network);
            if (status != 0) {
                CAPPLOG_ERROR_RC("CIPAddr", status);
                return false;
            }
            std::string subnet = std::to_string(route.route.prefixLength);
            // The host names may fill the field to its last byte without a NUL, so the field size
            // has to bound the read.
            std::string hostNames = fieldText(route.hostNames, sizeof route.hostNames);
            routes.push_back(new RouteInfo(network, subnet, hostNames));
            return true;
        });

        // The reference picks the counter that the reader writes into, so one call serves both
        // families. A missing count is not logged; other failures are, and the loop goes on.
        uint16_t& applied = family == AF_IPV6 ? appliedV6 : appliedV4;
        const long status = secure ? info.GetAppliedSecureRouteCount(family, applied)
                                   : info.GetAppliedNonsecureRouteCount(family, applied);
        if (status != 0 && status != TLV_ERROR_NO_ATTRIBUTE) {
            CAPPLOG_ERROR_RC(secure ? "CSessionInfoTlv::GetAppliedSecureRouteCount"
                                    : "CSessionInfoTlv::GetAppliedNonsecureRouteCount",
                             status);
        }
    }
}

// Appends one entry for each record the buffer holds. The destination address is already text in
// the record, so unlike a route it needs no conversion that could fail, and the visitor never
// stops early. A session without rules is not logged.
void readFirewallRules(CSessionInfoTlv& info, std::list<FirewallInfo*>& rules)
{
    const std::vector<uint8_t> buffer = readList(
        "CSessionInfoTlv::GetFwRules",
        [&info](uint8_t* out, unsigned int& size) {
            return info.GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(out), size);
        },
        true);
    forEachRecord<FW_RULE>(buffer, offsetof(FW_RULES_STATUS, fwRules), [&rules](const FW_RULE& rule) {
        rules.push_back(new FirewallInfo(rule.fwInterface, rule.fwPermission, rule.fwProtocol,
                                         rule.fwSrcPortLowerBound, rule.fwSrcPortUpperBound,
                                         rule.fwDstPortLowerBound, rule.fwDstPortUpperBound,
                                         fieldText(rule.fwDstAddress, sizeof rule.fwDstAddress),
                                         rule.fwDstAddressPrefixLength));
        return true;
    });
}

}  // namespace

// Reads each field on its own: one that fails is skipped, and the fields after it are still taken.
// The caller keeps ownership of the record, which is used only during the call.
void VPNStatsBase::setSessionInfo(CSessionInfoTlv* pSessionInfoTlv)
{
    if (pSessionInfoTlv == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "NULL input parameter");
        return;
    }
    CSessionInfoTlv& info = *pSessionInfoTlv;
    // Held until the function returns, so code that takes the same lock cannot see a route or
    // firewall list between its clearing and its refilling.
    CAutoLock guard(sm_statsLock);
    mb_GotSessionInfo = true;
    // The state comes from the member that already holds it, not from the message.
    setStatValue(mo_SessionStats, label(VpnApiStringEnums::State), ms_CurrentState);

    std::string text;
    // Cuts the value at its first NUL: "abc" followed by two NULs is stored as 3 characters.
    // Without a NUL, find returns npos and substr keeps the whole text.
    auto store = [this](VpnApiStringEnums::VPNStatsTag tag, const std::string& value) {
        setStatValue(mo_SessionStats, label(tag), value.substr(0, value.find('\0')));
    };
    if (info.getClientIPv4Addr(text) == 0) {
        store(VpnApiStringEnums::ClientAddress, text);
    }
    if (info.getClientIPv6Addr(text) == 0) {
        store(VpnApiStringEnums::ClientAddressV6, text);
    }
    // A failed read of the server address or host name is logged, while the client and proxy
    // fields around them are skipped silently. The shared text variable may hold an older field,
    // so it is stored only after a successful read.
    long status = info.getSGAddr(text);
    if (status == 0) {
        store(VpnApiStringEnums::ServerAddress, text);
    } else {
        CAPPLOG_RC(DBG_Error, "CSessionInfoTlv::getSGAddr", status, "Server IP address not available");
    }
    status = info.getSGHostName(text);
    if (status == 0) {
        store(VpnApiStringEnums::ServerHostName, text);
    } else {
        CAPPLOG_RC(DBG_Error, "CSessionInfoTlv::getSGHostName", status, "Server host name not available");
    }
    if (info.getProxyIPAddr(text) == 0) {
        store(VpnApiStringEnums::ProxyAddress, text);
    }
    if (info.getProxyHostName(text) == 0) {
        store(VpnApiStringEnums::ProxyHostName, text);
    }
    unsigned short proxyPort = 0;
    if (info.getProxyPort(proxyPort) == 0) {
        store(VpnApiStringEnums::ProxyPort, std::to_string(proxyPort));
    }

    const std::string none = UITranslator().translate(UITranslator::None);
    // Both dynamic tunnel labels are written on every call, with the translated "None" when the
    // read fails. The condition is evaluated first, so text is already filled when it is chosen.
    store(VpnApiStringEnums::DynamicTunnelExclusion,
          info.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXC, text) == 0 ? text : none);
    store(VpnApiStringEnums::DynamicTunnelInclusion,
          info.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INC, text) == 0 ? text : none);

    for (ADDR_FAMILY family : kFamilies) {
        TUNNELING_MODE mode = TM_ALL_OR_NOTHING;
        status = info.GetTunnelingMode(family, mode);
        if (status == 0) {
            store(family == AF_IPV6 ? VpnApiStringEnums::TunnelingModeV6 : VpnApiStringEnums::TunnelingMode,
                  getTranslatedLabel(tunnelingModeText(mode)));
        } else {
            CAPPLOG_ERROR_RC("CSessionInfoTlv::GetTunnelingMode", status);
        }
    }

    // readRoutes and readFirewallRules only append, so each list is cleared first; otherwise a
    // second message would add its entries behind those of the first.
    clearSecureRoutes();
    readRoutes(info, true, mlop_SecureRoutes, m_uiAppliedSecureRouteCountV4, m_uiAppliedSecureRouteCountV6);
    clearNonSecureRoutes();
    readRoutes(info, false, mlop_NonsecureRoutes, m_uiAppliedNonsecureRouteCountV4, m_uiAppliedNonsecureRouteCountV6);
    clearFirewallInfo();
    readFirewallRules(info, mlop_FirewallInfo);

    // The operating-mode labels follow a message only when it says whether
    // always-on is in force.
    unsigned int mode = 0;
    status = info.GetClientOperatingMode(mode);
    if (status != 0 && status != TLV_ERROR_NO_ATTRIBUTE) {
        CAPPLOG_ERROR_RC("CSessionInfoTlv::GetClientOperatingMode", status);
    } else {
        ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_UNKNOWN;
        status = info.GetAlwaysOnVPN(alwaysOn);
        if (status == 0) {
            if (alwaysOn == ALWAYS_ON_VPN_ENABLED) {
                // A message without an operating mode still gets here: with mode at its initial 0,
                // always-on enabled passes 0x10 and any other always-on answer passes 0.
                mode |= kAlwaysOnVpnBit;
            }
            setClientOperatingMode(mode);
        } else if (status != TLV_ERROR_NO_ATTRIBUTE) {
            CAPPLOG_ERROR_RC("CSessionInfoTlv::GetAlwaysOnVPN", status);
        }
    }

    QUARANTINE_STATE quarantine = QUARANTINE_STATE_UNKNOWN;
    // The network status is written here only for an enabled quarantine; another state or a failed
    // read leaves that label alone.
    if (info.GetQuarantineState(quarantine) == 0 && quarantine == QUARANTINE_STATE_ENABLED) {
        store(VpnApiStringEnums::NetworkStatus, StateTexts::getQuarantinedStatusText());
    }
    if (info.GetKPXUserMessage(text) == 0) {
        store(VpnApiStringEnums::KPXMessage, text);
    }
    if (info.GetAdministrativeDomain(text) == 0) {
        // The domain is passed through the translation table, while the profile name below is
        // stored as delivered.
        store(VpnApiStringEnums::AdministrativeDomain, getTranslatedLabel(text));
    }
    if (info.GetProfileName(text) == 0) {
        store(VpnApiStringEnums::ProfileName, text);
    }
}
