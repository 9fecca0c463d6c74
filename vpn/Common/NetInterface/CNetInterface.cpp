/*
 * Lists the host's active IPv4 and IPv6 addresses and answers lookups from that list, such as the
 * mask, name or peer that belongs to an address. The kernel's address list passes through an
 * optional cache and becomes one public record per address, which the lookups search from the
 * front. DNS settings come from NetworkManager, with the resolver file as a fallback that an
 * optional sanitizer may adjust. Interfaces can also be switched up or down, which works on the
 * kernel directly and does not touch the cache.
 */
#include "Common/NetInterface/CNetInterface.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "Common/Base/CScopedFd.h"
#include "Common/Base/SafeString.h"
#include "Common/Logging/CAppLog.h"
#include "Common/NetInterface/CDBusNMHelper.h"
#include "Common/NetInterface/ResolvConf.h"
#include "TestSeams.h"

namespace {

// Hardware types below this are link layers of real (Ethernet-class)
// hardware; loopback, PPP and tunnels have types of 256 and above.
constexpr unsigned int kFirstVirtualHardwareType = 256;

// Zeroing clears the request's union, so no stray bytes reach the kernel. IFNAMSIZ is 16 on Linux
// and includes the terminator, which leaves 15 characters for the name.
void fillRequestName(ifreq& rRequest, const std::string& rName)
{
    std::memset(&rRequest, 0, sizeof(rRequest));
    safe_strlcpyA(rRequest.ifr_name, rName.c_str(), IFNAMSIZ);
}

// Frees the whole address list on every way out of the function. The entries are linked inside
// that list, so the holder has to outlive the loop over them.
class IfAddrsHolder {
public:
    explicit IfAddrsHolder(ifaddrs* p) : m_p(p) {}
    ~IfAddrsHolder()
    {
        if (m_p != nullptr) {
            freeifaddrs(m_p);
        }
    }
    IfAddrsHolder(const IfAddrsHolder&) = delete;
    IfAddrsHolder& operator=(const IfAddrsHolder&) = delete;

private:
    ifaddrs* m_p;
};

}  // namespace

// These defaults remain visible when a query fails: without a hardware address the interface
// counts as not physical.
CNetInterface::IFACE::IFACE() : index(0), flags(0), bPhysicalInterface(false) {}

// Construction cannot fail, so rError is set to 0. The sanitizer may be null; resolver file
// settings are then returned unchanged.
CNetInterface::CNetInterface(long& rError, IDNSConfigSanitizer* pDNSConfigSanitizer)
    : m_pDNSConfigSanitizer(pDNSConfigSanitizer)
{
    rError = 0;
}

CNetInterface::~CNetInterface() { m_cachedAdapterAddresses.clear(); }

