#pragma once
// Runs the `openssl` command with an argument vector (no shell) and an
// optional standard input, for checks of our output that do not go through
// our own code.
#include <string>
#include <vector>

namespace testsupport {

struct CommandResult {
    int exitStatus = -1;  // -1 when the program did not exit normally
    std::string output;   // standard output and standard error
};

CommandResult runOpenssl(const std::vector<std::string>& args, const std::string& input = std::string());
// The same for any program found on PATH.
CommandResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = std::string());

}  // namespace testsupport
