#pragma once
// The Linux network-interface inspector: the addresses of the interfaces that
// are up and running (getifaddrs and interface ioctls), each interface's DNS
// servers and domain (NetworkManager, else the resolver file), the default
// gateway from the kernel's route files and the DHCP server from
// NetworkManager or the DHCP client's lease file. Used by one thread; nothing
// is shared between inspectors.
#include <list>
#include <string>
#include <vector>

#include "Common/NetInterface/CNetInterfaceBase.h"
#include "Common/NetInterface/IDNSConfigSanitizer.h"

class CNetInterface : public CNetInterfaceBase {
public:
    // One address of one interface as the system reports it.
    struct IFACE {
        IFACE();
        std::string name;
        CIPAddr addr;
        CIPAddr mask;
        CIPAddr destAddr;        // peer of a point-to-point interface, else all-zero IPv4
        unsigned long index;
        unsigned int flags;      // IFF_* of the address list
        std::string strMacAddress;
        bool bPhysicalInterface; // hardware type below 256
    };

    struct PPP_INTERFACE_INFO {
        CIPAddr ipAddr;
        CIPAddr remoteIpAddr;
    };

    // Cannot fail: rError is set to 0. The sanitizer is not owned; may be null.
    CNetInterface(long& rError, IDNSConfigSanitizer* pDNSConfigSanitizer);
    ~CNetInterface() override;

    long GetGatewayAddress(const CIPAddr& rIfAddress, CIPAddr& rGatewayAddress) override;
    long GetDhcpServerAddress(const CIPAddr& rIfAddr, CIPAddr& rDhcpServerAddr) override;
    long GetAssociatedIPMask(const CIPAddr& rIfAddress, CIPAddr& rIPMask) override;
    long GetAssociatedInterfaceName(const CIPAddr& rIfAddress, std::string& tstrInterfaceName) override;
    // Only interfaces up and running are listed, whatever bIgnoreDisconnected says.
    long EnumerateInterfaces(std::vector<CInterfaceInfo>& rInterfaces, bool bGetDnsConfig, bool bIgnoreLoopback,
                             bool bIgnoreDisconnected) override;
    void ClearCachedAdapterAddresses() override;
    long EnableInterface(const std::string& rtstrInterfaceName) const override;
    long DisableInterface(const std::string& rtstrInterfaceName) const override;

    virtual long GetPrimaryGatewayAddress(ADDR_FAMILY eFamily, CIPAddr& rGatewayAddress) const;
    virtual long GetPrimaryInterfaceIndex(ADDR_FAMILY eFamily, unsigned int& ruiIfIndex);
    // The first record whose IPv4 or IPv6 index is ulIfIndex.
    virtual long GetAssociatedInterfaceName(unsigned long ulIfIndex, std::string& tstrInterfaceName);

    long getInterfaces(std::list<IFACE>& rInterfaces, bool bIgnoreLoopback);
    long getInterfacesInternal(std::list<IFACE>& rInterfaces, bool bIgnoreLoopback) const;
    static bool isLoopbackIf(const IFACE& rIface);
    // NetworkManager's view of the interface; when it cannot answer (other
    // than "no DNS server"), the resolver file's global configuration.
    long getDnsConfiguration(const std::string& tstrInterfaceName, ADDR_FAMILY eAddressFamily,
                             std::string& rtstrDomainName, std::vector<CIPAddr>& rDnsServers) const;
    // The resolver file ("resolv.conf" under the /etc root) read by the
    // resolver's own rules.
    long GetGlobalDnsConfiguration(std::vector<CIPAddr>& rDnsServers, std::string& rtstrDomainName) const;
    long enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& rInterfaces);

    long getDhcpServerFromDhcpLeaseFile(const CIPAddr& rIfAddr, CIPAddr& rDhcpServerAddr) const;
    // The address written between strPrefix and strSuffix in one line.
    long extractIPAddrFromString(const std::string& strWithAddr, const std::string& strPrefix,
                                 const std::string& strSuffix, CIPAddr& rAddr) const;

private:
    long setInterfaceUp(const std::string& rtstrInterfaceName, bool bUp) const;

    std::list<IFACE> m_cachedAdapterAddresses;
    IDNSConfigSanitizer* m_pDNSConfigSanitizer;
};
