// Interpreting a parsed DNS message: reply extraction, reverse-lookup names,
// split-DNS matching and the query-type test.
#include "Common/DNS/CUDPDNS.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string_view>
#include <strings.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CNetworkList.h"

namespace {

// Works on ASCII letters alone, independent of the locale, and leaves other bytes as they are. A
// null pointer gives an empty string.
std::string lowerAscii(const char* p, size_t n)
{
    std::string s(p == nullptr ? "" : std::string(p, n));
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Names compared without regard to ASCII case, in place: a reply's names are
// looked at, never copied. Shorter names order first, so names of different
// lengths are told apart without reading them.
struct AsciiCaseLess {
    // "b.io" orders before "a.com" because 4 is less than 5. The order is unusual but consistent,
    // which is all the set needs.
    bool operator()(std::string_view a, std::string_view b) const
    {
        if (a.size() != b.size()) {
            return a.size() < b.size();
        }
        // Byte by byte, not strncasecmp: a label may hold a zero byte, and
        // the names must not compare equal up to it.
        for (size_t i = 0; i < a.size(); ++i) {
            // Unsigned bytes give values of 128 and above the same order whether or not char is
            // signed.
            const unsigned char x = lower(a[i]);
            const unsigned char y = lower(b[i]);
            if (x != y) {
                return x < y;
            }
        }
        // Equal names must yield false both ways; that is how the set recognizes a duplicate.
        return false;
    }

private:
    static unsigned char lower(char c)
    {
        return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
};

// Holds views, not copies, so a set must not outlive the owner string or the answer records it was
// built from.
typedef std::set<std::string_view, AsciiCaseLess> NameSet;

// The length comes from slen, so a zero byte inside a label stays part of the name.
std::string_view view(const dns_string_t& rName)
{
    return rName.ptr == nullptr ? std::string_view() : std::string_view(rName.ptr, rName.slen);
}

// The owner name and every name its CNAME chain reaches within the answers;
// the views point into rOwner and the answers.
NameSet ownerChain(const std::string& rOwner, const RES_REC_LIST& rAnswers)
{
    NameSet owners{std::string_view(rOwner)};
    bool grew = true;
    // CNAME records may come in any order, so passes repeat until one adds nothing. Asked for a,
    // with "b CNAME c" listed before "a CNAME b", the first pass adds b, the second c, and the
    // third ends the loop. A cycle such as a to b to a ends as well, because inserting a known
    // name does not count as growth.
    while (grew) {
        grew = false;
        for (const _DNS_RES_RECORD* r : rAnswers) {
            // The conditions run left to right, so a target is inserted only once its owner is
            // known to belong to the chain.
            if (r->type == DNS_TYPE_CNAME && r->rdata.ns.name.ptr != nullptr && owners.count(view(r->name)) != 0 &&
                owners.insert(view(r->rdata.ns.name)).second) {
                grew = true;
            }
        }
    }
    return owners;
}

// 2147483647 is kept as it is, while 2147483648 becomes 0.
constexpr uint32_t kMaxTtl = 0x7FFFFFFFu;

// extract treats whatever is not A, AAAA or PTR as TXT, so a type added here needs a branch of its
// own there.
bool isSupportedAnswerType(unsigned type)
{
    return type == DNS_TYPE_A || type == DNS_TYPE_AAAA || type == DNS_TYPE_PTR || type == DNS_TYPE_TXT;
}

}  // namespace

void CUDPDNS::DeleteResponseList(std::list<DNS_RESPONSE_RECORD*>& rResponseList)
{
    for (DNS_RESPONSE_RECORD* r : rResponseList) {
        delete r;
    }
    rResponseList.clear();
}

long CUDPDNS::ExtractResponse(unsigned uiQueryType, std::list<DNS_RESPONSE_RECORD*>& rResponseList,
                              unsigned char& uiResponseCode)
{
    return extract(uiQueryType, nullptr, rResponseList, uiResponseCode);
}

long CUDPDNS::ExtractResponse(unsigned uiQueryType, const std::string& rOwnerName,
                              std::list<DNS_RESPONSE_RECORD*>& rResponseList, unsigned char& uiResponseCode)
{
    return extract(uiQueryType, &rOwnerName, rResponseList, uiResponseCode);
}

// The checks up to the response flag leave the caller's list untouched; any later failure empties
// it. The response code is set only on success. Success with an empty list is normal, for instance
// when the server reports that the name does not exist, so callers should look at the code too.
long CUDPDNS::extract(unsigned uiQueryType, const std::string* pOwnerName,
                      std::list<DNS_RESPONSE_RECORD*>& rResponseList, unsigned char& uiResponseCode)
{
    if (!isSupportedAnswerType(uiQueryType)) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected query type %u", uiQueryType);
        return IPPACKET_ERROR_UNEXPECTED;
    }
    if (m_pHeader == nullptr) {
        return IPPACKET_ERROR_NOT_INITIALIZED;
    }
    if ((m_pHeader->flags[0] & DNS_FLAG_QR) == 0) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected DNS packet type, expected type: response");
        return IPPACKET_ERROR_UNEXPECTED;
    }
    DeleteResponseList(rResponseList);
    NameSet owners;
    // A null owner turns the filter off; the set then stays empty and is not consulted.
    if (pOwnerName != nullptr) {
        owners = ownerChain(*pOwnerName, m_AnswerList);
    }
    for (const _DNS_RES_RECORD* r : m_AnswerList) {
        if (r->type != uiQueryType) {
            continue;
        }
        if (pOwnerName != nullptr && owners.count(view(r->name)) == 0) {
            continue;
        }
        DNS_RESPONSE_RECORD* out = new (std::nothrow) DNS_RESPONSE_RECORD;
        if (out == nullptr) {
            DeleteResponseList(rResponseList);
            return IPPACKET_ERROR_MEMALLOC_FAILED;
        }
        out->type = r->type;
        // RFC 2181: a TTL with its top bit set is read as 0, never as decades.
        out->ttl = r->ttl > kMaxTtl ? 0 : r->ttl;
        // Added to the list before it is filled, so the error paths below free it along with the
        // earlier ones.
        rResponseList.push_back(out);
        if (r->type == DNS_TYPE_A || r->type == DNS_TYPE_AAAA) {
            const long status = r->type == DNS_TYPE_A ? out->ip_addr.setIPAddress(r->rdata.a.ip_addr, 4)
                                                      : out->ip_addr.setIPAddress(r->rdata.aaaa.ip_addr, 16);
            if (status != 0) {
                CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", status);
                DeleteResponseList(rResponseList);
                return status;
            }
        } else if (r->type == DNS_TYPE_PTR) {
            // A PTR record with empty RDATA has no target; it still yields an entry, with its text
            // left unset.
            if (r->rdata.ns.name.ptr != nullptr) {
                out->text.assign(r->rdata.ns.name.ptr, r->rdata.ns.name.slen);
            }
        } else {
            // TXT: exactly one character-string filling RDATA.
            const unsigned first = (r->data != nullptr && r->data_len > 0) ? r->data[0] : 0;
            // The first byte is the string's length: 05 followed by "hello" has a data length of
            // 6, and 5 + 1 matches. A record with two strings, or with no data, fails the whole
            // extraction.
            if (r->data == nullptr || r->data_len == 0 || first + 1u != r->data_len) {
                CAPPLOG_DEBUG(DBG_Error, "Invalid format of TXT response (data len %d, txt len %d)",
                              static_cast<int>(r->data_len), static_cast<int>(first));
                DeleteResponseList(rResponseList);
                return IPPACKET_ERROR_UNEXPECTED;
            }
            out->text.assign(reinterpret_cast<const char*>(r->data) + 1, first);
        }
    }
    uiResponseCode = static_cast<unsigned char>(m_pHeader->flags[1] & DNS_FLAG_RCODE_MASK);
    return 0;
}

