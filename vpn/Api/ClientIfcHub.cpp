/*
 * Passes the workers' calls on by two routes. Most operations and the callbacks go to the
 * interface object's function of the same name, where an application's override is heard. A
 * smaller group, which covers request endings, attempt state, agent progress and disconnect, goes
 * straight to the core through m_pClientIfcInternal and does nothing or answers false when that
 * pointer is null. The hub keeps no state and takes no lock, so a call runs on the worker's thread
 * and any waiting or locking happens in the callee.
 */
#include "Api/ClientIfcHub.h"

#include <utility>

#include "Api/ClientIfcBase.h"
#include "Api/ClientIfcInternal.h"
#include "Api/Prompt/ConnectPromptInfo.h"

// ---- the hub

void ClientIfcHub::notice(const std::string& tstrNotice, MessageType msgType, bool bClearLastMsg, bool bForce,
                          bool bStateMsg, bool bSensitiveMsg)
{
    // Four bool flags follow each other, so a swapped pair would still compile; they must stay in
    // the order clear, force, state, sensitive.
    m_application.notice(tstrNotice, msgType, bClearLastMsg, bForce, bStateMsg, bSensitiveMsg);
}

void ClientIfcHub::notice(const MsgWithArg& msgWArg, MessageType msgType, bool bClearLastMsg, bool bForce,
                          bool bStateMsg, bool bSensitiveMsg)
{
    m_application.notice(msgWArg, msgType, bClearLastMsg, bForce, bStateMsg, bSensitiveMsg);
}

void ClientIfcHub::ExitNotice(const std::string& tstrNotice, int rc) { m_application.ExitNotice(tstrNotice, rc); }

void ClientIfcHub::setWMHint(WMHint hint, WMHintReason hintReason) { m_application.setWMHint(hint, hintReason); }

// The core tests its mode word with a bitwise and under its own lock, so a value combining several
// modes would be true when any one of them is set.
bool ClientIfcHub::isOperatingMode(OperatingMode opMode) { return m_application.isOperatingMode(opMode); }

// The core ors the mode in and leaves the others: an SBL client's attach sets GUI and then
// StartBeforeLogon, and both tests are true afterwards.
void ClientIfcHub::setOperatingMode(OperatingMode opMode) { m_application.setOperatingMode(opMode); }

// Clears only the given mode's bits. Attach relies on this when it drops VPNDisabled and then sets
// it again if the preference asks for it.
void ClientIfcHub::unsetOperatingMode(OperatingMode opMode) { m_application.unsetOperatingMode(opMode); }

void ClientIfcHub::refreshOperatingModeForCurrentNetStates()
{
    m_application.refreshOperatingModeForCurrentNetStates();
}

bool ClientIfcHub::isUsingEventModel() { return m_application.isUsingEventModel(); }

bool ClientIfcHub::isEventShutdown() { return m_application.isEventShutdown(); }

bool ClientIfcHub::isVPNServiceReady() { return m_application.isVPNServiceReady(); }

VPNState ClientIfcHub::getCurrentState() { return m_application.getCurrentState(); }

VPNSubState ClientIfcHub::getCurrentSubState() { return m_application.getCurrentSubState(); }

void ClientIfcHub::initState(VPNState state, VPNState previousState, VPNSubState subState)
{
    // New state first, previous state second. Both are VPNState, so a swap would compile
    // unnoticed.
    m_application.initState(state, previousState, subState);
}

void ClientIfcHub::setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                            bool bOnlyUpdateUI)
{
    m_application.setState(state, previousState, subState, bUpdateStateMsg, bOnlyUpdateUI);
}

void ClientIfcHub::setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                                    bool bQVBrowserForCPRemediation, bool bUpdateUI)
{
    m_application.setNetworkStates(netEnvState, netCtrlState, netType, bQVBrowserForCPRemediation, bUpdateUI);
}

