/*
 * A forked child enters new namespaces, runs setUp() and then the body, and sends the resulting
 * text back through a pipe. The parent reads to end of file, reaps the child and returns the text,
 * where an empty string means success. Since the namespaces are entered after the fork, the test
 * process itself stays where it was.
 */
#include "support/NetNamespace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

std::string setUp(const std::string& dir, const NetNamespaceFiles& files)
{
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    // Where the host's root mount is shared, the bind mounts below would spread back to the host
    // without this.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("mount private: ") + std::strerror(errno);
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr = {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        return std::string("lo flags: ") + std::strerror(errno);
    }
    // Loopback starts down in a new network namespace. The current flags were read first so that
    // only IFF_UP is added to them.
    ifr.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
        return std::string("lo up: ") + std::strerror(errno);
    }
    close(fd);
    // Only files and DNS: no resolver service or multicast lookups that
    // could reach outside the namespace.
    const struct {
        std::string content;
        const char* target;
        const char* name;
    } binds[] = {{files.hosts, "/etc/hosts", "ns-hosts"},
                 {files.resolvConf, "/etc/resolv.conf", "ns-resolv.conf"},
                 {"hosts: files dns\n", "/etc/nsswitch.conf", "ns-nsswitch.conf"}};
    for (const auto& b : binds) {
        const std::string source = dir + "/" + b.name;
        if (!writeFile(source, b.content)) {
            return "cannot write " + source;
        }
        // A bind mount needs an existing target, so all three files must already be present under
        // /etc.
        if (mount(source.c_str(), b.target, nullptr, MS_BIND, nullptr) != 0) {
            return std::string("bind ") + b.target + ": " + std::strerror(errno);
        }
    }
    return std::string();
}

}  // namespace

std::string netNamespaceUnavailable()
{
    // Only the user id is checked; a root user lacking the needed capability gets an "unshare:
    // ..." text from setUp() instead.
    if (geteuid() != 0) {
        return "network namespaces need root";
    }
    return std::string();
}

std::string runInNetNamespace(const std::string& dir, const NetNamespaceFiles& files,
                              const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return "fork failed";
    }
    if (pid == 0) {
        close(pipeFds[0]);
        std::string result = setUp(dir, files);
        if (result.empty()) {
            // The body works on a copy of the process, so test failures recorded inside it are
            // lost to the parent; it has to report them in its returned text.
            result = body();
        }
        const char* p = result.data();
        size_t left = result.size();
        while (left > 0) {
            // A write may take only part of the text, so the loop moves on by what was accepted.
            const ssize_t n = write(pipeFds[1], p, left);
            if (n <= 0) {
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        _exit(0);
    }
    // While the parent held a write end, its read loop could not reach end of file.
    close(pipeFds[1]);
    std::string result;
    char buffer[512];
    ssize_t n;
    // Reading comes before waitpid(), since a child with more text than the pipe holds would
    // otherwise block forever.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            result.append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A crash before anything was written would look like success, so the status is appended. It
    // is the raw wait status: exit code 1 shows as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result += " (child ended abnormally, status " + std::to_string(status) + ")";
    }
    return result;
}

}  // namespace testsupport
