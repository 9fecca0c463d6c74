#pragma once
// Reader of the DHCP client's lease file: the server of the last complete
// lease whose fixed address is the interface's and whose server identifier
// is of the same family. Bytes come from another program: any text yields a
// status.
#include <istream>
#include <string>

#include "Common/Utility/CIPAddr.h"

namespace DhcpLeaseFile {

// NETINTERFACE_ERROR_DHCP_SERVER_NOT_FOUND without such a lease,
// NETINTERFACE_ERROR_UNEXPECTED on a read error.
long FindServer(std::istream& rIn, const std::string& rFileName, const CIPAddr& rIfAddr, CIPAddr& rServer);
// The address written between strPrefix and the first strSuffix after it,
// white space trimmed. No prefix: NETINTERFACE_ERROR_NOT_APPLICABLE; text
// that is no address: the address parser's status (logged).
long ExtractAddress(const std::string& strWithAddr, const std::string& strPrefix, const std::string& strSuffix,
                    CIPAddr& rAddr);

}  // namespace DhcpLeaseFile
