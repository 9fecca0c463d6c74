#pragma once
// A proxy list whose open decisions the test fixes: the two IP protocols a
// proxy may use (or a failure), and addresses that are not feasible. It
// also opens the protected steps of discovery to the test.
#include <set>
#include <string>

#include "Common/Proxy/CProxyCommonInfo.h"

namespace testsupport {

class FixedFamilyProxyList : public CProxyCommonInfo {
public:
    FixedFamilyProxyList(ADDR_FAMILY primary, ADDR_FAMILY secondary)
        : CProxyCommonInfo(statusSink()), m_primary(primary), m_secondary(secondary)
    {
    }
    ~FixedFamilyProxyList() override = default;

    long GetProxySupportedIPProtocols(ADDR_FAMILY& rPrimary, ADDR_FAMILY& rSecondary) override
    {
        rPrimary = m_primary;
        rSecondary = m_secondary;
        return m_familyStatus;
    }
    bool IsProxyConnectionFeasible(const CIPAddr& rAddr) override
    {
        return m_refused.count(rAddr.getIPAddrStr()) == 0;
    }

    using CProxyCommonInfo::ClearCachedProxySettings;
    using CProxyCommonInfo::ObtainProxySettings;

    long m_familyStatus = 0;
    std::set<std::string> m_refused;  // address texts as CIPAddr writes them

private:
    static long& statusSink()
    {
        static long status = 0;
        return status;
    }

    ADDR_FAMILY m_primary;
    ADDR_FAMILY m_secondary;
};

}  // namespace testsupport
