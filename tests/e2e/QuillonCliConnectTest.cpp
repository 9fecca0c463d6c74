// quillon-cli connect end to end: agent-sim as the agent (disconnected at
// first, the tunnel reported on the start parameters) and gateway-sim as the
// gateway of a real aggregate-auth exchange, trusted through the CA
// directory of the test's home. The downloader is bypassed by local policy.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <chrono>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IpcMessageIds.h"
#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/OpenSslCommand.h"
#include "support/PausePoint.h"
#include "support/QuillonCliFixture.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/TrustedGateway.h"

using namespace testsupport;
using boost::property_tree::ptree;

namespace {

const char kServerCertHash[] = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";

// quillon-cli started with the given standard input and output, the rest
// of its environment as a run's; the caller waits for it.
pid_t spawnCli(const std::vector<std::string>& words, const std::map<std::string, std::string>& env, int input,
               int output, const std::string& controllingTerminal = std::string(), int errorOutput = -1)
{
    const CliCommandLine line(words, env);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!controllingTerminal.empty()) {
            setsid();  // the terminal opened next becomes the controlling one
            input = open(controllingTerminal.c_str(), O_RDWR);
        }
        dup2(input, 0);
        dup2(output, 1);
        if (errorOutput >= 0) {
            dup2(errorOutput, 2);
        }
        execve(line.argv()[0], line.argv(), line.envp());
        _exit(127);
    }
    return pid;
}

// Reads what a descriptor shows until the text appears (true) or the scaled
// limit passes.
bool readUntil(int fd, const std::string& text, std::string& shown)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestSeams::ScaledMs(60000));
    while (shown.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            return false;
        }
        if (n > 0) {
            shown.append(buffer, static_cast<size_t>(n));
        }
    }
    return true;
}

class QuillonCliConnect : public QuillonCliFixture {
protected:
    QuillonCliConnect() : QuillonCliFixture("Connect Test CA") {}

    bool startAgent(const std::string& startParameters, bool continueConnect = true)
    {
        return startAgentWith(std::string(R"({"connectHost": {"continue": )") + (continueConnect ? "true" : "false") +
                              R"(, "primaryAddress": "127.0.0.1"},
                                    "expectedSecrets": ["session-token-value", "secret"],
                                    "startParameters": )" +
                              startParameters + "}");
    }

    // The gateway's built-in exchange with the user alice and groups Eng and
    // Sales; `auth` adds keys to it. Without server_cert_hash the gateway
    // announces the thumbprint of the certificate it serves.
    bool startGateway(const std::vector<std::pair<std::string, Json>>& auth = {})
    {
        GatewayScenario scenario;
        scenario.auth("groups", {"Eng", "Sales"}).auth("user", "alice").auth("password", "secret");
        for (const auto& member : auth) {
            scenario.auth(member.first, member.second);
        }
        scenario.auth("optional_modules", "dart").path("/", aggAuthAnswer());
        return startGatewayWith(scenario);
    }
    // The user alice in these groups, and rootAnswer on "/" (a held or
    // broken answer).
    bool startGatewayAnswering(const Json& rootAnswer, const Json& groups = {"Eng"})
    {
        GatewayScenario scenario;
        scenario.auth("groups", groups).auth("user", "alice").auth("password", "secret");
        return startGatewayWith(scenario.path("/", rootAnswer));
    }

    // The SHA-1 thumbprint of the certificate the test made for the gateway,
    // as the openssl command gives it, without its colons.
    std::string servedThumbprint() const
    {
        const CommandResult r = runOpenssl({"x509", "-noout", "-fingerprint", "-sha1", "-in", dir.file("server.pem")});
        // "SHA1 Fingerprint=" or, from OpenSSL 3 on, "sha1 Fingerprint=".
        const std::string prefix = "Fingerprint=";
        const size_t at = r.output.find(prefix);
        if (r.exitStatus != 0 || at == std::string::npos) {
            ADD_FAILURE() << r.output;
            return std::string();
        }
        std::string hex;
        for (size_t i = at + prefix.size(); i < r.output.size() && r.output[i] != '\n'; ++i) {
            if (r.output[i] != ':') {
                hex += r.output[i];
            }
        }
        return hex;
    }

    std::vector<ptree> gatewayBodies() const
    {
        std::vector<ptree> bodies;
        for (const ptree& r : gateway.requests()) {
            ptree doc;
            std::istringstream body(r.get<std::string>("body", ""));
            try {
                boost::property_tree::read_xml(body, doc);
            } catch (const std::exception&) {
            }
            bodies.push_back(doc);
        }
        return bodies;
    }

    size_t authReplies() const
    {
        size_t replies = 0;
        for (const ptree& body : gatewayBodies()) {
            replies += body.get<std::string>("config-auth.<xmlattr>.type", "") == "auth-reply" ? 1 : 0;
        }
        return replies;
    }

    // A profile naming the gateway "Main Office" (a name with a blank, as a
    // user sees it in `hosts`), with the given client settings.
    void writeMainOfficeProfile(const std::string& clientInitialization)
    {
        dir.write("root/vpn/profile/corp.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  )" + clientInitialization + R"(
  <ServerList>
    <HostEntry><HostName>Main Office</HostName><HostAddress>)" + host() + R"(</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)");
    }

    // `connect "Main Office"` reaches Connected with one login and one set of
    // start parameters.
    void expectConnectedToMainOffice()
    {
        const CliRun run = runCli({"connect", "Main Office", "alice", "secret", "Eng"}, env);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
        EXPECT_EQ(1u, authReplies());
        EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
    }

    void prepareEnrollmentDuringConnect(const std::string& pki);

    // Stops both stand-ins and forgets what the agent received, for the
    // next row of a table.
    void stopBoth()
    {
        gateway.stop();
        agentSim.stop();
        unlink(dir.file("received.jsonl").c_str());
    }
};

TEST_F(QuillonCliConnect, ConnectEndsConnectedWithTheStartParametersOfTheSession)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway());
    // A display in the environment is not the text client's to hand on.
    env["DISPLAY"] = ":9";
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    const std::vector<std::string> inOrder{
        "Contacting " + host() + ".", "User Message: Please enter your username and password.",
        "Current State (0): Connecting", "Current State (1): Connected"};
    size_t at = 0;
    for (const std::string& line : inOrder) {
        const size_t found = run.out.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << run.out;
        at = found + line.size();
    }
    EXPECT_EQ(std::string::npos, run.out.find("secret")) << run.out;

    const std::vector<ptree> bodies = gatewayBodies();
    ASSERT_EQ(2u, bodies.size());
    EXPECT_EQ("init", bodies[0].get<std::string>("config-auth.<xmlattr>.type", ""));
    EXPECT_EQ("auth-reply", bodies[1].get<std::string>("config-auth.<xmlattr>.type", ""));
    EXPECT_EQ("Eng", bodies[1].get<std::string>("config-auth.group-select", ""));

    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
    const std::vector<ptree> start = agentFrames(MESSAGE_ID_STARTPARMS);
    ASSERT_EQ(1u, start.size());
    EXPECT_EQ("0", start[0].get<std::string>("attrs.sgCookie.matches", "")) << "the session token, unescaped";
    EXPECT_EQ("127.0.0.1", start[0].get<std::string>("attrs.primarySgAddr", ""));
    EXPECT_EQ(servedThumbprint(), start[0].get<std::string>("attrs.cfgServerCertThumbprint", ""));
    EXPECT_EQ("dart", start[0].get<std::string>("attrs.cfgModules", ""));
    EXPECT_EQ("tc", start[0].get<std::string>("attrs.invokedByText", ""));
    // "DISPLAY" and its terminator.
    EXPECT_EQ("444953504c415900", start[0].get<std::string>("attrs.guiDesktop", ""));
    EXPECT_TRUE(agentFrames(MESSAGE_ID_NAPT_CONNECT_FAILURE).empty());
    EXPECT_TRUE(agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).empty());
}

