// Which of libcurl's informational texts may be logged, over the spellings
// libcurl 7 and 8 use for cookies and echoed request headers.
#include "Common/HttpSession/CurlTrace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CurlTrace, TextsNamingCookiesOrCredentialsAreNeverLogged)
{
    // A bracketed header echo is refused whatever its name, so the harmless [x-custom: anything]
    // goes the same way as authorization and :path:, and upper case does not let ADDED COOKIE
    // through. The last three rows must stay loggable, so a filter that refused everything would
    // fail as well.
    const struct {
        const char* text;
        bool loggable;
    } cases[] = {
        {"Added cookie quorvel=\"s3cr3t\" for domain gw.example, path /, expire 0\n", false},
        {"Replaced cookie quorvel=\"s3cr3t\" for domain gw.example, path /, expire 0\n", false},
        {"skipped cookie with bad tailmatch domain: example\n", false},
        {"ADDED COOKIE X=\"y\"\n", false},
        {"h2h3 [cookie: quorvel=s3cr3t]\n", false},
        {"h2h3 [x-custom: anything]\n", false},
        {"[HTTP/2] [1] [authorization: Basic YTpi]\n", false},
        {"[HTTP/3] [0] [:path: /?token=x]\n", false},
        {"Proxy-Authenticate header seen\n", false},
        {"  Trying 127.0.0.1:443...\n", true},
        {"Connected to gw.example (127.0.0.1) port 443 (#0)\n", true},
        {"SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384\n", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.loggable, CurlTrace::IsLoggable(c.text, std::string(c.text).size())) << c.text;
    }
    // A null text of length zero counts as not loggable, so a caller gets a plain refusal.
    EXPECT_FALSE(CurlTrace::IsLoggable(nullptr, 0));
}

}  // namespace
