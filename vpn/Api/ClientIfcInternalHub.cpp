// The core's answers to the library's workers that the lifecycle and event
// delivery need: prompts, window hints, states, network states, statistics
// and the active host go to the event manager; connection questions go to
// the connection manager.
#include "Api/AgentIfc.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/VPNStats.h"
#include "Common/Logging/CAppLog.h"

void ClientIfcInternal::setUserPrompt(const ConnectPromptInfo& connectPromptInfo)
{
    CAutoLock guard(m_clientIfcPromptsLock);
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Prompt received when API service not ready");
        return;
    }
    const long status = mo_EventMgr->setConnectPromptInfo(connectPromptInfo);
    if (status != 0) {
        CAPPLOG_ERROR_RC("EventMgr::setConnectPromptInfo", status);
    }
}

void ClientIfcInternal::setWMHint(WMHint hint, WMHintReason hintReason)
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Window hint received when API service not ready");
        return;
    }
    mo_EventMgr->setWMHint(hint, hintReason);
}

void ClientIfcInternal::setState(VPNState state, VPNState, VPNSubState subState, bool, bool, bool)
{
    if (mo_EventMgr == nullptr) {
        return;
    }
    const std::string text = ClientIfcBase::getStateText(state, subState, getCurrentNetEnvState(), std::string());
    const long status = mo_EventMgr->setState(state, subState, text, false);
    if (status != 0) {
        CAPPLOG_ERROR_RC("EventMgr::setState", status);
    }
}

VPNState ClientIfcInternal::getCurrentState()
{
    return mo_EventMgr != nullptr ? mo_EventMgr->getState() : UNKNOWN;
}

void ClientIfcInternal::setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                                         bool bQVBrowserForCPRemediation, bool)
{
    CAutoLock guard(m_clientIfcStateLock);
    if (netEnvState != m_currentNetEnvState) {
        m_previousNetEnvState = m_currentNetEnvState;
    }
    m_currentNetEnvState = netEnvState;
    m_currentNetCtrlState = netCtrlState;
    m_currentNetType = netType;
    m_bQVBrowserForCPRemediation = bQVBrowserForCPRemediation;
}

NETENV_STATE ClientIfcInternal::getCurrentNetEnvState()
{
    CAutoLock guard(m_clientIfcStateLock);
    return m_currentNetEnvState;
}

NETCTRL_STATE ClientIfcInternal::getCurrentNetCtrlState()
{
    CAutoLock guard(m_clientIfcStateLock);
    return m_currentNetCtrlState;
}

NETWORK_TYPE ClientIfcInternal::getCurrentNetType()
{
    CAutoLock guard(m_clientIfcStateLock);
    return m_currentNetType;
}

void ClientIfcInternal::setStats(const VPNStats& stats)
{
    if (isEventShutdown()) {
        return;
    }
    VPNStats copy(stats);
    mo_EventMgr->setStats(&copy);
}

bool ClientIfcInternal::isConnectRequestActive()
{
    return mo_ConnectMgr != nullptr && mo_ConnectMgr->isConnectRequestActive();
}

bool ClientIfcInternal::isVPNServiceReady()
{
    return mo_AgentIfc != nullptr && mo_AgentIfc->isConnectedToAgent();
}

bool ClientIfcInternal::suppressConnectionErrorPopups()
{
    return false;
}

bool ClientIfcInternal::isLastConnectType(ConnectPromptType connPromptType)
{
    return mo_ConnectMgr != nullptr && mo_ConnectMgr->isLastConnectType(connPromptType);
}

void ClientIfcInternal::activateConnectMgrTunnelInitiationCompletionEvent()
{
    if (mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->activateTunnelInitiationCompletionEvent();
    }
}

void ClientIfcInternal::setExternalSSOLogoutUrlFromAgent(const std::string& logoutUrl)
{
    if (mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->setExternalSSOLogoutUrlFromAgent(logoutUrl);
    }
}
