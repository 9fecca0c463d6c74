#pragma once
// NetworkManager's answers about one network interface: its DNS servers and
// domain per family, and the DHCPv4 server that configured it. Nothing is
// cached or retried; proxies never start the service.
#include <string>
#include <vector>

#include "Common/NetInterface/CDBusClient.h"
#include "Common/Utility/CIPAddr.h"
#include "errors/DBUSNMHELPERErrors.h"

class CDBusNMHelper {
public:
    CDBusNMHelper();
    virtual ~CDBusNMHelper();

    // The device's object path, or "" when NetworkManager has none.
    std::string getDevicePath(const std::string& strDeviceInterfaceName) const;
    // The server's address as NetworkManager gives it (text, unchecked).
    long GetDHCP4ServerAddress(const std::string& strIpInterfaceName, std::string& rstrAddress) const;
    // IPv4 servers before IPv6 servers; the IPv4 domain wins. With AF_ANY,
    // success when either family gave servers.
    long GetDNSConfig(const std::string& strIpInterfaceName, ADDR_FAMILY eAddressFamily, std::string& rstrDomainName,
                      std::vector<CIPAddr>& rDnsServers) const;
    // One family of one device; servers are appended.
    long getDNSConfigInternal(const std::string& strDevicePath, ADDR_FAMILY eAddressFamily,
                              std::string& rstrDomainName, std::vector<CIPAddr>& rDnsServers) const;

    static const GDBusProxyFlags sm_ProxyFlags;

private:
    CDBusClient m_DBusClient;
};
