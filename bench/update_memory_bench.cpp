// Memory of a long-lived client: one application on the public interface,
// attached to agent-sim, receives 10,000 updates (state changes, session
// information and statistics, in turn) and asks for the statistics all the
// while. Resident memory is read after 1,000 updates and after all of them;
// the growth between the two must stay under 64 KiB. The floor is the
// client's own memory after the first 1,000, measured in the same run.
//
//   update_memory_bench AGENT_SIM [UPDATES]
//
// Uses the optimised build; it has no test seams, so agent-sim listens on the
// agent port 29754, which must be free, and the client accepts it only when
// this runs as root.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <thread>

#include "Api/ClientIfc.h"
#include "Api/VPNStats.h"

namespace {

// Both markers travel through the scenario as user messages and come back as notices, where
// NoticeCB looks for them as substrings. Neither may contain the other, and since message() pastes
// them into JSON unescaped, they must hold no quotes or backslashes.
const char kCheckpoint[] = "memory checkpoint";
const char kDone[] = "memory done";
const unsigned int kCheckpointAt = 1000;
const long kGrowthLimitKiB = 64;

// Scans for the VmRSS line of procfs, which the kernel gives in kB; strtol skips the blanks after
// the six-character label and stops at the unit. Without such a line the result is -1, the same
// value App uses for a reading not yet taken.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

class App : public ClientIfc {
public:
    // Negative means the marker has not arrived; main() polls rssAtEnd for this and checks both
    // before it computes the growth.
    std::atomic<long> rssAtCheckpoint{-1};
    std::atomic<long> rssAtEnd{-1};
    // The two counters only feed the printed report and do not affect the exit code.
    std::atomic<unsigned long> statsSeen{0};
    std::atomic<unsigned long> statesSeen{0};

protected:
    void StatsCB(VPNStats&) override { ++statsSeen; }
    void StateCB(VPNState, VPNSubState, std::string) override { ++statesSeen; }
    void BannerCB(const std::string&) override {}
    // Memory is read inside the callback, at the point in the stream where the marker is
    // delivered, so the reading does not wait for the polling loop in main().
    void NoticeCB(const std::string& notice, MessageType, bool) override
    {
        if (notice.find(kCheckpoint) != std::string::npos) {
            rssAtCheckpoint = residentKiB();
        } else if (notice.find(kDone) != std::string::npos) {
            rssAtEnd = residentKiB();
        }
    }
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo&) override {}
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
    // The event model: callbacks arrive on this thread through ProcessEvents.
    void EventAvailable() override {}
};

// Cycles through four messages by index. Reconnecting and connected follow each other, so each
// state message differs from the one before it; 10,000 updates make 5,000 state messages and 2,500
// of each other kind.
std::string push(unsigned int i)
{
    switch (i % 4) {
    case 0:
        return R"({"kind": "state", "state": "reconnecting", "netEnv": 32})";
    case 1:
        return R"({"kind": "state", "state": "connected", "netEnv": 32})";
    case 2:
        return R"({"kind": "sessionInfo"})";
    default:
        return R"({"kind": "statistics"})";
    }
}

std::string message(const char* text)
{
    return std::string(R"({"kind": "userMessage", "userMessageType": 1, "text": ")") + text + "\"}";
}

std::string scenario(unsigned int updates)
{
    std::ostringstream out;
    out << R"({"state": {"state": "connected", "netEnv": 32, "netCtrl": 2,
        "tunnels": [{"protocol": 9, "cipher": 64, "compression": 0}]},
      "sessionInfo": {"clientIPv4Addr": "10.8.0.2", "sgAddr": "127.0.0.1", "sgHostName": "vpn.example",
        "secureRoutes": ["10.0.0.0/8", "172.16.0.0/12"], "nonsecureRoutes": ["192.168.0.0/16"]},
      "statistics": {"counters": [{"code": 34013189, "value": 500}, {"code": 34013190, "value": 700},
        {"code": 17235989, "value": 3661}]},
      "afterFirstState": [)";
    for (unsigned int i = 0; i < updates; ++i) {
        // Tested before the push and with i counting from 0, so the marker follows updates 0 to
        // 999, exactly 1,000 of them. With 1,000 updates or fewer, i never gets here and no
        // checkpoint is written.
        if (i == kCheckpointAt) {
            out << message(kCheckpoint) << ",\n";
        }
        // The trailing comma is valid JSON only because the done marker always follows as the last
        // element.
        out << push(i) << ",\n";
    }
    out << message(kDone) << "]}";
    return out.str();
}

