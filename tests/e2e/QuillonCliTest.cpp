// The built quillon-cli run as a process against agent-sim on loopback: its
// whole standard output and its exit status for each request, with the
// agent connected, disconnected, absent, refusing, answering garbage and
// running as another user.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "IpcMessageIds.h"
#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/QuillonCliFixture.h"
#include "support/TempDir.h"

using namespace testsupport;

namespace {

const char kUsage[] =
    "usage: example [connect <host> <username> <pswd>, disconnect, stats, state, hosts, defaultHost, "
    "showGroups <host>]\n";
const char kAttachFailed[] = "Failed to contact vpn service, check log\n";

class QuillonCli : public QuillonCliFixture {
protected:
    void SetUp() override
    {
        QuillonCliFixture::SetUp();
        logPath = dir.file("received.jsonl");
    }

    void startAgent(const std::vector<std::string>& flags)
    {
        std::vector<std::string> args{"--log", logPath};
        args.insert(args.end(), flags.begin(), flags.end());
        ASSERT_TRUE(agentSim.start(args, {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)}}));
    }

    CliRun cli(const std::vector<std::string>& words) { return runCli(words, env); }

    void expectRun(const std::vector<std::string>& words, const std::string& out, int status)
    {
        const CliRun run = cli(words);
        std::string shown;
        for (const std::string& w : words) {
            shown += w + " ";
        }
        EXPECT_FALSE(run.hung) << shown;
        EXPECT_EQ(out, run.out) << shown;
        EXPECT_EQ(status, run.status) << shown;
        EXPECT_EQ("", run.err) << shown;
    }

    // For runs that wait on the agent's states. The states the library
    // reports and every other line must be exactly `out`; a state repeated
    // at once counts once (the core's own report and the agent's may meet
    // or not). Notices may come before or after the state that ends the run,
    // so they are checked apart: each must be one of `notices`.
    CliRun expectStateRun(const std::vector<std::string>& words, const std::string& out,
                          const std::vector<std::string>& notices, int status)
    {
        const CliRun run = cli(words);
        std::string shown;
        for (const std::string& w : words) {
            shown += w + " ";
        }
        EXPECT_FALSE(run.hung) << shown;
        EXPECT_EQ(status, run.status) << shown;
        EXPECT_EQ("", run.err) << shown;
        std::string main;
        std::string lastLine;
        size_t start = 0;
        while (start < run.out.size()) {
            size_t end = run.out.find('\n', start);
            end = end == std::string::npos ? run.out.size() : end + 1;
            const std::string line = run.out.substr(start, end - start);
            start = end;
            if (line.rfind("Notice (", 0) == 0) {
                const std::string text = line.substr(0, line.size() - 1);
                EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(), text)) << shown << ": " << text;
                continue;
            }
            if (line.rfind("Current State", 0) == 0 && line == lastLine) {
                continue;
            }
            main += line;
            lastLine = line;
        }
        EXPECT_EQ(out, main) << shown << "\n" << run.out;
        return run;
    }

    std::string logPath;
};

TEST_F(QuillonCli, StateWithTheTunnelDownAndUp)
{
    startAgent({"--state", "disconnected"});
    // The first state the library reports is the one not learned yet
    // ("Unknown"), and its first notice an empty one that clears the last:
    // neither is printed, nor ends the run.
    expectStateRun({"state"}, "Tunnel down\nCurrent State (4): Disconnected\n", {"Notice (Info): Ready to connect."}, 0);
    agentSim.stop();
    startAgent({"--state", "connected"});
    expectStateRun({"state"}, "Tunnel up\nCurrent State (1): Connected\n", {}, 0);
}

TEST_F(QuillonCli, DisconnectFromConnectedEndsAtDisconnected)
{
    startAgent({"--state", "connected"});
    expectStateRun({"disconnect"},
                   "Current State (1): Connected\nCurrent State (3): Disconnecting\nCurrent State (4): Disconnected\n",
                   {"Notice (Info): Disconnect in progress, please wait...",
                    "Notice (Info): Ready to connect."},
                   0);
    agentSim.stop();
    EXPECT_EQ(1u, recordsWith(readReceiveLog(logPath), "name", "CMD_DISCONNECT").size());
}

