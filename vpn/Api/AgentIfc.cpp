// The agent facade: attach and detach, the connection flags, the tunnel state
// with its conversion to the public state, the forwarders to the client
// interface, the connect-failure reason and statistics access.
#include "Api/AgentIfc.h"

#include "Api/AgentStateConversion.h"
#include "Api/IAgentChannel.h"
#include "Api/ApiThread.h"
#include "Api/StateTexts.h"
#include "Api/ClientHub.h"
#include "Common/Base/SecureString.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/i18n/MsgCatalog.h"
#include "errors/GLOBALErrors.h"
#include "TestSeams.h"

// AgentAttach passes one of these three to the channel to say what kind of client is attaching.
const std::string AgentIfc::ms_CLI = "cli";
const std::string AgentIfc::ms_GUI = "gui";
const std::string AgentIfc::ms_MGMT = "mgmt";
CManualLock AgentIfc::sm_SendAgentConnectLock(500);

// Wiping here covers records that leave scope on an early return, where nobody called
// WipeCredentials.
AgentIfc::START_PARAMS::~START_PARAMS() { WipeCredentials(); }

void AgentIfc::START_PARAMS::WipeCredentials()
{
    // The session cookie and the proxy credentials are secrets: their bytes
    // do not outlive the record. The whole storage goes, as a value shrunk in
    // place (an unescaped cookie) leaves its old tail beyond the new end.
    for (std::string* secret : {&tstrSGCookie, &tstrProxyUser, &tstrProxyPswd, &tstrProxyAuthority}) {
        SecureString<std::string>::Reset(*secret);
    }
}

// The client interface must already be able to tell its operating mode, as the channel is created
// with the FIPS choice. The channel receives this object while it is still being built; the IPC
// thread is only set up here and is started by AgentAttach.
AgentIfc::AgentIfc(ClientHub& clientIfc)
    : mo_ClientIfc(clientIfc), m_StateLock(500), m_AgentIfcLock(500), m_ConnectNotifyLock(500)
{
    long status = 0;
    const bool usingFips = mo_ClientIfc.isOperatingMode(FIPS);
    mp_ApiIpc.reset(IAgentChannel::create(status, this, usingFips));
    if (status != 0) {
        CAPPLOG_ERROR_RC("ApiIpc::ApiIpc", status);
    }
    m_pApiIpcThread = std::make_unique<ApiThread>(mp_ApiIpc.get());
    m_pSSOTokenDecodeEvent = std::make_unique<CCEvent>(status, -1, CCEvent::EHT_UNDEFINED);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::CCEvent", status);
        // An event that failed to build is dropped, so a null pointer is the one sign that there
        // is none.
        m_pSSOTokenDecodeEvent.reset();
    }
}

AgentIfc::~AgentIfc()
{
    {
        // The proxy objects go under the lock because the IPC thread has not been joined yet.
        CAutoLock guard(m_AgentIfcLock);
        mo_proxy.reset();
        mo_promptedProxy.reset();
    }
    {
        CAutoLock guard(m_AgentIfcLock);
        mb_ConnectedToAgent = false;
    }
    // Must come before the join, which would otherwise wait for a thread that nobody has told to
    // end.
    mp_ApiIpc->setTerminating(true);
    // Joined before the events it may still set are destroyed; the rest go
    // in this order, not in that of their declaration.
    m_pApiIpcThread->JoinThread();
    mo_AgentConnectNotifyResponseEvent.reset();
    m_pApiIpcThread.reset();
    mp_AttachEvent.reset();
    mp_ApiIpc.reset();
    m_pSSOTokenDecodeEvent.reset();
}

// ---- attach and detach

