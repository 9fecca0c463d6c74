// quillon-cli: one request per run against the local VPN agent service.
// Exit status: 0 the request succeeded, 1 the agent could not be attached,
// did not answer, or the request failed or was stopped, 2 the command line
// was not understood (then nothing is contacted).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Api/apiDoc/examples/CLI/CLIClientImpl.h"
#include "Api/apiDoc/examples/CLI/PasswordInput.h"
#include "Api/apiDoc/examples/CLI/RunSupervisor.h"
#include "TestSeams.h"

namespace {

enum ExitStatus { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// How long a request waits on an agent that accepted the connection and
// then says nothing, before the run gives up on it. A live agent answers
// within milliseconds, even on a loaded machine; the library's own waits for
// a silent agent add up to more than two minutes.
const uint64_t kAgentAnswerWaitMs = 60000;
// Whatever the timeout scale, the wait is never shorter: an attach slowed by
// a loaded machine must not be taken for a silent agent.
const uint64_t kAgentAnswerWaitFloorMs = 10000;

const char kNoAnswer[] = "No answer from the VPN service.";
// What a run stopped by a signal before its request was made says; the
// client's own end of a cancelled request says the same.
const char kCancelled[] = "The request was cancelled.";

void usage()
{
    puts("usage: example [connect <host> <username> <pswd>, disconnect, stats, state, hosts, defaultHost, "
         "showGroups <host>]");
}

// What the words ask for. A connect's password is a word of the command
// line, "-" or no word at all: the last two read it (PasswordInput.h).
struct Request {
    std::string command;
    std::string host;
    std::string user;
    char* passwordWord = nullptr;  // in argv, overwritten once copied
    std::string group;
};

bool parse(int argc, char** argv, Request& request)
{
    if (argc < 2) {
        return false;
    }
    request.command = argv[1];
    const std::string& c = request.command;
    if (c == "hosts" || c == "defaultHost" || c == "disconnect" || c == "stats" || c == "state") {
        return true;  // words after a complete command are ignored
    }
    if (c == "showGroups") {
        if (argc != 3) {
            return false;
        }
        request.host = argv[2];
        return true;
    }
    // A word after the group would be dropped in silence, and with it the
    // group the user meant ("Sales Team" typed without quotes).
    if (c == "connect" && argc >= 4 && argc <= 6) {
        request.host = argv[2];
        request.user = argv[3];
        if (argc >= 5 && std::strcmp(argv[4], "-") != 0) {
            request.passwordWord = argv[4];
        }
        if (argc == 6) {
            request.group = argv[5];
        }
        return true;
    }
    return false;  // "help", "-h", "--help" and every other word
}

// Takes the password out of the argument vector, so that it does not stay
// readable in the process's command line.
SecureString<std::string> takeSecret(char* argument)
{
    SecureString<std::string> secret(argument);
    volatile char* bytes = argument;
    for (size_t i = 0, n = strlen(argument); i < n; ++i) {
        bytes[i] = '\0';
    }
    return secret;
}

uint64_t agentAnswerWaitMs()
{
    const uint64_t scaled = TestSeams::ScaledMs(kAgentAnswerWaitMs);
    return scaled > kAgentAnswerWaitFloorMs ? scaled : kAgentAnswerWaitFloorMs;
}

// The run's end once its status is known: a signal now only asks to be
// quicker about it, and the status still says whether the tunnel is up. A
// run told to stop tells the agent it leaves but does not wait for an agent
// that no longer reads.
int endRun(CLIClientImpl& client, RunSupervisor& supervisor, int status, bool stopped)
{
    supervisor.windDown(status);
    TestSeams::PausePoint("cli-wind-down");
    if (stopped) {
        client.detachWithoutWaiting();
    } else {
        client.detach();
    }
    // A failure says why; when nobody reads standard output any more, the
    // reason goes where it can still be read.
    fflush(stdout);
    if (status == EXIT_FAILED && (client.outputClosed() || ferror(stdout))) {
        if (client.outputClosed() || client.lastError().empty()) {
            fputs("Standard output was closed: the request was cancelled.\n", stderr);
        } else {
            fprintf(stderr, "%s\n", client.lastError().c_str());
        }
    }
    return status;
}

int run(CLIClientImpl& client, RunSupervisor& supervisor, const Request& request, SecureString<std::string>& pswd)
{
    const std::string& command = request.command;
    if (command == "hosts") {
        client.printHostList();
        return EXIT_OK;
    }
    if (command == "defaultHost") {
        client.printDefaultHost();
        return EXIT_OK;
    }
    // An agent that accepted the connection and never answers would hold
    // the attach for minutes; nothing is attached yet, so a stop signal or
    // the end of the wait ends the process there.
    supervisor.endAtOnce(agentAnswerWaitMs());
    const bool attached = client.attach(ClientType_CLI, true, true);
    supervisor.reportStops();
    if (!attached) {
        puts("Failed to contact vpn service, check log");
        return EXIT_FAILED;
    }
    // The library's attach succeeds without the agent and keeps trying in
    // the background; a single request cannot wait for that.
    if (!client.isAgentLinkUp()) {
        puts("Failed to contact vpn service, check log");
        return endRun(client, supervisor, EXIT_FAILED, false);
    }

    // A connect or group list decides from the agent's state (the library
    // refuses one beside a tunnel that is up, or on its way up or down): an
    // agent slower to its first state than attach waits is waited for here,
    // within the run's silence bound, as the other requests wait for it.
    if (command == "connect" || command == "showGroups") {
        const CLIClientImpl::LoopEnd known = client.awaitAgentState(supervisor.stopFd(), agentAnswerWaitMs());
        if (known == CLIClientImpl::LOOP_SILENT) {
            puts(kNoAnswer);
            return endRun(client, supervisor, EXIT_FAILED, true);
        }
        if (known == CLIClientImpl::LOOP_STOPPED) {
            puts(kCancelled);
            return endRun(client, supervisor, EXIT_FAILED, true);
        }
    }

    // The password not on the command line is asked for only once the agent
    // has said the connect can be made: with a tunnel up, or on its way up
    // or down, the library refuses it and says why without a word typed.
    if (command == "connect" && request.passwordWord == nullptr) {
        if (client.getCurrentState() == DISCONNECTED) {
            // A stop signal at the prompt ends the run there, as any other
            // end does: nothing was asked of the agent yet, and the run
            // detaches.
            const PasswordRead read = readPassword(pswd, supervisor);
            if (read == PasswordRead::Stopped) {
                puts(kCancelled);
                return endRun(client, supervisor, EXIT_FAILED, false);
            }
            if (read != PasswordRead::Read) {
                puts("The password could not be read.");
                return endRun(client, supervisor, EXIT_FAILED, false);
            }
        } else {
            client.passwordNotRead();
        }
    }

    client.setAgentAnswerLimit(agentAnswerWaitMs());
    // A connect waits on the gateway and the tunnel, each wait bounded by
    // the library; the other requests only on the agent.
    const bool waitsOnAgentOnly = command != "connect" && command != "showGroups";
    const uint64_t silenceLimitMs = waitsOnAgentOnly ? agentAnswerWaitMs() : 0;
    TestSeams::PausePoint("cli-request");
    if (command == "connect") {
        client.connect(request.host, request.user, pswd, request.group);
    } else if (command == "disconnect") {
        client.disconnect();
    } else if (command == "stats") {
        client.getStats();
    } else if (command == "state") {
        client.requestState();
    } else {
        client.showGroups(request.host);
    }

    // The run ends on the request's own end, which the library reports
    // after everything the request showed.
    int status = EXIT_FAILED;
    bool stopped = false;
    CLIClientImpl::LoopEnd end = client.ProcessEvents(supervisor.stopFd(), silenceLimitMs);
    if (end == CLIClientImpl::LOOP_STOPPED) {
        // A stop before the end cancels the request through the library,
        // which ends it (a tunnel that came up meanwhile ends it as up); the
        // run waits for that end. A second signal ends the run at once.
        stopped = true;
        client.cancelRequest();
        end = client.ProcessEvents(-1, silenceLimitMs);
    }
    if (end == CLIClientImpl::LOOP_SILENT) {
        puts(kNoAnswer);
    } else if (client.ended()) {
        status = client.exitStatus();
        if (client.tunnelUp() && !stopped) {
            stopped = !client.waitForConnectScript(supervisor.stopFd());
        }
    }
    return endRun(client, supervisor, status, stopped);
}

}  // namespace

int main(int argc, char** argv)
{
    // Line by line, so that what a run printed survives its being stopped.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Request request;
    if (!parse(argc, argv, request)) {
        usage();
        return EXIT_USAGE;
    }
    SecureString<std::string> pswd;
    if (request.passwordWord != nullptr) {
        pswd = takeSecret(request.passwordWord);
    }
    // Before the library exists: its threads inherit the blocked signals.
    RunSupervisor supervisor;
    if (!supervisor.start()) {
        puts("Failed to set up signal handling");
        return EXIT_FAILED;
    }
    // A write to an output nobody reads any more fails instead of ending the
    // process unannounced: the loop sees the closed output and ends the run
    // through the library's cancel, so the agent and gateway are told.
    signal(SIGPIPE, SIG_IGN);
    int status = EXIT_OK;
    {
        CLIClientImpl client;
        status = run(client, supervisor, request, pswd);
    }
    fflush(stdout);
    return status;
}
