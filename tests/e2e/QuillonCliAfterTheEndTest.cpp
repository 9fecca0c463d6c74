// What the library delivers after a request's end, in the same pass as the
// end, is not the request's: quillon-cli prints none of it and answers none
// of it. Each row holds the run's own thread at its first pass until the
// library has queued the end and then the event that follows it (the agent's
// thread is held meanwhile where the row needs the two in that order), so
// the pass that delivers the end always delivers the later event too.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IpcMessageIds.h"
#include "support/CliProcess.h"
#include "support/PausePoint.h"
#include "support/QuillonCliFixture.h"
#include "support/TimeoutScale.h"

using namespace testsupport;

namespace {

struct Row {
    const char* name;
    std::vector<std::string> words;
    const char* agentState;
    const char* agent;  // agent-sim's scenario
    // Where the agent's thread is held until the run's first pass is held
    // (the request is made then), and where it shows the later event queued.
    // The agent's thread is held once the attach is over, at the terminate
    // notice the agent sends after its first state: held earlier, it would
    // hold the attach too.
    const char* agentHeldAt;
    const char* laterQueuedAt;
    // In this order, the last one the run's end.
    std::vector<std::string> lines;
    // After the end.
    std::vector<std::string> absent;
    int status;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        // The state request ends on the agent's first state; the agent then
        // ends at once, and its exit notice follows the end.
        {"AnExitNoticeAfterTheEnd", {"state"}, "disconnected",
         R"({"afterFirstState": [{"kind": "terminate", "reason": 1, "delayMs": 0}]})",
         "terminate-pending", "exit-notice-queued", {"Tunnel down", "Current State (4): Disconnected"},
         {"ExitNoticeCB", "The VPN service is ending", "Exiting"}, 0},
        // A connect refused at once (a host of blanks) ends before anything
        // is asked; the agent's proxy question that follows is no login. The
        // agent's terminate notice before its first state holds the agent's
        // thread once the attach is over, before it reads or offers the
        // question.
        {"APromptAfterTheEnd", {"connect", "   ", "alice", "secret"}, "disconnected",
         R"({"beforeFirstState": [{"kind": "terminate", "reason": 1, "delayMs": 600000}],
             "afterFirstState": [{"kind": "proxyAuth", "server": "proxy.test", "realm": "corp",
                                  "scheme": "basic"}]})",
         "terminate-pending", "prompt-stored",
         {"Notice (Error): Please enter a secure gateway to connect to."},
         {"User Message", "Exiting"}, 1},
    };
    return table;
}

class QuillonCliAfterTheEnd : public QuillonCliFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(QuillonCliAfterTheEnd, NothingDeliveredAfterTheEndIsShownOrAnswered)
{
    const Row& row = GetParam();
    ASSERT_TRUE(startAgentWith(row.agent, {"--state", row.agentState}));
    std::map<std::string, std::string> runEnv = env;
    runEnv["QUILLON_TEST_PAUSE_DIR"] = dir.path();
    // The attach's own wait for a first state held behind the agent's
    // thread ends soon.
    runEnv["QUILLON_TEST_TIMEOUT_SCALE"] = TimeoutScaleText(0.1);
    PausePoint agentHeld(dir.path(), row.agentHeldAt);
    PausePoint firstPass(dir.path(), "cli-pass");
    std::unique_ptr<PausePoint> laterQueued;
    bool inOnePass = false;
    std::thread holder([&] {
        if (agentHeld.waitReached() && firstPass.waitReached()) {
            // Made now: what the agent's thread queued before is no later
            // event.
            laterQueued = std::make_unique<PausePoint>(dir.path(), row.laterQueuedAt);
            agentHeld.release();
            inOnePass = laterQueued->waitReached();
            laterQueued->release();
        }
        agentHeld.release();
        firstPass.release();
    });
    const CliRun run = runCli(row.words, runEnv);
    holder.join();
    EXPECT_TRUE(inOnePass) << "the later event was never queued while the run was held\n" << run.out;
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(row.status, run.status) << run.out;
    size_t at = 0;
    for (const std::string& line : row.lines) {
        const size_t found = run.out.find(line, at);
        EXPECT_NE(std::string::npos, found) << line << "\n" << run.out;
        if (found != std::string::npos) {
            at = found + line.size();
        }
    }
    for (const std::string& line : row.absent) {
        EXPECT_EQ(std::string::npos, run.out.find(line, at)) << line << "\n" << run.out;
    }
    // Nothing was answered for the user: no proxy credentials went out.
    EXPECT_TRUE(agentFrames(MESSAGE_ID_PROXYAUTH).empty()) << run.out;
}

INSTANTIATE_TEST_SUITE_P(EndedRuns, QuillonCliAfterTheEnd, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
