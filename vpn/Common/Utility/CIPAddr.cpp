/*
 * Holds one IPv4 or IPv6 address as bytes in network order and converts it to and from text,
 * masks, prefix lengths and networks. A successful set drops the cached text and fills the union
 * m_u and the family flag m_bIPv6; comparisons and scope tests then work on those bytes. The text
 * behind m_pStr is kept from the input for IPv6 text and otherwise built from the bytes on first
 * read. CIPAddrUtil builds on the class to turn addresses into pairs of network and mask and back,
 * and to draw random addresses under a prefix.
 */
#include "Common/Utility/CIPAddr.h"

#include <algorithm>
#include <arpa/inet.h>
#include <boost/container_hash/hash.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Common/IPC/CSocketSupport.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CNetworkList.h"
#include "Common/Utility/IPv4Text.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/CStringUtils.h"

const unsigned char CIPAddr::sm_zeroAddr[16] = {0};
const unsigned char CIPAddr::sm_onesAddr[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Doubles as the marker for "no text owned": freeAddressString compares m_pStr with this pointer,
// not with its characters, and must not delete it.
const char* const CIPAddr::sm_pNullAddrStr = "0.0.0.0";

namespace {

const unsigned int kIPv4Bits = 32;
const unsigned int kIPv6Bits = 128;

// The cast is needed because isxdigit is undefined for negative char values other than EOF.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A prefix length written after '/': decimal digits only, so that text such
// as "/ab" or an empty suffix is refused instead of reading as /0 (which
// would turn a host into the whole address space).
bool readPrefixLength(const char* pText, unsigned int uiMax, unsigned int& ruiLength)
{
    if (pText == nullptr || *pText == '\0') {
        return false;
    }
    unsigned long value = 0;
    for (const char* p = pText; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        // Checked after each digit, so a long run of digits is refused before value can overflow.
        // The caller's variable is written only on success.
        if (value > uiMax) {
            return false;
        }
    }
    ruiLength = static_cast<unsigned int>(value);
    return true;
}

// Counts the one bits from the top down to the first zero: 0xF0 gives 4. The shift brings in
// zeros, so 0xFF ends the loop at 8.
unsigned int leadingOnes(unsigned char b)
{
    unsigned int n = 0;
    while ((b & 0x80) != 0) {
        ++n;
        b = static_cast<unsigned char>(b << 1);
    }
    return n;
}

// The copy includes the terminating NUL and belongs to the caller, who releases it with delete[].
// Lack of memory gives null instead of an exception.
char* copyText(const char* pText)
{
    const size_t len = std::strlen(pText);
    char* p = new (std::nothrow) char[len + 1];
    if (p != nullptr) {
        std::memcpy(p, pText, len + 1);
    }
    return p;
}

}  // namespace

bool ReadDottedDecimalIPv4(const char* pText, in_addr& rAddr)
{
    if (pText == nullptr || *pText == '\0') {
        return false;
    }
    const char* colon = std::strchr(pText, ':');
    const size_t headLength = colon != nullptr ? static_cast<size_t>(colon - pText) : std::strlen(pText);
    if (headLength < 1 || headLength > 15 || !std::isdigit(static_cast<unsigned char>(pText[0]))) {
        return false;
    }
    unsigned char parts[4];
    const char* p = pText;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        unsigned int value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<unsigned int>(*p - '0');
            if (value > 255) {
                return false;
            }
            ++p;
        }
        parts[i] = static_cast<unsigned char>(value);
        if (i < 3) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
    }
    if (*p == ':') {
        // A port: one to five digits, at most 65535, and nothing after it.
        unsigned long port = 0;
        const char* digits = ++p;
        // A sixth digit is left unread and then fails the end-of-text test below.
        while (*p >= '0' && *p <= '9' && p - digits < 5) {
            port = port * 10 + static_cast<unsigned long>(*p - '0');
            ++p;
        }
        if (p == digits || port > 65535) {
            return false;
        }
    }
    if (*p != '\0') {
        return false;  // blanks, line ends or anything else after the address
    }
    // The parts were stored from left to right, which is already network byte order, so no htonl
    // is needed.
    std::memcpy(&rAddr.s_addr, parts, 4);
    return true;
}

// ---------------------------------------------------------------------------
// Construction and setting

CIPAddr::CIPAddr() : m_pStr(sm_pNullAddrStr) { setDefaultValues(); }

CIPAddr::CIPAddr(long& rStatus, const void* pAddr, unsigned int uiAddrLen) : m_pStr(sm_pNullAddrStr)
{
    // Runs before the checks, so an object whose construction reports an error still holds
    // 0.0.0.0.
    setDefaultValues();
    if (pAddr == nullptr || uiAddrLen == 0) {
        rStatus = IPADDR_ERROR_BAD_PARAMETER;
        return;
    }
    rStatus = setIPAddress(pAddr, uiAddrLen);
    if (rStatus != 0) {
        CAPPLOG_RC(DBG_Warning, "CIPAddr::setIPAddress", rStatus, nullptr);
    }
}

