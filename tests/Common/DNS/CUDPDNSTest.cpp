// The DNS message codec against bytes written by hand from RFC 1035's
// layouts. Every parse runs over a buffer of exactly the message's size, so
// a read past its end is a sanitizer failure.
#include "Common/DNS/CUDPDNS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Common/DNS/CIPNextHeader.h"
#include "Common/DNS/DnsReverseName.h"
#include "Common/Utility/CNetworkList.h"
#include "support/CapturedLog.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Header of a reply: id 0x1234, QR=1 RD=1 RA=1, rcode, the four counts.
std::string replyHeader(unsigned qd, unsigned an, unsigned rcode = 0, bool response = true)
{
    // The id is written high byte first, so a parser that reads network order gets 0x1234. The
    // later checks on counts and names don't depend on it.
    std::string h = "\x12\x34";
    // 0x81 sets QR and RD. With response false the byte is 0x01, RD alone, which turns the same
    // message into a query that still carries answers.
    h += static_cast<char>(response ? 0x81 : 0x01);
    // The low four bits hold the rcode, so it has to stay below 16 or it would spill into the flag
    // bits above.
    h += static_cast<char>(0x80 | rcode);
    // The explicit length 1 keeps the NUL, since a plain "\x00" literal would build an empty
    // string and shift every later field. Counts go into a single byte here, so qd and an must be
    // at most 255.
    h += std::string("\x00", 1) + static_cast<char>(qd);
    h += std::string("\x00", 1) + static_cast<char>(an);
    h += std::string("\x00\x00\x00\x00", 4);
    return h;
}

// Each of these constants passes its length, because the constructor from a bare literal stops at
// the first NUL and would give an empty string.
const std::string kTypeA("\x00\x01", 2);
const std::string kTypeCname("\x00\x05", 2);
const std::string kTypeTxt("\x00\x10", 2);
const std::string kTypeAaaa("\x00\x1c", 2);
const std::string kClassIn("\x00\x01", 2);
const std::string kTtl300("\x00\x00\x01\x2c", 4);
const std::string kTtl60("\x00\x00\x00\x3c", 4);

// "www.test" as labels.
const std::string kWwwTest = std::string("\x03") + "www" + "\x04" + "test" + std::string("\x00", 1);

// Network order, high byte first: rdlen(16) gives 00 10. The value is whatever the test claims, so
// it can disagree with the data that follows.
std::string rdlen(unsigned n) { return std::string(1, static_cast<char>(n >> 8)) + static_cast<char>(n & 0xFF); }

long parse(const Bytes& message, CUDPDNS& rDns)
{
    // An exact-size copy: one byte past it is outside the allocation.
    Bytes exact(message.begin(), message.end());
    // An empty message goes in as a null pointer with size 0, whatever data() would return for an
    // empty vector. The status comes back to the caller and the parsed content stays in rDns.
    return rDns.Unflatten(exact.empty() ? nullptr : exact.data(), static_cast<unsigned>(exact.size()));
}

// A reply whose one answer is an A record named by a pointer chain of
// `hops` pointers ending at the name "a".
Bytes pointerChain(unsigned hops)
{
    // Answer at 12: pointer to the last chain pointer, then A fields (16 bytes).
    // Chain from 28: "\x01a\x00" at 28, pointers from 31 onwards.
    const unsigned base = 28;
    // hops has to be at least 1: with 0 the unsigned subtraction wraps and the loop below runs
    // over a huge count.
    const unsigned pointers = hops - 1;  // the answer's own pointer is one hop
    // The name takes 28 to 30, so the pointers sit at 31, 33 and so on. For 10 hops there are 9 of
    // them and the last is at 31 + 16 = 47; for 11 hops it is at 49. The offset must fit in one
    // byte, as the high byte is fixed at 0xC0.
    const unsigned last = pointers == 0 ? base : base + 3 + 2 * (pointers - 1);
    std::string m = replyHeader(0, 1);
    m += static_cast<char>(0xC0);
    m += static_cast<char>(last);
    m += kTypeA + kClassIn + kTtl300 + rdlen(4) + std::string("\x0a\x00\x00\x01", 4);
    // The length byte and "a" are separate literals because 'a' is a hex digit: "\x01a" would be
    // read as the single byte 0x1a.
    m += std::string("\x01") + "a" + std::string("\x00", 1);
    unsigned target = base;
    for (unsigned i = 0; i < pointers; ++i) {
        m += static_cast<char>(0xC0);
        m += static_cast<char>(target);
        // Each pointer aims at the one written just before it: the first at the name (28), the
        // second at 31, the third at 33. A reader thus walks backwards from the answer through the
        // whole chain.
        target = base + 3 + 2 * i;
    }
    // The chain lies behind the single announced answer, so it is reached through the pointers and
    // otherwise counts as trailing bytes.
    return bytes(m);
}

