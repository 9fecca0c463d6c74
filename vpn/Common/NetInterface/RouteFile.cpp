#include "Common/NetInterface/RouteFile.h"

#include "errors/NETINTERFACEErrors.h"

namespace RouteFile {

long FindDefaultGatewayIPv4(std::istream&, const std::string&, CIPAddr& rGateway)
{
    rGateway = CIPAddr();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long FindDefaultGatewayIPv6(std::istream&, const std::string&, CIPAddr& rGateway)
{
    rGateway = CIPAddr();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

}  // namespace RouteFile
