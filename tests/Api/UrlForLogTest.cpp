// URLs the agent sends are logged without what may carry a secret.
#include <gtest/gtest.h>

#include "Api/UrlForLog.h"

TEST(UrlForLog, DropsUserInformationQueryAndFragment)
{
    // An "@" ends user information only before the first slash of the path, so "/a@b/" stays
    // whole. In the "?next=" case everything from the "?" goes, including the "@" of the nested
    // URL. A text without a scheme is cut by the same rules.
    const std::pair<const char*, const char*> cases[] = {
        {"https://idp.example/logout", "https://idp.example/logout"},
        {"https://idp.example/logout?token=secret", "https://idp.example/logout"},
        {"https://idp.example/logout#access_token=secret", "https://idp.example/logout"},
        {"https://user:pw@idp.example/logout", "https://idp.example/logout"},
        {"https://user:pw@idp.example", "https://idp.example"},
        {"https://idp.example/a@b/logout", "https://idp.example/a@b/logout"},
        {"https://idp.example/?next=https://u:p@x/", "https://idp.example/"},
        {"idp.example/logout?x=1", "idp.example/logout"},
        {"u:p@idp.example", "idp.example"},
        {"?only-a-query", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, UrlForLog(c.first)) << c.first;
    }
}
