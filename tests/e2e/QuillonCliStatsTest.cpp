// `quillon-cli stats` run as a process against agent-sim playing a connected
// tunnel whose session information and counters arrive before the first state
// answer: the printed statistics block, byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/TempDir.h"

extern char** environ;

using namespace testsupport;

namespace {

struct CliRun {
    std::string out;
    int status = -1;  // exit status; -1 when it did not exit normally
    bool hung = false;
};

// Runs quillon-cli with one word and the variables added to the
// environment; a run that outlasts the (scaled) limit is killed as hung.
CliRun runCli(const std::string& word, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> envText;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (env.count(text.substr(0, text.find('='))) == 0) {
            envText.push_back(text);
        }
    }
    for (const auto& kv : env) {
        envText.push_back(kv.first + "=" + kv.second);
    }
    std::string path = std::string(VPN_BINARY_DIR) + "/vpn/Api/apiDoc/examples/CLI/quillon-cli";
    std::string arg = word;
    char* argv[] = {&path[0], &arg[0], nullptr};
    std::vector<char*> envp;
    for (std::string& e : envText) {
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);

    CliRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(out[1], 1);
        dup2(devNull, 2);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    const uint64_t limitMs = TestSeams::ScaledMs(120000);
    uint64_t waitedMs = 0;
    for (;;) {
        pollfd fd = {out[0], POLLIN, 0};
        const int ready = poll(&fd, 1, 100);
        if (ready == 0) {
            waitedMs += 100;
            if (waitedMs >= limitMs) {
                kill(pid, SIGKILL);
                run.hung = true;
                break;
            }
            continue;
        }
        if (ready < 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (!run.hung && WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
    }
    return run;
}

// The block from "VPN Stats:" to the end of the output.
std::string statsBlock(const std::string& out)
{
    const size_t start = out.find("VPN Stats:");
    return start == std::string::npos ? std::string() : out.substr(start);
}

}  // namespace

TEST(QuillonCliStats, ConnectedTunnelWithSessionInformationAndCounters)
{
    TempDir dir;
    const uint16_t port = freeLoopbackPort();
    const std::string logPath = dir.file("received.jsonl");
    AgentSimProcess agentSim;
    ASSERT_TRUE(agentSim.start({"--log", logPath, "--scenario",
                                std::string(VPN_SOURCE_DIR) + "/tools/agent-sim/scenarios/connected-stats.json"},
                               {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)}}));

    const CliRun run = runCli("stats", {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)},
                                        {"QUILLON_TEST_AGENT_UID", std::to_string(getuid())},
                                        {"QUILLON_TEST_TIMEOUT_SCALE", "0.05"},
                                        {"QUILLON_TEST_HOME", dir.path() + "/home"},
                                        {"QUILLON_TEST_INSTALL_ROOT", dir.path() + "/root"}});
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(0, run.status);

    // The scenario's values through their labels: the IPv4 tunnelling mode 1,
    // 90061 seconds connected, the aggregated data counters (not the sums of
    // the per-tunnel ones) and the second of two tunnels, the active one:
    // cipher 50, TLS 1.2, deflate.
    const char kExpected[] =
        "VPN Stats:\n"
        "\tConnection State: Connected\n"
        "\tConnection Mode (IPv4):Split Include\n"
        "\tTime Connected: 01:01:01:01\n"
        "\tBytes Sent: 123456\n"
        "\tBytes Received: 654321\n"
        "\tProtocol Cipher: ECDHE_RSA_AES256_GCM_SHA384\n"
        "\tProtocol: TLSv1.2\n"
        "\tProtocol Compression: Deflate\n";
    EXPECT_EQ(kExpected, statsBlock(run.out)) << run.out;
    agentSim.stop();

    // The agent sent both before answering the state request.
    const auto records = readReceiveLog(logPath);
    std::vector<std::string> sent;
    for (const auto& record : records) {
        if (record.get<std::string>("event", "") == "sent") {
            sent.push_back(record.get<std::string>("target", ""));
        }
    }
    const auto position = [&sent](const std::string& what) {
        for (size_t i = 0; i < sent.size(); ++i) {
            if (sent[i] == what) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    ASSERT_LE(0, position("sessionInfo"));
    EXPECT_LT(position("sessionInfo"), position("statistics"));
    EXPECT_LT(position("statistics"), position("stateAnswer"));
}
