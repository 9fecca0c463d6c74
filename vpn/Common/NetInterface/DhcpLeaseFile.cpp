#include "Common/NetInterface/DhcpLeaseFile.h"

#include "errors/NETINTERFACEErrors.h"

namespace DhcpLeaseFile {

long FindServer(std::istream&, const std::string&, const CIPAddr&, CIPAddr& rServer)
{
    rServer = CIPAddr();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long ExtractAddress(const std::string&, const std::string&, const std::string&, CIPAddr& rAddr)
{
    rAddr = CIPAddr();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

}  // namespace DhcpLeaseFile
