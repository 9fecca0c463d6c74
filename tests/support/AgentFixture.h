#pragma once
// The ground of the agent facade's and the IPC thread's tests: the API
// execution context, a captured log, the agent stand-in on a port of its own
// (the agent seam points the client there, and accepts this test's own user
// as the agent), the long waits scaled down, and a recording client
// interface with a facade over it.
#include <boost/property_tree/ptree.hpp>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Api/AgentIfc.h"
#include "support/AgentSimProcess.h"
#include "support/CaptureLogger.h"
#include "support/RecordingClientHub.h"
#include "support/SocketTestKit.h"
#include "support/TempDir.h"

namespace testsupport {

class AgentFixture : public ::testing::Test {
protected:
    // Every long wait at 1/20 (in a plain build; TimeoutScale fits it to
    // the build) unless a test sets another scale first.
    static constexpr double kTimeoutScale = 0.05;

    void SetUp() override;
    void TearDown() override;

    // Starts agent-sim with the scenario (JSON text, may be empty) and flags.
    void startAgent(const std::string& scenarioJson, const std::vector<std::string>& extra = {});
    void stopAgent();
    // A facade over the recording client; modes are set on the client first.
    AgentIfc& makeAgent();
    // Sets the seams again (scale, as given, and expected agent uid).
    void setSeams(double timeoutScale, uid_t agentUid);

    std::vector<boost::property_tree::ptree> records() const { return readReceiveLog(m_logPath); }
    // Frames the agent received with the message id, in order.
    std::vector<boost::property_tree::ptree> framesWithId(int id) const;
    // Waits until the receive log holds a record with the field's value
    // (the time fitted to the build).
    bool waitForRecord(const std::string& field, const std::string& value, unsigned int timeoutMs = 20000) const;
    bool logged(const std::string& text) const { return store->has(text); }
    size_t loggedCount(const std::string& text) const { return store->count(text); }

    LoopContext context;  // registered only: the IPC thread drives it
    std::shared_ptr<CaptureStore> store = std::make_shared<CaptureStore>();
    std::unique_ptr<CAppLog> log;
    TempDir dir;
    // Held for the whole test, so that no other test's stand-in or client
    // takes the port between its choice and the agent's start.
    ReservedLoopbackPort agentPort;
    uint16_t port = 0;
    RecordingClientHub client;
    std::unique_ptr<AgentIfc> agent;
    AgentSimProcess agentSim;
    std::string m_logPath;
    bool m_started = false;
};

}  // namespace testsupport
