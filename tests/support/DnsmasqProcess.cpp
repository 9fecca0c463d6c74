/*
 * Runs dnsmasq as a child process: start() writes its configuration, forks and then sends it DNS
 * queries until one is answered, stop() ends and reaps it, and queries() counts matching lines in
 * the log it writes. The process id links them: start() refuses to run while it is positive, and
 * stop() does nothing unless it is. The log path outlives stop(), so queries can still be counted
 * afterwards.
 */
#include "support/DnsmasqProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

const char kProgram[] = "/usr/sbin/dnsmasq";

// Whether a query for "ready.probe.test" (hand-made bytes) gets any reply.
bool answers(const std::string& address, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    static const char query[] = "\xbe\xef\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                                "\x05ready\x05probe\x04test\x00\x00\x01\x00\x01";
    bool ok = false;
    // A connected UDP socket receives from this peer only, and can report a refused port as an
    // error instead of waiting out the 200 ms. The size less one leaves out the literal's
    // terminator.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, query, sizeof query - 1, 0) == static_cast<ssize_t>(sizeof query - 1)) {
        pollfd p = {fd, POLLIN, 0};
        char buffer[512];
        // 12 bytes is a bare DNS header, so an error reply such as NXDOMAIN also counts as ready.
        ok = poll(&p, 1, 200) > 0 && recv(fd, buffer, sizeof buffer, 0) >= 12;
    }
    close(fd);
    return ok;
}

}  // namespace

DnsmasqProcess::~DnsmasqProcess() { stop(); }

bool DnsmasqProcess::available() { return access(kProgram, X_OK) == 0; }

bool DnsmasqProcess::start(const std::string& dir, const std::string& address, uint16_t port,
                           const std::vector<std::string>& records, unsigned int readyTimeoutMs)
{
    if (m_pid > 0 || !available()) {
        return false;
    }
    m_address = address;
    // Address and port in the file names keep instances that share a directory apart.
    const std::string tag = address + "-" + std::to_string(port);
    const std::string config = dir + "/dnsmasq-" + tag + ".conf";
    m_log = dir + "/dnsmasq-" + tag + ".log";
    {
        // The inner block closes the file, and so flushes it, before the child is started to read
        // it.
        std::ofstream out(config, std::ios::trunc);
        out << "no-resolv\nno-hosts\nbind-interfaces\nlisten-address=" << address << "\nport=" << port
            << "\nlocal=/test/\npid-file=" << dir << "/dnsmasq-" << tag << ".pid\nlog-facility=" << m_log
            << "\nlog-queries\nuser=" << (geteuid() == 0 ? "root" : "") << "\n";
        for (const std::string& line : records) {
            out << line << "\n";
        }
        if (!out) {
            return false;
        }
    }
    std::string configArg = "--conf-file=" + config;
    // Built before the fork, which leaves the child only plain system calls to make before it
    // becomes dnsmasq.
    char* argv[] = {const_cast<char*>(kProgram), const_cast<char*>("--keep-in-foreground"), &configArg[0], nullptr};
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        // Standard error stays open, so start-up complaints from dnsmasq reach the test's output.
        dup2(devNull, STDOUT_FILENO);
        execv(argv[0], argv);
        // _exit skips the exit handlers and stream buffers the child inherited from the test
        // process.
        _exit(127);
    }
    m_pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    while (!answers(address, port)) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid || std::chrono::steady_clock::now() > deadline) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
            }
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void DnsmasqProcess::stop()
{
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    int status = 0;
    pid_t reaped = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((reaped = waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Zero means the child was still running when the five seconds ran out. SIGKILL can't be
    // ignored, so the blocking wait below ends, and it is repeated if a signal interrupts it.
    if (reaped == 0) {
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
}

size_t DnsmasqProcess::queries(const std::string& name) const
{
    std::ifstream in(m_log);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        // The "] " before the name and " from" after it force a whole-name match: "a.test" does
        // not count "b.a.test". Requiring "query[" leaves out the log's other lines, such as
        // replies.
        if (line.find("query[") != std::string::npos && line.find("] " + name + " from") != std::string::npos) {
            ++n;
        }
    }
    return n;
}

}  // namespace testsupport
