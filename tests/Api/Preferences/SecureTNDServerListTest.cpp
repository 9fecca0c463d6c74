// Splitting one trusted-server rule, and copies of the server list.
#include "Api/Preferences/SecureTNDServerList.h"

#include <gtest/gtest.h>

TEST(SecureTNDServerList, TrustedServerDetails)
{
    const struct {
        const char* rule;
        bool ok;
        const char* server;
        unsigned short port;
        const char* hash;
    } cases[] = {
        {"server1!8443!AB", true, "server1", 8443, "AB"},
        {"server2!!", true, "server2", 443, ""},
        {"plain", true, "plain", 443, "plain"},
        {"host!AB", true, "host", 443, "AB"},
        {"host!0!AB", true, "host", 443, "AB"},
        {"host!70000!AB", true, "host", 443, "AB"},
        {"host!65535!AB", true, "host", 65535, "AB"},
        {"host!1!AB", true, "host", 1, "AB"},
        // Reading stops at the first character that is not a digit.
        {"host!84x3!AB", true, "host", 84, "AB"},
        {"host!x!AB", true, "host", 443, "AB"},
        {"host!+443!AB", true, "host", 443, "AB"},
        {"host!99999999999999999999999!AB", true, "host", 443, "AB"},
        // The port is what stands between the first and the last delimiter.
        {"host!80!extra!AB", true, "host", 80, "AB"},
        {"", false, "", 0, ""},
        {"!8443!AB", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        std::string server = "unset";
        std::string hash = "unset";
        unsigned short port = 0;
        ASSERT_EQ(c.ok, SecureTNDServerList::getTrustedServerDetails(c.rule, server, port, hash)) << c.rule;
        if (c.ok) {
            EXPECT_EQ(c.server, server) << c.rule;
            EXPECT_EQ(c.port, port) << c.rule;
            EXPECT_EQ(c.hash, hash) << c.rule;
        }
    }
}

TEST(SecureTNDServerList, CopiesAreDeepAndKeepTheCurrentEntryInTheirOwnList)
{
    SecureTNDServerList list;
    list.setActiveElement("TrustedHttpsServer");
    list.setActiveElement("Address");
    list.setActiveElementValue("a");
    list.setEndElement("TrustedHttpsServer");
    list.setActiveElement("TrustedHttpsServer");  // still open

    SecureTNDServerList copy(list);
    EXPECT_EQ("a!!,!!", copy.getFormattedPrefValue());
    EXPECT_FALSE(copy == list);
    // The copy's open entry is its own last entry.
    copy.setActiveElement("Port");
    copy.setActiveElementValue("444");
    EXPECT_EQ("a!!,!444!", copy.getFormattedPrefValue());
    EXPECT_EQ("a!!,!!", list.getFormattedPrefValue());

    SecureTNDServerList assigned;
    assigned = copy;
    EXPECT_EQ("a!!,!444!", assigned.getFormattedPrefValue());
    assigned = assigned;
    EXPECT_EQ("a!!,!444!", assigned.getFormattedPrefValue());
    assigned.clearTrustedHttpHostList();
    EXPECT_EQ("", assigned.getFormattedPrefValue());
    EXPECT_EQ(2u, copy.getTrustedHttpsHosts().size());
}
