/*
 * Turns a DNS message between wire bytes and lists of heap-allocated questions and records.
 * Parsing reads the 12-byte header first, because its counts decide how many entries follow, then
 * moves one shared offset through questions, answers, authority and additional records. Formatting
 * walks the same lists in the same order with its own offset. Names pass through walkName and
 * readName on the way in and formatName on the way out. The header must exist, from InitHeader or
 * a parse, before anything can be formatted, and the destructor frees whatever the lists hold,
 * including entries left half-filled by a failed parse.
 */
#include "Common/DNS/CUDPDNS.h"

#include <cstdlib>
#include <cstring>

#include "Common/DNS/DnsQueryId.h"
#include "Common/DNS/WireBytes.h"
#include "Common/Logging/CAppLog.h"

namespace {

constexpr unsigned kHeaderSize = 12;
// A pointer may lead back to itself or to an earlier one, and this limit is what ends such a loop:
// the eleventh jump in a name fails.
constexpr unsigned kMaxPointerHops = 10;
constexpr unsigned kMaxLabelLength = 63;
// A length byte of 0xC0 or more starts a pointer, 1 to 63 starts a label, and 64 to 191 is
// refused.
constexpr uint8_t kPointerMark = 0xC0;

// What a name takes: the bytes it occupies where it starts (a pointer counts
// 2, the final zero 1) and the length of its dotted text.
struct NameSize {
    size_t wire = 0;
    size_t text = 0;
};

// Walks the name at p, measuring it and, with pOut, writing its dotted text
// (at most outCap bytes). Labels may sit anywhere before `end`; pointers are
// offsets from `header`. A dot follows each label whose next byte is not
// zero, so a name that measures n text bytes also writes n.
long walkName(const uint8_t* header, const uint8_t* end, const uint8_t* p, char* pOut, size_t outCap,
              NameSize& rSize)
{
    // Reset on entry, so a second walk with the same NameSize counts from zero again.
    rSize = NameSize();
    if (p >= end) {
        return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
    }
    unsigned hops = 0;
    bool jumped = false;
    const uint8_t* cur = p;
    for (;;) {
        if (cur >= end) {
            return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
        }
        const uint8_t len = *cur;
        if (len == 0) {
            // After a jump the bytes belong to another place in the message, so wire stops growing
            // at the first pointer while text goes on.
            if (!jumped) {
                rSize.wire += 1;
            }
            return 0;
        }
        if (len >= kPointerMark) {
            // A pointer is two bytes long, so the second must be inside the message before cur[1]
            // is read.
            if (end - cur < 2) {
                return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
            }
            // The low 14 bits are the offset: C0 0C gives 12, the first byte after the DNS header.
            const unsigned offset = (static_cast<unsigned>(len & 0x3F) << 8) | cur[1];
            if (offset >= static_cast<size_t>(end - header)) {
                return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
            }
            if (!jumped) {
                rSize.wire += 2;
                jumped = true;
            }
            if (++hops > kMaxPointerHops) {
                return IPPACKET_ERROR_UNEXPECTED;
            }
            cur = header + offset;
            continue;
        }
        if (len > kMaxLabelLength) {
            return IPPACKET_ERROR_UNEXPECTED;
        }
        // Asks for the length byte, the label and one byte more, because the dot test below reads
        // cur[len + 1]. A label that ends exactly at the end of the message has no terminator and
        // fails here.
        if (end - cur < static_cast<ptrdiff_t>(len) + 2) {
            return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
        }
        // text grows even when nothing is written, which is how the measuring pass, with a null
        // pOut, learns the size to allocate.
        if (pOut != nullptr && rSize.text + len <= outCap) {
            std::memcpy(pOut + rSize.text, cur + 1, len);
        }
        rSize.text += len;
        if (!jumped) {
            rSize.wire += 1u + len;
        }
        if (cur[len + 1] != 0) {
            if (pOut != nullptr && rSize.text < outCap) {
                pOut[rSize.text] = '.';
            }
            rSize.text += 1;
        }
        cur += 1 + len;
    }
}

// Measures, allocates (text + extra zeroed bytes) and decompresses the name
// at p. The caller frees rName.ptr, also after a failure.
long readName(const uint8_t* header, const uint8_t* end, const uint8_t* p, size_t extra, dns_string_t& rName,
              size_t& rWire)
{
    NameSize size;
    // The first pass only measures and validates, so a malformed name fails before anything is
    // allocated.
    long status = walkName(header, end, p, nullptr, 0, size);
    if (status != 0) {
        return status;
    }
    // extra is at least 1 in the calls here, which keeps the text zero-terminated and makes the
    // pointer non-null even for the root name, whose text is empty.
    rName.ptr = static_cast<char*>(std::calloc(size.text + extra, 1));
    if (rName.ptr == nullptr) {
        return IPPACKET_ERROR_MEMALLOC_FAILED;
    }
    // The capacity is passed by value, so it keeps the measured length although walkName resets
    // size through the reference.
    status = walkName(header, end, p, rName.ptr, size.text, size);
    if (status != 0) {
        return status;
    }
    rName.slen = static_cast<uint32_t>(size.text);
    rWire = size.wire;
    return 0;
}

// Uncompressed, each dot becomes a length byte, and the first length byte and the final zero add
// two: 15 characters take 17 bytes. The empty root name is a single zero byte. A trailing dot
// makes this one more than formatName writes.
size_t nameWireSize(const dns_string_t& rName) { return rName.slen == 0 ? 1 : rName.slen + 2; }

// Writes a dotted name uncompressed. Labels must be 1 to 63 bytes: a longer
// one would read back as a pointer or an invalid length, and an empty one
// would end the name early. A single trailing dot is allowed and adds nothing.
long formatName(const dns_string_t& rName, uint8_t* pBuffer, unsigned uiSize, unsigned& ruiOffset)
{
    if (rName.ptr == nullptr && rName.slen != 0) {
        return IPPACKET_ERROR_BAD_PARAMETER;
    }
    const size_t need = nameWireSize(rName);
    // One check covers the whole name, since the loop below writes at most `need` bytes. Comparing
    // the offset first keeps the unsigned subtraction from wrapping.
    if (ruiOffset > uiSize || uiSize - ruiOffset < need) {
        return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
    }
    uint8_t* out = pBuffer + ruiOffset;
    size_t written = 0;
    size_t start = 0;
    const size_t n = rName.slen;
    while (start < n) {
        size_t stop = start;
        while (stop < n && rName.ptr[stop] != '.') {
            ++stop;
        }
        const size_t label = stop - start;
        // "a..b" and a lone "." both yield an empty label and are refused. ruiOffset has not moved
        // at this point, though some bytes may already be in the buffer.
        if (label == 0 || label > kMaxLabelLength) {
            return IPPACKET_ERROR_BAD_PARAMETER;
        }
        out[written++] = static_cast<uint8_t>(label);
        std::memcpy(out + written, rName.ptr + start, label);
        written += label;
        // Skips the dot. After the last label start is n + 1, and after a trailing dot it is n;
        // both end the loop.
        start = stop + 1;
    }
    out[written++] = 0;
    ruiOffset += static_cast<unsigned>(written);
    return 0;
}

// The offset is compared before subtracting, because an offset beyond uiSize would wrap to a huge
// amount of free space.
bool room(unsigned uiSize, unsigned uiOffset, size_t need) { return uiOffset <= uiSize && uiSize - uiOffset >= need; }

}  // namespace

