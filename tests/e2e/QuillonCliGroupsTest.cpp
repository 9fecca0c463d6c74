// quillon-cli against agent-sim and gateway-sim, both on loopback: listing
// the groups of a real aggregate-auth exchange, and a gateway that never
// answers. The gateway's certificate comes from a certificate authority made
// at run time and trusted through the CA directory of the test's home.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "IpcMessageIds.h"
#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/QuillonCliFixture.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/TrustedGateway.h"

using namespace testsupport;
using boost::property_tree::ptree;

namespace {

class QuillonCliGroups : public QuillonCliFixture {
protected:
    QuillonCliGroups() : QuillonCliFixture("Groups Test CA", "") {}

    void SetUp() override
    {
        QuillonCliFixture::SetUp();
        ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}})"));
    }

    // Offers the groups "Engineering" and "Sales & Support"; rootAnswer
    // answers "/".
    bool startGateway(const Json& rootAnswer)
    {
        return startGatewayWith(
            GatewayScenario().auth("groups", {"Engineering", "Sales & Support"}).path("/", rootAnswer));
    }
};

TEST_F(QuillonCliGroups, ShowGroupsPrintsTheGroupsOfTheGatewaysForm)
{
    ASSERT_TRUE(startGateway(aggAuthAnswer()));
    const CliRun run = runCli({"showGroups", host()}, env);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Group List: \n\tEngineering\n\tSales & Support\n")) << run.out;

    // One init, nothing submitted.
    const std::vector<ptree> requests = gateway.requests();
    ASSERT_EQ(1u, requests.size());
    ptree init;
    std::istringstream body(requests[0].get<std::string>("body", ""));
    boost::property_tree::read_xml(body, init);
    EXPECT_EQ("init", init.get<std::string>("config-auth.<xmlattr>.type", ""));
    EXPECT_EQ("", init.get<std::string>("config-auth.group-select", ""));
    EXPECT_NE(std::string::npos, init.get<std::string>("config-auth.group-access", "").find(host()));
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
}

// Every attempt that fails ends a showGroups run, with its notice and
// status 1, as it ends a connect.
TEST_F(QuillonCliGroups, AFailedAttemptEndsTheRunWithItsNotice)
{
    const testpki::Identity stranger = testpki::makeCa("Stranger CA");
    const testpki::Identity leaf = testpki::issue(stranger, testpki::LeafOptions{});
    dir.write("stranger.pem", leaf.certPem());
    dir.write("stranger.key", leaf.keyPem());
    struct Case {
        const char* what;
        const char* scenario;  // gateway-sim's; empty: no gateway at all
        const char* notice;
    };
    const Case cases[] = {
        {"connection refused", "", "Notice ("},
        {"404", R"({"tls": {"cert": "server.pem", "key": "server.key"},
                    "paths": {"/": {"status": 404, "body": "gone", "content_type": "text/html"}}})",
         "Notice ("},
        {"malformed XML", R"({"tls": {"cert": "server.pem", "key": "server.key"},
                              "paths": {"/": {"action": "malformed_xml", "headers": {"X-Aggregate-Auth": "1"}}}})",
         "Notice (Error): Connection attempt has failed."},
        {"untrusted certificate", R"({"tls": {"cert": "stranger.pem", "key": "stranger.key"},
                                      "auth": {"groups": ["Engineering"]},
                                      "paths": {"/": {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}}})",
         "Notice (Error): Untrusted VPN server(127.0.0.1) encountered."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Refused unless a simulator takes its place: held bound, not listening.
        const ReservedLoopbackPort closed;
        std::string target = "127.0.0.1:" + std::to_string(closed.port());
        GatewaySimProcess gw;
        if (*c.scenario != '\0') {
            ASSERT_TRUE(gw.start(dir.path(), "gw-fail", c.scenario));
            target = "127.0.0.1:" + std::to_string(gw.port());
        }
        const CliRun run = runCli({"showGroups", target}, env);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(c.notice)) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("Group List")) << run.out;
    }
}

// A gateway that closes every connection without a reply: the repeats stop
// after a fixed number of exchanges and the agent hears of one failure.
TEST_F(QuillonCliGroups, AGatewayThatNeverAnswersEndsTheAttemptWithOneFailure)
{
    ASSERT_TRUE(startGateway(Json::object({{"action", "empty"}})));
    // The command-line client waits for a connecting state that a failed
    // attempt never reaches: the run is stopped once the failure is shown
    // and the agent has heard of it.
    const CliRun run = runCli({"connect", host(), "user", "password"}, env, [this](pid_t, const std::string& out) {
        // Disconnected once at attach, once more when the attempt ended (the
        // state may be delivered before or after the notice).
        const std::string state = "Current State (4): Disconnected";
        const size_t once = out.find(state);
        if (out.find("Notice (Warn): Connection attempt has failed.") == std::string::npos ||
            once == std::string::npos || out.find(state, once + 1) == std::string::npos) {
            return false;
        }
        // Stopped either way; the count below tells whether the frame came.
        awaitAgentFrame(MESSAGE_ID_NAPT_CONNECT_FAILURE);
        return true;
    });
    EXPECT_FALSE(run.hung) << run.out;
    const std::string failed = "Connection attempt has failed.";
    const size_t first = run.out.find(failed);
    ASSERT_NE(std::string::npos, first) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find(failed, first + 1)) << run.out;
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size());
    // Each exchange sends the first request at most twice (one retry of
    // an empty reply to a POST).
    EXPECT_LE(gateway.requests().size(), 2u * 10u);
    EXPECT_GE(gateway.requests().size(), 2u);
}

}  // namespace
