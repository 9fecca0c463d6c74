#pragma once
// The built quillon-cli run as a child process: its whole standard output
// and error and its exit status.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct CliRun {
    std::string out;
    std::string err;
    std::string terminal;  // what the terminal showed (CliInput::Terminal)
    int status = -1;    // exit status; -1 when it did not exit normally
    bool hung = false;  // killed after the limit
};

// Standard input of a run: empty (/dev/null), a text through a pipe, or a
// terminal of its own (a pseudo-terminal that is the run's controlling
// terminal) on which the text is typed once the run shows "Password: " on
// it.
struct CliInput {
    enum Kind { None, Text, Terminal };
    Kind kind = None;
    std::string text;
};

std::string cliPath();

// The argument and environment vectors for execve of quillon-cli: the words
// after the program's path, and this process's environment with the
// variables in env set (replacing any of the same name). The pointers point
// into the object itself, so it is neither copied nor moved.
class CliCommandLine {
public:
    CliCommandLine(const std::vector<std::string>& words, const std::map<std::string, std::string>& env);
    CliCommandLine(const CliCommandLine&) = delete;
    CliCommandLine& operator=(const CliCommandLine&) = delete;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> argText_;
    std::vector<std::string> envText_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// The variables that point a run at an agent on the loopback port, as the
// current user, with short timeouts, and with its home and install root
// below root (as "<root>/home" and "<root>/root").
std::map<std::string, std::string> cliEnv(uint16_t agentPort, const std::string& root);

// Runs quillon-cli with the words and the variables added to the
// environment. A run that does not end within the (scaled) limit is killed
// and reported as hung. watch, when given, sees the output so far once as the
// run starts (empty) and after each read; when it answers true the run is
// stopped there (not counted as hung).
CliRun runCli(const std::vector<std::string>& words, const std::map<std::string, std::string>& env,
              const std::function<bool(pid_t, const std::string&)>& watch = nullptr,
              const CliInput& input = CliInput());

}  // namespace testsupport