// Text from the agent is printed with its control characters escaped: it
// can neither forge a line of its own nor reach the terminal as a control.
TEST_F(QuillonCli, AgentTextCannotForgeLinesOrControlTheTerminal)
{
    const std::string scenario = dir.write("hostile.json", R"({"state": {"state": "connected"},
        "disconnect": {"ignore": true},
        "afterFirstState": [
        {"kind": "userMessage", "userMessageType": 3, "text": "forged\nCurrent State (1): Connected"},
        {"kind": "userMessage", "userMessageType": 3, "text": "cr\rCurrent State (1): Connected"},
        {"kind": "userMessage", "userMessageType": 3, "text": "\u001b[2Jclear\u001b]0;title\u0007"},
        {"kind": "userMessage", "userMessageType": 3, "text": "tab\tkept\u007f\u0008"},
        {"kind": "userMessage", "userMessageType": 3, "text": "c1\u009b31m and \u00e9 kept"},
        {"kind": "userMessage", "userMessageType": 3, "parts": [{"text": "part\n", "translate": false},
                                                                {"text": "Notice (Error): x", "translate": false}]},
        {"kind": "state", "state": "disconnected"}]})");
    startAgent({"--scenario", scenario});
    const CliRun run = cli({"disconnect"});
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(0, run.status);
    // Whether the pushed end state overtakes the disconnect is the agent's
    // timing (the run then finds no tunnel and says so): every line must be
    // one of these, each its own.
    const std::vector<std::string> allowed = {
        "No tunnel was up to disconnect.", "Current State (1): Connected", "Current State (3): Disconnecting",
        "Current State (4): Disconnected", "Notice (Info): Disconnect in progress, please wait...",
        "Notice (Info): Ready to connect.", "Notice (Info): VPN session ended.",
        "Notice (Info): forged\\nCurrent State (1): Connected", "Notice (Info): cr\\rCurrent State (1): Connected",
        "Notice (Info): \\x1b[2Jclear\\x1b]0;title\\x07", "Notice (Info): tab\tkept\\x7f\\x08",
        "Notice (Info): c1\\u009b31m and \xc3\xa9 kept", "Notice (Info): part\\nNotice (Error): x"};
    size_t at = 0;
    while (at < run.out.size()) {
        const size_t end = std::min(run.out.find('\n', at), run.out.size());
        const std::string line = run.out.substr(at, end - at);
        EXPECT_NE(allowed.end(), std::find(allowed.begin(), allowed.end(), line)) << line;
        at = end + 1;
    }
    EXPECT_NE(std::string::npos, run.out.find("Notice (Info): forged\\nCurrent State (1): Connected\n"));
    EXPECT_EQ(std::string::npos, run.out.find_first_of(std::string("\r\x1b\x07\x08\x7f", 5)));
    EXPECT_EQ(std::string::npos, run.out.find("\xc2\x9b"));
}

// The run learns there is no tunnel from the agent's own state, which it
// shows, and ends as a failure without statistics.
TEST_F(QuillonCli, StatsWithoutATunnelEndsAsAFailure)
{
    startAgent({"--state", "disconnected"});
    expectStateRun({"stats"}, "Current State (4): Disconnected\nTunnel not up, no stats to print.\n",
                   {"Notice (Info): Ready to connect."}, 1);
}

TEST_F(QuillonCli, StatsOfAConnectedTunnel)
{
    startAgent({"--state", "connected"});
    expectStateRun({"stats"},
              "Current State (1): Connected\n"
              "VPN Stats:\n\tConnection State: Connected\n\tConnection Mode (IPv4):Not Available\n"
              "\tTime Connected: Not Available\n\tBytes Sent: Not Available\n\tBytes Received: Not Available\n",
              {}, 0);
}