CIPAddr::CIPAddr(long& rStatus, const sockaddr& rAddr) : m_pStr(sm_pNullAddrStr)
{
    setDefaultValues();
    rStatus = setIPAddress(rAddr);
    if (rStatus != 0) {
        CAPPLOG_RC(DBG_Warning, "CIPAddr::setIPAddress", rStatus, nullptr);
    }
}

CIPAddr::CIPAddr(long& rStatus, const char* pAddrStr) : m_pStr(sm_pNullAddrStr)
{
    setDefaultValues();
    rStatus = pAddrStr == nullptr ? static_cast<long>(IPADDR_ERROR_BAD_PARAMETER) : setIPAddress(pAddrStr);
}

CIPAddr::CIPAddr(const CIPAddr& rOther) : m_pStr(sm_pNullAddrStr)
{
    // The assignment below starts by freeing the cached text, so the members have to be in a valid
    // state first.
    setDefaultValues();
    *this = rOther;
}

CIPAddr& CIPAddr::operator=(const CIPAddr& rOther)
{
    // Without this test, freeing the text below would also lose the source's text, including an
    // IPv6 suffix kept in it.
    if (this == &rOther) {
        return *this;
    }
    freeAddressString();
    m_bIPv6 = rOther.m_bIPv6;
    m_uiIPv6PrefixLength = rOther.m_uiIPv6PrefixLength;
    m_u = rOther.m_u;
    if (!rOther.isDefaultAddressString()) {
        const char* copy = copyText(rOther.m_pStr);
        // Without memory the copy simply has no cached text; it is rebuilt
        // from the bytes on the next read.
        m_pStr = copy != nullptr ? copy : sm_pNullAddrStr;
    }
    return *this;
}

CIPAddr::~CIPAddr() { freeAddressString(); }

void CIPAddr::freeAddressString()
{
    if (m_pStr != sm_pNullAddrStr) {
        delete[] const_cast<char*>(m_pStr);
        m_pStr = sm_pNullAddrStr;
    }
}

// Overwrites m_pStr without freeing it, so callers release an owned text first; in the
// constructors there is none yet. A prefix length of 128 stands for a single IPv6 host.
void CIPAddr::setDefaultValues()
{
    m_bIPv6 = false;
    m_uiIPv6PrefixLength = kIPv6Bits;
    m_pStr = sm_pNullAddrStr;
    std::memset(&m_u, 0, sizeof m_u);
}

void CIPAddr::clearIPAddress()
{
    freeAddressString();
    setDefaultValues();
}

