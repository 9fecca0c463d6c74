/*
 * Feeds raw header blocks to the field parser and to the response class that adds the status line,
 * cookies, content type and proxy challenges, then reads the results back through their getters. A
 * block goes in through set, which either replaces the whole content or refuses and leaves it
 * alone, so the order of calls on one object matters. Lookups by name ignore case, while several
 * checks on values do not. A single-value lookup answers with an empty string when the name is
 * missing or occurs more than once. The tests share no objects.
 */
#include "Common/IP/CHttpHeader.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "Common/IP/CHttpHeaderResponse.h"
#include "support/CapturedLog.h"

namespace {

// A list compares element by element, so these expectations fix the order of the values as well as
// their content. Where it is built in place, the extra parentheses keep the commas inside the
// braces from splitting the macro's arguments.
typedef std::list<std::string> Texts;

TEST(CHttpHeaderResponse, RedirectBlockWithTwoCookieSpellings)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 302 Found\r\n"
                             "Location: /a\r\n"
                             "Set-Cookie: a=1\r\n"
                             "set-cookie: b=2\r\n"));
    // The version is only the part before the slash: HTTP/1.1 yields HTTP.
    EXPECT_EQ("HTTP", response.getVersion());
    EXPECT_EQ("302", response.getResponseCode());
    EXPECT_TRUE(response.isRedirect());
    EXPECT_TRUE(response.isRedirectFound());
    EXPECT_FALSE(response.isOk());
    EXPECT_EQ("/a", response.getLocation());
    EXPECT_EQ(2, response.getCookieCount());
    EXPECT_EQ((Texts{"a=1", "b=2"}), response.getCookies());
    EXPECT_EQ(1, response.getGenericFieldCount("LOCATION"));
}

TEST(CHttpHeaderResponse, InterimResponseIsMergedAndFirstStatusLineCounts)
{
    CHttpHeaderResponse response;
    // The blank line after the interim response does not end parsing: fields from both parts land
    // in one set, while the status stays that of the first line, 100 rather than 200.
    ASSERT_TRUE(response.set("HTTP/1.1 100 Continue\r\n"
                             "X-First: 1\r\n"
                             "\r\n"
                             "HTTP/1.1 200 OK\r\n"
                             "Content-Type: text/xml; charset=utf-8\r\n"
                             "X-Aggregate-Auth: 1\r\n"
                             "\r\n"));
    EXPECT_EQ("100", response.getResponseCode());
    EXPECT_EQ("1", response.getUniqueGenericFieldValue("x-first"));
    EXPECT_TRUE(response.isContentTypeXML());
    EXPECT_TRUE(response.hasTavikHeader());
    // The second status line has no colon, so it is dropped like any other such line and does not
    // turn into a field.
    EXPECT_EQ(0, response.getGenericFieldCount("HTTP/1.1 200 OK"));
}

TEST(CHttpHeader, FieldLinesAreTrimmedAndFolded)
{
    CHttpHeader header;
    // Four of these seven lines become fields. Empty has nothing left after trimming, one line has
    // no colon and one has no name, so those three are skipped without making set fail.
    ASSERT_TRUE(header.set("  Foo : bar  \r\n"
                           "Empty:   \r\n"
                           "no colon here\r\n"
                           "Tabbed:\tvalue\r\n"
                           "Location: https://gw.example:8443/path?x=1\r\n"
                           ": nameless\r\n"
                           "Last: unterminated"));
    EXPECT_EQ("bar", header.getFieldValueUnique("foo"));
    EXPECT_EQ("bar", header.getFieldValueUnique("FOO"));
    EXPECT_EQ(0, header.getFieldCount("empty"));
    // Trimming takes spaces but leaves the tab, which stays part of the value.
    EXPECT_EQ("\tvalue", header.getFieldValueUnique("tabbed"));
    // Only the first colon separates name from value, so those in the scheme and before the port
    // survive.
    EXPECT_EQ("https://gw.example:8443/path?x=1", header.getFieldValueUnique("Location"));
    EXPECT_EQ("unterminated", header.getFieldValueUnique("last"));
    EXPECT_EQ("", header.getFieldValueUnique(""));
    EXPECT_TRUE(header.getFieldValues("").empty());
    // Names are folded only for A-Z; other bytes stay as they are.
    EXPECT_EQ("\xC3\x84x", MakeLowercase("\xC3\x84X"));
}

