// A first request that cannot carry the group address the user gave is
// refused where it is made, and the user is told which field: nothing of it
// reaches the gateway, and the run fails with the notice that names the
// field. (The single-sign-on poll's refusal is pinned in ConnectMgrSsoTest:
// no answer the command line gives reaches that poll.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/QuillonCliFixture.h"

using namespace testsupport;

namespace {

std::string refusalOf(const std::string& field)
{
    return "Notice (Error): The value of \"" + field +
           "\" holds a character that cannot be sent to the secure gateway.";
}

class QuillonCliRefusedRequest : public QuillonCliFixture {
protected:
    QuillonCliRefusedRequest() : QuillonCliFixture("Refused Request CA") {}

    bool startAgent()
    {
        return startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                  "startParameters": {"states": [0, 1]}})");
    }

    // The config-auth documents of that type the gateway received.
    size_t received(const std::string& type) const
    {
        size_t n = 0;
        for (const auto& request : gateway.requests()) {
            n += request.get<std::string>("body", "").find("type=\"" + type + "\"") != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

// The address's path is the group the first request asks for: a byte that is
// no UTF-8 in it refuses that request before it is sent.
TEST_F(QuillonCliRefusedRequest, AGroupAddressTheFirstRequestCannotCarryIsRefusedWithItsField)
{
    const struct {
        const char* what;
        const char* path;
    } rows[] = {
        {"a Latin-1 byte", "/Sal\xe9s"},
        {"a UTF-8 character cut short", "/Sales\xe2\x82"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(startAgent());
        GatewayScenario scenario;
        scenario.auth("groups", {"Sales"}).auth("user", "alice").auth("password", "secret");
        ASSERT_TRUE(startGatewayWith(scenario.path("/", aggAuthAnswer()).set("default", aggAuthAnswer())));
        const CliRun run = runCli({"connect", host() + row.path, "alice", "secret"}, env);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(refusalOf("group URL"))) << run.out;
        EXPECT_EQ(0u, received("init")) << run.out;
        EXPECT_EQ(0u, received("auth-reply")) << run.out;
        gateway.stop();
        agentSim.stop();
    }
}

}  // namespace