// The length alone selects the family: 4 bytes are IPv4 and 16 are IPv6, in network order. Another
// length resets the object to 0.0.0.0. A successful call leaves m_uiIPv6PrefixLength as it was, so
// masking an address does not change its stored prefix length.
long CIPAddr::setIPAddress(const void* pAddr, unsigned int uiAddrLen)
{
    freeAddressString();
    if (pAddr == nullptr || uiAddrLen == 0) {
        setDefaultValues();
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    if (uiAddrLen == 4) {
        m_bIPv6 = false;
        // The union is cleared beyond the four bytes as well, so code that reads the later bytes
        // of an IPv4 address, such as Is6in4IsatapAddress, finds zeros. pAddr must therefore not
        // point into m_u.
        std::memset(&m_u, 0, sizeof m_u);
        std::memcpy(&m_u.IPv4, pAddr, 4);
        return 0;
    }
    if (uiAddrLen == 16) {
        m_bIPv6 = true;
        std::memcpy(&m_u.IPv6, pAddr, 16);
        return 0;
    }
    setDefaultValues();
    return IPADDR_ERROR_INVALID_IP_ADDRESS;
}

// Takes only the address, not the port. The family field decides the cast, so the caller must pass
// storage that really holds a structure of that family. Any other family is refused and leaves the
// object unchanged.
long CIPAddr::setIPAddress(const sockaddr& rAddr)
{
    long rc;
    if (rAddr.sa_family == AF_INET) {
        const sockaddr_in& sin = reinterpret_cast<const sockaddr_in&>(rAddr);
        rc = setIPAddress(&sin.sin_addr, 4);
    } else if (rAddr.sa_family == AF_INET6) {
        const sockaddr_in6& sin6 = reinterpret_cast<const sockaddr_in6&>(rAddr);
        rc = setIPAddress(&sin6.sin6_addr, 16);
    } else {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        CAPPLOG_RC(DBG_Warning, "CIPAddr::setIPAddress", rc, nullptr);
    }
    return rc;
}

// Accepts IPv6 text with an optional "/length", or dotted IPv4 with an optional port. The old
// address is cleared first, so after an error the object holds 0.0.0.0. For the same reason
// pAddrStr must not be this object's own cached text, which is freed here.
long CIPAddr::setIPAddress(const char* pAddrStr)
{
    clearIPAddress();
    if (pAddrStr == nullptr || *pAddrStr == '\0') {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    bool bIPv6;
    if (IsIPv6Address(pAddrStr)) {
        bIPv6 = true;
    } else if (IsIPv4Address(pAddrStr)) {
        bIPv6 = false;
    } else {
        return IPADDR_ERROR_INVALID_IP_ADDRESS;
    }

    // For IPv6 this upper-case copy becomes the cached text, suffix included: "fe80::1/64" is
    // later returned as "FE80::1/64".
    char* upper = copyText(pAddrStr);
    if (upper == nullptr) {
        return IPADDR_ERROR_MEMALLOC_FAILED;
    }
    for (char* p = upper; *p != '\0'; ++p) {
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }

    long rc = 0;
    BINARY_ADDRESS addr;
    std::memset(&addr, 0, sizeof addr);
    unsigned int prefixLength = kIPv6Bits;
    if (!bIPv6) {
        // Read with the same decimal reading that checked it. The text kept
        // is the canonical one built from the bytes, so that nothing later
        // reads "010" as octal or carries a suffix along.
        if (!ReadDottedDecimalIPv4(upper, addr.IPv4)) {
            rc = IPADDR_ERROR_INVALID_IP_ADDRESS;
        }
        delete[] upper;
        if (rc != 0) {
            return rc;
        }
        m_bIPv6 = false;
        m_u = addr;
        // m_pStr still marks "no text" here, so getIPAddrStr builds the canonical form on first
        // read.
        return 0;
    } else if (std::strchr(upper, '/') == nullptr) {
        rc = CSocketSupport::stringToAddress(upper, addr.IPv6);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Error, "CSocketSupport::stringToAddress", rc, nullptr);
        }
    } else {
        // The parser takes no suffix, so "FE80::1/64" is split into "FE80::1" for the bytes and 64
        // for the prefix length.
        std::string working(upper);
        const size_t slash = working.find('/');
        const std::string suffix = working.substr(slash + 1);
        working.resize(slash);
        if (!readPrefixLength(suffix.c_str(), kIPv6Bits, prefixLength)) {
            rc = IPADDR_ERROR_INVALID_IP_ADDRESS;
        } else {
            rc = CSocketSupport::stringToAddress(working.c_str(), addr.IPv6);
            if (rc != 0) {
                CAPPLOG_RC(DBG_Error, "CSocketSupport::stringToAddress", rc, nullptr);
            }
        }
    }
    if (rc != 0) {
        delete[] upper;
        return rc;
    }
    // Members change only after every check has passed. From here on m_pStr owns the copy, and
    // freeAddressString releases it.
    m_bIPv6 = bIPv6;
    m_u = addr;
    m_uiIPv6PrefixLength = prefixLength;
    m_pStr = upper;
    return 0;
}

// ---------------------------------------------------------------------------
// Reading

const char* CIPAddr::getIPAddrStr() const
{
    // The returned pointer belongs to the object and is good until the address is set, assigned or
    // destroyed. A cached text may carry a "/64" suffix; a text built below has none.
    if (!isDefaultAddressString()) {
        return m_pStr;
    }
    char buffer[256];
    const unsigned char* b = bytes();
    int n;
    if (!m_bIPv6) {
        n = std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    } else {
        unsigned int g[8];
        for (int i = 0; i < 8; ++i) {
            // Joins two bytes into one group: 0x20 and 0x01 give 0x2001. Groups are printed
            // without "::", so the bytes of FE80::1 become "FE80:0:0:0:0:0:0:1".
            g[i] = (static_cast<unsigned int>(b[2 * i]) << 8) | b[2 * i + 1];
        }
        n = std::snprintf(buffer, sizeof buffer, "%X:%X:%X:%X:%X:%X:%X:%X", g[0], g[1], g[2], g[3], g[4], g[5], g[6],
                          g[7]);
    }
    const char* copy = nullptr;
    long rc = IPADDR_ERROR_CANNOT_CONVERT_ADDR_TO_STRING;
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
        copy = copyText(buffer);
        rc = copy != nullptr ? 0 : static_cast<long>(IPADDR_ERROR_MEMALLOC_FAILED);
    }
    if (copy == nullptr) {
        CAPPLOG_RC(DBG_Warning, "CIPAddr::getIPAddrStr", rc, nullptr);
        return sm_pNullAddrStr;
    }
    m_pStr = copy;
    return m_pStr;
}

unsigned int CIPAddr::getIPAddr(BINARY_ADDRESS& rBinAddr) const
{
    // Copies the whole union; the returned length tells the caller how many of its bytes count.
    rBinAddr = m_u;
    return addressLength();
}

bool CIPAddr::isZero() const { return std::memcmp(bytes(), sm_zeroAddr, addressLength()) == 0; }

