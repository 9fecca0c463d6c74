#include "Api/apiDoc/examples/CLI/CLIClientImpl.h"

#include <cstdio>
#include <cwchar>
#include <poll.h>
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

void CLIClientImpl::connect(const std::string& host, const std::string& user, const SecureString<std::string>& pswd,
                            const std::string& group)
{
    me_RequestType = REQ_CONNECT;
    ms_user = user;
    ms_pswd = pswd;
    ms_group = group;
    // A refused connect, or one a headend selection takes over, ends as
    // every other does: with its end event.
    (void)ClientIfc::connect(host);
}

void CLIClientImpl::showGroups(const std::string& host)
{
    me_RequestType = REQ_GROUPLIST;
    (void)ClientIfc::requestGroupList(host);
}

void CLIClientImpl::disconnect()
{
    me_RequestType = REQ_DISCONNECT;
    ClientIfc::disconnect();
}

void CLIClientImpl::getStats()
{
    me_RequestType = REQ_STATISTICS;
    ClientIfc::getStats();
}

void CLIClientImpl::requestState()
{
    me_RequestType = REQ_STATE;
    ClientIfc::getState();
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
    TestSeams::PausePoint("cli-drained");
    carryOutAnswers();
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

void CLIClientImpl::carryOutAnswers()
{
    std::vector<std::function<void()>> answers;
    answers.swap(m_answers);
    for (const std::function<void()>& answer : answers) {
        answer();
    }
    if (!answers.empty()) {
        TestSeams::PausePoint("cli-answered");
    }
}

void CLIClientImpl::RequestEndCB(RequestKind, RequestOutcome outcome, const std::string& reason)
{
    // One request per run: its end ends the run. Anything delivered after
    // it in the same pass is not the request's.
    if (mb_ended) {
        return;
    }
    mb_ended = true;
    me_outcome = outcome;
    ms_endReason = VisibleText(reason);
    printEnd();
}

void CLIClientImpl::printEnd()
{
    switch (me_outcome) {
    case RequestOutcome_Done:
        if (missingResult() != nullptr) {
            puts(missingResult());
            return;
        }
        if (me_RequestType == REQ_STATISTICS && mb_statsDelivered) {
            printf("VPN Stats:%s\n", ms_statsText.c_str());
        }
        // The library answers a state request once the agent has reported
        // its state: when none was printed, the agent reported one the
        // client has no name for, and says so at once.
        if (me_RequestType == REQ_STATE && !mb_statePrinted && mb_unnamedStateDelivered) {
            mb_statePrinted = true;
            puts("Tunnel down");
            printf("Current State (%d): %s\n", mi_unnamedState, ms_unnamedStateText.c_str());
        }
        break;
    case RequestOutcome_NothingToDo:
        puts(me_RequestType == REQ_STATISTICS ? "Tunnel not up, no stats to print."
                                              : "No tunnel was up to disconnect.");
        return;
    case RequestOutcome_Cancelled:
        if (mb_stopped) {
            puts("The request was cancelled.");
        }
        break;
    case RequestOutcome_AgentLost:
        puts(ms_endReason.empty() ? "The connection to the VPN service was lost." : ms_endReason.c_str());
        return;
    case RequestOutcome_AgentTerminating:
        printf("The VPN service is ending: %s\n", ms_endReason.c_str());
        return;
    case RequestOutcome_Failed:
        break;
    }
    if (!ms_endReason.empty()) {
        puts(ms_endReason.c_str());
    }
}

int CLIClientImpl::exitStatus() const
{
    if (!mb_ended) {
        return 1;
    }
    switch (me_outcome) {
    case RequestOutcome_Done:
        // Done without what was asked is no success.
        return missingResult() == nullptr ? 0 : 1;
    case RequestOutcome_NothingToDo:
        // Nothing to disconnect is what was asked; no statistics is not.
        return me_RequestType == REQ_DISCONNECT ? 0 : 1;
    case RequestOutcome_Failed:
    case RequestOutcome_Cancelled:
    case RequestOutcome_AgentLost:
    case RequestOutcome_AgentTerminating:
        break;
    }
    return 1;
}

const char* CLIClientImpl::missingResult() const
{
    // A listing the gateway answered without a form ends with its own reason.
    if (me_RequestType == REQ_GROUPLIST && !mb_groupFormDelivered && ms_endReason.empty()) {
        return "No group list was shown: the secure gateway's form did not reach this run.";
    }
    if (me_RequestType == REQ_STATISTICS && !mb_statsDelivered) {
        return "No statistics were shown: they did not reach this run.";
    }
    if (me_RequestType == REQ_STATE && !mb_statePrinted && !mb_unnamedStateDelivered) {
        return "No state was shown: it did not reach this run.";
    }
    return nullptr;
}

bool CLIClientImpl::tunnelUp() const
{
    return me_RequestType == REQ_CONNECT && mb_ended && me_outcome == RequestOutcome_Done;
}

bool CLIClientImpl::connectScriptSettled()
{
    CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
    return scripting == nullptr || scripting->IsConnectScriptSettled();
}

bool CLIClientImpl::stoppedWhileWaiting(int stopFd)
{
    // Standard output is watched too: only its errors are asked for.
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    const bool awake = poll(fds, 2, 20) > 0;
    if (awake && (fds[0].revents & POLLIN) != 0) {
        char drain[16];
        while (read(stopFd, drain, sizeof drain) > 0) {
        }
        mb_stopped = true;
        return true;
    }
    // Nobody reads what the run prints any more (a pipe whose reader
    // ended): the run ends as a stop signal ends it, once.
    if (awake && (fds[1].revents & (POLLERR | POLLHUP)) != 0 && !mb_outputClosed) {
        mb_outputClosed = true;
        mb_stopped = true;
        return true;
    }
    return false;
}

CLIClientImpl::LoopEnd CLIClientImpl::ProcessEvents(int stopFd, uint64_t silenceLimitMs)
{
    while (!mb_ended) {
        TestSeams::PausePoint("cli-pass");
        deliverPending();
        if (mb_ended) {
            break;
        }
        if (stoppedWhileWaiting(stopFd)) {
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

CLIClientImpl::LoopEnd CLIClientImpl::awaitAgentState(int stopFd, uint64_t silenceLimitMs)
{
    // Nothing is delivered meanwhile: what the agent reported is shown with
    // the request, as it is when its state came during the attach.
    for (;;) {
        if (isAgentStateKnown()) {
            return LOOP_DONE;
        }
        if (stoppedWhileWaiting(stopFd)) {
            return LOOP_STOPPED;
        }
        uint64_t waitedMs = 0;
        if (AgentAnswerWatch::Awaited(waitedMs) && waitedMs >= silenceLimitMs) {
            return LOOP_SILENT;
        }
    }
}

bool CLIClientImpl::waitForConnectScript(int stopFd)
{
    // The connect script starts once the session's data have come: the run
    // does not end before, or the detach would take it along. An agent that
    // never sends them holds the run no longer than any other silence, and
    // the run says so.
    for (;;) {
        if (connectScriptSettled()) {
            return true;
        }
        uint64_t waitedMs = 0;
        if (AgentAnswerWatch::Awaited(waitedMs) && waitedMs >= m_agentAnswerLimitMs) {
            puts("No answer from the VPN service: the connect script was not started.");
            return true;
        }
        pollfd fd = {stopFd, POLLIN, 0};
        if (poll(&fd, 1, 20) > 0 && (fd.revents & POLLIN) != 0) {
            return false;
        }
    }
}

void CLIClientImpl::cancelRequest()
{
    if (mb_cancelSent || mb_ended) {
        return;
    }
    mb_cancelSent = true;
    // A request that ended, its end still queued, is left as it ended.
    ClientIfc::cancelOpenRequests();
    // The tunnel goes down whatever the run does now: the run waits, within
    // its bound, for the agent to say so, and ends as that says.
    if (me_RequestType == REQ_DISCONNECT && mb_disconnectTaken) {
        puts("Waiting for the VPN service to report the tunnel down.");
    }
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

void CLIClientImpl::StatsCB(VPNStats& stats)
{
    if (me_RequestType != REQ_STATISTICS) {
        return;
    }
    // Printed when the request ends with them (a tunnel was up).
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
    ms_statsText = text;
    mb_statsDelivered = true;
}

void CLIClientImpl::StateCB(VPNState state, VPNSubState, std::string stateString)
{
    // A state the client has not learned yet says nothing, to the user or
    // about the request. The library hands it over as disconnected, with the
    // unknown state's own text.
    if (mb_ended) {
        return;
    }
    if (state == UNKNOWN || stateString == getStateText(UNKNOWN, VPNSS_NORMAL, NES_NETWORK_ACCESSIBLE, "")) {
        // Kept for a state request: when its end comes with no other state,
        // this one is what the agent reported (a state without a name).
        mb_unnamedStateDelivered = true;
        mi_unnamedState = static_cast<int>(state);
        ms_unnamedStateText = VisibleText(stateString);
        return;
    }
    if (me_RequestType == REQ_DISCONNECT && state == DISCONNECTING) {
        mb_disconnectTaken = true;
    }
    if (me_RequestType == REQ_STATE && !mb_statePrinted) {
        // The agent's own first report says whether a tunnel is up.
        mb_statePrinted = true;
        puts(state == DISCONNECTED || state == DISCONNECTING ? "Tunnel down" : "Tunnel up");
    }
    printf("Current State (%d): %s\n", static_cast<int>(state), VisibleText(stateString).c_str());
}

void CLIClientImpl::BannerCB(const std::string&)
{
    if (mb_ended) {
        return;
    }
    m_answers.push_back([this] { setBannerResponse(true); });
}

void CLIClientImpl::PreConnectReminderCB(const std::string& reminder)
{
    if (mb_ended) {
        return;
    }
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
    if (mb_ended || notice.empty()) {
        return;
    }
    printf("Notice (%s): %s\n", noticeLabel(type), VisibleText(notice).c_str());
    if (type == MsgType_Error) {
        m_lastError = VisibleText(notice);
    }
}

void CLIClientImpl::ExitNoticeCB(const std::string& notice, int returnCode)
{
    if (mb_ended) {
        return;
    }
    printf("ExitNoticeCB (%d): %s\n", returnCode, VisibleText(notice).c_str());
}

void CLIClientImpl::ServiceReadyCB() {}

void CLIClientImpl::UserPromptCB(ConnectPromptInfo& connectPromptInfo)
{
    // A status prompt (the headend selection's progress, "Ready to connect.",
    // the network's state) asks for nothing the command line holds: it is
    // shown, and neither answered nor taken for the login or the groups.
    if (mb_ended) {
        return;
    }
    if (connectPromptInfo.getConnectPromptType() == STATUS) {
        const std::string message = connectPromptInfo.getMessage();
        if ((me_RequestType == REQ_CONNECT || me_RequestType == REQ_GROUPLIST) && !message.empty()) {
            printf("User Message: %s\n", VisibleText(message).c_str());
        }
        return;
    }
    if (mb_cancelSent) {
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
        if (setUserData(connectPromptInfo, false)) {
            m_answers.push_back([this] { UserSubmit(); });
        }
        return;
    }
    if (me_RequestType == REQ_CONNECT) {
        if (mb_credentialsSubmitted && connectPromptInfo.hasAuthenticationError()) {
            // The gateway refused what the command line gave; the same
            // answer would only be refused again. The library's cancel ends
            // the attempt (the agent and the gateway are told). A later form
            // without an error (a token's next page, a second page) is
            // answered as the first one was.
            printf("User Message: %s\n", VisibleText(connectPromptInfo.getMessage()).c_str());
            m_answers.push_back([this] { cancelRequest(); });
            return;
        }
        if (mb_passwordNotRead || !setUserData(connectPromptInfo)) {
            // Nothing is submitted; the agent hears of the end through the
            // library's cancel.
            m_answers.push_back([this] { cancelRequest(); });
            return;
        }
        mb_credentialsSubmitted = true;
        m_answers.push_back([this] { UserSubmit(); });
    } else if (me_RequestType == REQ_GROUPLIST) {
        // Listing the groups never answers the prompt: nothing is sent,
        // and the library ends the request with it.
        mb_groupFormDelivered = true;
        printGroupList(connectPromptInfo);
    }
}

void CLIClientImpl::CertBlockedCB(const std::string& untrustedServer)
{
    if (mb_ended) {
        return;
    }
    printf("Notice (Error): %s\n", VisibleText(blockedServerText(untrustedServer)).c_str());
    m_answers.push_back([this] { setCertBlockedResponse(false); });
}

void CLIClientImpl::CertWarningCB(const std::string& untrustedServer, const std::list<std::string>& certErrors, bool)
{
    if (mb_ended) {
        return;
    }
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

bool CLIClientImpl::setUserData(ConnectPromptInfo& connectPromptInfo, bool gatewayForm)
{
    printf("User Message: %s\n", VisibleText(connectPromptInfo.getMessage()).c_str());
    std::list<std::string> names;
    connectPromptInfo.getListPromptNames(names);
    // A list without options offers no group either.
    bool listed = false;
    for (const std::string& name : names) {
        const PromptEntry* entry = connectPromptInfo.getPromptEntry(name);
        listed = listed || (entry != nullptr && entry->getPromptType() == Prompt_Combo &&
                            !entry->getValueOptions().empty());
    }
    if (gatewayForm && listed) {
        mb_groupListOffered = true;
    }
    // The group the user typed is never dropped in silence: with no list on
    // this form and none on an earlier one, it cannot be chosen at all.
    if (gatewayForm && !ms_group.empty() && !mb_groupListOffered) {
        printf("Notice (Error): The group \"%s\" cannot be chosen: the secure gateway offered no group list.\n",
               VisibleText(ms_group).c_str());
        return false;
    }
    for (const std::string& name : names) {
        PromptEntry* entry = connectPromptInfo.getPromptEntry(name);
        if (entry == nullptr) {
            continue;
        }
        // An empty group keeps the gateway's selection: no option is empty.
        if (entry->getPromptType() == Prompt_Combo && !entry->getValueOptions().empty() &&
            !entry->setValue(ms_group) && !ms_group.empty()) {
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
