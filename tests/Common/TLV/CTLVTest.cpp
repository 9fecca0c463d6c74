#include "Common/TLV/CTLV.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "support/ReleaseWatch.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Basic value type 3 = 1; valued type 2 = "cli" and its NUL; basic value
// type 5 = 0x1234; empty valued type 7; valued type 0x7FFF = AB CD.
const Bytes kGolden = {
    0x80, 0x03, 0x00, 0x01,                          //
    0x00, 0x02, 0x00, 0x04, 0x63, 0x6C, 0x69, 0x00,  //
    0x80, 0x05, 0x12, 0x34,                          //
    0x00, 0x07, 0x00, 0x00,                          //
    0x7F, 0xFF, 0x00, 0x02, 0xAB, 0xCD,
};

void fillGoldenList(CTLV& tlv)
{
    const unsigned char cli[] = {'c', 'l', 'i', 0};
    const unsigned char abcd[] = {0xAB, 0xCD};
    ASSERT_EQ(0, tlv.AddAttribute(3, 1));
    ASSERT_EQ(0, tlv.AddAttribute(2, sizeof cli, cli));
    ASSERT_EQ(0, tlv.AddAttribute(5, 0x1234));
    ASSERT_EQ(0, tlv.AddAttribute(7, 0, nullptr));
    ASSERT_EQ(0, tlv.AddAttribute(0x7FFF, sizeof abcd, abcd));
}

Bytes encode(const CTLV& tlv)
{
    unsigned int size = 0;
    const long rc = tlv.GetTLV(nullptr, size);
    EXPECT_TRUE(rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER);
    Bytes out(size);
    EXPECT_EQ(0, tlv.GetTLV(out.data(), size));
    EXPECT_EQ(out.size(), size);
    return out;
}

TEST(CTLVTest, EncodesToHandWrittenBytes)
{
    CTLV tlv;
    fillGoldenList(tlv);

    unsigned int size = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, tlv.GetTLV(nullptr, size));
    EXPECT_EQ(kGolden.size(), size);

    Bytes small(kGolden.size() - 1, 0xEE);
    size = static_cast<unsigned int>(small.size());
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, tlv.GetTLV(small.data(), size));
    EXPECT_EQ(kGolden.size(), size);
    EXPECT_EQ(Bytes(kGolden.size() - 1, 0xEE), small);

    size = 5;
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, tlv.GetTLV(nullptr, size));

    EXPECT_EQ(kGolden, encode(tlv));
}

TEST(CTLVTest, DecodesHandWrittenBytes)
{
    CTLV tlv;
    ASSERT_EQ(0, tlv.SetTLV(kGolden.data(), static_cast<unsigned int>(kGolden.size())));
    ASSERT_EQ(5u, tlv.GetAttributeCount());

    unsigned int handle = 0;
    bool basic = false;
    unsigned short type = 0, value = 0, length = 0;
    unsigned char buffer[8] = {0};

    length = sizeof buffer;
    EXPECT_EQ(0, tlv.GetNextAttribute(handle, basic, type, value, length, buffer));
    EXPECT_TRUE(basic);
    EXPECT_EQ(3, type);
    EXPECT_EQ(1, value);

    length = sizeof buffer;
    EXPECT_EQ(0, tlv.GetNextAttribute(handle, basic, type, value, length, buffer));
    EXPECT_FALSE(basic);
    EXPECT_EQ(2, type);
    ASSERT_EQ(4, length);
    EXPECT_STREQ("cli", reinterpret_cast<const char*>(buffer));

    EXPECT_EQ(0, tlv.GetNextAttribute(handle, type, value));
    EXPECT_EQ(5, type);
    EXPECT_EQ(0x1234, value);

    // An empty value reads with a null buffer of capacity 0.
    length = 0;
    EXPECT_EQ(0, tlv.GetNextAttribute(handle, type, length, static_cast<unsigned char*>(nullptr)));
    EXPECT_EQ(7, type);
    EXPECT_EQ(0, length);

    // The last read fills its outputs and reports the end.
    const unsigned char* pointer = nullptr;
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, tlv.GetNextAttribute(handle, type, length, &pointer));
    EXPECT_EQ(0x7FFF, type);
    ASSERT_EQ(2, length);
    EXPECT_EQ(0xAB, pointer[0]);
    EXPECT_EQ(0xCD, pointer[1]);
    EXPECT_EQ(5u, handle);

    // A read beyond the end and a read of the wrong form leave the handle alone.
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, tlv.GetNextAttribute(handle, type, value));
    EXPECT_EQ(5u, handle);
    handle = 1;
    EXPECT_EQ(TLV_ERROR_NOT_TV_FIELD, tlv.GetNextAttribute(handle, type, value));
    EXPECT_EQ(1u, handle);
    handle = 0;
    length = sizeof buffer;
    EXPECT_EQ(TLV_ERROR_NOT_TLV_FIELD, tlv.GetNextAttribute(handle, type, length, buffer));
    EXPECT_EQ(0u, handle);

    // Re-encoding what was decoded gives the same bytes.
    EXPECT_EQ(kGolden, encode(tlv));
}