bool CIPAddr::isOnes() const { return std::memcmp(bytes(), sm_onesAddr, addressLength()) == 0; }

size_t CIPAddr::GetHashCode() const
{
    size_t seed = 0;
    const unsigned int words = addressLength() / 4;
    // Each word is copied out with memcpy, which needs no alignment of the bytes.
    for (unsigned int i = 0; i < words; ++i) {
        uint32_t word;
        std::memcpy(&word, bytes() + 4 * i, 4);
        boost::hash_combine(seed, word);
    }
    // operator== compares the prefix length for IPv6, so it goes into the hash too; equal
    // addresses still get equal hashes.
    if (m_bIPv6) {
        boost::hash_combine(seed, static_cast<uint32_t>(m_uiIPv6PrefixLength));
    }
    return seed;
}

// ---------------------------------------------------------------------------
// Comparison

bool CIPAddr::operator==(const CIPAddr& rOther) const
{
    if (m_bIPv6 != rOther.m_bIPv6) {
        return false;
    }
    // FE80::1/64 and FE80::1/128 have the same bytes but are different values here.
    if (m_bIPv6 && m_uiIPv6PrefixLength != rOther.m_uiIPv6PrefixLength) {
        return false;
    }
    return std::memcmp(bytes(), rOther.bytes(), addressLength()) == 0;
}

bool CIPAddr::operator==(uint32_t uiIPv4Addr) const
{
    // Zero matches the unset address of either family, so "::" equals 0 as well. Any other number
    // is compared in network byte order and matches IPv4 only.
    if (uiIPv4Addr == 0) {
        return isZero();
    }
    return !m_bIPv6 && m_u.IPv4.s_addr == uiIPv4Addr;
}

bool CIPAddr::operator<(const CIPAddr& rOther) const
{
    // IPv4 sorts before IPv6. Within a family the bytes are in network order, so memcmp gives the
    // numeric order. Unlike in operator==, the prefix length plays no part.
    if (m_bIPv6 != rOther.m_bIPv6) {
        return !m_bIPv6;
    }
    return std::memcmp(bytes(), rOther.bytes(), addressLength()) < 0;
}

bool CIPAddr::operator>(const CIPAddr& rOther) const
{
    if (m_bIPv6 != rOther.m_bIPv6) {
        return m_bIPv6;
    }
    return std::memcmp(bytes(), rOther.bytes(), addressLength()) > 0;
}

// ---------------------------------------------------------------------------
// Masks and prefix lengths

uint32_t CIPAddr::ConvertPrefixLengthToIPv4Mask(unsigned int uiPrefixLength)
{
    if (uiPrefixLength == 0) {
        return 0;
    }
    if (uiPrefixLength >= kIPv4Bits) {
        return 0xFFFFFFFFu;
    }
    return htonl(0xFFFFFFFFu << (kIPv4Bits - uiPrefixLength));
}

unsigned int CIPAddr::ConvertIPv4MaskToPrefixLength(uint32_t uiMask)
{
    unsigned char b[4];
    std::memcpy(b, &uiMask, 4);
    unsigned int length = 0;
    for (unsigned char byte : b) {
        if (byte != 0xFF) {
            return length + leadingOnes(byte);
        }
        length += 8;
    }
    return length;
}

in6_addr CIPAddr::ConvertPrefixLengthToIPv6Mask(unsigned int uiPrefixLength)
{
    in6_addr mask;
    // Handled first because the index below would be 16 for a length of 128, one past the end of
    // the array.
    if (uiPrefixLength >= kIPv6Bits) {
        std::memset(&mask, 0xFF, sizeof mask);
        return mask;
    }
    std::memset(&mask, 0, sizeof mask);
    // For length 60, full is 7 and rest is 4: seven bytes become 0xFF and byte 7 becomes 0xF0.
    const unsigned int full = uiPrefixLength / 8;
    std::memset(mask.s6_addr, 0xFF, full);
    const unsigned int rest = uiPrefixLength % 8;
    mask.s6_addr[full] = rest == 0 ? 0 : static_cast<uint8_t>(0xFF << (8 - rest));
    return mask;
}

// Adds up the leading ones of all sixteen bytes without stopping at a gap, so the sum is a prefix
// length only when the mask's ones stand together.
unsigned int CIPAddr::ConvertIPv6MaskToPrefixLength(const in6_addr& rMask)
{
    unsigned int length = 0;
    for (unsigned char byte : rMask.s6_addr) {
        length += byte == 0xFF ? 8 : leadingOnes(byte);
    }
    return length;
}

unsigned int CIPAddr::getPrefixLength() const
{
    return m_bIPv6 ? ConvertIPv6MaskToPrefixLength(m_u.IPv6) : ConvertIPv4MaskToPrefixLength(m_u.IPv4.s_addr);
}

in6_addr CIPAddr::getIPv6PrefixMask() const { return ConvertPrefixLengthToIPv6Mask(m_uiIPv6PrefixLength); }

