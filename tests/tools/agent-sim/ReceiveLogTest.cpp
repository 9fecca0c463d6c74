// The agent stand-in's receive log matches secrets against the scenario's
// expected ones, the empty secret included, without looking at bytes that
// are not there.
#include <gtest/gtest.h>

#include <memory>

#include "IpcMessageIds.h"
#include "agent-sim/ReceiveLog.h"
#include "support/IpcFrames.h"

namespace {

using testsupport::Bytes;

TEST(ReceiveLog, SecretsOfAnyLengthAreMatchedByIndex)
{
    agentsim::ReceiveLog log;
    log.setExpectedSecrets({"s3cret", ""});
    // Start parameters (id 1, agent-bound): the gateway cookie (type 2) is a
    // secret; an empty one and one equal to the first expected secret.
    struct Case {
        Bytes value;
        const char* matches;
    } cases[] = {
        {{}, "1"},
        {{0}, "1"},
        {{'s', '3', 'c', 'r', 'e', 't', 0}, "0"},
        {{'o', 't', 'h', 'e', 'r'}, "none"},
    };
    for (const Case& c : cases) {
        testsupport::Frame frame = testsupport::received(
            testsupport::ipcFrame(MESSAGE_ID_STARTPARMS, MESSAGE_TYPE_AGENT_BOUND, testsupport::tlv(2, c.value)));
        ASSERT_NE(nullptr, frame);
        const auto attrs = log.decodeAttributes(*frame);
        EXPECT_EQ(c.matches, attrs.get<std::string>("sgCookie.matches", "absent")) << c.value.size();
        EXPECT_EQ(std::to_string(c.value.size()), attrs.get<std::string>("sgCookie.length", "absent"));
    }
}

}  // namespace