NETENV_STATE ClientIfcHub::getCurrentNetEnvState() { return m_application.getCurrentNetEnvState(); }

NETCTRL_STATE ClientIfcHub::getCurrentNetCtrlState() { return m_application.getCurrentNetCtrlState(); }

NETWORK_TYPE ClientIfcHub::getCurrentNetType() { return m_application.getCurrentNetType(); }

std::string ClientIfcHub::getCaptivePortalDetectedMsg() { return m_application.getCaptivePortalDetectedMsg(); }

bool ClientIfcHub::CanRemediateCaptivePortal() { return m_application.CanRemediateCaptivePortal(); }

void ClientIfcHub::setStats(const VPNStats& stats) { m_application.setStats(stats); }

void ClientIfcHub::setLastVpnError(VPNError vpnError) { m_application.setLastVpnError(vpnError); }

void ClientIfcHub::setUserPrompt(const ConnectPromptInfo& connectPromptInfo)
{
    m_application.setUserPrompt(connectPromptInfo);
}

void ClientIfcHub::sendSSoLogoutPrompt(const ConnectPromptInfo& cpi) { m_application.sendSSoLogoutPrompt(cpi); }

ConnectPromptInfo ClientIfcHub::getConnectPromptInfo() { return m_application.getConnectPromptInfo(); }

bool ClientIfcHub::isConnectPromptCanceled() { return m_application.isConnectPromptCanceled(); }

void ClientIfcHub::resetConnectPromptPasswordData() { m_application.resetConnectPromptPasswordData(); }

void ClientIfcHub::insertStateToConnectPrompt(ConnectPromptInfo& connectPrompt)
{
    m_application.insertStateToConnectPrompt(connectPrompt);
}

void ClientIfcHub::setProxyAuthPrompts(ProxyIfc* pProxyIfc, const std::string& promptMsg)
{
    // The pointer is passed on as it came, without a null test or a transfer of ownership at this
    // level.
    m_application.setProxyAuthPrompts(pProxyIfc, promptMsg);
}

void ClientIfcHub::setBanner(const std::string& banner) { m_application.setBanner(banner); }

void ClientIfcHub::setPreConnectReminder(const std::string& tstrPreConnectReminder)
{
    m_application.setPreConnectReminder(tstrPreConnectReminder);
}

void ClientIfcHub::setCertBlocked(const std::string& tstrUntrustedServer)
{
    m_application.setCertBlocked(tstrUntrustedServer);
}

void ClientIfcHub::setCertWarning(const std::string& rtstrUntrustedServer,
                                  const std::list<std::string>& rltstrCertErrors, bool bAllowImport)
{
    m_application.setCertWarning(rtstrUntrustedServer, rltstrCertErrors, bAllowImport);
}

bool ClientIfcHub::getUserResponse() { return m_application.getUserResponse(); }

bool ClientIfcHub::isUserResponseSet() { return m_application.isUserResponseSet(); }

bool ClientIfcHub::getCertImportResponse() { return m_application.getCertImportResponse(); }

void ClientIfcHub::setEnrollClientCert(CertObj* pCert) { m_application.setEnrollClientCert(pCert); }

void ClientIfcHub::linuxCertImportWarnUser() { m_application.linuxCertImportWarnUser(); }

void ClientIfcHub::linuxCertImportWarnUserResponse(bool bAccept)
{
    m_application.linuxCertImportWarnUserResponse(bAccept);
}

// Starting goes through the interface object, so an application's own connect is heard; disconnect
// below does not take that route and calls the core directly.
bool ClientIfcHub::connect(const std::string& host, unsigned int origin) { return m_application.connect(host, origin); }

void ClientIfcHub::endRequests(RequestOutcome outcome, const std::string& reason)
{
    // Without a core the outcome and reason are dropped, not kept for later.
    if (m_application.m_pClientIfcInternal != nullptr) {
        m_application.m_pClientIfcInternal->endRequests(outcome, reason);
    }
}