long CIPAddr::getIPv6PrefixMask(CIPAddr& rMask) const
{
    const in6_addr mask = getIPv6PrefixMask();
    const long rc = rMask.setIPAddress(&mask, sizeof mask);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
    }
    return rc;
}

// Changes this object in place, unlike the usual meaning of the operator; operator&= does the same
// by calling it. A mask of the other family leaves the address unchanged.
CIPAddr& CIPAddr::operator&(const CIPAddr& rMask)
{
    if (this == &rMask || m_bIPv6 != rMask.m_bIPv6) {
        return *this;
    }
    // The result is built aside because setIPAddress may clear the union before it copies from its
    // argument.
    unsigned char masked[16];
    const unsigned int len = addressLength();
    for (unsigned int i = 0; i < len; ++i) {
        masked[i] = static_cast<unsigned char>(bytes()[i] & rMask.bytes()[i]);
    }
    setIPAddress(masked, len);
    return *this;
}

CIPAddr& CIPAddr::operator&=(const CIPAddr& rMask) { return *this & rMask; }

long CIPAddr::SanitizeInterfaceAddress(const CIPAddr& rIfMask)
{
    if (m_bIPv6 != rIfMask.m_bIPv6) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    const unsigned int width = m_bIPv6 ? kIPv6Bits : kIPv4Bits;
    const unsigned int prefix = rIfMask.getPrefixLength();
    CIPAddr prefixMask;
    const long maskRc = CIPAddrUtil::ConvertPrefixLengthToMask(m_bIPv6 ? AF_IPV6 : AF_IPV4, prefix, prefixMask);
    if (maskRc != 0 || std::memcmp(prefixMask.bytes(), rIfMask.bytes(), addressLength()) != 0) {
        // A mask whose one bits do not stand together has no host part to speak of.
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    // A mask that covers the full width leaves no host bits to look at.
    if (prefix >= width) {
        return 0;
    }
    unsigned char addr[16];
    std::memcpy(addr, bytes(), addressLength());
    // Numbers bits from the top of the first byte, the way prefix lengths count: bit 24 is the
    // highest bit of addr[3]. The host part thus runs from prefix to width - 1.
    auto bitAt = [&addr](unsigned int i) { return (addr[i / 8] >> (7 - i % 8)) & 1; };
    const int first = bitAt(prefix);
    for (unsigned int i = prefix + 1; i < width; ++i) {
        // One bit that differs from the first means the host part is mixed, so the address is
        // kept.
        if (bitAt(i) != first) {
            return 0;
        }
    }
    // Clears the host bits one by one, leaving the network bits alone, before the lowest bit is
    // set.
    for (unsigned int i = prefix; i < width; ++i) {
        addr[i / 8] = static_cast<unsigned char>(addr[i / 8] & ~(0x80 >> (i % 8)));
    }
    addr[addressLength() - 1] |= 0x01;
    const long rc = setIPAddress(addr, addressLength());
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Text checks

bool CIPAddr::IsIPv6Address(const char* pAddrStr)
{
    // A quick scan turns away malformed text before inet_pton has the final word on the part
    // before a slash. Dots and "%" zones are refused. The suffix is only roughly checked here:
    // "FE80::1/ab" passes, and setIPAddress then rejects it through readPrefixLength.
    if (pAddrStr == nullptr || *pAddrStr == '\0') {
        return false;
    }
    if (pAddrStr[0] != ':' && (!isHex(pAddrStr[0]) || std::strchr(pAddrStr, ':') == nullptr)) {
        return false;
    }
    if (std::count(pAddrStr, pAddrStr + std::strlen(pAddrStr), ':') < 2) {
        return false;
    }
    unsigned int chars = 0, slashes = 0, run = 0, digits = 0, doubles = 0;
    for (const char* p = pAddrStr; *p != '\0'; ++p) {
        if (*p == ':') {
            ++run;
            digits = 0;
            if (run == 3) {
                return false;
            }
            if (run == 2) {
                ++doubles;
            }
        } else if (isHex(*p)) {
            if (++digits > 4) {
                return false;
            }
            run = 0;
        } else if (*p == '/') {
            ++slashes;
            run = 0;
            digits = 0;
        } else {
            return false;
        }
        ++chars;
        // Eight groups of four digits with seven colons make 39 characters, and "/128" brings that
        // to 43.
        if ((slashes == 0 && chars >= 40) || (slashes == 1 && chars >= 44) || slashes > 1) {
            return false;
        }
    }
    // A run of 1 left at the end means the text stops in a single colon, as "1:2:" does. "1::2::3"
    // has two doubles and would be ambiguous.
    if (run == 1 || doubles > 1) {
        return false;
    }
    // How many groups "::" may stand for is the standard parser's business:
    // "::1:2:3:4:5:6:7" and "1:2:3:4:5:6:7::" are full addresses.
    const char* slash = std::strchr(pAddrStr, '/');
    const std::string head(pAddrStr, slash != nullptr ? static_cast<size_t>(slash - pAddrStr) : std::strlen(pAddrStr));
    in6_addr ignored;
    return inet_pton(AF_INET6, head.c_str(), &ignored) == 1;
}

bool CIPAddr::IsIPv4Address(const char* pAddrStr)
{
    in_addr ignored;
    return ReadDottedDecimalIPv4(pAddrStr, ignored);
}

// ---------------------------------------------------------------------------
// Kind and scope

bool CIPAddr::IsMulticastAddress() const
{
    const unsigned char* b = bytes();
    return m_bIPv6 ? b[0] == 0xFF : (b[0] >= 224 && b[0] <= 239);
}

bool CIPAddr::IsLinkLocalAddress() const
{
    const unsigned char* b = bytes();
    return m_bIPv6 ? (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) : (b[0] == 169 && b[1] == 254);
}

bool CIPAddr::IsIPv6SiteLocalAddress() const
{
    const unsigned char* b = bytes();
    return m_bIPv6 && b[0] == 0xFE && (b[1] & 0xC0) == 0xC0;
}

// Dropping the lowest bit lets both FC and FD match, which is FC00::/7.
bool CIPAddr::IsIPv6UniqueLocalAddress() const { return m_bIPv6 && (bytes()[0] & 0xFE) == 0xFC; }

bool CIPAddr::IsIPv6GlobalAddress() const
{
    // Decided by exclusion on the first four bits: F covers the unique local, link-local,
    // site-local and multicast ranges, and 0 covers "::" and "::1".
    const unsigned int top = bytes()[0] >> 4;
    return m_bIPv6 && top != 0x0 && top != 0xF;
}

bool CIPAddr::IsLoopbackAddress() const
{
    if (!m_bIPv6) {
        return bytes()[0] == 127;
    }
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char linkLocalOne[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (m_uiIPv6PrefixLength != kIPv6Bits) {
        return false;
    }
    return std::memcmp(bytes(), loopback, 16) == 0 || std::memcmp(bytes(), linkLocalOne, 16) == 0;
}

bool CIPAddr::HasSameScope(const CIPAddr& rOther) const
{
    // Both addresses must belong to one family and give the same answer to each scope test. Prefix
    // lengths and networks are not compared.
    return m_bIPv6 == rOther.m_bIPv6 && IsIPv6UniqueLocalAddress() == rOther.IsIPv6UniqueLocalAddress() &&
           IsIPv6SiteLocalAddress() == rOther.IsIPv6SiteLocalAddress() &&
           IsIPv6GlobalAddress() == rOther.IsIPv6GlobalAddress() &&
           IsLinkLocalAddress() == rOther.IsLinkLocalAddress() &&
           IsMulticastAddress() == rOther.IsMulticastAddress() && IsLoopbackAddress() == rOther.IsLoopbackAddress();
}

// Recognises the ISATAP interface identifier, 0000:5EFE or 0200:5EFE followed by an IPv4 address,
// and hands that address out: FE80::5EFE:C0A8:102 gives 192.168.1.2. The output is cleared first,
// so it must be a different object from this one.
bool CIPAddr::Is6in4IsatapAddress(CIPAddr& rV4IfAddr) const
{
    rV4IfAddr.clearIPAddress();
    const unsigned char* b = bytes();
    const bool isatap = (b[8] == 0x00 || b[8] == 0x02) && b[9] == 0x00 && b[10] == 0x5E && b[11] == 0xFE;
    if (!isatap) {
        return false;
    }
    const long rc = rV4IfAddr.setIPAddress(b + 12, 4);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
        return false;
    }
    return true;
}

bool CIPAddr::Is6in4TunnelingAddress() const
{
    if (!m_bIPv6) {
        return false;
    }
    CIPAddr v4;
    if (Is6in4IsatapAddress(v4)) {
        return true;
    }
    const unsigned char* b = bytes();
    // 2001:0000::/32 is the Teredo prefix.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {
        return true;
    }
    // 2002::/16 is 6to4, with the IPv4 address in the four bytes after it. Only the form that
    // repeats it in the last four bytes matches, such as 2002:C0A8:102::C0A8:102.
    return b[0] == 0x20 && b[1] == 0x02 && std::memcmp(b + 2, b + 12, 4) == 0;
}

bool CIPAddr::IsKameMangledAddress() const
{
    if (!m_bIPv6 || !(IsLinkLocalAddress() || IsMulticastAddress())) {
        return false;
    }
    // The KAME convention stores the scope in the second group of link-local and multicast
    // addresses, so FE80:4::1 counts and FE80::1 does not.
    return bytes()[2] != 0 || bytes()[3] != 0;
}

// ---------------------------------------------------------------------------
// Rewriting

long CIPAddr::FixKameMangledAddress() { return MakeKameMangledAddress(0); }

// Writes the scope into the second group: FE80::1 with scope 4 becomes FE80:4::1, and scope 0
// restores the plain form. Addresses that carry no such scope are left alone, which counts as
// success.
long CIPAddr::MakeKameMangledAddress(uint8_t uiScopeId)
{
    if (!m_bIPv6 || !(IsLinkLocalAddress() || IsMulticastAddress())) {
        return 0;
    }
    in6_addr changed = m_u.IPv6;
    changed.s6_addr[2] = 0;
    changed.s6_addr[3] = uiScopeId;
    const long rc = updateIPv6Address(changed);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Warning, "CIPAddr::updateIPv6Address", rc, nullptr);
    }
    return rc;
}

