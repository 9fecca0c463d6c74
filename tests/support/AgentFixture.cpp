/*
 * Prepares the ground each client test stands on and takes it down again, in an order the steps
 * depend on. SetUp builds the log and reads the reserved port before it sets the seams, because
 * the port and the expected user are passed on through environment variables. A test then starts
 * the agent with a scenario and makes a facade over the recording client. The lookups read the
 * agent's receive log afresh on each call, so they see new frames while the agent still runs.
 */
#include "support/AgentFixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"
#include "TestSeams.h"
#include "support/TimeoutScale.h"

namespace testsupport {

void AgentFixture::setSeams(double timeoutScale, uid_t agentUid)
{
    setenv("QUILLON_TEST_AGENT_PORT", std::to_string(port).c_str(), 1);
    setenv("QUILLON_TEST_AGENT_UID", std::to_string(agentUid).c_str(), 1);
    setenv("QUILLON_TEST_TIMEOUT_SCALE", std::to_string(timeoutScale).c_str(), 1);
    // Comes last, so that the reload finds all three variables set.
    TestSeams::Reload();
}

void AgentFixture::SetUp()
{
    ASSERT_TRUE(context.ok());
    long status = -1;
    log = std::make_unique<CAppLog>(status, "wrb_vpnapi", new CaptureLogger(store));
    port = agentPort.port();
    ASSERT_NE(0, port);
    setSeams(TimeoutScale(kTimeoutScale), getuid());
    m_logPath = dir.path() + "/received.jsonl";
    unsetenv("https_proxy");
}

void AgentFixture::TearDown()
{
    // The facade first: its thread may still be talking to the agent.
    agent.reset();
    stopAgent();
}

void AgentFixture::startAgent(const std::string& scenarioJson, const std::vector<std::string>& extra)
{
    std::vector<std::string> args{"--log", m_logPath};
    if (!scenarioJson.empty()) {
        const std::string path = dir.path() + "/scenario.json";
        std::ofstream(path) << scenarioJson;
        args.push_back("--scenario");
        args.push_back(path);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    // A failed start returns here with m_started still false, which leaves stopAgent() nothing to
    // judge in TearDown.
    ASSERT_TRUE(agentSim.start(args, {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)}})) << agentSim.output();
    m_started = true;
}

void AgentFixture::stopAgent()
{
    // A test may have stopped the agent itself; TearDown's call then ends here instead of failing
    // on a default Exit.
    if (!m_started) {
        return;
    }
    const AgentSimProcess::Exit exit = agentSim.stop();
    m_started = false;
    EXPECT_TRUE(exit.exited && exit.code == 0) << agentSim.output();
}

AgentIfc& AgentFixture::makeAgent()
{
    agent.reset(new AgentIfc(client));
    return *agent;
}

std::vector<boost::property_tree::ptree> AgentFixture::framesWithId(int id) const
{
    std::vector<boost::property_tree::ptree> out;
    for (const auto& record : recordsWith(records(), "event", "frame")) {
        // A record without an id reads as empty text, which no number matches.
        if (record.get<std::string>("id", "") == std::to_string(id)) {
            out.push_back(record);
        }
    }
    return out;
}

bool AgentFixture::waitForRecord(const std::string& field, const std::string& value, unsigned int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + Patience(timeoutMs);
    while (recordsWith(records(), field, value).empty()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
