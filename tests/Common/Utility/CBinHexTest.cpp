#include "Common/Utility/CBinHex.h"

#include <gtest/gtest.h>

#include <cstring>

#include "errors/GLOBALErrors.h"

namespace {

TEST(CBinHexTest, BinToHex)
{
    const unsigned char data[] = {0x00, 0xAB, 0x7F};
    unsigned length = 0;
    EXPECT_EQ(0, CBinHex::bin2hex(data, 3, nullptr, length));
    EXPECT_EQ(7u, length);

    char text[7];
    EXPECT_EQ(0, CBinHex::bin2hex(data, 3, text, length));
    EXPECT_STREQ("00AB7F", text);
    EXPECT_EQ(7u, length);

    memset(text, 'x', sizeof text);
    length = 6;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::bin2hex(data, 3, text, length));
    EXPECT_EQ(6u, length);
    EXPECT_EQ('x', text[0]);

    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::bin2hex(nullptr, 3, text, length));

    length = 1;
    EXPECT_EQ(0, CBinHex::bin2hex(data, 0, text, length));
    EXPECT_STREQ("", text);
}

TEST(CBinHexTest, HexToBin)
{
    unsigned char out[3] = {0};
    // The size query is answered whatever capacity was passed in.
    unsigned length = 0;
    EXPECT_EQ(0, CBinHex::hex2bin("00ab7F", 6, nullptr, length));
    EXPECT_EQ(3u, length);

    EXPECT_EQ(0, CBinHex::hex2bin("00ab7F", 6, out, length));
    EXPECT_EQ(0x00, out[0]);
    EXPECT_EQ(0xAB, out[1]);
    EXPECT_EQ(0x7F, out[2]);

    length = 2;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin("00ab7F", 6, out, length));
    length = 3;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin("abc", 3, out, length));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin("abc", 3, nullptr, length));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin(nullptr, 2, out, length));

    // A non-digit stops after the bytes before it.
    memset(out, 0, sizeof out);
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin("C30g11", 6, out, length));
    EXPECT_EQ(0xC3, out[0]);
    EXPECT_EQ(0x00, out[1]);
}

TEST(CBinHexTest, HexDigits)
{
    const char* const good = "0123456789abcdefABCDEF";
    const unsigned char values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; good[i] != '\0'; ++i) {
        unsigned char v = 0xEE;
        EXPECT_EQ(0, CBinHex::hexCharToInt(good[i], v));
        EXPECT_EQ(values[i], v);
    }
    for (char c : std::string("/:@G`g \x80", 8)) {
        unsigned char v = 0xEE;
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hexCharToInt(c, v));
        EXPECT_EQ(0xEE, v);
    }
}

}  // namespace