long CIPAddr::updateIPv6Address(const in6_addr& rAddress)
{
    if (!m_bIPv6) {
        return IPADDR_ERROR_UNEXPECTED;
    }
    long rc = 0;
    CIPAddr temp(rc, &rAddress, sizeof rAddress);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CIPAddr::CIPAddr", rc);
        return rc;
    }
    // Goes through text because setting from text is what restores the prefix length; the suffix
    // has to be collected before that call clears the old state. An explicit "/128" is kept too,
    // which is why the old text is searched for a slash.
    std::string text = temp.getIPAddrStr();
    const bool hadSlash = !isDefaultAddressString() && std::strchr(m_pStr, '/') != nullptr;
    if (hadSlash || m_uiIPv6PrefixLength < kIPv6Bits) {
        text += "/" + std::to_string(m_uiIPv6PrefixLength);
    }
    rc = setIPAddress(text.c_str());
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
    }
    return rc;
}

long CIPAddr::ExtractMacAddress(std::string& rstrMacAddress) const
{
    rstrMacAddress.clear();
    const unsigned char* b = bytes();
    // An identifier made from a MAC address has FF FE inserted in its middle; without these two
    // bytes nothing can be recovered.
    if (!m_bIPv6 || b[11] != 0xFF || b[12] != 0xFE) {
        return IPADDR_ERROR_UNEXPECTED;
    }
    // Six pairs of digits and five colons take 17 characters, plus the NUL. The XOR flips back the
    // universal/local bit: FE80::211:22FF:FE33:4455 gives 00:11:22:33:44:55.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[8] ^ 0x02, b[9], b[10], b[13], b[14], b[15]);
    rstrMacAddress = text;
    return 0;
}

