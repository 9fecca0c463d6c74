// The end of a quillon-cli run is the end of its request, as the library
// reports it: one row per path that ends a request, against agent-sim and
// gateway-sim. Each row gives the stand-ins' behaviour, where the library or
// the run is held (a pause point) and what is done there or once a line is
// out (a stop signal, the agent killed, the agent's own message sent), the
// lines the run prints in order and those it must not print, its status,
// exactly what the agent and the gateway received (start parameters, the
// pre-tunnel end notices by kind, disconnect commands, logouts), and a bound
// on the time from that act to the run's end, well under the time-out of the
// wait the path ends. The library's own waits keep their real length
// (scale 1), so a run that waits one out fails its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "IpcMessageIds.h"
#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/PausePoint.h"
#include "support/QuillonCliFixture.h"
#include "support/TimeoutScale.h"

using namespace testsupport;

namespace {

const char kServerCertHash[] = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";
const char kLost[] = "The connection to the VPN service was lost.";
const char kCancelled[] = "The request was cancelled.";
const char kTimedOut[] = "did not report the tunnel started in the time allowed";
const char kStartEnded[] = "Notice (Error): The VPN service could not start the tunnel. Please try connecting again.";
const char kGap[] = "without its outcome being reported";

// What is done where the row holds the run, or once its trigger line is out:
// a stop signal to the run, the agent killed, the agent's next signal push
// sent (SIGUSR1: its scenario's onSignal), or a stop and then the agent's
// next signal push.
enum class Act { None, Stop, KillAgent, SignalAgent, StopThenSignal };

// The agent's pre-tunnel end notices of the attempt: none, the failure
// notice (21) once, the cancelled notice (32) once, or exactly one of the two
// (0 or 1: AtMostOne, only where the agent's link is still up after its
// terminate notice, and no Part says which of the two a terminate is).
enum class Notice { None, Failure, Cancelled, AtMostOne };

// What the agent and the gateway received, exactly.
struct Heard {
    int startParameters;
    Notice notice;
    int disconnects;  // CMD_DISCONNECT frames
    int logouts;      // logout requests at the gateway
};

struct Row {
    std::string name;  // the row's test name
    std::string path;
    const char* command;  // connect, showGroups, state, disconnect
    std::string agent;    // agent-sim's scenario
    const char* agentState;
    const char* gatewayRoot;  // gateway-sim's answer on "/" ("": no gateway)
    bool gatewayWithoutForm;
    const char* holdAt;   // a pause point of the library, or nullptr
    Act act;
    // The line after which the act is done (the point, when there is one,
    // is held until the line is out, then the act done, then released).
    const char* trigger;
    const char* scale;
    std::vector<std::string> lines;  // in this order
    std::vector<std::string> absent;
    int status;
    Heard heard;
    uint64_t boundMs;  // from the act (or the run's start) to its end
    // A frame the agent must have logged before the act (0: none): the act
    // then finds the agent's side where the printed line says it is.
    int triggerFrame = 0;
    std::string user = "alice";
    std::string group = "Eng";
    // The gateway signs the user on in a browser (a stand-in opener), and
    // grants the session on the poll's first reply.
    bool signOn = false;
};

// A failing row names itself rather than its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const char kAnswering[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                              "startParameters": {"states": [0, 1]}})";
const char kDescribed[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                              "startParameters": {"states": [0, 1]},
                              "sessionInfo": {"beforeFirstState": true, "invokedByCode": "tc"}})";
const char kDescribedLater[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                   "startParameters": {"states": [0, 1]},
                                   "sessionInfo": {"invokedByCode": "tc"}})";
const char kHoldsStart[] = R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                               "startParameters": {"states": [0]}})";
const char kLogin[] = R"({"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}})";
// The login form, then the credentials held without an answer, then an
// answer for the logout.
const char kHeldLogin[] = R"([{"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}, {"action": "stall"},
                              {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}])";
// The login form, then an empty reply to the credentials and to everything
// after them.
const char kEmptyCredentialsReply[] = R"([{"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}, {"action": "empty"}])";
const char kLoginLine[] = "User Message: Please enter your username and password.";

// An agent that answers the start parameters with these states and never
// sends the session's data on its own (the request is held for them).
std::string answeringWith(const std::string& states)
{
    return R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": )" +
           states + R"(}, "sessionInfo": {"invokedByCode": "tc"}})";
}