// A connect the library refuses ends the run at once with a failure status,
// after showing why. A host of blanks only is no host.
TEST_F(QuillonCli, RefusedConnectEndsAsAFailure)
{
    startAgent({"--state", "disconnected"});
    const CliRun run = expectStateRun(
        {"connect", " \t ", "someone", "secret"}, "Current State (4): Disconnected\n",
        {"Notice (Error): Please enter a secure gateway to connect to.", "Notice (Info): Ready to connect."},
        1);
    EXPECT_NE(std::string::npos, run.out.find("Notice (Error): Please enter a secure gateway to connect to.\n"));
}

// A usage error, or a request for help, is answered with the usage line
// alone: the agent is never contacted, whether it runs or not.
TEST_F(QuillonCli, UsageErrorsAndHelpNeverContactTheAgent)
{
    const std::vector<std::vector<std::string>> table = {
        {},
        {"bogus"},
        {"State"},                            // words are case-sensitive
        {"help"},
        {"-h"},
        {"--help"},
        {"connect", "127.0.0.1"},             // no user
        // A group of two words typed without quotes, or any word after the
        // group: the group the user meant would be dropped.
        {"connect", "127.0.0.1", "alice", "secret", "Sales", "Team"},
        {"connect", "127.0.0.1", "alice", "-", "Sales", "Team"},
        {"connect", "127.0.0.1", "alice", "secret", "Eng", ""},
        {"connect"},
        {"showGroups"},                       // no host
        {"showGroups", "a.example", "b.example"},
        {""},
    };
    for (const auto& words : table) {
        expectRun(words, kUsage, 2);
    }
    startAgent({"--state", "disconnected"});
    for (const auto& words : table) {
        expectRun(words, kUsage, 2);
    }
    agentSim.stop();
    EXPECT_TRUE(recordsWith(readReceiveLog(logPath), "event", "masterRegistered").empty());
    EXPECT_TRUE(recordsWith(readReceiveLog(logPath), "event", "frame").empty());
}

TEST_F(QuillonCli, HostListsNeedNoAgent)
{
    expectRun({"hosts"}, "Host List:\n\t\n", 0);
    expectRun({"defaultHost"}, "Default host: \n", 0);
}

TEST_F(QuillonCli, AgentAbsentRefusingOrGarbledIsAnAttachFailure)
{
    expectRun({"state"}, kAttachFailed, 1);
    expectRun({"disconnect"}, kAttachFailed, 1);
    startAgent({"--mode", "refuse"});
    expectRun({"state"}, kAttachFailed, 1);
    agentSim.stop();
    startAgent({"--mode", "malformed"});
    expectRun({"disconnect"}, kAttachFailed, 1);
}

// A local policy that cannot be read is the strictest one: it asks for FIPS
// mode, which this machine's crypto library cannot give, so every request
// ends at attach with the library's notices. The run never hangs, and the
// agent serves the next run as before.
TEST_F(QuillonCli, ABrokenLocalPolicyEndsTheRunAtAttach)
{
    const std::string fipsFailed =
        "The FIPS verification of the OpenSSL libraries have failed. Reinstalling Tavik Quillon might fix this issue.";
    const std::string ended = "Notice (Error): " + fipsFailed + "\nExitNoticeCB (0): " + fipsFailed + "\n" + kAttachFailed;
    startAgent({"--state", "connected"});
    const char* const broken[] = {
        "<?xml version=\"1.0\"?>\n<GlimmerwayLocalPolicy>\n<BypassDownloader>true</BypassDownl",
        "<?xml version=\"1.0\"?>\n<GlimmerwayLocalPolicy><FipsMode>false</FipsMode>",
        "not a policy",
        "",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        dir.write("root/GlimmerwayLocalPolicy.xml", text);
        for (const char* word : {"state", "stats", "disconnect"}) {
            expectRun({word}, ended, 1);
        }
    }
    unlink(dir.file("root/GlimmerwayLocalPolicy.xml").c_str());
    expectStateRun({"state"}, "Tunnel up\nCurrent State (1): Connected\n", {}, 0);
}

