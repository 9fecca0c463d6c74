/*
 * Picks an interface's default gateway out of the kernel's text route tables, with one function
 * per address family. Both reset the result, skip lines that do not parse or match, and return at
 * the first match with the status of setting the address. A table without a match still returns 0,
 * so callers must look at the address too.
 */
#include "Common/NetInterface/RouteFile.h"

#include <cstdio>
#include <cstring>

#include "Common/Logging/CAppLog.h"
#include "errors/NETINTERFACEErrors.h"

namespace RouteFile {

long FindDefaultGatewayIPv4(std::istream& rIn, const std::string& ifName, CIPAddr& rGateway)
{
    rGateway = CIPAddr();
    std::string line;
    if (!std::getline(rIn, line)) {
        return NETINTERFACE_ERROR_ROUTE_FILE_READ_FAILED;
    }
    // The first line is the column header.
    while (std::getline(rIn, line)) {
        char iface[128] = {};
        unsigned int destination = 0;
        unsigned int gateway = 0;
        unsigned int flags = 0;
        int refCount = 0;
        int use = 0;
        int metric = 0;
        unsigned int mask = 0;
        // All eight columns must convert; text after the mask is ignored. The width 127 leaves
        // room for the terminator in iface.
        if (std::sscanf(line.c_str(), "%127s %x %x %x %d %d %d %x", iface, &destination, &gateway, &flags, &refCount,
                        &use, &metric, &mask) != 8) {
            continue;
        }
        // The whole name: eth10's routes are not eth1's.
        if (ifName != iface || destination != 0 || mask != 0) {
            continue;
        }
        // The kernel prints the address as one number in host order, so its
        // bytes in memory are the address in network order.
        const uint32_t networkOrder = gateway;
        const long rc = rGateway.setIPAddress(&networkOrder, sizeof(networkOrder));
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
            rGateway = CIPAddr();
        }
        return rc;
    }
    return 0;
}

long FindDefaultGatewayIPv6(std::istream& rIn, const std::string& ifName, CIPAddr& rGateway)
{
    rGateway = CIPAddr();
    std::string line;
    // Tells an empty stream, which is an error, from a table that merely has no matching route.
    bool any = false;
    // No header line: the first line is already a route.
    while (std::getline(rIn, line)) {
        any = true;
        char destination[33] = {};
        char source[33] = {};
        char nextHop[33] = {};
        char iface[128] = {};
        unsigned int destPrefix = 0;
        unsigned int sourcePrefix = 0;
        unsigned int metric = 0;
        unsigned int refCount = 0;
        unsigned int use = 0;
        unsigned int flags = 0;
        if (std::sscanf(line.c_str(), "%32s %x %32s %x %32s %x %x %x %x %127s", destination, &destPrefix, source,
                        &sourcePrefix, nextHop, &metric, &refCount, &use, &flags, iface) != 10) {
            continue;
        }
        // The length check keeps the grouping below inside nextHop. A next hop of 32 zeros names
        // no gateway, so the search goes on.
        if (ifName != iface || destPrefix != 0 || std::strspn(destination, "0") != std::strlen(destination) ||
            std::strlen(nextHop) != 32 || std::strspn(nextHop, "0") == 32) {
            continue;
        }
        // The table prints addresses without colons: fe800000000000000000000000000001 becomes
        // fe80:0000:0000:0000:0000:0000:0000:0001 for the parser, which also rejects non-hex text.
        std::string text;
        for (size_t i = 0; i < 32; i += 4) {
            if (i != 0) {
                text += ':';
            }
            text.append(nextHop + i, 4);
        }
        const long rc = rGateway.setIPAddress(text.c_str());
        if (rc != 0) {
            CAPPLOG_RC(DBG_Error, "CIPAddr::setIPAddress", rc, "invalid IP address %s", text.c_str());
            rGateway = CIPAddr();
        }
        return rc;
    }
    return any ? 0 : static_cast<long>(NETINTERFACE_ERROR_ROUTE_FILE_READ_FAILED);
}

}  // namespace RouteFile
