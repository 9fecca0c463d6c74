#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CURIUtility.h"
#include "Common/Utility/URL.h"
#include "errors/GLOBALErrors.h"
#include "support/CaptureLogger.h"

namespace {

const URL::URL_PROTOCOL HTTP = URL::URLPROTOCOL_HTTP;
const URL::URL_PROTOCOL HTTPS = URL::URLPROTOCOL_HTTPS;
const URL::URL_PROTOCOL LDAP = URL::URLPROTOCOL_LDAP;
const URL::URL_PROTOCOL NONE = URL::URLPROTOCOL_NONE;
const URL::URL_PROTOCOL UNKNOWN = URL::URLPROTOCOL_UNKNOWN;

URL parsed(const std::string& text)
{
    URL url;
    EXPECT_EQ(0, url.setURL(text)) << text;
    return url;
}

}  // namespace

TEST(URLTest, Parsing)
{
    struct Case {
        std::string text;
        long status;
        URL::URL_PROTOCOL protocol;
        const char* host;
        const char* port;
        const char* location;
    } cases[] = {
        {"https://gw", 0, HTTPS, "gw", "", ""},
        {"HTTPS://Gw:443/x/", 0, HTTPS, "Gw", "443", "/x/"},
        {"gw/path", 0, NONE, "gw", "", "/path"},
        {"localhost:8443", 0, NONE, "localhost", "8443", ""},
        {"ldap://ca.example.com/cn=x?y", 0, LDAP, "ca.example.com", "", "/cn=x?y"},
        {"http://gw.example.com./", 0, HTTP, "gw.example.com.", "", "/"},
        {"https://host:65535", 0, HTTPS, "host", "65535", ""},
        {"https://host:08443/", 0, HTTPS, "host", "08443", "/"},
        {"https://10.0.0.1:8443/", 0, HTTPS, "10.0.0.1", "8443", "/"},
        {"https://[FE80::1]:8443/x", 0, HTTPS, "FE80::1", "8443", "/x"},
        {"https://[FE80::1]/x", 0, HTTPS, "FE80::1", "", "/x"},
        {"https://FE80::1/", 0, HTTPS, "FE80::1", "", "/"},
        {"https://FE80::/", 0, HTTPS, "FE80::", "", "/"},
        {"https://1:2:3:4:5:6:7:8/", 0, HTTPS, "1:2:3:4:5:6:7:8", "", "/"},
        // A '/' in the query belongs to the query.
        {"https://host?x=/y", 0, HTTPS, "host", "", "/?x=/y"},
        {"https://a.example:8443?x=/b&c=d", 0, HTTPS, "a.example", "8443", "/?x=/b&c=d"},
        {"https://a.example/p?x=/b", 0, HTTPS, "a.example", "", "/p?x=/b"},
        {"https://host/a?b=c", 0, HTTPS, "host", "", "/a?b=c"},
        // Failures keep what was parsed before them.
        {"ftp://host", URL_ERROR_BAD_PROTOCOL, UNKNOWN, "", "", ""},
        {"https://", URL_ERROR_BAD_URL, HTTPS, "", "", ""},
        {"", URL_ERROR_BAD_URL, NONE, "", "", ""},
        {"https:///x", URL_ERROR_BAD_URL, HTTPS, "", "", "/x"},
        {"https://[gw]/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://[FE80::1]x/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://[:1:2:3:4:5:6:7]/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://FE80::1:443/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        // Ports are all digits, 1..65535.
        {"https://host:0/", URL_ERROR_BAD_URL_PORT, HTTPS, "", "", "/"},
        {"https://host:00/", URL_ERROR_BAD_URL_PORT, HTTPS, "", "", "/"},
        {"https://host:/x", URL_ERROR_BAD_URL_PORT, HTTPS, "", "", "/x"},
        {"https://host:65536", URL_ERROR_BAD_URL_PORT, HTTPS, "", "", ""},
        {"https://host:-1", URL_ERROR_BAD_URL_PORT, HTTPS, "", "", ""},
        {"https://host:+443", URL_ERROR_BAD_URL_PORT, HTTPS, "", "", ""},
        {"https://host: 443", URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {"https://host:8080abc", URL_ERROR_BAD_URL_PORT, HTTPS, "", "", ""},
        {"https://host:99999999999999999999", URL_ERROR_BAD_URL_PORT, HTTPS, "", "", ""},
        // Nothing that could lead a client to another server.
        {"https://gw:443@evil.example/x", URL_ERROR_BAD_URL_PORT, HTTPS, "", "", "/x"},
        {"https://user:pw@gw/x", URL_ERROR_BAD_URL_PORT, HTTPS, "", "", "/x"},
        {"https://user@gw/x", URL_ERROR_BAD_URL, HTTPS, "", "", "/x"},
        {"https://gw#@evil.example/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://evil.example\\@gw/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://gw%2eexample/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {std::string("https://evil.example\0.gw/", 25), URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {std::string("https://8::\0\x11/x", 15), URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {"https://010.1.1.1/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://08.1.2.3/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://1.2.3/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://3232235777/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://0x7f.1/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        // Hosts that the C library reads as IPv4 numbers in other spellings.
        {"https://0x7f000001/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://0X7F000001/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://0xc0.0xa8.1.1/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://1.0x7f/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://0x7f.0.0.0x1/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        // Blanks, control characters and NUL anywhere refuse the whole text.
        {"https://gw/a b", URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {"https://gw/a\r\nX-Injected: 1", URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {"https://gw/a\tb", URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {"https://gw/a\x7f", URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {std::string("https://gw/a\0b", 14), URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {"https://gw/a?x=1\n", URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {"https://gw /a", URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {"/a\r\nb", URL_ERROR_BAD_URL, UNKNOWN, "", "", ""},
        {"https://gw_name/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://-gw/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://gw..example/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
        {"https://" + std::string(64, 'a') + ".example/", URL_ERROR_BAD_URL, HTTPS, "", "", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        URL url;
        url.setHost("old");
        EXPECT_EQ(c.status, url.setURL(c.text));
        EXPECT_EQ(c.protocol, url.getProtocol());
        EXPECT_EQ(c.host, url.getHost());
        EXPECT_EQ(c.port, url.getPort());
        EXPECT_EQ(c.location, url.getLocation());
    }

    // A text that begins with '/' replaces only the location.
    URL url = parsed("https://gw:8443/a");
    EXPECT_EQ(0, url.setURL("/new/path?x"));
    EXPECT_EQ("https://gw:8443/new/path?x", url.getStoredURL());

    long status = -1;
    URL constructed(status, "https://[::1]:29754/");
    EXPECT_EQ(0, status);
    EXPECT_EQ("::1", constructed.getHost());
    URL assigned;
    assigned = std::string("ftp://x");
    EXPECT_EQ(UNKNOWN, assigned.getProtocol());
}

TEST(URLTest, Builders)
{
    const URL url = parsed("https://gw:8443/a/b?c");
    struct Case {
        URL::URL_PROTOCOL protocol;
        const char* hostURL;
        const char* full;
    } cases[] = {
        {HTTPS, "https://gw:8443", "https://gw:8443/a/b?c"},
        {HTTP, "http://gw:8443", "http://gw:8443/a/b?c"},
        {LDAP, "ldap://gw:8443", "ldap://gw:8443/a/b?c"},
        {NONE, "gw:8443", "gw:8443/a/b?c"},
        {UNKNOWN, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.hostURL, url.getHostURL(c.protocol)) << c.protocol;
        EXPECT_EQ(c.full, url.getURL(c.protocol)) << c.protocol;
    }
    EXPECT_EQ("https://gw:8443/a/b?c", url.getNetworkLocation());
    EXPECT_EQ("gw:8443", url.getHostAndPort());
    EXPECT_EQ("", URL().getURL(HTTPS));

    const URL mixed = parsed("HTTPS://Gw.Example:443/Path?Q");
    EXPECT_EQ("https://gw.example:443/Path?Q", mixed.getNormalizedStoredURL());
    EXPECT_EQ("http://gw.example:443/Path?Q", mixed.getNormalizedURL(HTTP));
    EXPECT_EQ("https://[fe80::1]/", parsed("https://FE80::1/").getNormalizedStoredURL());

    URL built;
    built.setProtocol(HTTPS);
    built.setHost(std::string("10.0.0.1\0junk", 13));
    built.setPort(static_cast<unsigned short>(443));
    EXPECT_EQ("10.0.0.1", built.getHostFragment());
    EXPECT_EQ("https://10.0.0.1:443/", built.getStoredURL());
    built.setHost("FE80::1");
    built.setPort(std::string("8443\0x", 6));
    EXPECT_EQ("[FE80::1]:8443", built.getHostAndPort());

    EXPECT_EQ("https://", URL::MapProtocolToString(HTTPS));
    EXPECT_EQ("", URL::MapProtocolToString(NONE));
    EXPECT_EQ("", URL::MapProtocolToString(static_cast<URL::URL_PROTOCOL>(5)));
    EXPECT_EQ(HTTPS, URL::MapStringToProtocol("HTTPS://"));
    EXPECT_EQ(LDAP, URL::MapStringToProtocol("ldap://"));
    EXPECT_EQ(NONE, URL::MapStringToProtocol(""));
    EXPECT_EQ(UNKNOWN, URL::MapStringToProtocol("https:"));
    EXPECT_STREQ("443", URL::sm_ptstrDefaultPort[HTTPS]);
    EXPECT_STREQ("389", URL::sm_ptstrDefaultPort[LDAP]);
    EXPECT_EQ(nullptr, URL::sm_ptstrDefaultPort[NONE]);
}

TEST(URLTest, LocationsEqualityAndClearing)
{
    struct Case {
        const char* current;
        const char* loc;
        const char* result;
    } cases[] = {
        {"/dir/a.html", "b.html", "/dir/b.html"},
        {"/dir/", "b.html", "/dir/b.html"},
        {"", "b.html", "/b.html"},
        {"/dir/a.html", "", "/dir/"},
        {"/dir/a.html", "/abs", "/abs"},
    };
    for (const Case& c : cases) {
        URL url = parsed(std::string("https://gw") + c.current);
        url.setLocation(c.loc);
        EXPECT_EQ(c.result, url.getLocation()) << c.current << " + " << c.loc;
    }

    EXPECT_TRUE(parsed("https://GW.example/a") == parsed("https://gw.EXAMPLE/a"));
    EXPECT_FALSE(parsed("https://gw/A") == parsed("https://gw/a"));
    EXPECT_FALSE(parsed("https://gw:443/a") == parsed("https://gw/a"));
    EXPECT_FALSE(parsed("http://gw/a") == parsed("https://gw/a"));

    URL fresh;
    EXPECT_EQ(UNKNOWN, fresh.getProtocol());
    EXPECT_EQ("/", fresh.getLocation());
    EXPECT_TRUE(fresh.empty());
    URL url = parsed("https://gw:1/a?token=secret");
    URL copy;
    copy = url;
    EXPECT_TRUE(copy == url);
    url.clear();
    EXPECT_TRUE(url.empty());
    EXPECT_EQ("", url.getPort());
    EXPECT_EQ("", url.getLocation());
    EXPECT_EQ(UNKNOWN, url.getProtocol());
}

TEST(URLTest, LoggedWithoutQueryFragmentOrUserInformation)
{
    struct Case {
        const char* text;
        const char* logged;
    } cases[] = {
        {"https://user:pw@gw/x?token=1", "https://gw/x"},
        {"u@gw:443/a", "gw:443/a"},
        {"https://gw/a@b?c", "https://gw/a@b"},
        {"a:b@gw/x://y", "gw/x://y"},
        {"https://gw", "https://gw"},
        {"https://gw/x#rlmtoken=1", "https://gw/x"},
        {"gw#rlmtoken=1?x", "gw"},
        {"u:p@gw#a@b", "gw"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.logged, URL::LoggableURL(c.text)) << c.text;
    }

    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = -1;
    {
        CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
        long rc = 0;
        URL url(rc, "https://user:secret@gw:99999/x?token=abc");
        EXPECT_EQ(URL_ERROR_BAD_URL_PORT, rc);
        URL ambiguous(rc, "https://FE80::1:443/x?token=abc");
        EXPECT_EQ(URL_ERROR_BAD_URL, rc);
    }
    bool sawParameter = false, sawAmbiguous = false;
    for (const std::string& text : store->texts()) {
        EXPECT_EQ(std::string::npos, text.find("secret")) << text;
        EXPECT_EQ(std::string::npos, text.find("token")) << text;
        sawParameter |= text.find("parameter=https://gw:99999/x") != std::string::npos;
        sawAmbiguous |= text.find("Ambiguous host part in URL https://FE80::1:443/x") != std::string::npos;
    }
    EXPECT_TRUE(sawParameter);
    EXPECT_TRUE(sawAmbiguous);
}

TEST(CURIUtilityTest, PercentEncoding)
{
    struct Case {
        std::string plain;
        std::string encoded;
    } cases[] = {
        {"a b&c=d/\xC3\xA9", "a%20b%26c%3Dd%2F%C3%A9"},
        {"-._~", "-._~"},
        {"AZaz09", "AZaz09"},
        {"%+?#", "%25%2B%3F%23"},
        {std::string("\x00\xFF", 2), "%00%FF"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        CURIUtility::URIEncode(c.plain, out);
        EXPECT_EQ(c.encoded, out) << c.plain;
    }
    EXPECT_EQ("a%20b", CURIUtility::URIEncoder(std::string("a b\0c", 5)));
    EXPECT_EQ("%0A", CURIUtility::percentEncode('\n'));
}

TEST(CURIUtilityTest, PercentDecoding)
{
    struct Case {
        std::string encoded;
        long status;
        std::string plain;
    } cases[] = {
        {"a%20b", 0, "a b"},
        {"%41%42", 0, "AB"},
        {"%c3%A9+", 0, "\xC3\xA9+"},
        {"%1z", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%z1", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%-1", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%+f", GLOBAL_ERROR_UNEXPECTED, ""},
        {"% 1", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%4g", GLOBAL_ERROR_UNEXPECTED, ""},
        {"", 0, ""},
        {"abc%4", GLOBAL_ERROR_UNEXPECTED, ""},
        {"abc%", GLOBAL_ERROR_UNEXPECTED, ""},
        {"%zz", GLOBAL_ERROR_UNEXPECTED, ""},
        {"ok%00", GLOBAL_ERROR_UNEXPECTED, ""},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(c.status, CURIUtility::URIDecode(c.encoded, out)) << c.encoded;
        EXPECT_EQ(c.plain, out) << c.encoded;
    }
    EXPECT_EQ(15, CURIUtility::hex2Dec('f'));
    EXPECT_EQ(0, CURIUtility::hex2Dec('g'));
}

TEST(CURIUtilityTest, HostNameValidation)
{
    const std::string label63(63, 'a');
    const std::string three63 = label63 + "." + label63 + "." + label63 + ".";
    const std::string name253 = three63 + std::string(58, 'b') + ".co";
    const std::string name254 = three63 + std::string(59, 'b') + ".co";
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"vpn.example.com", true},
        {"a-b.example.co", true},
        {"x.io", true},
        {"1a.example.com", true},
        {name253, true},
        {name254, false},
        {label63 + ".com", true},
        {label63 + "a.com", false},
        {"localhost", false},
        {"-a.example.com", false},
        {"a-.example.com", false},
        {"example.com.", false},
        {"example.c", false},
        {"example.c0m", false},
        {"a..example.com", false},
        {"a_b.example.com", false},
        {"vpn.example.com\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, CURIUtility::ValidateFQDN(c.name)) << c.name << " (" << c.name.size() << ")";
    }
}