void ClientIfcHub::agentEnding(RequestOutcome outcome, const std::string& reason, bool agentReads)
{
    if (m_application.m_pClientIfcInternal != nullptr) {
        m_application.m_pClientIfcInternal->agentEnding(outcome, reason, agentReads);
    }
}

bool ClientIfcHub::isConnectAttemptUnderWay()
{
    // The null test must stay on the left of &&, since it guards the call on the right. No core
    // counts as no attempt. The core's own detach asks the same question before it cancels the
    // user's authentication.
    return m_application.m_pClientIfcInternal != nullptr &&
           m_application.m_pClientIfcInternal->isConnectAttemptUnderWay();
}

bool ClientIfcHub::isStartHandedOn()
{
    // False covers two cases, no core and a start that the core does not report as handed on, so a
    // caller cannot tell them apart.
    return m_application.m_pClientIfcInternal != nullptr && m_application.m_pClientIfcInternal->isStartHandedOn();
}

void ClientIfcHub::sessionInfoSettled()
{
    if (m_application.m_pClientIfcInternal != nullptr) {
        m_application.m_pClientIfcInternal->sessionInfoSettled();
    }
}

void ClientIfcHub::agentStateReceived()
{
    if (m_application.m_pClientIfcInternal != nullptr) {
        m_application.m_pClientIfcInternal->agentStateReceived();
    }
}

void ClientIfcHub::disconnect()
{
    // The library's own disconnect: no request of the application's.
    if (m_application.m_pClientIfcInternal != nullptr) {
        // The direct call bypasses an application's override of disconnect; with no core there is
        // nothing to end and the function just returns.
        m_application.m_pClientIfcInternal->disconnect();
    }
}

bool ClientIfcHub::isConnectRequestActive() { return m_application.isConnectRequestActive(); }

std::string ClientIfcHub::getConnectHost() { return m_application.getConnectHost(); }

std::string ClientIfcHub::getDefaultHostName() { return m_application.getDefaultHostName(); }

// The host is a non-const reference: the callee may change the caller's string, and a temporary
// cannot be passed.
void ClientIfcHub::setDefaultHost(std::string& host) { m_application.setDefaultHost(host); }

std::string ClientIfcHub::getMgmtTunnelHostname() { return m_application.getMgmtTunnelHostname(); }

VPN_TUNNEL_SCOPE ClientIfcHub::getVpnTunnelScope() { return m_application.getVpnTunnelScope(); }

void ClientIfcHub::setStandaloneConnection(bool standaloneConnection)
{
    // The core stores this flag under its connect-mode lock and uses it once per message: with the
    // message at "Unknown" and the flag true, hasFullCapabilities clears the message and returns
    // true. The next call finds the message empty and answers from the agent connection.
    m_application.setStandaloneConnection(standaloneConnection);
}

bool ClientIfcHub::isStandaloneConnection() { return m_application.isStandaloneConnection(); }

bool ClientIfcHub::suppressConnectionErrorPopups() { return m_application.suppressConnectionErrorPopups(); }

bool ClientIfcHub::isLastConnectType(ConnectPromptType connPromptType)
{
    return m_application.isLastConnectType(connPromptType);
}

// The interface's function without arguments: it works on the editable set already held, where
// ClientIfc's version with a parameter first copies the application's set into it. The base
// answers false without a core.
bool ClientIfcHub::savePreferences() { return m_application.savePreferences(); }

time_t ClientIfcHub::getLastDisconnectTime() { return m_application.getLastDisconnectTime(); }

void ClientIfcHub::resetLastDisconnectTime(time_t time) { m_application.resetLastDisconnectTime(time); }

bool ClientIfcHub::handleIpcMessage(CIpcMessage* pIpcMessage) { return m_application.handleIpcMessage(pIpcMessage); }

void ClientIfcHub::activateConnectMgrTunnelInitiationCompletionEvent()
{
    m_application.activateConnectMgrTunnelInitiationCompletionEvent();
}