TEST(CTLVTest, EmptyListsAndEmptyInput)
{
    CTLV tlv;
    unsigned int size = 0;
    EXPECT_EQ(0, tlv.GetTLV(nullptr, size));
    EXPECT_EQ(0u, size);

    fillGoldenList(tlv);
    const unsigned char unused = 0;
    EXPECT_EQ(0, tlv.SetTLV(&unused, 0));
    EXPECT_EQ(0u, tlv.GetAttributeCount());

    unsigned int handle = 0;
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, tlv.NextTLV(handle));
    EXPECT_EQ(1u, handle);

    // A null input is refused and keeps what the list held.
    fillGoldenList(tlv);
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, tlv.SetTLV(nullptr, 4));
    EXPECT_EQ(5u, tlv.GetAttributeCount());
}

TEST(CTLVTest, MalformedInputEmptiesTheList)
{
    const std::vector<Bytes> cases = {
        {0x00},                                                  // one byte
        {0x80, 0x01, 0x00},                                      // three bytes
        {0x00, 0x01, 0x00, 0x05, 0x41, 0x42},                    // length 5, two bytes present
        {0x80, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x05, 0x41},  // valid, then truncated value
        {0x80, 0x03, 0x00, 0x01, 0xFF},                          // valid, then a stray byte
        {0x80, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00},              // valid, then a partial header
        {0x00, 0x09, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},        // over-long value length
    };
    for (const Bytes& input : cases) {
        SCOPED_TRACE(::testing::PrintToString(input));
        CTLV tlv;
        fillGoldenList(tlv);
        EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, tlv.SetTLV(input.data(), static_cast<unsigned int>(input.size())));
        EXPECT_EQ(0u, tlv.GetAttributeCount());
    }
}

TEST(CTLVTest, LargestValueRoundTrips)
{
    Bytes value(0xFFFF);
    for (size_t i = 0; i < value.size(); ++i) {
        value[i] = static_cast<unsigned char>(i * 7);
    }
    CTLV tlv;
    ASSERT_EQ(0, tlv.AddAttribute(0x0102, 0xFFFF, value.data()));
    const Bytes wire = encode(tlv);
    ASSERT_EQ(4u + 0xFFFF, wire.size());
    EXPECT_EQ((Bytes{0x01, 0x02, 0xFF, 0xFF}), Bytes(wire.begin(), wire.begin() + 4));

    CTLV decoded;
    ASSERT_EQ(0, decoded.SetTLV(wire.data(), static_cast<unsigned int>(wire.size())));
    const unsigned char* stored = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0, decoded.GetInfoByType(0x0102, stored, length, 0));
    ASSERT_EQ(0xFFFFu, length);
    EXPECT_EQ(0, memcmp(stored, value.data(), value.size()));

    // One byte short of the announced length is malformed.
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, decoded.SetTLV(wire.data(), static_cast<unsigned int>(wire.size() - 1)));
}

TEST(CTLVTest, AddRefusalsLeaveTheListUnchanged)
{
    CTLV tlv;
    const unsigned char byte = 1;
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, tlv.AddAttribute(1, 4, nullptr));
    // Types with bit 15 set would come back as a different attribute.
    EXPECT_EQ(TLV_ERROR_INVALID_TYPE, tlv.AddAttribute(0x8000, 1, &byte));
    EXPECT_EQ(TLV_ERROR_INVALID_TYPE, tlv.AddAttribute(0x8001, 7));
    EXPECT_EQ(0u, tlv.GetAttributeCount());
}

