#pragma once
// A Linux inspector whose enumeration is a fixed list of records, so every
// query built on it runs without touching the machine's interfaces. Records
// of the interface "lo" count as loopback. The flags of each enumeration are
// recorded; a status set with failWith makes every enumeration fail.
#include <cstring>
#include <string>
#include <vector>

#include "Common/NetInterface/CNetInterface.h"
#include "support/AddressTexts.h"

namespace testsupport {

class FixedNetInterface : public CNetInterface {
public:
    struct Call {
        bool dns;
        bool ignoreLoopback;
    };

    FixedNetInterface() : CNetInterface(constructionStatus(), nullptr) {}

    // One record: address, interface name and index, prefix length, DNS
    // servers and suffix (handed out only when DNS configuration is asked for).
    FixedNetInterface& add(const char* pAddr, const char* pName, unsigned long index, unsigned int prefix = 24,
                           std::vector<const char*> dns = {}, const char* pSuffix = "", bool bPhysical = false)
    {
        CInterfaceInfo info;
        info.ipAddr = addr(pAddr);
        std::strncpy(info.AdapterName, pName, sizeof(info.AdapterName) - 1);
        (info.ipAddr.isIPv6Addr() ? info.Ipv6IfIndex : info.Ipv4IfIndex) = index;
        info.AddrPrefixLength = prefix;
        for (const char* d : dns) {
            info.dnsServerList.push_back(addr(d));
        }
        info.dnsSuffix = pSuffix;
        info.isActive = true;
        info.isPhysicalInterface = bPhysical;
        m_records.push_back(info);
        return *this;
    }

    void failWith(long status) { m_failure = status; }
    const std::vector<Call>& calls() const { return m_calls; }

    long EnumerateInterfaces(std::vector<CInterfaceInfo>& rInterfaces, bool bGetDnsConfig, bool bIgnoreLoopback,
                             bool) override
    {
        m_calls.push_back({bGetDnsConfig, bIgnoreLoopback});
        rInterfaces.clear();
        if (m_failure != 0) {
            return m_failure;
        }
        for (CInterfaceInfo info : m_records) {
            if (bIgnoreLoopback && std::strcmp(info.AdapterName, "lo") == 0) {
                continue;
            }
            if (!bGetDnsConfig) {
                info.dnsServerList.clear();
                info.dnsSuffix.clear();
            }
            rInterfaces.push_back(info);
        }
        return 0;
    }

private:
    static long& constructionStatus()
    {
        static long status = 0;
        return status;
    }

    long m_failure = 0;
    std::vector<CInterfaceInfo> m_records;
    std::vector<Call> m_calls;
};

}  // namespace testsupport
