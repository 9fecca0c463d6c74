#include "Api/apiDoc/examples/CLI/CLIClientImpl.h"

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <thread>
#include <vector>

#include "Api/ProtocolInfo.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/VPNStats.h"
#include "Api/apiDoc/examples/CLI/VisibleText.h"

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

void CLIClientImpl::ProcessEvents()
{
    while (!mb_exit) {
        deliverPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    printf("Current State (%d): %s\n", static_cast<int>(state), VisibleText(stateString).c_str());
    // A state the client has not learned yet says nothing about the request.
    // The library hands it over as disconnected, with the unknown state's
    // own text.
    if (state == UNKNOWN || stateString == getStateText(UNKNOWN, VPNSS_NORMAL, NES_NETWORK_ACCESSIBLE, "")) {
        return;
    }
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
        if (state == CONNECTING) {
            mb_ConnectingStateReceived = true;
        }
        if (state == CONNECTED) {
            finish(true);
        } else if (state == DISCONNECTED && (mb_ConnectingStateReceived || !isConnectRequestActive())) {
            // An attempt that failed before the tunnel start never reports
            // connecting: the library no longer having the request says it ended.
            finish(false);
        }
        break;
    default:
        break;
    }
}

void CLIClientImpl::BannerCB(const std::string&) { setBannerResponse(true); }

void CLIClientImpl::PreConnectReminderCB(const std::string& reminder)
{
    printf("\n%s", VisibleText(reminder).c_str());
    printf("Press enter key to continue... ");
    fflush(stdout);
    (void)getchar();
    setPreConnectReminderResponse();
}

void CLIClientImpl::NoticeCB(const std::string& notice, MessageType type, bool)
{
    printf("Notice (%s): %s\n", noticeLabel(type), VisibleText(notice).c_str());
}

void CLIClientImpl::ExitNoticeCB(const std::string& notice, int returnCode)
{
    printf("ExitNoticeCB (%d): %s\n", returnCode, VisibleText(notice).c_str());
}

void CLIClientImpl::ServiceReadyCB() {}

void CLIClientImpl::UserPromptCB(ConnectPromptInfo& connectPromptInfo)
{
    if (me_RequestType == REQ_CONNECT) {
        if (mb_credentialsSubmitted) {
            // The gateway refused what the command line gave; the same
            // answer would only be refused again.
            printf("User Message: %s\n", VisibleText(connectPromptInfo.getMessage()).c_str());
            finish(false);
            return;
        }
        setUserData(connectPromptInfo);
        mb_credentialsSubmitted = true;
        UserSubmit();
    } else if (me_RequestType == REQ_GROUPLIST) {
        // Listing the groups never answers the prompt: nothing is sent.
        printGroupList(connectPromptInfo);
        finish(true);
    }
}

void CLIClientImpl::CertBlockedCB(const std::string&) { setCertBlockedResponse(false); }

void CLIClientImpl::CertWarningCB(const std::string&, const std::list<std::string>&, bool)
{
    setCertWarningResponse(false, false);
}

void CLIClientImpl::EventAvailable()
{
    std::lock_guard<std::mutex> guard(mtx);
    mb_eventAvailable = true;
}

void CLIClientImpl::setUserData(ConnectPromptInfo& connectPromptInfo)
{
    printf("User Message: %s\n", VisibleText(connectPromptInfo.getMessage()).c_str());
    std::list<std::string> names;
    connectPromptInfo.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = connectPromptInfo.getPromptEntry(name);
        if (entry == nullptr) {
            continue;
        }
        if (entry->getPromptType() == Prompt_Combo) {
            entry->setValue(ms_group);
        }
        if (name == PromptEntry::Username) {
            entry->setValue(ms_user);
        } else if (name == PromptEntry::Password) {
            entry->setValue(ms_pswd.c_str());
        }
    }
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