long CUDPDNS::extractBinaryAddressFromPtrQuery(const char* szQuery, unsigned long uiQueryLen, CIPAddr& rAddr) const
{
    static const char kV4Suffix[] = "in-addr.arpa";
    static const char kV6Suffix[] = "ip6.arpa";
    // More than 12 characters are required, so stepping back 12 or 8 from the end stays inside the
    // name.
    if (szQuery == nullptr || uiQueryLen <= 12) {
        return IPPACKET_ERROR_BAD_PARAMETER;
    }
    bool v6 = false;
    unsigned long keep = 0;
    if (strncasecmp(szQuery + uiQueryLen - 12, kV4Suffix, 12) == 0) {
        keep = uiQueryLen - 12;
    } else if (strncasecmp(szQuery + uiQueryLen - 8, kV6Suffix, 8) == 0) {
        v6 = true;
        keep = uiQueryLen - 8;
    } else {
        return IPPACKET_ERROR_BAD_PARAMETER;
    }
    const char separator = v6 ? ':' : '.';
    // Labels from the last to the first; what remains ends with the dot that
    // stood before the suffix.
    char out[64] = {0};
    size_t used = 0;
    size_t copied = 0;
    size_t separators = 0;
    bool full = false;
    unsigned long end = keep;  // one past the current label
    while (end > 0 && !full) {
        if (szQuery[end - 1] == '.') {
            --end;
            continue;
        }
        unsigned long start = end;
        while (start > 0 && szQuery[start - 1] != '.') {
            --start;
        }
        for (unsigned long i = start; i < end; ++i) {
            // Keeps the last byte zero, so the text is terminated even when the name is too long
            // for the buffer.
            if (used + 1 >= sizeof out) {
                full = true;
                break;
            }
            out[used++] = szQuery[i];
            ++copied;
        }
        const bool firstLabelOfName = start == 0;
        // IPv4 gets a separator after each label, IPv6 after every fourth character. The name's
        // first label comes last in the result and gets none, so no separator trails.
        if (!full && !firstLabelOfName && (!v6 || copied % 4 == 0)) {
            if (used + 1 >= sizeof out) {
                full = true;
            } else {
                out[used++] = separator;
                ++separators;
            }
        }
        end = start;
    }
    // Eight groups of four digits need 7 colons and four octets need 3 dots. Whether the pieces
    // form a valid address is left to setIPAddress.
    if (v6 ? (copied != 32 || separators != 7) : separators != 3) {
        return IPPACKET_ERROR_BAD_PARAMETER;
    }
    const long status = rAddr.setIPAddress(out);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", status);
    }
    return status;
}