bool AgentIfc::AgentAttach(bool requestFullCapabilities, bool requestMgmtCapabilities)
{
    {
        // Cleared so that the value returned at the end belongs to this attempt and not to an
        // earlier connection.
        CAutoLock guard(m_AgentIfcLock);
        mb_ConnectedToAgent = false;
    }
    mb_IsGUI = isOperatingMode(GUI);
    const unsigned int startBeforeLogon = isOperatingMode(StartBeforeLogon) ? 1 : 0;
    // GUI is tested first, so a client with both modes set attaches as a GUI. One with neither
    // attaches as the management kind.
    const std::string& kind = mb_IsGUI ? ms_GUI : isOperatingMode(CLI) ? ms_CLI : ms_MGMT;
    mp_ApiIpc->initialize(kind, requestFullCapabilities, requestMgmtCapabilities, startBeforeLogon);
    // The event has to exist before the thread starts: activateAttachEvent does nothing when it
    // finds none, and a signal given that early would be lost.
    long status = createAttachEvent();
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::createAttachEvent", status);
        return false;
    }
    // A thread that does not start would never set the event: fail instead
    // of waiting without end.
    if (!m_pApiIpcThread->StartThread()) {
        CAPPLOG_ERROR_RC("ApiThread::StartThread", GLOBAL_ERROR_UNEXPECTED);
        deleteAttachEvent();
        return false;
    }
    // m_AgentIfcLock is not held during the wait, because the IPC thread needs it both to record
    // the connection and to set the event.
    status = mp_AttachEvent->WaitEvent(0xFFFFFFFF, true, false);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::WaitEvent", status);
    }
    deleteAttachEvent();
    // The end of the wait says only that the attempt is over. Whether it succeeded is in the flag,
    // which setConnectedToAgent writes.
    CAutoLock guard(m_AgentIfcLock);
    return mb_ConnectedToAgent;
}

long AgentIfc::createAttachEvent()
{
    CAutoLock guard(m_AgentIfcLock);
    mp_AttachEvent.reset();
    long status = 0;
    mp_AttachEvent = std::make_unique<CCEvent>(status, -1, CCEvent::EHT_UNDEFINED, "AgentIfc - Attach Event");
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::CCEvent", status);
        // With the pointer null again, a failed creation leaves nothing behind for
        // activateAttachEvent to set.
        mp_AttachEvent.reset();
    }
    return status;
}

void AgentIfc::activateAttachEvent()
{
    // The IPC thread sets it while the attaching thread may be about to
    // destroy it: both hold the lock.
    CAutoLock guard(m_AgentIfcLock);
    // A signal that comes after the attaching thread has deleted the event finds null and is
    // ignored.
    if (mp_AttachEvent != nullptr) {
        mp_AttachEvent->SetEvent();
    }
}

void AgentIfc::deleteAttachEvent()
{
    CAutoLock guard(m_AgentIfcLock);
    mp_AttachEvent.reset();
}

// Returns without waiting: the channel is only told to end. JoinIpcThread or the destructor waits
// for the thread itself.
void AgentIfc::AgentDetach()
{
    {
        CAutoLock guard(m_AgentIfcLock);
        mb_ConnectedToAgent = false;
    }
    mp_ApiIpc->setTerminating(true);
}

void AgentIfc::closeLinkWithoutWaiting() { mp_ApiIpc->closeWithoutWaiting(); }

void AgentIfc::JoinIpcThread()
{
    // A thread that was never started has nothing to join, and the IPC thread calling this itself
    // would wait for its own end.
    if (m_pApiIpcThread != nullptr && m_pApiIpcThread->WasStarted() && !m_pApiIpcThread->IsCurrentThread()) {
        m_pApiIpcThread->JoinThread();
    }
}

bool AgentIfc::isConnectedToAgent()
{
    CAutoLock guard(m_AgentIfcLock);
    return mb_ConnectedToAgent;
}

// When an attach succeeds this has to be called before activateAttachEvent, since AgentAttach
// reads the flag as soon as its wait ends.
void AgentIfc::setConnectedToAgent(bool bConnected)
{
    CAutoLock guard(m_AgentIfcLock);
    mb_ConnectedToAgent = bConnected;
}

