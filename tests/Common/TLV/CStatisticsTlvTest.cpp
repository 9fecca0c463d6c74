// The agent's statistics message against records written byte by byte.
#include <gtest/gtest.h>

#include <cstdint>

#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CExtensibleStats.h"
#include "Common/TLV/CStatisticsTlv.h"
#include "errors/GLOBALErrors.h"
#include "support/IpcFrames.h"

using namespace testsupport;

namespace {

// One record: code, four ignored bytes, value.
Bytes record(uint32_t code, uint64_t value, uint32_t ignored = 0xDEADBEEF)
{
    // Sixteen bytes, with each field little-endian. The nonzero default in the ignored field would
    // show in the results if a reader took it for part of the code or the value.
    return join({le(code, 4), le(ignored, 4), le(value, 8)});
}

// `count` records with distinct codes (sub-category 1.., type 1..16).
Bytes records(unsigned int count)
{
    Bytes out;
    for (unsigned int i = 0; i < count; ++i) {
        // The code holds the category in its top byte, the sub-category in the next and the type
        // in the low 16 bits. For i = 17 that is 0x01000000 | 2 << 16 | 2 = 0x01020002, with the
        // value 18.
        const uint32_t code = 0x01000000u | ((i / 16 + 1) << 16) | (i % 16 + 1);
        Bytes one = record(code, i + 1);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

const uint32_t BYTES_SENT_ALL = 0x02070001;  // aggregated, all tunnels, bytes sent

}  // namespace

TEST(StatisticsTlv, AgentCountersAreMerged)
{
    const Bytes data = tlv(1, join({record(BYTES_SENT_ALL, 0x0102030405060708ull), record(0x01040002, 42)}));
    Frame holder = received(ipcFrame(4, 8, data));
    long status = -1;
    CStatisticsTlv message(status, *holder);
    ASSERT_EQ(0, status);
    CExtensibleStats stats(status);
    ASSERT_EQ(0, status);
    // Set before the merge under a code the message lacks, so the 5 read at the end shows that
    // merging keeps counters already there.
    stats.SetUserVisibleStat(SUBCATEGORY_TSTP, STAT_PACKETS_SENT, 5);
    ASSERT_EQ(0, message.GetStatisticsInfo(stats));
    EXPECT_EQ(0x0102030405060708ull, stats.getStat(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_SENT));
    EXPECT_EQ(42u, stats.getStat(STATCAT_USERVISIBLE, SUBCATEGORY_SSL, STAT_BYTES_RECEIVED));
    EXPECT_EQ(5u, stats.getStat(STATCAT_USERVISIBLE, SUBCATEGORY_TSTP, STAT_PACKETS_SENT));
}

TEST(StatisticsTlv, AttributeLengths)
{
    // Up to 64 records are taken, 64 * 16 = 1024 bytes. 65 records are refused as a whole, so even
    // the first value stays 0. 24 bytes are one and a half records. An empty attribute is a
    // success that changes nothing, while an absent one is an error.
    const struct {
        const char* name;
        Bytes data;
        long status;
        uint64_t firstValue;  // of the first generated record afterwards
    } cases[] = {
        {"64 records", tlv(1, records(64)), 0, 1},
        {"65 records", tlv(1, records(65)), TLV_ERROR_INSUFFICIENT_BUFFER, 0},
        {"not whole records", tlv(1, Bytes(24, 1)), GLOBAL_ERROR_BAD_PARAMETER, 0},
        {"empty", tlv(1, Bytes()), 0, 0},
        {"absent", tlv(2, records(1)), TLV_ERROR_NO_ATTRIBUTE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame holder = received(ipcFrame(4, 8, c.data));
        ASSERT_NE(nullptr, holder.get());
        long status = -1;
        CStatisticsTlv message(status, *holder);
        ASSERT_EQ(0, status);
        CExtensibleStats stats(status);
        EXPECT_EQ(c.status, message.GetStatisticsInfo(stats));
        // Sub-category 1 with type 1 is the first generated record, code 0x01010001, whose value
        // is 1.
        EXPECT_EQ(c.firstValue, stats.getStat(STATCAT_USERVISIBLE, static_cast<StatSubCategory>(1),
                                              static_cast<StatType>(1)));
    }
    // Another message's id, type or both: each alone is refused.
    const struct {
        uint8_t id;
        uint8_t type;
    } others[] = {{5, 4}, {4, 12}, {5, 8}};
    for (const auto& other : others) {
        Frame holder = received(ipcFrame(other.id, other.type, tlv(1, records(1))));
        long status = -1;
        CStatisticsTlv message(status, *holder);
        EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, status) << int(other.id) << " " << int(other.type);
    }
}

// The agent's side: the serialized counters with zero in the unused bytes.
TEST(StatisticsTlv, AgentSideFrame)
{
    long status = -1;
    CExtensibleStats stats(status);
    ASSERT_EQ(0, status);
    stats.SetUserVisibleStat(SUBCATEGORY_SSL, STAT_BYTES_RECEIVED, 1500);
    CStatisticsTlv message(status);
    ASSERT_EQ(0, status);
    ASSERT_EQ(0, message.SetStatisticsInfo(stats));
    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, message.getIpcMessage(frame));
    Frame holder(frame);
    // One counter was set and one record comes out, so counters left unset are not sent. Its code
    // reads as 0x01 user-visible, 0x04 SSL, 0x0002 bytes received.
    EXPECT_EQ(ipcFrame(4, 8, tlv(1, record(0x01040002, 1500, 0))), frameBytes(*frame));
}
