/*
 * Asks NetworkManager over the system bus which DNS servers, DNS domain and DHCPv4 server belong
 * to an interface. A query runs along a chain of objects: the interface name gives a device path,
 * the device names a configuration object, and that object's properties hold the answer. Each link
 * is a separate synchronous bus call, and an empty path at any link ends the query with a status
 * of its own. Replies are held by a small scope guard, while the strings and addresses handed to
 * callers are copies that outlive them.
 */
#include "Common/NetInterface/CDBusNMHelper.h"

#include <sys/socket.h>

#include <cstring>

#include "Common/Logging/CAppLog.h"

namespace {

const char kBusName[] = "org.freedesktop.NetworkManager";
const char kManagerPath[] = "/org/freedesktop/NetworkManager";
const char kManagerInterface[] = "org.freedesktop.NetworkManager";
const char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
const char kDeviceInterface[] = "org.freedesktop.NetworkManager.Device";
const char kDhcp4Interface[] = "org.freedesktop.NetworkManager.DHCP4Config";
const char kIp4Interface[] = "org.freedesktop.NetworkManager.IP4Config";
const char kIp6Interface[] = "org.freedesktop.NetworkManager.IP6Config";
// The root path stands for "no object" in NetworkManager's answers. It is turned into an empty
// string below, so callers have only one form of "none" to test for.
const char kNoObject[] = "/";

// Only reached once GIO is loaded: every value handled here came from it.
const GioApi& gio() { return *GioApi::Get(); }

// Releases a GVariant at the end of a scope.
class VariantHolder {
public:
    VariantHolder() = default;
    ~VariantHolder()
    {
        // A failed call leaves the pointer null. The test also matters when GIO could not be
        // loaded, because gio() may not be used then.
        if (m_p != nullptr) {
            gio().g_variant_unref(m_p);
        }
    }
    // A copy would release the same reference a second time.
    VariantHolder(const VariantHolder&) = delete;
    VariantHolder& operator=(const VariantHolder&) = delete;
    // Gives out the pointer itself, so that a client call can fill it. A value already held is not
    // released by this, so a holder is filled once and a loop makes a new one for each pass.
    GVariant*& ref() { return m_p; }
    GVariant* get() const { return m_p; }

private:
    GVariant* m_p = nullptr;
};

// The object path a device property names, or "" when it names none.
std::string objectPathProperty(const CDBusClient& rClient, const std::string& strDevicePath, const char* pProperty)
{
    VariantHolder value;
    // GetProperty returns 0 only with a value present, so the type test on the right never sees
    // null. A property of another type is treated like a missing one.
    if (rClient.GetProperty(strDevicePath, kDeviceInterface, pProperty, value.ref(), kPropertiesInterface) != 0 ||
        !gio().g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
        return std::string();
    }
    // The text belongs to the value, so it has to be copied into the returned string before the
    // holder releases it.
    const char* path = gio().g_variant_get_string(value.get(), nullptr);
    if (path == nullptr || std::strcmp(path, kNoObject) == 0) {
        return std::string();
    }
    return path;
}

}  // namespace

// A proxy here serves one call and is dropped, so loading its properties or subscribing to its
// signals would only cost extra bus traffic.
const GDBusProxyFlags CDBusNMHelper::sm_ProxyFlags = static_cast<GDBusProxyFlags>(
    G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
    G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START);

CDBusNMHelper::CDBusNMHelper() : m_DBusClient(kBusName, G_BUS_TYPE_SYSTEM, sm_ProxyFlags) {}

CDBusNMHelper::~CDBusNMHelper() = default;