void ClientIfcHub::dropConnectAttemptEvents() { m_application.dropConnectAttemptEvents(); }

void ClientIfcHub::setExternalSSOLogoutUrlFromAgent(const std::string& logoutUrl)
{
    m_application.setExternalSSOLogoutUrlFromAgent(logoutUrl);
}

void ClientIfcHub::deliverActiveHost(const std::string& activeHost, ConnectProtocolType vpnProtocol,
                                     bool bActiveHostFriendlyName)
{
    m_application.deliverActiveHost(activeHost, vpnProtocol, bActiveHostFriendlyName);
}

void ClientIfcHub::startAHS(unsigned int uiReason, const ProxyIfc& proxy) { m_application.startAHS(uiReason, proxy); }

void ClientIfcHub::AHSSelectedHost(unsigned int uiReason, const std::vector<std::string>& headendList,
                                   long statusReturnCode, const std::string& extraInfo)
{
    m_application.AHSSelectedHost(uiReason, headendList, statusReturnCode, extraInfo);
}

bool ClientIfcHub::isAHSHasRun() { return m_application.isAHSHasRun(); }

bool ClientIfcHub::IsAHSCachingRestricted() { return m_application.IsAHSCachingRestricted(); }

std::vector<std::string> ClientIfcHub::getAHSHostList() { return m_application.getAHSHostList(); }

// ---- the application's callbacks

void ClientIfcHub::StatsCB(VPNStats& stats) { m_application.StatsCB(stats); }
void ClientIfcHub::StateCB(VPNState state, VPNSubState subState, std::string stateString)
{
    m_application.StateCB(state, subState, std::move(stateString));
}
void ClientIfcHub::BannerCB(const std::string& banner) { m_application.BannerCB(banner); }
void ClientIfcHub::PreConnectReminderCB(const std::string& reminder) { m_application.PreConnectReminderCB(reminder); }
void ClientIfcHub::NoticeCB(const std::string& notice, MessageType type, bool bSensitive)
{
    // Attach also calls this directly when FIPS mode cannot be enabled: the error text goes out
    // here first, then through ExitNoticeCB with return code 0, and attach returns false.
    m_application.NoticeCB(notice, type, bSensitive);
}
void ClientIfcHub::ExitNoticeCB(const std::string& notice, int returnCode)
{
    m_application.ExitNoticeCB(notice, returnCode);
}
void ClientIfcHub::ServiceReadyCB() { m_application.ServiceReadyCB(); }
// The handler works on the sender's prompt itself, so what it enters is there when the call
// returns.
void ClientIfcHub::UserPromptCB(ConnectPromptInfo& connectPromptInfo) { m_application.UserPromptCB(connectPromptInfo); }
void ClientIfcHub::WMHintCB(WMHint hint, WMHintReason reason) { m_application.WMHintCB(hint, reason); }
void ClientIfcHub::deliverWebLaunchHostCB(const std::string& activeHost)
{
    m_application.deliverWebLaunchHostCB(activeHost);
}
void ClientIfcHub::CertBlockedCB(const std::string& untrustedServer) { m_application.CertBlockedCB(untrustedServer); }
void ClientIfcHub::CertWarningCB(const std::string& untrustedServer, const std::list<std::string>& certErrors,
                                 bool bImportAllowed)
{
    m_application.CertWarningCB(untrustedServer, certErrors, bImportAllowed);
}
// Attach calls this, unless told to suppress it, before it checks the preferences and attaches to
// the agent. The handler can therefore run although attach later returns false.
void ClientIfcHub::EventAvailable() { m_application.EventAvailable(); }

void ClientIfcHub::RequestEndCB(RequestKind kind, RequestOutcome outcome, const std::string& reason)
{
    // ClientIfcCallbacks has no override of this callback, so a request's end reaches the
    // application's handler through the hub and not through that class.
    m_application.RequestEndCB(kind, outcome, reason);
}
