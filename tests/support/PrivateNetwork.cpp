/*
 * Moves the calling thread into a new network namespace, with loopback up and a veth pair of which
 * qtest0 has an address, and moves it back on destruction. Both happen per thread, so the object
 * must be destroyed on the thread that made it. m_unavailable holds the reason when a step fails.
 */
#include "support/PrivateNetwork.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace testsupport {

namespace {

// Runs ip(8) with these words; "" or what went wrong.
std::string runIp(const std::vector<std::string>& words)
{
    std::vector<std::string> args{"ip"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : args) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return "fork failed";
    }
    if (pid == 0) {
        // Only standard output is dropped; error messages from ip still reach the test's output.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
        }
        // execv returns only when it fails, so the loop goes on to the next path.
        for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
            execv(path, argv.data());
        }
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string text = "ip";
        for (const std::string& word : words) {
            text += " " + word;
        }
        // This is the raw wait status: an exit code of 1 shows as 256.
        return text + " failed (status " + std::to_string(status) + ")";
    }
    return std::string();
}

}  // namespace

PrivateNetwork::PrivateNetwork()
{
    if (geteuid() != 0) {
        m_unavailable = "a network namespace of the test's own needs root";
        return;
    }
    // Opened before unshare, since afterwards this path would name the new namespace.
    m_former = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_former < 0) {
        m_unavailable = std::string("/proc/thread-self/ns/net: ") + std::strerror(errno);
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        m_unavailable = std::string("unshare: ") + std::strerror(errno);
        close(m_former);
        m_former = -1;
        return;
    }
    const std::vector<std::vector<std::string>> steps{
        {"link", "set", "lo", "up"},
        {"link", "add", "qtest0", "type", "veth", "peer", "name", "qtest1"},
        {"addr", "add", "192.0.2.1/24", "dev", "qtest0"},
        {"link", "set", "qtest0", "up"},
        {"link", "set", "qtest1", "up"},
    };
    // Stops at the first failure; m_former stays open, so the destructor still takes the thread
    // back.
    for (const auto& step : steps) {
        m_unavailable = runIp(step);
        if (!m_unavailable.empty()) {
            return;
        }
    }
}

PrivateNetwork::~PrivateNetwork()
{
    if (m_former >= 0) {
        // The namespace goes with the last thread and process in it.
        setns(m_former, CLONE_NEWNET);
        close(m_former);
    }
}

}  // namespace testsupport
