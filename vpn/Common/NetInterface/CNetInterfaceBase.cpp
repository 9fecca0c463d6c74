/*
 * Answers queries about local addresses, indexes and DNS servers by asking the derived class's
 * EnumerateInterfaces for a list of records, one per address, and filtering it. The flags passed
 * to that call decide whether DNS data is gathered and whether loopback is left out. The lists are
 * local to the call, so two queries in a row may see different states of the host. A failed
 * enumeration is logged and returned as an error code, or as false from the bool queries. Small
 * helpers for address families, MAC text and well-known resolver addresses complete the set.
 */
#include "Common/NetInterface/CNetInterfaceBase.h"

#include <arpa/inet.h>

#include <cstdio>

#include "Common/Logging/CAppLog.h"

// The empty braces fill the whole AdapterName array with NULs, so a record that was never given a
// name still reads as an empty C string.
CNetInterfaceBase::CInterfaceInfo::CInterfaceInfo()
    : isActive(false),
      Ipv4IfIndex(0),
      Ipv6IfIndex(0),
      AddrPrefixLength(0),
      AdapterName{},
      isPPP(false),
      isPhysicalInterface(false)
{
}

CNetInterfaceBase::CNetInterfaceBase() : m_bUseCachedAdapterAddresses(false) {}

CNetInterfaceBase::~CNetInterfaceBase() = default;

namespace {

// A record carries one address, so just the index of that address's family is meaningful; the
// other is 0 and would pass for a real index if picked by mistake.
unsigned long recordIndex(const CNetInterfaceBase::CInterfaceInfo& rInfo)
{
    return rInfo.ipAddr.isIPv6Addr() ? rInfo.Ipv6IfIndex : rInfo.Ipv4IfIndex;
}

// Appends without clearing rTo, which lets the list form of GetDnsServers gather servers over
// several records. Callers clear the output themselves.
void appendOfFamily(const std::vector<CIPAddr>& rFrom, bool bIPv6, std::vector<CIPAddr>& rTo)
{
    for (const CIPAddr& server : rFrom) {
        if (server.isIPv6Addr() == bIPv6) {
            rTo.push_back(server);
        }
    }
}

}  // namespace

long CNetInterfaceBase::GetDhcpServerAddress(const CIPAddr&, CIPAddr&) { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }

long CNetInterfaceBase::GetPhysicalOrDhcpEnabledAdapterNames(std::vector<std::string>&)
{
    // The output is left as it was, so callers must check the code before reading the names.
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterfaceBase::EnumerateInterfaceAddr(CIPAddrList& rIfAddrList)
{
    // Cleared before the enumeration, so a failure leaves the caller with an empty list and not
    // with old addresses.
    rIfAddrList.clear();
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterfaceBase::EnumerateInterfaces", rc);
        return rc;
    }
    for (const CInterfaceInfo& r : records) {
        rIfAddrList.AddAddress(r.ipAddr);
    }
    return 0;
}

// An interface with several addresses yields several records with the same index, and the set
// folds them: one IPv4 and two IPv6 records on interface 2 give just {2}.
long CNetInterfaceBase::EnumeratePhysicalInterfaceIndexes(std::set<unsigned int>& rPhysicalIfIndexes)
{
    rPhysicalIfIndexes.clear();
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::EnumerateInterfaces", rc);
        return rc;
    }
    for (const CInterfaceInfo& r : records) {
        if (r.isPhysicalInterface) {
            rPhysicalIfIndexes.insert(static_cast<unsigned int>(recordIndex(r)));
        }
    }
    return 0;
}

// An address that no record carries is not an error: the result is 0 with an empty list. An
// enumeration failure is reported as NETINTERFACE_ERROR_IF_ENUM_FAILED whatever the underlying
// code was, while the list overload passes that code through.
long CNetInterfaceBase::GetDnsServers(const CIPAddr& rIfAddr, std::vector<CIPAddr>& rDnsServers)
{
    rDnsServers.clear();
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, true, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterfaceBase::EnumerateInterfaces", rc);
        return NETINTERFACE_ERROR_IF_ENUM_FAILED;
    }
    for (const CInterfaceInfo& r : records) {
        if (r.ipAddr == rIfAddr) {
            // A record's server list mixes both families, so it is filtered by the family of the
            // address asked about.
            appendOfFamily(r.dnsServerList, rIfAddr.isIPv6Addr(), rDnsServers);
            break;
        }
    }
    return 0;
}

long CNetInterfaceBase::GetDnsServers(const CIPAddrList& rIfAddrList, std::vector<CIPAddr>& rDnsServers)
{
    rDnsServers.clear();
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, true, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterfaceBase::EnumerateInterfaces", rc);
        return rc;
    }
    for (const CInterfaceInfo& r : records) {
        if (rIfAddrList.Contains(r.ipAddr)) {
            appendOfFamily(r.dnsServerList, r.ipAddr.isIPv6Addr(), rDnsServers);
        }
    }
    return 0;
}

// False means either that no record has the address or that the enumeration failed; the log alone
// tells the two apart. Loopback is excluded from the request, so this is no test for 127.0.0.1.
bool CNetInterfaceBase::IsValidInterface(const CIPAddr& interfaceAddr)
{
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterfaceBase::EnumerateInterfaces", rc);
        return false;
    }
    for (const CInterfaceInfo& r : records) {
        if (r.ipAddr == interfaceAddr) {
            return true;
        }
    }
    return false;
}

