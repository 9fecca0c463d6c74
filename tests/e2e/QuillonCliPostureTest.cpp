// quillon-cli connect against a gateway that demands a posture assessment:
// gateway-sim serves the version file, the paths file and the module (the
// stand-in posture library gzip'd, or a stub script), both signed by a test
// signer the machine store trusts, and reports the posture token valid on
// its wait page. A failing module ends the run with the posture failure
// text; a passing one ends Connected once the gateway took the token.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "IpcMessageIds.h"
#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/CodeSigningKit.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/QuillonCliFixture.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/TrustedGateway.h"

using namespace testsupport;
using boost::property_tree::ptree;

namespace {

const char kServerCertHash[] = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";
const char kBinaries[] = "/+TVKOE+/rlmhome/install/binaries/";
const char kFailPrefix[] = "Posture Assessment Failed: ";

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Each line found after the one before it.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "\"" << line << "\" not found in order in:\n" << text;
        }
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

class QuillonCliPosture : public QuillonCliFixture {
protected:
    QuillonCliPosture() : QuillonCliFixture("Posture Test CA") {}

    const time_t now = std::time(nullptr);
    codesign::Identity root = codesign::makeRoot("Posture E2E Root");
    codesign::Identity signer = codesign::issue(root, codesign::kSignerName, false, now - 86400, now + 86400);

    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the machine store trusts only a root-owned directory";
        }
        QuillonCliFixture::SetUp();
        codesign::trustRoots(dir.file("etc"), {&root});
        env["QUILLON_TEST_ETC_ROOT"] = dir.file("etc");
        env["QUILLON_TEST_RLM_RECORD"] = dir.file("rlm-calls");
        // The scan reports progress and its end, so the token is polled.
        env["QUILLON_TEST_RLM_REPORTS"] = "3,4,scan started|10,4,scan done";
        ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                       "expectedSecrets": ["session-token-value", "secret"],
                                       "startParameters": {"states": [0, 1]}})"));
    }
    void TearDown() override { unsetenv("QUILLON_TEST_ETC_ROOT"); }

    codesign::Signing signing(const std::string& objname)
    {
        codesign::Signing s;
        s.signer = &signer;
        s.timestamp = static_cast<uint64_t>(now);
        s.objname = objname;
        return s;
    }
    // The stand-in library, signed and gzip'd as the gateway serves it.
    void serveLibrary()
    {
        codesign::writeFile(dir.file("module"), codesign::signedElf(signing("librlm.so"), dir.path(), FAKE_RLM_PATH));
        ASSERT_EQ(0, std::system(("gzip -c -n " + dir.file("module") + " > " + dir.file("module.gz")).c_str()));
    }
    // A signed stub that writes its arguments, one per line, and exits with code.
    void serveStub(int code)
    {
        const std::string body = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + dir.file("stub-args") +
                                 "\nexit " + std::to_string(code) + "\n";
        codesign::writeFile(dir.file("stub.sh"), codesign::signedScript(signing("inst.sh"), body, "#!/bin/sh"));
    }

    // The gateway demands posture with its login form; the paths file names
    // the library or (empty) leaves the stub.
    bool startGateway(bool library, bool tokenValid = true)
    {
        const std::string binaries = kBinaries;
        GatewayScenario scenario;
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "secret");
        scenario.auth("server_cert_hash", kServerCertHash);
        scenario.auth("posture",
                      Json::object({{"token", "tok-e2e"}, {"ticket", "ticket-e2e"}, {"valid", tokenValid}}));
        scenario.path("/", aggAuthAnswer());
        scenario.path(binaries + "update.txt", Json::object({{"body", "7.1\n"}, {"content_type", "text/plain"}}));
        scenario.path("/CACHE/rlmhome/paths.txt",
                      Json::object({{"body", library ? "linux_x64:" + binaries + "librlm.so.gz\n" : std::string()},
                                    {"content_type", "text/plain"}}));
        scenario.path(binaries + "librlm.so.gz",
                      Json::object({{"body_file", "module.gz"}, {"content_type", "application/x-gzip"}}));
        scenario.path(binaries, Json::object({{"body_file", "stub.sh"}, {"content_type", "text/plain"}}));
        scenario.path("/+TVKOE+/rlmhome/wait.html", Json::object({{"action", "posture_wait"}}));
        return startGatewayWith(scenario);
    }

    CliRun connect() { return runCli({"connect", host(), "alice", "secret", "Eng"}, env); }

    // The gateway's requests as "path answered" lines, in order.
    std::vector<std::string> gatewayTrail() const
    {
        std::vector<std::string> trail;
        for (const ptree& r : gateway.requests()) {
            trail.push_back(r.get<std::string>("path", "") + " " + r.get<std::string>("answered", ""));
        }
        return trail;
    }
    std::vector<std::string> gatewayBodies() const
    {
        std::vector<std::string> bodies;
        for (const ptree& r : gateway.requests()) {
            bodies.push_back(r.get<std::string>("body", ""));
        }
        return bodies;
    }
    std::vector<std::string> libraryCalls() const { return linesOf(TempDir::read(dir.file("rlm-calls"))); }
};