// The length is written unchecked. 63 is 0x3F, the largest with both top bits clear; 64 (0x40) and
// 128 (0x80) set one of the two bits that mark a pointer when both are set, so they are neither
// label nor pointer.
std::string label(unsigned length) { return std::string(1, static_cast<char>(length)) + std::string(length, 'x'); }

// The name must already be in wire form, as labels or as a pointer, and addr4 must hold four bytes
// to agree with the fixed RDLENGTH.
std::string aRecord(const std::string& name, const std::string& ttl, const std::string& addr4)
{
    return name + kTypeA + kClassIn + ttl + rdlen(4) + addr4;
}

struct ParseCase {
    const char* what;
    Bytes message;
    long status;
};

TEST(CUDPDNS, ParseTable)
{
    const std::string oneA = aRecord(kWwwTest, kTtl300, std::string("\x0a\x00\x00\x01", 4));
    // The expected status separates bytes that run out (insufficient buffer) from bytes that are
    // present but malformed (unexpected); less than a 12-byte header is a bad parameter. 0xC00C
    // points at offset 12, where that pointer itself stands, while 0xC07F points at 127 in a
    // 28-byte message. The AAAA record of length 4 must fail on its length, not on running out of
    // data while taking 16 bytes.
    const std::vector<ParseCase> cases = {
        {"10 pointer hops", pointerChain(10), 0},
        {"11 pointer hops", pointerChain(11), IPPACKET_ERROR_UNEXPECTED},
        {"pointer to itself", bytes(replyHeader(0, 1) + "\xC0\x0C" + kTypeA + kClassIn + kTtl300 + rdlen(4) + "abcd"),
         IPPACKET_ERROR_UNEXPECTED},
        {"pointer past the end", bytes(replyHeader(0, 1) + "\xC0\x7F" + kTypeA + kClassIn + kTtl300 + rdlen(4) + "abcd"),
         IPPACKET_ERROR_INSUFFICIENT_BUFFER},
        {"label of 63", bytes(replyHeader(0, 1) + aRecord(label(63) + std::string("\x00", 1), kTtl300, "abcd")), 0},
        {"label of 64", bytes(replyHeader(0, 1) + aRecord(label(64) + std::string("\x00", 1), kTtl300, "abcd")),
         IPPACKET_ERROR_UNEXPECTED},
        {"label of 128", bytes(replyHeader(0, 1) + aRecord(label(128) + std::string("\x00", 1), kTtl300, "abcd")),
         IPPACKET_ERROR_UNEXPECTED},
        {"label running past the end", bytes(replyHeader(0, 1) + "\x05" + "ab"), IPPACKET_ERROR_INSUFFICIENT_BUFFER},
        {"11 bytes", bytes(replyHeader(0, 0).substr(0, 11)), IPPACKET_ERROR_BAD_PARAMETER},
        {"empty", Bytes(), IPPACKET_ERROR_BAD_PARAMETER},
        {"two answers announced, one present", bytes(replyHeader(0, 2) + oneA), IPPACKET_ERROR_INSUFFICIENT_BUFFER},
        {"65535 questions announced", bytes(std::string("\x12\x34\x81\x80\xff\xff", 6) + std::string(6, '\0')),
         IPPACKET_ERROR_INSUFFICIENT_BUFFER},
        {"RDLENGTH past the end", bytes(replyHeader(0, 1) + kWwwTest + kTypeTxt + kClassIn + kTtl300 + rdlen(9) + "\x03" + "abc"),
         IPPACKET_ERROR_INSUFFICIENT_BUFFER},
        {"A record of RDLENGTH 5", bytes(replyHeader(0, 1) + kWwwTest + kTypeA + kClassIn + kTtl300 + rdlen(5) + "abcde"),
         IPPACKET_ERROR_UNEXPECTED},
        {"A record of RDLENGTH 16", bytes(replyHeader(0, 1) + kWwwTest + kTypeA + kClassIn + kTtl300 + rdlen(16) +
                                          std::string(16, '\x01')),
         IPPACKET_ERROR_UNEXPECTED},
        {"AAAA record of RDLENGTH 4 at the end",
         bytes(replyHeader(0, 1) + kWwwTest + kTypeAaaa + kClassIn + kTtl300 + rdlen(4) + "abcd"),
         IPPACKET_ERROR_UNEXPECTED},
        {"A record of RDLENGTH 0", bytes(replyHeader(0, 1) + kWwwTest + kTypeA + kClassIn + kTtl300 + rdlen(0)),
         IPPACKET_ERROR_UNEXPECTED},
        {"CNAME target longer than RDLENGTH",
         bytes(replyHeader(0, 1) + kWwwTest + kTypeCname + kClassIn + kTtl300 + rdlen(2) + kWwwTest),
         IPPACKET_ERROR_UNEXPECTED},
        {"trailing bytes", bytes(replyHeader(0, 1) + oneA + "trailing junk"), 0},
    };
    for (const ParseCase& c : cases) {
        // A fresh object for each case, so that nothing parsed or refused earlier can influence
        // the next status.
        CUDPDNS dns(0, false);
        EXPECT_EQ(c.status, parse(c.message, dns)) << c.what;
    }
}