// agent-sim with the scenario, once it listens; 0 when it did not start.
pid_t startAgentSim(const std::string& program, const std::string& scenarioPath, const std::string& outPath)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's stdout goes to a file, which the parent polls below for the word that shows
        // the agent is listening.
        FILE* out = std::freopen(outPath.c_str(), "w", stdout);
        (void)out;
        execl(program.c_str(), program.c_str(), "--log", "/dev/null", "--scenario", scenarioPath.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent by fork.
        _exit(127);
    }
    // Up to 200 rounds of 50 ms, about 10 seconds. A failed fork gives -1, which skips the loop
    // and returns 0.
    for (int i = 0; i < 200 && pid > 0; ++i) {
        std::ifstream in(outPath);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("listening") != std::string::npos) {
            return pid;
        }
        int status = 0;
        // WNOHANG keeps the poll from blocking; a match means the child has already ended, and
        // this call reaps it.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: update_memory_bench AGENT_SIM [UPDATES]\n");
        return 2;
    }
    if (getuid() != 0) {
        std::fprintf(stderr, "run as root: the client accepts only an agent running as root\n");
        return 2;
    }
    const unsigned int updates = argc > 2 ? static_cast<unsigned int>(std::strtoul(argv[2], nullptr, 10)) : 10000;
    // Text that is not a number parses as 0 and is refused here too. The smallest accepted count
    // is 1,001, the first for which scenario() writes the checkpoint.
    if (updates <= kCheckpointAt) {
        std::fprintf(stderr, "more than %u updates are needed\n", kCheckpointAt);
        return 2;
    }
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char dirTemplate[] = "/tmp/update-memory-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string scenarioPath = dir + "/scenario.json";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the agent starts.
    std::ofstream(scenarioPath) << scenario(updates);
    const pid_t sim = startAgentSim(argv[1], scenarioPath, dir + "/agent-sim.out");
    if (sim == 0) {
        std::fprintf(stderr, "agent-sim did not start (is the agent port 29754 in use?)\n");
        return 1;
    }

    int rc = 1;
    {
        // The inner block destroys the client before the agent is stopped below.
        App app;
        if (!app.attach(ClientType_CLI, true, true)) {
            std::fprintf(stderr, "attach failed\n");
        } else {
            app.startStats();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            // Ends at the done marker or after five minutes; the steady clock keeps wall-clock
            // changes from moving the deadline. Callbacks run inside ProcessEvents, so without
            // that call neither reading would ever be set.
            while (app.rssAtEnd < 0 && std::chrono::steady_clock::now() < giveUp) {
                app.ProcessEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const long first = app.rssAtCheckpoint;
            const long last = app.rssAtEnd;
            if (first < 0 || last < 0) {
                std::fprintf(stderr, "the updates did not all arrive\n");
            } else {
                const long growth = last - first;
                std::printf("resident memory after %u updates: %ld KiB; after %u: %ld KiB\n", kCheckpointAt, first,
                            updates, last);
                std::printf("growth %ld KiB (limit %ld KiB); ratio %.3f; %lu statistics and %lu state callbacks\n",
                            growth, kGrowthLimitKiB, static_cast<double>(last) / static_cast<double>(first),
                            app.statsSeen.load(), app.statesSeen.load());
                // Growth of exactly 64 KiB fails, while a shrinking, negative value passes.
                rc = growth < kGrowthLimitKiB ? 0 : 1;
            }
            app.detach();
        }
    }
    // The agent is stopped and reaped before its files are removed, and both files go before
    // rmdir, which needs an empty directory.
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    std::remove(scenarioPath.c_str());
    std::remove((dir + "/agent-sim.out").c_str());
    rmdir(dir.c_str());
    return rc;
}