const std::vector<std::string> kLaunchNotices{
    "Notice (Info): Posture Assessment: Required for access",
    "Notice (Info): Posture Assessment: Checking for updates...",
    "Notice (Info): Posture Assessment: Updating...",
    "Notice (Info): Posture Assessment: Initiating...",
};

// A passing library, then the gateway's verdict on the token, then the
// login it completes: the tunnel comes up.
TEST_F(QuillonCliPosture, APassingLibraryEndsConnectedOnceTheTokenIsValid)
{
    serveLibrary();
    ASSERT_TRUE(startGateway(true));
    const CliRun run = connect();
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    std::vector<std::string> expected = kLaunchNotices;
    expected.insert(expected.end(), {"Notice (Info): Posture Assessment: Active",
                                     "Notice (Info): Posture Assessment: Initiating...",
                                     "Current State (1): Connected"});
    EXPECT_TRUE(inOrder(run.out, expected));
    EXPECT_EQ(std::string::npos, run.out.find(kFailPrefix)) << run.out;

    // Fetched in order, polled until valid, and only then the login.
    const std::string binaries = kBinaries;
    EXPECT_TRUE(inOrder(testing::PrintToString(gatewayTrail()),
                        {"/ 200 auth-request", binaries + "update.txt 200", "/CACHE/rlmhome/paths.txt 200",
                         binaries + "librlm.so.gz 200", "/+TVKOE+/rlmhome/wait.html 302 posture-valid",
                         "/ 200 complete"}))
        << testing::PrintToString(gatewayTrail());
    const std::vector<std::string> bodies = gatewayBodies();
    EXPECT_NE(std::string::npos, bodies.back().find("tok-e2e")) << "the login carries the posture token";

    const std::vector<std::string> calls = libraryCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("init", calls.front());
    EXPECT_TRUE(inOrder(testing::PrintToString(calls), {"setarg 37 ticket-e2e", "setarg 45 context",
                                                         "setarg 30 callback", "prelogin", "run"}));
    EXPECT_EQ("7.1", TempDir::read(dir.file("home/.tavik/vpn/cache/update.txt")));
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

// A module that fails: the connect ends with the failure text, status 1, no
// login and no tunnel.
TEST_F(QuillonCliPosture, AFailingModuleEndsTheConnectWithItsText)
{
    struct Row {
        const char* what;
        bool library;
        int stubCode;
        const char* reason;
    } rows[] = {{"library run fails", true, 0, "Kelpwatch failed to complete without errors."},
                {"stub exits 1", false, 1, "Kelpwatch failed to complete without errors."}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.library) {
            serveLibrary();
            env["QUILLON_TEST_RLM_ANSWERS"] = "run=1";
        } else {
            serveStub(row.stubCode);
            env.erase("QUILLON_TEST_RLM_ANSWERS");
        }
        ASSERT_TRUE(startGateway(row.library));
        const CliRun run = connect();
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        std::vector<std::string> expected = kLaunchNotices;
        expected.insert(expected.end(), {"Notice (Info): Posture Assessment: Failed",
                                         std::string("Notice (Error): ") + kFailPrefix + row.reason});
        EXPECT_TRUE(inOrder(run.out, expected));
        EXPECT_EQ(std::string::npos, run.out.find("Connected")) << run.out;
        for (const std::string& trail : gatewayTrail()) {
            EXPECT_EQ(std::string::npos, trail.find("complete")) << trail;
            EXPECT_EQ(std::string::npos, trail.find("wait.html")) << trail;
        }
        EXPECT_EQ(0u, agentFrames(MESSAGE_ID_STARTPARMS).size());
        gateway.stop();
        ::unlink(dir.file("home/.tavik/vpn/cache/update.txt").c_str());
    }
}