TEST_F(QuillonCliConnect, AWrongPasswordIsShownAndNotSubmittedAgain)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway());
    const CliRun run = runCli({"connect", host(), "alice", "wrong", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Login failed.")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Connected")) << run.out;
    EXPECT_EQ(1u, authReplies());
    EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
}

// Without a password word, or with "-" in its place, the password is read:
// from the terminal without echo, else as one line of standard input. It
// reaches the gateway and nowhere else.
TEST_F(QuillonCliConnect, APasswordNotOnTheCommandLineIsReadFromTheTerminalOrStandardInput)
{
    struct Case {
        const char* what;
        std::vector<std::string> words;  // after the host
        CliInput input;
        int status;
    };
    const std::vector<Case> cases{
        {"a dash, one line of input", {"alice", "-", "Eng"}, {CliInput::Text, "secret\nmore lines\n"}, 0},
        {"no word, a last line without its end", {"alice"}, {CliInput::Text, "secret"}, 0},
        {"a dash, typed on the terminal", {"alice", "-"}, {CliInput::Terminal, "secret\n"}, 0},
        {"no word, no input", {"alice"}, {CliInput::None, ""}, 1},
        {"a NUL would cut it short", {"alice", "-"}, {CliInput::Text, std::string("sec\0ret\n", 8)}, 1},
        {"longer than any gateway takes", {"alice", "-"}, {CliInput::Text, "secret" + std::string(1018, 'x') + "\n"}, 1},
        {"an empty line is the password", {"alice", "-"}, {CliInput::Text, "\n"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
        ASSERT_TRUE(startGateway());
        std::vector<std::string> words{"connect", host()};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const CliRun run = runCli(words, env, nullptr, c.input);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(c.status, run.status) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("secret")) << run.out;
        EXPECT_EQ(std::string::npos, run.terminal.find("secret")) << "echoed:\n" << run.terminal;
        if (c.status == 0) {
            EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
            EXPECT_EQ(1u, authReplies());
            // The prompt is on the terminal, never in the output a caller
            // may have redirected.
            EXPECT_EQ(std::string::npos, run.out.find("Password: ")) << run.out;
            EXPECT_EQ(c.input.kind == CliInput::Terminal, run.terminal.find("Password: \r\n") != std::string::npos)
                << run.terminal;
        } else if (c.input.kind != CliInput::Text || c.input.text != "\n") {
            EXPECT_EQ("The password could not be read.\n", run.out);
            EXPECT_TRUE(gateway.requests().empty());
        } else {
            EXPECT_NE(std::string::npos, run.out.find("Login failed.")) << run.out;
        }
        stopBoth();
    }
}

// A group the gateway does not offer ends the run before anything is
// submitted: the user learns the groups offered, the agent hears of the end
// through the library's cancel. Without a group the gateway's own selection
// stands.
TEST_F(QuillonCliConnect, AGroupTheGatewayDoesNotOfferIsRefusedBeforeAnythingIsSubmitted)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway());
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Nope"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("Notice (Error): The group \"Nope\" is not offered; the groups offered are: \"Eng\", "
                           "\"Sales\".\n"))
        << run.out;
    EXPECT_EQ(0u, authReplies());
    EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size());
    stopBoth();

    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway());
    const CliRun kept = runCli({"connect", host(), "alice", "secret"}, env);
    EXPECT_EQ(0, kept.status) << kept.out;
    const std::vector<ptree> bodies = gatewayBodies();
    ASSERT_EQ(2u, bodies.size());
    EXPECT_EQ("Eng", bodies[1].get<std::string>("config-auth.group-select", ""));
}

// A credential the request cannot carry (a Latin-1 byte, an ESC) is refused
// before anything holding it is sent, with a notice that names the field: a
// request with the element left empty would be a failed login the gateway
// may count toward a lock-out. The gateway's log shows that nothing after
// the init reached it but the logout of the session the init opened, and
// the agent hears that the attempt failed. (A group
// the front end was given is checked against the groups offered first, and
// one the request cannot carry is never offered.)
TEST_F(QuillonCliConnect, AnAnswerTheRequestCannotCarryIsRefusedBeforeAnythingIsSent)
{
    const struct {
        const char* what;
        std::vector<std::string> words;  // after the host
        const char* field;
        size_t requests;  // what the gateway received: the init, the logout
    } rows[] = {
        {"a Latin-1 password", {"alice", "caf\xe9-secret", "Eng"}, "password", 2},
        {"an ESC in the user name", {"al\x1b[2Jice", "secret", "Eng"}, "username", 2},
        {"a password cut in a UTF-8 character", {"alice", "secret\xe2\x82", "Eng"}, "password", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
        ASSERT_TRUE(startGateway());
        std::vector<std::string> words{"connect", host()};
        words.insert(words.end(), row.words.begin(), row.words.end());
        const CliRun run = runCli(words, env);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(std::string("The value of \"") + row.field +
                                                  "\" holds a character that cannot be sent to the secure gateway."))
            << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("Login failed.")) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("Connected")) << run.out;
        const std::vector<ptree> bodies = gatewayBodies();
        EXPECT_EQ(row.requests, bodies.size());
        if (bodies.size() == 2) {
            EXPECT_EQ("init", bodies[0].get<std::string>("config-auth.<xmlattr>.type", ""));
            EXPECT_EQ("logout", bodies[1].get<std::string>("config-auth.<xmlattr>.type", ""));
        }
        EXPECT_EQ(0u, authReplies());
        EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
        EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size());
        stopBoth();
    }
}

// A gateway found by its profile name, blanks included: the name is looked
// up in the profiles before it could be taken for an address.
TEST_F(QuillonCliConnect, AProfileHostNameWithBlanksIsConnectedToByItsAddress)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway());
    writeMainOfficeProfile("");
    expectConnectedToMainOffice();
}

// With headend selection on, the selection's status prompts ("Searching for
// optimal server...") ask for nothing the command line holds: the
// credentials answer the login form only, and the run connects.
TEST_F(QuillonCliConnect, WithHeadendSelectionOnTheLoginIsAnsweredOnceAndConnects)
{
    dir.write("agent.json", R"({"state": {"state": "disconnected", "netEnv": 32},
                               "connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                               "startParameters": {"states": [0, 1]}})");
    ASSERT_TRUE(agentSim.start({"--log", dir.file("received.jsonl"), "--scenario", dir.file("agent.json")},
                               {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)}}));
    ASSERT_TRUE(startGateway());
    writeMainOfficeProfile(R"(<ClientInitialization>
    <EnableAutomaticServerSelection UserControllable="false">true</EnableAutomaticServerSelection>
  </ClientInitialization>)");
    expectConnectedToMainOffice();
}

