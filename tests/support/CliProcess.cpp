/*
 * Runs the command line client once, from fork to reaping, and collects what it prints. The
 * command line and environment are built first, then the pipes and, if asked for, a
 * pseudo-terminal for the child's input. One poll loop gathers both outputs, types the answer at
 * the password prompt and lets the caller's watch end the run early. The loop ends when both
 * outputs are closed, the watch says stop or the time limit is reached; the child is then reaped
 * and its exit status recorded.
 */
#include "support/CliProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSeams.h"
#include "support/UnreportedEnd.h"

extern char** environ;

namespace testsupport {

std::string cliPath() { return std::string(VPN_BINARY_DIR) + "/vpn/Api/apiDoc/examples/CLI/quillon-cli"; }

std::map<std::string, std::string> cliEnv(uint16_t agentPort, const std::string& root)
{
    return {{"QUILLON_TEST_AGENT_PORT", std::to_string(agentPort)},
            {"QUILLON_TEST_AGENT_UID", std::to_string(getuid())},
            {"QUILLON_TEST_TIMEOUT_SCALE", "0.05"},
            {"QUILLON_TEST_HOME", root + "/home"},
            {"QUILLON_TEST_INSTALL_ROOT", root + "/root"}};
}

CliCommandLine::CliCommandLine(const std::vector<std::string>& words, const std::map<std::string, std::string>& env)
{
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Variables that env sets are not inherited as well, so no name appears twice with two
        // values.
        if (env.count(name) == 0) {
            envText_.push_back(text);
        }
    }
    for (const auto& kv : env) {
        envText_.push_back(kv.first + "=" + kv.second);
    }
    argText_.push_back(cliPath());
    argText_.insert(argText_.end(), words.begin(), words.end());
    // argv_ and envp_ point into the stored strings, so each list of texts is complete before its
    // pointers are taken.
    for (std::string& a : argText_) {
        argv_.push_back(&a[0]);
    }
    argv_.push_back(nullptr);
    for (std::string& e : envText_) {
        envp_.push_back(&e[0]);
    }
    envp_.push_back(nullptr);
}

CliRun runCli(const std::vector<std::string>& words, const std::map<std::string, std::string>& env,
              const std::function<bool(pid_t, const std::string&)>& watch, const CliInput& input)
{
    // Built before the fork, so the child has no memory to allocate between fork and execve.
    const CliCommandLine line(words, env);

    CliRun run;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    int inPipe[2] = {-1, -1};
    int terminal = -1;
    std::string terminalName;
    if (input.kind == CliInput::Text && pipe2(inPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    if (input.kind == CliInput::Terminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || ptsname(terminal) == nullptr) {
            ADD_FAILURE() << "no pseudo-terminal";
            return run;
        }
        // ptsname returns a pointer to storage that a later call may overwrite, so the name is
        // copied.
        terminalName = ptsname(terminal);
        // Non-blocking, so that the reading loop after the child's end stops when nothing is left
        // instead of waiting for more.
        fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (input.kind == CliInput::Terminal) {
            setsid();  // the terminal opened next becomes the controlling one
            const int slave = open(terminalName.c_str(), O_RDWR);
            dup2(slave, 0);
        } else if (input.kind == CliInput::Text) {
            dup2(inPipe[0], 0);
        } else {
            const int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, 0);
        }
        // The pipe ends are close-on-exec, but the copies dup2 makes are not, so the program keeps
        // just descriptors 1 and 2 of them.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execve(line.argv()[0], line.argv(), line.envp());
        _exit(127);
    }
    // The parent's write ends must go, or the loop below would never see end of file on either
    // output.
    close(outPipe[1]);
    close(errPipe[1]);
    if (input.kind == CliInput::Text) {
        close(inPipe[0]);
        // Small texts only: the pipe takes them whole.
        if (write(inPipe[1], input.text.data(), input.text.size()) != static_cast<ssize_t>(input.text.size())) {
            ADD_FAILURE() << "standard input not written";
        }
        // Closing the write end gives the program end of input once it has read the text.
        close(inPipe[1]);
    }
    bool typed = false;
    // The watch learns the run's process before any output: a run held
    // before it prints anything can still be signalled.
    if (watch && watch(pid, run.out)) {
        // The loop below still runs after this kill and ends when the dead child's pipes close;
        // hung stays false.
        kill(pid, SIGKILL);
    }

    const uint64_t limitMs = TestSeams::ScaledMs(120000);
    uint64_t waitedMs = 0;
    bool outOpen = true;
    bool errOpen = true;
    while ((outOpen || errOpen) && !run.hung) {
        // poll skips a negative descriptor, so a closed output or an unused terminal keeps its
        // slot and the indexes stay fixed.
        pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                         {errOpen ? errPipe[0] : -1, POLLIN, 0},
                         {terminal, POLLIN, 0}};
        const int ready = poll(fds, 3, 100);
        if (ready == 0) {
            // Only polls that time out are counted, so the limit is on silence added up over the
            // run, not on its length: a limit of 6000 is reached after sixty silent polls.
            waitedMs += 100;
            if (waitedMs >= limitMs) {
                kill(pid, SIGKILL);
                run.hung = true;
            }
            continue;
        }
        if (ready < 0) {
            continue;  // interrupted
        }
        if (terminal >= 0 && (fds[2].revents & POLLIN) != 0) {
            char shown[256];
            const ssize_t n = read(terminal, shown, sizeof shown);
            if (n > 0) {
                run.terminal.append(shown, static_cast<size_t>(n));
            }
            // The prompt is shown on the terminal, never in the output.
            if (!typed && run.terminal.find("Password: ") != std::string::npos) {
                typed = true;
                if (write(terminal, input.text.data(), input.text.size()) != static_cast<ssize_t>(input.text.size())) {
                    ADD_FAILURE() << "nothing typed";
                }
            }
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writer has gone may report POLLHUP without POLLIN; it has to be read
            // all the same, since the 0 that read returns is what marks it closed.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
                // The watch is asked after each piece from either pipe, but it is shown standard
                // output only.
                if (watch && watch(pid, run.out)) {
                    kill(pid, SIGKILL);
                    // Ends the outer loop too; output still in the pipes is not collected.
                    outOpen = errOpen = false;
                    break;
                }
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (terminal >= 0) {
        char shown[256];
        ssize_t n = 0;
        // Picks up what the program showed on the terminal after the last poll.
        while ((n = read(terminal, shown, sizeof shown)) > 0) {
            run.terminal.append(shown, static_cast<size_t>(n));
        }
        close(terminal);
    }
    // After a timeout or a death by signal, status keeps the value CliRun gave it.
    if (!run.hung && WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
    }
    // Every run ends on its request's end as the library reported it: a
    // request let go of unended is a path of the library that forgot to
    // report, whatever the test looks at.
    EXPECT_EQ(std::string::npos, (run.out + run.err).find(kUnreportedEnd)) << run.out << run.err;
    return run;
}

}  // namespace testsupport
