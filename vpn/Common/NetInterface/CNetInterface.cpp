#include "Common/NetInterface/CNetInterface.h"

#include <net/if.h>

CNetInterface::IFACE::IFACE() : index(0), flags(0), bPhysicalInterface(false) {}

CNetInterface::CNetInterface(long& rError, IDNSConfigSanitizer* pDNSConfigSanitizer)
    : m_pDNSConfigSanitizer(pDNSConfigSanitizer)
{
    rError = 0;
}

CNetInterface::~CNetInterface() { m_cachedAdapterAddresses.clear(); }

long CNetInterface::GetGatewayAddress(const CIPAddr&, CIPAddr& rGatewayAddress)
{
    rGatewayAddress = CIPAddr();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterface::GetDhcpServerAddress(const CIPAddr&, CIPAddr& rDhcpServerAddr)
{
    rDhcpServerAddr = CIPAddr();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterface::GetAssociatedIPMask(const CIPAddr&, CIPAddr&) { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }

long CNetInterface::GetAssociatedInterfaceName(const CIPAddr&, std::string&)
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterface::EnumerateInterfaces(std::vector<CInterfaceInfo>& rInterfaces, bool, bool, bool)
{
    rInterfaces.clear();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

void CNetInterface::ClearCachedAdapterAddresses()
{
    if (m_bUseCachedAdapterAddresses) {
        m_cachedAdapterAddresses.clear();
    }
}

long CNetInterface::EnableInterface(const std::string&) const { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }

long CNetInterface::DisableInterface(const std::string&) const { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }

long CNetInterface::GetPrimaryGatewayAddress(ADDR_FAMILY, CIPAddr&) const { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }

long CNetInterface::GetPrimaryInterfaceIndex(ADDR_FAMILY, unsigned int&) { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }

long CNetInterface::GetAssociatedInterfaceName(unsigned long, std::string&)
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterface::getInterfaces(std::list<IFACE>& rInterfaces, bool)
{
    rInterfaces.clear();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterface::getInterfacesInternal(std::list<IFACE>& rInterfaces, bool) const
{
    rInterfaces.clear();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

bool CNetInterface::isLoopbackIf(const IFACE& rIface) { return (rIface.flags & IFF_LOOPBACK) != 0; }

long CNetInterface::getDnsConfiguration(const std::string&, ADDR_FAMILY, std::string& rtstrDomainName,
                                        std::vector<CIPAddr>& rDnsServers) const
{
    rtstrDomainName.clear();
    rDnsServers.clear();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterface::GetGlobalDnsConfiguration(std::vector<CIPAddr>& rDnsServers, std::string& rtstrDomainName) const
{
    rDnsServers.clear();
    rtstrDomainName.clear();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterface::enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& rInterfaces)
{
    rInterfaces.clear();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterface::getDhcpServerFromDhcpLeaseFile(const CIPAddr&, CIPAddr& rDhcpServerAddr) const
{
    rDhcpServerAddr = CIPAddr();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterface::extractIPAddrFromString(const std::string&, const std::string&, const std::string&,
                                            CIPAddr& rAddr) const
{
    rAddr = CIPAddr();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterface::setInterfaceUp(const std::string&, bool) const { return NETINTERFACE_ERROR_NOT_IMPLEMENTED; }