// A stop signal during connect cancels the attempt through the library: the
// agent hears the cancel, nothing is submitted, and the run ends with
// status 1 once the attempt is over. The gateway never answers its first
// request, so the signal finds the attempt under way however slow the
// machine.
TEST_F(QuillonCliConnect, AStopSignalCancelsTheAttemptAndTheAgentIsTold)
{
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "1";  // the held request stays within every wait
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
        ASSERT_TRUE(startGatewayAnswering(Json::raw(R"({"action": "stall"})")));
        bool signalled = false;
        const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env,
                                  [&](pid_t pid, const std::string& out) {
                                      if (!signalled && out.find("Contacting ") != std::string::npos) {
                                          signalled = true;
                                          kill(pid, signal);
                                      }
                                      return false;
                                  });
        EXPECT_TRUE(signalled) << run.out;
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_EQ(0u, authReplies());
        EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
        EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size()) << run.out;
        stopBoth();
    }
}

// A disconnect from another run while a connect waits for the gateway's
// login answer finds no tunnel: it says so, asks nothing of the agent and
// ends. The connect it could not see goes on, and its tunnel comes up.
TEST_F(QuillonCliConnect, ADisconnectWhileAnotherRunLogsInSaysThereWasNoTunnel)
{
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "1";  // the held answer stays within every wait
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGatewayAnswering(aggAuthAnswer({{"delay_ms", 8000}})));
    CliRun disconnectRun;
    bool disconnectRan = false;
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env, [&](pid_t, const std::string& out) {
        if (!disconnectRan && out.find("Contacting ") != std::string::npos) {
            disconnectRan = true;
            disconnectRun = runCli({"disconnect"}, env);
        }
        return false;
    });
    ASSERT_TRUE(disconnectRan) << run.out;
    EXPECT_FALSE(disconnectRun.hung) << disconnectRun.out;
    EXPECT_EQ(0, disconnectRun.status) << disconnectRun.out;
    EXPECT_NE(std::string::npos, disconnectRun.out.find("No tunnel was up to disconnect.\n")) << disconnectRun.out;
    EXPECT_TRUE(agentFrames(MESSAGE_ID_CMD_DISCONNECT).empty());
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
}

// A second signal right after the first does not cut the first one's
// cancel short: the attempt, still held by the gateway, ends at once all
// the same, and the agent hears the cancel before the run ends.
TEST_F(QuillonCliConnect, ASecondStopSignalStillLetsTheCancelReachTheAgent)
{
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "1";
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGatewayAnswering(aggAuthAnswer({{"delay_ms", 8000}})));
    bool signalled = false;
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env, [&](pid_t pid, const std::string& out) {
        if (!signalled && out.find("Contacting ") != std::string::npos) {
            signalled = true;
            kill(pid, SIGINT);
            kill(pid, SIGTERM);
        }
        return false;
    });
    EXPECT_TRUE(signalled) << run.out;
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_EQ(0u, authReplies());
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size()) << run.out;
}

// An agent that reports connecting but never connected: the tunnel wait ends
// after its (scaled) limit, the gateway session is logged out and the run
// fails once the library reports the attempt over. The notice names the
// service whose word never came, not the gateway.
TEST_F(QuillonCliConnect, ATunnelThatNeverComesUpIsLoggedOutAndFails)
{
    ASSERT_TRUE(startAgent(R"({"states": [0]})"));
    ASSERT_TRUE(startGateway());
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("Notice (Error): The VPN service did not report the tunnel started in the time allowed."))
        << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("was not able to establish a connection")) << run.out;
    std::vector<ptree> bodies = gatewayBodies();
    ASSERT_EQ(3u, bodies.size()) << run.out;
    EXPECT_EQ("logout", bodies[2].get<std::string>("config-auth.<xmlattr>.type", ""));
    EXPECT_NE(std::string::npos, gateway.requests()[2].get<std::string>("body", "").find("Unable to establish VPN."));
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
    // The agent, which said Connecting, is told to drop the tunnel it was
    // starting, once, and hears the attempt's failure once; the clean-up its
    // Disconnected brings finds the attempt torn down and adds nothing.
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_CMD_DISCONNECT).size()) << run.out;
    EXPECT_TRUE(agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).empty()) << run.out;
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size()) << run.out;
}

// A home that takes no writes (read-only, or its file system full): the
// connection goes on, but the user is told that the settings were not saved
// and why, in the system's own words, and no partial file is left.
TEST_F(QuillonCliConnect, SettingsThatCannotBeSavedAreReportedWithTheSystemsReason)
{
    // Private mounts of this process and its children only.
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "needs root and a private mount namespace";
    }
    const std::string home = dir.file("home");
    const std::string full = dir.file("full");
    ASSERT_EQ(0, mkdir(full.c_str(), 0700));
    struct Case {
        const char* what;
        std::function<bool()> mountHome;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only home",
         [&] {
             return mount(home.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
         },
         "Read-only file system"},
        {"full home",
         [&] {
             if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0 ||
                 system(("cp -a '" + home + "/.' '" + full + "/'").c_str()) != 0) {
                 return false;
             }
             // Filled to the last block.
             const int filler = open((full + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
             const std::string block(4096, 'x');
             while (filler >= 0 && write(filler, block.data(), block.size()) > 0) {
             }
             while (filler >= 0 && write(filler, block.data(), 1) > 0) {
             }
             close(filler);
             return mount(full.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) == 0;
         },
         "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
        ASSERT_TRUE(startGateway());
        ASSERT_TRUE(c.mountHome()) << strerror(errno);
        const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
        EXPECT_NE(std::string::npos,
                  run.out.find(std::string("Notice (Warn): Your settings were not saved. ") + c.reason + "."))
            << run.out;
        // No temporary name of the failed write is left in the home.
        DIR* listing = opendir(home.c_str());
        ASSERT_NE(nullptr, listing);
        while (const dirent* entry = readdir(listing)) {
            EXPECT_NE(0, std::strncmp(entry->d_name, "..glimmerway.", 13)) << entry->d_name;
        }
        closedir(listing);
        ASSERT_EQ(0, umount2(home.c_str(), MNT_DETACH));
        umount2(full.c_str(), MNT_DETACH);
        gateway.stop();
        agentSim.stop();
        unlink(dir.file("received.jsonl").c_str());
    }
}

// A banner is accepted by the command line; the session then goes on to the
// tunnel.
TEST_F(QuillonCliConnect, AnAcceptedBannerLeadsToTheTunnel)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway({{"banner", "Authorised use only."}}));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Notice (Info): Please respond to banner.")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

// A gateway that sends the client to its login page on the same host first:
// the hop is a plain GET that the login form answers, and the login after it
// goes in the body of a POST, never in the URL.
TEST_F(QuillonCliConnect, ALoginFormBehindASameHostRedirectIsAnsweredByPost)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    GatewayScenario scenario;
    scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "secret");
    scenario.path("/", Json::object({{"status", 302}, {"location", "/login"}}));
    const std::string form = R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">
