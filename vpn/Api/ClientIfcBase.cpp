/*
 * Ties the object an application derives from to the one core it owns and passes calls between the
 * two. An operation tests the core pointer, hands the call on and returns the core's answer; with
 * a null pointer it returns a fixed value instead. That pointer is the only state used here: the
 * constructor creates the core and then runs its Init, ClientIfcTransmigration swaps it for a
 * fresh one, and the destructor deletes it. The static text helpers need no core. The default
 * callbacks either log that the application did not implement them or lead back into the core.
 */
#include "Api/ClientIfcBase.h"
#include <utility>

#include "Api/ClientIfcInternal.h"
#include "Api/StateTexts.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "ProductVersion.h"

// Static, so it can describe any combination of states without an object or a core. The overload
// without arguments is a different path: it asks the core for the text of the current state and is
// empty when there is no core.
std::string ClientIfcBase::getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnvState,
                                        const std::string& tstrConnectedHost)
{
    return StateTexts::getStateText(state, subState, netEnvState, tstrConnectedHost);
}

std::string ClientIfcBase::getNetworkStatusSimpleText(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState)
{
    return StateTexts::getNetworkStatusSimpleText(netEnvState, netCtrlState);
}

std::string ClientIfcBase::getQuarantinedStatusText() { return StateTexts::getQuarantinedStatusText(); }

std::string ClientIfcBase::getNetCtrlText(NETCTRL_STATE netCtrlState)
{
    return StateTexts::getNetCtrlText(netCtrlState);
}

std::string ClientIfcBase::getNetTypeText(NETWORK_TYPE netType) { return StateTexts::getNetTypeText(netType); }

std::string ClientIfcBase::getNetEnvText(NETENV_STATE netEnvState, bool bSimple)
{
    return StateTexts::getNetEnvText(netEnvState, bSimple);
}

// ---- construction

ClientIfcBase::ClientIfcBase() : m_pClientIfcInternal(new ClientIfcInternal(this))
{
    // The core already exists here, because the initialiser list built it, but the derived object
    // does not. Until this constructor returns, a virtual call on this object resolves to the
    // version of this class, so no override of the application can run yet and the pure callbacks
    // must not be called.
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_STARTING_API, "vpnapi", VPN_CLIENT_VERSION, "");
    // Kept apart from the core's construction so that the pointer is already stored: an operation
    // of this object that is called during Init then reaches the new core.
    m_pClientIfcInternal->Init();
}

// The null pointer is what selects the neutral answers in the forwarding operations. Nothing is
// logged and no Init runs, so a test double starts no part of the library through this
// constructor.
ClientIfcBase::ClientIfcBase(WithoutCore) : m_pClientIfcInternal(nullptr) {}

// The derived object is already destroyed when this body runs, so a callback raised while the core
// is being deleted can no longer reach the application's override. Whatever the application still
// has to hear must be delivered before its own destructor has finished.
ClientIfcBase::~ClientIfcBase()
{
    // Deleting a null pointer would do nothing anyway; the test matters for the leak check below,
    // which is skipped for an object that has no core.
    if (m_pClientIfcInternal != nullptr) {
        delete m_pClientIfcInternal;
        m_pClientIfcInternal = nullptr;
        // A static call, so it can run after the core is gone; it has to stay behind the delete to
        // see what remains once the core's destructor has finished.
        ClientIfcInternal::checkPreferenceMgrLeak();
    }
}

// The old core is destroyed before the new one is built, so this object never has two at once.
// Nothing is copied across: settings or state held only in the old core are lost and must be set
// again. The caller must make sure that no other thread is inside an operation of this object
// during the swap, since the pointer is not locked. On an object built without a core the delete
// does nothing, and the object has a real core afterwards.
void ClientIfcBase::ClientIfcTransmigration()
{
    CAPPLOG_DEBUG(DBG_Informational, "Recreating and reinitializing VPN API internals");
    delete m_pClientIfcInternal;
    m_pClientIfcInternal = new ClientIfcInternal(this);
    m_pClientIfcInternal->Init();
}

// ---- default callbacks

void ClientIfcBase::PreConnectReminderCB(const std::string&)
{
    CAPPLOG_DEBUG(DBG_Informational, "User did not implement PreConnectReminderCB.");
}

