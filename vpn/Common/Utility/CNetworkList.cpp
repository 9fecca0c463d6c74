/*
 * Holds networks as heap-allocated address and mask pairs that the list owns: copying clones them,
 * and removing or clearing deletes them. AddNetwork checks the pair and merges it with an entry of
 * the same address, and the text overloads parse first and then use the same path. Two kinds of
 * equality are at work: ContainsNetwork compares the full address and mask, while IsSameNet
 * ignores the host bits. A zero address with an all-ones mask is a marker, not a host, and is kept
 * out of merging.
 */
#include "Common/Utility/CNetworkList.h"

#include <cstring>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CIPAddrList.h"

namespace {

const unsigned char* rawBytes(const CIPAddr& rAddr) { return reinterpret_cast<const unsigned char*>(&rAddr.m_u); }

unsigned int byteLength(const CIPAddr& rAddr) { return rAddr.isIPv6Addr() ? 16u : 4u; }

bool isConsistent(const NETWORK& rNetwork) { return rNetwork.network.isIPv6Addr() == rNetwork.subnet.isIPv6Addr(); }

// Reads as many bytes as the first mask has, so callers must have checked that both masks are of
// one family.
bool sameMask(const CIPAddr& rMask1, const CIPAddr& rMask2)
{
    return std::memcmp(rawBytes(rMask1), rawBytes(rMask2), byteLength(rMask1)) == 0;
}

// Whether (a & maskA) equals (b & maskB), byte by byte.
bool sameMasked(const CIPAddr& rA, const CIPAddr& rMaskA, const CIPAddr& rB, const CIPAddr& rMaskB)
{
    for (unsigned int i = 0; i < byteLength(rA); ++i) {
        if ((rawBytes(rA)[i] & rawBytes(rMaskA)[i]) != (rawBytes(rB)[i] & rawBytes(rMaskB)[i])) {
            return false;
        }
    }
    return true;
}

// A mask is a prefix only when its one bits stand together at the front;
// 255.0.255.0 names no network.
bool isContiguousMask(const CIPAddr& rMask)
{
    // The mask is turned into a length and back; only a mask with its one bits in front comes out
    // unchanged.
    if (rMask.isIPv6Addr()) {
        const in6_addr built = CIPAddr::ConvertPrefixLengthToIPv6Mask(rMask.getPrefixLength());
        return std::memcmp(&built, rawBytes(rMask), 16) == 0;
    }
    return CIPAddr::ConvertPrefixLengthToIPv4Mask(rMask.getPrefixLength()) == rMask.getIPv4Addr();
}

bool isLocalLanMarker(const NETWORK& rNetwork) { return rNetwork.network.isZero() && rNetwork.subnet.isOnes(); }

long parseAddress(const char* pText, CIPAddr& rAddr)
{
    long rc = 0;
    // The output is overwritten even when parsing fails, so callers must go by the return code.
    rAddr = CIPAddr(rc, pText);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CIPAddr::CIPAddr", rc, "%s", pText != nullptr ? pText : "(null)");
    }
    return rc;
}

long parseNetwork(const char* pNetwork, const char* pSubnet, NETWORK& rNetwork)
{
    const long rc = parseAddress(pNetwork, rNetwork.network);
    return rc != 0 ? rc : parseAddress(pSubnet, rNetwork.subnet);
}

}  // namespace

// The base starts empty because operator= first deletes whatever this list holds; pointers copied
// from rOther would still belong to rOther.
CNetworkList::CNetworkList(const CNetworkList& rOther) : std::list<NETWORK*>() { *this = rOther; }

CNetworkList& CNetworkList::operator=(const CNetworkList& rOther)
{
    // Without this check the reset below would delete the entries about to be copied.
    if (this == &rOther) {
        return *this;
    }
    ResetNetworkList();
    for (const NETWORK* entry : rOther) {
        push_back(new NETWORK(*entry));
    }
    return *this;
}

CNetworkList::~CNetworkList() { ResetNetworkList(); }