// An agent that holds the start parameters (Connecting) and sends its
// terminate notice when signalled.
std::string terminatingOnSignal(const std::string& connectHostExtra, const std::string& states, unsigned reason,
                                long delayMs)
{
    return R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1")" + connectHostExtra +
           R"(}, "startParameters": {"states": )" + states + R"(}, "onSignal": [{"kind": "terminate", "reason": )" +
           std::to_string(reason) + R"(, "delayMs": )" + std::to_string(delayMs) + "}]}";
}

// The agent's text for a terminate reason, and whether the reason keeps the
// link up until the delay is over (a terminate notice) or drops it at once
// (a failure: the link is torn down and built again).
const char* terminateText(unsigned reason)
{
    switch (reason) {
    case 1: return "Exiting.  System shutting down.";
    case 2: return "The VPN service has failed. Contact your help desk.";
    case 3: return "The VPN service was stopped";
    case 4: return "Exiting.  User logging off.";
    case 5: return "Exiting.  Upgrade in progress.";
    case 6: return "Exiting.  Uninstall in progress.";
    case 7: return "Exiting. Bypassing start before logon.";
    case 8: return "Exiting. User tunnel started.";
    default: return "The VPN service shutdown for unspecified reason.";
    }
}
// A terminate notice (1, 4 to 7) keeps it until its delay is over (none: at
// once); the exit notice (8) does not drop it.
bool terminateKeepsTheLink(unsigned reason, long delayMs)
{
    return reason == 8 || ((reason == 1 || (reason >= 4 && reason <= 7)) && delayMs > 0);
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = [] {
        std::vector<Row> t = {
        {"HostLineHeldBeforeItsNotice", "the host line, with the IPC thread held between the Connected state and its host notice", "connect",
         kDescribed, "disconnected", kLogin, false, "connected-state-queued", Act::None,
         "Current State (1): Connected", "1",
         {"Current State (1): Connected", "Notice (Info): Connected to {host}."}, {kGap}, 0, {1, Notice::None, 0, 0},
         20000},
        {"HostLineHeldAsTheSessionDataArrive", "the host line from the session's data, with the IPC thread held as they arrive", "connect",
         kDescribedLater, "disconnected", kLogin, false, "session-info-received", Act::None,
         "Current State (1): Connected", "1",
         {"Current State (1): Connected", "Notice (Info): Connected to {host}."}, {kGap}, 0, {1, Notice::None, 0, 0},
         20000},
        {"StopAtTheLoginPrompt", "a stop while the login prompt is stored", "connect", kAnswering, "disconnected", kHeldLogin, false,
         "prompt-stored", Act::Stop, nullptr, "1", {kCancelled}, {"Current State (0)", kGap}, 1,
         {0, Notice::Cancelled, 0, 1}, 20000},
        {"StopOnceTheStartParametersWentOut", "a stop once the start parameters went out (the agent holds them, Connecting)", "connect", kHoldsStart,
         "disconnected", kLogin, false, "tunnel-start-sent", Act::Stop, "Current State (0): Connecting", "1",
         {"Current State (0): Connecting", kCancelled}, {"Current State (1)", kTimedOut, kGap}, 1,
         {1, Notice::Cancelled, 1, 1}, 20000, MESSAGE_ID_STARTPARMS},
        // The stop is sent while the manager is held, but the run takes it
        // on its own thread: it reaches the library before the failed end
        // (the run says it was cancelled) or after it (the end stands).
        // Either way the teardown is the failed start's alone.
        {"StopWhereTheSessionWasGrantedAndTheStartEnded", "a stop where the session was granted and the agent ended the start", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 4]}})",
         "disconnected", kLogin, false, "session-granted", Act::Stop, nullptr, "1", {kStartEnded},
         {"Current State (1)", kGap}, 1, {1, Notice::Failure, 0, 1}, 20000},
        // After Connected the stop finds the request ended (delivered or
        // not): it sends nothing, and the run says the tunnel is up.
        {"StopWhileTheGrantedSessionIsKeptUp", "a stop after Connected, the manager held in its success steps (before the attempt's flag ends)", "connect",
         kDescribed, "disconnected", kLogin, false, "network-refresh-read", Act::Stop, "Current State (1): Connected", "1",
         {"Current State (1): Connected"}, {kCancelled, "Current State (3)", kGap}, 0,
         {1, Notice::None, 0, 0}, 20000},
        {"StopOnceTheGrantedSessionWasHandedOn", "a stop after Connected, the manager held once it let go of the attempt", "connect",
         kDescribed, "disconnected", kLogin, false, "session-granted", Act::Stop, "Current State (1): Connected", "1",
         {"Current State (1): Connected"}, {kCancelled, "Current State (3)", kGap}, 0,
         {1, Notice::None, 0, 0}, 20000},
        {"GroupListWithoutAForm", "a group list asked of a gateway that grants the session without a form", "showGroups", kAnswering,
         "disconnected", kLogin, true, nullptr, Act::None, nullptr, "1",
         {"The secure gateway offered no group list."}, {"Current State (0)", "Group List", kGap}, 0,
         {0, Notice::Cancelled, 0, 1}, 20000},
        // A listing never starts a tunnel, so it never takes one down: not
        // the one the agent reports coming up beside it.
        {"GroupListBesideATunnelComingUp", "a group list while the agent reports a tunnel of its own coming up", "showGroups",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
             "afterConnectHost": [{"kind": "state", "state": 0}, {"kind": "state", "state": 1}]})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1", {"Group List: \n\tEng\n"},
         {kGap, "Current State (3)"}, 0, {0, Notice::None, 0, 0}, 20000},
        {"TerminateNoticeDuringTheLogin", "the agent's delayed terminate notice while the gateway holds the credentials", "connect",
         terminatingOnSignal("", "[0, 1]", 1, 600000), "disconnected", kHeldLogin, false, nullptr, Act::SignalAgent, kLoginLine, "1",
         {"Notice (Info): Exiting.  System shutting down.",
          "The VPN service is ending: Exiting.  System shutting down."},
         {"Current State (0)", kGap}, 1, {0, Notice::Cancelled, 0, 1}, 20000},
        {"AgentKilledDuringTheLogin", "the agent killed while the gateway holds the login", "connect", kAnswering, "disconnected", kHeldLogin,
         false, nullptr, Act::KillAgent, kLoginLine, "1", {kLost},
         {"Current State (0)", "Establishing VPN session", kGap}, 1, {0, Notice::None, 0, 1}, 20000},
        // The logout of the granted session goes out before the request's
        // end is reported: a run that ends on that end finds it sent.
        {"AgentKilledHoldingTheStartParameters", "the agent killed while it holds the start parameters", "connect", kHoldsStart, "disconnected", kLogin,
         false, nullptr, Act::KillAgent, "Current State (0): Connecting", "1", {kLost}, {kTimedOut, kGap}, 1,
         {1, Notice::None, 0, 1}, 20000, MESSAGE_ID_STARTPARMS},
        {"AgentKilledWhileWaitingForTheSessionData", "the agent killed while a connected run waits for the session's data", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 1]},
             "sessionInfo": {"invokedByCode": "tc", "answerPauseMs": 600000}})",
         "disconnected", kLogin, false, nullptr, Act::KillAgent, "Current State (1): Connected", "1", {kLost},
         {"No answer from the VPN service", kGap}, 1, {1, Notice::None, 0, 0}, 20000},
        {"AgentKilledWhileADisconnectWaits", "the agent killed while a disconnect waits for Disconnected", "disconnect", R"({"disconnect": {"ignore": true}})",
         "connected", "", false, nullptr, Act::KillAgent, "Current State (3): Disconnecting", "1", {kLost},
         {"No answer from the VPN service", kGap}, 1, {0, Notice::None, 1, 0}, 20000, MESSAGE_ID_CMD_DISCONNECT},
        {"DisconnectedAnswersTheStart", "Disconnected as the agent's answer to the start parameters", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [4]}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1", {kStartEnded},
         {"Current State (1)", kTimedOut, kGap}, 1, {1, Notice::Failure, 0, 1}, 20000},
        {"ConnectingThenDisconnectedAnswersTheStart", "Connecting then Disconnected as the agent's answer", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 4]}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1",
         {"Current State (0): Connecting", kStartEnded}, {"Current State (1)", kTimedOut, kGap}, 1,
         {1, Notice::Failure, 0, 1}, 20000},
        {"StartAcknowledgedAsFailed", "the start parameters acknowledged as failed", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"ack": 1}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1",
         {"Notice (Error): Error initiating VPN session.", kStartEnded}, {"Current State (1)", kTimedOut, kGap}, 1,
         {1, Notice::Failure, 0, 1}, 20000},
        {"TunnelWaitRunsOut", "the tunnel's wait running out while the agent never said Connecting", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"ignore": true}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "0.05", {kTimedOut},
         {"Current State (1)", kGap}, 1, {1, Notice::Failure, 0, 1}, 60000},
        // The agent said Connecting: the wait's own disconnect goes out
        // once, with the failure notice; nothing follows of the cancel path.
        {"TunnelWaitRunsOutWhileConnecting", "the tunnel's wait running out while the agent says Connecting", "connect",
         kHoldsStart, "disconnected", kLogin, false, nullptr, Act::None, nullptr, "0.05",
         {"Current State (0): Connecting", kTimedOut}, {"Current State (1)", kGap}, 1,
         {1, Notice::Failure, 1, 1}, 60000},
        // An agent polling for a sign-on has no tunnel to disconnect: it
        // still hears the failure.
        {"TunnelWaitRunsOutWhileTheAgentPollsForASignOn", "the tunnel's wait running out while the agent reports its sign-on polling state",
         "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [8]}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "0.05", {kTimedOut},
         {"Current State (1)", kGap}, 1, {1, Notice::Failure, 0, 1}, 60000},
        // A stop after the wait ran out, before the attempt let go of its
        // flag: the failure's teardown is whole (its logout is not the
        // cancel's to abandon), and the cancel adds nothing.
        {"StopBetweenTheTunnelWaitsEndAndTheAttemptsEnd", "a stop between the tunnel wait's time-out and the end of the attempt's flag",
         "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"ignore": true}})",
         "disconnected", kLogin, false, "granted-session-ending", Act::Stop, nullptr, "0.05", {},
         {"Current State (1)", kGap}, 1, {1, Notice::Failure, 0, 1}, 20000},
        // A session granted on a sign-on poll's reply whose start the agent
        // ends: one failure notice, one logout.
        {"SessionGrantedOnASignOnPollsReplyAndTheStartEnded", "a session granted on a sign-on poll's reply, the agent ending its start",
         "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 4]}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1", {"Current State (0): Connecting", kStartEnded},
         {"Current State (1)", kTimedOut, kGap}, 1, {1, Notice::Failure, 0, 1}, 20000, 0, "alice", "Eng", true},
        // Ended before Connected, each with one logout of the session being
        // authenticated and the agent's one end notice.
        {"EmptyReplyToTheCredentials", "an empty reply of the gateway to the credentials", "connect", kAnswering, "disconnected",
         kEmptyCredentialsReply, false, nullptr, Act::None, nullptr, "1", {}, {"Current State (0)", kGap}, 1,
         {0, Notice::Failure, 0, 1}, 20000},
        {"WrongPassword", "a wrong password, the login form shown again", "connect", kAnswering, "disconnected", kLogin, false,
         nullptr, Act::None, nullptr, "1", {}, {"Current State (0)", kGap}, 1, {0, Notice::Cancelled, 0, 1}, 20000,
         0, "mallory"},
        {"GroupNotOffered", "a group the gateway does not offer", "connect", kAnswering, "disconnected", kLogin, false,
         nullptr, Act::None, nullptr, "1", {}, {"Current State (0)", kGap}, 1, {0, Notice::Cancelled, 0, 1}, 20000,
         0, "alice", "Nope"},
        // The agent's tunnel leaving Connected before the request's end ends
        // it failed; the tunnel did start, so there is no logout and no
        // start-failure notice. A Reconnecting ends nothing.
        {"ConnectedThenDisconnectedAnswersTheStart", "Connected then Disconnected as the agent's answer", "connect",
         answeringWith("[1, 4]"), "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1",
         {"Current State (1): Connected"}, {kStartEnded, "Connected to", kGap}, 1, {1, Notice::None, 0, 0}, 20000},
        {"ConnectingConnectedDisconnectedAnswersTheStart", "Connecting, Connected then Disconnected as the agent's answer", "connect",
         answeringWith("[0, 1, 4]"), "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1",
         {"Current State (0): Connecting", "Current State (1): Connected"}, {kStartEnded, "Connected to", kGap}, 1,
         {1, Notice::None, 0, 0}, 20000},
        {"ConnectedDisconnectingDisconnectedAnswersTheStart", "Connected, Disconnecting then Disconnected as the agent's answer", "connect",
         answeringWith("[1, 3, 4]"), "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1",
         {"Current State (1): Connected"}, {kStartEnded, "Connected to", kGap}, 1, {1, Notice::None, 0, 0}, 20000},
        {"ConnectedThenReconnectingAnswersTheStart", "Connected then Reconnecting as the agent's answer", "connect",
         answeringWith("[0, 1, 2]"), "disconnected", kLogin, false, nullptr, Act::None, nullptr, "1",
         {"Current State (1): Connected"}, {kCancelled, kStartEnded, kGap}, 0, {1, Notice::None, 0, 0}, 20000},
        {"StateFromAnAgentSlowToItsFirstState", "state asked of an agent slow to its first state", "state",
         R"({"state": {"ignore": true}, "afterFirstState": [{"kind": "state", "state": 1, "pauseMs": 2500}]})",
         "connected", "", false, nullptr, Act::None, nullptr, "0.1", {"Tunnel up", "Current State (1): Connected"},
         {"Tunnel down", "No answer from the VPN service", kGap}, 0, {0, Notice::None, 0, 0}, 20000},
        // No connect attempt ran: the clean-up of the tunnel's end tells the
        // agent of none.
        {"DisconnectFromAnAgentSlowToItsFirstState", "disconnect asked of an agent slow to its first state", "disconnect",
         R"({"state": {"ignore": true}, "afterFirstState": [{"kind": "state", "state": 1, "pauseMs": 2500}]})",
         "connected", "", false, nullptr, Act::None, nullptr, "0.1",
         {"Current State (1): Connected", "Current State (3): Disconnecting", "Current State (4): Disconnected"},
         {"No tunnel was up", "No answer from the VPN service", kGap}, 0, {0, Notice::None, 1, 0}, 20000},
        // A stop while a request waits for the agent's first state cancels
        // it there: nothing is printed of a state nobody reported, and
        // nothing is asked of the agent. The library's own wait for the
        // first state at attach is short (scaled); the agent's state comes
        // long after the stop, which is sent while the run is held at its
        // first pass.
        {"StopWhileStateWaitsForTheFirstState", "a stop while state waits for the agent's first state", "state",
         R"({"state": {"ignore": true}, "afterFirstState": [{"kind": "state", "state": 1, "pauseMs": 10000}]})",
         "connected", "", false, "cli-pass", Act::Stop, nullptr, "0.1", {kCancelled},
         {"Tunnel", "Current State", "No answer from the VPN service", kGap}, 1, {0, Notice::None, 0, 0}, 20000},
        {"StopWhileADisconnectWaitsForTheFirstState", "a stop while disconnect waits for the agent's first state",
         "disconnect",
         R"({"state": {"ignore": true}, "afterFirstState": [{"kind": "state", "state": 1, "pauseMs": 10000}]})",
         "connected", "", false, "cli-pass", Act::Stop, nullptr, "0.1", {kCancelled},
         {"Current State", "No tunnel was up", "No answer from the VPN service", kGap}, 1, {0, Notice::None, 0, 0},
         20000},
        // A stop once the agent took the disconnect ends nothing the agent
        // has not reported: the run waits for its Disconnected (sent right
        // after the stop) and says so.
        {"StopOnceTheAgentTookTheDisconnect", "a stop once the agent took the disconnect command, its Disconnected following",
         "disconnect", R"({"disconnect": {"states": [3]}, "onSignal": [{"kind": "state", "state": 4}]})", "connected", "",
         false, nullptr, Act::StopThenSignal, "Current State (3): Disconnecting", "0.1",
         {"Current State (3): Disconnecting", "Current State (4): Disconnected"}, {kCancelled, kGap}, 0,
         {0, Notice::None, 1, 0}, 20000, MESSAGE_ID_CMD_DISCONNECT},
        // The agent never reports the end of the tunnel: the stop still ends
        // the waiting disconnect, within the (scaled) wait for the agent.
        {"StopWhileTheDisconnectNeverEnds", "a stop once the agent took the disconnect command and never ends the tunnel",
         "disconnect", R"({"disconnect": {"states": [3]}})", "connected", "", false, nullptr, Act::Stop,
         "Current State (3): Disconnecting", "0.1",
         {"Current State (3): Disconnecting", "Waiting for the VPN service to report the tunnel down.",
          "No answer from the VPN service."},
         {"Current State (4)", "The request was cancelled.", kGap}, 1, {0, Notice::None, 1, 0}, 20000,
         MESSAGE_ID_CMD_DISCONNECT},
        };
        // The agent's terminate notice, for every reason and with no delay
        // or a long one, while it holds the start parameters of a granted
        // session, and while the gateway holds the credentials of the
        // session being authenticated: the run ends at once, the session is
        // logged out, and the agent hears nothing of the attempt after the
        // notice but, while the link is up, its one end notice (cancelled;
        // no disconnect: an ending agent takes its tunnels down itself).
        for (unsigned reason = 0; reason <= 10; ++reason) {
            for (const long delay : {0L, 600000L}) {
                const std::string text = terminateText(reason);
                const Notice notice = terminateKeepsTheLink(reason, delay) ? Notice::Cancelled : Notice::None;
                t.push_back({"TerminateReason" + std::to_string(reason) + (delay == 0 ? "AtOnce" : "Delayed"),
                             "the agent's terminate notice of reason " + std::to_string(reason) +
                                 (delay == 0 ? ", no delay," : ", delayed,") + " while it holds the start parameters",
                             "connect", terminatingOnSignal("", "[0]", reason, delay), "disconnected", kLogin, false,
                             nullptr, Act::SignalAgent, "Current State (0): Connecting", "1", {text},
                             {"Current State (1)", kTimedOut, kGap}, 1, {1, notice, 0, 1}, 20000,
                             MESSAGE_ID_STARTPARMS});
                t.push_back({"TerminateReason" + std::to_string(reason) + "AtTheLogin" +
                                 (delay == 0 ? "AtOnce" : "Delayed"),
                             "the agent's terminate notice of reason " + std::to_string(reason) +
                                 (delay == 0 ? ", no delay," : ", delayed,") +
                                 " while the gateway holds the credentials",
                             "connect", terminatingOnSignal("", "[0, 1]", reason, delay), "disconnected",
                             kHeldLogin, false, nullptr, Act::SignalAgent, kLoginLine, "1", {text},
                             {"Current State (0)", kGap}, 1, {0, notice, 0, 1}, 20000});
            }
        }
        return t;
    }();
    return table;
}