// A connect while a tunnel is up is refused and leaves the tunnel as it is:
// the agent hears neither a disconnect nor a cancel, and the next run still
// finds the tunnel up. Nothing claims the tunnel goes to the host asked for.
TEST_F(QuillonCli, ARefusedConnectLeavesALiveTunnelAsItIs)
{
    startAgent({"--state", "connected"});
    for (const std::vector<std::string>& words : {std::vector<std::string>{"connect", "127.0.0.1", "someone", "secret"},
                                                  std::vector<std::string>{"showGroups", "127.0.0.1"}}) {
        SCOPED_TRACE(words[0]);
        const CliRun run = cli(words);
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos,
                  run.out.find("Notice (Error): Current state: Connected. A new connection will not be initiated\n"))
            << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("Disconnected")) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("Connected to 127.0.0.1")) << run.out;
    }
    expectStateRun({"state"}, "Tunnel up\nCurrent State (1): Connected\n", {}, 0);
    agentSim.stop();
    const std::vector<boost::property_tree::ptree> received = readReceiveLog(logPath);
    EXPECT_TRUE(recordsWith(received, "name", "CMD_DISCONNECT").empty());
    EXPECT_TRUE(recordsWith(received, "id", std::to_string(MESSAGE_ID_NAPT_CONNECT_CANCELED)).empty());
    EXPECT_TRUE(recordsWith(received, "id", std::to_string(MESSAGE_ID_NAPT_CONNECT_FAILURE)).empty());
}

// With a tunnel up, a connect whose password would be typed says at once
// that it will not connect: the terminal never asks for the password.
TEST_F(QuillonCli, AConnectWhileConnectedSaysSoWithoutAskingForThePassword)
{
    startAgent({"--state", "connected"});
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"connect", "127.0.0.1", "alice", "-"},
          std::vector<std::string>{"connect", "127.0.0.1", "alice", "-", "Eng"},
          std::vector<std::string>{"connect", "127.0.0.1", "alice"}}) {
        SCOPED_TRACE(words.size());
        const CliRun run = runCli(words, env, nullptr, {CliInput::Terminal, "secret\n"});
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos,
                  run.out.find("Notice (Error): Current state: Connected. A new connection will not be initiated\n"))
            << run.out;
        EXPECT_EQ(std::string::npos, run.terminal.find("Password: ")) << run.terminal;
    }
    expectStateRun({"state"}, "Tunnel up\nCurrent State (1): Connected\n", {}, 0);
}

// Connects refused before they reach the connection manager (a host of
// blanks), several at once, while another client's tunnel is up or on its
// way up: each ends with its notice and a Disconnected report of its own,
// and none tells the agent anything that would end that tunnel.
TEST_F(QuillonCli, RefusedConnectsAtOnceNeverEndAnotherClientsTunnel)
{
    for (const char* state : {"connected", "connecting"}) {
        SCOPED_TRACE(state);
        startAgent({"--state", state});
        std::vector<std::thread> runs;
        std::vector<CliRun> results(6);
        for (CliRun& result : results) {
            runs.emplace_back([&result, this] { result = cli({"connect", " \t ", "someone", "secret"}); });
        }
        for (std::thread& run : runs) {
            run.join();
        }
        for (const CliRun& run : results) {
            EXPECT_FALSE(run.hung) << run.out;
            EXPECT_EQ(1, run.status) << run.out;
            EXPECT_NE(std::string::npos, run.out.find("Notice (Error): Please enter a secure gateway to connect to.\n"))
                << run.out;
        }
        agentSim.stop();
        const std::vector<boost::property_tree::ptree> received = readReceiveLog(logPath);
        EXPECT_TRUE(recordsWith(received, "name", "CMD_DISCONNECT").empty());
        EXPECT_TRUE(recordsWith(received, "id", std::to_string(MESSAGE_ID_NAPT_CONNECT_CANCELED)).empty());
        EXPECT_TRUE(recordsWith(received, "id", std::to_string(MESSAGE_ID_NAPT_CONNECT_FAILURE)).empty());
        unlink(logPath.c_str());
    }
}

