#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Utility/Version.h"

namespace {

TEST(Version, ParsesFields)
{
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<int> fields;
    } cases[] = {
        {"", ".", {0}},
        {"7.9", ".,", {7, 9}},
        {"7,9", ".,", {7, 9}},
        {"1..2", ".", {1, 0, 2}},
        {"7.", ".", {7, 0}},
        {"18.04", ".", {18, 4}},
        {" 3.x4.5b", ".", {3, 0, 5}},
        {"4.10.2", "", {4}},
        {"-2.1", ".", {-2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fields, Version(c.text, c.delimiters).versionInfo) << c.text;
    }
}

TEST(Version, ComparesAsATable)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.0", "1", 0},      {"1.0.1", "1", 1},   {"1", "1.0.1", -1}, {"18.04", "18.4", 0},
        {"20.04", "18.04", 1}, {"16.04", "18.04", -1}, {"1.10", "1.9", 1}, {"", "0.0.0", 0},
        {"2", "10", -1},       {"7.9.1", "7.10", -1},
    };
    for (const auto& c : cases) {
        const Version a(c.a, "."), b(c.b, ".");
        EXPECT_EQ(c.expected, a.compare(b)) << c.a << " vs " << c.b;
        EXPECT_EQ(-c.expected, b.compare(a)) << c.b << " vs " << c.a;
        EXPECT_EQ(c.expected == 0, a == b);
        EXPECT_EQ(c.expected != 0, a != b);
        EXPECT_EQ(c.expected < 0, a < b);
        EXPECT_EQ(c.expected <= 0, a <= b);
        EXPECT_EQ(c.expected > 0, a > b);
        EXPECT_EQ(c.expected >= 0, a >= b);
    }
}

TEST(Version, CommonPrefixAndText)
{
    EXPECT_TRUE(Version("7.9", ".").HaveCommonPrefix(Version("7", ".")));
    EXPECT_TRUE(Version("7", ".").HaveCommonPrefix(Version("7.9", ".")));
    EXPECT_FALSE(Version("7", ".").HaveCommonPrefix(Version("8.0", ".")));
    EXPECT_FALSE(Version("", ".").HaveCommonPrefix(Version("7", ".")));
    Version none("", ".");
    none.versionInfo.clear();
    EXPECT_TRUE(none.HaveCommonPrefix(Version("7", ".")));

    const Version v("4.10.2", ".");
    EXPECT_EQ("4.10.2", v.ToString(0, "."));
    EXPECT_EQ("10.2", v.ToString(1, "."));
    EXPECT_EQ("10-2", v.ToString(1, "-"));
    EXPECT_EQ("", v.ToString(3, "."));
    EXPECT_EQ("18.4", Version("18.04", ".").ToString(0, "."));
}

}  // namespace
