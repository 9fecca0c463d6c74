#include "Common/NetInterface/CDBusNMHelper.h"

const GDBusProxyFlags CDBusNMHelper::sm_ProxyFlags = static_cast<GDBusProxyFlags>(
    G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
    G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START);

CDBusNMHelper::CDBusNMHelper() : m_DBusClient("org.freedesktop.NetworkManager", G_BUS_TYPE_SYSTEM, sm_ProxyFlags) {}

CDBusNMHelper::~CDBusNMHelper() = default;

std::string CDBusNMHelper::getDevicePath(const std::string&) const { return std::string(); }

long CDBusNMHelper::GetDHCP4ServerAddress(const std::string&, std::string& rstrAddress) const
{
    rstrAddress.clear();
    return DBUSNMHELPER_ERROR_NOT_IMPLEMENTED;
}

long CDBusNMHelper::GetDNSConfig(const std::string&, ADDR_FAMILY, std::string& rstrDomainName,
                                 std::vector<CIPAddr>& rDnsServers) const
{
    rstrDomainName.clear();
    rDnsServers.clear();
    return DBUSNMHELPER_ERROR_NOT_IMPLEMENTED;
}

long CDBusNMHelper::getDNSConfigInternal(const std::string&, ADDR_FAMILY, std::string& rstrDomainName,
                                         std::vector<CIPAddr>&) const
{
    rstrDomainName.clear();
    return DBUSNMHELPER_ERROR_NOT_IMPLEMENTED;
}