// Kept separately from mb_ConnectedToAgent, as is the management flag below. AgentAttach and
// AgentDetach do not write either of them themselves.
bool AgentIfc::isFullAgentConnection()
{
    CAutoLock guard(m_AgentIfcLock);
    return mb_FullAgentConnection;
}

void AgentIfc::setFullAgentConnection(bool bFull)
{
    CAutoLock guard(m_AgentIfcLock);
    mb_FullAgentConnection = bFull;
}

bool AgentIfc::isMgmtAgentConnection()
{
    CAutoLock guard(m_AgentIfcLock);
    return mb_MgmtAgentConnection;
}

void AgentIfc::setMgmtAgentConnection(bool bMgmt)
{
    CAutoLock guard(m_AgentIfcLock);
    mb_MgmtAgentConnection = bMgmt;
}

bool AgentIfc::IsIpcThreadRunning()
{
    CAutoLock guard(m_AgentIfcLock);
    return m_pApiIpcThread != nullptr && m_pApiIpcThread->IsRunning();
}

bool AgentIfc::isIpcThread()
{
    CAutoLock guard(m_AgentIfcLock);
    return m_pApiIpcThread != nullptr && m_pApiIpcThread->IsCurrentThread();
}

bool AgentIfc::IsIpcConnected()
{
    CAutoLock guard(m_AgentIfcLock);
    return mp_ApiIpc != nullptr && mp_ApiIpc->IsIpcConnected();
}

// ---- state

void AgentIfc::setState(STATE state, VPNCON_SUBSTATE subState, bool bProcessingInitialState)
{
    if (state == STATE_DISCONNECTED && !bProcessingInitialState) {
        // The agent's report of a tunnel down, before anything learns of it.
        TestSeams::PausePoint("agent-disconnected-received");
    }
    // This is the public state held by the client interface, not m_CurrentState. It has to be read
    // before the report further down replaces it.
    const VPNState previous = mo_ClientIfc.getCurrentState();
    {
        CAutoLock guard(m_StateLock);
        m_CurrentState = state;
        // Counted before anything of the state is reported, so that whoever
        // learns of it from the request's end finds it counted.
        if (state == STATE_CONNECTED) {
            ++m_ConnectedReports;
        }
    }
    {
        CAutoLock guard(m_StateLock);
        // The old value moves down on every report, even if the substate is unchanged. After
        // reports of A and then B the previous one is A; a second B makes both of them B.
        m_PreviousSubState = m_CurrentSubState;
        m_CurrentSubState = subState;
    }
    // Leaving here also skips the two steps at the end: a disconnect that is awaited stays
    // awaited, and the tunnel completion event is not set. getCurrentState does return the new
    // state.
    if (state == STATE_AUTHENTICATING) {
        return;  // recorded, not reported
    }
    // The client interface is called with m_StateLock released, so its handling can use the state
    // getters without meeting a lock held here. A state found while attaching goes to initState, a
    // later change to setState.
    if (bProcessingInitialState) {
        mo_ClientIfc.initState(convertState(state), previous, convertSubState(subState));
    } else {
        mo_ClientIfc.setState(convertState(state), previous, convertSubState(subState), true, false);
    }
    // Disconnecting is only the start of a teardown, so the wait goes on. Any other state that
    // gets this far ends it.
    if (state != STATE_DISCONNECTING) {
        // Answered (or overtaken by a tunnel the agent carries on): cleared
        // once what the state shows is out, so a teardown that waits for it
        // ends its request after that.
        CAutoLock guard(m_StateLock);
        mb_DisconnectAwaited = false;
    }
    // These two settle an attempt to bring up a tunnel, one way or the other. Connecting,
    // reconnecting or pausing leave the waiter waiting. The event comes last, so that whoever it
    // wakes finds the state already reported.
    if (state == STATE_DISCONNECTED || state == STATE_CONNECTED) {
        mo_ClientIfc.activateConnectMgrTunnelInitiationCompletionEvent();
    }
}