// The attribute objects the list hands out are its own copies: they are
// read-only, so nobody can write through one and lose the change.
static_assert(!std::is_invocable_v<decltype(&CTLV::GetSingleTLV), const CTLV&, unsigned int, CSingleTLV**>,
              "GetSingleTLV hands out a writable attribute");
static_assert(!std::is_invocable_v<decltype(&CTLV::GetSingleTLVByType), CTLV&, unsigned int, CSingleTLV**>,
              "GetSingleTLVByType hands out a writable attribute");
static_assert(std::is_invocable_v<decltype(&CTLV::GetSingleTLV), const CTLV&, unsigned int, const CSingleTLV**>);
static_assert(std::is_invocable_v<decltype(&CTLV::GetSingleTLVByType), CTLV&, unsigned int, const CSingleTLV**>);

TEST(CTLVTest, LookupsByTypeAndIndex)
{
    CTLV tlv;
    const unsigned char first[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const unsigned char second[2] = {0x22, 0x23};
    ASSERT_EQ(0, tlv.AddAttribute(4, sizeof first, first));
    ASSERT_EQ(0, tlv.AddAttribute(9, 0x0099));
    ASSERT_EQ(0, tlv.AddAttribute(4, sizeof second, second));

    unsigned char buffer[16];
    unsigned int length = sizeof buffer;
    EXPECT_EQ(0, tlv.GetInfoByType(4, buffer, length, 1));
    ASSERT_EQ(2u, length);
    EXPECT_EQ(0x22, buffer[0]);

    // Too small: needed length back, nothing copied.
    memset(buffer, 0xEE, sizeof buffer);
    length = 3;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, tlv.GetInfoByType(4, buffer, length, 0));
    EXPECT_EQ(10u, length);
    EXPECT_EQ(0xEE, buffer[0]);

    // A capacity beyond 16 bits still holds the value.
    std::vector<unsigned char> large(70000);
    length = static_cast<unsigned int>(large.size());
    EXPECT_EQ(0, tlv.GetInfoByType(4, large.data(), length, 0));
    EXPECT_EQ(10u, length);
    EXPECT_EQ(0, memcmp(large.data(), first, sizeof first));

    length = sizeof buffer;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, tlv.GetInfoByType(4, buffer, length, 2));
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, tlv.GetInfoByType(1, buffer, length, 0));

    unsigned short value = 0;
    EXPECT_EQ(0, tlv.GetInfoByType(9, value, 0));
    EXPECT_EQ(0x0099, value);
    EXPECT_EQ(TLV_ERROR_NOT_TV_FIELD, tlv.GetInfoByType(4, value, 0));
    length = sizeof buffer;
    EXPECT_EQ(TLV_ERROR_NOT_TLV_FIELD, tlv.GetInfoByType(9, buffer, length, 0));

    EXPECT_TRUE(tlv.HasAttribute(4));
    EXPECT_FALSE(tlv.HasAttribute(9));  // present only as a basic value
    EXPECT_FALSE(tlv.HasAttribute(1));

    const CSingleTLV* attribute = nullptr;
    ASSERT_EQ(0, tlv.GetSingleTLVByType(9, &attribute));
    EXPECT_TRUE(attribute->IsBasicValue());
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, tlv.GetSingleTLVByType(1, &attribute));
    EXPECT_EQ(TLV_ERROR_NO_MORE_DATA, tlv.GetSingleTLV(3, &attribute));
    EXPECT_FALSE(tlv.IsBasicValue(3));

    unsigned int handle = 0;
    unsigned short type = 0;
    EXPECT_EQ(0, tlv.NextTLV(handle, type));
    EXPECT_EQ(9, type);
}

// A list that keeps its values transformed, as a message class that protects
// values in transit does: it shows that the lookups and the copy go through
// the virtual readers and adders.
class CInvertingTLV : public CTLV {
public:
    using CTLV::AddAttribute;
    using CTLV::GetAttribute;

    long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                      unsigned char* buffer) const override
    {
        const long rc = CTLV::GetAttribute(handle, type, length, buffer);
        for (unsigned short i = 0; rc == 0 && i < length; ++i) {
            buffer[i] = static_cast<unsigned char>(~buffer[i]);
        }
        return rc;
    }
    long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& value) const override
    {
        const long rc = CTLV::GetAttribute(handle, type, value);
        value = static_cast<unsigned short>(~value);
        return rc;
    }
    long AddAttribute(unsigned short type, unsigned short value) override
    {
        return CTLV::AddAttribute(type, static_cast<unsigned short>(~value));
    }
};