// Unlike the callbacks that only log, this default returns the notice and its code to the core for
// handling. An application that overrides it takes over that handling, unless its override calls
// this version as well.
void ClientIfcBase::ExitNoticeCB(const std::string& notice, int returnCode)
{
    if (m_pClientIfcInternal != nullptr) {
        m_pClientIfcInternal->ExitNoticeCB(notice, returnCode);
    }
}

void ClientIfcBase::WMHintCB(WMHint, WMHintReason)
{
    CAPPLOG_DEBUG(DBG_Informational, "User did not implement WMHintCB.");
}

// The reason text is left unnamed and is not logged; an application that wants to show why a
// request ended has to override this callback.
void ClientIfcBase::RequestEndCB(RequestKind kind, RequestOutcome outcome, const std::string&)
{
    CAPPLOG_DEBUG(DBG_Informational, "User did not implement RequestEndCB (%s: %s).", RequestKindName(kind),
                  RequestOutcomeName(outcome));
}

void ClientIfcBase::deliverWebLaunchHostCB(const std::string&)
{
    CAPPLOG_DEBUG(DBG_Informational, "User did not implement deliverWebLaunchHostCB.");
}

// This call is how the core learns that nobody overrode the callback. An override that also called
// this version would take the core's non-event path in addition to its own.
void ClientIfcBase::EventAvailable()
{
    if (m_pClientIfcInternal != nullptr) {
        m_pClientIfcInternal->EventAvailable();
    }
}

// ---- forwarding; without a core (a test double) the answers are neutral

#define FORWARD(call, neutral)                 \
    if (m_pClientIfcInternal == nullptr) {     \
        return neutral;                        \
    }                                          \
    return m_pClientIfcInternal->call

bool ClientIfcBase::attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect,
                           bool bSuppressEventAvailableCB)
{
    // FORWARD expands to two statements, the null test with its return and then the forwarded
    // return, so it must stand directly in a function body and not under an if without braces. The
    // neutral value is evaluated only when there is no core.
    FORWARD(attach(clientType, requestFullCapabilities, suppressAutoConnect, bSuppressEventAvailableCB), false);
}

// The empty second argument is deliberate: the null branch becomes a plain return, and C++ lets a
// void function return a call that is itself void.
void ClientIfcBase::detach() { FORWARD(detach(), ); }
void ClientIfcBase::detachWithoutWaiting() { FORWARD(detachWithoutWaiting(), ); }
bool ClientIfcBase::hasFullCapabilities() { FORWARD(hasFullCapabilities(), false); }
void ClientIfcBase::ProcessEvents() { FORWARD(ProcessEvents(), ); }
// Without a core the answer is true, so a loop that processes events until shutdown ends at once
// instead of spinning on an object that can never deliver any.
bool ClientIfcBase::isEventShutdown() { FORWARD(isEventShutdown(), true); }
bool ClientIfcBase::isUsingEventModel() { FORWARD(isUsingEventModel(), true); }
bool ClientIfcBase::handleIpcMessage(CIpcMessage* pIpcMessage) { FORWARD(handleIpcMessage(pIpcMessage), false); }

void ClientIfcBase::notice(const std::string& tstrNotice, MessageType msgType, bool bClearLastMsg, bool bForce,
                           bool bStateMsg, bool bSensitiveMsg)
{
    FORWARD(notice(tstrNotice, msgType, bClearLastMsg, bForce, bStateMsg, bSensitiveMsg), );
}

void ClientIfcBase::notice(const MsgWithArg& msgWArg, MessageType msgType, bool bClearLastMsg, bool bForce,
                           bool bStateMsg, bool bSensitiveMsg)
{
    FORWARD(notice(msgWArg, msgType, bClearLastMsg, bForce, bStateMsg, bSensitiveMsg), );
}

void ClientIfcBase::ExitNotice(const std::string& tstrNotice, int rc) { FORWARD(ExitNotice(tstrNotice, rc), ); }

// Forwards to a static function of the core's class, so it needs no null test and gives the same
// text with or without a core.
std::string ClientIfcBase::getNoticeTypeText(MessageType msgType)
{
    return ClientIfcInternal::getNoticeTypeText(msgType);
}