struct CUDPDNS::Span {
    // Compression pointers count from the header, while ruiOffset counts from base. The two differ
    // when the message starts further into the buffer.
    const uint8_t* header;
    const uint8_t* base;  // the buffer that offsets count from
    const uint8_t* end;
};

CUDPDNS::CUDPDNS(unsigned uiOffset, bool bRejectNonFQDN) : m_bRejectNonFQDN(bRejectNonFQDN)
{
    // An inherited member cannot be named in the initializer list, so it is assigned here.
    m_uiOffset = uiOffset;
}

CUDPDNS::~CUDPDNS()
{
    destroyQueryList();
    destroyResRecList(m_AnswerList);
    destroyResRecList(m_AuthorityList);
    destroyResRecList(m_AdditionalList);
    std::free(m_pHeader);
}

void CUDPDNS::destroyQueryList()
{
    // Entries and their names come from calloc, so they go back through free, not delete.
    for (_DNS_QUERY* q : m_QueryList) {
        std::free(q->name.ptr);
        std::free(q);
    }
    m_QueryList.clear();
}

void CUDPDNS::destroyResRecList(RES_REC_LIST& rList)
{
    for (_DNS_RES_RECORD* r : rList) {
        std::free(r->name.ptr);
        // The type decides whether rdata holds a name pointer to free, so it must be set before
        // the target name is read and must not change afterwards. For address records the same
        // rdata holds address bytes instead.
        if (r->type == DNS_TYPE_NS || r->type == DNS_TYPE_PTR || r->type == DNS_TYPE_CNAME) {
            std::free(r->rdata.ns.name.ptr);
        }
        std::free(r->data);
        std::free(r);
    }
    rList.clear();
}

