// A stop signal while `quillon-cli disconnect` waits for the tunnel to go
// down. Once the agent has taken the command the tunnel goes down whatever
// the run does, so the stop cancels nothing: the run says it waits, waits for
// the agent's own report within its bound, and ends as that report says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

#include "IpcMessageIds.h"
#include "support/CliProcess.h"
#include "support/PausePoint.h"
#include "support/QuillonCliFixture.h"
#include "support/TimeoutScale.h"

using namespace testsupport;

namespace {

const char kDisconnecting[] = "Disconnecting";
const char kWaiting[] = "Waiting for the VPN service to report the tunnel down.";
const char kCancelled[] = "The request was cancelled.";

class QuillonCliDisconnectStop : public QuillonCliFixture {
protected:
    // Runs `disconnect` and stops it with SIGINT once it printed the
    // Disconnecting state (and, when held, the agent's Disconnected is held
    // at the library's door); the held report goes on once the run said it
    // waits. The run's output and status.
    CliRun runStopped(bool holdDisconnected)
    {
        std::map<std::string, std::string> runEnv = env;
        runEnv["QUILLON_TEST_PAUSE_DIR"] = dir.path();
        std::unique_ptr<PausePoint> point;
        if (holdDisconnected) {
            point = std::make_unique<PausePoint>(dir.path(), "agent-disconnected-received");
        }
        std::mutex outLock;
        std::string outSoFar;
        auto printed = [&](const char* line) {
            std::lock_guard<std::mutex> guard(outLock);
            return outSoFar.find(line) != std::string::npos;
        };
        std::atomic<bool> stopped{false};
        std::thread holder;
        if (point != nullptr) {
            holder = std::thread([&] {
                if (point->waitReached()) {
                    const auto giveUp = std::chrono::steady_clock::now() + Patience(30000);
                    while (!printed(kWaiting) && !printed(kCancelled) && std::chrono::steady_clock::now() < giveUp) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                }
                point->release();
            });
        }
        const CliRun run = runCli({"disconnect"}, runEnv, [&](pid_t pid, const std::string& out) {
            {
                std::lock_guard<std::mutex> guard(outLock);
                outSoFar = out;
            }
            // Held: the stop comes while the agent's Disconnected waits at
            // the door, so the run cannot have ended on it.
            const bool ready = out.find(kDisconnecting) != std::string::npos;
            if (ready && !stopped.exchange(true)) {
                kill(pid, SIGINT);
            }
            return false;
        });
        if (holder.joinable()) {
            holder.join();
        }
        return run;
    }
};

TEST_F(QuillonCliDisconnectStop, AStopAfterTheAgentTookTheCommandWaitsForItsReport)
{
    ASSERT_TRUE(startAgentWith("{}", {"--state", "connected"}));
    const CliRun run = runStopped(true);
    SCOPED_TRACE(run.out + run.err);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(0, run.status);
    const size_t waiting = run.out.find(kWaiting);
    ASSERT_NE(std::string::npos, waiting);
    EXPECT_NE(std::string::npos, run.out.find("Disconnected", waiting));
    EXPECT_EQ(std::string::npos, run.out.find(kCancelled));
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_CMD_DISCONNECT).size());
}

// An agent that never reports the tunnel down holds the run no longer than
// any other silence, and the run says so.
TEST_F(QuillonCliDisconnectStop, AStopBesideAnAgentThatNeverReportsEndsWithinTheBound)
{
    ASSERT_TRUE(startAgentWith(R"({"disconnect": {"states": ["disconnecting"]}})", {"--state", "connected"}));
    const CliRun run = runStopped(false);
    SCOPED_TRACE(run.out + run.err);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(1, run.status);
    const size_t waiting = run.out.find(kWaiting);
    ASSERT_NE(std::string::npos, waiting);
    EXPECT_NE(std::string::npos, run.out.find("No answer from the VPN service.", waiting));
    EXPECT_EQ(std::string::npos, run.out.find(kCancelled));
}

}  // namespace
