#include "Api/apiDoc/examples/CLI/CLIClientImpl.h"

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Api/AgentAnswerWatch.h"
#include "Api/ProtocolInfo.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/Scripting/CScriptingMgr.h"
#include "Api/VPNStats.h"
#include "Api/apiDoc/examples/CLI/VisibleText.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Logging/LoggingMessages.h"
#include "TestSeams.h"

namespace {

const char SEP[] = "\n\t";

const char* noticeLabel(MessageType type)
{
    switch (type) {
    case MsgType_Error:
        return "Error";
    case MsgType_Warn:
        return "Warn";
    case MsgType_Info:
        return "Info";
    default:
        return "Unknown";
    }
}

// "Untrusted VPN server(...) encountered. ... configured to block untrusted
// servers.": the library's own words for a blocked gateway.
std::string blockedServerText(const std::string& server)
{
    const CLoggingMessages::LogMessage* message =
        CLoggingMessages::GetLogMessage(Logging::MID_PXNAPI_I_UNTRUSTED_SERVER);
    std::vector<char> text(1024 + server.size());
    snprintf(text.data(), text.size(), message->pMessageText, server.c_str(), "block");
    return text.data();
}

}  // namespace

CLIClientImpl::CLIClientImpl() = default;

CLIClientImpl::~CLIClientImpl() = default;

bool CLIClientImpl::connect(const std::string& host, const std::string& user, const SecureString<std::string>& pswd,
                            const std::string& group)
{
    me_RequestType = REQ_CONNECT;
    ms_user = user;
    ms_pswd = pswd;
    ms_group = group;
    return ClientIfc::connect(host);
}

bool CLIClientImpl::showGroups(const std::string& host)
{
    me_RequestType = REQ_GROUPLIST;
    return ClientIfc::connect(host);
}