void ClientIfcBase::setBanner(const std::string& banner) { FORWARD(setBanner(banner), ); }
void ClientIfcBase::setBannerResponse(bool bAccepted) { FORWARD(setBannerResponse(bAccepted), ); }
void ClientIfcBase::setPreConnectReminder(const std::string& tstrPreConnectReminder)
{
    FORWARD(setPreConnectReminder(tstrPreConnectReminder), );
}
void ClientIfcBase::setPreConnectReminderResponse() { FORWARD(setPreConnectReminderResponse(), ); }
void ClientIfcBase::setCertBlocked(const std::string& tstrUntrustedServer)
{
    FORWARD(setCertBlocked(tstrUntrustedServer), );
}
void ClientIfcBase::setCertBlockedResponse(bool bUnblock) { FORWARD(setCertBlockedResponse(bUnblock), ); }
void ClientIfcBase::setCertWarning(const std::string& rtstrUntrustedServer,
                                   const std::list<std::string>& rltstrCertErrors, bool bAllowImport)
{
    FORWARD(setCertWarning(rtstrUntrustedServer, rltstrCertErrors, bAllowImport), );
}
void ClientIfcBase::setCertWarningResponse(bool bConnect, bool bImportCert)
{
    FORWARD(setCertWarningResponse(bConnect, bImportCert), );
}
// False alone does not mean that the user refused. Without a core isUserResponseSet is false too,
// which reads as no answer given yet, so a caller should look at both.
bool ClientIfcBase::getUserResponse() { FORWARD(getUserResponse(), false); }
bool ClientIfcBase::isUserResponseSet() { FORWARD(isUserResponseSet(), false); }
bool ClientIfcBase::getCertImportResponse() { FORWARD(getCertImportResponse(), false); }

void ClientIfcBase::setUserPrompt(const ConnectPromptInfo& connectPromptInfo)
{
    FORWARD(setUserPrompt(connectPromptInfo), );
}
void ClientIfcBase::sendSSoLogoutPrompt(const ConnectPromptInfo& cpi) { FORWARD(sendSSoLogoutPrompt(cpi), ); }
// Returned by value, so the neutral case has to build an object: a prompt set made from an empty
// string.
ConnectPromptInfo ClientIfcBase::getConnectPromptInfo() { FORWARD(getConnectPromptInfo(), ConnectPromptInfo(std::string())); }
bool ClientIfcBase::isConnectPromptCanceled() { FORWARD(isConnectPromptCanceled(), false); }
void ClientIfcBase::resetConnectPromptPasswordData() { FORWARD(resetConnectPromptPasswordData(), ); }
void ClientIfcBase::setWMHint(WMHint hint, WMHintReason hintReason) { FORWARD(setWMHint(hint, hintReason), ); }
bool ClientIfcBase::connect(std::string host, unsigned int origin) { FORWARD(connect(host, origin), false); }
// Not virtual itself, but it goes through the virtual overload with CO_USER as the origin. A test
// double that overrides only the two-argument connect therefore also receives the application's
// own connects.
bool ClientIfcBase::connect(std::string host) { return connect(std::move(host), CO_USER); }
bool ClientIfcBase::requestGroupList(std::string host) { FORWARD(requestGroupList(host), false); }
void ClientIfcBase::UserSubmit() { FORWARD(UserSubmit(), ); }
void ClientIfcBase::cancel() { FORWARD(cancel(), ); }

void ClientIfcBase::cancelOpenRequests() { FORWARD(cancelOpenRequests(), ); }
// Only places the request, under the core's name requestDisconnect; the return of this call says
// nothing about the tunnel. The end is reported through RequestEndCB.
void ClientIfcBase::disconnect() { FORWARD(requestDisconnect(), ); }
bool ClientIfcBase::isConnected(bool bSilent) { FORWARD(isConnected(bSilent), false); }
// Despite the name nothing is returned: the core's requestStats is called and the figures arrive
// later through StatsCB.
void ClientIfcBase::getStats() { FORWARD(requestStats(), ); }
void ClientIfcBase::startStats() { FORWARD(startStats(), ); }
void ClientIfcBase::stopStats() { FORWARD(stopStats(), ); }
void ClientIfcBase::resetStats() { FORWARD(resetStats(), ); }
void ClientIfcBase::exportStats(const std::string& tstrFilePath) { FORWARD(exportStats(tstrFilePath), ); }
// A request like getStats, answered through StateCB. Code that needs the state at once uses
// getCurrentState, which returns the value.
void ClientIfcBase::getState() { FORWARD(requestState(), ); }
bool ClientIfcBase::isAvailable() { FORWARD(isAvailable(), false); }
void ClientIfcBase::setLastVpnError(VPNError vpnError) { FORWARD(setLastVpnError(vpnError), ); }
VPNError ClientIfcBase::getLastVpnError() { FORWARD(getLastVpnError(), VPNSuccess); }

