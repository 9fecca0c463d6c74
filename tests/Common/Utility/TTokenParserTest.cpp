#include <gtest/gtest.h>

#include "Common/Utility/TTokenParser.h"

namespace {

TEST(TTokenParser, TokensThenTheRest)
{
    TTokenParser<char> parser("a,b");
    std::string token = "stale";
    EXPECT_TRUE(parser.NextToken(token, ","));
    EXPECT_EQ(token, "a");
    EXPECT_FALSE(parser.NextToken(token, ","));
    EXPECT_EQ(token, "");
    EXPECT_TRUE(parser.RestOfStr(token));
    EXPECT_EQ(token, "b");
    EXPECT_FALSE(parser.RestOfStr(token));
    EXPECT_EQ(token, "");
}

TEST(TTokenParser, DelimiterSetsAndEmptyFields)
{
    TTokenParser<char> parser("k=v;;x");
    std::string token;
    EXPECT_FALSE(parser.NextToken(token, ""));  // an empty set never matches
    EXPECT_TRUE(parser.NextToken(token, "=;"));
    EXPECT_EQ(token, "k");
    EXPECT_TRUE(parser.NextToken(token, "=;"));
    EXPECT_EQ(token, "v");
    EXPECT_TRUE(parser.NextToken(token, ";"));
    EXPECT_EQ(token, "");
    EXPECT_TRUE(parser.RestOfStr(token));
    EXPECT_EQ(token, "x");

    TTokenParser<char> empty("");
    EXPECT_FALSE(empty.NextToken(token, ","));
    EXPECT_FALSE(empty.RestOfStr(token));
}

}  // namespace
