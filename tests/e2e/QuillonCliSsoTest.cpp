// quillon-cli with a gateway that signs users on in a browser: gateway-sim's
// single-sign-on login form, agent-sim as the agent and a stand-in
// "xdg-open" in the test build's "/usr/bin" (QUILLON_TEST_USR_ROOT) that
// records the address it was asked to open, so no browser runs.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstdlib>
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

const char kLoginTemplate[] = "https://idp.example.test/login?s={session}&again={session}";
const char kGiveUp[] = "Your browser authentication was not completed in the required time. Please try to connect "
                       "again.";
const char kLaunchFailed[] = "Browser required for authentication failed to launch properly. Restart or change "
                             "default browser.";

std::string base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string unbase64(const std::string& text)
{
    std::string out(3 * text.size() / 4 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        return std::string();
    }
    out.resize(static_cast<size_t>(n));
    while (!out.empty() && out.back() == '\0') {
        out.pop_back();  // the padding's bytes
    }
    return out;
}

std::string upperHexSha256(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

class QuillonCliSso : public QuillonCliFixture {
protected:
    QuillonCliSso() : QuillonCliFixture("Sso Test CA") {}

    void SetUp() override
    {
        QuillonCliFixture::SetUp();
        useOpener(0);
        env["QUILLON_TEST_USR_ROOT"] = dir.file("usr");
    }

    // The stand-in opener records its arguments (each on a line) and ends
    // with the given status.
    void useOpener(int exitStatus)
    {
        const std::string record = dir.file("opener.args");
        ::chmod(dir.write("usr/bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record + "'\nexit " +
                                              std::to_string(exitStatus) + "\n")
                    .c_str(),
                0755);
    }

    std::string openerRecord() const
    {
        return ::access(dir.file("opener.args").c_str(), F_OK) == 0 ? TempDir::read(dir.file("opener.args"))
                                                                    : std::string();
    }

    bool startAgent()
    {
        return startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                  "startParameters": {"states": [0, 1]}})");
    }

    // The built-in exchange with its single-sign-on keys.
    bool startGateway(const std::vector<std::pair<std::string, Json>>& sso)
    {
        GatewayScenario scenario;
        scenario.auth("groups", {"Eng"}).auth("server_cert_hash", "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567");
        for (const auto& member : sso) {
            scenario.auth(member.first, member.second);
        }
        return startGatewayWith(scenario.path("/", aggAuthAnswer()));
    }

    // The "auth-poll" documents the gateway received, in order.
    std::vector<ptree> polls() const
    {
        std::vector<ptree> out;
        for (const ptree& r : gateway.requests()) {
            ptree doc;
            std::istringstream body(r.get<std::string>("body", ""));
            try {
                boost::property_tree::read_xml(body, doc);
            } catch (const std::exception&) {
                continue;
            }
            if (doc.get<std::string>("config-auth.<xmlattr>.type", "") == "auth-poll") {
                out.push_back(doc);
            }
        }
        return out;
    }

};

TEST_F(QuillonCliSso, BrowserLoginIsPolledUntilCompleteAndEndsConnected)
{
    // The deadline (120000 ms on the timeout scale) stays far beyond the
    // three polls here.
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "0.5";
    ASSERT_TRUE(startAgent());
    ASSERT_TRUE(startGateway({{"sso_login", kLoginTemplate},
                              {"sso_logout", "https://idp.example.test/logout"},
                              {"sso_hash_algorithms", {"sha256"}},
                              {"sso_pending", 2}}));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (8)")) << "SSOPOLLING reported\n" << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Checking status of browser based authentication...")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;

    // Two "auth-pending" answers, then "complete": three polls, each with
    // the same session and hash. (That a poll waits for its pace is shown by
    // the count of polls before a deadline, below.)
    const std::vector<ptree> sent = polls();
    ASSERT_EQ(3u, sent.size()) << run.out;
    const std::string session = sent[0].get<std::string>("config-auth.auth.sso-session", "");
    const std::string hash = sent[0].get<std::string>("config-auth.auth.sso-session-hash", "");
    for (const ptree& poll : sent) {
        EXPECT_EQ(session, poll.get<std::string>("config-auth.auth.sso-session", ""));
        EXPECT_EQ(hash, poll.get<std::string>("config-auth.auth.sso-session-hash", ""));
        EXPECT_EQ("sha256", poll.get<std::string>("config-auth.auth.sso-hash-method", ""));
    }

    // The session is 64 upper-case hex characters; the hash is the base64 of
    // the upper-case hex SHA-256 of them.
    ASSERT_EQ(88u, session.size());
    const std::string id = unbase64(session);
    ASSERT_EQ(64u, id.size()) << session;
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789ABCDEF")) << id;
    EXPECT_EQ(base64(upperHexSha256(id)), hash);

    // The browser was asked to open the login page with the hash in the
    // first placeholder only.
    std::string expected = kLoginTemplate;
    expected.replace(expected.find("{session}"), 9, hash);
    EXPECT_EQ(expected + "\n", openerRecord());
    EXPECT_EQ(std::string::npos, run.out.find(id)) << "the plain session id is never shown";
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

