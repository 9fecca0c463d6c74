// The statistics requests of the public interface against agent-sim: the
// agent's statistics reach the application only between startStats and
// stopStats, an export writes what was received last, and the requests of an
// application that is not attached are refused with their warning.
#include "Api/ClientIfc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "Api/VPNStats.h"
#include "PublicClientFixture.h"

using namespace publicclient;

namespace {

class App : public SeenApp {
public:
    ~App() override { detach(); }

protected:
    void StatsCB(VPNStats& stats) override { add("stats " + stats.getStatValue(VPNStats::BytesSent)); }
};

class ClientIfcStatisticsTest : public PublicClientTest {};

TEST_F(ClientIfcStatisticsTest, RequestsBeforeAttachAreRefused)
{
    App app;
    app.startStats();
    app.stopStats();
    app.resetStats();
    EXPECT_EQ(3u, loggedCount("Called when API service not ready."));
}

TEST_F(ClientIfcStatisticsTest, DeliveredOnlyWhileAskedForAndExported)
{
    // Statistics come with the first state, again after a pause (asked
    // for by then), and once more after a second pause (no longer asked
    // for); a notice marks the end.
    startAgentWith({"--scenario", root.write("scenario.json", R"({
        "state": {"state": "connected", "netEnv": 32},
        "sessionInfo": {"beforeFirstState": true, "sgAddr": "127.0.0.1", "sgHostName": "vpn.example"},
        "statistics": {"beforeFirstState": true, "counters": [{"code": 34013189, "value": 500}]},
        "afterFirstState": [
            {"kind": "statistics", "pauseMs": 1500},
            {"kind": "statistics", "pauseMs": 1500},
            {"kind": "userMessage", "userMessageType": 1, "text": "second"}]})")});
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil("state 1 Connected"));
    app.startStats();
    ASSERT_TRUE(app.pumpUntil("stats 500"));
    app.stopStats();
    ASSERT_TRUE(app.pumpUntil("notice 0 second"));
    for (int i = 0; i < 20; ++i) {
        app.ProcessEvents();
    }
    // Only the statistics sent while asked for: neither those that came
    // with the first state nor those after stopStats.
    const std::vector<std::string> seen = app.seen();
    EXPECT_EQ(1, std::count(seen.begin(), seen.end(), "stats 500"));

    const std::string path = root.path() + "/export.txt";
    app.exportStats(path);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("500")) << text.str();
    EXPECT_TRUE(logged("Export statistics request successful."));
}

}  // namespace