bool CNetInterfaceBase::AreValidInterfaces(std::map<CIPAddr, bool>& rAddrToValidMap)
{
    // Old marks are wiped before the enumeration, so stale true values cannot survive a failure or
    // be left out of the count below.
    for (auto& entry : rAddrToValidMap) {
        entry.second = false;
    }
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterfaceBase::EnumerateInterfaces", rc);
        return false;
    }
    size_t marked = 0;
    for (const CInterfaceInfo& r : records) {
        for (auto& entry : rAddrToValidMap) {
            // The check of entry.second keeps an address found in two records from being counted
            // twice. With two keys, one of them present on two interfaces, marked ends at 1 and
            // the result is false; without the check it would reach 2 and pass. An empty map gives
            // 0 == 0, hence true.
            if (!entry.second && entry.first == r.ipAddr) {
                entry.second = true;
                ++marked;
            }
        }
    }
    return marked == rAddrToValidMap.size();
}

long CNetInterfaceBase::GetAdapterAddresses(unsigned int uiIfIndex, ADDR_FAMILY eAddressFamily,
                                            CIPAddrList& rIfAddrList)
{
    rIfAddrList.clear();
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterfaceBase::EnumerateInterfaces", rc);
        return rc;
    }
    const bool wantV4 = eAddressFamily == AF_ANY || eAddressFamily == AF_IPV4;
    const bool wantV6 = eAddressFamily == AF_ANY || eAddressFamily == AF_IPV6;
    for (const CInterfaceInfo& r : records) {
        const bool v6 = r.ipAddr.isIPv6Addr();
        // Each family is compared with its own index field, because the other field of a record is
        // 0. An index without matching records gives success and an empty list.
        if ((v6 && wantV6 && r.Ipv6IfIndex == uiIfIndex) || (!v6 && wantV4 && r.Ipv4IfIndex == uiIfIndex)) {
            rIfAddrList.AddAddress(r.ipAddr);
        }
    }
    return 0;
}

// The index is written only when a record matches; on either error the caller's variable keeps its
// former value.
long CNetInterfaceBase::GetIndex(const CIPAddr& rIPAddr, unsigned int& ruiIndex)
{
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterfaceBase::EnumerateInterfaces", rc);
        return rc;
    }
    for (const CInterfaceInfo& r : records) {
        if (r.ipAddr == rIPAddr) {
            ruiIndex = static_cast<unsigned int>(rIPAddr.isIPv6Addr() ? r.Ipv6IfIndex : r.Ipv4IfIndex);
            return 0;
        }
    }
    return NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE;
}

long CNetInterfaceBase::GetLoopbackInfo(unsigned int& ruiIfIndex, std::string& tstrIfName)
{
    std::vector<CInterfaceInfo> records;
    // Loopback must be let in here, unlike in the other queries, or the record being looked for
    // would be filtered out.
    const long rc = EnumerateInterfaces(records, false, false, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::getInterfaces", rc);
        return rc;
    }
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    for (const CInterfaceInfo& r : records) {
        if (!r.ipAddr.isIPv6Addr() && r.ipAddr.getIPv4Addr() == loopback) {
            tstrIfName = r.AdapterName;
            ruiIfIndex = static_cast<unsigned int>(r.Ipv4IfIndex);
            return 0;
        }
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

long CNetInterfaceBase::EnumerateActiveInterfaces(std::vector<CInterfaceInfo>& rInterfaces)
{
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, true, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::EnumerateInterfaces", rc);
        return rc;
    }
    // The output is replaced only after a successful enumeration, so on failure the caller keeps
    // the previous list.
    rInterfaces.clear();
    for (const CInterfaceInfo& r : records) {
        // The test is limited to IPv6, so IPv4 link-local addresses (169.254.x.x) stay in the
        // list.
        if (r.ipAddr.isIPv6Addr() && r.ipAddr.IsLinkLocalAddress()) {
            continue;
        }
        rInterfaces.push_back(r);
    }
    return 0;
}

void CNetInterfaceBase::UseCachedAdapterAddresses() { m_bUseCachedAdapterAddresses = true; }

// The base holds no cached addresses, so there is nothing to drop; an inspector that keeps a cache
// overrides this.
void CNetInterfaceBase::ClearCachedAdapterAddresses() {}

// Compares parsed addresses and not text, so the spelling of the address does not matter. If one
// of the constants cannot be parsed, the answer is false and the server counts as an ordinary one.
bool CNetInterfaceBase::IsOSGeneratedDnsServer(const CIPAddr& rDnsServerAddr)
{
    static const char* const kGenerated[] = {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"};
    for (const char* text : kGenerated) {
        long rc = 0;
        const CIPAddr generated(rc, text);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CIPAddr", rc);
            return false;
        }
        if (generated == rDnsServerAddr) {
            return true;
        }
    }
    return false;
}

// A null pointer or zero length gives an empty string, the form a record uses for an unknown MAC.
// The bytes 0x00, 0x1a, 0x2b become "00-1a-2b".
void CNetInterfaceBase::convertMacCharArrayToTstring(const unsigned char* pCharArray, unsigned int uilen,
                                                     std::string& rtstrMac) const
{
    rtstrMac.clear();
    if (pCharArray == nullptr) {
        return;
    }
    for (unsigned int i = 0; i < uilen; ++i) {
        // Two digits and the terminating NUL: an unsigned char is at most ff, so the text always
        // fits.
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", pCharArray[i]);
        if (i != 0) {
            rtstrMac += '-';
        }
        rtstrMac += hex;
    }
}