<opaque is-for="sg"><tunnel-group>Eng</tunnel-group><auth-handle>1</auth-handle></opaque>
<auth id="main"><title>Login</title><message>Please enter your username and password.</message>
<form><input type="text" name="username" label="Username:"></input>
<input type="password" name="password" label="Password:"></input>
<select name="group_list" label="GROUP:"><option>Eng</option></select></form></auth></config-auth>
)";
    // The hop's GET gets the form; what follows is the built-in exchange.
    scenario.path("/login", Json::list({aggAuthDocument(form), aggAuthAnswer()}));
    ASSERT_TRUE(startGatewayWith(scenario));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Connection attempt failed")) << run.out;
    EXPECT_EQ(1u, authReplies());
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
    for (const ptree& request : gateway.requests()) {
        const std::string body = request.get<std::string>("body", "");
        EXPECT_FALSE(request.get<bool>("has_query", false)) << request.get<std::string>("path", "");
        EXPECT_EQ(body.empty() ? "GET" : "POST", request.get<std::string>("method", "")) << body;
    }
}

// A configuration without the server certificate's hash gives the agent
// nothing to pin the tunnel to: nothing is sent, the session is logged out.
TEST_F(QuillonCliConnect, AConfigurationWithoutTheServerCertificateHashStartsNoTunnel)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway({{"server_cert_hash", ""}}));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("was not able to establish a connection")) << run.out;
    EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
    const std::vector<ptree> bodies = gatewayBodies();
    ASSERT_EQ(3u, bodies.size()) << run.out;
    EXPECT_EQ("logout", bodies[2].get<std::string>("config-auth.<xmlattr>.type", ""));
    // A failed start: the agent hears the failure, once.
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size());
    EXPECT_TRUE(agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).empty());
}

// An agent that refuses the connect notice ends the run before any
// connecting state: the front end sees the request end.
TEST_F(QuillonCliConnect, AnAgentRefusingTheAttemptEndsTheRunWithOneFailure)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})", false));
    ASSERT_TRUE(startGateway());
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Connecting")) << run.out;
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size());
    EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
}

// ---- client certificates and an untrusted gateway
// The user's certificate of the test CA sits in the PEM user store of the
// home, a machine one (when asked for) in the machine store under the opt
// root; gateway-sim asks for certificates as each test says.
class QuillonCliCertificates : public QuillonCliConnect {
protected:
    void SetUp() override
    {
        QuillonCliConnect::SetUp();
        env["QUILLON_TEST_OPT_ROOT"] = dir.path() + "/opt";
        dir.write("client-ca.pem", ca.certPem());
    }
    testpki::Identity client(const std::string& base, const std::string& name, const std::string& keyPassword = "")
    {
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = name;
        options.keyUsage = "critical,digitalSignature";
        const testpki::Identity id = testpki::issue(ca, options);
        dir.write(base + "/.tavik/certificates/client/" + name + ".pem", id.certPem());
        dir.write(base + "/.tavik/certificates/client/private/" + name + ".key", id.keyPem(keyPassword));
        return id;
    }
    // gateway-sim asking for a certificate with the names of client-ca.pem,
    // with these keys added to its TLS settings and its exchange.
    bool startCertGateway(const std::vector<std::pair<std::string, Json>>& tls,
                          const std::vector<std::pair<std::string, Json>>& auth)
    {
        GatewayScenario scenario;
        scenario.tls("client_ca", "client-ca.pem");
        for (const auto& member : tls) {
            scenario.tls(member.first, member.second);
        }
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "secret");
        scenario.auth("server_cert_hash", kServerCertHash);
        for (const auto& member : auth) {
            scenario.auth(member.first, member.second);
        }
        return startGatewayWith(scenario.path("/", aggAuthAnswer()));
    }
    static std::string subjectOf(const ptree& request) { return request.get<std::string>("client_cert", ""); }
    size_t inits() const
    {
        size_t n = 0;
        for (const ptree& body : gatewayBodies()) {
            n += body.get<std::string>("config-auth.<xmlattr>.type", "") == "init" ? 1 : 0;
        }
        return n;
    }
};

TEST_F(QuillonCliCertificates, AGatewayAskingInTheHandshakeGetsTheUserCertificate)
{
    client("home", "alice-user");
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startCertGateway({}, {}));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
    const std::vector<ptree> requests = gateway.requests();
    ASSERT_FALSE(requests.empty());
    for (const ptree& request : requests) {
        EXPECT_NE(std::string::npos, subjectOf(request).find("CN=alice-user")) << subjectOf(request);
    }
    EXPECT_EQ(1u, inits());
}

TEST_F(QuillonCliCertificates, AskedOnlyInTheExchangeTheClientComesBackOnceAndPresentsIt)
{
    client("home", "alice-user");
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startCertGateway({{"client_ca_after_cert_request", true}},
                                 {{"cert_request", "client-cert-request"}}));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
    const std::vector<ptree> requests = gateway.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ("", subjectOf(requests[0]));
    EXPECT_NE(std::string::npos, requests[0].get<std::string>("answered", "").find("client-cert-request"));
    EXPECT_NE(std::string::npos, subjectOf(requests[1]).find("CN=alice-user")) << subjectOf(requests[1]);
    EXPECT_EQ(2u, inits());
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

// The gateway's certificate comes from a CA the client does not trust: the
// command line refuses the question, the attempt ends with one cancel.
TEST_F(QuillonCliCertificates, AnUntrustedGatewayIsBlockedWithOneCancel)
{
    const testpki::Identity stranger = testpki::makeCa("Stranger CA");
    const testpki::Identity leaf = testpki::issue(stranger, testpki::LeafOptions{});
    dir.write("server.pem", leaf.certPem());
    dir.write("server.key", leaf.keyPem());
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway());
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Connected")) << run.out;
    // The user learns which server and why, so as to install its CA.
    EXPECT_NE(std::string::npos, run.out.find("Notice (Error): Untrusted VPN server(127.0.0.1) encountered. Tavik "
                                              "Quillon - Glimmerway VPN is currently configured to block untrusted "
                                              "servers.\n"))
        << run.out;
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size());
    EXPECT_TRUE(agentFrames(MESSAGE_ID_NAPT_CONNECT_FAILURE).empty());
    EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
}

// With blocking turned off the user is asked instead: the command line
// refuses, and shows each reason with the server it concerns.
TEST_F(QuillonCliCertificates, AnUntrustedGatewayAskedAboutIsRefusedWithItsReasons)
{
    const testpki::Identity stranger = testpki::makeCa("Stranger CA");
    const testpki::Identity leaf = testpki::issue(stranger, testpki::LeafOptions{});
    dir.write("server.pem", leaf.certPem());
    dir.write("server.key", leaf.keyPem());
    dir.write("home/.vpn/AllowUntrustedServers", "");  // the user's marker: stop blocking
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway());
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Notice (Error): 127.0.0.1: Certificate is from an untrusted source.\n"))
        << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Connected")) << run.out;
    EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
}

// Verifies a base64 signature over the text with the certificate's key.
bool signatureVerifies(const std::string& certPem, const std::string& text, const std::string& signatureBase64,
                       const EVP_MD* digest)
{
    std::string compact;
    for (char c : signatureBase64) {
        if (!isspace(static_cast<unsigned char>(c))) {
            compact += c;
        }
    }
    std::vector<unsigned char> signature(compact.size());
    const int decoded = EVP_DecodeBlock(signature.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                        static_cast<int>(compact.size()));
    if (decoded <= 0) {
        return false;
    }
    size_t length = static_cast<size_t>(decoded);
    for (size_t i = compact.size(); i > 0 && compact[i - 1] == '='; --i) {
        --length;  // padding decodes to zero bytes
    }
    BIO* bio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, digest, nullptr, X509_get0_pubkey(cert)) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), length,
                                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    EVP_MD_CTX_free(ctx);
    X509_free(cert);
    return ok;
}

