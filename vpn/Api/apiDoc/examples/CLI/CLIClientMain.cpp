// quillon-cli: one request per run against the local VPN agent service.
// Exit status: 0 the request succeeded, 1 the agent could not be attached or
// the request failed, 2 the command line was not understood.
#include <cstdio>
#include <cstring>
#include <string>

#include "Api/apiDoc/examples/CLI/CLIClientImpl.h"

namespace {

enum ExitStatus { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

void usage()
{
    puts("usage: example [connect <host> <username> <pswd>, disconnect, stats, state, hosts, defaultHost, "
         "showGroups <host>]");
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

int run(CLIClientImpl& client, int argc, char** argv, const SecureString<std::string>& pswd)
{
    const std::string command = argv[1];
    if (command == "hosts") {
        client.printHostList();
        return EXIT_OK;
    }
    if (command == "defaultHost") {
        client.printDefaultHost();
        return EXIT_OK;
    }
    if (!client.attach(ClientType_CLI, true, true)) {
        puts("Failed to contact vpn service, check log");
        return EXIT_FAILED;
    }
    // The library's attach succeeds without the agent and keeps trying in
    // the background; a single request cannot wait for that.
    if (!client.isVPNServiceAvailable()) {
        puts("Failed to contact vpn service, check log");
        client.detach();
        return EXIT_FAILED;
    }

    bool loop = true;
    bool handedOn = true;
    int status = EXIT_OK;
    if (command == "connect" && argc >= 5) {
        const std::string group = argc == 6 ? argv[5] : "";
        handedOn = client.connect(argv[2], argv[3], pswd, group);
    } else if (command == "disconnect") {
        client.disconnect();
    } else if (command == "stats") {
        // Without a tunnel the run ends at once, with the reason printed.
        if (!client.getStats()) {
            loop = false;
            status = EXIT_FAILED;
        }
    } else if (command == "state") {
        client.SetRequestType(CLIClientImpl::REQ_STATE);
        puts(client.isConnected(false) ? "Tunnel up" : "Tunnel down");
    } else if (command == "showGroups" && argc == 3) {
        handedOn = client.showGroups(argv[2]);
    } else {
        usage();
        loop = false;
        status = EXIT_USAGE;
    }

    if (!handedOn) {
        // What the library said about the refusal is shown before leaving.
        client.deliverPending();
        status = EXIT_FAILED;
    } else if (loop) {
        client.ProcessEvents();
        status = client.succeeded() ? EXIT_OK : EXIT_FAILED;
    }
    client.detach();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Line by line, so that what a run printed survives its being stopped.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        usage();
        return EXIT_USAGE;
    }
    SecureString<std::string> pswd;
    if (std::strcmp(argv[1], "connect") == 0 && argc >= 5) {
        pswd = takeSecret(argv[4]);
    }
    int status = EXIT_OK;
    {
        CLIClientImpl client;
        status = run(client, argc, argv, pswd);
    }
    fflush(stdout);
    return status;
}