TEST(CUDPDNS, CnameThenTwoAddressesEachWithItsTtl)
{
    // www.test CNAME web.test (target written as "web" + pointer to "test"
    // at offset 16), then two A records for web.test by pointer.
    std::string m = replyHeader(0, 3) + kWwwTest + kTypeCname + kClassIn + kTtl300 + rdlen(6) + "\x03" + "web" +
                    "\xC0\x10";
    // The CNAME's RDATA starts at 12 + 10 + 10 = 32: "web" label at 32.
    m += aRecord("\xC0\x20", kTtl300, std::string("\x0a\x00\x00\x01", 4));
    m += aRecord("\xC0\x20", kTtl60, std::string("\x0a\x00\x00\x02", 4));
    CUDPDNS dns(0, false);
    ASSERT_EQ(0, parse(bytes(m), dns));
    std::list<DNS_RESPONSE_RECORD*> answers;
    // 9 is a value the reply doesn't carry, so the later check for 0 proves that the rcode was
    // written.
    unsigned char rcode = 9;
    // Without a name, extraction goes by type alone: the CNAME is left out and both A records are
    // returned in message order.
    ASSERT_EQ(0, dns.ExtractResponse(DNS_TYPE_A, answers, rcode));
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(0, rcode);
    EXPECT_STREQ("10.0.0.1", answers.front()->ip_addr.getIPAddrStr());
    EXPECT_EQ(300u, answers.front()->ttl);
    EXPECT_STREQ("10.0.0.2", answers.back()->ip_addr.getIPAddrStr());
    EXPECT_EQ(60u, answers.back()->ttl);

    // Owned answers: the chain from WWW.Test reaches web.test, whatever the case.
    ASSERT_EQ(0, dns.ExtractResponse(DNS_TYPE_A, "WWW.Test", answers, rcode));
    // Two and not four: the list still held the two records of the first extraction, so a new
    // extraction has to replace the content instead of adding to it.
    EXPECT_EQ(2u, answers.size());
    // Nothing in this reply belongs to another name, nor to a name that
    // only shares the start of an owner's.
    for (const char* other : {"mail.test", "www.tes", "www.testx", "web.tes"}) {
        // Finding no record for a name is a success with an empty list, not an error.
        ASSERT_EQ(0, dns.ExtractResponse(DNS_TYPE_A, other, answers, rcode));
        EXPECT_TRUE(answers.empty()) << other;
    }
    CUDPDNS::DeleteResponseList(answers);
}