// Two certificates: the machine one in the handshake, then the user one
// signing the gateway's request with the strongest hash it offered.
TEST_F(QuillonCliCertificates, TwoCertificatesMachineFirstThenTheUsersSignature)
{
    client("opt", "host-machine");
    const testpki::Identity user = client("home", "alice-user");
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startCertGateway({}, {{"cert_request", "multiple-client-cert-request"},
                                      {"hash_algorithms", {"SHA256", "md5", "Sha512", "sha384"}}}));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;

    const std::vector<ptree> requests = gateway.requests();
    const std::vector<ptree> bodies = gatewayBodies();
    ASSERT_GE(requests.size(), 3u) << run.out;
    EXPECT_NE(std::string::npos, subjectOf(requests[0]).find("CN=host-machine")) << subjectOf(requests[0]);
    const std::string asked = requests[0].get<std::string>("sent_body", "");
    ASSERT_NE(std::string::npos, asked.find("multiple-client-cert-request"));

    const ptree& reply = bodies[1];
    ASSERT_EQ("auth-reply", reply.get<std::string>("config-auth.<xmlattr>.type", ""));
    std::vector<std::string> stores;
    std::string signature;
    std::string chosen;
    std::string pkcs7;
    for (const auto& child : reply.get_child("config-auth.auth")) {
        if (child.first != "client-cert-chain") {
            continue;
        }
        stores.push_back(child.second.get<std::string>("<xmlattr>.cert-store", ""));
        if (child.second.get_child_optional("client-cert-sent-via-protocol")) {
            continue;
        }
        signature = child.second.get<std::string>("client-cert-auth-signature", "");
        chosen = child.second.get<std::string>("client-cert-auth-signature.<xmlattr>.hash-algorithm-chosen", "");
        pkcs7 = child.second.get<std::string>("client-cert", "");
    }
    EXPECT_EQ((std::vector<std::string>{"1M", "1U"}), stores);
    EXPECT_EQ("Sha512", chosen) << "the strongest offered, as the gateway wrote it";
    EXPECT_FALSE(pkcs7.empty());
    EXPECT_TRUE(signatureVerifies(user.certPem(), asked, signature, EVP_sha512()));
    EXPECT_FALSE(signatureVerifies(user.certPem(), asked + " ", signature, EVP_sha512()));
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

// ---- a gateway that misbehaves: each run ends with status 1 and its notice,
// and the agent hears of the end once (a reply that cannot be read records
// no failure reason, so the agent hears "cancelled").

struct MisbehaviourCase {
    const char* what;
    const char* answer;  // gateway-sim's answer to every request on "/"
    const char* notice;  // a line the run prints
    int agentNotice;     // the one failure (21) or cancel (32) notice
};

TEST_F(QuillonCliConnect, AMisbehavingGatewayEndsTheRunWithItsNotice)
{
    const MisbehaviourCase cases[] = {
        {"malformed XML", R"({"action": "malformed_xml", "headers": {"X-Aggregate-Auth": "1"}})",
         "Notice (Error): Connection attempt has failed.", MESSAGE_ID_NAPT_CONNECT_CANCELED},
        {"no gateway marker", R"({"action": "aggauth", "gateway_marker": false})",
         "Notice (Error): Cannot connect to this gateway. Please choose another gateway and try again",
         MESSAGE_ID_NAPT_CONNECT_FAILURE},
        {"500", R"({"status": 500, "body": "broken", "content_type": "text/html"})",
         "Notice (Error): Connection attempt has failed.", MESSAGE_ID_NAPT_CONNECT_FAILURE},
        {"empty reply", R"({"action": "empty"})", "Notice (Warn): Connection attempt has failed.",
         MESSAGE_ID_NAPT_CONNECT_FAILURE},
        {"stall", R"({"action": "stall"})",
         "Notice (Error): Connection attempt has timed out.  Please verify Internet connectivity.",
         MESSAGE_ID_NAPT_CONNECT_FAILURE},
    };
    for (const MisbehaviourCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
        ASSERT_TRUE(startGatewayAnswering(Json::raw(c.answer), {"Eng", "Sales"}));
        const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(c.notice)) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("Connected")) << run.out;
        EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
        const int other = c.agentNotice == MESSAGE_ID_NAPT_CONNECT_FAILURE ? MESSAGE_ID_NAPT_CONNECT_CANCELED
                                                                          : MESSAGE_ID_NAPT_CONNECT_FAILURE;
        EXPECT_EQ(1u, agentFrames(c.agentNotice).size());
        EXPECT_TRUE(agentFrames(other).empty());
        // The credentials never move into a URL, retried or not.
        const std::vector<ptree> requests = gateway.requests();
        EXPECT_FALSE(requests.empty());
        for (const ptree& request : requests) {
            EXPECT_EQ("POST", request.get<std::string>("method", ""));
            EXPECT_FALSE(request.get<bool>("has_query", true));
        }
        gateway.stop();
        agentSim.stop();
        unlink(dir.file("received.jsonl").c_str());
    }
}

// A form past the bounds any real gateway stays within (here a group list
// of more options than a field may hold) fails like one that does not
// parse: the run ends with that notice and nothing is submitted.
TEST_F(QuillonCliConnect, AFormPastItsBoundsEndsTheRunAsOneThatDoesNotParse)
{
    for (const size_t groups : {size_t(1000), size_t(1001)}) {
        SCOPED_TRACE(groups);
        ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
        std::vector<std::string> list{"Eng"};
        for (size_t i = 1; i < groups; ++i) {
            list.push_back("G" + std::to_string(i));
        }
        GatewayScenario scenario;
        scenario.auth("groups", Json::strings(list)).auth("user", "alice").auth("password", "secret");
        scenario.auth("server_cert_hash", kServerCertHash).path("/", aggAuthAnswer());
        ASSERT_TRUE(startGatewayWith(scenario));
        const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
        EXPECT_FALSE(run.hung) << run.out;
        const bool refused = groups > 1000;
        EXPECT_EQ(refused ? 1 : 0, run.status) << run.out;
        EXPECT_EQ(refused, run.out.find("Notice (Error): Connection attempt has failed.") != std::string::npos)
            << run.out;
        // Within the bounds the form is answered with the credentials.
        size_t replies = 0;
        for (const ptree& request : gateway.requests()) {
            replies += request.get<std::string>("body", "").find("auth-reply") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(refused ? 0u : 1u, replies);
        EXPECT_EQ(refused ? 1u : 0u, agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size());
        gateway.stop();
        agentSim.stop();
        unlink(dir.file("received.jsonl").c_str());
    }
}

// The agent reports the tunnel down right after connecting: the states end
// the run, which failed; the tunnel start itself only logs it.
TEST_F(QuillonCliConnect, ADisconnectAfterConnectingEndsTheRunAsFailed)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 4]})"));
    ASSERT_TRUE(startGateway());
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    const size_t connecting = run.out.find("Current State (0): Connecting");
    ASSERT_NE(std::string::npos, connecting) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (4): Disconnected", connecting)) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Connected")) << run.out;
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}