unsigned CUDPDNS::GetSize()
{
    size_t size = GetHeaderSize() + kHeaderSize;
    for (const _DNS_QUERY* q : m_QueryList) {
        size += nameWireSize(q->name) + 4;
    }
    for (const RES_REC_LIST* list : {&m_AnswerList, &m_AuthorityList, &m_AdditionalList}) {
        for (const _DNS_RES_RECORD* r : *list) {
            size += nameWireSize(r->name) + 10 + r->data_len;
        }
    }
    return static_cast<unsigned>(size);
}

long CUDPDNS::InitHeader(unsigned short uiFlagsNetworkOrder, unsigned short uiQueryCount,
                         unsigned short uiAnswerCount, unsigned short uiAuthorityCount,
                         unsigned short uiAdditionalCount)
{
    DNS_HDR_PTR header = static_cast<DNS_HDR_PTR>(std::calloc(1, sizeof(_DNS_HDR)));
    if (header == nullptr) {
        return IPPACKET_ERROR_MEMALLOC_FAILED;
    }
    // The id is what stands between a reply and an off-path forger: it comes
    // from the kernel's generator, never from the process-wide C generator.
    uint16_t id = 0;
    // The id is obtained before the old header is released, so a failure leaves the object as it
    // was.
    const long status = NextDnsQueryId(id);
    if (status != 0) {
        std::free(header);
        return status;
    }
    header->id = id;
    // Copied as bytes, not as a number, so the caller's network order reaches the wire unchanged:
    // a value made by htons(0x0100) is stored as 01 00.
    std::memcpy(header->flags, &uiFlagsNetworkOrder, sizeof header->flags);
    header->q_count = uiQueryCount;
    header->ans_count = uiAnswerCount;
    header->auth_count = uiAuthorityCount;
    header->add_count = uiAdditionalCount;
    std::free(m_pHeader);
    m_pHeader = header;
    return 0;
}

// Copies the name without checking its labels; an empty or overlong label shows up as an error
// from formatName when the message is flattened. The header count must already allow for the
// question: with a count of 0 it is queued but not written.
long CUDPDNS::AddQueryRecord(unsigned uiQueryType, const std::string& rStrQueryName)
{
    if (uiQueryType != DNS_TYPE_A && uiQueryType != DNS_TYPE_PTR && uiQueryType != DNS_TYPE_AAAA &&
        uiQueryType != DNS_TYPE_TXT) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected query type %d", static_cast<int>(uiQueryType));
        return IPPACKET_ERROR_UNEXPECTED;
    }
    if (rStrQueryName.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected query length %d", 0);
        return IPPACKET_ERROR_UNEXPECTED;
    }
    _DNS_QUERY* q = static_cast<_DNS_QUERY*>(std::calloc(1, sizeof(_DNS_QUERY)));
    if (q == nullptr) {
        return IPPACKET_ERROR_MEMALLOC_FAILED;
    }
    // The spare zeroed bytes leave the copied name zero-terminated.
    q->name.ptr = static_cast<char*>(std::calloc(rStrQueryName.size() + 4, 1));
    if (q->name.ptr == nullptr) {
        std::free(q);
        return IPPACKET_ERROR_MEMALLOC_FAILED;
    }
    std::memcpy(q->name.ptr, rStrQueryName.data(), rStrQueryName.size());
    q->name.slen = static_cast<uint32_t>(rStrQueryName.size());
    q->type = static_cast<uint16_t>(uiQueryType);
    q->_class = DNS_CLASS_IN;
    m_QueryList.push_back(q);
    return 0;
}

