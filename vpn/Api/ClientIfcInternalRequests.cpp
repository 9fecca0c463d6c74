// The user's requests to the core: connect, answer a prompt, cancel,
// disconnect, and the questions about the tunnel that need the agent. Every
// refused connect that the application would otherwise wait on forever ends
// with a DISCONNECTED state report.
#include <atomic>
#include <cctype>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/VPNStats.h"
#include "Common/Logging/CAppLog.h"

namespace {

// One flag for the whole process: the user hears once that the agent is out
// of reach, however many operations find it so.
std::atomic<bool> g_agentAttachMessageShown{false};

const char* originPhrase(unsigned int origin)
{
    switch (origin) {
    case CO_AGENT:
        return "by the VPN agent";
    case CO_AUTO_CONNECT_ON_START:
        return "because the auto connect on start preference is enabled";
    case CO_USER:
        return "by the user";
    case CO_MGMT_CLIENT:
        return "to establish a management VPN tunnel";
    default:
        return "for an unknown reason";
    }
}

std::string trimmed(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

}  // namespace

void ClientIfcInternal::displayAgentAttachMessage()
{
    if (g_agentAttachMessageShown.exchange(true)) {
        return;
    }
    notice("Unable to proceed.\nCannot contact the VPN service.", MsgType_Error, true, false, false, false);
}

bool ClientIfcInternal::agentReachable(bool bSilent)
{
    if (mo_AgentIfc == nullptr) {
        return false;
    }
    const bool reachable = mo_AgentIfc->isConnectedToAgent();
    if (!reachable && !bSilent) {
        displayAgentAttachMessage();
    }
    return reachable;
}

bool ClientIfcInternal::reportDisconnected()
{
    VPNState previous = UNKNOWN;
    if (isEventShutdown() || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "API service not ready");
    } else {
        previous = AgentIfc::convertState(mo_AgentIfc->getCurrentState());
    }
    setState(DISCONNECTED, previous, VPNSS_NORMAL, false, false, false);
    return false;
}

bool ClientIfcInternal::connect(const std::string& requestedHost, unsigned int origin)
{
    CAutoLock guard(m_clientIfcLock);
    const char* phrase = originPhrase(origin);
    unsetOperatingMode(ErrorSuppressed);
    const bool agentPending = mo_AgentIfc != nullptr && mo_AgentIfc->isConnectRequestPending();

    if (requestedHost.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "Attempt to connect to empty host.");
        notice("Please enter a secure gateway to connect to.", MsgType_Error, false, false, false, false);
        return reportDisconnected();
    }
    // No profile is loaded, so no host is a profile name: surrounding blanks
    // are never part of a gateway address.
    const std::string host = trimmed(requestedHost);

    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached() || mo_ConnectMgr == nullptr || mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return reportDisconnected();
    }
    if (!hasConnectCapabilities()) {
        CAPPLOG_DEBUG(DBG_Informational, "Connect button - no connect");
        return reportDisconnected();
    }
    if (mo_ConnectMgr->isConnectRequestActive()) {
        if (!agentPending) {
            notice("Connect already in progress. Please wait.", MsgType_Error, false, false, false, false);
        }
        CAPPLOG_DEBUG(DBG_Warning, "Another connection request is active.");
        mo_EventMgr->setActiveHost(mo_ConnectMgr->getConnectHost());
        return false;
    }
    if (origin == CO_AGENT || origin == CO_AUTO_CONNECT_ON_START) {
        CAPPLOG_DEBUG(DBG_Informational, "Connection initiated by agent; sending SHOWCONNECTING hint to UI.");
        setWMHint(SHOWCONNECTING, CONNECT);
    }
    if (!mo_AgentIfc->isConnectedToAgent()) {
        CAPPLOG_DEBUG(DBG_Warning, "Connection attempt failed because the API is not connected to the VPN service.");
        notice("VPN Service not available.", MsgType_Warn, false, false, false, false);
        return reportDisconnected();
    }
    if (mo_AgentIfc->isAgentRequestPending()) {
        CAPPLOG_DEBUG(DBG_Warning, "Connect requested while agent is processing a connect request.");
        notice("Agent is processing a connect request. Please wait.", MsgType_Info, false, false, false, false);
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "A VPN connection to %s has been requested %s.", host.c_str(), phrase);
    if (!mo_ConnectMgr->connectRequest(host, isUsingEventModel(), true)) {
        CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::connectRequest failed");
        return reportDisconnected();
    }
    return true;
}

