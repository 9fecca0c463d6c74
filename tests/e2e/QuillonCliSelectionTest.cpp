// quillon-cli with automatic headend selection on, against agent-sim and
// gateway-sim on loopback. A local policy that restricts caching the
// selection makes the library measure first and connect once the result is
// in: the run waits for that connect, as it would for its own.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IpcMessageIds.h"
#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/PausePoint.h"
#include "support/QuillonCliFixture.h"
#include "support/TimeoutScale.h"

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
        writeProfile();
    }

    // A profile whose one host is the gateway now running.
    void writeProfile()
    {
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

    // The selection's status prompts share the library's one prompt slot
    // with the login that follows: a run that looks in late sees only the
    // newest. Whatever of them it printed came in order, before `end`.
    static bool statusPromptsInOrderBefore(const std::string& out, const std::string& end)
    {
        static const std::vector<std::string> status = {"Searching for optimal server. Please wait...",
                                                        "Ready to connect."};
        const std::string tag = "User Message: ";
        const size_t stop = out.find(end);
        size_t next = 0;
        for (size_t at = out.find(tag); at < stop; at = out.find(tag, at + 1)) {
            const size_t from = at + tag.size();
            const std::string message = out.substr(from, out.find('\n', from) - from);
            while (next < status.size() && status[next] != message) {
                ++next;
            }
            if (next == status.size()) {
                return false;
            }
            ++next;
        }
        return stop != std::string::npos;
    }
};

// Selection with its caching restricted: connect and showGroups wait for the
// connect that follows the selection, and show its result and whatever of its
// status messages they were handed, without answering them. With only the
// credentials restricted the connect is made at once, to the selected default
// host; the selection that attach starts (its cache is not restricted) may
// still be measuring then, and its status messages come along.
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
            const std::string login = "User Message: Please enter your username and password.";
            EXPECT_TRUE(inOrder(connect.out, {"Notice (Info): Automatically selected server: Main", login}))
                << connect.out;
            EXPECT_TRUE(statusPromptsInOrderBefore(connect.out, login)) << connect.out;
        }
        EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
        EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());

        ASSERT_TRUE(startAgent());
        const CliRun groups = runCli({"showGroups", "Main"}, env);
        EXPECT_FALSE(groups.hung) << groups.out;
        EXPECT_EQ(0, groups.status) << groups.out;
        EXPECT_NE(std::string::npos, groups.out.find("Group List: \n\tEng\n\tSales\n")) << groups.out;
        if (selectsFirst) {
            EXPECT_TRUE(inOrder(groups.out, {"Notice (Info): Automatically selected server: Main", "Group List: "}))
                << groups.out;
            EXPECT_TRUE(statusPromptsInOrderBefore(groups.out, "Group List: ")) << groups.out;
        }
        EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
        EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
    }
}

// The selection started at attach (its cache not restricted) has its result
// while a listing's form waits for the run to look: the result's status
// prompt, stored after the listing's end, must not take the form's place, or
// the run ends with its end alone and no list. Held with pause points: the
// selection's result before the run asks for the list, the listing just
// after its end, the run before it looks at anything.
TEST_F(QuillonCliSelection, TheListIsShownWhenTheSelectionsResultFollowsTheListingsEnd)
{
    restrictCaching("Credentials");
    ASSERT_TRUE(startAgent());
    std::map<std::string, std::string> runEnv = env;
    runEnv["QUILLON_TEST_PAUSE_DIR"] = dir.path();
    PausePoint request(dir.path(), "cli-request");
    PausePoint result(dir.path(), "selection-result-prompt");
    PausePoint listed(dir.path(), "group-list-ended");
    PausePoint shown(dir.path(), "selection-complete");
    PausePoint look(dir.path(), "cli-pass");
    std::atomic<bool> held{false};
    std::thread releaser([&] {
        bool ok = request.waitReached() && result.waitReached();
        request.release();
        ok = ok && listed.waitReached() && look.waitReached();
        result.release();
        held = ok && shown.waitReached();
        for (PausePoint* point : {&listed, &shown, &look}) {
            point->release();
        }
    });
    const CliRun groups = runCli({"showGroups", "Main"}, runEnv);
    releaser.join();
    EXPECT_TRUE(held) << "the run did not pass the points in the order held";
    EXPECT_FALSE(groups.hung) << groups.out;
    EXPECT_EQ(0, groups.status) << groups.out;
    EXPECT_TRUE(inOrder(groups.out, {"Notice (Info): Automatically selected server: Main",
                                     "Group List: \n\tEng\n\tSales\n"}))
        << groups.out;
    EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
}