// RFC 2181: a TTL with its most significant bit set is taken as 0.
TEST(CUDPDNS, TtlsAboveTheSignedRangeAreZero)
{
    // The values sit on both sides of the limit: 0x7FFFFFFF is the largest that is kept and
    // 0x80000000 the first that becomes 0.
    std::string m = replyHeader(0, 4);
    m += aRecord(kWwwTest, std::string("\x7f\xff\xff\xff", 4), std::string("\x0a\x00\x00\x01", 4));
    m += aRecord(kWwwTest, std::string("\x80\x00\x00\x00", 4), std::string("\x0a\x00\x00\x02", 4));
    m += aRecord(kWwwTest, std::string("\xff\xff\xff\xff", 4), std::string("\x0a\x00\x00\x03", 4));
    // An ordinary TTL after the odd ones shows that they affect their own records and not the ones
    // that follow.
    m += aRecord(kWwwTest, kTtl60, std::string("\x0a\x00\x00\x04", 4));
    CUDPDNS dns(0, false);
    ASSERT_EQ(0, parse(bytes(m), dns));
    std::list<DNS_RESPONSE_RECORD*> answers;
    unsigned char rcode = 9;
    ASSERT_EQ(0, dns.ExtractResponse(DNS_TYPE_A, answers, rcode));
    std::vector<uint32_t> ttls;
    for (const DNS_RESPONSE_RECORD* r : answers) {
        ttls.push_back(r->ttl);
    }
    EXPECT_EQ((std::vector<uint32_t>{0x7FFFFFFFu, 0, 0, 60}), ttls);
    CUDPDNS::DeleteResponseList(answers);
}

TEST(CUDPDNS, ExtractionRefusals)
{
    // Set up before the first extraction, since the refusals are told apart by their log lines:
    // all three return the same status.
    testsupport::CapturedLog log;
    struct Case {
        const char* what;
        std::string message;
        unsigned type;
        const char* logLine;
    };
    // In the TXT case the data is 1 + 3 + 1 + 3 = 8 bytes, but the first string with its length
    // byte covers 4, which gives the "data len 8, txt len 3" of the log line.
    const std::vector<Case> cases = {
        {"TXT with two strings",
         replyHeader(0, 1) + kWwwTest + kTypeTxt + kClassIn + kTtl300 + rdlen(8) + "\x03" + "abc" + "\x03" + "def",
         DNS_TYPE_TXT, "Invalid format of TXT response (data len 8, txt len 3)"},
        {"a query, not a reply", replyHeader(0, 1, 0, false) + aRecord(kWwwTest, kTtl300, "abcd"), DNS_TYPE_A,
         "Unexpected DNS packet type, expected type: response"},
        {"type 2 asked", replyHeader(0, 1) + aRecord(kWwwTest, kTtl300, "abcd"), DNS_TYPE_NS, "Unexpected query type 2"},
    };
    for (const Case& c : cases) {
        CUDPDNS dns(0, false);
        // These messages are well formed as far as parsing goes; the refusal has to come from the
        // extraction.
        ASSERT_EQ(0, parse(bytes(c.message), dns)) << c.what;
        // The list starts with a record in it, so that an empty list afterwards means it was
        // cleared and not merely left alone.
        std::list<DNS_RESPONSE_RECORD*> answers{new DNS_RESPONSE_RECORD};
        unsigned char rcode = 0;
        EXPECT_EQ(IPPACKET_ERROR_UNEXPECTED, dns.ExtractResponse(c.type, answers, rcode)) << c.what;
        EXPECT_TRUE(log.has(c.logLine)) << c.what;
        if (c.type == DNS_TYPE_TXT) {
            EXPECT_TRUE(answers.empty()) << c.what;
        }
        // For the other two cases the test makes no claim about the list, so whatever it still
        // holds is freed here.
        CUDPDNS::DeleteResponseList(answers);
    }
}

