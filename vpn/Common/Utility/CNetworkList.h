#pragma once
// A network (address and mask) and an owning list of networks with the set
// operations that split tunnelling and split DNS need.
#include <cstddef>
#include <list>
#include <string>

#include "Common/Utility/CIPAddr.h"
#include "errors/NETWORKLISTErrors.h"

class CIPAddrList;

struct NETWORK {
    CIPAddr network;
    CIPAddr subnet;

    // The marker that stands for the local LAN in a split-tunnel exclusion
    // list: the all-zero address with a full-length mask.
    bool IsLocalLanSplitExclude() const
    {
        return network.isIPv6Addr() == subnet.isIPv6Addr() && network.isZero() &&
               subnet.getPrefixLength() == (subnet.isIPv6Addr() ? 128u : 32u);
    }
};

// Owns the NETWORK objects it points to: every operation that drops an entry
// deletes it, and assignment copies deeply.
class CNetworkList : public std::list<NETWORK*> {
public:
    CNetworkList() = default;
    CNetworkList(const CNetworkList& rOther);
    CNetworkList& operator=(const CNetworkList& rOther);
    ~CNetworkList();

    long AddNetwork(const CIPAddr& rNetwork, const CIPAddr& rSubnet);
    long AddNetwork(const char* pNetwork, const char* pSubnet);
    long AddAddressList(const CIPAddrList& addrList);
    long RemoveNetwork(const CIPAddr& rNetwork, const CIPAddr& rSubnet);
    long RemoveNetwork(const char* pNetwork, const char* pSubnet);
    void ResetNetworkList();
    void ClearMatching(ADDR_FAMILY eFamily);
    size_t CountMatching(ADDR_FAMILY eFamily) const;
    NETWORK* GetNetworkFromList(unsigned int uiIndex) const;
    bool ContainsNetwork(const NETWORK& rNetwork) const;
    bool ContainsNetworkList(const CNetworkList& rNetworkList) const;
    bool ContainsLocalLanSplitExcludeNetwork() const;
    // Takes over every entry of rNetworkList (left empty) and hands the
    // entries it drops to rReplacedDiffNetworks.
    void ReplaceWith(CNetworkList& rNetworkList, CNetworkList& rReplacedDiffNetworks);
    std::string ToString() const;
    bool operator==(const CNetworkList& rOther) const;

    static bool IsSameNet(const NETWORK& rNetwork1, const NETWORK& rNetwork2);
    static bool IsSubnet(const NETWORK& rNetwork1, const NETWORK& rNetwork2);
    static bool IsSupernet(const NETWORK& rNetwork1, const NETWORK& rNetwork2);
};