// The neutral value is a macro argument, so it must not contain a comma outside parentheses; a
// type with two template arguments would be split there and would need an alias.
std::list<std::string> ClientIfcBase::getHostNames() { FORWARD(getHostNames(), std::list<std::string>()); }
std::string ClientIfcBase::getDefaultHostName() { FORWARD(getDefaultHostName(), std::string()); }
// The string is passed on by non-const reference, so a caller should not count on it being
// unchanged afterwards.
void ClientIfcBase::setDefaultHost(std::string& host) { FORWARD(setDefaultHost(host), ); }
std::list<HostEntry> ClientIfcBase::getHostEntries() { FORWARD(getHostEntries(), std::list<HostEntry>()); }
std::string ClientIfcBase::getMgmtTunnelHostname() { FORWARD(getMgmtTunnelHostname(), std::string()); }
VPN_TUNNEL_SCOPE ClientIfcBase::getVpnTunnelScope() { FORWARD(getVpnTunnelScope(), VPN_TUNNEL_SCOPE_USER); }

void ClientIfcBase::setStats(const VPNStats& stats) { FORWARD(setStats(stats), ); }

void ClientIfcBase::initState(VPNState state, VPNState previousState, VPNSubState subState)
{
    // Calls the core directly and not the virtual setState, so an override of setState does not
    // see initial states. The last flag marks the difference: initState(s, p, sub) arrives as (s,
    // p, sub, true, false, true), while setState(s, p, sub, true, false) arrives with false at the
    // end.
    FORWARD(setState(state, previousState, subState, true, false, true), );
}

void ClientIfcBase::setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                             bool bOnlyUpdateUI)
{
    FORWARD(setState(state, previousState, subState, bUpdateStateMsg, bOnlyUpdateUI, false), );
}

VPNState ClientIfcBase::getCurrentState() { FORWARD(getCurrentState(), UNKNOWN); }
VPNSubState ClientIfcBase::getCurrentSubState() { FORWARD(getCurrentSubState(), VPNSS_NORMAL); }
VPNSubState ClientIfcBase::getPreviousSubState() { FORWARD(getPreviousSubState(), VPNSS_NORMAL); }
std::string ClientIfcBase::getStateText() { FORWARD(getStateText(), std::string()); }
void ClientIfcBase::insertStateToConnectPrompt(ConnectPromptInfo& connectPrompt)
{
    FORWARD(insertStateToConnectPrompt(connectPrompt), );
}
void ClientIfcBase::processMinimize() { FORWARD(processMinimize(), ); }
// Unlike getNetworkStatusSimpleText this is not static: it goes through the core although all four
// states are passed in, and it is empty without one.
std::string ClientIfcBase::getNetworkStatusText(const VPNState state, const VPNSubState subState,
                                                const NETENV_STATE netEnvState, const NETCTRL_STATE netCtrlState)
{
    FORWARD(getNetworkStatusText(state, subState, netEnvState, netCtrlState), std::string());
}

void ClientIfcBase::setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                                     bool bQVBrowserForCPRemediation, bool bUpdateUI)
{
    FORWARD(setNetworkStates(netEnvState, netCtrlState, netType, bQVBrowserForCPRemediation, bUpdateUI), );
}
// Without a core the current network reads as accessible and unrestricted, so code under test
// takes its ordinary path and not the one for a captive portal or a missing network.
NETENV_STATE ClientIfcBase::getCurrentNetEnvState() { FORWARD(getCurrentNetEnvState(), NES_NETWORK_ACCESSIBLE); }
NETCTRL_STATE ClientIfcBase::getCurrentNetCtrlState() { FORWARD(getCurrentNetCtrlState(), NCS_UNRESTRICTED); }
NETWORK_TYPE ClientIfcBase::getCurrentNetType() { FORWARD(getCurrentNetType(), NT_UNDEFINED); }
// The neutral value differs on purpose from that of getCurrentNetEnvState: without a core, a
// comparison of the two sees a change from no interface to an accessible network.
NETENV_STATE ClientIfcBase::getPreviousNetEnvState() { FORWARD(getPreviousNetEnvState(), NES_NO_NETWORK_INTERFACE); }
bool ClientIfcBase::isQVBrowserForCPRemediation() { FORWARD(isQVBrowserForCPRemediation(), false); }
void ClientIfcBase::refreshOperatingModeForCurrentNetStates() { FORWARD(refreshOperatingModeForCurrentNetStates(), ); }
std::string ClientIfcBase::getCaptivePortalDetectedMsg() { FORWARD(getCaptivePortalDetectedMsg(), std::string()); }
bool ClientIfcBase::policyAllowsCaptivePortalRemediation() { FORWARD(policyAllowsCaptivePortalRemediation(), false); }

