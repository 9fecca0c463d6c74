/*
 * Checks the base64 coder and the bit streams on strings held in memory. Two helpers wrap the
 * stream interface as string-in, string-out calls, and the base64 tests run tables of bytes and
 * text through them, some both ways and some in one direction. The last test drives the bit reader
 * and writer directly, one call after another on the same stream, because each result depends on
 * the bits left by the calls before.
 */
#include "Common/Utility/lBase64.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Common/Utility/lBitStream.h"
#include "errors/GLOBALErrors.h"

namespace {

std::string encode(const std::string& bytes, int lineLength = 0)
{
    std::istringstream in(bytes);
    std::ostringstream out;
    lBase64::Encode(in, out, lineLength);
    return out.str();
}

// Whatever reached the output stream is handed back even when rc reports a failure, so a caller
// can check that a refused text wrote nothing.
long decode(const std::string& text, std::string& bytes)
{
    std::istringstream in(text);
    std::ostringstream out;
    const long rc = lBase64::Decode(in, out);
    bytes = out.str();
    return rc;
}

TEST(lBase64Test, Rfc4648VectorsBothWays)
{
    // The last row gives its length so that the zero byte is kept. FB FF 00 splits into the
    // six-bit values 62, 63, 60 and 0, written as +/8A.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"ABC", "QUJD"},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.second);
        EXPECT_EQ(v.second, encode(v.first));
        std::string bytes;
        EXPECT_EQ(0, decode(v.second, bytes));
        EXPECT_EQ(v.first, bytes);
    }
}

TEST(lBase64Test, EveryByteValueRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    std::string bytes;
    EXPECT_EQ(0, decode(encode(all, 76), bytes));
    EXPECT_EQ(all, bytes);
}

TEST(lBase64Test, LineLengthBreaksAfterFullGroups)
{
    // 57 bytes are 19 groups of three, so 76 characters: exactly one line, and the break follows
    // though no text comes after it.
    const std::string text = encode(std::string(57, 'x'), 76);
    ASSERT_EQ(77u, text.size());
    EXPECT_EQ('\n', text.back());
    EXPECT_EQ(std::string::npos, text.substr(0, 76).find('\n'));

    EXPECT_EQ("QUJD\n", encode("ABC", 4));
    EXPECT_EQ("QUJD\nQUJD\n", encode("ABCABC", 4));
    // RA== also fills four characters, but a padded group gets no break.
    EXPECT_EQ("QUJD\nRA==", encode("ABCD", 4));
}

TEST(lBase64Test, DecodeSkipsWhiteSpace)
{
    const std::pair<std::string, std::string> cases[] = {
        {"QU\nJD", "ABC"},
        {" QU\tJD\r\n", "ABC"},
        {"QQ\n==", "A"},  // padding after a line break still ends the text
        {"QQ", "A"},      // unpadded
        {"QUI=\n", "AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string bytes;
        EXPECT_EQ(0, decode(c.first, bytes));
        EXPECT_EQ(c.second, bytes);
    }
}

TEST(lBase64Test, DecodeRefusesOtherCharactersAndWritesNothing)
{
    const std::string cases[] = {
        "QU*D", "QUJD\x80", std::string("QU\0D", 4), "QQ==QUJD", "QQ=A", "Q", "QUJDQ", "-_8A",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        std::string bytes;
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, decode(text, bytes));
        // QUJDQ begins with a good group, so output must wait until the whole text is accepted.
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(lBitStreamTest, ReadsAndWritesBitGroups)
{
    std::istringstream one("A");  // 0x41
    lIBitStream in(one);
    char bits = 0;
    EXPECT_FALSE(in.EndOfStream());
    EXPECT_EQ(6, in.GetBits(6, bits));
    // 0x41 is 01000001: the top six bits give 16, and the short read returns the remaining 01 as
    // 1.
    EXPECT_EQ(16, bits);
    EXPECT_EQ(2, in.GetBits(6, bits));
    EXPECT_EQ(1, bits);
    EXPECT_EQ(0, in.GetBits(6, bits));
    EXPECT_TRUE(in.EndOfStream());

    // Groups that straddle byte boundaries.
    std::istringstream two(std::string("\xA5\x3C", 2));
    lIBitStream in2(two);
    EXPECT_EQ(3, in2.GetBits(3, bits));
    // A5 3C is 101 00101001 11100 when cut into 3, 8 and the last 5 bits.
    EXPECT_EQ(0x5, bits);
    EXPECT_EQ(8, in2.GetBits(8, bits));
    EXPECT_EQ(0x29, static_cast<unsigned char>(bits));
    EXPECT_EQ(5, in2.GetBits(8, bits));
    EXPECT_EQ(0x1C, bits);

    std::ostringstream sink;
    lOBitStream out(sink);
    out.PutBits(0x5, 3);
    out.PutBits(0x1F, 5);
    EXPECT_EQ("", sink.str());  // a full byte waits for the next bit or a flush
    out.PutBits(0x1, 1);
    EXPECT_EQ("\xBF", sink.str());
    // The lone 1 bit is padded with zeros on the right to 0x80; the second flush finds no bits
    // waiting and adds no byte.
    out.Flush();
    EXPECT_EQ("\xBF\x80", sink.str());
    out.Flush();
    EXPECT_EQ(2u, sink.str().size());
}

}  // namespace