TEST(CUDPDNS, TxtAndPtrAnswersAndRcode)
{
    const std::string m = replyHeader(0, 2, 3) + kWwwTest + kTypeTxt + kClassIn + kTtl300 + rdlen(4) + "\x03" + "v=1" +
                          "\xC0\x0C" + std::string("\x00\x0c", 2) + kClassIn + kTtl60 + rdlen(2) + "\xC0\x0C";
    CUDPDNS dns(0, false);
    ASSERT_EQ(0, parse(bytes(m), dns));
    std::list<DNS_RESPONSE_RECORD*> answers;
    unsigned char rcode = 0;
    ASSERT_EQ(0, dns.ExtractResponse(DNS_TYPE_TXT, answers, rcode));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("v=1", answers.front()->text);
    // The rcode of 3 is handed to the caller beside the answers and does not make the extraction
    // fail.
    EXPECT_EQ(3, rcode);
    ASSERT_EQ(0, dns.ExtractResponse(DNS_TYPE_PTR, answers, rcode));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("www.test", answers.front()->text);
    CUDPDNS::DeleteResponseList(answers);
}

TEST(CUDPDNS, QueryGoldenBytes)
{
    CUDPDNS query(0, false);
    const uint8_t flags[2] = {0x01, 0x00};
    unsigned short flagsNetworkOrder = 0;
    // Copying the two bytes gives a value whose memory layout is 01 00 on a host of either byte
    // order, which a numeric literal would not.
    std::memcpy(&flagsNetworkOrder, flags, 2);
    ASSERT_EQ(0, query.InitHeader(flagsNetworkOrder, 1, 0, 0, 0));
    ASSERT_EQ(0, query.AddQueryRecord(DNS_TYPE_A, "abc.example.com"));
    uint8_t buffer[512] = {0};
    void* out = buffer;
    unsigned size = 0;
    ASSERT_EQ(0, query.Flatten(out, sizeof buffer, size));
    const uint8_t expected[] = {
        // id (checked below), flags: RD; one question
        0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        // 3 "abc" 7 "example" 3 "com" 0
        0x03, 'a', 'b', 'c', 0x07, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0x03, 'c', 'o', 'm', 0x00,
        // type A, class IN
        0x00, 0x01, 0x00, 0x01};
    // 12 bytes of header, 17 of name and 4 of type and class make 33. This is an ASSERT because
    // the comparison below takes its range from size.
    ASSERT_EQ(sizeof expected, size);
    // The first two bytes are left out, since the id differs from query to query.
    EXPECT_EQ(Bytes(expected + 2, expected + sizeof expected), Bytes(buffer + 2, buffer + size));
    unsigned short id = 0;
    ASSERT_EQ(0, query.GetIdentifier(id));
    // GetIdentifier returns the id in host order, so its high byte must be the first one on the
    // wire.
    EXPECT_EQ(id >> 8, buffer[0]);
    EXPECT_EQ(id & 0xFF, buffer[1]);
}

// The id of a fresh query header, as it goes on the wire.
uint16_t nextQueryId()
{
    CUDPDNS query(0, false);
    // On a little-endian host 0x0001 lies in memory as 01 00, the RD flag in network order.
    EXPECT_EQ(0, query.InitHeader(0x0001, 1, 0, 0, 0));
    uint16_t id = 0;
    EXPECT_EQ(0, query.GetIdentifier(id));
    return id;
}

