#pragma once
// The in-memory forms of a DNS message (RFC 1035) that the codec fills and
// the DNS client reads: the header, questions and resource records the codec
// owns, and the interpreted answer record handed on to callers.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "Common/Utility/CIPAddr.h"

// Record types the codec knows by number, and the one class it uses.
enum DNS_RECORD_TYPE : uint16_t {
    DNS_TYPE_A = 1,
    DNS_TYPE_NS = 2,
    DNS_TYPE_CNAME = 5,
    DNS_TYPE_SOA = 6,
    DNS_TYPE_PTR = 12,
    DNS_TYPE_MX = 15,
    DNS_TYPE_TXT = 16,
    DNS_TYPE_AAAA = 28,
    DNS_TYPE_SRV = 33,
    DNS_TYPE_ANY = 255,
};
constexpr uint16_t DNS_CLASS_IN = 1;

// Text of a name in dotted form without a trailing dot; not NUL-terminated.
struct dns_string_t {
    char* ptr;
    uint32_t slen;
};

// The 12-byte header: id and counts in host order, the two flag bytes as
// they stand on the wire (flags[0] is message byte 2).
struct _DNS_HDR {
    uint16_t id;
    uint8_t flags[2];
    uint16_t q_count;
    uint16_t ans_count;
    uint16_t auth_count;
    uint16_t add_count;
};
typedef _DNS_HDR* DNS_HDR_PTR;

// Bits of the first and second flag byte.
constexpr uint8_t DNS_FLAG_QR = 0x80;
constexpr uint8_t DNS_FLAG_OPCODE_MASK = 0x78;
constexpr unsigned DNS_FLAG_OPCODE_SHIFT = 3;
constexpr uint8_t DNS_FLAG_RD = 0x01;
constexpr uint8_t DNS_FLAG_RCODE_MASK = 0x0F;

struct _DNS_QUERY {
    dns_string_t name;
    uint16_t type;
    uint16_t _class;
};

struct _DNS_RES_RECORD {
    dns_string_t name;
    uint16_t type;
    uint16_t _class;
    uint32_t ttl;
    uint16_t data_len;
    uint8_t* data;  // copy of RDATA for types the codec does not interpret
    union {
        struct {
            uint8_t ip_addr[4];
        } a;
        struct {
            uint8_t ip_addr[16];
        } aaaa;
        struct {
            dns_string_t name;
        } ns;  // NS, PTR and CNAME targets, decompressed
    } rdata;
};

typedef std::vector<_DNS_QUERY*> QUERY_LIST;
typedef std::vector<_DNS_RES_RECORD*> RES_REC_LIST;

// One interpreted answer: an address (A, AAAA) or a text (PTR name, TXT).
struct _DNS_RESPONSE_RECORD {
    unsigned int type = 0;
    uint32_t ttl = 0;  // 0 for answers from the hosts file
    CIPAddr ip_addr;
    std::string text;
};
typedef _DNS_RESPONSE_RECORD DNS_RESPONSE_RECORD;
typedef std::list<DNS_RESPONSE_RECORD*> DNS_RESPONSE_LIST;