TEST(CHttpHeader, SetReplacesAllOrNothing)
{
    testsupport::CapturedLog log;
    CHttpHeader header;
    ASSERT_TRUE(header.set("A: 1\r\n"));
    // An empty block is refused and the old field stays, whereas a lone line end is a valid block
    // without fields and so empties the header.
    EXPECT_FALSE(header.set(""));
    EXPECT_EQ("1", header.getFieldValueUnique("a"));
    EXPECT_TRUE(header.set("\n"));
    EXPECT_TRUE(header.empty());

    // A block beyond the limit is refused with a log line and changes nothing.
    ASSERT_TRUE(header.set("A: 1\r\n"));
    std::string huge;
    // Stops at the first size above the limit, so the block is too long by at most one 52-byte
    // line.
    while (huge.size() <= CHttpHeader::MAX_HEADER_BLOCK_LENGTH) {
        huge += "X-Filler: 0123456789012345678901234567890123456789\r\n";
    }
    EXPECT_FALSE(header.set(huge));
    EXPECT_TRUE(log.has("header block of"));
    EXPECT_EQ("1", header.getFieldValueUnique("a"));
    CHttpHeaderResponse response;
    EXPECT_FALSE(response.set("HTTP/1.1 200 OK\r\n" + huge));
    EXPECT_EQ("", response.getResponseCode());

    // Just below it every line is a field.
    huge.resize(CHttpHeader::MAX_HEADER_BLOCK_LENGTH - 1000);
    // The cut by size may fall inside a line; going back to the last line end leaves whole lines
    // only, which the count below relies on.
    huge.resize(huge.rfind('\n') + 1);
    ASSERT_TRUE(header.set(huge));
    // Each filler line is 10 bytes of name and separator, 40 digits and 2 for the line end, 52 in
    // all, so the division is exact.
    EXPECT_EQ(static_cast<int>(huge.size() / 52), header.getFieldCount("x-filler"));
}

TEST(CHttpHeader, HostileBytesStayInsideTheirField)
{
    CHttpHeader header;
    // The explicit length of 12 carries the null byte and what follows it into the string; without
    // it the literal would end after the a. The tail adds a line of bare carriage returns and one
    // of colons, neither of which has a name.
    const std::string block = std::string("X-Nul: a\0b\r\n", 12) + "X-Ctl: \x01\x7f\x1b[0m\r\nX-Cr: one\rtwo\r\n\r\r\n:::\r\n";
    ASSERT_TRUE(header.set(block));
    EXPECT_EQ(std::string("a\0b", 3), header.getFieldValueUnique("x-nul"));
    EXPECT_EQ("\x01\x7f\x1b[0m", header.getFieldValueUnique("x-ctl"));
    // A carriage return alone does not end a line, so it remains inside the value.
    EXPECT_EQ("one\rtwo", header.getFieldValueUnique("x-cr"));
    EXPECT_EQ(3, header.getFieldCount("x-nul") + header.getFieldCount("x-ctl") + header.getFieldCount("x-cr"));

    // A block cut in the middle of a line keeps the lines before it and the
    // piece that still has a name and a value.
    CHttpHeaderResponse response;
    // The trailing Set-Coo has no colon and is lost, while in the next block the cut comes after
    // the colon and b is kept as a cookie, though it may be incomplete.
    ASSERT_TRUE(response.set("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Coo"));
    EXPECT_EQ(1, response.getCookieCount());
    ASSERT_TRUE(response.set("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b"));
    EXPECT_EQ((Texts{"a=1", "b"}), response.getCookies());
}

TEST(CHttpHeader, AddAndRemoveFields)
{
    CHttpHeader header;
    EXPECT_TRUE(header.addField(" Cookie ", " a=1 "));
    // Adding a name that is already there, in whatever case, appends a second field instead of
    // replacing the first.
    EXPECT_TRUE(header.addField("cookie", "b=2"));
    EXPECT_FALSE(header.addField("  ", "x"));
    // The value is trimmed before it is checked, and the carriage return goes too, so nothing is
    // left to store.
    EXPECT_FALSE(header.addField("Name", " \r"));
    EXPECT_TRUE(header.addField("X-Line:  v:1 "));
    EXPECT_FALSE(header.addField("  "));
    EXPECT_FALSE(header.addField("no colon"));
    EXPECT_FALSE(header.addField("X-Empty:"));
    EXPECT_EQ((Texts{"a=1", "b=2"}), header.getFieldValues("COOKIE"));
    EXPECT_EQ("", header.getFieldValueUnique("cookie"));  // two fields: no telling which one
    EXPECT_EQ("v:1", header.getFieldValueUnique("x-line"));

    EXPECT_FALSE(header.removeField(" "));
    EXPECT_FALSE(header.removeField("absent"));
    // The name is trimmed and folded as in addField, and one call removes both cookie fields.
    EXPECT_TRUE(header.removeField(" Cookie "));
    EXPECT_EQ(0, header.getFieldCount("cookie"));
    header.clear();
    EXPECT_TRUE(header.empty());
}

