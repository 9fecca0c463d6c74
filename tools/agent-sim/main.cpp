// agent-sim: a stand-in for the VPN agent service, so that the client can be
// run end to end on a machine without the agent. See Usage below.
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

#include "AgentSim.h"
#include "Common/Event/CCEvent.h"
#include "Common/IPC/CIpcDepot.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Event/CExecutionContext.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "RawPeer.h"
#include "ReceiveLog.h"
#include "Scenario.h"

using namespace agentsim;

namespace {

// Goes to stdout for --help and to stderr after a bad command line. It describes the flags of
// parseArguments and the keys of LoadScenario by hand, so a change to either has to be repeated
// here.
const char kUsage[] =
    "usage: agent-sim --log FILE [--scenario FILE.json] [--mode MODE] [--malformed KIND]\n"
    "                 [--state STATE] [--policy BITS]\n"
    "\n"
    "A stand-in for the VPN agent service. It listens on 127.0.0.1 at the agent\n"
    "port (29754, or QUILLON_TEST_AGENT_PORT), accepts IPC clients through the\n"
    "agent-side depot, does the agent's side of the key exchange with a fresh\n"
    "RSA-2048 key, and answers as the scenario says. It prints\n"
    "\"agent-sim listening on 127.0.0.1:PORT\" once it accepts clients and runs\n"
    "until SIGTERM or SIGINT (exit status 0).\n"
    "\n"
    "Running a scenario:\n"
    "  agent-sim --log /tmp/received.jsonl --scenario connect.json\n"
    "then run the client against it, stop agent-sim with SIGTERM and read the log.\n"
    "Ready-made scenarios are in tools/agent-sim/scenarios: connected-stats.json is\n"
    "a connected tunnel (two tunnels, the second active) whose session information\n"
    "and counters arrive before the first state answer, for \"quillon-cli stats\".\n"
    "\n"
    "  --log FILE        write every frame received, decoded, as one JSON object per\n"
    "                    line (file mode 0600). Keys are never written; secrets and\n"
    "                    protected values appear by length, and by the index of the\n"
    "                    expected secret they equal (\"matches\").\n"
    "  --scenario FILE   the scenario (JSON, below); without it every default holds\n"
    "  --mode MODE       normal (default), refuse (close each connection at once),\n"
    "                    silent (read, never answer), deaf (hold each connection\n"
    "                    open, never read), malformed (answer the first frame with\n"
    "                    a broken one)\n"
    "  --malformed KIND  tag (default), length (over 65535 bytes), header (header\n"
    "                    length not 38)\n"
    "  --state STATE     the state reported until a request changes it: a number or\n"
    "                    connecting, connected, reconnecting, disconnecting,\n"
    "                    disconnected (default), pausing, paused, authenticating,\n"
    "                    ssopolling, undefined\n"
    "  --policy BITS     active client policy of the registration answer (0x1 trusted\n"
    "                    network, 0x2 FIPS, 0x4 always-on)\n"
    "  --help            this text\n"
    "\n"
    "Scenario file (every key optional; flags override the file):\n"
    "  {\n"
    "    \"mode\": \"normal\", \"malformed\": \"tag\", \"activeClientPolicy\": 0,\n"
    "    \"expectedSecrets\": [\"cookie-1\", \"proxy-password\"],\n"
    "    \"state\": {\"state\": \"disconnected\", \"subState\": 0, \"netEnv\": 0,\n"
    "              \"netCtrl\": 2, \"netType\": 1, \"activeTunnel\": 0,\n"
    "              \"tunnels\": [{\"protocol\": 7, \"cipher\": 44, \"compression\": 0}],\n"
    "              \"dieOnRequest\": false},  true: SIGKILL itself on a state request\n"
    "    \"sessionInfo\": {\"beforeFirstState\": false, \"clientIPv4Addr\": \"10.8.0.2\",\n"
    "              \"clientIPv6Addr\": \"\", \"sgAddr\": \"127.0.0.1\", \"sgHostName\": \"vpn.example\",\n"
    "              \"sgFriendlyName\": \"\", \"proxyIPAddr\": \"\", \"proxyHostName\": \"\",\n"
    "              \"proxyPort\": 0, \"tunnelingModeIPv4\": 0, \"tunnelingModeIPv6\": 0,\n"
    "              \"secureRoutes\": [\"10.0.0.0/8\"], \"nonsecureRoutes\": [],\n"
    "              \"clientOperatingMode\": 0, \"invokedByCode\": \"\", \"quarantineState\": 0,\n"
    "              \"alwaysOnVpn\": 0, \"vpnProtocol\": 1, \"userMessage\": \"\",\n"
    "              \"administrativeDomain\": \"\", \"profileName\": \"\",\n"
    "              \"onConnectScript\": \"\", \"onDisconnectScript\": \"\", \"ssoLogoutUrl\": \"\"},\n"
    "    \"statistics\": {\"beforeFirstState\": false,\n"
    "              \"counters\": [{\"code\": 17235969, \"value\": 1000}]},\n"
    "    \"connectHostAnswers\": [CONNECTHOST, ...],  the n-th notice gets the n-th (the last repeats)\n"
    "    \"connectHost\": {\"ignore\": false, \"answerHost\": \"\", \"omitHost\": false, \"continue\": true,\n"
    "              \"primaryAddress\": \"\",\n"
    "              \"secondaryAddress\": \"\", \"stopReason\": 0, \"proxyString\": \"\",\n"
    "              \"hostRequiresProxy\": false, \"hostMightRequireProxy\": false,\n"
    "              \"platformVersion\": \"\", \"deviceType\": \"\", \"deviceUniqueId\": \"\",\n"
    "              \"deviceGlobalUniqueId\": \"\", \"deviceName\": \"\",\n"
    "              \"dieAfterAnswer\": false},     true: SIGKILL itself right after the answer\n"
    "    \"startParameters\": {\"ignore\": false, \"ack\": 0, \"states\": [\"connecting\", \"connected\"]},\n"
    "    \"preferenceUpdate\": {\"ack\": 0},\n"
    "    \"disconnect\": {\"ignore\": false, \"states\": [\"disconnecting\", \"disconnected\"]},\n"
    "    \"keyExchange\": {\"omitKey\": false, \"publicKeyHex\": \"\", \"skip\": false,\n"
    "              \"scope\": -1},  skip: none sent; scope: sent in place of the role's\n"
    "    \"ssoToken\": {\"ignore\": false},\n"
    "    \"afterFirstState\": [{\"kind\": \"userMessage\", \"userMessageType\": 1, \"text\": \"...\"},\n"
    "              {\"kind\": \"terminate\", \"reason\": 1, \"delayMs\": 5000}, ...]\n"
    "  }\n"
    "\n"
    "Behaviour in the normal mode:\n"
    "  - registration by the depot's rules; a client granted the master or the\n"
    "    management role gets the key exchange (user or machine scope);\n"
    "  - a state request is answered with the current state (tunnels are described\n"
    "    in the connected state); before a client's first state answer the session\n"
    "    information and statistics are sent when their beforeFirstState is set;\n"
    "  - a session-information request is answered when \"sessionInfo\" is given,\n"
    "    followed by the statistics when \"statistics\" is given (a statistic code is\n"
    "    category << 24 | sub-category << 16 | type);\n"
    "  - a connect-host notice is answered for the host it names (or for\n"
    "    \"answerHost\" when given, for none with \"omitHost\"); an empty primary\n"
    "    address sends the host back when it is an address, else 127.0.0.1;\n"
    "  - start parameters get the acknowledgement \"ack\" and, when it is 0, the\n"
    "    state messages of \"states\"; a disconnect command gets those of\n"
    "    \"disconnect\"; a preference update gets the acknowledgement \"ack\" of\n"
    "    \"preferenceUpdate\" (0, success, by default);\n"
    "  - a single-sign-on decode request is answered with \"decoded:\" and the token;\n"
    "  - after the first state answer, the messages of \"afterFirstState\" are sent\n"
    "    once, in order (kinds userMessage with userMessageType, text, args or\n"
    "    parts [{text, translate}], claimedArgs and claimedParts sent as the counts\n"
    "    in place of the true ones; terminate with reason, delayMs; proxyAuth with\n"
    "    server, realm, scheme, errorMessage, sgDomain; localLan; hostSelection;\n"
    "    initiateConnect; connectFailure with reason; state with state, subState,\n"
    "    netEnv; sessionInfo, the scenario's session information; statistics, its\n"
    "    counters; redirect to server with args [primary, secondary address]; scep,\n"
    "    an enrollment message with \"scep\": {kind, infoRequest, notification,\n"
    "    sgHost, profileName, thumbprint, p12File, accessControl, repeat}, each\n"
    "    attribute sent when given, repeat times; userAuth, a user-authentication\n"
    "    request of userAuthType, with text as the relayed document (1) or the data\n"
    "    to sign (4, server the thumbprint, reason the hash algorithm), the EAP\n"
    "    message (2, args the three prompts) or the auth data (5, args [primary,\n"
    "    secondary] or [token, id, profile uri, profile hash, primary, secondary,\n"
    "    banner]); 6 sends server and the PKCS#7 chain of dataFile; with\n"
    "    \"awaitAnswer\": true the later pushes wait for the client's answer; the answers'\n"
    "    kind and status are logged in clear, a signature and certificate record\n"
    "    as hex, every other value by length); certExpiry, the warning that the\n"
    "    client certificate of thumbprint text expires soon; a push with\n"
    "    \"pauseMs\" is sent after that pause, during which nothing else is answered;\n"
    "    becomeMalformed drops every client and from then on answers each new\n"
    "    connection's first frame with a broken frame (the malformed mode, of the\n"
    "    scenario's malformed kind): an agent that refuses every reconnect;\n"
    "  - \"beforeFirstState\" holds pushes of the same kinds, sent once just before\n"
    "    the first state answer, and \"afterConnectHost\" pushes sent once right\n"
    "    after the first connect-host answer (the client then talks to the gateway);\n"
    "    each SIGUSR1 sends the next push of \"onSignal\" (logged as signalPushed)\n"
    "    at a point of the client's run the test has seen reached;\n"
    "  - push kinds dnldrArgs and dnldrArgsMgmt send the downloader's arguments\n"
    "    requests (25, 38), without attributes;\n"
    "  - a request nobody serves is answered with the incapable acknowledgement.\n"
    "\n"
    "Log records (field \"event\"): listening, frame (a client's frame: client,\n"
    "id, name, type, response, request, routing, attrs), readEnded (a client's\n"
    "reading ended; status 0xFE040010 is its closing frame), sent (a frame the\n"
    "stand-in wrote, header only; an enrollment reply's attrs are scepKind,\n"
    "scepStatus, distName in hexadecimal, caPass by secret, certExpiry),\n"
    "keyExchange (accepted true/false),\n"
    "masterRegistered, mgmtRegistered, masterDeregistered, mgmtDeregistered,\n"
    "refused, accepted, sentMalformed, failed, stopped.\n";

// The flags as raw text; an empty string stands for a flag that was not given. Conversion waits
// for applyOptions, because the scenario file has to be loaded before the flags can override it.
struct Options {
    std::string logPath;
    std::string scenarioPath;
    std::string mode, malformed, state, policy;
};

// Collects the flags without interpreting their values. A flag given twice keeps its last value,
// and the argument after a flag is taken as its value whatever it looks like, so "--log --mode"
// names a log file called "--mode".
bool parseArguments(int argc, char** argv, Options& options, bool& help, std::string& error)
{
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns at once, so help works without --log and the arguments after it are not
        // examined. An unknown argument before it is still reported first.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        // Each known flag just selects the field to fill, which leaves a single place below that
        // checks for and consumes the value.
        std::string* target = nullptr;
        if (arg == "--log") {
            target = &options.logPath;
        } else if (arg == "--scenario") {
            target = &options.scenarioPath;
        } else if (arg == "--mode") {
            target = &options.mode;
        } else if (arg == "--malformed") {
            target = &options.malformed;
        } else if (arg == "--state") {
            target = &options.state;
        } else if (arg == "--policy") {
            target = &options.policy;
        } else {
            error = "unknown argument " + arg;
            return false;
        }
        // Checked before the index moves on, so a flag at the end of the line gives an error and
        // does not read past the arguments.
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        *target = argv[++i];
    }
    // Tested after the loop because the flags may come in any order.
    if (options.logPath.empty()) {
        error = "--log is required";
        return false;
    }
    return true;
}