// ---------------------------------------------------------------------------
// CIPAddrUtil

long CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY eFamily, unsigned int uiPrefixLength, CIPAddr& rMask)
{
    // Any family other than AF_IPV6 is treated as IPv4. A length beyond the family's width gives a
    // mask of all ones.
    long rc;
    if (eFamily == AF_IPV6) {
        const in6_addr mask = CIPAddr::ConvertPrefixLengthToIPv6Mask(uiPrefixLength);
        rc = rMask.setIPAddress(&mask, sizeof mask);
    } else {
        const uint32_t mask = CIPAddr::ConvertPrefixLengthToIPv4Mask(uiPrefixLength);
        rc = rMask.setIPAddress(&mask, sizeof mask);
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
    }
    return rc;
}

long CIPAddrUtil::ConvertAddressToNetwork(const CIPAddr& rAddr, NETWORK& rNetwork)
{
    long rc;
    // IPv6 takes the subnet from the address's own prefix length, and IPv4, which stores none,
    // becomes a /32 host. The network part is not masked, so host bits stay in it.
    if (rAddr.isIPv6Addr()) {
        rc = rNetwork.network.setIPAddress(&rAddr.m_u.IPv6, 16);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
            return rc;
        }
        rc = ConvertPrefixLengthToMask(AF_IPV6, rAddr.getIPv6PrefixLength(), rNetwork.subnet);
    } else {
        rNetwork.network = rAddr;
        rc = ConvertPrefixLengthToMask(AF_IPV4, 32, rNetwork.subnet);
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CIPAddrUtil::ConvertPrefixLengthToMask", rc);
    }
    return rc;
}

long CIPAddrUtil::ConvertAddressToNetwork(const char* pAddrStr, NETWORK& rNetwork)
{
    if (pAddrStr == nullptr) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    const std::vector<std::string> pieces = CStringUtils::tokenize(pAddrStr, '/');
    long rc = 0;
    CIPAddr address(rc, pieces[0].c_str());
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CIPAddr::CIPAddr", rc, "%s", pAddrStr);
        return rc;
    }
    const unsigned int full = address.isIPv6Addr() ? kIPv6Bits : kIPv4Bits;
    unsigned int prefix = full;
    if (pieces.size() > 2 || (pieces.size() == 2 && !readPrefixLength(pieces[1].c_str(), full, prefix))) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    CIPAddr mask;
    rc = ConvertPrefixLengthToMask(address.getIPProtocol(), prefix, mask);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CIPAddrUtil::ConvertPrefixLengthToMask", rc);
        return rc;
    }
    // rNetwork is written only after both halves have succeeded.
    rNetwork.network = address;
    rNetwork.subnet = mask;
    return 0;
}