// Paths whose end the run already met before its end was reported by the
// library; these rows keep it so. A stop once the agent reported the tunnel
// up ends the run at once with the request done and leaves the tunnel as it
// is; a tunnel whose session data never come ends done once their wait is
// over.
const std::vector<Row>& rowsKept()
{
    static const std::vector<Row> table = {
        {"SessionDataNeverCome", "a tunnel up whose session data the agent never sends", "connect",
         R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}, "startParameters": {"states": [0, 1]},
             "sessionInfo": {"invokedByCode": "tc", "answerPauseMs": 600000}})",
         "disconnected", kLogin, false, nullptr, Act::None, nullptr, "0.1", {"Current State (1): Connected"},
         {kGap}, 0, {1, Notice::None, 0, 0}, 20000},
        {"StopWithTheConnectedStateQueued", "a stop once the Connected state is out, the IPC thread held before its host notice", "connect",
         kDescribed, "disconnected", kLogin, false, "connected-state-queued", Act::Stop,
         "Current State (1): Connected", "1", {"Current State (1): Connected"},
         {kCancelled, "Current State (3)", kGap}, 0, {1, Notice::None, 0, 0}, 20000},
        {"StopAsTheSessionDataArrive", "a stop once the Connected state is out, the IPC thread held as the session's data arrive", "connect",
         kDescribedLater, "disconnected", kLogin, false, "session-info-received", Act::Stop,
         "Current State (1): Connected", "1", {"Current State (1): Connected"},
         {kCancelled, "Current State (3)", kGap}, 0, {1, Notice::None, 0, 0}, 20000},
    };
    return table;
}

