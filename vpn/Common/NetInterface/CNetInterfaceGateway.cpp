// The default gateway and the DHCP server of an interface address: the
// kernel's route files, NetworkManager and the DHCP client's lease files.
#include "Common/NetInterface/CNetInterface.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Common/Logging/CAppLog.h"
#include "Common/NetInterface/CDBusNMHelper.h"
#include "Common/NetInterface/DhcpLeaseFile.h"
#include "Common/NetInterface/RouteFile.h"
#include "Common/Utility/OsVersion.h"
#include "Common/Utility/SysUtils.h"
#include "TestSeams.h"

// Goes from address to interface name to the kernel's route file of the same family, where the
// default route of that interface is looked up. A link-local address returns 0 with a
// default-constructed gateway, so success alone does not mean that a gateway was found.
long CNetInterface::GetGatewayAddress(const CIPAddr& rIfAddress, CIPAddr& rGatewayAddress)
{
    rGatewayAddress = CIPAddr();
    if (rIfAddress.IsLinkLocalAddress()) {
        return 0;
    }
    std::string ifName;
    const long rc = GetAssociatedInterfaceName(rIfAddress, ifName);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    const bool bIPv6 = rIfAddress.isIPv6Addr();
    // The two route files differ in layout, so the choice of file here and the choice of parser
    // below must follow the same bIPv6 value.
    std::ifstream in(TestSeams::ProcRoot() + (bIPv6 ? "/net/ipv6_route" : "/net/route"), std::ios::binary);
    if (!in) {
        return NETINTERFACE_ERROR_ROUTE_FILE_OPEN_FAILED;
    }
    return bIPv6 ? RouteFile::FindDefaultGatewayIPv6(in, ifName, rGatewayAddress)
                 : RouteFile::FindDefaultGatewayIPv4(in, ifName, rGatewayAddress);
}

// Asks NetworkManager first and falls back to the DHCP client's lease file. A failed name lookup
// or NetworkManager query is logged but does not end the search, because the lease file is matched
// by address and needs no interface name.
long CNetInterface::GetDhcpServerAddress(const CIPAddr& rIfAddr, CIPAddr& rDhcpServerAddr)
{
    rDhcpServerAddr = CIPAddr();
    if (rIfAddr.isIPv6Addr()) {
        return NETINTERFACE_ERROR_IPV6_NOT_SUPPORTED;
    }
    std::string ifName;
    long rc = GetAssociatedInterfaceName(rIfAddr, ifName);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::GetAssociatedInterfaceName", rc);
    } else {
        const CDBusNMHelper networkManager;
        std::string text;
        rc = networkManager.GetDHCP4ServerAddress(ifName, text);
        if (rc == 0) {
            rc = rDhcpServerAddr.setIPAddress(text.c_str());
            if (rc == 0) {
                return 0;
            }
            CAPPLOG_RC(DBG_Error, "CIPAddr::setIPAddress", rc, "invalid IP address %s", text.c_str());
            // The early returns below leave the output alone, so it is reset here to keep a failed
            // parse from leaking into the caller's result.
            rDhcpServerAddr = CIPAddr();
        } else {
            CAPPLOG_ERROR_RC("CDBusNMHelper::GetDHCP4ServerAddress", rc);
        }
    }

    if (!IsOs_LINUX_RedHat() && !IsOs_LINUX_Ubuntu()) {
        return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
    }
    // A lease file can outlive the client that wrote it, so it is consulted only if the client's
    // pid file exists.
    if (!fileExists(TestSeams::VarRoot() + "/run/dhclient.pid")) {
        return NETINTERFACE_ERROR_NOT_APPLICABLE;
    }
    rc = getDhcpServerFromDhcpLeaseFile(rIfAddr, rDhcpServerAddr);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::getDhcpServerFromDhcpLeaseFile", rc);
    }
    return rc;
}

// The first candidate that exists decides the outcome: if it cannot be opened or holds no matching
// lease, the error is returned and the next path is not tried. On Ubuntu the dhcp directory
// therefore takes precedence over dhcp3.
long CNetInterface::getDhcpServerFromDhcpLeaseFile(const CIPAddr& rIfAddr, CIPAddr& rDhcpServerAddr) const
{
    rDhcpServerAddr = CIPAddr();
    const bool bRedHat = IsOs_LINUX_RedHat();
    if (!bRedHat && !IsOs_LINUX_Ubuntu()) {
        return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
    }
    const std::string& var = TestSeams::VarRoot();
    std::vector<std::string> candidates;
    if (bRedHat) {
        candidates.push_back(var + "/lib/dhclient/dhclient.leases");
    } else {
        candidates.push_back(var + "/lib/dhcp/dhclient.leases");
        candidates.push_back(var + "/lib/dhcp3/dhclient.leases");
    }
    for (const std::string& path : candidates) {
        if (!fileExists(path)) {
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            // Saved at once, since the calls made for logging may change errno.
            const int err = errno;
            CAPPLOG_RC(DBG_Error, "ifstream", NETINTERFACE_ERROR_UNEXPECTED, "%s: %s", path.c_str(),
                       std::strerror(err));
            return NETINTERFACE_ERROR_UNEXPECTED;
        }
        return DhcpLeaseFile::FindServer(in, path, rIfAddr, rDhcpServerAddr);
    }
    CAPPLOG_DEBUG(DBG_Warning, "Could not find the DHCP lease file.");
    return NETINTERFACE_ERROR_UNEXPECTED;
}

// Hands over to the same extractor the lease reader uses, so both follow the same rules for a
// missing prefix or suffix.
long CNetInterface::extractIPAddrFromString(const std::string& strWithAddr, const std::string& strPrefix,
                                            const std::string& strSuffix, CIPAddr& rAddr) const
{
    return DhcpLeaseFile::ExtractAddress(strWithAddr, strPrefix, strSuffix, rAddr);
}