void ClientIfcInternal::UserSubmit()
{
    CAutoLock guard(m_clientIfcLock);
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return;
    }
    ConnectPromptInfo* pending = mo_EventMgr->getPendingConnectPromptInfo();
    if (pending == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "UserSubmit failed: NULL ConnectPromptInfo");
        return;
    }
    ConnectPromptInfo* copy = new ConnectPromptInfo(*pending);
    const bool keepPending = pending->isAutoSubmit() && pending->getConnectPromptType() == LEGACY_SINGLESIGNON;
    if (!keepPending) {
        mo_EventMgr->clearPendingConnectPromptInfo();
    }
    delete mp_currentConnectPromptInfo;
    mp_currentConnectPromptInfo = copy;
    ConnectPromptInfo& current = *mp_currentConnectPromptInfo;

    if (current.getConnectPromptType() == SINGLELOGOUT) {
        if (mo_ConnectMgr != nullptr) {
            mo_ConnectMgr->activateUserResponseEvent();
        }
        return;
    }
    if (current.isCanceled() && current.getConnectPromptType() != MANUAL_PKCS12_IMPORT) {
        if (mo_ConnectMgr != nullptr) {
            const long status = mo_ConnectMgr->cancelUserAuth(isUsingEventModel());
            if (status != 0) {
                CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelUserAuth", status, nullptr);
            }
        }
        return;
    }
    if (current.getConnectPromptType() == STATUS) {
        // The state prompt's button belongs to a graphical client.
        if (!isOperatingMode(GUI)) {
            return;
        }
        if (isOperatingMode(Quarantined)) {
            disconnect();
            return;
        }
        const std::string host = mo_ConnectMgr != nullptr ? mo_ConnectMgr->getConnectHost() : std::string();
        if (host.empty()) {
            current.setMessage("Please enter a secure gateway to connect to.");
            setUserPrompt(current);
        } else if (!connect(host, CO_USER)) {
            CAPPLOG_DEBUG(DBG_Error, "Connect failed.");
        }
        return;
    }
    if (current.isAgentRequest()) {
        if (agentReachable(false)) {
            mo_AgentIfc->sendResponse(current);
        }
        current.clearPasswordData();
        return;
    }
    if (mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->userResponse(isUsingEventModel());
    }
}

void ClientIfcInternal::cancel()
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Cancel requested.");
    if (mo_ConnectMgr != nullptr) {
        const long status = mo_ConnectMgr->cancelUserAuth(isUsingEventModel());
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelUserAuth", status, nullptr);
        }
    }
}

void ClientIfcInternal::disconnect()
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Disconnect requested.");
    if (mo_ConnectMgr != nullptr) {
        const long status = mo_ConnectMgr->Disconnect();
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "ConnectMgr::Disconnect", status, nullptr);
        }
    }
    if (!agentReachable(false)) {
        return;
    }
    const VPNState current = AgentIfc::convertState(mo_AgentIfc->getCurrentState());
    if (!mo_AgentIfc->disconnect()) {
        CAPPLOG_DEBUG(DBG_Error, "VPN disconnect request failed.");
        notice("VPN disconnect request failed.", MsgType_Error, false, false, false, false);
        return;
    }
    setState(current == DISCONNECTED ? DISCONNECTED : DISCONNECTING, current, VPNSS_NORMAL, true, false, false);
}

bool ClientIfcInternal::isConnected(bool bSilent)
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return false;
    }
    agentReachable(bSilent);
    return mo_AgentIfc != nullptr && mo_AgentIfc->isTunnelActive();
}

void ClientIfcInternal::getStats()
{
    if (isEventShutdown() || !agentReachable(false)) {
        return;
    }
    VPNStats stats = mo_AgentIfc->getStats();
    setStats(stats);
}
