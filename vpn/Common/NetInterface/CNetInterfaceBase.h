#pragma once
// The platform-neutral network-interface inspector: every interface query the
// client may ask, with all that can be answered from one list of interface
// records (one record per address) implemented here over the platform's
// EnumerateInterfaces. Inspectors are short-lived: construct one, ask, drop it.
//
//   long rc = 0;
//   CNetInterface ni(rc, nullptr);
//   std::vector<CIPAddr> servers;
//   rc = ni.GetDnsServers(myAddress, servers);  // servers of myAddress's family
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/CIPAddrList.h"
#include "errors/NETINTERFACEErrors.h"

class CNetInterfaceBase {
public:
    // One address of one interface.
    class CInterfaceInfo {
    public:
        CInterfaceInfo();

        CIPAddr ipAddr;
        std::string dnsSuffix;                // empty unless DNS configuration was asked for
        std::vector<CIPAddr> dnsServerList;   // both families; empty unless asked for
        bool isActive;
        std::string tstrMacAddress;           // "00-1a-2b-3c-4d-5e"; empty when unknown
        unsigned long Ipv4IfIndex;            // 0 for an IPv6 record
        unsigned long Ipv6IfIndex;            // 0 for an IPv4 record
        unsigned int AddrPrefixLength;
        char AdapterName[260];                // NUL-terminated, cut to 259 characters
        bool isPPP;
        bool isPhysicalInterface;
    };

    CNetInterfaceBase();
    virtual ~CNetInterfaceBase();

    virtual long GetGatewayAddress(const CIPAddr& rIfAddress, CIPAddr& rGatewayAddress) = 0;
    virtual long GetDhcpServerAddress(const CIPAddr& rIfAddr, CIPAddr& rDhcpServerAddr);
    virtual long GetPhysicalOrDhcpEnabledAdapterNames(std::vector<std::string>& rAdapterNames);
    virtual long GetAssociatedIPMask(const CIPAddr& rIfAddress, CIPAddr& rIPMask) = 0;
    virtual long GetAssociatedInterfaceName(const CIPAddr& rIfAddress, std::string& tstrInterfaceName) = 0;
    virtual long EnumerateInterfaces(std::vector<CInterfaceInfo>& rInterfaces, bool bGetDnsConfig,
                                     bool bIgnoreLoopback, bool bIgnoreDisconnected) = 0;
    // Each address once.
    virtual long EnumerateInterfaceAddr(CIPAddrList& rIfAddrList);
    virtual long EnumeratePhysicalInterfaceIndexes(std::set<unsigned int>& rPhysicalIfIndexes);
    // The DNS servers of the first record with this address, of its family only.
    virtual long GetDnsServers(const CIPAddr& rIfAddr, std::vector<CIPAddr>& rDnsServers);
    // The DNS servers of every record whose address is listed, each of its
    // record's family; duplicates across records stay.
    virtual long GetDnsServers(const CIPAddrList& rIfAddrList, std::vector<CIPAddr>& rDnsServers);
    virtual bool IsValidInterface(const CIPAddr& interfaceAddr);
    // Marks each key that is one of this host's addresses; true when all are.
    virtual bool AreValidInterfaces(std::map<CIPAddr, bool>& rAddrToValidMap);
    virtual long GetAdapterAddresses(unsigned int uiIfIndex, ADDR_FAMILY eAddressFamily, CIPAddrList& rIfAddrList);
    virtual long GetIndex(const CIPAddr& rIPAddr, unsigned int& ruiIndex);
    // The interface carrying exactly 127.0.0.1.
    virtual long GetLoopbackInfo(unsigned int& ruiIfIndex, std::string& tstrIfName);
    // Records with DNS configuration, less IPv6 link-local ones.
    virtual long EnumerateActiveInterfaces(std::vector<CInterfaceInfo>& rInterfaces);
    virtual void UseCachedAdapterAddresses();
    virtual void ClearCachedAdapterAddresses();
    virtual long EnableInterface(const std::string& rtstrInterfaceName) const = 0;
    virtual long DisableInterface(const std::string& rtstrInterfaceName) const = 0;

    // The site-local resolvers fec0:0:0:ffff::1 to ::3 an OS may invent.
    static bool IsOSGeneratedDnsServer(const CIPAddr& rDnsServerAddr);
    // Bytes as two lower-case hex digits each, joined by "-".
    void convertMacCharArrayToTstring(const unsigned char* pCharArray, unsigned int uilen,
                                      std::string& rtstrMac) const;

protected:
    bool m_bUseCachedAdapterAddresses;
};