long CIPAddrUtil::ConvertNetworkToAddress(const NETWORK& rNetwork, CIPAddr& rAddr)
{
    // Cleared before rNetwork is read, so rAddr must not be one of its two members.
    rAddr.clearIPAddress();
    if (rNetwork.network.isIPv6Addr() != rNetwork.subnet.isIPv6Addr()) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    long rc;
    if (rNetwork.network.isIPv6Addr()) {
        // Built from the bytes: a cached text may already carry a suffix.
        CIPAddr bare(rc, &rNetwork.network.m_u.IPv6, 16);
        if (rc == 0) {
            const std::string text =
                std::string(bare.getIPAddrStr()) + "/" + std::to_string(rNetwork.subnet.getPrefixLength());
            rc = rAddr.setIPAddress(text.c_str());
        }
    } else {
        rAddr = rNetwork.network;
        rAddr &= rNetwork.subnet;
        rc = 0;
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
    }
    return rc;
}

long CIPAddrUtil::randInit()
{
    // Seeds the sequence of rand(), which the whole process shares; each GenerateRandomAddress
    // call therefore restarts it for other users too.
    std::srand(static_cast<unsigned int>(GetCurrentTimeMillis() ^ 0xBB40E64Eu));
    return 0;
}

long CIPAddrUtil::randGenerate(uint16_t uiRangeMin, uint16_t uiRangeMax, uint16_t& ruiResult)
{
    ruiResult = 0;
    if (uiRangeMin >= uiRangeMax) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    const unsigned int draw = static_cast<unsigned int>(std::rand()) & 0xFFFFu;
    // The upper limit is exclusive: with 31 and 224 the width is 193, so a draw of 500 leaves 114
    // and gives 145, and the largest result is 223.
    ruiResult = static_cast<uint16_t>(uiRangeMin + draw % static_cast<unsigned int>(uiRangeMax - uiRangeMin));
    return 0;
}

long CIPAddrUtil::randCleanup() { return 0; }

// Keeps the leading uiPrefixLen bits of rPrefixAddr and draws the rest, building text that is
// parsed at the end. The length must fall on a boundary of the text: a multiple of 16 for IPv6, of
// 8 for IPv4. rRandomAddr is cleared first, so it must not be the prefix object.
long CIPAddrUtil::GenerateRandomAddress(const CIPAddr& rPrefixAddr, unsigned int uiPrefixLen, CIPAddr& rRandomAddr)
{
    rRandomAddr.clearIPAddress();
    long rc = randInit();
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CIPAddrUtil::randInit", rc);
        return rc;
    }
    const unsigned char* prefix = reinterpret_cast<const unsigned char*>(&rPrefixAddr.m_u);
    std::string text;
    char piece[8];
    if (rPrefixAddr.isIPv6Addr()) {
        if (uiPrefixLen % 16 != 0 || uiPrefixLen > kIPv6Bits) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
        for (unsigned int i = 0; i < 8; ++i) {
            uint16_t group = static_cast<uint16_t>((prefix[2 * i] << 8) | prefix[2 * i + 1]);
            // Groups inside the prefix skip the draw through the short circuit and keep their
            // value; with length 64, groups 0 to 3 stay and 4 to 7 are drawn from 0x1FFF to
            // 0xDFFF.
            if (i >= uiPrefixLen / 16 && (rc = randGenerate(0x1FFF, 0xE000, group)) != 0) {
                CAPPLOG_ERROR_RC("CIPAddrUtil::randGenerate", rc);
                return rc;
            }
            std::snprintf(piece, sizeof piece, i == 0 ? "%04X" : ":%04X", group);
            text += piece;
        }
    } else {
        if (uiPrefixLen % 8 != 0 || uiPrefixLen > kIPv4Bits) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
        for (unsigned int i = 0; i < 4; ++i) {
            uint16_t value = prefix[i];
            // Drawn octets lie between 31 and 223, so none of them is 0 or 255.
            if (i >= uiPrefixLen / 8 && (rc = randGenerate(31, 224, value)) != 0) {
                CAPPLOG_ERROR_RC("CIPAddrUtil::randGenerate", rc);
                return rc;
            }
            std::snprintf(piece, sizeof piece, i == 0 ? "%u" : ".%u", static_cast<unsigned int>(value));
            text += piece;
        }
    }
    rc = rRandomAddr.setIPAddress(text.c_str());
    if (rc != 0) {
        CAPPLOG_RC(DBG_Warning, "CIPAddr::setIPAddress", rc, nullptr);
        return rc;
    }
    const long cleanup = randCleanup();
    if (cleanup != 0) {
        CAPPLOG_RC(DBG_Warning, "CIPAddrUtil::randCleanup", cleanup, nullptr);
    }
    return 0;
}