long CUDPDNS::Flatten(void*& rpBuffer, unsigned uiBufferSize, unsigned& uiResultSize)
{
    // The result size doubles as the write offset. After a failure it shows only how far writing
    // got, so use it only when the return value is 0.
    uiResultSize = 0;
    return FormatSubclassSpecific(rpBuffer, uiBufferSize, uiResultSize);
}

long CUDPDNS::Unflatten(const void* pBuffer, unsigned uiBufferSize)
{
    unsigned offset = 0;
    return ParseSubclassSpecific(pBuffer, uiBufferSize, offset);
}

// Appends to the lists without emptying them, so parse each message with a fresh object. On
// failure the new header and the entries read so far remain in the object, and the returned status
// is the sole sign that they are incomplete.
long CUDPDNS::ParseSubclassSpecific(const void* pBuffer, unsigned uiSize, unsigned& ruiOffset)
{
    if (pBuffer == nullptr || ruiOffset > uiSize || uiSize - ruiOffset < kHeaderSize) {
        return IPPACKET_ERROR_BAD_PARAMETER;
    }
    const uint8_t* base = static_cast<const uint8_t*>(pBuffer);
    const Span msg{base + ruiOffset, base, base + uiSize};
    DNS_HDR_PTR header = static_cast<DNS_HDR_PTR>(std::calloc(1, sizeof(_DNS_HDR)));
    if (header == nullptr) {
        return IPPACKET_ERROR_MEMALLOC_FAILED;
    }
    header->id = WireBytes::get16(msg.header);
    header->flags[0] = msg.header[2];
    header->flags[1] = msg.header[3];
    header->q_count = WireBytes::get16(msg.header + 4);
    header->ans_count = WireBytes::get16(msg.header + 6);
    header->auth_count = WireBytes::get16(msg.header + 8);
    header->add_count = WireBytes::get16(msg.header + 10);
    std::free(m_pHeader);
    // The local pointer stays valid, as it now refers to the object's own header; the loops below
    // read their counts through it.
    m_pHeader = header;
    ruiOffset += kHeaderSize;

    // The count is only a claim by the sender. Each question uses at least 5 bytes or fails, so a
    // count of 65535 in a short message stops at the first missing entry.
    for (unsigned i = 0; i < header->q_count; ++i) {
        const long status = parseQuery(msg, ruiOffset);
        if (status != 0) {
            return status;
        }
    }
    // Wire order matters: a record's start is known only once everything before it has been
    // measured.
    const std::pair<uint16_t, RES_REC_LIST*> sections[] = {
        {header->ans_count, &m_AnswerList}, {header->auth_count, &m_AuthorityList}, {header->add_count, &m_AdditionalList}};
    for (const auto& section : sections) {
        for (unsigned i = 0; i < section.first; ++i) {
            const long status = parseResRec(msg, ruiOffset, *section.second);
            if (status != 0) {
                return status;
            }
        }
    }
    return 0;
}