TEST(CTLVTest, LookupsAndCopyGoThroughVirtualAccessors)
{
    CInvertingTLV inverting;
    const unsigned char raw[2] = {0x0F, 0xF0};
    ASSERT_EQ(0, inverting.AddAttribute(1, sizeof raw, raw));
    ASSERT_EQ(0, inverting.AddAttribute(2, 0x00FF));  // stored as 0xFF00

    unsigned char buffer[2];
    unsigned int length = sizeof buffer;
    ASSERT_EQ(0, inverting.GetInfoByType(1, buffer, length, 0));
    EXPECT_EQ(0xF0, buffer[0]);
    EXPECT_EQ(0x0F, buffer[1]);
    unsigned short value = 0;
    ASSERT_EQ(0, inverting.GetInfoByType(2, value, 0));
    EXPECT_EQ(0x00FF, value);

    // Copy out of it: values read through its readers (basic value restored),
    // raw valued bytes through the pointer form.
    CTLV plain;
    ASSERT_EQ(0, plain.SetTLV(inverting));
    EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x02, 0x0F, 0xF0, 0x80, 0x02, 0x00, 0xFF}), encode(plain));

    // Copy into it: its basic-value adder runs.
    CInvertingTLV copy;
    ASSERT_EQ(0, copy.SetTLV(plain));
    EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x02, 0x0F, 0xF0, 0x80, 0x02, 0xFF, 0x00}), encode(copy));

    CTLV empty;
    EXPECT_EQ(0, copy.SetTLV(empty));
    EXPECT_EQ(0u, copy.GetAttributeCount());
}

// Lists well past the size kept inside the object: every way of reading
// agrees with the order of the adds, also after more adds and after a clear
// that leaves as many attributes of other types.
TEST(CTLVTest, LargeListsReadTheSameEveryWay)
{
    const unsigned int counts[] = {3, 17, 40, 1000};
    for (unsigned int count : counts) {
        SCOPED_TRACE(count);
        CTLV tlv;
        Bytes wire;
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned short type = static_cast<unsigned short>(1 + i % 7);
            if (i % 3 == 0) {
                ASSERT_EQ(0, tlv.AddAttribute(type, static_cast<unsigned short>(i)));
                wire.insert(wire.end(), {static_cast<unsigned char>(0x80), static_cast<unsigned char>(type),
                                         static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)});
            } else {
                const unsigned char value[2] = {static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
                ASSERT_EQ(0, tlv.AddAttribute(type, sizeof value, value));
                wire.insert(wire.end(), {0x00, static_cast<unsigned char>(type), 0x00, 0x02, value[0], value[1]});
            }
        }
        EXPECT_EQ(wire, encode(tlv));
        CTLV decoded;
        ASSERT_EQ(0, decoded.SetTLV(wire.data(), static_cast<unsigned int>(wire.size())));
        ASSERT_EQ(count, decoded.GetAttributeCount());

        // By type and index: the index-th attribute of type t is the add
        // number t - 1 + 7 * index.
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned short type = static_cast<unsigned short>(1 + i % 7);
            const unsigned int index = i / 7;
            if (i % 3 == 0) {
                unsigned short value = 0;
                ASSERT_EQ(0, decoded.GetInfoByType(type, value, index)) << i;
                EXPECT_EQ(i, value);
            } else {
                const unsigned char* value = nullptr;
                unsigned int length = 0;
                ASSERT_EQ(0, decoded.GetInfoByType(type, value, length, index)) << i;
                ASSERT_EQ(2u, length);
                EXPECT_EQ(i, static_cast<unsigned int>(value[0] << 8 | value[1]));
            }
        }
        unsigned short value = 0;
        EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, decoded.GetInfoByType(1, value, (count + 6) / 7));
        EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, decoded.GetInfoByType(8, value, 0));
        EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, decoded.GetInfoByType(0x10001, value, 0));

        // A later add is found by type, after the lookups above.
        ASSERT_EQ(0, decoded.AddAttribute(9, 0x4242));
        EXPECT_EQ(0, decoded.GetInfoByType(9, value, 0));
        EXPECT_EQ(0x4242, value);

        // Same count again, other types: nothing of the old list is found.
        decoded.Clear();
        for (unsigned int i = 0; i <= count; ++i) {
            ASSERT_EQ(0, decoded.AddAttribute(static_cast<unsigned short>(100 + i), static_cast<unsigned short>(i)));
        }
        EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, decoded.GetInfoByType(9, value, 0));
        EXPECT_EQ(0, decoded.GetInfoByType(100 + count, value, 0));
        EXPECT_EQ(count, value);
    }
}