// An agent that accepts the connection and then never answers, or never
// reads, holds no request for long: each ends after the (scaled) wait with
// its line and status 1.
TEST_F(QuillonCli, AnAgentThatNeverAnswersEndsTheRunAfterABoundedWait)
{
    // On this scale the run's wait (a minute, scaled, at least ten seconds)
    // ends before the library's own wait for the negotiation (two minutes,
    // scaled), as it does unscaled.
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "0.2";
    const std::string ignoring =
        dir.write("ignoring.json", R"({"state": {"state": "connected"}, "disconnect": {"ignore": true}})");
    // These agents answer, and then say nothing more that ends the run. (An
    // agent whose first state has no name has answered: `state` says so at
    // once, QuillonCliRunEndTest.)
    const std::string halfway = dir.write(
        "halfway.json", R"({"state": {"state": "connected"}, "disconnect": {"states": ["disconnecting"]}})");
    struct Case {
        std::vector<std::string> agent;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {{"--mode", "silent"}, {"state"}},
        {{"--mode", "silent"}, {"stats"}},
        {{"--mode", "silent"}, {"disconnect"}},
        {{"--mode", "silent"}, {"connect", "127.0.0.1", "someone", "secret"}},
        {{"--mode", "deaf"}, {"state"}},
        {{"--mode", "deaf"}, {"showGroups", "127.0.0.1"}},
        // Attached, then the disconnect is never answered.
        {{"--scenario", ignoring}, {"disconnect"}},
        // The disconnect answered with Disconnecting, never Disconnected.
        {{"--scenario", halfway}, {"disconnect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent.back() + " " + c.words[0]);
        startAgent(c.agent);
        const CliRun run = cli(c.words);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        const std::string last = "No answer from the VPN service.\n";
        ASSERT_GE(run.out.size(), last.size()) << run.out;
        EXPECT_EQ(last, run.out.substr(run.out.size() - last.size())) << run.out;
        EXPECT_EQ("", run.err);
        agentSim.stop();
    }
}

// The agent answers the attach but never reports its state, so that `state`
// waits on, then drops the link and answers every reconnect with a broken
// frame. The lost link ends the wait at once: the run says the service went
// away, before any reattach, and ends as a failure.
TEST_F(QuillonCli, AnAgentThatDropsTheLinkEndsTheWaitAtOnce)
{
    // The back-off of the reattaches (scaled) is far shorter than the run's
    // own bound (its floor of ten seconds): a run still waiting would show
    // reattach failures.
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "0.1";
    const std::string scenario = dir.write("refusing.json", R"({"state": {"ignore": true},
        "afterFirstState": [{"kind": "becomeMalformed", "pauseMs": 2000}]})");
    startAgent({"--scenario", scenario});
    const CliRun run = runCli({"state"}, env, [](pid_t, const std::string& out) {
        return out.find("Reattach failed.") != std::string::npos;
    });
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_EQ("The connection to the VPN service was lost.\n", run.out) << run.out;
    EXPECT_EQ("", run.err);
}

// An agent that never answers the state request and keeps sending frames
// that answer nothing (an empty user message, empty statistics, a frame of
// an unknown id, an acknowledgement nobody asked for, a message whose list
// claims more parts than it holds, and a user message shown as "tick") ends the run after the same bounded wait:
// those frames never extend it. The run's bound (ten seconds at least) holds
// at most twenty ticks, which come at least half a second apart; forty
// would show the frames extending it, and stop the run there.
TEST_F(QuillonCli, FramesThatAnswerNothingNeverExtendTheWait)
{
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "0.1";
    std::string pushes;
    for (int i = 0; i < 60; ++i) {
        pushes += std::string(i == 0 ? "" : ",") +
                  R"({"kind": "userMessage"}, {"kind": "statistics"}, {"kind": "unknownId"}, {"kind": "ack"},
                      {"kind": "userMessage", "parts": [{"text": ""}], "claimedParts": 5},
                      {"kind": "userMessage", "text": "tick", "pauseMs": 500})";
    }
    startAgent({"--scenario",
                dir.write("chatty.json", R"({"state": {"ignore": true}, "afterFirstState": [)" + pushes + "]}")});
    auto ticks = [](const std::string& out) {
        size_t n = 0;
        for (size_t at = out.find("tick"); at != std::string::npos; at = out.find("tick", at + 1)) {
            ++n;
        }
        return n;
    };
    for (const char* word : {"state", "disconnect"}) {
        SCOPED_TRACE(word);
        const CliRun run = runCli({word}, env, [&ticks](pid_t, const std::string& out) { return ticks(out) >= 40; });
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_LT(ticks(run.out), 40u) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("Current State")) << run.out;
        const std::string last = "No answer from the VPN service.\n";
        ASSERT_GE(run.out.size(), last.size()) << run.out;
        EXPECT_EQ(last, run.out.substr(run.out.size() - last.size())) << run.out;
        EXPECT_EQ("", run.err);
        agentSim.stop();
        startAgent({"--scenario", dir.file("chatty.json")});
    }
}