long CUDPDNS::parseQuery(const Span& rMsg, unsigned& ruiOffset)
{
    _DNS_QUERY* q = static_cast<_DNS_QUERY*>(std::calloc(1, sizeof(_DNS_QUERY)));
    if (q == nullptr) {
        return IPPACKET_ERROR_MEMALLOC_FAILED;
    }
    // Listed before it is filled, so that every later return leaves the entry and its name to the
    // destructor.
    m_QueryList.push_back(q);
    const uint8_t* p = rMsg.base + ruiOffset;
    size_t wire = 0;
    const long status = readName(rMsg.header, rMsg.end, p, 4, q->name, wire);
    if (status != 0) {
        return status;
    }
    if (m_bRejectNonFQDN) {
        // The search starts at the second character, so a leading dot does not count. "host" is
        // dropped for having no dot, "a.b" for having three characters, and "a.co" passes.
        const char* dot = q->name.slen > 1 ? static_cast<const char*>(std::memchr(q->name.ptr + 1, '.', q->name.slen - 1))
                                           : nullptr;
        if (dot == nullptr || q->name.slen < 4) {
            return IPPACKET_ERROR_DROP;
        }
    } else if (q->name.slen == 0) {
        return IPPACKET_ERROR_DROP;
    }
    // walkName has vouched for the name's own bytes only; the four bytes of type and class still
    // need checking.
    if (rMsg.end - p < static_cast<ptrdiff_t>(wire + 4)) {
        return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
    }
    q->type = WireBytes::get16(p + wire);
    q->_class = WireBytes::get16(p + wire + 2);
    // Advances by the wire size, not the text length: a name given as a bare pointer makes the
    // question 6 bytes long however long its text is.
    ruiOffset += static_cast<unsigned>(wire + 4);
    return 0;
}

long CUDPDNS::parseResRec(const Span& rMsg, unsigned& ruiOffset, RES_REC_LIST& rList)
{
    _DNS_RES_RECORD* r = static_cast<_DNS_RES_RECORD*>(std::calloc(1, sizeof(_DNS_RES_RECORD)));
    if (r == nullptr) {
        return IPPACKET_ERROR_MEMALLOC_FAILED;
    }
    // As with questions, the zeroed record joins the list first. If its name fails, the type and
    // data pointer are still zero and the cleanup frees nothing else.
    rList.push_back(r);
    const uint8_t* p = rMsg.base + ruiOffset;
    size_t wire = 0;
    long status = readName(rMsg.header, rMsg.end, p, 4, r->name, wire);
    if (status != 0) {
        return status;
    }
    // The fixed fields are type 2, class 2, TTL 4 and data length 2, ten bytes in all.
    if (rMsg.end - p < static_cast<ptrdiff_t>(wire + 10)) {
        return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
    }
    const uint8_t* fields = p + wire;
    r->type = WireBytes::get16(fields);
    r->_class = WireBytes::get16(fields + 2);
    r->ttl = WireBytes::get32(fields + 4);
    r->data_len = WireBytes::get16(fields + 8);
    const uint8_t* rdata = fields + 10;
    if (rMsg.end - rdata < static_cast<ptrdiff_t>(r->data_len)) {
        return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
    }
    // Every record occupies exactly its RDLENGTH: an address record of any
    // other length is refused rather than read past or misaligned.
    switch (r->type) {
    case DNS_TYPE_A:
        if (r->data_len != sizeof r->rdata.a.ip_addr) {
            return IPPACKET_ERROR_UNEXPECTED;
        }
        std::memcpy(r->rdata.a.ip_addr, rdata, sizeof r->rdata.a.ip_addr);
        break;
    case DNS_TYPE_AAAA:
        if (r->data_len != sizeof r->rdata.aaaa.ip_addr) {
            return IPPACKET_ERROR_UNEXPECTED;
        }
        std::memcpy(r->rdata.aaaa.ip_addr, rdata, sizeof r->rdata.aaaa.ip_addr);
        break;
    case DNS_TYPE_NS:
    case DNS_TYPE_PTR:
    case DNS_TYPE_CNAME:
        // With empty RDATA the target's pointer stays null, which the code that reads the target
        // has to test for.
        if (r->data_len != 0) {
            size_t targetWire = 0;
            // The name may point anywhere earlier in the message, but its own
            // bytes must stay within RDATA.
            status = readName(rMsg.header, rMsg.end, rdata, 1, r->rdata.ns.name, targetWire);
            if (status != 0) {
                return status;
            }
            // A target of two bytes, a lone pointer, fits a data length of 2; a target that runs
            // into the next record is refused.
            if (targetWire > r->data_len) {
                return IPPACKET_ERROR_UNEXPECTED;
            }
        }
        break;
    default:
        if (r->data_len != 0) {
            // Other types, TXT among them, keep a raw copy, so the record does not depend on the
            // caller's buffer after parsing.
            r->data = static_cast<uint8_t*>(std::malloc(r->data_len));
            if (r->data == nullptr) {
                return IPPACKET_ERROR_MEMALLOC_FAILED;
            }
            std::memcpy(r->data, rdata, r->data_len);
        }
        break;
    }
    // Moves by the declared data length, whatever the target name took. An A record with a pointer
    // as its owner advances 2 + 10 + 4 = 16 bytes.
    ruiOffset += static_cast<unsigned>(wire + 10 + r->data_len);
    return 0;
}

