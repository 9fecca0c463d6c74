/*
 * Checks a set of 64-bit counters, each addressed by a category, a subcategory and a type packed
 * into one 32-bit code. Counters are set or added to, written out as sixteen-byte records, and
 * merged back from such records. The limit of 64 counters applies to both directions of that
 * exchange. Aggregating derives totals over the tunnels from the user-visible counters. The
 * fixture gives each test a fresh set and stops the test if its construction failed.
 */
#include "Common/TLV/CExtensibleStats.h"

#include <gtest/gtest.h>

#include "support/IpcFrames.h"

using namespace testsupport;

namespace {

// One serialized counter: code, four zero bytes, value (host order).
Bytes record(uint32_t code, uint64_t value) { return join({le(code, 4), le(0, 4), le(value, 8)}); }

class CExtensibleStatsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, m_status); }

    // Must stay declared before m_stats: members are initialised in this order, and the
    // constructor below writes its status here. The other way round, the -1 would overwrite that
    // status.
    long m_status = -1;
    CExtensibleStats m_stats{m_status};
};

TEST_F(CExtensibleStatsTest, CodesComposeAndSplit)
{
    const uint32_t code = CExtensibleStats::StatCode(STATCAT_USERVISIBLE, SUBCATEGORY_DTLS, STAT_TIME_CONNECTED);
    // The category 0x01 fills the top byte, the subcategory 0x05 the next, and the type 0x0015 the
    // low 16 bits.
    EXPECT_EQ(0x01050015u, code);
    EXPECT_EQ(STATCAT_USERVISIBLE, CExtensibleStats::StatCategoryFromCode(code));
    EXPECT_EQ(SUBCATEGORY_DTLS, CExtensibleStats::StatSubCategoryFromCode(code));
    EXPECT_EQ(STAT_TIME_CONNECTED, CExtensibleStats::StatTypeFromCode(code));
}

TEST_F(CExtensibleStatsTest, SerializedFormIsSixteenBytesPerCounterInCodeOrder)
{
    m_stats.SetUserVisibleStat(SUBCATEGORY_SSL, STAT_BYTES_RECEIVED, 0x0102030405060708ull);
    // AddStat takes no category and counts under debug, which is 0. The two calls add up to 10 in
    // one record, and its code 0x00010003 sorts ahead of 0x01040002, although that counter was set
    // first.
    m_stats.AddStat(SUBCATEGORY_TSTP, STAT_PACKETS_SENT, 7);
    m_stats.AddStat(SUBCATEGORY_TSTP, STAT_PACKETS_SENT, 3);
    uint8_t* buffer = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0, m_stats.GetSerialized(buffer, length));
    const Bytes expected = {
        0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // debug, TSTP, packets sent
        0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 10
        0x02, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00,  // user-visible, SSL, bytes received
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
    };
    EXPECT_EQ(expected, Bytes(buffer, buffer + length));
}

TEST_F(CExtensibleStatsTest, DeserializingMergesRecords)
{
    m_stats.SetUserVisibleStat(SUBCATEGORY_IPSEC, STAT_BYTES_SENT, 99);
    const uint32_t sent = CExtensibleStats::StatCode(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_SENT);
    // The unused bytes are ignored on reading.
    Bytes input = join({record(sent, 5), record(sent, 6), record(0x02070002, 42)});
    input[4] = 0xFF;
    ASSERT_EQ(0, m_stats.DeSerialize(input.data(), static_cast<unsigned int>(input.size())));
    EXPECT_EQ(6u, m_stats.getStat(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_SENT));
    EXPECT_EQ(42u, m_stats.getStat(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_RECEIVED));
    EXPECT_EQ(99u, m_stats.getStat(STATCAT_USERVISIBLE, SUBCATEGORY_IPSEC, STAT_BYTES_SENT));
    EXPECT_FALSE(m_stats.ContainsStat(STATCAT_DEBUG, SUBCATEGORY_IPSEC, STAT_BYTES_SENT));
    // An absent counter reads as 0, so only ContainsStat can tell it from one that holds 0.
    EXPECT_EQ(0u, m_stats.getStat(STATCAT_DEBUG, SUBCATEGORY_IPSEC, STAT_BYTES_SENT));
}