// Records the state without telling the client interface. It counts a connected state just as
// setState does, so connectedReports does not depend on which of the two was used.
void AgentIfc::setCurrentState(STATE state)
{
    CAutoLock guard(m_StateLock);
    m_CurrentState = state;
    if (state == STATE_CONNECTED) {
        ++m_ConnectedReports;
    }
}

// The count only goes up, so two readings show whether a connected report came in between, even if
// the state has changed again since. Readings of 2 and then 3 mean one such report.
uint64_t AgentIfc::connectedReports()
{
    CAutoLock guard(m_StateLock);
    return m_ConnectedReports;
}

// Moves the old substate down in the same way as setState, but reports nothing.
void AgentIfc::setCurrentSubState(VPNCON_SUBSTATE subState)
{
    CAutoLock guard(m_StateLock);
    m_PreviousSubState = m_CurrentSubState;
    m_CurrentSubState = subState;
}

STATE AgentIfc::getCurrentState()
{
    CAutoLock guard(m_StateLock);
    return m_CurrentState;
}

VPNCON_SUBSTATE AgentIfc::getCurrentSubState()
{
    CAutoLock guard(m_StateLock);
    return m_CurrentSubState;
}

VPNCON_SUBSTATE AgentIfc::getPreviousSubState()
{
    CAutoLock guard(m_StateLock);
    return m_PreviousSubState;
}

// The management tunnel has its own pair of fields, so its reports never disturb the user tunnel's
// state or count. Both are written under one lock and are not passed on to the client interface
// here.
void AgentIfc::setMgmtTunState(STATE state, VPNCON_SUBSTATE subState)
{
    CAutoLock guard(m_StateLock);
    m_CurrentMgmtTunState = state;
    m_CurrentMgmtTunSubState = subState;
}

STATE AgentIfc::getCurrentMgmtTunState()
{
    CAutoLock guard(m_StateLock);
    return m_CurrentMgmtTunState;
}

VPNCON_SUBSTATE AgentIfc::getCurrentMgmtTunSubState()
{
    CAutoLock guard(m_StateLock);
    return m_CurrentMgmtTunSubState;
}

// Defined by what is excluded: a tunnel that is still connecting or authenticating, or is paused
// or reconnecting, counts as active, and so would a state added later.
bool AgentIfc::isTunnelActive()
{
    const STATE state = getCurrentState();
    return state != STATE_DISCONNECTING && state != STATE_DISCONNECTED && state != STATE_UNDEFINED;
}

VPNState AgentIfc::convertState(STATE state) { return AgentStateConversion::convertState(state); }

VPNSubState AgentIfc::convertSubState(VPNCON_SUBSTATE subState)
{
    return AgentStateConversion::convertSubState(subState);
}

// Gathers the present values for the other overload, which can also be called with a state that is
// not the current one.
std::string AgentIfc::getStateText()
{
    const NETENV_STATE netEnv = mo_ClientIfc.getCurrentNetEnvState();
    const VPNCON_SUBSTATE subState = getCurrentSubState();
    const STATE state = getCurrentState();
    return getStateText(state, subState, netEnv);
}

std::string AgentIfc::getStateText(STATE state, VPNCON_SUBSTATE subState, NETENV_STATE netEnvState)
{
    std::string english;
    switch (state) {
    case STATE_CONNECTING:
        english = "Connecting";
        break;
    // Only these two states take the substate and the network environment into account; for the
    // others a fixed word is enough.
    case STATE_CONNECTED:
    case STATE_RECONNECTING:
        english = StateTexts::getStateText(convertState(state), convertSubState(subState), netEnvState,
                                              std::string());
        break;
    case STATE_DISCONNECTING:
        english = "Disconnecting";
        break;
    case STATE_DISCONNECTED:
        english = "Disconnected";
        break;
    case STATE_PAUSING:
        english = "Pausing";
        break;
    case STATE_PAUSED:
        english = "Paused";
        break;
    case STATE_AUTHENTICATING:
        english = "Authenticating";
        break;
    // Covers STATE_UNDEFINED and any value without a case of its own, so the lookup below never
    // starts from an empty text.
    default:
        english = "Unknown";
        break;
    }
    std::string translated;
    // The English text is the key of the lookup, so changing a word above also changes which
    // catalogue entry is found.
    MsgCatalog::getMessage(english.c_str(), translated);
    return translated;
}