long CNetworkList::AddNetwork(const CIPAddr& rNetwork, const CIPAddr& rSubnet)
{
    if (rNetwork.isIPv6Addr() != rSubnet.isIPv6Addr()) {
        return NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES;
    }
    if (!isContiguousMask(rSubnet)) {
        CAPPLOG_DEBUG(DBG_Error, "Subnet mask %s of %s is not a prefix", rSubnet.getIPAddrStr(),
                      rNetwork.getIPAddrStr());
        return IPADDR_ERROR_INVALID_IP_ADDRESS;
    }
    // Adding a marker skips the duplicate search, so the list can hold it more than once.
    if (!(rNetwork.isZero() && rSubnet.isOnes())) {
        for (NETWORK* entry : *this) {
            if (isLocalLanMarker(*entry) || !(entry->network == rNetwork)) {
                continue;
            }
            NETWORK wider;
            wider.network = rNetwork;
            wider.subnet = rSubnet;
            if (IsSubnet(*entry, wider)) {
                entry->subnet = rSubnet;
            }
            return NETWORKLIST_ERROR_ALREADY_IN_LIST;
        }
    }
    NETWORK* added = new NETWORK;
    added->network = rNetwork;
    added->subnet = rSubnet;
    push_back(added);
    return 0;
}

long CNetworkList::AddNetwork(const char* pNetwork, const char* pSubnet)
{
    NETWORK parsed;
    long rc = parseNetwork(pNetwork, pSubnet, parsed);
    if (rc != 0) {
        return rc;
    }
    rc = AddNetwork(parsed.network, parsed.subnet);
    if (rc != 0 && rc != NETWORKLIST_ERROR_ALREADY_IN_LIST) {
        CAPPLOG_ERROR_RC("CNetworkList::AddNetwork", rc);
    }
    return rc;
}

// An address that cannot be converted is logged and skipped, and a duplicate counts as success.
// Any other failure ends the loop, leaving the earlier addresses in the list.
long CNetworkList::AddAddressList(const CIPAddrList& addrList)
{
    for (const CIPAddr& addr : addrList) {
        NETWORK host;
        long rc = CIPAddrUtil::ConvertAddressToNetwork(addr, host);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CIPAddrUtil::ConvertAddressToNetwork", rc, "failed to convert address %s",
                       addr.getIPAddrStr());
            continue;
        }
        rc = AddNetwork(host.network, host.subnet);
        if (rc != 0 && rc != NETWORKLIST_ERROR_ALREADY_IN_LIST) {
            CAPPLOG_ERROR_RC("CNetworkList::AddNetwork", rc);
            return rc;
        }
    }
    return 0;
}

