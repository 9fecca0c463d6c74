// Text other programs write about the network: the kernel's IPv4 and IPv6
// route tables, the DHCP client's lease file and the resolver's
// configuration. The same bytes go through every reader.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Common/NetInterface/DhcpLeaseFile.h"
#include "Common/NetInterface/ResolvConf.h"
#include "Common/NetInterface/RouteFile.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("netfiles_fuzz");
    const std::string text(reinterpret_cast<const char*>(data), size);
    CIPAddr found;
    {
        std::istringstream in(text);
        RouteFile::FindDefaultGatewayIPv4(in, "eth0", found);
    }
    {
        std::istringstream in(text);
        RouteFile::FindDefaultGatewayIPv6(in, "eth0", found);
    }
    for (const char* ifAddr : {"10.1.2.3", "fd00::3"}) {
        long rc = 0;
        const CIPAddr address(rc, ifAddr);
        std::istringstream in(text);
        DhcpLeaseFile::FindServer(in, "fuzz", address, found);
    }
    {
        std::istringstream in(text);
        std::vector<CIPAddr> servers;
        std::string domain;
        ResolvConf::Read(in, servers, domain);
        if (servers.empty() || servers.size() > ResolvConf::kMaxNameServers) {
            __builtin_trap();
        }
    }
    return 0;
}