// Loads the file first and applies the flags on top, so with "mode": "silent" in the file and
// --mode deaf on the command line the result is deaf. A flag that was not given leaves the file's
// value, or the default when there is no file. The first problem ends the run with its reason in
// error.
bool applyOptions(const Options& options, Scenario& scenario, std::string& error)
{
    if (!options.scenarioPath.empty() && !LoadScenario(options.scenarioPath, scenario, error)) {
        error = options.scenarioPath + ": " + error;
        return false;
    }
    if (!options.mode.empty() && !ParseMode(options.mode, scenario.mode)) {
        error = "unknown mode " + options.mode;
        return false;
    }
    if (!options.malformed.empty() && !ParseMalformedKind(options.malformed, scenario.malformed)) {
        error = "unknown malformed kind " + options.malformed;
        return false;
    }
    if (!options.state.empty() && !ParseState(options.state, scenario.state.state)) {
        error = "unknown state " + options.state;
        return false;
    }
    if (!options.policy.empty()) {
        char* end = nullptr;
        // Base 0 lets the prefix choose the notation: "0x3" and "3" both set bits 0x1 and 0x2,
        // while "010" is octal and gives 8.
        const unsigned long bits = std::strtoul(options.policy.c_str(), &end, 0);
        // unsigned long can be wider than 32 bits, so 0x100000000 is refused here; the cast below
        // would turn it into 0.
        if (*end != '\0' || bits > 0xFFFFFFFFul) {
            error = "bad policy " + options.policy;
            return false;
        }
        scenario.activeClientPolicy = static_cast<uint32_t>(bits);
    }
    return true;
}

