/*
 * Checks the text helpers of CStringUtils, from matching, trimming and formatting to splitting,
 * XML escaping and the names of states. Tests that cover many inputs keep them in a local table
 * and loop over it, so a new case is one more row. The other tests put their literals straight
 * into the expectations. No test shares data with another, so they hold in any order.
 */
#include <gtest/gtest.h>

#include "Common/Base/CStringUtils.h"

namespace {

TEST(CStringUtils, WildcardComparison)
{
    struct Case {
        const char* token;
        const char* pattern;
        bool match;
    };
    // Text is used up from left to right, and a star may stand for nothing. With "a*ab" the
    // leading "a" is taken first, so "ab" leaves only "b", which cannot supply the final "ab",
    // while "abab" leaves "bab", which can.
    const Case cases[] = {
        {"", "*", true},
        {"anything", "*", true},
        {"abbc", "a*c", true},
        {"ac", "a*c", true},
        {"ab", "a*ab", false},  // the last run may not overlap what was matched
        {"abab", "a*ab", true},
        {"abc", "ABC", false},
        {"ab", "ab*", true},
        {"ab", "ab**", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"", "", true},
        {"x", "", false},
        {"host.example.com", "*.example.com", true},
        {"example.com", "*.example.com", false},
        {"a.b.c.d", "a*b*d", true},
        {"a.b.c", "a*x*c", false},
        {"name-1.2.3.dat", "name-*.dat", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStringUtils::compareWithWildStr(c.token, c.pattern), c.match)
            << "'" << c.token << "' vs '" << c.pattern << "'";
    }
}

TEST(CStringUtils, Trimming)
{
    // With true only line ends are removed and the space before them stays; with false all
    // trailing whitespace goes.
    EXPECT_EQ(CStringUtils::removeTrailingWhitespaces("x \r\n", true), "x ");
    EXPECT_EQ(CStringUtils::removeTrailingWhitespaces("x \r\n", false), "x");
    EXPECT_EQ(CStringUtils::removeTrailingWhitespaces("\r\n\t ", false), "");
    EXPECT_EQ(CStringUtils::removeTrailingWhitespaces(" x\t", true), " x\t");
    // The length 7 keeps the NUL and "tail" inside the argument. The expected "x" shows that the
    // text ends at the NUL and is trimmed from there.
    EXPECT_EQ(CStringUtils::removeTrailingWhitespacesA(std::string("x\n\0tail", 7), true), "x");
    EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespaces(" \t \t"), "");
    EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespaces("\v\f a b \n"), "a b");
    EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespacesA(std::string(" a \0 b", 6)), "a");
}

TEST(CStringUtils, CaseFormattingAndAffixes)
{
    // The last two bytes are one non-ASCII capital in UTF-8; they come back unchanged because only
    // ASCII letters are lowered.
    EXPECT_EQ(CStringUtils::toLower("MiXeD 123 \xC3\x84"), "mixed 123 \xC3\x84");
    EXPECT_EQ(CStringUtils::formatString("%s=%d", "n", 5), "n=5");
    // Long output is cut without an error: 2000 characters go in and the first 1023 come back.
    EXPECT_EQ(CStringUtils::formatString("%s", std::string(2000, 'a').c_str()), std::string(1023, 'a'));
    EXPECT_TRUE(CStringUtils::beginsWith("prefix-rest", "prefix"));
    EXPECT_TRUE(CStringUtils::beginsWith("abc", ""));
    EXPECT_FALSE(CStringUtils::beginsWith("ab", "abc"));
    EXPECT_TRUE(CStringUtils::endsWith("file.xml", ".xml"));
    EXPECT_TRUE(CStringUtils::endsWith("abc", ""));
    EXPECT_FALSE(CStringUtils::endsWith("ml", ".xml"));
}

TEST(CStringUtils, ReplaceAndTokenize)
{
    // Inserted text is not searched again, otherwise this replacement would never end.
    EXPECT_EQ(CStringUtils::stringReplace("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(CStringUtils::stringReplace("a-b-c", "-", ""), "abc");
    // An empty search text matches nowhere and leaves the input as it is.
    EXPECT_EQ(CStringUtils::stringReplace("abc", "", "x"), "abc");
    EXPECT_EQ(CStringUtils::stringReplace("", "a", "x"), "");
    EXPECT_EQ(CStringUtils::stringReplace("xyxy", "xy", "y"), "yy");

    struct Case {
        const char* text;
        std::vector<std::string> fields;
    };
    // The number of fields is the number of separators plus one, so "a,," style gaps are kept and
    // even an empty text gives one empty field.
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {",", {"", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStringUtils::tokenize(c.text, ','), c.fields) << "'" << c.text << "'";
    }
}

TEST(CStringUtils, EscapeXml)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"a<b", "a&lt;b"},
        {"x & y", "x &amp; y"},
        {"<a href=\"u\" t='v'>", "&lt;a href=&quot;u&quot; t=&apos;v&apos;&gt;"},
        {"&lt;", "&amp;lt;"},  // an escaped text is escaped again
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        // EscapeXML changes its argument in place, so each row needs a string of its own.
        std::string value = c.in;
        CStringUtils::EscapeXML(value);
        EXPECT_EQ(value, c.out);
    }
}

TEST(CStringUtils, TunnelStateNames)
{
    // The position in this list is the numeric STATE value, so reordering either side breaks the
    // test.
    const char* const names[] = {"CONNECTING", "CONNECTED", "RECONNECTING",   "DISCONNECTING", "DISCONNECTED",
                                 "PAUSING",    "PAUSED",    "AUTHENTICATING", "SSOPOLLING",    "UNDEFINED"};
    for (int v = 0; v < 10; ++v) {
        EXPECT_STREQ(CStringUtils::VpnSessionStateToString(static_cast<STATE>(v)), names[v]);
    }
    // Values just outside 0 to 9 give "UNKNOWN", which differs from "UNDEFINED", the name of value
    // 9.
    EXPECT_STREQ(CStringUtils::VpnSessionStateToString(static_cast<STATE>(10)), "UNKNOWN");
    EXPECT_STREQ(CStringUtils::VpnSessionStateToString(static_cast<STATE>(-1)), "UNKNOWN");
}

}  // namespace