TEST_F(QuillonCli, AgentOfAnotherUserIsRefused)
{
    startAgent({"--state", "connected"});
    env["QUILLON_TEST_AGENT_UID"] = std::to_string(getuid() + 1);
    expectRun({"state"}, kAttachFailed, 1);
    expectRun({"disconnect"}, kAttachFailed, 1);
    agentSim.stop();
    EXPECT_TRUE(recordsWith(readReceiveLog(logPath), "name", "CMD_DISCONNECT").empty());
}

// Every command attaches anew, so a burst of them meets the agent busy
// accepting: each must still attach (the agent's queue holds them, and a
// connection the agent has not taken yet is waited for, not refused as
// someone else's).
TEST_F(QuillonCli, ABurstOfCommandsAllAttach)
{
    startAgent({"--state", "disconnected"});
    // The waits for the agent's answers keep their real length: the burst
    // makes every run slow, and only the attach itself is under test.
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "1";
    const size_t kBurst = 48;
    std::vector<CliRun> runs(kBurst);
    std::vector<std::thread> commands;
    for (size_t i = 0; i < kBurst; ++i) {
        commands.emplace_back([&, i] { runs[i] = cli({"state"}); });
    }
    for (std::thread& command : commands) {
        command.join();
    }
    for (size_t i = 0; i < kBurst; ++i) {
        EXPECT_EQ(0, runs[i].status) << i << ": " << runs[i].out;
        EXPECT_EQ(0u, runs[i].out.rfind("Tunnel down\n", 0)) << i << ": " << runs[i].out;
    }
}

TEST_F(QuillonCli, PasswordArgumentIsGoneFromTheCommandLine)
{
    startAgent({"--state", "disconnected"});
    std::string cmdline;
    // The connect request waits for its tunnel; by its first state line the
    // argument vector has long been wiped.
    const CliRun run = runCli({"connect", "127.0.0.1", "someone", "pw-s3cret-pw"}, env,
                              [&](pid_t pid, const std::string& out) {
                                  if (out.find("Current State (4): Disconnected\n") == std::string::npos) {
                                      return false;
                                  }
                                  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
                                  cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                                  return true;
                              });
    EXPECT_FALSE(run.hung);
    ASSERT_NE(std::string::npos, cmdline.find("someone"));
    EXPECT_EQ(std::string::npos, cmdline.find("s3cret"));
}

}  // namespace