// Set by onSignal and tested by Runtime::run between turns of the loop, so the turn in progress is
// finished before the run ends.
volatile bool g_stop = false;
// SIGUSR1s not yet turned into their pushes.
unsigned g_signalPushes = 0;

// The signal descriptor's event: a termination request ends the loop, a
// SIGUSR1 asks for the next signal push (sent by the loop's turn).
void onSignal(void* pContext, int32_t /*value*/)
{
    // The context is the address of Runtime's m_signalFd, given when the event was made. That
    // field therefore has to stay in place for as long as the event exists, one reason why Runtime
    // cannot be copied.
    const int fd = *static_cast<int*>(pContext);
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1) {
            ++g_signalPushes;
        } else {
            // The mask built in main holds SIGTERM, SIGINT and SIGUSR1, so what is left here is a
            // request to stop.
            g_stop = true;
        }
    }
}

// Returns the exit status for a failed setup, so main can report and leave in one statement.
// Status 2 is kept for a bad command line.
int fail(const std::string& message)
{
    fprintf(stderr, "agent-sim: %s\n", message.c_str());
    return 1;
}


// Everything the run holds, released in the reverse order of its making on
// every way out.
class Runtime {
public:
    // The caller must have blocked these signals already; an unblocked one would take its default
    // action, which ends the process, and not reach the descriptor. A constructor has no status to
    // return, so a failed signalfd leaves -1 for start to report.
    explicit Runtime(const sigset_t& signals) : m_signalFd(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC)) {}
    // Also runs after a start that failed halfway, which is why each pointer is tested before use.
    // The depot was given the AgentSim as callback and observer, so both links are cut and the
    // depot released before that object is destroyed. The key store and the execution context go
    // after the depot and the peers that were started on top of them.
    ~Runtime()
    {
        if (m_pDepot != nullptr) {
            m_pDepot->terminateIpcListening();
            m_pDepot->deregisterMessageCBInterface(m_pSim.get(), AgentSim::kServedTypes);
            m_pDepot->setTrafficObserver(nullptr);
            m_pDepot->releaseInstance();
        }
        m_pSim.reset();
        m_pRaw.reset();
        if (m_pKeys != nullptr) {
            m_pKeys->releaseInstance();
        }
        // The event leaves the context's list before the context goes.
        m_pSignalEvent.reset();
        if (m_pContext != nullptr) {
            m_pContext->releaseInstance();
        }
        // Closed last, once the event that waits on it is gone. A number closed earlier could be
        // reused for another file while the event still watched it.
        if (m_signalFd >= 0) {
            close(m_signalFd);
        }
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Builds the loop, the key store and the listener of the mode.
    bool start(const Scenario& scenario, ReceiveLog& log, uint16_t port, std::string& error)
    {
        // Port and scenario are kept for a later becomeMalformed. The copy differs from the
        // scenario in its mode alone, so the broken frames are still of the malformed kind the
        // scenario chose.
        m_port = port;
        m_malformed = scenario;
        m_malformed.mode = Mode::Malformed;
        if (m_signalFd < 0) {
            error = std::string("signalfd: ") + std::strerror(errno);
            return false;
        }
        // Comes before the event, the depot and the raw peer: the event goes into this context's
        // list, and run waits on this context.
        STATUSCODE status = CExecutionContext::CreateMultitonInstance(m_pContext, CExecutionContext::AGENT_INSTANCE);
        if (status != 0) {
            error = "execution context: " + StatusText(status);
            return false;
        }
        // The constructor reports through status, its first argument, so the test below looks at
        // status and not at the pointer.
        m_pSignalEvent.reset(new CCEvent(status, m_pContext->GetEventList(), CCEvent::ET_UNCONDITIONAL_LIST_WAIT,
                                         &onSignal, &m_signalFd, 0, m_signalFd, CCEvent::EHT_READ, "signals"));
        if (status != 0) {
            error = "signal event: " + StatusText(status);
            return false;
        }
        // A fresh RSA-2048 key pair for the key exchanges of this run.
        status = CSingletonObfuscationMgr::createSingletonInstance(m_pKeys, nullptr, 0, false);
        if (status != 0) {
            error = "key store: " + StatusText(status);
            return false;
        }
        // Normal mode gets the depot with an AgentSim, the other four modes a RawPeer. After a
        // successful start exactly one of m_pSim and m_pRaw is set, and run relies on that.
        if (scenario.mode == Mode::Normal) {
            status = CIpcDepot::CreateSingletonInstance(m_pDepot);
            if (status == 0) {
                // The AgentSim is attached as observer and as callback before listening starts, so
                // no client can connect while nobody is there to answer.
                m_pSim.reset(new AgentSim(scenario, log, *m_pDepot));
                m_pDepot->setTrafficObserver(m_pSim.get());
                status = m_pDepot->registerMessageCBInterface(AgentSim::kServedTypes, m_pSim.get());
            }
            if (status == 0) {
                status = m_pDepot->initiateIpcListening(CExecutionContext::AGENT_INSTANCE, IPCDEPOT_ID_AGENT);
            }
        } else {
            m_pRaw.reset(new RawPeer(scenario, log));
            status = m_pRaw->start(CExecutionContext::AGENT_INSTANCE, port);
        }
        // Covers both branches. In the depot branch a failed step skips the later ones, so status
        // still holds the first failure.
        if (status != 0) {
            error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + StatusText(status);
            return false;
        }
        return true;
    }

    // Turns of the loop until a termination signal; false when a turn fails.
    bool run(ReceiveLog& log)
    {
        // Each turn waits, sends the pushes that signals asked for, switches to the malformed peer
        // if that was requested, and then cleans up. The wait is limited, so cleanup also happens
        // when no client does anything.
        while (!g_stop) {
            const STATUSCODE status = m_pContext->WaitOnTimersAndEvents(1000, false);
            if (status != 0) {
                log.event("loopFailed", {{"status", StatusText(status)}});
                return false;
            }
            // Takes up the SIGUSR1s that onSignal counted, one push for each. With a raw peer in
            // charge the count still runs down to 0, but nothing is sent.
            for (; g_signalPushes > 0; --g_signalPushes) {
                if (m_pSim && !m_pRaw) {
                    m_pSim->pushOnSignal();
                }
            }
            // Once the switch is made, m_pSim and m_pRaw are both set, so testing m_pRaw keeps it
            // from happening twice. The AgentSim stays alive because the depot still refers to it
            // until the destructor. The test follows the pushes above, since one of them may be
            // the becomeMalformed kind.
            if (m_pSim && m_pSim->becameMalformed() && !m_pRaw && !becomeMalformed(log)) {
                return false;
            }
            if (m_pRaw) {
                // A raw peer takes precedence, so after a switch the depot's cleanup is no longer
                // called.
                m_pRaw->cleanup();
            } else {
                CIpcDepot::cleanupDepot();
            }
        }
        return true;
    }

private:
    // Every client of the depot is dropped (their links close) and the port
    // is listened on again by the malformed peer.
    bool becomeMalformed(ReceiveLog& log)
    {
        // The depot has to give up the port first, or the raw peer could not listen on the same
        // one.
        m_pDepot->terminateIpcListening();
        m_pRaw.reset(new RawPeer(m_malformed, log));
        const STATUSCODE status = m_pRaw->start(CExecutionContext::AGENT_INSTANCE, m_port);
        // m_pRaw stays set after a failure; run returns false and the destructor releases it.
        if (status != 0) {
            log.event("failed", {{"reason", "cannot listen again: " + StatusText(status)}});
            return false;
        }
        // The same record that main writes at the start, now with mode malformed, so the log shows
        // where the behaviour changes.
        log.event("listening", {{"port", std::to_string(m_port)}, {"mode", ModeName(Mode::Malformed)}});
        return true;
    }

    int m_signalFd;
    uint16_t m_port = 0;
    // A member and not a local of becomeMalformed, so it lives as long as the raw peer built from
    // it.
    Scenario m_malformed;
    // The context, the key store and the depot are shared instances given back with
    // releaseInstance, hence plain pointers; deleting them would bypass that. The event and the
    // two peers belong to Runtime alone.
    CExecutionContext* m_pContext = nullptr;
    std::unique_ptr<CCEvent> m_pSignalEvent;
    CSingletonObfuscationMgr* m_pKeys = nullptr;
    CIpcDepot* m_pDepot = nullptr;
    std::unique_ptr<AgentSim> m_pSim;
    std::unique_ptr<RawPeer> m_pRaw;
};

}  // namespace