void CLIClientImpl::disconnect()
{
    me_RequestType = REQ_DISCONNECT;
    // With no tunnel the disconnect has nothing to end, and the state it
    // ends on does not say that: a connect another run is still making (at
    // the gateway's login, before the agent has a tunnel) goes on, and its
    // tunnel may come up after this run has said Disconnected.
    if (getCurrentState() == DISCONNECTED) {
        puts("No tunnel was up to disconnect.");
    }
    ClientIfc::disconnect();
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool CLIClientImpl::getStats()
{
    me_RequestType = REQ_STATISTICS;
    if (isConnected(false)) {
        ClientIfc::getStats();
        return true;
    }
    puts("Tunnel not up, no stats to print.");
    finish(false);
    return false;
}

void CLIClientImpl::printHostList()
{
    std::string text;
    for (const std::string& name : getHostNames()) {
        text += VisibleText(name);
        text += SEP;
    }
    printf("Host List:\n\t%s\n", text.c_str());
}

void CLIClientImpl::printDefaultHost() { printf("Default host: %s\n", VisibleText(getDefaultHostName()).c_str()); }

void CLIClientImpl::deliverPending()
{
    // Read before the queue is drained: what the library queued before the
    // script's start (the host, the state naming it) is then printed in
    // this pass, before the run ends on it.
    const bool scriptSettled = me_RequestType == REQ_CONNECT && !mb_exit && connectScriptSettled();
    deliverQueued();
    TestSeams::PausePoint("cli-drained");
    settle(scriptSettled);
}

void CLIClientImpl::deliverQueued()
{
    bool available = false;
    {
        std::lock_guard<std::mutex> guard(mtx);
        available = mb_eventAvailable;
        mb_eventAvailable = false;
    }
    if (available) {
        ClientIfc::ProcessEvents();
    }
}

void CLIClientImpl::settle(bool scriptSettled)
{
    std::vector<std::function<void()>> answers;
    answers.swap(m_answers);
    for (const std::function<void()>& answer : answers) {
        answer();
    }
    if (!answers.empty()) {
        TestSeams::PausePoint("cli-answered");
    }
    if (m_finishText != nullptr) {
        puts(m_finishText);
        m_finishText = nullptr;
    }
    if (mb_exit || !mb_tunnelUp) {
        return;
    }
    // The connect script starts once the session's data have come: the run
    // does not end before, or the detach would take it along. An agent that
    // never sends them holds the run no longer than any other silence, and
    // the run says so.
    uint64_t waitedMs = 0;
    if (scriptSettled) {
        finish(true);
    } else if (AgentAnswerWatch::Awaited(waitedMs) && waitedMs >= m_agentAnswerLimitMs) {
        puts("No answer from the VPN service: the connect script was not started.");
        finish(true);
    }
}

void CLIClientImpl::finishAfterPass(bool succeeded, const char* why)
{
    m_finishText = why;
    finish(succeeded);
}

void CLIClientImpl::RequestProgressCB(RequestProgress progress)
{
    if ((me_RequestType != REQ_CONNECT && me_RequestType != REQ_GROUPLIST) || mb_exit) {
        return;
    }
    switch (progress) {
    case RequestProgress_ConnectStarting:
        // The request's own connect, or the one the selection it was handed
        // to makes: what the states say from here on is about it.
        if (me_phase != PHASE_REQUEST) {
            me_phase = PHASE_REQUEST;
            mb_ConnectingStateReceived = false;
        }
        break;
    case RequestProgress_HandedToSelection:
        if (me_phase == PHASE_BEFORE) {
            me_phase = PHASE_SELECTION;
        }
        break;
    case RequestProgress_SelectionConnected:
        mb_selectionEnded = true;
        break;
    case RequestProgress_SelectionConnectRefused:
        mb_selectionEnded = true;
        if (me_phase == PHASE_SELECTION) {
            finishAfterPass(false, "Notice (Error): The connection the automatic server selection was to start "
                                   "was refused.");
        }
        break;
    case RequestProgress_SelectionNoConnect:
        mb_selectionEnded = true;
        if (me_phase == PHASE_SELECTION) {
            finishAfterPass(false, "Notice (Error): The automatic server selection started no connection.");
        }
        break;
    }
}

bool CLIClientImpl::connectScriptSettled()
{
    CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
    return scripting == nullptr || scripting->IsConnectScriptSettled();
}

CLIClientImpl::LoopEnd CLIClientImpl::ProcessEvents(int stopFd, uint64_t silenceLimitMs)
{
    while (!mb_exit) {
        TestSeams::PausePoint("cli-pass");
        deliverPending();
        // The pause follows every pass, the last one too: what the manager
        // does right after the state that ended the run (its notice to the
        // agent) gets that long before the run detaches. Standard output is
        // watched too: only its errors are asked for.
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        const bool awake = poll(fds, 2, 20) > 0;
        const bool stopped = awake && (fds[0].revents & POLLIN) != 0;
        if (mb_exit) {
            break;
        }
        if (stopped) {
            char drain[16];
            while (read(stopFd, drain, sizeof drain) > 0) {
            }
            return LOOP_STOPPED;
        }
        // Nobody reads what the run prints any more (a pipe whose reader
        // ended): the run ends as a stop signal ends it, once.
        if (awake && (fds[1].revents & (POLLERR | POLLHUP)) != 0 && !mb_outputClosed) {
            mb_outputClosed = true;
            return LOOP_STOPPED;
        }
        // Only the agent's silence counts: an answer, not the library's own
        // notices, shows it is there.
        uint64_t waitedMs = 0;
        if (silenceLimitMs != 0 && AgentAnswerWatch::Awaited(waitedMs) && waitedMs >= silenceLimitMs) {
            return LOOP_SILENT;
        }
    }
    return LOOP_DONE;
}

bool CLIClientImpl::cancelRequest()
{
    if (mb_cancelled) {
        return true;
    }
    // The tunnel is up: nothing is left to cancel, and the run ends with it.
    if (mb_tunnelUp || !isConnectRequestActive()) {
        return false;
    }
    mb_cancelRequested = true;
    mb_cancelled = true;
    mb_exit = false;
    ClientIfc::cancel();
    return true;
}

std::wstring CLIClientImpl::convertMultiByteToWide(const std::string& text)
{
    std::mbstate_t state{};
    const char* source = text.c_str();
    const size_t needed = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (needed == 0 || needed == static_cast<size_t>(-1)) {
        puts("convertMultiByteToWide : Conversion failed");
        return std::wstring();
    }
    std::vector<wchar_t> buffer(needed);
    state = std::mbstate_t{};
    source = text.c_str();
    if (std::mbsrtowcs(buffer.data(), &source, needed, &state) != needed) {
        puts("convertMultiByteToWide : Conversion failed");
        return std::wstring();
    }
    return std::wstring(buffer.data(), needed);
}

void CLIClientImpl::finish(bool succeeded)
{
    mb_succeeded = succeeded;
    mb_exit = true;
}

void CLIClientImpl::StatsCB(VPNStats& stats)
{
    if (me_RequestType != REQ_STATISTICS) {
        return;
    }
    std::string text;
    for (const std::string* label : {&VPNStats::State, &VPNStats::TunnelingMode, &VPNStats::TimeConnected,
                                     &VPNStats::BytesSent, &VPNStats::BytesReceived}) {
        text += SEP;
        text += VPNStats::getTranslatedLabel(*label);
        text += VisibleText(stats.getStatValue(*label));
    }
    for (ProtocolInfo* info : stats.getProtocolInfo()) {
        if (info == nullptr || !info->isActive()) {
            continue;
        }
        for (const std::string* label : {&ProtocolInfo::Cipher, &ProtocolInfo::Protocol, &ProtocolInfo::Compression}) {
            text += SEP;
            text += VPNStats::getTranslatedLabel(*label);
            text += VisibleText(info->getProtocolValue(*label));
        }
    }
    printf("VPN Stats:%s\n", text.c_str());
    finish(true);
}

void CLIClientImpl::StateCB(VPNState state, VPNSubState, std::string stateString)
{
    // A state the client has not learned yet says nothing, to the user or
    // about the request. The library hands it over as disconnected, with the
    // unknown state's own text.
    if (state == UNKNOWN || stateString == getStateText(UNKNOWN, VPNSS_NORMAL, NES_NETWORK_ACCESSIBLE, "")) {
        return;
    }
    printf("Current State (%d): %s\n", static_cast<int>(state), VisibleText(stateString).c_str());
    switch (me_RequestType) {
    case REQ_STATE:
        finish(true);
        break;
    case REQ_DISCONNECT:
        if (state == DISCONNECTED) {
            finish(true);
        }
        break;
    case REQ_CONNECT:
    case REQ_GROUPLIST:
        // Before the library took the request, or while a selection makes
        // the connect, a state is the agent's as it was (the selection's
        // hand-over reports DISCONNECTED too): it says nothing about the
        // request.
        if (me_phase != PHASE_REQUEST) {
            break;
        }
        if (state == CONNECTING) {
            mb_ConnectingStateReceived = true;
        }
        if (state == CONNECTED && me_RequestType == REQ_CONNECT && !mb_cancelled) {
            // Done once the connect script is launched (settle).
            mb_tunnelUp = true;
        } else if (state == DISCONNECTED) {
            // While the library runs the request, the agent's own
            // DISCONNECTED is held back: one that comes through says the
            // attempt ended, failed or cancelled, before or after the
            // tunnel's start.
            mb_tunnelUp = false;
            finish(false);
        }
        break;
    default:
        break;
    }
}

void CLIClientImpl::BannerCB(const std::string&)
{
    m_answers.push_back([this] { setBannerResponse(true); });
}

void CLIClientImpl::PreConnectReminderCB(const std::string& reminder)
{
    printf("\n%s", VisibleText(reminder).c_str());
    printf("Press enter key to continue... ");
    fflush(stdout);
    // Read once the delivery is over: the library queues events meanwhile.
    m_answers.push_back([this] {
        (void)getchar();
        setPreConnectReminderResponse();
    });
}

void CLIClientImpl::NoticeCB(const std::string& notice, MessageType type, bool)
{
    // An empty notice only clears the last one shown: a line has no last
    // message to clear.
    if (notice.empty()) {
        return;
    }
    printf("Notice (%s): %s\n", noticeLabel(type), VisibleText(notice).c_str());
    if (type == MsgType_Error) {
        m_lastError = VisibleText(notice);
    }
}

void CLIClientImpl::ExitNoticeCB(const std::string& notice, int returnCode)
{
    printf("ExitNoticeCB (%d): %s\n", returnCode, VisibleText(notice).c_str());
}

void CLIClientImpl::ServiceReadyCB() {}

void CLIClientImpl::UserPromptCB(ConnectPromptInfo& connectPromptInfo)
{
    // A status prompt (the headend selection's progress, "Ready to connect.",
    // the network's state) asks for nothing the command line holds: it is
    // shown, and neither answered nor taken for the login or the groups.
    if (connectPromptInfo.getConnectPromptType() == STATUS) {
        const std::string message = connectPromptInfo.getMessage();
        if ((me_RequestType == REQ_CONNECT || me_RequestType == REQ_GROUPLIST) && !message.empty()) {
            printf("User Message: %s\n", VisibleText(message).c_str());
        }
        return;
    }
    if (mb_exit || mb_cancelRequested) {
        return;
    }
    if (me_RequestType == REQ_CONNECT && connectPromptInfo.isEnrollmentRequest()) {
        // The agent's enrollment asks for the user name, not the gateway's
        // login: answered once with the user given, and the login form still
        // to come is answered as the login. A second question (a store
        // password) is nothing the command line holds: left unanswered.
        if (mb_enrollmentAnswered) {
            printf("User Message: %s\n", VisibleText(connectPromptInfo.getMessage()).c_str());
            return;
        }
        mb_enrollmentAnswered = true;
        if (setUserData(connectPromptInfo)) {
            m_answers.push_back([this] { UserSubmit(); });
        }
        return;
    }
    if (me_RequestType == REQ_CONNECT) {
        if (mb_credentialsSubmitted) {
            // The gateway refused what the command line gave; the same
            // answer would only be refused again.
            printf("User Message: %s\n", VisibleText(connectPromptInfo.getMessage()).c_str());
            finish(false);
            return;
        }
        if (mb_passwordNotRead || !setUserData(connectPromptInfo)) {
            // Nothing is submitted; the agent hears of the end through the
            // library's cancel.
            mb_cancelRequested = true;
            m_answers.push_back([this] {
                if (!cancelRequest()) {
                    finish(false);
                }
            });
            return;
        }
        mb_credentialsSubmitted = true;
        m_answers.push_back([this] { UserSubmit(); });
    } else if (me_RequestType == REQ_GROUPLIST) {
        // Listing the groups never answers the prompt: nothing is sent.
        printGroupList(connectPromptInfo);
        finish(true);
    }
}

void CLIClientImpl::CertBlockedCB(const std::string& untrustedServer)
{
    printf("Notice (Error): %s\n", VisibleText(blockedServerText(untrustedServer)).c_str());
    m_answers.push_back([this] { setCertBlockedResponse(false); });
}

void CLIClientImpl::CertWarningCB(const std::string& untrustedServer, const std::list<std::string>& certErrors, bool)
{
    for (const std::string& error : certErrors) {
        printf("Notice (Error): %s: %s\n", VisibleText(untrustedServer).c_str(), VisibleText(error).c_str());
    }
    m_answers.push_back([this] { setCertWarningResponse(false, false); });
}

void CLIClientImpl::EventAvailable()
{
    std::lock_guard<std::mutex> guard(mtx);
    mb_eventAvailable = true;
}

bool CLIClientImpl::setUserData(ConnectPromptInfo& connectPromptInfo)
{
    printf("User Message: %s\n", VisibleText(connectPromptInfo.getMessage()).c_str());
    std::list<std::string> names;
    connectPromptInfo.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = connectPromptInfo.getPromptEntry(name);
        if (entry == nullptr) {
            continue;
        }
        // An empty group keeps the gateway's selection: no option is empty.
        if (entry->getPromptType() == Prompt_Combo && !entry->setValue(ms_group) && !ms_group.empty()) {
            std::string offered;
            for (const std::string& option : entry->getValueOptions()) {
                offered += offered.empty() ? " \"" : ", \"";
                offered += VisibleText(option) + "\"";
            }
            printf("Notice (Error): The group \"%s\" is not offered; the groups offered are:%s.\n",
                   VisibleText(ms_group).c_str(), offered.c_str());
            return false;
        }
        if (name == PromptEntry::Username) {
            entry->setValue(ms_user);
        } else if (name == PromptEntry::Password) {
            entry->setValue(ms_pswd);  // the wiping string's own text: no copy
        }
    }
    return true;
}

void CLIClientImpl::printGroupList(ConnectPromptInfo& connectPromptInfo)
{
    std::list<std::string> names;
    connectPromptInfo.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = connectPromptInfo.getPromptEntry(name);
        if (entry == nullptr || entry->getPromptType() != Prompt_Combo) {
            continue;
        }
        std::string text;
        for (const std::string& option : entry->getValueOptions()) {
            text += SEP;
            text += VisibleText(option);
        }
        printf("Group List: %s\n", text.c_str());
    }
}
