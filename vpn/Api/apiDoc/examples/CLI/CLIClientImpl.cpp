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

namespace {

const char SEP[] = "\n\t";

// The headend selection's state while it measures.
const unsigned int kSelectionRunning = 1;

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
    deliverQueued();
    settle();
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

void CLIClientImpl::settle()
{
    std::vector<std::function<void()>> answers;
    answers.swap(m_answers);
    for (const std::function<void()>& answer : answers) {
        answer();
    }
    if (mb_exit) {
        return;
    }
    // A connect that failed before the tunnel start never reports
    // connecting: the library no longer running the request says it ended.
    // After a cancel only that says it: the manager reports DISCONNECTED
    // for the cancel itself once it has stopped the request.
    const bool disconnected = mb_disconnectedDelivered;
    mb_disconnectedDelivered = false;
    if (me_RequestType != REQ_CONNECT && me_RequestType != REQ_GROUPLIST) {
        return;
    }
    if (mb_tunnelUp) {
        // The connect script starts once the session's data have come: the
        // run does not end before, or the detach would take it along. An
        // agent that never sends them holds the run no longer than any
        // other silence.
        uint64_t waitedMs = 0;
        if (connectScriptSettled() ||
            (AgentAnswerWatch::Awaited(waitedMs) && waitedMs >= m_agentAnswerLimitMs)) {
            finish(true);
        }
        return;
    }
    if (mb_awaitingSelection) {
        // The connect follows the selection's result, from the selection's
        // own thread: until then no state says anything about the request.
        if (isConnectRequestActive()) {
            mb_followingConnectSeen = true;
            return;
        }
        if (getAHSState() == kSelectionRunning) {
            return;
        }
        mb_awaitingSelection = false;
        // The states of a connect that came and went are queued by now.
        deliverQueued();
        if (mb_exit) {
            return;
        }
        if (!mb_ConnectingStateReceived && !mb_followingConnectSeen) {
            puts("Notice (Error): The automatic server selection started no connection.");
            finish(false);
            return;
        }
    }
    if (disconnected && !isConnectRequestActive()) {
        finish(false);
    }
}

bool CLIClientImpl::connectScriptSettled()
{
    CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
    return scripting == nullptr || scripting->IsConnectScriptSettled();
}

void CLIClientImpl::awaitSelection()
{
    mb_awaitingSelection = true;
}

bool CLIClientImpl::connectHandedToSelection()
{
    // Refused or handed on, the library answers false and reports
    // DISCONNECTED; a selection it started keeps the connect for its result.
    if (!isOperatingMode(AutomaticHeadendSelection) || !IsAHSCachingRestricted()) {
        return false;
    }
    return getAHSState() == kSelectionRunning || isConnectRequestActive();
}

CLIClientImpl::LoopEnd CLIClientImpl::ProcessEvents(int stopFd, uint64_t silenceLimitMs)
{
    while (!mb_exit) {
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
    if (!isConnectRequestActive()) {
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
        if (state == CONNECTING) {
            mb_ConnectingStateReceived = true;
        }
        if (state == CONNECTED && me_RequestType == REQ_CONNECT && !mb_cancelled) {
            // Done once the connect script is launched (settle).
            mb_tunnelUp = true;
        } else if (state == DISCONNECTED && mb_ConnectingStateReceived && !mb_cancelled) {
            finish(false);
        } else if (state == DISCONNECTED) {
            // Whether it ends the run asks the library, after this pass.
            mb_disconnectedDelivered = true;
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
