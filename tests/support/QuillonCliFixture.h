#pragma once
// The ground of the end-to-end runs of quillon-cli against the stand-ins: a
// temporary directory holding the install root ("root") and home ("home"),
// the run's environment pointing at agent-sim on a loopback port reserved
// for the test, for runs that reach a gateway a test CA the home trusts with
// gateway-sim's certificate issued by it, and both stand-ins, started by the
// test with the scenario it needs.
//
//   class QuillonCliX : public testsupport::QuillonCliFixture {
//   protected:
//       QuillonCliX() : QuillonCliFixture("X Test CA") {}
//   };
//   TEST_F(QuillonCliX, Y) {
//       ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}})"));
//       ASSERT_TRUE(startGatewayWith(GatewayScenario().path("/", aggAuthAnswer())));
//       const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
//   }
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/TrustedGateway.h"
#include "support/TimeoutScale.h"

namespace testsupport {

class QuillonCliFixture : public ::testing::Test {
protected:
    // caName names the test CA (empty: none, for runs that reach no
    // gateway); policyFile, when given, is the install root's local policy
    // that skips the downloader (writeTrustedGateway).
    explicit QuillonCliFixture(std::string caName = std::string(),
                               std::string policyFile = "root/GlimmerwayLocalPolicy.xml")
        : m_caName(std::move(caName)), m_policyFile(std::move(policyFile))
    {
    }

    void SetUp() override
    {
        ASSERT_NE(0, agentPort.port());
        port = agentPort.port();
        env = cliEnv(port, dir.path());
        if (!m_caName.empty()) {
            ca = writeTrustedGateway(dir, m_caName, m_policyFile);
        }
    }

    // agent-sim, disconnected, with scenarioJson as agent.json, logging what
    // it receives to received.jsonl; flags go before the scenario's.
    bool startAgentWith(const std::string& scenarioJson, const std::vector<std::string>& flags = {})
    {
        dir.write("agent.json", scenarioJson);
        std::vector<std::string> args{"--log", dir.file("received.jsonl"), "--state", "disconnected"};
        args.insert(args.end(), flags.begin(), flags.end());
        args.insert(args.end(), {"--scenario", dir.file("agent.json")});
        return agentSim.start(args, {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)}});
    }

    bool startGatewayWith(const GatewayScenario& scenario)
    {
        return gateway.start(dir.path(), "gw", scenario.json());
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(gateway.port()); }

    // The frames of that message id agent-sim received, in order. Asked
    // once the client has ended: what it wrote last may still wait in
    // agent-sim's socket on a busy machine, so the log is read once every
    // client that sent frames has had its reading end (bounded, for a client
    // that is still attached).
    std::vector<boost::property_tree::ptree> agentFrames(int id) const
    {
        std::vector<boost::property_tree::ptree> records = readReceiveLog(dir.file("received.jsonl"));
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Patience(10000);
        while (!everyReadEnded(records) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            records = readReceiveLog(dir.file("received.jsonl"));
        }
        return framesWithId(records, id);
    }

    // Waits (bounded) until agent-sim has logged a frame of that message id:
    // frames go out from the library's IPC thread, which nothing the
    // command line prints waits for, so a run stopped on what it printed
    // waits for this first.
    bool awaitAgentFrame(int id) const
    {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Patience(10000);
        while (framesWithId(readReceiveLog(dir.file("received.jsonl")), id).empty()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TempDir dir;
    // Held for the whole test: runs that stop, kill or restart agent-sim
    // leave the port free in between, and another test could take it.
    ReservedLoopbackPort agentPort;
    uint16_t port = 0;
    std::map<std::string, std::string> env;
    testpki::Identity ca;
    AgentSimProcess agentSim;
    GatewaySimProcess gateway;

private:
    static std::vector<boost::property_tree::ptree> framesWithId(const std::vector<boost::property_tree::ptree>& records,
                                                                 int id)
    {
        std::vector<boost::property_tree::ptree> frames;
        for (const boost::property_tree::ptree& r : records) {
            if (r.get<std::string>("event", "") == "frame" && r.get<std::string>("id", "") == std::to_string(id)) {
                frames.push_back(r);
            }
        }
        return frames;
    }

    static bool everyReadEnded(const std::vector<boost::property_tree::ptree>& records)
    {
        std::set<std::string> sending;
        std::set<std::string> ended;
        for (const boost::property_tree::ptree& r : records) {
            const std::string event = r.get<std::string>("event", "");
            if (event == "frame") {
                sending.insert(r.get<std::string>("client", ""));
            } else if (event == "readEnded") {
                ended.insert(r.get<std::string>("client", ""));
            }
        }
        return std::includes(ended.begin(), ended.end(), sending.begin(), sending.end());
    }

    std::string m_caName;
    std::string m_policyFile;
};

}  // namespace testsupport