// Asks the manager for the name directly and, if that call fails, searches the device list. With
// five devices the search can take seven calls: the direct one, the list, and one property read
// per device. A successful reply of another shape gives an empty path without a search.
std::string CDBusNMHelper::getDevicePath(const std::string& strDeviceInterfaceName) const
{
    std::string path;
    // Interface names are bytes to the kernel, but a D-Bus string is UTF-8:
    // a name that is no such text names no NetworkManager device.
    if (strDeviceInterfaceName.empty() || GioApi::Get() == nullptr ||
        !gio().g_utf8_validate(strDeviceInterfaceName.data(), static_cast<gssize>(strDeviceInterfaceName.size()), nullptr)) {
        return path;
    }
    VariantHolder reply;
    // CallMethod takes over the floating tuple, so nothing is released here on either outcome. The
    // check above also refuses names with an embedded zero byte, so c_str() passes the whole name.
    if (m_DBusClient.CallMethod(kManagerPath, kManagerInterface, "GetDeviceByIpIface",
                                gio().g_variant_new("(s)", strDeviceInterfaceName.c_str()), reply.ref()) == 0) {
        if (gio().g_variant_is_of_type(reply.get(), GioApi::Type("(o)"))) {
            const char* p = nullptr;
            // "&o" borrows the text from the reply. The assignment to path makes the copy that
            // survives it.
            gio().g_variant_get(reply.get(), "(&o)", &p);
            path = p != nullptr ? p : "";
        }
    } else {
        // The manager does not know the name as an IP interface: look for the
        // device whose IpInterface it is.
        VariantHolder devices;
        if (m_DBusClient.CallMethod(kManagerPath, kManagerInterface, "GetDevices", nullptr, devices.ref()) == 0 &&
            gio().g_variant_is_of_type(devices.get(), GioApi::Type("(ao)"))) {
            GVariantIter* pIter = nullptr;
            // "ao" creates an iterator that the caller owns. It is freed after the loop, which a
            // match also reaches because it leaves by break.
            gio().g_variant_get(devices.get(), "(ao)", &pIter);
            const char* pDevice = nullptr;
            while (gio().g_variant_iter_next(pIter, "&o", &pDevice)) {
                VariantHolder ipInterface;
                // A device whose property cannot be read is passed over and the search goes on
                // with the next one.
                if (m_DBusClient.GetProperty(pDevice, kDeviceInterface, "IpInterface", ipInterface.ref(),
                                             kPropertiesInterface) == 0 &&
                    gio().g_variant_is_of_type(ipInterface.get(), G_VARIANT_TYPE_STRING) &&
                    strDeviceInterfaceName == gio().g_variant_get_string(ipInterface.get(), nullptr)) {
                    path = pDevice;
                    break;
                }
            }
            gio().g_variant_iter_free(pIter);
        }
    }
    if (path == kNoObject) {
        path.clear();
    }
    return path;
}

// Follows device, Dhcp4Config and Options in turn. The output is cleared first, so a failure at
// any step leaves it empty and no earlier address remains.
long CDBusNMHelper::GetDHCP4ServerAddress(const std::string& strIpInterfaceName, std::string& rstrAddress) const
{
    rstrAddress.clear();
    if (strIpInterfaceName.empty()) {
        return DBUSNMHELPER_ERROR_BAD_PARAMETER;
    }
    const std::string devicePath = getDevicePath(strIpInterfaceName);
    if (devicePath.empty()) {
        return DBUSNMHELPER_ERROR_DEVICE_NOT_FOUND;
    }
    const std::string configPath = objectPathProperty(m_DBusClient, devicePath, "Dhcp4Config");
    if (configPath.empty()) {
        return DBUSNMHELPER_ERROR_NO_VALID_CONFIG;
    }
    VariantHolder options;
    if (m_DBusClient.GetProperty(configPath, kDhcp4Interface, "Options", options.ref(), kPropertiesInterface) != 0 ||
        !gio().g_variant_is_of_type(options.get(), GioApi::Type("a{?*}"))) {
        return DBUSNMHELPER_ERROR_NO_VALID_CONFIG;
    }
    // NetworkManager hands the options as "a{sv}"; g_variant_lookup reads a
    // string value through the variant and refuses any other type.
    const char* pServer = nullptr;
    // next_server is consulted only if the first key is absent or not a string. pServer points
    // into options, which must stay alive until the copy below.
    if (!gio().g_variant_lookup(options.get(), "dhcp_server_identifier", "&s", &pServer)) {
        CAPPLOG_DEBUG(DBG_Warning, "dhcp_server_identifier option not found.");
        if (!gio().g_variant_lookup(options.get(), "next_server", "&s", &pServer)) {
            CAPPLOG_DEBUG(DBG_Error, "next_server option not found.");
            return DBUSNMHELPER_ERROR_NO_VALID_CONFIG;
        }
    }
    rstrAddress = pServer != nullptr ? pServer : "";
    // An empty text counts as no configuration, so success implies a non-empty address.
    return rstrAddress.empty() ? static_cast<long>(DBUSNMHELPER_ERROR_NO_VALID_CONFIG) : 0;
}