TEST_F(CExtensibleStatsTest, MalformedFormsChangeNothing)
{
    m_stats.SetUserVisibleStat(SUBCATEGORY_SSL, STAT_BYTES_SENT, 1);
    Bytes tooMany;
    // The bound is inclusive, giving 65 whole records, one more than allowed.
    for (uint32_t i = 0; i <= CExtensibleStats::MAX_STATS; ++i) {
        tooMany = join({tooMany, record(0x01000000 | i, i)});
    }
    const Bytes ragged = join({record(0x01040001, 2), Bytes(8, 0)});
    // 24 bytes are one complete record and half of another. The length is not a multiple of 16, so
    // the input is refused although its first record is whole.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, m_stats.DeSerialize(ragged.data(), 24));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, m_stats.DeSerialize(nullptr, 16));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, m_stats.DeSerialize(tooMany.data(), static_cast<unsigned int>(tooMany.size())));
    EXPECT_EQ(1u, m_stats.getStat(STATCAT_USERVISIBLE, SUBCATEGORY_SSL, STAT_BYTES_SENT));
    EXPECT_FALSE(m_stats.ContainsStat(STATCAT_USERVISIBLE, SUBCATEGORY_UNKNOWN, STAT_UNKNOWN));
}

TEST_F(CExtensibleStatsTest, SerializingStopsAtSixtyFourCounters)
{
    for (uint32_t type = 0; type < CExtensibleStats::MAX_STATS; ++type) {
        m_stats.AddStat(SUBCATEGORY_UNKNOWN, static_cast<StatType>(type), type);
    }
    uint8_t* buffer = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0, m_stats.GetSerialized(buffer, length));
    // 64 records of 16 bytes. The counter of type 0 holds the value 0 and still takes up a record.
    EXPECT_EQ(1024u, length);

    // The set itself takes a 65th counter; the limit shows only on serializing. The failed call
    // also resets the pointer and length left from the previous one.
    m_stats.AddStat(SUBCATEGORY_UNKNOWN, static_cast<StatType>(64), 1);
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, m_stats.GetSerialized(buffer, length));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(0u, length);

    // Back at 64 counters, the same set serializes again.
    m_stats.RemoveStat(STATCAT_DEBUG, SUBCATEGORY_UNKNOWN, static_cast<StatType>(64));
    EXPECT_EQ(0, m_stats.GetSerialized(buffer, length));
    m_stats.Clear();
    EXPECT_EQ(0, m_stats.GetSerialized(buffer, length));
    EXPECT_EQ(0u, length);
}

TEST_F(CExtensibleStatsTest, AggregateSumsUserVisibleCountersOverTunnels)
{
    m_stats.AddUserVisibleStat(SUBCATEGORY_SSL, STAT_BYTES_SENT, 10);
    m_stats.AddUserVisibleStat(SUBCATEGORY_DTLS, STAT_BYTES_SENT, 5);
    m_stats.AddStat(SUBCATEGORY_SSL, STAT_BYTES_SENT, 1000);  // debug counters do not count
    m_stats.Aggregate();
    EXPECT_EQ(15u, m_stats.getStat(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_SENT));
    // Totals are replaced, not added to; otherwise the second call would give 30.
    m_stats.Aggregate();
    EXPECT_EQ(15u, m_stats.getStat(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_SENT));

    long rc = -1;
    CExtensibleStats copy(rc);
    ASSERT_EQ(0, rc);
    copy.AddStat(SUBCATEGORY_IPSEC, STAT_INBOUND_DISCARDED, 1);
    // Assignment replaces the whole set, so the discard counter added above disappears. Assigning
    // the set to itself must keep its contents, which clearing before copying would lose.
    copy = m_stats;
    copy = copy;
    EXPECT_EQ(15u, copy.getStat(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_SENT));
    EXPECT_FALSE(copy.ContainsStat(STATCAT_DEBUG, SUBCATEGORY_IPSEC, STAT_INBOUND_DISCARDED));
}

}  // namespace