// Produces one entry per address, not per interface: an interface with one IPv4 and one IPv6
// address appears twice, with the same name and index. An address that cannot be converted is
// logged and left out, while the rest of the list is still delivered.
long CNetInterface::getInterfacesInternal(std::list<IFACE>& rInterfaces, bool bIgnoreLoopback) const
{
    rInterfaces.clear();
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0) {
        // errno is saved at once because logging may change it.
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "getifaddrs", NETINTERFACE_ERROR_UNEXPECTED, "errno=%s", std::strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    IfAddrsHolder holder(pList);

    // Carries no traffic; it only gives the hardware address ioctl below a descriptor to work on.
    CScopedFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "socket AF_INET", NETINTERFACE_ERROR_UNEXPECTED, "errno=%s", std::strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // A host without IPv6 support lists no IPv6 address at all.
    bool bIPv6Allowed = false;
    {
        CScopedFd probe(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        bIPv6Allowed = probe.get() >= 0;
    }

    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        // The kernel lists interfaces without an address too, with a null ifa_addr.
        if (p->ifa_addr == nullptr || p->ifa_netmask == nullptr || p->ifa_name == nullptr) {
            continue;
        }
        const int family = p->ifa_addr->sa_family;
        if (family != AF_INET && !(family == AF_INET6 && bIPv6Allowed)) {
            continue;
        }
        // Both flags must be set. An interface that is up but has no carrier has IFF_UP without
        // IFF_RUNNING and is skipped.
        if ((bIgnoreLoopback && (p->ifa_flags & IFF_LOOPBACK) != 0) ||
            (p->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) {
            continue;
        }

        IFACE entry;
        entry.name = p->ifa_name;
        // Gives 0 if the interface vanished after the list was taken. The entry is kept, but a
        // lookup by index cannot find it, since index 0 is refused there.
        entry.index = if_nametoindex(p->ifa_name);
        entry.flags = p->ifa_flags;
        long rc = entry.addr.setIPAddress(*p->ifa_addr);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CIPAddr::setIPAddress", rc, "invalid address for interface %s", p->ifa_name);
            continue;
        }
        // On Linux the destination shares its storage with the broadcast address, so the flag has
        // to be tested first. Without it, a broadcast address would be taken for a peer.
        if ((p->ifa_flags & IFF_POINTOPOINT) != 0 && p->ifa_dstaddr != nullptr) {
            rc = entry.destAddr.setIPAddress(*p->ifa_dstaddr);
            if (rc != 0) {
                CAPPLOG_RC(DBG_Warning, "CIPAddr::setIPAddress", rc,
                           "invalid PPP destination address for interface %s address %s", p->ifa_name,
                           entry.addr.getIPAddrStr());
                continue;
            }
        }

        // The address's own mask from the address list, for both families:
        // SIOCGIFNETMASK answers by interface name with the mask of the
        // interface's first IPv4 address, wrong for every further address.
        rc = entry.mask.setIPAddress(*p->ifa_netmask);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CIPAddr::setIPAddress", rc, "invalid mask for interface %s address %s",
                       p->ifa_name, entry.addr.getIPAddrStr());
            continue;
        }

        ifreq hwRequest;
        // The ioctl writes its answer into the request, so the request is built afresh for each
        // entry.
        fillRequestName(hwRequest, entry.name);
        if (ioctl(sock.get(), SIOCGIFHWADDR, &hwRequest) == 0) {
            convertMacCharArrayToTstring(reinterpret_cast<const unsigned char*>(hwRequest.ifr_hwaddr.sa_data), 6,
                                         entry.strMacAddress);
            // Ethernet reports type 1 and counts as physical; PPP with 512 and loopback with 772
            // do not.
            entry.bPhysicalInterface = hwRequest.ifr_hwaddr.sa_family < kFirstVirtualHardwareType;
        } else {
            // The address is still usable without its hardware address, so the failure is only
            // logged and the entry is kept.
            const int err = errno;
            CAPPLOG_RC(DBG_Error, "ioctl SIOCGIFHWADDR", NETINTERFACE_ERROR_UNEXPECTED, "errno=%s",
                       std::strerror(err));
        }
        rInterfaces.push_back(entry);
    }
    return 0;
}

// Without caching, each call reads the kernel's list. With caching, the first call fills the list
// and later calls copy it until ClearCachedAdapterAddresses empties it, so changes in between are
// not seen.
long CNetInterface::getInterfaces(std::list<IFACE>& rInterfaces, bool bIgnoreLoopback)
{
    rInterfaces.clear();
    if (!m_bUseCachedAdapterAddresses) {
        const long rc = getInterfacesInternal(rInterfaces, bIgnoreLoopback);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CNetInterface::getInterfacesInternal", rc);
        }
        return rc;
    }
    // An empty cache means "not filled yet", so a failed read or an empty result is tried again on
    // the next call.
    if (m_cachedAdapterAddresses.empty()) {
        // Loopback is always included here, whatever the caller asked for, so that one cache can
        // serve both kinds of request.
        const long rc = getInterfacesInternal(m_cachedAdapterAddresses, false);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CNetInterface::getInterfacesInternal", rc);
            m_cachedAdapterAddresses.clear();
            return rc;
        }
    }
    rInterfaces = m_cachedAdapterAddresses;
    if (bIgnoreLoopback) {
        // Filters the caller's copy; the cache keeps its loopback entries.
        rInterfaces.remove_if(isLoopbackIf);
    }
    return 0;
}

bool CNetInterface::isLoopbackIf(const IFACE& rIface) { return (rIface.flags & IFF_LOOPBACK) != 0; }