TEST_F(QuillonCliSso, PollingGivesUpAtTheDeadline)
{
    // On the default scale of these runs the deadline is 6000 ms: the
    // polls 3000 ms apart find it passed after at most two. A poll that did
    // not wait for its pace would reach the gateway many times before it.
    ASSERT_TRUE(startAgent());
    ASSERT_TRUE(startGateway(
        {{"sso_login", kLoginTemplate}, {"sso_hash_algorithms", {"sha256", "sha512"}}, {"sso_pending", 1000}}));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find(kGiveUp)) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Connected")) << run.out;
    const std::vector<ptree> sent = polls();
    EXPECT_GE(sent.size(), 1u) << run.out;
    EXPECT_LE(sent.size(), 2u) << run.out;
    for (const ptree& poll : sent) {
        EXPECT_EQ("sha512", poll.get<std::string>("config-auth.auth.sso-hash-method", ""));
        EXPECT_EQ(172u, poll.get<std::string>("config-auth.auth.sso-session-hash", "").size());
    }
    EXPECT_EQ(0u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

// The browser cannot be opened: the user is told, the attempt is cancelled
// and nothing is polled.
TEST_F(QuillonCliSso, ALoginPageThatCannotBeOpenedCancelsTheAttempt)
{
    struct Case {
        const char* name;
        std::string login;
        int openerStatus;
        bool openerRuns;
    };
    const std::vector<Case> cases{
        {"opener fails", kLoginTemplate, 1, true},
        {"file scheme", "file:///tmp/{session}", 0, false},
        {"javascript scheme", "javascript:alert('{session}')", 0, false},
        {"no placeholder", "https://idp.example.test/login", 0, false},
    };
    // The opener's failure is seen only when it ends within the launch's
    // short wait, which the run's default scale makes a quarter second: too
    // short for a shell on a loaded machine.
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "1";
    ASSERT_TRUE(startAgent());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(dir.file("opener.args").c_str());
        useOpener(c.openerStatus);
        GatewaySimProcess gw;
        GatewayScenario scenario;
        scenario.auth("groups", {"Eng"}).auth("sso_hash_algorithms", {"sha256"}).auth("sso_login", c.login);
        ASSERT_TRUE(gw.start(dir.path(), "gw-launch", scenario.path("/", aggAuthAnswer()).json()));
        const CliRun run =
            runCli({"connect", "127.0.0.1:" + std::to_string(gw.port()), "alice", "secret", "Eng"}, env);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(kLaunchFailed)) << run.out;
        EXPECT_EQ(c.openerRuns, !openerRecord().empty()) << openerRecord();
        size_t polled = 0;
        for (const ptree& r : gw.requests()) {
            polled += r.get<std::string>("body", "").find("auth-poll") != std::string::npos;
        }
        EXPECT_EQ(0u, polled);
    }
}

TEST_F(QuillonCliSso, AnEmbeddedLoginIsRefusedByTheCommandLine)
{
    ASSERT_TRUE(startAgent());
    ASSERT_TRUE(startGateway({{"sso_login", "https://idp.example.test/embedded"}, {"sso_embedded", true}}));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("The requested authentication type is not supported in Glimmerway CLI."))
        << run.out;
    EXPECT_TRUE(openerRecord().empty());
    EXPECT_TRUE(polls().empty());
    EXPECT_EQ(0u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

}  // namespace
