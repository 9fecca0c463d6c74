#include "Common/Utility/CConfigCookie.h"

#include <gtest/gtest.h>

#include <string>

#include "support/CapturedLog.h"
#include "errors/GLOBALErrors.h"

namespace {

TEST(CConfigCookie, QuotedCookieWithThreeItems)
{
    testsupport::CapturedLog log;
    CConfigCookie cookie;
    ASSERT_EQ(0, cookie.ParseConfigCookie("\"p:1&m:vpn%2Cposture&bu:https%3A%2F%2Fgw.example.com%2Fbase%2F\""));
    EXPECT_EQ("p:1&m:vpn%2Cposture&bu:https%3A%2F%2Fgw.example.com%2Fbase%2F", cookie.GetCfgCookie());
    EXPECT_EQ("1", cookie.GetCfgCookieValue(E_CFG_COOKIE_PROTOCOL));
    EXPECT_EQ("vpn,posture", cookie.GetCfgCookieValue(E_CFG_COOKIE_MODULES));
    EXPECT_EQ("https://gw.example.com/base/", cookie.GetCfgCookieValue(E_CFG_COOKIE_BASE_URI));
    EXPECT_EQ("", cookie.GetCfgCookieValue(E_CFG_COOKIE_PROFILES_URI));
    EXPECT_TRUE(cookie.HasModule("vpn"));
    EXPECT_TRUE(cookie.HasModule("posture"));
    EXPECT_FALSE(cookie.HasModule("Posture"));
    EXPECT_TRUE(log.has("Module: 'vpn' (1)"));
    EXPECT_TRUE(log.has("Module: 'posture' (2)"));
}

// Each bad item is skipped on its own; the others still count and the parse
// succeeds.
TEST(CConfigCookie, BadItemsAreSkipped)
{
    struct Case {
        const char* cookie;
        PXN_CFG_COOKIE_NAME name;
        const char* value;
        const char* logged;  // null: nothing logged
    };
    const Case cases[] = {
        {"zz:1&p:2", E_CFG_COOKIE_PROTOCOL, "2", nullptr},
        {"bare&p:2", E_CFG_COOKIE_PROTOCOL, "2", nullptr},
        {":x&p:2", E_CFG_COOKIE_PROTOCOL, "2", nullptr},
        {"P:1", E_CFG_COOKIE_PROTOCOL, "", nullptr},
        {"bu:&p:2", E_CFG_COOKIE_BASE_URI, "", "No value for name: bu"},
        {"bu:abc%4", E_CFG_COOKIE_BASE_URI, "", "CConfigCookie::UnescapeCookie"},
        {"bu:abc%", E_CFG_COOKIE_BASE_URI, "", "CConfigCookie::UnescapeCookie"},
        {"bu:%G1", E_CFG_COOKIE_BASE_URI, "", "CConfigCookie::UnescapeCookie"},
        {"bu:%4G", E_CFG_COOKIE_BASE_URI, "", "CConfigCookie::UnescapeCookie"},
        {"bu:a+b", E_CFG_COOKIE_BASE_URI, "a+b", nullptr},
        {"bu:a%00b", E_CFG_COOKIE_BASE_URI, "a", nullptr},
        {"bu:%22quoted%22", E_CFG_COOKIE_BASE_URI, "quoted", nullptr},
        {"bu:x:y:z", E_CFG_COOKIE_BASE_URI, "x:y:z", nullptr},
        {"bu:first&bu:second", E_CFG_COOKIE_BASE_URI, "second", nullptr},
        {"&&bu:%2f%2F&&", E_CFG_COOKIE_BASE_URI, "//", nullptr},
        {"lh:ab&lu:u", E_CFG_COOKIE_LOCALIZATION_HASH, "ab", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookie);
        testsupport::CapturedLog log;
        CConfigCookie cookie;
        EXPECT_EQ(0, cookie.ParseConfigCookie(c.cookie));
        EXPECT_EQ(c.value, cookie.GetCfgCookieValue(c.name));
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged));
        } else {
            EXPECT_EQ(0u, log.count());
        }
    }
    // The escape detail never shows the value: the cookie is a session credential.
    testsupport::CapturedLog log;
    CConfigCookie cookie;
    EXPECT_EQ(0, cookie.ParseConfigCookie("ch:SECRETVALUE%Z"));
    EXPECT_FALSE(log.has("SECRETVALUE"));
}

TEST(CConfigCookie, EmptyCookieIsRefused)
{
    CConfigCookie cookie;
    ASSERT_EQ(0, cookie.ParseConfigCookie("p:1"));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, cookie.ParseConfigCookie(""));
    EXPECT_EQ("p:1", cookie.GetCfgCookie());
    EXPECT_EQ("1", cookie.GetCfgCookieValue(E_CFG_COOKIE_PROTOCOL));
    // A cookie that is only quotes is not empty: it parses to nothing.
    CConfigCookie quotes;
    EXPECT_EQ(0, quotes.ParseConfigCookie("\"\""));
    EXPECT_EQ("", quotes.GetCfgCookie());
}

TEST(CConfigCookie, ModuleListAndAlias)
{
    CConfigCookie cookie;
    ASSERT_EQ(0, cookie.ParseConfigCookie("m:vpn%2C%2Cposture%20%20dart"));
    EXPECT_TRUE(cookie.HasModule("dart"));
    EXPECT_FALSE(cookie.HasModule(""));
    EXPECT_FALSE(cookie.HasModule("sbl"));
    cookie.SetModuleList("quillon-logon");
    EXPECT_TRUE(cookie.HasModule("sbl"));
    CConfigCookie direct;
    direct.SetModuleList("sbl");
    EXPECT_TRUE(direct.HasModule("sbl"));
    EXPECT_FALSE(direct.HasModule("quillon-logon"));
    direct.SetModuleList("");
    direct.SetModuleList(" , ");
    EXPECT_TRUE(direct.HasModule("sbl"));
}

TEST(CConfigCookie, PercentDecodingAndQuotes)
{
    struct Case {
        const char* in;
        long status;
        const char* out;
    };
    const Case cases[] = {
        {"abc", 0, "abc"},          {"%41%62%7e", 0, "Ab~"}, {"a+b", 0, "a+b"},      {"x%00y", 0, "x"},
        {"", 0, ""},                {"%", GLOBAL_ERROR_BAD_PARAMETER, "%"},          {"%4", GLOBAL_ERROR_BAD_PARAMETER, "%4"},
        {"a%zz", GLOBAL_ERROR_BAD_PARAMETER, "a%zz"}, {"%%41", GLOBAL_ERROR_BAD_PARAMETER, "%%41"},
        {"%ff", 0, "\xff"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(c.status, CConfigCookie::UnescapeCookie(text)) << c.in;
        EXPECT_EQ(c.out, text) << c.in;
    }

    const std::pair<const char*, const char*> quotes[] = {
        {"\"a\"", "a"}, {"\"a", "a"}, {"a\"", "a"}, {"\"", ""}, {"\"\"\"", "\""}, {"", ""}, {"a\"b", "a\"b"},
    };
    for (const auto& q : quotes) {
        std::string text = q.first;
        CConfigCookie::StripSurroundingQuotes(text);
        EXPECT_EQ(q.second, text) << q.first;
    }
}

}  // namespace