// Converts each entry into a public record. The last parameter has no effect, because interfaces
// that are not up and running were already dropped when the list was read.
long CNetInterface::EnumerateInterfaces(std::vector<CInterfaceInfo>& rInterfaces, bool bGetDnsConfig,
                                        bool bIgnoreLoopback, bool /*bIgnoreDisconnected*/)
{
    rInterfaces.clear();
    std::list<IFACE> entries;
    const long rc = getInterfaces(entries, bIgnoreLoopback);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::getInterfaces", rc);
        return rc;
    }
    for (const IFACE& entry : entries) {
        CInterfaceInfo info;
        info.ipAddr = entry.addr;
        safe_strlcpyA(info.AdapterName, entry.name.c_str(), sizeof(info.AdapterName));
        info.tstrMacAddress = entry.strMacAddress;
        info.isPhysicalInterface = entry.bPhysicalInterface;
        // Holds for every record, since only running interfaces get this far. With the cache in
        // use it describes the moment the cache was filled.
        info.isActive = true;
        info.isPPP = (entry.flags & IFF_POINTOPOINT) != 0;
        info.AddrPrefixLength = entry.mask.getPrefixLength();
        if (entry.addr.isIPv6Addr()) {
            info.Ipv6IfIndex = entry.index;
        } else {
            info.Ipv4IfIndex = entry.index;
        }
        if (bGetDnsConfig) {
            // Runs once per record, so an interface with two addresses is queried twice. A failure
            // is logged and the record is still delivered, which is why the lookups below pass
            // false and avoid these bus calls.
            const long dnsRc = getDnsConfiguration(info.AdapterName, AF_ANY, info.dnsSuffix, info.dnsServerList);
            if (dnsRc != 0) {
                CAPPLOG_RC(DBG_Warning, "CNetInterface::getDnsConfiguration", dnsRc, "interface %s",
                           info.AdapterName);
            }
        }
        rInterfaces.push_back(info);
    }
    return 0;
}

// NetworkManager's answer is final when it succeeds or reports an empty configuration. Any other
// status, such as an unknown device or no bus, leads to the resolver file, whose servers and
// domain replace whatever was collected before.
long CNetInterface::getDnsConfiguration(const std::string& tstrInterfaceName, ADDR_FAMILY eAddressFamily,
                                        std::string& rtstrDomainName, std::vector<CIPAddr>& rDnsServers) const
{
    rtstrDomainName.clear();
    rDnsServers.clear();
    const CDBusNMHelper networkManager;
    std::string domain;
    const long rc = networkManager.GetDNSConfig(tstrInterfaceName, eAddressFamily, domain, rDnsServers);
    rtstrDomainName = domain;
    if (rc == 0) {
        return 0;
    }
    CAPPLOG_RC(DBG_Warning, "CDBusNMHelper::GetDNSConfig", rc, "interface %s", tstrInterfaceName.c_str());
    if (rc == DBUSNMHELPER_ERROR_EMPTY_CONFIG) {
        // NetworkManager manages the interface and gives it no server: the
        // resolver file's servers are not this interface's.
        rDnsServers.clear();
        // Success with no servers; a domain that NetworkManager did supply is kept.
        return 0;
    }
    const long globalRc = GetGlobalDnsConfiguration(rDnsServers, rtstrDomainName);
    if (globalRc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::GetGlobalDnsConfiguration", globalRc);
        return globalRc;
    }
    // Only the fallback passes through here: the resolver file describes the whole host, whereas
    // NetworkManager's answer was already for this interface.
    if (m_pDNSConfigSanitizer != nullptr) {
        const long sanitizeRc =
            m_pDNSConfigSanitizer->SanitizeInterfaceGlobalDNSConfig(tstrInterfaceName, rDnsServers, rtstrDomainName);
        if (sanitizeRc != 0) {
            CAPPLOG_ERROR_RC("IDNSConfigSanitizer::SanitizeInterfaceGlobalDNSConfig", sanitizeRc);
            return sanitizeRc;
        }
    }
    return 0;
}

// Returns 0 even if the file cannot be opened, so callers have to look at the outputs to learn
// whether anything was found.
long CNetInterface::GetGlobalDnsConfiguration(std::vector<CIPAddr>& rDnsServers, std::string& rtstrDomainName) const
{
    rDnsServers.clear();
    rtstrDomainName.clear();
    // The resolver's own rules over the file, read from the /etc root so the
    // configuration in use is the one this process is pointed at.
    std::ifstream in(TestSeams::EtcRoot() + "/resolv.conf", std::ios::binary);
    ResolvConf::Read(in, rDnsServers, rtstrDomainName);
    return 0;
}

