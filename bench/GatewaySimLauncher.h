#pragma once
// Starts the gateway-sim of the same build tree for a benchmark: the
// simulator prints its listening address on its first line, from which the
// port is read, and is ended with SIGTERM when the benchmark is done with it.
#include <csignal>
#include <cstdlib>
#include <limits.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace benchsim {

// The port the simulator listens on (0 when it did not start); `pid` is set
// once it was forked.
inline int startGatewaySim(const std::string& scenario, const std::string& log, pid_t& pid)
{
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return 0;
    }
    // bench/<program> -> tools/gateway-sim/gateway-sim in the same build tree.
    std::string program = self;
    program = program.substr(0, program.rfind('/'));
    program = program.substr(0, program.rfind('/')) + "/tools/gateway-sim/gateway-sim";
    int out[2];
    if (pipe(out) != 0) {
        return 0;
    }
    pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), program.c_str(), "--scenario", scenario.c_str(), "--log", log.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    const size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

inline void stopGatewaySim(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace benchsim
