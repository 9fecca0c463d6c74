#include <gtest/gtest.h>

#include <list>
#include <string>

#include "Api/Prompt/ApiUtil.h"

TEST(ApiUtil, FormatKeepsAtMost127Characters)
{
    const std::string s127(127, 'a'), s128(128, 'b'), s300(300, 'c');
    struct {
        std::string arg;
        std::string expected;
    } cases[] = {
        {s127, s127},
        {s128, s128.substr(0, 127)},
        {s300, s300.substr(0, 127)},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApiUtil::format("%s", c.arg.c_str()), c.expected);
    }
    EXPECT_EQ(ApiUtil::format("%02u:%02u:%02u", 1u, 2u, 30u), "01:02:30");
    EXPECT_EQ(ApiUtil::format("%llu", 18446744073709551615ull), "18446744073709551615");
}

TEST(ApiUtil, CopiesReplaceTheDestinationAndKeepTheSourceOrder)
{
    const std::list<std::string> src{"z", "a", "m"};
    std::list<std::string> dst{"old1", "old2", "old3", "old4"};
    ApiUtil::ApiStringListCopy(src, dst);
    EXPECT_EQ(dst, src);

    const ApiStringMap srcMap{{"b", "2"}, {"a", "1"}, {"c", ""}};
    ApiStringMap dstMap{{"a", "stale"}, {"x", "gone"}};
    ApiUtil::ApiStringMapCopy(srcMap, dstMap);
    EXPECT_EQ(dstMap, srcMap);
    EXPECT_EQ(dstMap.begin()->first, "a");

    // The copies own their characters: changing the source leaves them be.
    std::list<std::string> mutableSrc{std::string(64, 'q')};
    ApiUtil::ApiStringListCopy(mutableSrc, dst);
    mutableSrc.front()[0] = 'Z';
    EXPECT_EQ(dst.front(), std::string(64, 'q'));
}