// The list's own value may be added to it again, also when that add moves
// the buffer.
TEST(CTLVTest, AddingAValueOfTheListItself)
{
    CTLV tlv;
    const Bytes big(300, 0x5A);
    ASSERT_EQ(0, tlv.AddAttribute(1, static_cast<unsigned short>(big.size()), big.data()));
    for (int i = 0; i < 6; ++i) {
        const unsigned char* own = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(0, tlv.GetInfoByType(1, own, length, 0));
        ASSERT_EQ(0, tlv.AddAttribute(1, static_cast<unsigned short>(length), own));
    }
    for (unsigned int index = 0; index < 7; ++index) {
        const unsigned char* value = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(0, tlv.GetInfoByType(1, value, length, index));
        EXPECT_EQ(big, Bytes(value, value + length)) << index;
    }
}

// Values are wiped where they lie when the list is cleared or replaced, both
// in the room inside the object and in a buffer of its own.
TEST(CTLVTest, ClearAndReplaceWipeTheValues)
{
    for (size_t size : {size_t(8), size_t(2000)}) {
        SCOPED_TRACE(size);
        const Bytes secret(size, 0xC3);
        CTLV tlv;
        ASSERT_EQ(0, tlv.AddAttribute(4, static_cast<unsigned short>(secret.size()), secret.data()));
        const unsigned char* where = nullptr;
        unsigned short type = 0, length = 0;
        ASSERT_EQ(0, tlv.GetAttribute(0, type, length, &where));
        ASSERT_EQ(secret, Bytes(where, where + length));

        tlv.Clear();
        EXPECT_EQ(Bytes(size, 0), Bytes(where, where + size));  // the memory is still the list's

        ASSERT_EQ(0, tlv.AddAttribute(4, static_cast<unsigned short>(secret.size()), secret.data()));
        ASSERT_EQ(0, tlv.GetAttribute(0, type, length, &where));
        ASSERT_EQ(0, tlv.SetTLV(kGolden.data(), static_cast<unsigned int>(kGolden.size())));
        // The decoded list took the place: past its bytes nothing is left.
        if (size + 4 > kGolden.size()) {
            EXPECT_EQ(Bytes(size + 4 - kGolden.size(), 0), Bytes(where + kGolden.size() - 4, where + size));
        }
    }
}

// Memory that held a value goes back to the heap only wiped: a single
// attribute's value when it is replaced or destroyed, and a list's old block
// when the list grows into a larger one (watched on the release itself).
TEST(CTLVTest, ReleasedValueMemoryIsWipedFirst)
{
    if (!testsupport::ReleaseWatch::available()) {
        GTEST_SKIP() << "needs the sanitizer's free hook";
    }
    const std::string secret = "a-value-that-must-not-outlive-its-attribute";
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(secret.data());
    const unsigned short length = static_cast<unsigned short>(secret.size());
    {
        testsupport::ReleaseWatch watch(secret);
        {
            CSingleTLV attribute;
            ASSERT_EQ(0, attribute.SetAttribute(2, length, bytes));
            ASSERT_EQ(0, attribute.SetAttribute(2, 1, bytes));  // replaced
            ASSERT_EQ(0, attribute.SetAttribute(2, length, bytes));
        }  // destroyed
        EXPECT_EQ(0, watch.copies());
    }

    // The secret in a block of the list's own (past the room inside the
    // object), then enough more to need a larger block.
    Bytes first(400, 0x11);
    std::memcpy(first.data() + 100, secret.data(), secret.size());
    CTLV tlv;
    ASSERT_EQ(0, tlv.AddAttribute(4, static_cast<unsigned short>(first.size()), first.data()));
    const Bytes more(2000, 0x22);
    {
        testsupport::ReleaseWatch watch(secret);
        ASSERT_EQ(0, tlv.AddAttribute(5, static_cast<unsigned short>(more.size()), more.data()));
        EXPECT_EQ(0, watch.copies());
    }
    const unsigned char* where = nullptr;
    unsigned short type = 0, got = 0;
    ASSERT_EQ(0, tlv.GetAttribute(0, type, got, &where));
    EXPECT_EQ(first, Bytes(where, where + got));
}