bool ClientIfcBase::isConnectRequestActive() { FORWARD(isConnectRequestActive(), false); }

void ClientIfcBase::deliverActiveHost(const std::string& activeHost, ConnectProtocolType vpnProtocol,
                                      bool bActiveHostFriendlyName)
{
    FORWARD(deliverActiveHost(activeHost, vpnProtocol, bActiveHostFriendlyName), );
}

void ClientIfcBase::startAHS(const unsigned int uiReason, const ProxyIfc& proxy)
{
    FORWARD(startAHS(uiReason, proxy), );
}

void ClientIfcBase::AHSSelectedHost(const unsigned int uiReason, const std::vector<std::string>& headendList,
                                    const long statusReturnCode, const std::string& extraInfo)
{
    FORWARD(AHSSelectedHost(uiReason, headendList, statusReturnCode, extraInfo), );
}

bool ClientIfcBase::isAHSHasRun() { FORWARD(isAHSHasRun(), false); }
bool ClientIfcBase::IsAHSCachingRestricted() { FORWARD(IsAHSCachingRestricted(), false); }
std::vector<std::string> ClientIfcBase::getAHSHostList() { FORWARD(getAHSHostList(), std::vector<std::string>()); }
// The neutral 0 is the state for no selection, which agrees with isAHSHasRun answering false and
// getAHSHostList answering an empty list.
unsigned int ClientIfcBase::getAHSState() { FORWARD(getAHSState(), 0); }
void ClientIfcBase::handleAHSPreferences(const unsigned int uiReason) { FORWARD(handleAHSPreferences(uiReason), ); }

bool ClientIfcBase::isVPNServiceReady() { FORWARD(isVPNServiceReady(), false); }
bool ClientIfcBase::isAgentLinkUp() { FORWARD(isAgentLinkUp(), false); }
bool ClientIfcBase::isAgentStateKnown() { FORWARD(isAgentStateKnown(), false); }
void ClientIfcBase::setStandaloneConnection(bool standaloneConnection)
{
    FORWARD(setStandaloneConnection(standaloneConnection), );
}
bool ClientIfcBase::isStandaloneConnection() { FORWARD(isStandaloneConnection(), false); }
bool ClientIfcBase::suppressConnectionErrorPopups() { FORWARD(suppressConnectionErrorPopups(), false); }
bool ClientIfcBase::isLastConnectType(const ConnectPromptType connPromptType)
{
    FORWARD(isLastConnectType(connPromptType), false);
}

bool ClientIfcBase::CanRemediateCaptivePortal() { FORWARD(CanRemediateCaptivePortal(), false); }

// The neutral 0 means that no disconnect has happened, so a caller must test for it before
// computing the time elapsed since.
time_t ClientIfcBase::getLastDisconnectTime() { FORWARD(getLastDisconnectTime(), 0); }
void ClientIfcBase::resetLastDisconnectTime(time_t time) { FORWARD(resetLastDisconnectTime(time), ); }

bool ClientIfcBase::isOperatingMode(OperatingMode opMode) { FORWARD(isOperatingMode(opMode), false); }
void ClientIfcBase::setOperatingMode(OperatingMode opMode) { FORWARD(setOperatingMode(opMode), ); }
void ClientIfcBase::unsetOperatingMode(OperatingMode opMode) { FORWARD(unsetOperatingMode(opMode), ); }

void ClientIfcBase::activateConnectMgrTunnelInitiationCompletionEvent()
{
    FORWARD(activateConnectMgrTunnelInitiationCompletionEvent(), );
}

void ClientIfcBase::dropConnectAttemptEvents()
{
    FORWARD(dropConnectAttemptEvents(), );
}

void ClientIfcBase::setExternalSSOLogoutUrlFromAgent(const std::string& logoutUrl)
{
    FORWARD(setExternalSSOLogoutUrlFromAgent(logoutUrl), );
}

#undef FORWARD