TEST(CUDPDNS, QueryIdsAreNotRepeatedNorSharedWithAForkedChild)
{
    // Ids come in blocks drawn from the kernel: across several blocks they
    // look like independent draws (200 of 65536 values collide about 0.3
    // times on average).
    std::vector<uint16_t> ids;
    for (int i = 0; i < 200; ++i) {
        ids.push_back(nextQueryId());
    }
    std::sort(ids.begin(), ids.end());
    // std::unique drops only neighbouring duplicates, hence the sort. Up to five repeats are
    // tolerated, so that chance collisions don't fail the test while a repeated block would.
    EXPECT_GE(std::unique(ids.begin(), ids.end()) - ids.begin(), 195);

    // A child must not hand out the ids its parent goes on using.
    nextQueryId();  // the parent's block is in use
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child draws its ids, reports them and leaves through _exit, so it doesn't run the test
    // program's exit handlers or flush output buffers copied from the parent.
    if (child == 0) {
        uint16_t drawn[16];
        for (uint16_t& id : drawn) {
            id = nextQueryId();
        }
        _exit(write(fds[1], drawn, sizeof drawn) == static_cast<ssize_t>(sizeof drawn) ? 0 : 1);
    }
    // With the parent's write end closed, the read below sees end of file if the child dies
    // without writing, instead of blocking forever.
    close(fds[1]);
    uint16_t inChild[16] = {0};
    // One read is enough: the 32 bytes are far below PIPE_BUF, so the child's write arrives in one
    // piece.
    ASSERT_EQ(static_cast<ssize_t>(sizeof inChild), read(fds[0], inChild, sizeof inChild));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    uint16_t inParent[16];
    for (uint16_t& id : inParent) {
        id = nextQueryId();
    }
    // The parent draws after the fork. Had the child gone on with a copy of the parent's block,
    // both would hold the same 16 ids in the same order.
    EXPECT_NE(0, std::memcmp(inChild, inParent, sizeof inParent));
}

TEST(CUDPDNS, FormatRefusesNamesThatCannotBeLabels)
{
    // A label of 64 characters, an empty label in the middle and an empty one at the start.
    // AddQueryRecord accepts all three; the refusal comes when the name is turned into labels, and
    // 512 bytes leave room enough that size can't be the reason.
    for (const std::string& name : {std::string(64, 'x') + ".test", std::string("a..test"), std::string(".a.test")}) {
        CUDPDNS query(0, false);
        ASSERT_EQ(0, query.InitHeader(0x0001, 1, 0, 0, 0));
        ASSERT_EQ(0, query.AddQueryRecord(DNS_TYPE_A, name));
        uint8_t buffer[512] = {0};
        void* out = buffer;
        unsigned size = 0;
        EXPECT_EQ(IPPACKET_ERROR_BAD_PARAMETER, query.Flatten(out, sizeof buffer, size)) << name;
    }
    CUDPDNS tooSmall(0, false);
    ASSERT_EQ(0, tooSmall.InitHeader(0x0001, 1, 0, 0, 0));
    ASSERT_EQ(0, tooSmall.AddQueryRecord(DNS_TYPE_A, "abc.example.com"));
    // One byte too small: this query takes 33 bytes, as in the golden bytes test.
    uint8_t buffer[32] = {0};
    void* out = buffer;
    unsigned size = 0;
    EXPECT_EQ(IPPACKET_ERROR_INSUFFICIENT_BUFFER, tooSmall.Flatten(out, sizeof buffer, size));
}