TEST(CHttpHeaderResponse, StatusLineRules)
{
    struct Case {
        const char* block;
        bool ok;
        const char* version;
        const char* code;
    };
    // The code must follow exactly one space after the version, so two spaces are refused; the
    // reason text may be missing. Spaces around the line are trimmed, but a blank line ahead of it
    // is not skipped.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", true, "HTTP", "200"},
        {"HTTP/1.0 404\r\n", true, "HTTP", "404"},
        {"  HTTP/2 301 Moved  \r\n", true, "HTTP", "301"},
        {"HTTP 500 Oops\n", true, "HTTP", "500"},
        {"HTTP/1.1\r\n", false, "", ""},
        {"HTTP/1.1  200 OK\r\n", false, "", ""},
        {"/1.1 200 OK\r\n", false, "", ""},
        {"\r\nHTTP/1.1 200 OK\r\n", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        // A fresh object for each row, so that a refused block shows empty values and not those of
        // the row before.
        CHttpHeaderResponse response;
        EXPECT_EQ(c.ok, response.set(c.block));
        EXPECT_EQ(c.version, response.getVersion());
        EXPECT_EQ(c.code, response.getResponseCode());
    }

    // A refused block keeps what an earlier one left.
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 302 Found\r\nLocation: /x\r\n"));
    EXPECT_FALSE(response.set("HTTP/1.1\r\nLocation: /y\r\n"));
    EXPECT_EQ("302", response.getResponseCode());
    EXPECT_EQ("/x", response.getLocation());
}

TEST(CHttpHeaderResponse, ResponseCodePatterns)
{
    struct Case {
        const char* code;
        const char* pattern;
        bool match;
    };
    // A lower-case x stands for any one character, not just a digit, hence abc matches xxx; a
    // capital X is literal. Lengths must agree, and the comparison is of text, not numbers: 0200
    // is not 200.
    const Case cases[] = {
        {"302", "3xx", true}, {"399", "3xx", true},  {"30", "3xx", false},  {"3000", "3xx", false},
        {"302", "3XX", false}, {"200", "200", true}, {"201", "200", false}, {"", "", true},
        {"200", "", false},   {"abc", "xxx", true},  {"0200", "200", false}, {"+20", "200", false},
    };
    for (const Case& c : cases) {
        CHttpHeaderResponse response;
        response.setResponseCode(c.code);
        EXPECT_EQ(c.match, response.isResponseCode(c.pattern)) << c.code << " ~ " << c.pattern;
    }
}

TEST(CHttpHeaderResponse, GatewayMarkerNeedsExactlyOneField)
{
    struct Case {
        const char* fields;
        bool gateway;
    };
    // One of the two names occurring exactly once is enough. In the third row the doubled version
    // field does not count, but the single X-Aggregate-Auth still does. A marker without a value
    // never becomes a field.
    const Case cases[] = {
        {"X-Brisvane-Version: 1\r\n", true},
        {"x-aggregate-auth: 1\r\n", true},
        {"X-Brisvane-Version: 1\r\nX-Brisvane-Version: 2\r\nX-Aggregate-Auth: 1\r\n", true},
        {"X-Aggregate-Auth: 1\r\nX-Aggregate-Auth: 1\r\n", false},
        {"X-Brisvane-Version: 1\r\nX-Brisvane-Version: 1\r\n", false},
        {"X-Brisvane-Version:\r\n", false},
        {"Server: gw\r\n", false},
    };
    for (const Case& c : cases) {
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 200 OK\r\n") + c.fields));
        EXPECT_EQ(c.gateway, response.hasTavikHeader()) << c.fields;
    }
}