TEST(CSingleTLVTest, SingleAttributeCoding)
{
    CSingleTLV attribute;
    EXPECT_EQ(4u, attribute.GetSize());  // a new attribute is an empty valued one of type 0
    EXPECT_FALSE(attribute.IsBasicValue());

    const Bytes wire = {0x00, 0x02, 0x00, 0x04, 0x63, 0x6C, 0x69, 0x00, 0x99};
    unsigned int length = static_cast<unsigned int>(wire.size());
    ASSERT_EQ(0, attribute.SetBuffer(wire.data(), length));
    EXPECT_EQ(8u, length);  // bytes consumed; the trailing byte is not its own

    unsigned char out[8];
    unsigned int outLength = 7;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, attribute.GetBuffer(out, outLength));
    EXPECT_EQ(8u, outLength);
    ASSERT_EQ(0, attribute.GetBuffer(out, outLength));
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), Bytes(out, out + 8));

    unsigned short type = 0xEEEE;
    unsigned short valueLength = 2;
    unsigned char small[2];
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, attribute.GetAttribute(type, valueLength, small));
    EXPECT_EQ(4, valueLength);
    EXPECT_EQ(0xEEEE, type);

    // Reassignment replaces the old content.
    EXPECT_EQ(0, attribute.SetAttribute(0x7FFF, 0xFFFF));
    unsigned short value = 0;
    ASSERT_EQ(0, attribute.GetAttribute(type, value));
    EXPECT_EQ(0x7FFF, type);
    EXPECT_EQ(0xFFFF, value);
    outLength = sizeof out;
    ASSERT_EQ(0, attribute.GetBuffer(out, outLength));
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF}), Bytes(out, out + outLength));

    // A basic value reads back with bit 15 cleared from its type.
    const Bytes tv = {0x80, 0x05, 0x12, 0x34};
    length = static_cast<unsigned int>(tv.size());
    ASSERT_EQ(0, attribute.SetBuffer(tv.data(), length));
    ASSERT_EQ(0, attribute.GetAttribute(type, value));
    EXPECT_EQ(5, type);
    EXPECT_EQ(0x1234, value);

    length = 1;
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, attribute.SetBuffer(tv.data(), length));
    EXPECT_FALSE(attribute.IsBasicValue());  // cleared
}

// A value length is checked against the bytes that follow the header, not
// against the whole buffer: a claim of one to four bytes more than follow
// fails, with nothing read beyond the buffer. Each buffer is exactly as long
// as its bytes, so a read past it is also seen by the address sanitizer.
TEST(CSingleTLVTest, ValueLengthBeyondTheBufferIsRefused)
{
    for (unsigned int present : {0u, 1u, 4u, 9u}) {
        for (unsigned int over = 0; over <= 4; ++over) {
            const unsigned int claimed = present + over;
            SCOPED_TRACE("value bytes " + std::to_string(present) + ", length " + std::to_string(claimed));
            std::unique_ptr<unsigned char[]> wire(new unsigned char[4 + present]);
            wire[0] = 0x00;
            wire[1] = 0x06;
            wire[2] = static_cast<unsigned char>(claimed >> 8);
            wire[3] = static_cast<unsigned char>(claimed & 0xFF);
            memset(wire.get() + 4, 0x5A, present);

            CSingleTLV attribute;
            unsigned int length = 4 + present;
            CTLV tlv;
            if (over == 0) {
                ASSERT_EQ(0, attribute.SetBuffer(wire.get(), length));
                EXPECT_EQ(4 + present, length);
                unsigned short type = 0, valueLength = 0;
                const unsigned char* value = nullptr;
                ASSERT_EQ(0, attribute.GetAttribute(type, valueLength, &value));
                EXPECT_EQ(6, type);
                EXPECT_EQ(present, valueLength);
                EXPECT_EQ(0, tlv.SetTLV(wire.get(), 4 + present));
                EXPECT_EQ(1u, tlv.GetAttributeCount());
            } else {
                EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, attribute.SetBuffer(wire.get(), length));
                EXPECT_EQ(4 + present, length);
                EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, tlv.SetTLV(wire.get(), 4 + present));
                EXPECT_EQ(0u, tlv.GetAttributeCount());
            }
        }
    }
}

}  // namespace