TEST(CUDPDNS, FullyQualifiedNameRule)
{
    struct Case {
        std::string wireName;
        bool reject;
        long status;
    };
    // With reject set, "a.b" is dropped while "a.bc", one character longer, passes. "abc" is
    // dropped for want of a dot but passes when reject is off. The root name, a lone zero byte, is
    // dropped even then.
    const std::vector<Case> cases = {
        {std::string("\x03") + "abc" + std::string("\x00", 1), true, IPPACKET_ERROR_DROP},
        {std::string("\x01") + "a" + "\x01" + "b" + std::string("\x00", 1), true, IPPACKET_ERROR_DROP},
        // ".abc": an empty-looking first label cannot be written, so the dot
        // comes from a label holding it.
        {std::string("\x04") + ".abc" + std::string("\x00", 1), true, IPPACKET_ERROR_DROP},
        {std::string("\x01") + "a" + "\x02" + "bc" + std::string("\x00", 1), true, 0},
        {std::string("\x03") + "abc" + std::string("\x00", 1), false, 0},
        {std::string("\x00", 1), false, IPPACKET_ERROR_DROP},
    };
    for (const Case& c : cases) {
        const std::string m = std::string("\x12\x34\x01\x00\x00\x01", 6) + std::string(6, '\0') + c.wireName + kTypeA +
                              kClassIn;
        CUDPDNS dns(0, c.reject);
        // The name's size and the mode identify the case, as the wire name holds control bytes
        // that would not print well.
        EXPECT_EQ(c.status, parse(bytes(m), dns)) << c.wireName.size() << (c.reject ? " reject" : " allow");
    }
}

TEST(CUDPDNS, ReverseNamesBothWays)
{
    std::string nibbles;
    // 2001:db8::1 from its last nibble to its first.
    const std::string full = "20010db8000000000000000000000001";
    // Each nibble is followed by a dot, the last one included, so "ip6.arpa" is appended below
    // without a dot of its own.
    for (auto it = full.rbegin(); it != full.rend(); ++it) {
        nibbles += *it;
        nibbles += '.';
    }
    struct Case {
        const char* address;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "1.0.0.127.in-addr.arpa"},
        {"10.1.2.3", "3.2.1.10.in-addr.arpa"},
        {"2001:db8::1", nibbles + "ip6.arpa"},
    };
    // No message is parsed into it; it serves to call the conversion from name to address.
    CUDPDNS dns(0, false);
    for (const Case& c : cases) {
        long status = 0;
        const CIPAddr addr(status, c.address);
        ASSERT_EQ(0, status);
        std::string name;
        ASSERT_EQ(0, ConvertAddressToPtrDnsQueryString(addr, name));
        EXPECT_EQ(c.name, name);
        CIPAddr back;
        ASSERT_EQ(0, dns.extractBinaryAddressFromPtrQuery(c.name.c_str(), c.name.size(), back)) << c.name;
        EXPECT_EQ(addr, back) << c.name;
    }
    CIPAddr ignored;
    // The suffix without any address, two octets instead of four, four octets under another
    // suffix, and two nibbles instead of 32.
    for (const std::string& bad : {std::string("in-addr.arpa"), std::string("2.1.in-addr.arpa"),
                                   std::string("1.2.3.4.example.com"), std::string("1.0.ip6.arpa")}) {
        EXPECT_EQ(IPPACKET_ERROR_BAD_PARAMETER, dns.extractBinaryAddressFromPtrQuery(bad.c_str(), bad.size(), ignored))
            << bad;
    }
    // DNS names compare without regard to case, so the suffix has to be recognised in capitals
    // too.
    const std::string upper = "4.3.2.1.IN-ADDR.ARPA";
    ASSERT_EQ(0, dns.extractBinaryAddressFromPtrQuery(upper.c_str(), upper.size(), ignored));
    EXPECT_STREQ("1.2.3.4", ignored.getIPAddrStr());
}