TEST(CHttpHeaderResponse, ContentTypes)
{
    struct Case {
        const char* type;
        bool text, html, xml, plain, pkcs12;
    };
    // Values are matched with regard to case, so Text/HTML is none of the types. The general text
    // check needs the value to begin with text, while the XML and plain checks also find their
    // type further in, as in xtext/plain.
    const Case cases[] = {
        {"text/html; charset=utf-8", true, true, false, false, false},
        {"Text/HTML", false, false, false, false, false},
        {"application/xhtml, text/xml", false, false, true, false, false},
        {"xtext/plain", false, false, false, true, false},
        {"application/x-pkcs12", false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.type + "\r\n"));
        EXPECT_EQ(c.text, response.isContentTypeText());
        EXPECT_EQ(c.html, response.isContentTypeHTML());
        EXPECT_EQ(c.xml, response.isContentTypeXML());
        EXPECT_EQ(c.plain, response.isContentTypePLAINTEXT());
        EXPECT_EQ(c.pkcs12, response.isContentTypePKCS12());
    }
    CHttpHeaderResponse twice;
    // Even two identical Content-Type fields leave no unique value, so no type is recognised.
    ASSERT_TRUE(twice.set("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Type: text/xml\r\n"));
    EXPECT_FALSE(twice.isContentTypeXML());
}

TEST(CHttpHeaderResponse, ProxyChallengeSchemesAndRealms)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"p\"\r\n"
                             "Proxy-Authenticate: NTLM\r\n"
                             "Proxy-Authenticate: Negotiate\r\n"
                             "Proxy-Authenticate: NTLM abc==\r\n"));
    EXPECT_TRUE(response.isProxyAuthRequest());
    // One entry per challenge field in the order received, with the repeated NTLM kept.
    EXPECT_EQ((Texts{"Basic", "NTLM", "Negotiate", "NTLM"}), response.getProxyAuthSchemes());
    EXPECT_EQ("realm=\"p\"", response.getProxyAuthParams("Basic"));
    // Scheme names, unlike field names, must match in case.
    EXPECT_EQ("", response.getProxyAuthParams("basic"));
    EXPECT_EQ("abc==", response.getProxyAuthParams("NTLM"));  // the bare NTLM is passed over
    EXPECT_EQ("", response.getProxyAuthParams("Negotiate"));
    // The quotes belong to the returned realm; a caller that wants the bare text has to strip
    // them.
    EXPECT_EQ("\"p\"", response.getProxyAuthRealm("Basic"));
    EXPECT_EQ("", response.getProxyAuthRealm("NTLM"));
    EXPECT_EQ(4u, response.getProxyAuthStrings().size());

    struct Realm {
        const char* params;
        const char* realm;
    };
    // Parameters are split at commas without trimming, so a realm after comma and space is not
    // recognised and the first row gives a, while the second, without the space, gives b because
    // the later one wins. An empty realm ends the search and keeps what was found: first stays and
    // late is not reached.
    const Realm realms[] = {
        {"realm=\"a\", realm=\"b\"", "\"a\""},
        {"realm=\"a\",realm=\"b\"", "\"b\""},
        {"charset=UTF-8,realm=corp", "corp"},
        {"realm=,realm=late", ""},
        {"realm=first,realm=,realm=late", "first"},
        {"Realm=upper", ""},
        {"nothing", ""},
    };
    for (const Realm& r : realms) {
        CHttpHeaderResponse challenge;
        ASSERT_TRUE(challenge.set(std::string("HTTP/1.1 407 x\r\nProxy-Authenticate: Digest ") + r.params));
        EXPECT_EQ(r.realm, challenge.getProxyAuthRealm("Digest")) << r.params;
    }

    CHttpHeaderResponse bare;
    ASSERT_TRUE(bare.set("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n"));
    // Status 407 alone is not enough; there must be a challenge field too.
    EXPECT_FALSE(bare.isProxyAuthRequest());
    EXPECT_TRUE(bare.getProxyAuthSchemes().empty());
    EXPECT_EQ("", bare.getProxyAuthParams("Basic"));
    EXPECT_EQ("", bare.getProxyAuthRealm("Basic"));

    CHttpHeaderResponse notProxy;
    // The reverse case: a challenge field under status 401 is ignored.
    ASSERT_TRUE(notProxy.set("HTTP/1.1 401 x\r\nProxy-Authenticate: Basic realm=a\r\n"));
    EXPECT_TRUE(notProxy.getProxyAuthSchemes().empty());
}

}  // namespace