// Exit status 0 means help or an orderly stop, 1 a failed setup or loop, and 2 a bad command line.
// The order of the locals matters: the log and the scenario are made before Runtime and so outlive
// the objects that were given them.
int main(int argc, char** argv)
{
    // SIGTERM and SIGINT arrive through a descriptor the loop waits on. They
    // are blocked first, so that every thread started later inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked as well because its default action would end the process. A signal that arrives
    // before the descriptor exists stays pending and is read once the loop runs, so an early
    // SIGTERM is not lost.
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Options options;
    bool help = false;
    std::string error;
    if (!parseArguments(argc, argv, options, help, error)) {
        // The usage text is passed as an argument and not as the format, so a percent sign added
        // to it would print as it is.
        fprintf(stderr, "agent-sim: %s\n\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (help) {
        fputs(kUsage, stdout);
        return 0;
    }
    Scenario scenario;
    if (!applyOptions(options, scenario, error)) {
        return fail(error);
    }

    STATUSCODE status = 0;
    // Made before Runtime and destroyed after it, so it still exists while the depot and the
    // context are taken down.
    CAppLog appLog(status, "agent-sim", nullptr);

    ReceiveLog log;
    // Opened ahead of the Runtime so that a failed start can be recorded in it.
    if (!log.open(options.logPath, error)) {
        return fail(error);
    }
    // Set before listening starts, so that even the first frame can be matched against the
    // expected secrets.
    log.setExpectedSecrets(scenario.expectedSecrets);

    uint16_t port = 0;
    // Asks for the port under the id that start listens with, so the raw peers use the depot's
    // port and the line printed below names it.
    CIpcDepot::GetDepotPort(IPCDEPOT_ID_AGENT, port);
    bool ok = false;
    {
        // The inner scope ends the Runtime before "stopped" is logged, so records written while it
        // is taken down come before that one.
        Runtime runtime(signals);
        if (!runtime.start(scenario, log, port, error)) {
            log.event("failed", {{"reason", error}});
            fprintf(stderr, "agent-sim: %s\n", error.c_str());
        } else {
            log.event("listening", {{"port", std::to_string(port)}, {"mode", ModeName(scenario.mode)}});
            printf("agent-sim listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
            fflush(stdout);
            ok = runtime.run(log);
        }
    }
    // Written after a failed start too, where it follows the "failed" record, so "stopped" alone
    // does not tell success from failure.
    log.event("stopped", {});
    return ok ? 0 : 1;
}