// A gateway the PEM store vouches for, and a user without an NSS database:
// the connection needs no NSS, so the dynamic loader's record
// (LD_DEBUG=files) names no NSS library, and no database appears in the home.
TEST_F(QuillonCliConnect, ConnectTrustedByThePemStoreNeitherLoadsNssNorMakesADatabase)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway());
    env["LD_DEBUG"] = "files";
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.err.find("file=")) << run.err.substr(0, 200);
    EXPECT_EQ(std::string::npos, run.err.find("libnss3.so"));
    EXPECT_NE(0, ::access((dir.path() + "/home/.tavik/certificates/nssdb").c_str(), F_OK));
}

// The gateway's CA sits in the machine's CA directory (owned by the machine's
// CA owner, 0755) as a file anyone may write: it vouches for nothing, so the
// password never reaches the gateway. The same file made 0644 connects.
TEST_F(QuillonCliConnect, AMachineAnchorAnyoneCanWriteVouchesForNoGateway)
{
    const std::string machineCa = dir.path() + "/opt/.tavik/certificates/ca";
    dir.write("opt/.tavik/certificates/ca/ca.pem", ca.certPem());
    ASSERT_EQ(0, ::unlink(dir.file("home/.tavik/certificates/ca/ca.pem").c_str()));
    ASSERT_EQ(0, ::chmod(machineCa.c_str(), 0755));
    ASSERT_EQ(0, ::chmod((machineCa + "/ca.pem").c_str(), 0666));
    env["QUILLON_TEST_OPT_ROOT"] = dir.path() + "/opt";
    env["QUILLON_TEST_MACHINE_CA_OWNER"] = std::to_string(::geteuid());
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway());

    CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    for (const ptree& request : gateway.requests()) {
        EXPECT_EQ(std::string::npos, request.get<std::string>("body", "").find("secret"));
    }
    EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());

    ASSERT_EQ(0, ::chmod((machineCa + "/ca.pem").c_str(), 0644));
    run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
}


// Whatever ends the process at the password prompt, the terminal gets its
// echo back: the stop signals (SIGHUP, a closed terminal, among them), which
// end the run with status 1, and every other signal whose default ends the
// process (SIGPIPE is ignored for the whole run).
TEST_F(QuillonCliConnect, EchoIsBackWhateverSignalEndsThePasswordPrompt)
{
    // The password is asked for once the agent said a connect can be made.
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM,
                             SIGRTMIN}) {
        SCOPED_TRACE(strsignal(signal));
        const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(0, grantpt(terminal));
        ASSERT_EQ(0, unlockpt(terminal));
        const std::string name = ptsname(terminal);
        const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = spawnCli({"connect", "127.0.0.1", "alice", "-"}, env, -1, devNull, name);
        close(devNull);
        std::string shown;
        EXPECT_TRUE(readUntil(terminal, "Password: ", shown)) << shown;
        termios during{};
        ASSERT_EQ(0, tcgetattr(terminal, &during));
        EXPECT_EQ(0u, during.c_lflag & ECHO) << "the echo is off while the password is typed";
        kill(pid, signal);
        if (signal == SIGPIPE) {
            // Ignored for the whole run, the prompt included: the library
            // is live by then, and a write to a closed output is an error
            // the run reports. The stop signal that follows ends the run.
            kill(pid, SIGINT);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGPIPE) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        }
        termios after{};
        ASSERT_EQ(0, tcgetattr(terminal, &after));
        EXPECT_NE(0u, after.c_lflag & ECHO);
        close(terminal);
    }
}

// With scripting on and a connect script in place, a connect that ends
// Connected has started the script. The script waits for the session's
// data, which the client asks for at the Connected state and which this
// agent gives only after a while: a run that ended at that state would have
// detached before the launch.
TEST_F(QuillonCliConnect, AConnectThatEndsConnectedHasStartedItsConnectScript)
{
    ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
        "startParameters": {"states": [0, 1]},
        "sessionInfo": {"invokedByCode": "tc", "answerPauseMs": 1500}})"));
    // The gateway names the profile the tunnel's preferences come from.
    ASSERT_TRUE(startGateway({{"profile_uri", "/profiles/corp.xml"}, {"profile_hash", ""}}));
    writeMainOfficeProfile("<ClientInitialization><EnableScripting>true</EnableScripting></ClientInitialization>");
    const std::string marks = dir.file("marks");
    const std::string script =
        dir.write("root/vpn/script/OnConnect.sh", "#!/bin/sh\necho started > '" + marks + "'\n");
    ASSERT_EQ(0, chmod(script.c_str(), 0700));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
    // Started before the run ended; the script itself may take a moment.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestSeams::ScaledMs(10000));
    while (TempDir::read(marks).empty() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ("started\n", TempDir::read(marks));
}

// The session's data name the host, and the connect script's start, which
// follows them, lets the run end. The agent's thread is held before it
// reads them and the run's thread after it has drained its queue; the agent's
// thread then queues the host and starts the script before the run goes on.
// The run still prints the host before it ends.
TEST_F(QuillonCliConnect, ARunEndedByItsConnectScriptHasPrintedTheHost)
{
    ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
        "startParameters": {"states": [0, 1]},
        "sessionInfo": {"invokedByCode": "tc", "answerPauseMs": 0}})"));
    ASSERT_TRUE(startGateway({{"profile_uri", "/profiles/corp.xml"}, {"profile_hash", ""}}));
    writeMainOfficeProfile("<ClientInitialization><EnableScripting>true</EnableScripting></ClientInitialization>");
    const std::string marks = dir.file("marks");
    const std::string script =
        dir.write("root/vpn/script/OnConnect.sh", "#!/bin/sh\necho started > '" + marks + "'\n");
    ASSERT_EQ(0, chmod(script.c_str(), 0700));
    env["QUILLON_TEST_PAUSE_DIR"] = dir.path();
    PausePoint received(dir.path(), "session-info-received");
    std::unique_ptr<PausePoint> drained;
    bool scriptStarted = false;
    std::thread hold([&] {
        if (received.waitReached()) {
            // Made now: the run's next pass stops there.
            drained.reset(new PausePoint(dir.path(), "cli-drained"));
            if (drained->waitReached()) {
                received.release();
                const auto giveUp =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(TestSeams::ScaledMs(10000));
                while (TempDir::read(marks).empty() && std::chrono::steady_clock::now() < giveUp) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                scriptStarted = !TempDir::read(marks).empty();
            }
            drained->release();
        }
        received.release();
    });
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    hold.join();
    EXPECT_TRUE(scriptStarted);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Notice (Info): Connected to " + host() + ".\n")) << run.out;
}

