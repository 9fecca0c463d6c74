// quillon-cli with automatic headend selection on, against agent-sim and
// gateway-sim on loopback. A local policy that restricts caching the
// selection makes the library measure first and connect once the result is
// in: the run waits for that connect, as it would for its own.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <string>
#include <vector>

#include "IpcMessageIds.h"
#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/QuillonCliFixture.h"

using namespace testsupport;
using boost::property_tree::ptree;

namespace {

class QuillonCliSelection : public QuillonCliFixture {
protected:
    QuillonCliSelection() : QuillonCliFixture("Selection Test CA") {}

    void SetUp() override
    {
        QuillonCliFixture::SetUp();
        GatewayScenario scenario;
        scenario.auth("groups", {"Eng", "Sales"}).auth("user", "alice").auth("password", "secret");
        ASSERT_TRUE(startGatewayWith(scenario.path("/", aggAuthAnswer())));
        dir.write("root/vpn/profile/corp.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <EnableAutomaticServerSelection UserControllable="false">true</EnableAutomaticServerSelection>
    <AutoConnectOnStart UserControllable="false">false</AutoConnectOnStart>
  </ClientInitialization>
  <ServerList>
    <HostEntry><HostName>Main</HostName><HostAddress>)" + host() + R"(</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)");
    }

    // A disconnected agent on a network that reaches the gateways (the
    // selection measures), with a fresh receive log.
    bool startAgent()
    {
        agentSim.stop();
        return startAgentWith(R"({"state": {"state": "disconnected", "netEnv": 32},
            "connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
            "startParameters": {"states": [0, 1]}})");
    }

    void restrictCaching(const std::string& what)
    {
        dir.write("root/GlimmerwayLocalPolicy.xml",
                  "<GlimmerwayLocalPolicy><BypassDownloader>true</BypassDownloader><RestrictPreferenceCaching>" +
                      what + "</RestrictPreferenceCaching></GlimmerwayLocalPolicy>");
    }

    static bool inOrder(const std::string& out, const std::vector<std::string>& lines)
    {
        size_t at = 0;
        for (const std::string& line : lines) {
            const size_t found = out.find(line, at);
            if (found == std::string::npos) {
                return false;
            }
            at = found + line.size();
        }
        return true;
    }
};

// Selection with its caching restricted: connect and showGroups wait for the
// connect that follows the selection, and show the selection's status
// messages without answering them. With only the credentials restricted the
// connect is made at once, to the selected default host.
TEST_F(QuillonCliSelection, ConnectAndShowGroupsWaitForTheConnectThatFollowsTheSelection)
{
    for (const std::string restricted : {"AutomaticServerSelection", "All", "Credentials"}) {
        SCOPED_TRACE(restricted);
        restrictCaching(restricted);
        const bool selectsFirst = restricted != "Credentials";

        ASSERT_TRUE(startAgent());
        const CliRun connect = runCli({"connect", "Main", "alice", "secret", "Eng"}, env);
        EXPECT_FALSE(connect.hung) << connect.out;
        EXPECT_EQ(0, connect.status) << connect.out;
        EXPECT_TRUE(inOrder(connect.out, {"User Message: Please enter your username and password.",
                                          "Current State (0): Connecting", "Current State (1): Connected"}))
            << connect.out;
        if (selectsFirst) {
            EXPECT_TRUE(inOrder(connect.out, {"User Message: Searching for optimal server. Please wait...",
                                              "User Message: Ready to connect.",
                                              "User Message: Please enter your username and password."}))
                << connect.out;
        }
        EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
        EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());

        ASSERT_TRUE(startAgent());
        const CliRun groups = runCli({"showGroups", "Main"}, env);
        EXPECT_FALSE(groups.hung) << groups.out;
        EXPECT_EQ(0, groups.status) << groups.out;
        EXPECT_NE(std::string::npos, groups.out.find("Group List: \n\tEng\n\tSales\n")) << groups.out;
        if (selectsFirst) {
            EXPECT_TRUE(inOrder(groups.out, {"User Message: Searching for optimal server. Please wait...",
                                             "Group List: "}))
                << groups.out;
        }
        EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
        EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
    }
}

}  // namespace
