#pragma once
// A DNS message (RFC 1035) carried in UDP: header, questions, answer,
// authority and additional records, names decompressed when parsing and
// written uncompressed. It also interprets a parsed reply (A, AAAA, PTR and
// TXT answers), turns reverse-lookup names into addresses and matches
// split-DNS domains and networks.
//
// One object holds one message: build a query with InitHeader,
// AddQueryRecord and Flatten, or read a reply with Unflatten and
// ExtractResponse:
//
//   CUDPDNS reply(0, false);
//   if (reply.Unflatten(bytes, size) == 0 &&
//       reply.ExtractResponse(DNS_TYPE_AAAA, "host.example", answers, rcode) == 0) ...
//
// Parsing never reads past the message: every name, count and length is
// checked against its end, and a name follows at most 10 compression
// pointers, so a reply is parsed in time linear in its size.
#include <cstdint>
#include <list>
#include <string>

#include "Common/DNS/CUDP.h"
#include "Common/DNS/DnsRecords.h"

class CNetworkList;

class CUDPDNS : public CUDP {
public:
    // uiOffset: where the UDP header starts in a packet buffer (0 for a bare
    // DNS message). bRejectNonFQDN: questions must carry a name with a dot
    // past its first character and at least 4 characters.
    CUDPDNS(unsigned uiOffset, bool bRejectNonFQDN);
    ~CUDPDNS() override;

    unsigned GetSize() override;

    // A fresh header: a random id from the kernel's generator, the flags as
    // given (their two bytes in memory are the two wire bytes), the counts.
    long InitHeader(unsigned short uiFlagsNetworkOrder, unsigned short uiQueryCount, unsigned short uiAnswerCount,
                    unsigned short uiAuthorityCount, unsigned short uiAdditionalCount);
    // One question of type 1, 12, 16 or 28 and class IN. The header's
    // question count is left as InitHeader set it.
    long AddQueryRecord(unsigned uiQueryType, const std::string& rStrQueryName);
    // The bare message (no UDP header) from offset 0; uiResultSize is the
    // number of bytes written.
    long Flatten(void*& rpBuffer, unsigned uiBufferSize, unsigned& uiResultSize);
    // Parses a bare message from offset 0. Trailing bytes are ignored.
    long Unflatten(const void* pBuffer, unsigned uiBufferSize);

    // The answers of the asked type (1, 28, 12 or 16), in message order,
    // appended to the emptied list; uiResponseCode gets the rcode. Refuses a
    // message that is not a response. The list's records are the caller's.
    long ExtractResponse(unsigned uiQueryType, std::list<DNS_RESPONSE_RECORD*>& rResponseList,
                         unsigned char& uiResponseCode);
    // The same, keeping only answers owned by rOwnerName or by a name of its
    // CNAME chain within the answer section (names compared without regard to
    // ASCII case): records for any other owner are not the answer to our
    // question and must never be used.
    long ExtractResponse(unsigned uiQueryType, const std::string& rOwnerName,
                         std::list<DNS_RESPONSE_RECORD*>& rResponseList, unsigned char& uiResponseCode);

    long GetIdentifier(unsigned short& rId) const;
    bool IsQuery() const;
    unsigned getOpcode() const;
    bool isStandardQuery() const;
    bool isUpdateQuery() const;
    void SetQueryResponseFlag(bool bIsQuery);
    void SetResponseCode(unsigned char uiRcode) const;
    unsigned getQueryCount() const { return static_cast<unsigned>(m_QueryList.size()); }
    const _DNS_QUERY* getQueryInfoByIndex(unsigned index) const;
    const RES_REC_LIST& getAnswerList() const { return m_AnswerList; }

    // "4.3.2.1.in-addr.arpa" to 1.2.3.4; 32 nibble labels under "ip6.arpa"
    // to their IPv6 address.
    long extractBinaryAddressFromPtrQuery(const char* szQuery, unsigned long uiQueryLen, CIPAddr& rAddr) const;
    bool isNetworkMatch(const CIPAddr& rAddr, const CNetworkList& rNetworks) const;
    bool IsSplitDnsMatch(std::list<const char*>& rSplitDnsDomainList, const CNetworkList& rSplitNetworkListV4,
                         const CNetworkList& rSplitNetworkListV6) const;
    bool IsSelectTypeQuery(bool bIsIPv6) const;

    // Deletes the records of an answer list and empties it.
    static void DeleteResponseList(std::list<DNS_RESPONSE_RECORD*>& rResponseList);

protected:
    long ParseSubclassSpecific(const void* pBuffer, unsigned uiSize, unsigned& ruiOffset) override;
    long FormatSubclassSpecific(void*& rpBuffer, unsigned uiSize, unsigned& ruiOffset) override;

private:
    struct Span;  // the message being parsed: header start and end

    long parseQuery(const Span& rMsg, unsigned& ruiOffset);
    long parseResRec(const Span& rMsg, unsigned& ruiOffset, RES_REC_LIST& rList);
    long formatQuery(const _DNS_QUERY& rQuery, uint8_t* pBuffer, unsigned uiSize, unsigned& ruiOffset) const;
    long formatResRec(const _DNS_RES_RECORD& rRecord, uint8_t* pBuffer, unsigned uiSize, unsigned& ruiOffset) const;
    long extract(unsigned uiQueryType, const std::string* pOwnerName, std::list<DNS_RESPONSE_RECORD*>& rResponseList,
                 unsigned char& uiResponseCode);
    void destroyQueryList();
    static void destroyResRecList(RES_REC_LIST& rList);

    DNS_HDR_PTR m_pHeader = nullptr;
    QUERY_LIST m_QueryList;
    RES_REC_LIST m_AnswerList;
    RES_REC_LIST m_AuthorityList;
    RES_REC_LIST m_AdditionalList;
    bool m_bRejectNonFQDN;
};