// The run waits at Connected for the connect script, which waits for the
// session's data; this agent holds them for longer than any run waits, and
// reads nothing meanwhile. A stop signal there ends the run at once, and
// the status says the tunnel is up: the run tells the agent it leaves but
// does not wait for it to close its side (the scaled closing wait outlasts
// the run's limit). A second signal while the run winds down ends it with
// that status too. Left alone, the run stops waiting once the agent has been
// silent for its bound and says that the VPN service did not answer.
TEST_F(QuillonCliConnect, AWaitForTheConnectScriptEndsOnASignalOrSaysTheServiceWentSilent)
{
    enum Stop { NotStopped, StoppedOnce, StoppedAgainWhileWindingDown };
    for (const Stop stop : {StoppedOnce, StoppedAgainWhileWindingDown, NotStopped}) {
        SCOPED_TRACE(stop == NotStopped ? "left waiting" : stop == StoppedOnce ? "stopped at Connected" : "stopped twice");
        ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
            "startParameters": {"states": [0, 1]},
            "sessionInfo": {"invokedByCode": "tc", "answerPauseMs": 600000}})"));
        ASSERT_TRUE(startGateway({{"profile_uri", "/profiles/corp.xml"}, {"profile_hash", ""}}));
        writeMainOfficeProfile("<ClientInitialization><EnableScripting>true</EnableScripting></ClientInitialization>");
        const std::string script = dir.write("root/vpn/script/OnConnect.sh", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(0, chmod(script.c_str(), 0700));
        std::map<std::string, std::string> runEnv = env;
        if (stop != NotStopped) {
            runEnv["QUILLON_TEST_TIMEOUT_SCALE"] = "40";
        }
        runEnv["QUILLON_TEST_PAUSE_DIR"] = dir.path();
        PausePoint windingDown(dir.path(), "cli-wind-down");
        if (stop != StoppedAgainWhileWindingDown) {
            windingDown.release();
        }
        bool stopped = false;
        std::thread secondStop;
        const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, runEnv,
                                  [&](pid_t pid, const std::string& out) {
                                      if (stop != NotStopped && !stopped &&
                                          out.find("Current State (1): Connected") != std::string::npos) {
                                          kill(pid, SIGINT);
                                          stopped = true;
                                          if (stop == StoppedAgainWhileWindingDown) {
                                              secondStop = std::thread([&windingDown, pid] {
                                                  if (windingDown.waitReached()) {
                                                      kill(pid, SIGINT);
                                                  }
                                              });
                                          }
                                      }
                                      return false;
                                  });
        if (secondStop.joinable()) {
            secondStop.join();
        }
        windingDown.release();
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ(stop != NotStopped, stopped);
        const bool silenceNamed =
            run.out.find("No answer from the VPN service: the connect script was not started.\n") != std::string::npos;
        EXPECT_EQ(stop == NotStopped, silenceNamed) << run.out;
        // The tunnel stays: the agent is asked neither to disconnect nor to
        // drop the attempt.
        EXPECT_TRUE(agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).empty());
        EXPECT_TRUE(agentFrames(MESSAGE_ID_CMD_DISCONNECT).empty());
        stopBoth();
    }
}

// The run's own thread is slowed twice: its first pass waits until the
// library has queued the login form, so that the pass answering it also
// delivers the agent's Disconnected state from before the request; and after
// the answer it waits until the library has granted the session and no longer
// runs the request while the tunnel starts. The run still ends connected.
TEST_F(QuillonCliConnect, ARunSlowedWhileTheTunnelStartsStillEndsConnected)
{
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGateway());
    env["QUILLON_TEST_PAUSE_DIR"] = dir.path();
    PausePoint firstPass(dir.path(), "cli-pass");
    PausePoint promptStored(dir.path(), "prompt-stored");
    PausePoint answered(dir.path(), "cli-answered");
    PausePoint granted(dir.path(), "session-granted");
    std::thread slowMain([&] {
        const bool prompted = firstPass.waitReached() && promptStored.waitReached();
        promptStored.release();
        firstPass.release();
        if (prompted && answered.waitReached()) {
            granted.waitReached();
        }
        granted.release();
        answered.release();
    });
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    slowMain.join();
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
}

// An agent that never answers the connect-host notice, or answers it for no
// host at all, is the one the run could not reach: the notice names the VPN
// service, never the gateway, which was not asked anything.
TEST_F(QuillonCliConnect, AConnectHostNoticeWithoutAUsableAnswerNamesTheAgent)
{
    for (const char* answer : {R"({"ignore": true})", R"({"continue": true, "omitHost": true})"}) {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(startAgentWith(std::string(R"({"connectHost": )") + answer + "}"));
        ASSERT_TRUE(startGateway());
        const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find("Notice (Warn): Unable to contact the VPN service.\n")) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("Unable to contact 127.0.0.1")) << run.out;
        EXPECT_TRUE(gateway.requests().empty());
        stopBoth();
    }
}

// An output nobody reads any more (connect ... | head -4) ends the attempt
// through the library's cancel: the agent is told, nothing is submitted to
// the gateway, and the run ends with status 1 instead of dying of SIGPIPE,
// saying why on standard error, the one output still read.
TEST_F(QuillonCliConnect, AClosedOutputCancelsTheAttemptAndTheAgentIsTold)
{
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "1";  // the held request stays within every wait
    ASSERT_TRUE(startAgent(R"({"states": [0, 1]})"));
    ASSERT_TRUE(startGatewayAnswering(Json::raw(R"({"action": "stall"})")));
    int output[2];
    ASSERT_EQ(0, pipe2(output, O_CLOEXEC));
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string errorPath = dir.file("stderr.txt");
    const int errorOutput = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errorOutput, 0);
    const pid_t pid = spawnCli({"connect", host(), "alice", "secret", "Eng"}, env, devNull, output[1], "", errorOutput);
    close(devNull);
    close(output[1]);
    close(errorOutput);
    std::string shown;
    EXPECT_TRUE(readUntil(output[0], "Contacting ", shown)) << shown;
    close(output[0]);  // the reader is gone, as after head's fourth line
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(1, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ("Standard output was closed: the request was cancelled.\n", TempDir::read(errorPath));
    EXPECT_EQ(0u, authReplies());
    EXPECT_TRUE(agentFrames(MESSAGE_ID_STARTPARMS).empty());
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size());
    stopBoth();
}

}  // namespace

// A user certificate and key in pki (a directory made here), and the
// PKCS#12 container the agent would send for them, "agent.p12".
void writeAgentContainer(const std::string& pki)
{
    ASSERT_EQ(0, mkdir(pki.c_str(), 0700));
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", pki + "user.key", "-out", pki + "user.pem",
              "-days", "2", "-subj", "/CN=alice", "-addext", "extendedKeyUsage=clientAuth"},
             // The agent's containers are protected with its fixed password.
             {"pkcs12", "-export", "-inkey", pki + "user.key", "-in", pki + "user.pem", "-passout", "pass:Hx4mq",
              "-out", pki + "agent.p12"}}) {
        const CommandResult r = runOpenssl(step);
        ASSERT_EQ(0, r.exitStatus) << step[0] << ": " << r.output;
    }
}

// A gateway slow to answer "/", a profile that enrolls the user, and in pki
// the agent's container to import.
void QuillonCliConnect::prepareEnrollmentDuringConnect(const std::string& pki)
{
    env["QUILLON_TEST_TIMEOUT_SCALE"] = "1";  // the held answer stays within every wait
    ASSERT_NO_FATAL_FAILURE(writeAgentContainer(pki));
    GatewayScenario scenario;
    scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "secret");
    ASSERT_TRUE(startGatewayWith(scenario.path("/", aggAuthAnswer({{"delay_ms", TestSeams::ScaledMs(1500)}}))));
    dir.write("root/vpn/profile/corp.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <CertificateEnrollment>
      <CertificateImportStoreLinux>All</CertificateImportStoreLinux>
      <CAURL PromptForChallengePW="false">http://ca.example.com/scep</CAURL>
      <CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP>
    </CertificateEnrollment>
  </ClientInitialization>
  <ServerList>
    <HostEntry><HostName>)" + host() + R"(</HostName><HostAddress>)" + host() + R"(</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)");
}

