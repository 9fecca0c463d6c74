#pragma once
// A list of addresses in insertion order, each held once.
#include <cstddef>
#include <string>
#include <vector>

#include "Common/Utility/CIPAddr.h"
#include "errors/IPADDRLISTErrors.h"

class CIPAddrList : public std::vector<CIPAddr> {
public:
    CIPAddrList() = default;
    CIPAddrList(const CIPAddrList& rOther) = default;
    CIPAddrList& operator=(const CIPAddrList& rOther);
    ~CIPAddrList() = default;

    long AddAddress(const CIPAddr& rAddr);
    void RemoveAddress(const CIPAddr& rAddr);
    void RemoveAddressList(const CIPAddrList& rAddrList);
    void ClearMatching(ADDR_FAMILY eFamily);
    size_t CountMatching(ADDR_FAMILY eFamily) const;
    bool Contains(const CIPAddr& rAddr) const;
    bool Contains(const CIPAddrList& rAddrList) const;
    bool operator==(const CIPAddrList& rOther) const;
    std::string GetAddrListString() const;
    void GetDifferences(const CIPAddrList& rOtherIpAddrList, CIPAddrList& rAddedIpAddrList,
                        CIPAddrList& rRemovedIpAddrList) const;
    void Reset();
};

// Family filters shared by the address and network lists: AF_ANY matches
// everything, AF_NONE nothing when clearing; counting treats AF_NONE as IPv4.
inline bool AddrFamilyClearMatches(ADDR_FAMILY eFamily, bool bIPv6)
{
    return eFamily == AF_ANY || (eFamily == AF_IPV4 && !bIPv6) || (eFamily == AF_IPV6 && bIPv6);
}

inline bool AddrFamilyCountMatches(ADDR_FAMILY eFamily, bool bIPv6)
{
    return eFamily == AF_ANY || (eFamily == AF_IPV6) == bIPv6;
}
