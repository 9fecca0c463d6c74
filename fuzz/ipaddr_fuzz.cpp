// Address text from outside (profiles, the gateway, the agent): parsing either
// fails and leaves the default value, or yields an address whose own text
// form parses back to the same bytes; the conversion never disagrees with the
// syntax check.
#include <cstdint>
#include <cstring>
#include <string>

#include "Common/IPC/CSocketSupport.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/CNetworkList.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* text = input.c_str();  // up to the first NUL, as callers pass it

    long rc = -1;
    CIPAddr addr(rc, text);
    if (rc != 0) {
        check(!addr.isIPv6Addr() && addr.isZero() && addr.isDefaultAddressString());
    } else {
        check(addr.isIPv6Addr() == CIPAddr::IsIPv6Address(text));
        check(addr.isIPv6Addr() || CIPAddr::IsIPv4Address(text));
        check(addr.getIPv6PrefixLength() <= 128);

        long rc2 = -1;
        CIPAddr fromBytes(rc2, &addr.m_u, addr.isIPv6Addr() ? 16 : 4);
        check(rc2 == 0);
        // IPv6 keeps the text it was given; IPv4 keeps only the canonical one.
        check(addr.getIPAddrStr() != nullptr &&
              (addr.isIPv6Addr() ? std::strlen(addr.getIPAddrStr()) == std::strlen(text)
                                 : std::strcmp(addr.getIPAddrStr(), fromBytes.getIPAddrStr()) == 0));
        CIPAddr reparsed(rc2, fromBytes.getIPAddrStr());
        check(rc2 == 0 && reparsed == fromBytes);

        if (!addr.isIPv6Addr()) {
            in_addr v4;
            check(CSocketSupportBase::stringToAddress(text, v4) == 0);
            check(v4.s_addr == addr.getIPv4Addr());
        }
    }

    NETWORK network;
    if (CIPAddrUtil::ConvertAddressToNetwork(text, network) == 0) {
        check(network.network.isIPv6Addr() == network.subnet.isIPv6Addr());
        CIPAddr back;
        check(CIPAddrUtil::ConvertNetworkToAddress(network, back) == 0);
        CNetworkList list;
        check(list.AddNetwork(network.network, network.subnet) == 0);
        check(!list.ToString().empty());
    }
    return 0;
}