// A status prompt the run is handed is printed as the user's message and never
// answered: here the gateway is slow to answer, so the selection's first
// status prompt stays in the library's slot while the selection measures.
TEST_F(QuillonCliSelection, AStatusPromptItIsHandedIsPrintedAndNotAnswered)
{
    GatewayScenario scenario;
    scenario.auth("groups", {"Eng", "Sales"}).auth("user", "alice").auth("password", "secret");
    gateway.stop();
    ASSERT_TRUE(startGatewayWith(scenario.path("/", aggAuthAnswer({{"delay_ms", 1500}}))));
    writeProfile();
    restrictCaching("AutomaticServerSelection");
    ASSERT_TRUE(startAgent());
    const CliRun connect = runCli({"connect", "Main", "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(connect.hung) << connect.out;
    EXPECT_EQ(0, connect.status) << connect.out;
    EXPECT_TRUE(inOrder(connect.out, {"User Message: Searching for optimal server. Please wait...",
                                      "Notice (Info): Automatically selected server: Main",
                                      "User Message: Please enter your username and password.",
                                      "Current State (1): Connected"}))
        << connect.out;
}

// The connect that follows the selection fails at once at the gateway. The
// run ends with that failure and the library's notice, and never says the
// selection started no connection: also when the selection's thread is held
// after making the connect and before marking the selection complete, until
// the failure has been delivered to the run.
TEST_F(QuillonCliSelection, AFollowingConnectThatFailsEndsTheRunWithItsOwnNotice)
{
    gateway.stop();
    ASSERT_TRUE(startGatewayWith(GatewayScenario().path("/", Json::raw(R"({"action": "empty"})"))));
    writeProfile();
    restrictCaching("AutomaticServerSelection");
    const std::string failed = "Notice (Warn): Connection attempt has failed.";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "selection held before it completes" : "selection not held");
        ASSERT_TRUE(startAgent());
        std::map<std::string, std::string> runEnv = env;
        runEnv["QUILLON_TEST_PAUSE_DIR"] = dir.path();
        std::unique_ptr<PausePoint> point;
        if (held) {
            point = std::make_unique<PausePoint>(dir.path(), "selection-complete");
        }
        std::atomic<bool> failureShown{false};
        std::thread releaser;
        if (held) {
            releaser = std::thread([&] {
                if (point->waitReached()) {
                    const auto giveUp = std::chrono::steady_clock::now() + Patience(30000);
                    while (!failureShown && std::chrono::steady_clock::now() < giveUp) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                }
                point->release();
            });
        }
        const CliRun run = runCli({"connect", "Main", "alice", "secret", "Eng"}, runEnv,
                                  [&](pid_t, const std::string& out) {
                                      // The notice follows the failure's
                                      // Disconnected state in its pass.
                                      if (out.find(failed) != std::string::npos) {
                                          failureShown = true;
                                      }
                                      return false;
                                  });
        if (releaser.joinable()) {
            releaser.join();
        }
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_TRUE(inOrder(run.out, {"Notice (Info): Automatically selected server: Main", failed})) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("started no connection")) << run.out;
        agentSim.stop();
    }
}

}  // namespace
