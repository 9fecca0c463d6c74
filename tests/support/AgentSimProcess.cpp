#include "support/AgentSimProcess.h"

#include "JsonPropertyTree.h"
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/TimeoutScale.h"

extern char** environ;

namespace testsupport {

namespace pt = boost::property_tree;

ReservedLoopbackPort::ReservedLoopbackPort()
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address still has port 0 here, so bind lets the kernel choose a free port and
    // getsockname reads back which one it was. If a step fails, m_port stays 0 and the destructor
    // closes whatever socket was opened.
    if (m_fd < 0 || setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    m_port = ntohs(address.sin_port);
}

ReservedLoopbackPort::~ReservedLoopbackPort()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

pid_t spawnWithStdoutPipe(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, int* stdoutFd)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }

    // Everything the child needs is built before the fork.
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An inherited variable that env also names is left out, so the child sees one value for
        // it: with A=1 inherited and A=2 in env, only A=2 is passed.
        if (env.count(text.substr(0, text.find('='))) == 0) {
            envStrings.push_back(text);
        }
    }
    for (const auto& entry : env) {
        envStrings.push_back(entry.first + "=" + entry.second);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Pointers are taken only now that envStrings is complete; a later push_back could move the
    // strings and leave envp dangling.
    for (std::string& entry : envStrings) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        // The copy made by dup2 does not carry close-on-exec, so standard output survives the
        // execve while both original pipe ends close.
        dup2(pipeFds[1], STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. The pipe then closes without a line, which start() sees
        // as end of file.
        _exit(127);
    }
    // While the parent held this write end, reading the pipe would never reach end of file.
    close(pipeFds[1]);
    *stdoutFd = pipeFds[0];
    return pid;
}

void drainAndClose(int& fd, std::string& out)
{
    if (fd < 0) {
        return;
    }
    char buffer[256];
    ssize_t got;
    // Blocks until no process holds the write end any more, so the child has to be stopped before
    // this is called.
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    fd = -1;
}

std::string AgentSimProcess::executable() { return std::string(VPN_BINARY_DIR) + "/tools/agent-sim/agent-sim"; }

AgentSimProcess::~AgentSimProcess() { stop(); }

bool AgentSimProcess::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                            unsigned int readyTimeoutMs)
{
    if (running()) {
        return false;
    }
    // A restarted stand-in is ready only once it says so itself.
    m_output.clear();
    m_pid = spawnWithStdoutPipe(executable(), args, env, &m_stdout);
    if (m_pid < 0) {
        return false;
    }

    // Ready when the listening line has been printed.
    const std::string ready = "agent-sim listening on 127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + Patience(readyTimeoutMs);
    // The line may arrive in pieces: output shorter than the ready text compares unequal, and the
    // loop reads on.
    while (m_output.compare(0, ready.size(), ready) != 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p = {m_stdout, POLLIN, 0};
        // The time left is worked out anew on each pass, so output that trickles in does not
        // extend the deadline.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            stop();
            return false;
        }
        char buffer[256];
        const ssize_t got = read(m_stdout, buffer, sizeof buffer);
        if (got <= 0) {
            stop();
            return false;
        }
        m_output.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

AgentSimProcess::Exit stopChild(pid_t pid, unsigned int waitMs)
{
    AgentSimProcess::Exit result;
    if (pid <= 0) {
        return result;
    }
    kill(pid, SIGTERM);
    int status = 0;
    pid_t reaped = 0;
    const auto deadline = std::chrono::steady_clock::now() + Patience(waitMs);
    // With WNOHANG, 0 means the child still runs; its pid or -1 ends the wait.
    while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reaped == 0) {
        result.forced = true;
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this wait may block; it is repeated only when a signal
        // interrupts it.
        while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    if (reaped == pid) {
        if (WIFEXITED(status)) {
            result.exited = true;
            result.code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.killed = true;
            result.code = WTERMSIG(status);
        }
    }
    return result;
}

AgentSimProcess::Exit AgentSimProcess::stop(unsigned int waitMs)
{
    Exit result = stopChild(m_pid, waitMs);
    // With the pid reset, another stop(), such as the destructor's, gets a default Exit and
    // signals nothing.
    m_pid = -1;
    drainAndClose(m_stdout, m_output);
    return result;
}

std::vector<pt::ptree> readReceiveLog(const std::string& path)
{
    std::vector<pt::ptree> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        pt::ptree record;
        std::istringstream text(line);
        try {
            pt::read_json(text, record);
        } catch (const std::exception&) {
            // Drops whatever was filled in before the error; the empty record keeps its place, so
            // positions still match the lines of the file.
            record.clear();
        }
        records.push_back(record);
    }
    return records;
}

std::vector<pt::ptree> recordsWith(const std::vector<pt::ptree>& records, const std::string& field,
                                   const std::string& value)
{
    std::vector<pt::ptree> out;
    for (const pt::ptree& record : records) {
        // With '/' as the separator a dot is part of the key: "a.b" names one key, while "a/b"
        // looks up b inside a. A missing field reads as empty text.
        if (record.get<std::string>(pt::ptree::path_type(field, '/'), "") == value) {
            out.push_back(record);
        }
    }
    return out;
}

}  // namespace testsupport
