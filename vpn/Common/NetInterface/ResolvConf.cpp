#include "Common/NetInterface/ResolvConf.h"

namespace ResolvConf {

void Read(std::istream&, std::vector<CIPAddr>& rServers, std::string& rDomain)
{
    rServers.clear();
    rDomain.clear();
}

}  // namespace ResolvConf
