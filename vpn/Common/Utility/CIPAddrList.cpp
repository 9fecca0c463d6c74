/*
 * Keeps a vector of addresses that behaves like a set. Contains searches linearly with CIPAddr's
 * equality, and adding, bulk removal, comparison and diffing are all built on it. AddAddress is
 * what refuses duplicates; the inherited push_back makes no such check. Removals close the gaps
 * without reordering, so the remaining addresses stay in insertion order.
 */
#include "Common/Utility/CIPAddrList.h"

#include <algorithm>

CIPAddrList& CIPAddrList::operator=(const CIPAddrList& rOther)
{
    if (this != &rOther) {
        std::vector<CIPAddr>::operator=(rOther);
    }
    return *this;
}

long CIPAddrList::AddAddress(const CIPAddr& rAddr)
{
    if (Contains(rAddr)) {
        return IPADDRLIST_ERROR_ALREADY_IN_LIST;
    }
    push_back(rAddr);
    return 0;
}

void CIPAddrList::RemoveAddress(const CIPAddr& rAddr) { erase(std::remove(begin(), end(), rAddr), end()); }

void CIPAddrList::RemoveAddressList(const CIPAddrList& rAddrList)
{
    erase(std::remove_if(begin(), end(), [&rAddrList](const CIPAddr& a) { return rAddrList.Contains(a); }), end());
}

void CIPAddrList::ClearMatching(ADDR_FAMILY eFamily)
{
    erase(std::remove_if(begin(), end(),
                         [eFamily](const CIPAddr& a) { return AddrFamilyClearMatches(eFamily, a.isIPv6Addr()); }),
          end());
}

size_t CIPAddrList::CountMatching(ADDR_FAMILY eFamily) const
{
    return static_cast<size_t>(std::count_if(
        begin(), end(), [eFamily](const CIPAddr& a) { return AddrFamilyCountMatches(eFamily, a.isIPv6Addr()); }));
}

bool CIPAddrList::Contains(const CIPAddr& rAddr) const { return std::find(begin(), end(), rAddr) != end(); }

bool CIPAddrList::Contains(const CIPAddrList& rAddrList) const
{
    return std::all_of(rAddrList.begin(), rAddrList.end(), [this](const CIPAddr& a) { return Contains(a); });
}

bool CIPAddrList::operator==(const CIPAddrList& rOther) const
{
    // Order does not count. Containment is tested both ways because a repeated entry could pass
    // one way: {A, B} contains all of {A, A}, but not the reverse.
    return size() == rOther.size() && Contains(rOther) && rOther.Contains(*this);
}

std::string CIPAddrList::GetAddrListString() const
{
    std::string text;
    for (const CIPAddr& addr : *this) {
        if (!text.empty()) {
            text += ", ";
        }
        text += addr.getIPAddrStr();
    }
    return text;
}

void CIPAddrList::GetDifferences(const CIPAddrList& rOtherIpAddrList, CIPAddrList& rAddedIpAddrList,
                                 CIPAddrList& rRemovedIpAddrList) const
{
    // Both outputs start empty, so nothing from an earlier call remains. With {A, B} here and {B,
    // C} in the other list, C is added and A removed.
    rAddedIpAddrList.Reset();
    rRemovedIpAddrList.Reset();
    for (const CIPAddr& addr : rOtherIpAddrList) {
        if (!Contains(addr)) {
            rAddedIpAddrList.AddAddress(addr);
        }
    }
    for (const CIPAddr& addr : *this) {
        if (!rOtherIpAddrList.Contains(addr)) {
            rRemovedIpAddrList.AddAddress(addr);
        }
    }
}

void CIPAddrList::Reset() { clear(); }
