/*
 * Runs tinyproxy as a child process: start() writes a configuration for the reserved port, forks,
 * executes the program and then polls the port until a connection is accepted. m_pid ties start()
 * to stop(): it is above zero only while a child is held, so a second start() needs a stop()
 * first. log() reads the file that the configuration names.
 */
#include "support/TinyProxyProcess.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/AgentSimProcess.h"
#include "support/GatewaySimProcess.h"

namespace testsupport {

namespace {

bool accepts(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

}  // namespace

TinyProxyProcess::~TinyProxyProcess() { stop(); }

bool TinyProxyProcess::start(const std::string& dir, const std::string& user, const std::string& password,
                             unsigned int readyTimeoutMs)
{
    if (m_pid > 0 || port() == 0) {
        return false;
    }
    m_log = dir + "/tinyproxy.log";
    const std::string config = dir + "/tinyproxy.conf";
    {
        // The enclosing block ends the stream's life, so the text is flushed before tinyproxy is
        // started to read it.
        std::ofstream out(config, std::ios::trunc);
        out << "Port " << port() << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
            << "DisableViaHeader Yes\nLogLevel Connect\nLogFile \"" << m_log << "\"\n";
        if (!user.empty()) {
            out << "BasicAuth " << user << " " << password << "\n";
        }
        if (!out) {
            return false;
        }
    }
    std::string program = "/usr/bin/tinyproxy";
    // With -d tinyproxy stays in the foreground, so the forked pid remains the proxy's own, the
    // one stop() must end.
    std::vector<std::string> args{program, "-d", "-c", config};
    // The pointers refer into args, which must stay unchanged until execv. Both are built before
    // the fork, so the child allocates nothing.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv failed. The parent does not look at the exit status: it notices
        // when the deadline passes.
        _exit(127);
    }
    m_pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    while (!accepts(port())) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string TinyProxyProcess::log() const
{
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TinyProxyProcess::stop()
{
    stopChild(m_pid, 5000);
    m_pid = -1;
}

}  // namespace testsupport