// The enrollment replies agent-sim received, as (kind, status), in order.
std::vector<std::pair<std::string, std::string>> enrollmentReplies(const std::vector<ptree>& frames)
{
    std::vector<std::pair<std::string, std::string>> replies;
    for (const ptree& frame : frames) {
        replies.emplace_back(frame.get("attrs.scepKind", ""), frame.get("attrs.scepStatus", ""));
    }
    return replies;
}

// An enrollment the agent runs while the gateway is slow to answer "/": its
// question (a user name) and its import arrive before the login form. The
// enrollment's prompt is answered to the enrollment, the login to the
// gateway, the import is stored and reported, and the run ends connected.
TEST_F(QuillonCliConnect, AnEnrollmentDuringTheConnectKeepsTheLoginForTheGateway)
{
    const std::string pki = dir.file("pki") + "/";
    ASSERT_NO_FATAL_FAILURE(prepareEnrollmentDuringConnect(pki));
    ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
        "expectedSecrets": ["session-token-value", "secret"],
        "startParameters": {"states": [0, 1]},
        "afterFirstState": [
            {"kind": "scep", "awaitAnswer": true,
             "scep": {"kind": 2, "infoRequest": 1, "sgHost": ")" + host() + R"("}},
            {"kind": "scep", "scep": {"kind": 3, "p12File": ")" + pki + R"(agent.p12", "accessControl": 0}}]})"));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Current State (1): Connected")) << run.out;
    EXPECT_EQ(1u, authReplies());
    EXPECT_EQ(1u, agentFrames(MESSAGE_ID_STARTPARMS).size());
    // The question got the user name, the import its own answer: success,
    // with the certificate in the user's store.
    const auto replies = enrollmentReplies(agentFrames(MESSAGE_ID_SCEP));
    const std::vector<std::pair<std::string, std::string>> expected = {{"2", "0x0"}, {"3", "0x0"}};
    EXPECT_EQ(expected, replies) << run.out;
    size_t stored = 0;
    if (DIR* d = opendir(dir.file("home/.tavik/certificates/client").c_str())) {
        while (const dirent* e = readdir(d)) {
            stored += std::string(e->d_name).size() > 4 && std::string(e->d_name).find(".pem") != std::string::npos;
        }
        closedir(d);
    }
    EXPECT_EQ(1u, stored) << run.out;
}

// An import the agent pushes while a run attaches (before its first state)
// has nobody to show the warning to yet: it is refused at once, answered
// exactly once, and nothing is stored; the run itself goes on.
TEST_F(QuillonCliConnect, AnImportPushedWhileTheRunAttachesIsRefusedOnce)
{
    const std::string pki = dir.file("pki") + "/";
    ASSERT_NO_FATAL_FAILURE(writeAgentContainer(pki));
    dir.write("pki/empty.p12", "");
    // An empty container is a request like any other: it is answered too.
    for (const char* container : {"agent.p12", "empty.p12"}) {
        SCOPED_TRACE(container);
        agentSim.stop();
        ::unlink(dir.file("received.jsonl").c_str());
        ASSERT_TRUE(startAgentWith(R"({"beforeFirstState": [
            {"kind": "scep", "scep": {"kind": 3, "p12File": ")" + pki + container + R"(", "accessControl": 0}}]})"));
        const CliRun run = runCli({"state"}, env);
        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find("Current State (4): Disconnected")) << run.out;
        const auto replies = enrollmentReplies(agentFrames(MESSAGE_ID_SCEP));
        // SCEPIFC_ERROR_BAD_IPC_MESSAGE: the import could not be offered.
        const std::vector<std::pair<std::string, std::string>> expected = {{"3", "0xFE6E000A"}};
        EXPECT_EQ(expected, replies) << run.out;
        size_t stored = 0;
        if (DIR* d = opendir(dir.file("home/.tavik/certificates/client").c_str())) {
            while (const dirent* e = readdir(d)) {
                stored += std::string(e->d_name).find(".pem") != std::string::npos;
            }
            closedir(d);
        }
        EXPECT_EQ(0u, stored) << run.out;
    }
}

// An import the agent pushes while `disconnect` runs shows its warning,
// which the run may end before answering: the client then refuses it before
// it detaches, so the agent is not left waiting either way.
TEST_F(QuillonCliConnect, AnImportLeftOpenByADisconnectIsRefusedBeforeTheClientDetaches)
{
    const std::string pki = dir.file("pki") + "/";
    ASSERT_NO_FATAL_FAILURE(writeAgentContainer(pki));
    // The pause lets the run finish attaching first: an import before that
    // is refused at once, by another path. The tunnel is up, so the run
    // waits for the disconnect's end, which the agent answers after the
    // import.
    ASSERT_TRUE(startAgentWith(R"({"afterFirstState": [
        {"kind": "scep", "pauseMs": 500,
         "scep": {"kind": 3, "p12File": ")" + pki + R"(agent.p12", "accessControl": 0}}]})",
                               {"--state", "connected"}));
    const CliRun run = runCli({"disconnect"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Please respond to browser warning notice.")) << run.out;
    // Exactly one reply: the run's own answer to the warning when it came
    // in time (the import then fails for want of an enrollment profile,
    // SCEPIFC_ERROR_IMPORT_FAILED), else the refusal at detach
    // (SCEPIFC_ERROR_BAD_IPC_MESSAGE).
    const auto replies = enrollmentReplies(agentFrames(MESSAGE_ID_SCEP));
    ASSERT_EQ(1u, replies.size()) << run.out;
    EXPECT_EQ("3", replies[0].first);
    EXPECT_TRUE(replies[0].second == "0xFE6E000A" || replies[0].second == "0xFE6E000B") << replies[0].second;
}

// The agent's question (a user name) and its import without waiting for the
// answer in between: each gets exactly one reply. The question gets the
// user's name; the import is refused while the question is open, or goes
// its own way when the question was answered first.
TEST_F(QuillonCliConnect, AQuestionAndAnImportSentTogetherAreEachAnswered)
{
    const std::string pki = dir.file("pki") + "/";
    ASSERT_NO_FATAL_FAILURE(prepareEnrollmentDuringConnect(pki));
    ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
        "startParameters": {"states": [0, 1]},
        "afterFirstState": [
            {"kind": "scep", "scep": {"kind": 2, "infoRequest": 1, "sgHost": ")" + host() + R"("}},
            {"kind": "scep", "scep": {"kind": 3, "p12File": ")" + pki + R"(agent.p12", "accessControl": 0}}]})"));
    const CliRun run = runCli({"connect", host(), "alice", "secret", "Eng"}, env);
    EXPECT_FALSE(run.hung) << run.out;
    std::map<std::string, std::vector<std::string>> byKind;
    for (const auto& reply : enrollmentReplies(agentFrames(MESSAGE_ID_SCEP))) {
        byKind[reply.first].push_back(reply.second);
    }
    EXPECT_EQ(std::vector<std::string>{"0x0"}, byKind["2"]) << run.out;
    ASSERT_EQ(1u, byKind["3"].size()) << run.out;
    EXPECT_TRUE(byKind["3"][0] == "0xFE6E000A" || byKind["3"][0] == "0x0") << byKind["3"][0] << "\n" << run.out;
    EXPECT_EQ(2u, byKind.size()) << run.out;
}