// Any failure to convert the address counts as no match.
bool CUDPDNS::isNetworkMatch(const CIPAddr& rAddr, const CNetworkList& rNetworks) const
{
    if (rNetworks.empty()) {
        return false;
    }
    NETWORK host;
    const long status = CIPAddrUtil::ConvertAddressToNetwork(rAddr, host);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIPAddrUtil::ConvertAddressToNetwork", status);
        return false;
    }
    for (const NETWORK* n : rNetworks) {
        // Both the network and its subnet must be of the address's family before they are
        // compared; other entries are skipped.
        if (n == nullptr || n->network.isIPv6Addr() != rAddr.isIPv6Addr() ||
            n->subnet.isIPv6Addr() != rAddr.isIPv6Addr()) {
            continue;
        }
        if (CNetworkList::IsSameNet(host, *n) || CNetworkList::IsSubnet(host, *n)) {
            return true;
        }
    }
    return false;
}

// One matching question is enough. A question matches by its name or, for PTR, by the address its
// name encodes.
bool CUDPDNS::IsSplitDnsMatch(std::list<const char*>& rSplitDnsDomainList, const CNetworkList& rSplitNetworkListV4,
                              const CNetworkList& rSplitNetworkListV6) const
{
    if (!isStandardQuery() && !isUpdateQuery()) {
        return false;
    }
    static const uint16_t kTypes[] = {1, 2, 5, 6, 12, 15, 16, 28, 33, 255};
    for (const _DNS_QUERY* q : m_QueryList) {
        // Questions outside these limits are passed over, not treated as a refusal, so a later one
        // can still match.
        if (q->name.ptr == nullptr || q->name.slen == 0 || q->_class != DNS_CLASS_IN || q->name.slen + 1 > 256 ||
            std::find(std::begin(kTypes), std::end(kTypes), q->type) == std::end(kTypes)) {
            continue;
        }
        const std::string name = lowerAscii(q->name.ptr, q->name.slen);
        for (const char* domain : rSplitDnsDomainList) {
            if (domain == nullptr || *domain == '\0') {
                continue;
            }
            const std::string d = lowerAscii(domain, std::strlen(domain));
            // The dot test keeps the match on a label boundary. For the domain "corp.example",
            // "vpn.corp.example" matches since index 16 - 12 - 1 = 3 is a dot; "mycorp.example"
            // does not, since index 1 is "y".
            if (name == d || (name.size() > d.size() && name.compare(name.size() - d.size(), d.size(), d) == 0 &&
                              name[name.size() - d.size() - 1] == '.')) {
                return true;
            }
        }
        // A reverse lookup seldom lies under a split domain by name, so its address is also tried
        // against the networks of its own family.
        if (q->type == DNS_TYPE_PTR) {
            CIPAddr addr;
            if (extractBinaryAddressFromPtrQuery(q->name.ptr, q->name.slen, addr) == 0 &&
                isNetworkMatch(addr, addr.isIPv6Addr() ? rSplitNetworkListV6 : rSplitNetworkListV4)) {
                return true;
            }
        }
    }
    return false;
}

bool CUDPDNS::IsSelectTypeQuery(bool bIsIPv6) const
{
    if ((!isStandardQuery() && !isUpdateQuery()) || m_QueryList.empty()) {
        return false;
    }
    const uint16_t wanted = bIsIPv6 ? DNS_TYPE_AAAA : DNS_TYPE_A;
    // Every question must have the wanted type. A mismatch at the first one returns quietly; a
    // later one means the types are mixed, which is logged.
    for (size_t i = 0; i < m_QueryList.size(); ++i) {
        if (m_QueryList[i]->type != wanted) {
            if (i > 0) {
                CAPPLOG_DEBUG(DBG_Warning, "DNS request contains query records of mixed type; # of records = %d",
                              static_cast<int>(m_QueryList.size()));
            }
            return false;
        }
    }
    return true;
}