long CUDPDNS::FormatSubclassSpecific(void*& rpBuffer, unsigned uiSize, unsigned& ruiOffset)
{
    // The caller supplies the buffer; nothing is allocated here.
    if (rpBuffer == nullptr || !room(uiSize, ruiOffset, kHeaderSize)) {
        return IPPACKET_ERROR_BAD_PARAMETER;
    }
    if (m_pHeader == nullptr) {
        return IPPACKET_ERROR_NOT_INITIALIZED;
    }
    uint8_t* buffer = static_cast<uint8_t*>(rpBuffer);
    uint8_t* h = buffer + ruiOffset;
    WireBytes::put16(h, m_pHeader->id);
    h[2] = m_pHeader->flags[0];
    h[3] = m_pHeader->flags[1];
    WireBytes::put16(h + 4, m_pHeader->q_count);
    WireBytes::put16(h + 6, m_pHeader->ans_count);
    WireBytes::put16(h + 8, m_pHeader->auth_count);
    WireBytes::put16(h + 10, m_pHeader->add_count);
    ruiOffset += kHeaderSize;

    // Both limits apply: the header count decides how many questions go out, and the list size
    // keeps the index valid.
    for (size_t i = 0; i < m_pHeader->q_count && i < m_QueryList.size(); ++i) {
        const long status = formatQuery(*m_QueryList[i], buffer, uiSize, ruiOffset);
        if (status != 0) {
            CAPPLOG_ERROR_RC("UDPDNS::formatQuery", status);
            return status;
        }
    }
    const std::pair<uint16_t, const RES_REC_LIST*> sections[] = {{m_pHeader->ans_count, &m_AnswerList},
                                                                 {m_pHeader->auth_count, &m_AuthorityList},
                                                                 {m_pHeader->add_count, &m_AdditionalList}};
    for (const auto& section : sections) {
        for (size_t i = 0; i < section.first && i < section.second->size(); ++i) {
            const long status = formatResRec(*(*section.second)[i], buffer, uiSize, ruiOffset);
            if (status != 0) {
                CAPPLOG_ERROR_RC("UDPDNS::formatResRec", status);
                return status;
            }
        }
    }
    return 0;
}

long CUDPDNS::formatQuery(const _DNS_QUERY& rQuery, uint8_t* pBuffer, unsigned uiSize, unsigned& ruiOffset) const
{
    const long status = formatName(rQuery.name, pBuffer, uiSize, ruiOffset);
    if (status != 0) {
        return status;
    }
    if (!room(uiSize, ruiOffset, 4)) {
        return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
    }
    WireBytes::put16(pBuffer + ruiOffset, rQuery.type);
    WireBytes::put16(pBuffer + ruiOffset + 2, rQuery._class);
    ruiOffset += 4;
    return 0;
}