TEST(CUDPDNS, OnlyDatagramsToPort53AreDns)
{
    // UDP header (source 40000, destination as given, length, checksum) and
    // a one-question query for "a.bc".
    auto datagram = [](uint16_t port) {
        std::string d;
        d += "\x9c\x40";
        d += static_cast<char>(port >> 8);
        d += static_cast<char>(port & 0xFF);
        d += std::string("\x00\x1a\x00\x00", 4);
        d += std::string("\x12\x34\x01\x00\x00\x01", 6) + std::string(6, '\0');
        d += std::string("\x01") + "a" + "\x02" + "bc" + std::string("\x00", 1) + kTypeA + kClassIn;
        return bytes(d);
    };
    CIPNextHeader* header = nullptr;
    unsigned offset = 0;
    const Bytes mdns = datagram(5353);
    EXPECT_EQ(IPPACKET_ERROR_PASSTHRU, CUDP::InstantiateUDP(mdns.data(), mdns.size(), offset, header));
    // offset is both input and output, so each call gets it reset to the start of the datagram.
    offset = 0;
    // 6 is the protocol number of TCP, and 17, used further down, that of UDP.
    EXPECT_EQ(IPPACKET_ERROR_PASSTHRU, CIPNextHeader::InstantiateNextHeader(6, mdns.data(), mdns.size(), offset, header));
    // Neither refusal may leave an object behind, as nothing here would free it.
    EXPECT_EQ(nullptr, header);
    const Bytes dns = datagram(53);
    offset = 0;
    ASSERT_EQ(0, CIPNextHeader::InstantiateNextHeader(17, dns.data(), dns.size(), offset, header));
    ASSERT_NE(nullptr, header);
    EXPECT_TRUE(header->IsUDP());
    // The cast is unchecked and relies on port 53 having produced a CUDPDNS.
    CUDPDNS* query = static_cast<CUDPDNS*>(header);
    EXPECT_TRUE(query->isStandardQuery());
    EXPECT_TRUE(query->IsSelectTypeQuery(false));
    // A successful call moves offset past everything it consumed, here the whole datagram.
    EXPECT_EQ(dns.size(), offset);
    // The created header belongs to the caller.
    delete header;
}

TEST(CUDPDNS, SplitDnsMatchesDomainsAndReverseNetworks)
{
    auto query = [](const std::string& name, uint16_t type) {
        std::string m = std::string("\x12\x34\x01\x00\x00\x01", 6) + std::string(6, '\0');
        size_t start = 0;
        while (start < name.size()) {
            // For the last label find returns npos, which min turns into the end of the name.
            // "b.c" gives labels at 0 and 2, then start becomes 4 and the loop ends.
            const size_t dot = std::min(name.find('.', start), name.size());
            m += static_cast<char>(dot - start);
            m += name.substr(start, dot - start);
            start = dot + 1;
        }
        // The first zero ends the name and the second is the high byte of the type, so types here
        // must be below 256.
        m += std::string("\x00\x00", 2) + static_cast<char>(type) + kClassIn;
        return bytes(m);
    };
    CNetworkList v4;
    CNetworkList v6;
    NETWORK* net = new NETWORK;
    long status = 0;
    net->network = CIPAddr(status, "10.20.0.0");
    net->subnet = CIPAddr(status, "255.255.0.0");
    v4.push_back(net);
    // The list holds bare pointers, which is fine for literals as they live as long as the
    // program.
    std::list<const char*> domains{"b.c", "Corp.Example"};
    const struct {
        const char* name;
        uint16_t type;
        bool match;
    } cases[] = {
        {"b.c", 1, true},          {"a.b.c", 28, true},        {"ab.c", 1, false},
        {"x.corp.example", 1, true}, {"a.b.c", 99, false},     {"5.4.20.10.in-addr.arpa", 12, true},
        {"5.4.21.10.in-addr.arpa", 12, false},
    };
    for (const auto& c : cases) {
        CUDPDNS dns(0, false);
        ASSERT_EQ(0, parse(query(c.name, c.type), dns)) << c.name;
        EXPECT_EQ(c.match, dns.IsSplitDnsMatch(domains, v4, v6)) << c.name;
    }
    for (NETWORK* n : v4) {
        delete n;
    }
    // The networks were deleted just above, so the list is emptied at once and keeps no dangling
    // pointers.
    v4.clear();
}

}  // namespace
