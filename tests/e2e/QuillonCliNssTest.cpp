// Commands that need no certificate store never load NSS, even with an NSS
// database in the user's home: the dynamic loader's own record of what it
// loaded (LD_DEBUG=files) names no NSS library for `hosts` or `state`.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/CliProcess.h"
#include "support/NssDatabase.h"
#include "support/AgentSimProcess.h"
#include "support/TempDir.h"

using namespace testsupport;

namespace {

TEST(QuillonCliNss, StateAndHostsNeverLoadNss)
{
    TempDir dir;
    NssDatabase db(dir.path() + "/home/.tavik/certificates/nssdb");
    // No agent: its port is held so that nothing else listens there either.
    const ReservedLoopbackPort agentPort;
    std::map<std::string, std::string> env = cliEnv(agentPort.port(), dir.path());
    env["LD_DEBUG"] = "files";
    for (const char* word : {"hosts", "state"}) {
        SCOPED_TRACE(word);
        const CliRun run = runCli({word}, env);
        EXPECT_FALSE(run.hung);
        // The record is there (so its silence about NSS means something).
        EXPECT_NE(std::string::npos, run.err.find("file=")) << run.err.substr(0, 200);
        EXPECT_EQ(std::string::npos, run.err.find("libnss3.so"));
        EXPECT_EQ(std::string::npos, run.err.find("libsmime3.so"));
    }
}

}  // namespace