// Clears the domain but not the server list, so that GetDNSConfig can collect both families in one
// vector. AF_ANY is refused because each family has its own configuration object. If reading the
// domains fails, the servers found before stay in the list despite the error status.
long CDBusNMHelper::getDNSConfigInternal(const std::string& strDevicePath, ADDR_FAMILY eAddressFamily,
                                         std::string& rstrDomainName, std::vector<CIPAddr>& rDnsServers) const
{
    rstrDomainName.clear();
    if (strDevicePath.empty() || (eAddressFamily != AF_IPV4 && eAddressFamily != AF_IPV6)) {
        return DBUSNMHELPER_ERROR_BAD_PARAMETER;
    }
    const bool bIPv6 = eAddressFamily == AF_IPV6;
    const std::string configPath = objectPathProperty(m_DBusClient, strDevicePath, bIPv6 ? "Ip6Config" : "Ip4Config");
    if (configPath.empty()) {
        return DBUSNMHELPER_ERROR_NO_VALID_CONFIG;
    }
    const char* pConfigInterface = bIPv6 ? kIp6Interface : kIp4Interface;

    VariantHolder servers;
    if (m_DBusClient.GetProperty(configPath, pConfigInterface, "Nameservers", servers.ref(), kPropertiesInterface) !=
            0 ||
        !gio().g_variant_is_of_type(servers.get(), G_VARIANT_TYPE_ARRAY)) {
        return DBUSNMHELPER_ERROR_GET_PROPERTY_NAMESERVERS;
    }
    const gsize count = gio().g_variant_n_children(servers.get());
    for (gsize i = 0; i < count; ++i) {
        VariantHolder element;
        // Each child comes with a new reference, released at the end of the pass.
        element.ref() = gio().g_variant_get_child_value(servers.get(), i);
        // Starting with an error makes an element of an unexpected type end in the skip below.
        long rc = IPADDR_ERROR_BAD_PARAMETER;
        CIPAddr server;
        if (!bIPv6 && gio().g_variant_is_of_type(element.get(), G_VARIANT_TYPE_UINT32)) {
            // The value holds the address in network byte order as stored.
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            // No byte swap may be added: the stored bytes 10, 0, 0, 1 read as 0x0100000A on a
            // little-endian host, and writing that number back restores the same four bytes.
            sin.sin_addr.s_addr = gio().g_variant_get_uint32(element.get());
            rc = server.setIPAddress(reinterpret_cast<const sockaddr&>(sin));
        } else if (bIPv6 && gio().g_variant_is_of_type(element.get(), G_VARIANT_TYPE_BYTESTRING)) {
            // An entry shorter than an address names none: skipped rather than
            // completed with zero bytes into some other address.
            gsize len = 0;
            // With an element size of 1, len is a count of bytes.
            const void* pBytes = gio().g_variant_get_fixed_array(element.get(), &len, 1);
            if (len >= 16 && pBytes != nullptr) {
                sockaddr_in6 sin6{};
                sin6.sin6_family = AF_INET6;
                std::memcpy(&sin6.sin6_addr, pBytes, 16);
                rc = server.setIPAddress(reinterpret_cast<const sockaddr&>(sin6));
            }
        }
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CIPAddr", rc,
                       bIPv6 ? "Failed to parse IPv6 DNS server, skip." : "Failed to parse IPv4 DNS server, skip.");
            continue;
        }
        rDnsServers.push_back(server);
    }

    VariantHolder domains;
    if (m_DBusClient.GetProperty(configPath, pConfigInterface, "Domains", domains.ref(), kPropertiesInterface) != 0 ||
        !gio().g_variant_is_of_type(domains.get(), G_VARIANT_TYPE_ARRAY)) {
        return DBUSNMHELPER_ERROR_GET_PROPERTY_DOMAIN;
    }
    // Only the first domain is used. An empty list, or a first entry that is no string, still
    // succeeds with an empty name.
    if (gio().g_variant_n_children(domains.get()) > 0) {
        VariantHolder first;
        first.ref() = gio().g_variant_get_child_value(domains.get(), 0);
        if (gio().g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING)) {
            rstrDomainName = gio().g_variant_get_string(first.get(), nullptr);
        }
    }
    return 0;
}