long CNetworkList::RemoveNetwork(const CIPAddr& rNetwork, const CIPAddr& rSubnet)
{
    if (rNetwork.isIPv6Addr() != rSubnet.isIPv6Addr()) {
        return NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES;
    }
    // The copies keep the comparison valid even if the arguments refer to an entry deleted in the
    // loop.
    NETWORK target;
    target.network = rNetwork;
    target.subnet = rSubnet;
    for (iterator it = begin(); it != end();) {
        if (IsSameNet(**it, target)) {
            delete *it;
            it = erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

long CNetworkList::RemoveNetwork(const char* pNetwork, const char* pSubnet)
{
    NETWORK parsed;
    long rc = parseNetwork(pNetwork, pSubnet, parsed);
    if (rc != 0) {
        return rc;
    }
    rc = RemoveNetwork(parsed.network, parsed.subnet);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CNetworkList::RemoveNetwork", rc);
    }
    return rc;
}

void CNetworkList::ResetNetworkList() { ClearMatching(AF_ANY); }

void CNetworkList::ClearMatching(ADDR_FAMILY eFamily)
{
    for (iterator it = begin(); it != end();) {
        if (AddrFamilyClearMatches(eFamily, (*it)->network.isIPv6Addr())) {
            // The list stores bare pointers, so erase frees only the node and the entry must be
            // deleted first.
            delete *it;
            it = erase(it);
        } else {
            ++it;
        }
    }
}

size_t CNetworkList::CountMatching(ADDR_FAMILY eFamily) const
{
    size_t count = 0;
    for (const NETWORK* entry : *this) {
        count += AddrFamilyCountMatches(eFamily, entry->network.isIPv6Addr()) ? 1 : 0;
    }
    return count;
}

NETWORK* CNetworkList::GetNetworkFromList(unsigned int uiIndex) const
{
    if (uiIndex >= size()) {
        return nullptr;
    }
    const_iterator it = begin();
    std::advance(it, uiIndex);
    // The list still owns the entry; the pointer is good only until that entry is removed.
    return *it;
}

bool CNetworkList::ContainsNetwork(const NETWORK& rNetwork) const
{
    for (const NETWORK* entry : *this) {
        if (entry->network == rNetwork.network && entry->subnet == rNetwork.subnet) {
            return true;
        }
    }
    return false;
}

bool CNetworkList::ContainsNetworkList(const CNetworkList& rNetworkList) const
{
    for (const NETWORK* entry : rNetworkList) {
        if (!ContainsNetwork(*entry)) {
            return false;
        }
    }
    return true;
}

bool CNetworkList::ContainsLocalLanSplitExcludeNetwork() const
{
    for (const NETWORK* entry : *this) {
        if (entry->IsLocalLanSplitExclude()) {
            return true;
        }
    }
    return false;
}

// Makes this list take over the entries of rNetworkList, which ends up empty. Old entries that the
// new list lacks move to rReplacedDiffNetworks, which then owns them; the others are deleted.
// Replacing a list with itself changes nothing and reports no differences.
void CNetworkList::ReplaceWith(CNetworkList& rNetworkList, CNetworkList& rReplacedDiffNetworks)
{
    rReplacedDiffNetworks.ResetNetworkList();
    if (&rNetworkList == this) {
        return;
    }
    for (iterator it = begin(); it != end();) {
        if (!rNetworkList.ContainsNetwork(**it)) {
            rReplacedDiffNetworks.push_back(*it);
        } else {
            delete *it;
        }
        it = erase(it);
    }
    splice(end(), rNetworkList);
}

std::string CNetworkList::ToString() const
{
    std::string text;
    for (const NETWORK* entry : *this) {
        if (!text.empty()) {
            text += ", ";
        }
        text += entry->network.getIPAddrStr();
        const unsigned int full = entry->subnet.isIPv6Addr() ? 128u : 32u;
        const unsigned int prefix = entry->subnet.getPrefixLength();
        if (prefix < full) {
            text += "/" + std::to_string(prefix);
        }
    }
    return text;
}

bool CNetworkList::operator==(const CNetworkList& rOther) const
{
    // Both directions are needed because markers can repeat: a list of one marker and one network
    // contains all of a list of two markers.
    return size() == rOther.size() && ContainsNetworkList(rOther) && rOther.ContainsNetworkList(*this);
}

bool CNetworkList::IsSameNet(const NETWORK& rNetwork1, const NETWORK& rNetwork2)
{
    if (!isConsistent(rNetwork1) || !isConsistent(rNetwork2) ||
        rNetwork1.network.isIPv6Addr() != rNetwork2.network.isIPv6Addr()) {
        return false;
    }
    return sameMask(rNetwork1.subnet, rNetwork2.subnet) &&
           sameMasked(rNetwork1.network, rNetwork1.subnet, rNetwork2.network, rNetwork2.subnet);
}

bool CNetworkList::IsSubnet(const NETWORK& rNetwork1, const NETWORK& rNetwork2)
{
    const NETWORK& inner = rNetwork1;
    const NETWORK& outer = rNetwork2;
    if (!isConsistent(inner) || !isConsistent(outer) || inner.network.isIPv6Addr() != outer.network.isIPv6Addr()) {
        return false;
    }
    if (outer.subnet.isZero() && !outer.network.isZero()) {
        return false;
    }
    // Equal masks mean the same size, so neither network can be a proper part of the other.
    if (sameMask(inner.subnet, outer.subnet)) {
        return false;
    }
    // Every one bit of the outer mask is set in the inner mask, and the inner
    // address lies in the outer network.
    return sameMasked(inner.subnet, outer.subnet, outer.subnet, outer.subnet) &&
           sameMasked(inner.network, outer.subnet, outer.network, outer.subnet);
}

bool CNetworkList::IsSupernet(const NETWORK& rNetwork1, const NETWORK& rNetwork2)
{
    return IsSubnet(rNetwork2, rNetwork1);
}