// The legacy stub that exits 0: it gets its whole command line (17 pieces
// without a client certificate), and the connect goes on once the gateway
// reports the token valid.
TEST_F(QuillonCliPosture, APassingStubEndsConnectedOnceTheTokenIsValid)
{
    serveStub(0);
    ASSERT_TRUE(startGateway(false));
    const CliRun run = connect();
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    std::vector<std::string> expected = kLaunchNotices;
    expected.insert(expected.end(), {"Notice (Info): Posture Assessment: Active",
                                     "Notice (Info): Posture Assessment: Initiating...",
                                     "Current State (1): Connected"});
    EXPECT_TRUE(inOrder(run.out, expected));
    EXPECT_TRUE(inOrder(testing::PrintToString(gatewayTrail()),
                        {"/+TVKOE+/rlmhome/wait.html 302 posture-valid", "/ 200 complete"}))
        << testing::PrintToString(gatewayTrail());
    const std::vector<std::string> args = linesOf(TempDir::read(dir.file("stub-args")));
    ASSERT_EQ(17u, args.size()) << testing::PrintToString(args);
    EXPECT_EQ("\"ticket-e2e\"", args[1]);
    // The user asked for the gateway's root: the group is empty.
    EXPECT_EQ("-group", args[4]);
    EXPECT_EQ("\"\"", args[5]);
    EXPECT_EQ("#rlmtoken=tok-e2e\"", args[15]);
    EXPECT_EQ("-langselen", args[16]);
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

// A passing stub, but the gateway never counts the token valid: the poll of
// its wait page runs out (limits scaled down) and the connect ends without
// a login.
TEST_F(QuillonCliPosture, AGatewayThatNeverTakesTheTokenEndsTheConnect)
{
    serveStub(0);
    ASSERT_TRUE(startGateway(false, false));
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "0.05";
    const CliRun run = connect();
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_TRUE(inOrder(run.out, {"Notice (Info): Posture Assessment: Active",
                                  "Notice (Error): An error has occurred while running Kelpwatch. Please attempt to "
                                  "connect again."}));
    EXPECT_EQ(std::string::npos, run.out.find("Connected")) << run.out;
    size_t polls = 0;
    for (const std::string& trail : gatewayTrail()) {
        EXPECT_EQ(std::string::npos, trail.find("complete")) << trail;
        polls += trail == "/+TVKOE+/rlmhome/wait.html 200 posture-pending";
    }
    EXPECT_GE(polls, 1u);
    EXPECT_EQ(0u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

// A library that goes on scanning on a thread of its own after rlm_run: its
// user messages are shown while the gateway's wait page is polled, and the
// page is asked only once the scan has finished.
TEST_F(QuillonCliPosture, AScanStillRunningIsWaitedForAndItsMessagesShown)
{
    serveLibrary();
    ASSERT_TRUE(startGateway(true));
    env["QUILLON_TEST_RLM_REPORTS"] = "";
    env["QUILLON_TEST_RLM_LATE_REPORTS"] = "3,16,Checking your disk";
    env["QUILLON_TEST_RLM_STOP_FILE"] = dir.file("scan-may-end");
    const std::string shown = "Notice (Info): Checking your disk";
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env, [&](pid_t, const std::string& out) {
        if (out.find(shown) != std::string::npos) {
            dir.write("scan-may-end", "");
        }
        return false;
    });
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_TRUE(inOrder(run.out, {"Notice (Info): Posture Assessment: Active", "User Message: Please enter your",
                                  shown, "Current State (1): Connected"}));
    size_t polls = 0;
    for (const std::string& trail : gatewayTrail()) {
        polls += trail.find("/+TVKOE+/rlmhome/wait.html") == 0;
    }
    EXPECT_EQ(1u, polls) << testing::PrintToString(gatewayTrail());
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

}  // namespace
