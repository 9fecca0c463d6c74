#pragma once
// Optional post-processing of the resolver's global DNS configuration when it
// stands in for an interface's own (NetworkManager could not answer).
#include <string>
#include <vector>

#include "Common/Utility/CIPAddr.h"

class IDNSConfigSanitizer {
public:
    virtual long SanitizeInterfaceGlobalDNSConfig(const std::string& rInterfaceName, std::vector<CIPAddr>& rDnsServers,
                                                  std::string& rDomainName) = 0;
    virtual ~IDNSConfigSanitizer() = default;
};