long CUDPDNS::formatResRec(const _DNS_RES_RECORD& rRecord, uint8_t* pBuffer, unsigned uiSize,
                           unsigned& ruiOffset) const
{
    long status = formatName(rRecord.name, pBuffer, uiSize, ruiOffset);
    if (status != 0) {
        return status;
    }
    if (!room(uiSize, ruiOffset, 10)) {
        return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
    }
    uint8_t* f = pBuffer + ruiOffset;
    WireBytes::put16(f, rRecord.type);
    WireBytes::put16(f + 2, rRecord._class);
    WireBytes::put32(f + 4, rRecord.ttl);
    WireBytes::put16(f + 8, rRecord.data_len);
    ruiOffset += 10;
    // Records without data end after the fixed fields, so the cases below need not handle an
    // absent name or data pointer for them.
    if (rRecord.data_len == 0) {
        return 0;
    }
    switch (rRecord.type) {
    case DNS_TYPE_A:
    case DNS_TYPE_AAAA: {
        // The type gives the length, which matches data_len for parsed records because parseResRec
        // refuses address records of any other size.
        const size_t n = rRecord.type == DNS_TYPE_A ? 4 : 16;
        if (!room(uiSize, ruiOffset, n)) {
            return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
        }
        std::memcpy(pBuffer + ruiOffset, rRecord.type == DNS_TYPE_A ? rRecord.rdata.a.ip_addr : rRecord.rdata.aaaa.ip_addr,
                    n);
        ruiOffset += static_cast<unsigned>(n);
        return 0;
    }
    case DNS_TYPE_NS:
    case DNS_TYPE_PTR:
    case DNS_TYPE_CNAME:
        return formatName(rRecord.rdata.ns.name, pBuffer, uiSize, ruiOffset);
    default:
        if (rRecord.data == nullptr) {
            return IPPACKET_ERROR_NULL_POINTER;
        }
        if (!room(uiSize, ruiOffset, rRecord.data_len)) {
            return IPPACKET_ERROR_INSUFFICIENT_BUFFER;
        }
        std::memcpy(pBuffer + ruiOffset, rRecord.data, rRecord.data_len);
        ruiOffset += rRecord.data_len;
        return 0;
    }
}

long CUDPDNS::GetIdentifier(unsigned short& rId) const
{
    if (m_pHeader == nullptr) {
        return IPPACKET_ERROR_NOT_INITIALIZED;
    }
    rId = m_pHeader->id;
    return 0;
}

// Without a header this is false, so "not a query" does not by itself mean a response.
bool CUDPDNS::IsQuery() const { return m_pHeader != nullptr && (m_pHeader->flags[0] & DNS_FLAG_QR) == 0; }

unsigned CUDPDNS::getOpcode() const
{
    // The opcode lies in bits 3 to 6 of the first flag byte, so 0x28 gives 5. Without a header the
    // result is 0, the same as a standard query, which is why the two tests below ask IsQuery
    // first.
    return m_pHeader == nullptr ? 0 : (m_pHeader->flags[0] & DNS_FLAG_OPCODE_MASK) >> DNS_FLAG_OPCODE_SHIFT;
}

bool CUDPDNS::isStandardQuery() const { return IsQuery() && getOpcode() == 0; }

// Opcode 5 is a DNS dynamic update.
bool CUDPDNS::isUpdateQuery() const { return IsQuery() && getOpcode() == 5; }

void CUDPDNS::SetQueryResponseFlag(bool bIsQuery)
{
    if (m_pHeader == nullptr) {
        return;
    }
    if (bIsQuery) {
        m_pHeader->flags[0] &= static_cast<uint8_t>(~DNS_FLAG_QR);
    } else {
        m_pHeader->flags[0] |= DNS_FLAG_QR;
    }
}

// Can be const because only the header behind the pointer changes. The other bits of the second
// flag byte are kept, and bits of uiRcode outside the mask are discarded.
void CUDPDNS::SetResponseCode(unsigned char uiRcode) const
{
    if (m_pHeader == nullptr) {
        return;
    }
    m_pHeader->flags[1] =
        static_cast<uint8_t>((m_pHeader->flags[1] & ~DNS_FLAG_RCODE_MASK) | (uiRcode & DNS_FLAG_RCODE_MASK));
}

// The returned entry still belongs to this object and must not be freed or used after it is
// destroyed.
const _DNS_QUERY* CUDPDNS::getQueryInfoByIndex(unsigned index) const
{
    return index < m_QueryList.size() ? m_QueryList[index] : nullptr;
}