// Merges the families. If IPv4 fails and IPv6 gives two servers, AF_ANY succeeds with those two
// and the IPv6 domain. If both fail, the IPv6 status is returned.
long CDBusNMHelper::GetDNSConfig(const std::string& strIpInterfaceName, ADDR_FAMILY eAddressFamily,
                                 std::string& rstrDomainName, std::vector<CIPAddr>& rDnsServers) const
{
    rstrDomainName.clear();
    rDnsServers.clear();
    if (strIpInterfaceName.empty()) {
        return DBUSNMHELPER_ERROR_BAD_PARAMETER;
    }
    const std::string devicePath = getDevicePath(strIpInterfaceName);
    if (devicePath.empty()) {
        return DBUSNMHELPER_ERROR_DEVICE_NOT_FOUND;
    }

    long rcIPv6 = 0;
    if (eAddressFamily == AF_ANY || eAddressFamily == AF_IPV4) {
        std::string domain;
        const long rc = getDNSConfigInternal(devicePath, AF_IPV4, domain, rDnsServers);
        if (rc == 0) {
            rstrDomainName = domain;
        } else {
            CAPPLOG_RC(DBG_Warning, "DBusNMHelper::getDNSConfigInternal", rc,
                       "Unable to get IPv4 DNS config for interface %s", strIpInterfaceName.c_str());
            if (eAddressFamily == AF_IPV4) {
                return rc;
            }
        }
    }
    if (eAddressFamily == AF_ANY || eAddressFamily == AF_IPV6) {
        // A separate string is needed because the call clears its output, which would erase the
        // domain found for IPv4.
        std::string domain;
        rcIPv6 = getDNSConfigInternal(devicePath, AF_IPV6, domain, rDnsServers);
        if (rcIPv6 == 0) {
            if (rstrDomainName.empty()) {
                rstrDomainName = domain;
            }
        } else {
            CAPPLOG_RC(DBG_Warning, "DBusNMHelper::getDNSConfigInternal", rcIPv6,
                       "Unable to get IPv6 DNS config for interface %s", strIpInterfaceName.c_str());
            // Asked for both families, servers of either one answer the
            // question; only an IPv6-only question fails on IPv6's failure.
            if (eAddressFamily == AF_IPV6 || rDnsServers.empty()) {
                return rcIPv6;
            }
        }
    }
    // Reached when the configuration was read but named no server. The separate status matters:
    // CNetInterface accepts it as an answer and does not turn to the resolver file.
    if (rDnsServers.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "Unable to get any DNS server for interface %s", strIpInterfaceName.c_str());
        return DBUSNMHELPER_ERROR_EMPTY_CONFIG;
    }
    if (rstrDomainName.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "Unable to get DNS domain for interface %s", strIpInterfaceName.c_str());
    }
    return 0;
}