long CNetInterface::GetAssociatedIPMask(const CIPAddr& rIfAddress, CIPAddr& rIPMask)
{
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::EnumerateInterfaces", rc);
        return rc;
    }
    for (const CInterfaceInfo& r : records) {
        if (r.ipAddr == rIfAddress) {
            const long maskRc = CIPAddrUtil::ConvertPrefixLengthToMask(rIfAddress.isIPv6Addr() ? AF_IPV6 : AF_IPV4,
                                                                      r.AddrPrefixLength, rIPMask);
            if (maskRc != 0) {
                CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", maskRc);
            }
            return maskRc;
        }
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

// The first record with the address decides. On failure the output string keeps its previous
// content.
long CNetInterface::GetAssociatedInterfaceName(const CIPAddr& rIfAddress, std::string& tstrInterfaceName)
{
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::EnumerateInterfaces", rc);
        return rc;
    }
    for (const CInterfaceInfo& r : records) {
        if (r.ipAddr == rIfAddress) {
            tstrInterfaceName = r.AdapterName;
            return 0;
        }
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

long CNetInterface::GetAssociatedInterfaceName(unsigned long ulIfIndex, std::string& tstrInterfaceName)
{
    // No interface has index 0; every record carries 0 as the index of the
    // other family, which must not make the first record answer for it.
    if (ulIfIndex == 0) {
        return NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE;
    }
    std::vector<CInterfaceInfo> records;
    const long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::EnumerateInterfaces", rc);
        return rc;
    }
    for (const CInterfaceInfo& r : records) {
        // An index can match through either family. Records of one interface share its name, so it
        // does not matter which of them comes first.
        if (r.Ipv4IfIndex == ulIfIndex || r.Ipv6IfIndex == ulIfIndex) {
            tstrInterfaceName = r.AdapterName;
            return 0;
        }
    }
    return NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE;
}

// Reports address pairs of point-to-point links. The flag alone is not enough: a link whose peer
// address is missing or zero is left out.
long CNetInterface::enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& rInterfaces)
{
    rInterfaces.clear();
    std::list<IFACE> entries;
    const long rc = getInterfaces(entries, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::getInterfaces", rc);
        return rc;
    }
    for (const IFACE& entry : entries) {
        if ((entry.flags & IFF_POINTOPOINT) != 0 && !entry.destAddr.isZero()) {
            PPP_INTERFACE_INFO info;
            info.ipAddr = entry.addr;
            info.remoteIpAddr = entry.destAddr;
            rInterfaces.push_back(info);
        }
    }
    return 0;
}

void CNetInterface::ClearCachedAdapterAddresses()
{
    // Without caching the list is not filled, so there is nothing to drop.
    if (m_bUseCachedAdapterAddresses) {
        m_cachedAdapterAddresses.clear();
    }
}

// Reads the flags, changes one bit and writes them back, because SIOCSIFFLAGS replaces the whole
// set. A cached interface list keeps the old state until it is cleared.
long CNetInterface::setInterfaceUp(const std::string& rtstrInterfaceName, bool bUp) const
{
    CScopedFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "socket AF_INET", NETINTERFACE_ERROR_UNEXPECTED, "failed to create AF_INET socket: %s",
                   std::to_string(err).c_str());
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    ifreq request;
    fillRequestName(request, rtstrInterfaceName);
    // Also detects an unknown interface name before anything is changed. The name stays in the
    // request and serves the second ioctl too.
    if (ioctl(sock.get(), SIOCGIFFLAGS, &request) != 0) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "ioctl SIOCGIFFLAGS", NETINTERFACE_ERROR_UNEXPECTED, "interface %s: %s",
                   rtstrInterfaceName.c_str(), std::strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    if (bUp) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    } else {
        // Flags 0x1003 (up, broadcast, multicast) become 0x1002, with the other bits kept.
        request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    }
    // Changing flags needs network administration rights on Linux. Without them the read above
    // succeeds and this call fails, leaving the interface as it was.
    if (ioctl(sock.get(), SIOCSIFFLAGS, &request) != 0) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "ioctl SIOCSIFFLAGS", NETINTERFACE_ERROR_UNEXPECTED, "interface %s: %s",
                   rtstrInterfaceName.c_str(), std::strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}

long CNetInterface::EnableInterface(const std::string& rtstrInterfaceName) const
{
    return setInterfaceUp(rtstrInterfaceName, true);
}

long CNetInterface::DisableInterface(const std::string& rtstrInterfaceName) const
{
    return setInterfaceUp(rtstrInterfaceName, false);
}

long CNetInterface::GetPrimaryGatewayAddress(ADDR_FAMILY, CIPAddr&) const { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }

long CNetInterface::GetPrimaryInterfaceIndex(ADDR_FAMILY, unsigned int&) { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }
