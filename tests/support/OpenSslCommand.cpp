/*
 * Runs a program to its end with pipes on its standard streams, and returns its exit status and
 * output. runOpenssl only fills in the program name. The parent writes the input, closes that
 * pipe, reads to end of file and then reaps the child.
 */
#include "support/OpenSslCommand.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

CommandResult runOpenssl(const std::vector<std::string>& args, const std::string& input)
{
    return runProgram("openssl", args, input);
}

CommandResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input)
{
    CommandResult result;
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(&name[0]);
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The dup2 copies lack the close-on-exec flag, so the program inherits just these three.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execvp(name.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    // While the parent held this end open, the read loop below would never see end of file.
    close(out[1]);
    if (!input.empty()) {
        const ssize_t ignored = write(in[1], input.data(), input.size());
        (void)ignored;
    }
    close(in[1]);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace testsupport
