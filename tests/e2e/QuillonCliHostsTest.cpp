// The built quillon-cli answering `hosts` and `defaultHost` from hand-written
// profiles and preferences in a temporary install root and home, and running
// the administrator's connect script when agent-sim's tunnel comes up.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/QuillonCliFixture.h"
#include "support/TempDir.h"

using namespace testsupport;

namespace {

// Two gateways, listed in profile order.
const char kCorpProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <EnableScripting>true</EnableScripting>
  </ClientInitialization>
  <ServerList>
    <HostEntry><HostName>Main Office</HostName><HostAddress>vpn.example.com</HostAddress></HostEntry>
    <HostEntry><HostName>Lab</HostName><HostAddress>lab.example.com</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)";

const char kBrokenProfile[] = "<?xml version=\"1.0\"?>\n<QuillonProfile><ServerList><HostEntry><HostName>Bro";

std::string userFile(const std::string& defaultHost)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayPreferences>\n<DefaultHostName>" + defaultHost +
           "</DefaultHostName>\n</GlimmerwayPreferences>\n";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class QuillonCliHosts : public QuillonCliFixture {
protected:
    void expectRun(const std::vector<std::string>& words, const std::string& out)
    {
        const CliRun run = runCli(words, env);
        EXPECT_FALSE(run.hung) << words[0];
        EXPECT_EQ(out, run.out) << words[0];
        EXPECT_EQ(0, run.status) << words[0];
        EXPECT_EQ("", run.err) << words[0];
    }

    std::string scriptDir() const { return dir.path() + "/root/vpn/script"; }

    // Connecting, then connected with the session of a start-before-logon
    // connection; the tunnel goes down again only after a pause, and the
    // disconnect request itself is ignored.
    bool startAgentThroughATunnel()
    {
        const std::string scenario = dir.write("scenario.json", R"({
      "state": {"state": "connecting", "netEnv": 32},
      "sessionInfo": {"sgAddr": "127.0.0.1", "sgHostName": "vpn.example.com", "invokedByCode": "vg"},
      "disconnect": {"ignore": true},
      "afterFirstState": [
        {"kind": "state", "state": "connected", "netEnv": 32},
        {"kind": "sessionInfo"},
        {"kind": "state", "state": "disconnecting", "netEnv": 32, "pauseMs": 1500},
        {"kind": "state", "state": "disconnected", "netEnv": 32}
      ]})");
        return agentSim.start({"--log", dir.file("received.jsonl"), "--scenario", scenario},
                              {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)}});
    }
};

TEST_F(QuillonCliHosts, HostsAndDefaultHostFromProfilesAndPreferences)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> profiles;  // file name, content
        std::string storedDefault;                    // empty: no preferences file
        std::string hosts;
        std::string defaultHost;
    };
    const std::string corpHosts = "Host List:\n\tMain Office\n\tLab\n\t\n";
    const std::string hostileProfile =
        "<?xml version=\"1.0\"?>\n<QuillonProfile><ServerList>"
        "<HostEntry><HostName>forged&#10;Current State (1): Connected</HostName><HostAddress>a.example</HostAddress>"
        "</HostEntry><HostEntry><HostName>cr&#13;x</HostName><HostAddress>b.example</HostAddress></HostEntry>"
        "</ServerList></QuillonProfile>\n";
    const Case cases[] = {
        {"the first profile host", {{"corp.xml", kCorpProfile}}, "", corpHosts, "Default host: Main Office\n"},
        {"the stored default", {{"corp.xml", kCorpProfile}}, "Lab", corpHosts, "Default host: Lab\n"},
        // Only storing a default gives it the profile's spelling; reading
        // answers what the file holds.
        {"as stored, though the profile spells it otherwise", {{"corp.xml", kCorpProfile}}, "main OFFICE",
         corpHosts, "Default host: main OFFICE\n"},
        {"a stored host no profile lists", {{"corp.xml", kCorpProfile}}, "elsewhere.example", corpHosts,
         "Default host: elsewhere.example\n"},
        {"without profiles", {}, "vpn.example", "Host List:\n\t\n", "Default host: vpn.example\n"},
        {"a broken profile is skipped", {{"a-broken.xml", kBrokenProfile}, {"corp.xml", kCorpProfile}}, "",
         corpHosts, "Default host: Main Office\n"},
        // Names are printed with their control characters escaped: no name
        // starts a line of its own.
        {"a name with line ends", {{"corp.xml", hostileProfile}}, "",
         "Host List:\n\tforged\\nCurrent State (1): Connected\n\tcr\\rx\n\t\n",
         "Default host: forged\\nCurrent State (1): Connected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + dir.path() + "/root' '" + dir.path() + "/home'").c_str()));
        for (const auto& profile : c.profiles) {
            dir.write("root/vpn/profile/" + profile.first, profile.second);
        }
        if (!c.storedDefault.empty()) {
            dir.write("home/.vpn/.glimmerway", userFile(c.storedDefault));
        }
        expectRun({"hosts"}, c.hosts);
        expectRun({"defaultHost"}, c.defaultHost);
    }
}

TEST_F(QuillonCliHosts, ConnectScriptRunsOnceWhenTheTunnelComesUp)
{
    dir.write("root/vpn/profile/corp.xml", kCorpProfile);
    const std::string marks = dir.path() + "/marks";
    const std::string script =
        dir.write("root/vpn/script/OnConnect.sh", "#!/bin/sh\necho \"OnConnect.sh $(pwd)\" >> " + marks + "\n");
    ASSERT_EQ(0, chmod(script.c_str(), 0700));

    ASSERT_TRUE(startAgentThroughATunnel());

    const CliRun run = runCli({"disconnect"}, env);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (4): Disconnected\n")) << run.out;
    // Once, in the script directory, although the session information came
    // twice (pushed and asked for).
    EXPECT_EQ("OnConnect.sh " + scriptDir() + "\n", readFile(marks));
}

// A connect script still running when the run ends holds nothing of the
// front end: whoever reads the run's output (out=$(quillon-cli ...), a pipe)
// sees its end when the run ends, not when the script does, and the script
// is in a session of its own, away from the front end's terminal and Ctrl-C.
TEST_F(QuillonCliHosts, AScriptLeftRunningDoesNotHoldTheRunsOutput)
{
    dir.write("root/vpn/profile/corp.xml", kCorpProfile);
    const std::string noted = dir.path() + "/script-pid";
    const std::string go = dir.path() + "/go";
    const std::string script = dir.write(
        "root/vpn/script/OnConnect.sh", "#!/bin/sh\necho to-the-caller\necho to-the-caller >&2\necho $$ > " + noted +
                                            ".tmp && mv " + noted + ".tmp " + noted + "\nwhile [ ! -e " + go +
                                            " ]; do sleep 0.05; done\n");
    ASSERT_EQ(0, chmod(script.c_str(), 0700));
    ASSERT_TRUE(startAgentThroughATunnel());

    const CliRun run = runCli({"disconnect"}, env);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(std::string::npos, run.out.find("to-the-caller")) << run.out;
    EXPECT_EQ(std::string::npos, run.err.find("to-the-caller")) << run.err;
    // The script ran, and still runs now that the run's output has ended.
    const std::string pidText = readFile(noted);
    ASSERT_FALSE(pidText.empty());
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    EXPECT_EQ(0, kill(pid, 0));
    EXPECT_EQ(pid, getsid(pid));
    EXPECT_NE(getpgrp(), getpgid(pid));
    std::ofstream(go).put('\n');
}

}  // namespace
