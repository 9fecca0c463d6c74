// The README's by-hand run of both stand-ins and the client, taken from
// README.md as it stands and run with bash: only the build directory and the
// two ports of its first line are this test's own (reserved loopback ports,
// so parallel tests never meet them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/AgentSimProcess.h"
#include "support/TempDir.h"

using namespace testsupport;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The indented block that follows the paragraph starting with the marker,
// without its indentation.
std::string blockAfter(const std::string& markdown, const std::string& marker)
{
    std::istringstream lines(markdown.substr(markdown.find(marker)));
    std::string block;
    bool inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        const bool indented = line.rfind("    ", 0) == 0;
        if (indented) {
            inBlock = true;
            block += line.substr(4) + "\n";
        } else if (inBlock && !line.empty()) {
            break;
        }
    }
    return block;
}

TEST(ReadmeByHand, TheConnectRunAsWrittenEndsConnected)
{
    const std::string readme = readFile(std::string(VPN_SOURCE_DIR) + "/README.md");
    std::string commands = blockAfter(readme, "By hand, from the source tree");
    ASSERT_NE(std::string::npos, commands.find("quillon-cli connect")) << commands;

    ReservedLoopbackPort gatewayPort;
    ReservedLoopbackPort agentPort;
    ASSERT_NE(0, gatewayPort.port());
    ASSERT_NE(0, agentPort.port());
    // The recipe's binaries are the demo's: a new user has built nothing else.
    const std::regex first("^src=\\$PWD bin=\\$PWD/build/demo gw_port=[0-9]+ agent_port=[0-9]+\n");
    ASSERT_TRUE(std::regex_search(commands, first)) << commands;
    commands = std::regex_replace(commands, first,
                                  "src=$PWD bin=" + std::string(VPN_BINARY_DIR) + " gw_port=" +
                                      std::to_string(gatewayPort.port()) +
                                      " agent_port=" + std::to_string(agentPort.port()) + "\n",
                                  std::regex_constants::format_first_only);

    TempDir dir;
    // Should a step fail, the stand-ins the block started end with it.
    const std::string script =
        dir.write("by-hand.sh", "set -e\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n" + commands);
    const std::string output = dir.path() + "/output";
    const std::string command = "cd '" + std::string(VPN_SOURCE_DIR) + "' && bash '" + script + "' > '" + output +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string shown = readFile(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(std::string::npos, shown.find("Current State (1): Connected")) << shown;
    // The block's last line stops the stand-ins; the client's own status is
    // what the reader needs to see.
    EXPECT_NE(std::string::npos, shown.find("quillon-cli exit status: 0\n")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("Login denied.")) << shown;
}

}  // namespace