class QuillonCliRequestEnd : public QuillonCliFixture, public ::testing::WithParamInterface<Row> {
protected:
    QuillonCliRequestEnd() : QuillonCliFixture("Request End CA") {}

    bool startGateway(const Row& row)
    {
        GatewayScenario scenario;
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "secret");
        scenario.auth("server_cert_hash", kServerCertHash);
        if (row.gatewayWithoutForm) {
            scenario.auth("no_form", true);
        }
        if (row.signOn) {
            scenario.auth("sso_login", "https://idp.example.test/login?s={session}")
                .auth("sso_hash_algorithms", {"sha256"});
        }
        return startGatewayWith(scenario.path("/", Json::raw(row.gatewayRoot)));
    }

    std::vector<std::string> words(const Row& row) const
    {
        const std::string command = row.command;
        if (command == "connect") {
            return {"connect", host(), row.user, "secret", row.group};
        }
        if (command == "showGroups") {
            return {"showGroups", host()};
        }
        return {command};
    }

    // The frames of that id the agent logged; read at once when the agent
    // was killed (it never logs the end of a client's reading then).
    size_t framesOf(int id, bool killed) const
    {
        if (!killed) {
            return agentFrames(id).size();
        }
        size_t n = 0;
        for (const auto& record : readReceiveLog(dir.file("received.jsonl"))) {
            n += record.get<std::string>("event", "") == "frame" &&
                         record.get<std::string>("id", "") == std::to_string(id)
                     ? 1
                     : 0;
        }
        return n;
    }

    int gatewayLogouts() const
    {
        int n = 0;
        for (const auto& request : gateway.requests()) {
            n += request.get<std::string>("body", "").find("type=\"logout\"") != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

std::string withHost(std::string line, const std::string& host)
{
    const size_t at = line.find("{host}");
    if (at != std::string::npos) {
        line.replace(at, 6, host);
    }
    return line;
}

TEST_P(QuillonCliRequestEnd, EndsTheRunOnTheRequestsOwnEnd)
{
    const Row& row = GetParam();
    {
        SCOPED_TRACE(row.path);
        ASSERT_TRUE(startAgentWith(row.agent, {"--state", row.agentState}));
        const bool withGateway = *row.gatewayRoot != '\0';
        if (withGateway) {
            ASSERT_TRUE(startGateway(row));
        }
        std::map<std::string, std::string> runEnv = env;
        runEnv["QUILLON_TEST_TIMEOUT_SCALE"] = TimeoutScaleText(std::stod(row.scale));
        runEnv["QUILLON_TEST_PAUSE_DIR"] = dir.path();
        if (row.signOn) {
            // A stand-in browser opener: nothing is opened.
            ::chmod(dir.write("usr/bin/xdg-open", "#!/bin/sh\nexit 0\n").c_str(), 0755);
            runEnv["QUILLON_TEST_USR_ROOT"] = dir.file("usr");
        }
        std::unique_ptr<PausePoint> point;
        if (row.holdAt != nullptr) {
            point = std::make_unique<PausePoint>(dir.path(), row.holdAt);
        }

        const pid_t agent = agentSim.pid();
        std::atomic<pid_t> cli{0};
        std::mutex outLock;
        std::string outSoFar;
        auto printed = [&](const char* line) {
            std::lock_guard<std::mutex> guard(outLock);
            return line == nullptr || outSoFar.find(line) != std::string::npos;
        };
        std::atomic<bool> acted{false};
        std::chrono::steady_clock::time_point actedAt = std::chrono::steady_clock::now();
        std::mutex actLock;
        auto act = [&] {
            std::lock_guard<std::mutex> guard(actLock);
            if (row.act == Act::None || acted.exchange(true)) {
                return;
            }
            actedAt = std::chrono::steady_clock::now();
            if ((row.act == Act::Stop || row.act == Act::StopThenSignal) && cli != 0) {
                kill(cli, SIGINT);
            }
            if (row.act == Act::KillAgent) {
                kill(agent, SIGKILL);
            } else if (row.act == Act::SignalAgent || row.act == Act::StopThenSignal) {
                kill(agent, SIGUSR1);
            }
        };

        // Held: once the point is reached and the trigger line is out, the
        // act is done, and then the point released.
        std::thread holder;
        if (point != nullptr) {
            holder = std::thread([&] {
                if (point->waitReached()) {
                    const auto giveUp = std::chrono::steady_clock::now() + Patience(30000);
                    while ((!printed(row.trigger) || cli == 0) && std::chrono::steady_clock::now() < giveUp) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    if (row.triggerFrame != 0) {
                        awaitAgentFrame(row.triggerFrame);
                    }
                    act();
                }
                point->release();
            });
        }
        const auto started = std::chrono::steady_clock::now();
        // Not held: once the trigger line is out (and, for the login, the
        // gateway holds the credentials), the act is done.
        std::atomic<bool> over{false};
        std::thread watcher;
        if (point == nullptr && row.act != Act::None) {
            watcher = std::thread([&] {
                const bool atLogin = std::string(row.trigger).find("User Message") == 0;
                while (!over) {
                    if (printed(row.trigger) && cli != 0 && (!atLogin || gateway.requests().size() >= 2) &&
                        (row.triggerFrame == 0 || framesOf(row.triggerFrame, true) != 0)) {
                        act();
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        }
        const CliRun run = runCli(words(row), runEnv, [&](pid_t pid, const std::string& out) {
            cli = pid;
            std::lock_guard<std::mutex> guard(outLock);
            outSoFar = out;
            return false;
        });
        over = true;
        if (holder.joinable()) {
            holder.join();
        }
        if (watcher.joinable()) {
            watcher.join();
        }
        const auto ended = std::chrono::steady_clock::now();
        const auto from = row.act == Act::None ? started : actedAt;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - from).count();

        EXPECT_FALSE(run.hung) << run.out;
        EXPECT_EQ(row.status, run.status) << run.out;
        EXPECT_EQ(row.act != Act::None, acted.load()) << run.out;
        EXPECT_LT(static_cast<uint64_t>(took), static_cast<uint64_t>(Patience(row.boundMs).count())) << run.out;
        size_t at = 0;
        for (const std::string& line : row.lines) {
            const std::string expected = withHost(line, host());
            const size_t found = run.out.find(expected, at);
            EXPECT_NE(std::string::npos, found) << expected << "\n" << run.out;
            if (found != std::string::npos) {
                at = found + expected.size();
            }
        }
        if (row.act == Act::KillAgent) {
            // Nothing follows the reason the run failed.
            std::string last = run.out;
            while (!last.empty() && last.back() == '\n') {
                last.pop_back();
            }
            last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
            EXPECT_EQ(kLost, last) << run.out;
        }
        for (const std::string& line : row.absent) {
            EXPECT_EQ(std::string::npos, run.out.find(line)) << line << "\n" << run.out;
        }
        const bool killed = row.act == Act::KillAgent;
        std::string heard;
        for (const auto& record : readReceiveLog(dir.file("received.jsonl"))) {
            heard += record.get<std::string>("event", "") + ":" + record.get<std::string>("name", "") + " ";
        }
        const int failed = static_cast<int>(framesOf(MESSAGE_ID_NAPT_CONNECT_FAILURE, killed));
        const int cancelled = static_cast<int>(framesOf(MESSAGE_ID_NAPT_CONNECT_CANCELED, killed));
        EXPECT_EQ(row.heard.startParameters, static_cast<int>(framesOf(MESSAGE_ID_STARTPARMS, killed)))
            << heard << "\n" << run.out;
        switch (row.heard.notice) {
        case Notice::None:
            EXPECT_EQ(0, failed + cancelled) << heard << "\n" << run.out;
            break;
        case Notice::Failure:
            EXPECT_EQ(1, failed) << heard << "\n" << run.out;
            EXPECT_EQ(0, cancelled) << heard << "\n" << run.out;
            break;
        case Notice::Cancelled:
            EXPECT_EQ(0, failed) << heard << "\n" << run.out;
            EXPECT_EQ(1, cancelled) << heard << "\n" << run.out;
            break;
        case Notice::AtMostOne:
            EXPECT_GE(1, failed + cancelled) << heard << "\n" << run.out;
            break;
        }
        EXPECT_EQ(row.heard.disconnects, static_cast<int>(framesOf(MESSAGE_ID_CMD_DISCONNECT, killed)))
            << heard << "\n" << run.out;
        if (withGateway) {
            EXPECT_EQ(row.heard.logouts, gatewayLogouts()) << run.out;
            gateway.stop();
        } else {
            EXPECT_EQ(0, row.heard.logouts);
        }
        agentSim.stop();
    }
}

INSTANTIATE_TEST_SUITE_P(EndPaths, QuillonCliRequestEnd, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(KeptPaths, QuillonCliRequestEnd, ::testing::ValuesIn(rowsKept()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