// ---- forwarders

void AgentIfc::setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                                bool bQVBrowserForCPRemediation, bool bUpdateUI)
{
    mo_ClientIfc.setNetworkStates(netEnvState, netCtrlState, netType, bQVBrowserForCPRemediation, bUpdateUI);
}

NETENV_STATE AgentIfc::getCurrentNetEnvState() { return mo_ClientIfc.getCurrentNetEnvState(); }
NETCTRL_STATE AgentIfc::getCurrentNetCtrlState() { return mo_ClientIfc.getCurrentNetCtrlState(); }
NETWORK_TYPE AgentIfc::getCurrentNetType() { return mo_ClientIfc.getCurrentNetType(); }
bool AgentIfc::isOperatingMode(OperatingMode opMode) { return mo_ClientIfc.isOperatingMode(opMode); }
void AgentIfc::setOperatingMode(OperatingMode opMode) { mo_ClientIfc.setOperatingMode(opMode); }
void AgentIfc::unsetOperatingMode(OperatingMode opMode) { mo_ClientIfc.unsetOperatingMode(opMode); }
bool AgentIfc::CanRemediateCaptivePortal() { return mo_ClientIfc.CanRemediateCaptivePortal(); }
bool AgentIfc::isStandaloneConnection() { return mo_ClientIfc.isStandaloneConnection(); }
bool AgentIfc::isLastConnectType(ConnectPromptType type) { return mo_ClientIfc.isLastConnectType(type); }

void AgentIfc::SetConnectionFailure(CONNECT_FAILURE_REASON reason)
{
    CAutoLock guard(m_AgentIfcLock);
    m_ConnectFailureReason = reason;
}

// Reading and clearing happen under one lock. A reason set by another thread is thus either
// returned here or kept for the next call, not cleared unseen.
CONNECT_FAILURE_REASON AgentIfc::GetConnectionFailure(bool bClearFailure)
{
    CAutoLock guard(m_AgentIfcLock);
    const CONNECT_FAILURE_REASON reason = m_ConnectFailureReason;
    if (bClearFailure) {
        m_ConnectFailureReason = CFR_NONE;
    }
    return reason;
}

// ---- statistics

VPNStats AgentIfc::getStats() { return mp_ApiIpc->getStats(); }

void AgentIfc::deliverStats(VPNStats& stats)
{
    // While delivery is off the values are dropped at this point and not kept for later; getStats
    // still asks the channel directly.
    if (mb_DeliverStats.load()) {
        mo_ClientIfc.setStats(stats);
    }
}

void AgentIfc::resetStats()
{
    // Without an active tunnel no command is sent, and this is not logged as a failure.
    if (!isTunnelActive()) {
        return;
    }
    if (!mp_ApiIpc->sendCommand(MESSAGE_ID_CMD_RESETSTATS)) {
        CAPPLOG_DEBUG(DBG_Error, "Statistics reset request failed.");
    }
}

// As with resetStats, the caller gets no result: a request that fails shows only in the log.
void AgentIfc::exportStats(const std::string& filePath)
{
    if (mp_ApiIpc->exportStats(std::string(filePath))) {
        CAPPLOG_DEBUG(DBG_Informational, "Export statistics request successful.");
    } else {
        CAPPLOG_DEBUG(DBG_Error, "Export statistics request failed.");
    }
}
