/*
 * Checks the bounded C string functions by what they return and by which bytes they touch. A
 * destination is filled with a guard byte, the function gets a size smaller than the real array,
 * and the guard bytes are examined afterwards. Table rows build a fresh destination each, so a
 * write from one row cannot affect the next. Null arguments and zero sizes are covered beside the
 * ordinary cases.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/Base/SafeString.h"

namespace {

// A destination with guard bytes behind the part the function may use.
struct Guarded {
    // The text and its NUL must fit in the 32 bytes, as the copy has no check of its own. Filling
    // comes first so that guard bytes remain behind the NUL.
    explicit Guarded(const char* initial = nullptr)
    {
        std::memset(bytes, 'Z', sizeof bytes);
        if (initial != nullptr) {
            std::memcpy(bytes, initial, std::strlen(initial) + 1);
        }
    }
    // A stray write of 'Z' itself would go unnoticed, so test texts avoid that letter.
    bool untouchedFrom(size_t offset) const
    {
        for (size_t i = offset; i < sizeof bytes; ++i) {
            if (bytes[i] != 'Z') {
                return false;
            }
        }
        return true;
    }
    char bytes[32];
};

TEST(SafeString, CopyNeverWritesPastTheSizeAndReportsTheSourceLength)
{
    struct Case {
        const char* source;
        size_t size;
        size_t result;
        const char* written;  // null: nothing written
    };
    // The result is the smaller of source length and size. Sizes 5 and 6 both return 5 for
    // "hello", but only 6 leaves room for the NUL, so a caller detects a cut by result >= size.
    const Case cases[] = {
        {"hello", 3, 3, "he"},   // cut: the result equals the size
        {"hello", 10, 5, "hello"},
        {"hello", 6, 5, "hello"},
        {"hello", 5, 5, "hell"},
        {"hello", 1, 1, ""},
        {"hello", 0, 0, nullptr},
        {"", 4, 0, ""},
        {nullptr, 4, 0, ""},
    };
    for (const Case& c : cases) {
        Guarded d;
        EXPECT_EQ(safe_strlcpyA(d.bytes, c.source, c.size), c.result) << c.size;
        if (c.written != nullptr) {
            EXPECT_STREQ(d.bytes, c.written);
        }
        // Checking starts right behind the NUL, not at the size, so padding the rest of the
        // destination would fail too.
        EXPECT_TRUE(d.untouchedFrom(c.written != nullptr ? std::strlen(c.written) + 1 : 0)) << c.size;
    }
    EXPECT_EQ(safe_strlcpyA(nullptr, "hello", 3), 3u);
}

TEST(SafeString, AppendFillsUpToTheLastPositionOnly)
{
    struct Case {
        const char* dest;  // null: a null destination
        const char* source;
        size_t size;
        size_t result;
        const char* after;
    };
    // The result is the old length plus the source length capped at the size: 3 + 2 = 5 for "abc"
    // and "de", which means a cut at size 5 and a fit at size 6. A null source returns the size.
    const Case cases[] = {
        {"abc", "de", 4, 5, "abc"},  // full: nothing appended, still terminated
        {"abc", "de", 5, 5, "abcd"},
        {"abc", "de", 6, 5, "abcde"},
        {"abc", "de", 16, 5, "abcde"},
        {"", "xyz", 2, 2, "x"},  // the source length is capped at the size too
        {"abc", "", 8, 3, "abc"},
        {"abc", nullptr, 8, 8, "abc"},
    };
    for (const Case& c : cases) {
        Guarded d(c.dest);
        EXPECT_EQ(safe_strlcatA(d.bytes, c.source, c.size), c.result) << c.dest << " size " << c.size;
        EXPECT_STREQ(d.bytes, c.after);
        EXPECT_TRUE(d.untouchedFrom(std::max(c.size, std::strlen(c.dest) + 1)));
    }
    // no NUL within the size: the size comes back and nothing is written
    Guarded full;
    std::memset(full.bytes, 'a', 4);
    EXPECT_EQ(safe_strlcatA(full.bytes, "b", 4), 4u);
    // Reading five bytes shows that no NUL was put behind the four either.
    EXPECT_EQ(std::string(full.bytes, 5), "aaaaZ");
    EXPECT_EQ(safe_strlcatA(nullptr, "b", 4), 4u);
}

TEST(SafeString, LengthAndCharacterSearchStayWithinTheSize)
{
    const char text[] = {'a', 'b', 'c'};  // not terminated
    EXPECT_EQ(safe_strnlenA(text, 3), 3u);
    EXPECT_EQ(safe_strnlenA("abc", 10), 3u);
    EXPECT_EQ(safe_strnlenA("abc", 0), 0u);
    EXPECT_EQ(safe_strnlenA(nullptr, 10), 0u);

    const char* s = "key=value;x";
    // The result is a pointer to the earliest character from the set, here '=' at index 3 before
    // ';' at index 9.
    EXPECT_EQ(safe_strlcspnA(s, "=;", 20), s + 3);
    EXPECT_EQ(safe_strlcspnA(s, ";", 20), s + 9);
    EXPECT_EQ(safe_strlcspnA(s, ";", 9), nullptr);  // beyond the first 9 characters
    EXPECT_EQ(safe_strlcspnA(text, "c", 3), text + 2);
    EXPECT_EQ(safe_strlcspnA(s, "#", 20), nullptr);
    EXPECT_EQ(safe_strlcspnA(nullptr, "#", 20), nullptr);
    EXPECT_EQ(safe_strlcspnA(s, nullptr, 20), nullptr);
}

TEST(SafeString, FormattingTerminatesAndReportsTheFullLength)
{
    Guarded d;
    // The full text has 16 + 1 + 3 = 20 characters, while size 8 keeps seven and the NUL.
    EXPECT_EQ(safe_snprintfA(d.bytes, 8, "%s-%d", "abcdefghijklmnop", 123), 20u);
    EXPECT_STREQ(d.bytes, "abcdefg");
    EXPECT_TRUE(d.untouchedFrom(8));

    Guarded exact;
    EXPECT_EQ(safe_snprintfA(exact.bytes, 4, "%d", 123), 3u);
    EXPECT_STREQ(exact.bytes, "123");

    Guarded untouched;
    // Size 0 returns 0; a null destination or format returns the size given.
    EXPECT_EQ(safe_snprintfA(untouched.bytes, 0, "%d", 1), 0u);
    EXPECT_EQ(safe_snprintfA(nullptr, 8, "%d", 1), 8u);
    EXPECT_EQ(safe_snprintfA(untouched.bytes, 8, nullptr), 8u);
    EXPECT_TRUE(untouched.untouchedFrom(0));
}

}  // namespace
