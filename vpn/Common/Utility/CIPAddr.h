#pragma once
// The one value type for an IPv4 or IPv6 address: parsing, text form,
// comparison, masks and prefix lengths, scope and kind tests.
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "StatusCode.h"
#include "errors/IPADDRErrors.h"

enum ADDR_FAMILY {
    AF_ANY = 0,
    AF_IPV4 = 1,
    AF_IPV6 = 2,
    AF_NONE = 3,
};

union BINARY_ADDRESS {
    in_addr IPv4;
    in6_addr IPv6;
};

struct NETWORK;

class CIPAddr {
public:
    CIPAddr();
    CIPAddr(long& rStatus, const void* pAddr, unsigned int uiAddrLen);
    CIPAddr(long& rStatus, const sockaddr& rAddr);
    CIPAddr(long& rStatus, const char* pAddrStr);
    CIPAddr(const CIPAddr& rOther);
    CIPAddr& operator=(const CIPAddr& rOther);
    virtual ~CIPAddr();

    long setIPAddress(const char* pAddrStr);
    long setIPAddress(const void* pAddr, unsigned int uiAddrLen);
    long setIPAddress(const sockaddr& rAddr);
    void freeAddressString();
    void setDefaultValues();
    void clearIPAddress();

    // The text form; built from the bytes and cached on first use after a
    // byte change, so concurrent readers of one object need the owner's lock.
    const char* getIPAddrStr() const;
    bool isIPv6Addr() const { return m_bIPv6; }
    ADDR_FAMILY getIPProtocol() const { return m_bIPv6 ? AF_IPV6 : AF_IPV4; }
    uint32_t getIPv4Addr() const { return m_u.IPv4.s_addr; }
    in6_addr getIPv6Addr() const { return m_u.IPv6; }
    unsigned int getIPAddr(BINARY_ADDRESS& rBinAddr) const;
    unsigned int getIPv6PrefixLength() const { return m_uiIPv6PrefixLength; }
    bool isZero() const;
    bool isOnes() const;
    bool isDefaultAddressString() const { return m_pStr == sm_pNullAddrStr; }
    size_t GetHashCode() const;

    bool operator==(const CIPAddr& rOther) const;
    bool operator!=(const CIPAddr& rOther) const { return !(*this == rOther); }
    bool operator==(uint32_t uiIPv4Addr) const;
    bool operator<(const CIPAddr& rOther) const;
    bool operator>(const CIPAddr& rOther) const;

    static uint32_t ConvertPrefixLengthToIPv4Mask(unsigned int uiPrefixLength);
    static unsigned int ConvertIPv4MaskToPrefixLength(uint32_t uiMask);
    static in6_addr ConvertPrefixLengthToIPv6Mask(unsigned int uiPrefixLength);
    static unsigned int ConvertIPv6MaskToPrefixLength(const in6_addr& rMask);
    unsigned int getPrefixLength() const;
    in6_addr getIPv6PrefixMask() const;
    long getIPv6PrefixMask(CIPAddr& rMask) const;
    // Masks this object in place (an operand of the other family, or the
    // object itself, changes nothing) and returns it.
    CIPAddr& operator&(const CIPAddr& rMask);
    CIPAddr& operator&=(const CIPAddr& rMask);
    long SanitizeInterfaceAddress(const CIPAddr& rIfMask);

    static bool IsIPv6Address(const char* pAddrStr);
    static bool IsIPv4Address(const char* pAddrStr);

    bool IsMulticastAddress() const;
    bool IsLinkLocalAddress() const;
    bool IsIPv6SiteLocalAddress() const;
    bool IsIPv6UniqueLocalAddress() const;
    bool IsIPv6GlobalAddress() const;
    bool IsLoopbackAddress() const;
    bool HasSameScope(const CIPAddr& rOther) const;
    bool Is6in4IsatapAddress(CIPAddr& rV4IfAddr) const;
    bool Is6in4TunnelingAddress() const;
    bool IsKameMangledAddress() const;

    long FixKameMangledAddress();
    long MakeKameMangledAddress(uint8_t uiScopeId);
    long updateIPv6Address(const in6_addr& rAddress);
    long ExtractMacAddress(std::string& rstrMacAddress) const;

    static const unsigned char sm_zeroAddr[16];
    static const unsigned char sm_onesAddr[16];
    static const char* const sm_pNullAddrStr;

    // Read directly by other modules; change them only through the setters so
    // the cached text stays in step.
    bool m_bIPv6;
    uint32_t m_uiIPv6PrefixLength;
    mutable const char* m_pStr;
    BINARY_ADDRESS m_u;

private:
    unsigned int addressLength() const { return m_bIPv6 ? 16u : 4u; }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(&m_u); }
};

class CIPAddrUtil {
public:
    static long ConvertPrefixLengthToMask(ADDR_FAMILY eFamily, unsigned int uiPrefixLength, CIPAddr& rMask);
    static long ConvertAddressToNetwork(const CIPAddr& rAddr, NETWORK& rNetwork);
    static long ConvertAddressToNetwork(const char* pAddrStr, NETWORK& rNetwork);
    static long ConvertNetworkToAddress(const NETWORK& rNetwork, CIPAddr& rAddr);
    static long GenerateRandomAddress(const CIPAddr& rPrefixAddr, unsigned int uiPrefixLen, CIPAddr& rRandomAddr);
    static long randInit();
    static long randGenerate(uint16_t uiRangeMin, uint16_t uiRangeMax, uint16_t& ruiResult);
    static long randCleanup();
};
