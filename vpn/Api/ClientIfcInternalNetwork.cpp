// The agent's view of the network as the core keeps it: the environment,
// the access-control state and the network type of the last state message,
// the operating-mode bits derived from them and from the Always-On
// preferences, their display texts, the captive-portal decisions, and the
// guards around the agent facade.
#include "Api/AgentIfc.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/PreferenceMgr.h"
#include "Api/StateTexts.h"
#include "Common/Logging/CAppLog.h"
#include "PreferenceTypes.h"
#include "TestSeams.h"

namespace {

// One flag for the whole process: the user hears once that the agent is out
// of reach, however many operations and threads find it so.
std::atomic<bool> g_agentAttachMessageShown{false};

}  // namespace

// An unreadable preference comes back as empty text: a missing manager or a non-zero status is
// logged under the given name, and partial output is cleared. Callers compare the result directly,
// so after a failed read a test such as == "true" is false, while != "Connect" is true.
std::string ClientIfcInternal::preferenceText(int prefId, const char* name, int importance)
{
    std::string value;
    if (m_pPreferenceMgr == nullptr) {
        CAPPLOG_RC(static_cast<Logging::DebugImportance>(importance), "PreferenceMgr::getPreferenceValue",
                   PREFERENCEMGR_ERROR_NOT_INITIALIZED, "%s", name);
        return value;
    }
    const long status = m_pPreferenceMgr->getPreferenceValue(static_cast<PreferenceId>(prefId), value);
    if (status != 0) {
        CAPPLOG_RC(static_cast<Logging::DebugImportance>(importance), "PreferenceMgr::getPreferenceValue", status, "%s", name);
        value.clear();
    }
    return value;
}

// ---- the network states

void ClientIfcInternal::setNetworkStates(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState, NETWORK_TYPE netType,
                                         bool, bool bUpdateUI)
{
    uint64_t generation = 0;
    {
        // All three states, the previous environment and the generation number change in one hold,
        // so netStates() cannot return a mix of two reports and the numbers follow the order in
        // which the reports were stored. The hold ends before the modes are derived, because that
        // step reads preferences and takes the operating-mode lock.
        CAutoLock guard(m_clientIfcStateLock);
        m_previousNetEnvState = m_currentNetEnvState;
        m_currentNetCtrlState = netCtrlState;
        m_currentNetEnvState = netEnvState;
        m_currentNetType = netType;
        generation = ++m_netStatesGeneration;
    }
    // The mode bits must be updated before anything is shown, since showNetworkChange tests
    // NetworkIssue.
    applyNetworkModes(generation, netEnvState, netType);
    if (bUpdateUI) {
        showNetworkChange(netEnvState);
    }
}

// Derives the modes again without a new report, so that a change in the other inputs, such as
// AlwaysOnVpn or the disconnect preferences, reaches the mode bits.
void ClientIfcInternal::refreshOperatingModeForCurrentNetStates()
{
    // The stored values are read and stored again in one hold: a report the
    // IPC thread stores meanwhile is never overwritten with older values.
    NETENV_STATE netEnvState = NES_NETWORK_ACCESSIBLE;
    NETWORK_TYPE netType = NT_UNDEFINED;
    uint64_t generation = 0;
    {
        CAutoLock guard(m_clientIfcStateLock);
        // After a refresh the previous and the current environment are equal, so code that
        // compares them sees no transition.
        m_previousNetEnvState = m_currentNetEnvState;
        netEnvState = m_currentNetEnvState;
        netType = m_currentNetType;
        // The refresh takes a number of its own. If it holds 7 and a report that takes 8 is
        // applied first, applyNetworkModes drops the bits of the refresh.
        generation = ++m_netStatesGeneration;
    }
    TestSeams::PausePoint("network-refresh-read");
    applyNetworkModes(generation, netEnvState, netType);
    showNetworkChange(netEnvState);
}

// Gathers the decisions in two masks without the lock, because reading preferences may take time,
// and merges them in one assignment at the end. The generation must come from
// m_netStatesGeneration, taken in the same hold as the two states passed with it.
void ClientIfcInternal::applyNetworkModes(uint64_t generation, NETENV_STATE netEnvState, NETWORK_TYPE netType)
{
    uint32_t set = 0;
    uint32_t cleared = 0;
    // Each decided mode goes into exactly one of the masks. A mode that is never put is in neither
    // and keeps its present bit.
    const auto put = [&](OperatingMode mode, bool on) { (on ? set : cleared) |= static_cast<uint32_t>(mode); };
    switch (netEnvState) {
    case NES_NO_NETWORK_INTERFACE:
    case NES_NO_PUBLIC_INTERFACE:
    case NES_NO_DNS_CONNECTIVITY:
    case NES_CAPTIVE_PORTAL_DETECTED:
        put(NetworkIssue, true);
        break;
    case NES_AUTH_PROXY_DETECTED:
    case NES_NETWORK_ACCESSIBLE:
    case NES_SECURE_GATEWAY_ACCESSIBLE:
        // An authentication proxy counts as a working network here, although getNetworkStatusText
        // does not count it as reachable.
        put(NetworkIssue, false);
        break;
    default:
        // An unknown value puts NetworkIssue in neither mask, so the bit keeps what the last known
        // state gave it.
        CAPPLOG_DEBUG(DBG_Error, "Unknown Network Environment state: %d", static_cast<int>(netEnvState));
        break;
    }

    // Without Always-On, disconnecting is allowed on every network and the two preferences are not
    // read.
    if (!isOperatingMode(AlwaysOnVpn)) {
        put(DisconnectAllowed, true);
    } else {
        const std::string trustedPolicy = preferenceText(TrustedNetworkPolicy, "TrustedNetworkPolicy", DBG_Warning);
        const std::string allowDisconnect = preferenceText(AllowVPNDisconnect, "AllowVPNDisconnect", DBG_Warning);
        // On a trusted network any policy text but "Connect" allows the disconnect, including the
        // empty text of a failed read. With "Connect", or on another network, only
        // AllowVPNDisconnect equal to "true" allows it.
        put(DisconnectAllowed, (netType == NT_TRUSTED && trustedPolicy != "Connect") || allowDisconnect == "true");
    }
    put(OnTrustedNetwork, netType == NT_TRUSTED);

    CAutoLock guard(m_clientIfcOpModeLock);
    // Threads may arrive here in another order than they stored their states. If 8 has been
    // applied, the thread with 7 leaves the bits alone, so the modes never go back to an older
    // report.
    if (generation < m_netModesGeneration) {
        return;
    }
    m_netModesGeneration = generation;
    // Bits in neither mask survive, such as Management or FIPS, which are set elsewhere.
    mui_OperatingMode = (mui_OperatingMode | set) & ~cleared;
}

void ClientIfcInternal::showNetworkChange(NETENV_STATE netEnvState)
{
    if (isOperatingMode(Management)) {
        return;
    }
    // While the agent authenticates without DNS, the state it will report
    // next is the one worth showing.
    const STATE agentState = mo_AgentIfc != nullptr ? mo_AgentIfc->getCurrentState() : STATE_DISCONNECTED;
    if (isOperatingMode(NetworkIssue) && netEnvState == NES_NO_DNS_CONNECTIVITY && agentState == STATE_AUTHENTICATING) {
        return;
    }
    // The state is read here and shown on this thread, while the IPC thread
    // may handle the agent's next one: a state whose handling begins after
    // this read outdates the refresh, and what it would still show is
    // dropped, never shown after the newer state (a Connected after the
    // Reconnecting, its host line after the request's end).
    const EventMgr::StateAsRead refresh(*mo_EventMgr);
    const VPNState state = getCurrentState();
    const VPNSubState subState = getCurrentSubState();
    TestSeams::PausePoint("state-refresh-read");
    handleState(state, state, subState, true, true, false);
}

// Returns all the values from one hold. Calling the single getters one after the other could mix
// two reports, as setNetworkStates may run between them.
ClientIfcInternal::NetStates ClientIfcInternal::netStates()
{
    CAutoLock guard(m_clientIfcStateLock);
    return NetStates{m_currentNetEnvState, m_previousNetEnvState, m_currentNetCtrlState, m_currentNetType,
                     m_bQVBrowserForCPRemediation};
}

NETENV_STATE ClientIfcInternal::getCurrentNetEnvState()
{
    CAutoLock guard(m_clientIfcStateLock);
    return m_currentNetEnvState;
}

// This is the environment before the last stored report, or the current one again once
// refreshOperatingModeForCurrentNetStates has run.
NETENV_STATE ClientIfcInternal::getPreviousNetEnvState()
{
    CAutoLock guard(m_clientIfcStateLock);
    return m_previousNetEnvState;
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

bool ClientIfcInternal::isQVBrowserForCPRemediation()
{
    CAutoLock guard(m_clientIfcStateLock);
    return m_bQVBrowserForCPRemediation;
}

// ---- texts

std::string ClientIfcInternal::getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE netEnvState,
                                                    NETCTRL_STATE netCtrlState)
{
    const std::string separator = translated(" - ");
    const bool alwaysOn = isOperatingMode(AlwaysOnVpn);
    // A disconnected state gets a network text only when there is a network problem or Always-On
    // is active; otherwise the plain state text at the end applies.
    if (state == DISCONNECTED && (isOperatingMode(NetworkIssue) || alwaysOn)) {
        const bool reachable = netEnvState == NES_NETWORK_ACCESSIBLE || netEnvState == NES_SECURE_GATEWAY_ACCESSIBLE;
        // Without Always-On this block was entered because of NetworkIssue, so the environment is
        // what the user needs to see. With Always-On the environment is shown only while it is not
        // reachable; NES_AUTH_PROXY_DETECTED falls in that group too.
        if (!reachable || !alwaysOn) {
            // The environment is the caller's value, but the network type is read from the stored
            // state, which a newer report may have changed since.
            if (netEnvState == NES_CAPTIVE_PORTAL_DETECTED && getCurrentNetType() == NT_TRUSTED) {
                return translated("Network Access: Blocked");
            }
            return StateTexts::getNetEnvText(netEnvState, false);
        }
        // Without a connection manager no request counts as failed, which leads to the
        // network-control texts below.
        const bool lastRequestFailed = mo_ConnectMgr != nullptr && mo_ConnectMgr->isConnectRequestFailed();
        if (isOperatingMode(DisconnectAllowed) || !lastRequestFailed) {
            if (netCtrlState == NCS_RESTRICTED) {
                return translated("VPN Connection Required");
            }
            return StateTexts::getNetCtrlText(netCtrlState);
        }
        // Reached only with Always-On, a reachable network, no permission to disconnect and a
        // failed last request. A failed read of ConnectFailurePolicy gives empty text, which is
        // not "Closed", and so ends at the "Trying to Reach VPN Server" text.
        if (preferenceText(ConnectFailurePolicy, "ConnectFailurePolicy", DBG_Warning) == "Closed") {
            // If this preference cannot be read, the stricter "Network Access: Denied" is shown.
            if (preferenceText(ApplyLastVPNLocalResourceRules, "ApplyLastVPNLocalResourceRules", DBG_Warning) ==
                "true") {
                return translated("Limited Local Access");
            }
            return translated("Network Access: Denied");
        }
        return translated("Trying to Reach VPN Server");
    }
    if (state == CONNECTED && isOperatingMode(Quarantined)) {
        return translated("Quarantined") + separator + StateTexts::getQuarantinedStatusText();
    }
    return StateTexts::getStateText(state, subState, netEnvState, std::string());
}

// ---- captive portal

bool ClientIfcInternal::CanRemediateCaptivePortal()
{
    // Answers from the restriction in force at this moment, whereas
    // policyAllowsCaptivePortalRemediation answers from the configured preferences. The two can
    // differ, so they are not interchangeable.
    if (!isOperatingMode(AlwaysOnVpn)) {
        return true;
    }
    return getCurrentNetCtrlState() != NCS_RESTRICTED;
}

// The answer is false only when Always-On is active, ConnectFailurePolicy is "Closed" and
// AllowCaptivePortalRemediation was read as something other than "true". A preference that cannot
// be read gives true.
bool ClientIfcInternal::policyAllowsCaptivePortalRemediation()
{
    if (!isOperatingMode(AlwaysOnVpn)) {
        return true;
    }
    std::string value;
    long status = m_pPreferenceMgr != nullptr ? m_pPreferenceMgr->getPreferenceValue(ConnectFailurePolicy, value)
                                              : static_cast<long>(PREFERENCEMGR_ERROR_NOT_INITIALIZED);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "PreferenceMgr::getPreferenceValue", status, "%s", "ConnectFailurePolicy");
        return true;
    }
    if (value != "Closed") {
        return true;
    }
    // The manager is not tested again: a null one has produced an error status above and returned
    // there.
    status = m_pPreferenceMgr->getPreferenceValue(AllowCaptivePortalRemediation, value);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "%s", "AllowCaptivePortalRemediation");
        return true;
    }
    return value == "true";
}

std::string ClientIfcInternal::getCaptivePortalDetectedMsg()
{
    // The state lock is taken inside this hold, by getCurrentNetType. Code that holds the state
    // lock must therefore not ask for m_clientIfcLock, or two threads could block each other.
    CAutoLock guard(m_clientIfcLock);
    const std::string first =
        getCurrentNetType() == NT_TRUSTED
            ? translated("The service provider in your current location is restricting access to the secure "
                         "gateway. ")
            : translated("The service provider in your current location is restricting access to the Internet. ");
    const std::string second =
        policyAllowsCaptivePortalRemediation()
            ? translated("You need to log on with the service provider before you can establish a VPN session. You "
                         "can try this by visiting any website with your browser.")
            : translated("The Tavik Quillon protection settings must be lowered for you to log on with the service "
                         "provider. Your current enterprise security policy does not allow this.");
    return first + second;
}

// ---- preferences read at state changes

void ClientIfcInternal::processMinimize()
{
    std::string value;
    const long status = m_pPreferenceMgr != nullptr ? m_pPreferenceMgr->getPreferenceValue(MinimizeOnConnect, value)
                                                    : static_cast<long>(PREFERENCEMGR_ERROR_NOT_INITIALIZED);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "PreferenceMgr::getPreferenceValue", status, "%s", "MinimizeOnConnect");
        return;
    }
    // Only the exact text "true" minimizes, and the suppress flag overrides the preference.
    if (value != "true" || m_bSuppressMinimizeOnConnect) {
        return;
    }
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Received when API service not ready.");
        return;
    }
    setWMHint(MINIMIZE, CONNECT);
}

bool ClientIfcInternal::isAvailable()
{
    // The bit is cleared before the read, so a preference that cannot be read leaves the VPN
    // enabled; only a value read as "true" sets it again.
    unsetOperatingMode(VPNDisabled);
    std::string value;
    const long status = m_pPreferenceMgr != nullptr ? m_pPreferenceMgr->getPreferenceValue(ServiceDisable, value)
                                                    : static_cast<long>(PREFERENCEMGR_ERROR_NOT_INITIALIZED);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "%s", "ServiceDisable");
        return true;
    }
    if (value == "true") {
        setOperatingMode(VPNDisabled);
        CAPPLOG_DEBUG(DBG_Informational, "VPN has been set to disabled");
        return false;
    }
    return true;
}

// ---- agent guards

void ClientIfcInternal::displayAgentAttachMessage()
{
    // The exchange tests and sets in one step: of several threads that arrive together, just one
    // sees false and goes on to the notice.
    if (g_agentAttachMessageShown.exchange(true)) {
        return;
    }
    notice("Unable to proceed.\nCannot contact the VPN service.", MsgType_Error, true, false, false, false);
}

bool ClientIfcInternal::agentReachable(bool bSilent)
{
    // A missing facade returns false without a message, even when bSilent is false; the user is
    // told only when a facade exists but has no connection.
    if (mo_AgentIfc == nullptr) {
        return false;
    }
    const bool reachable = mo_AgentIfc->isConnectedToAgent();
    if (!reachable && !bSilent) {
        displayAgentAttachMessage();
    }
    return reachable;
}

// The reachability check is made only for its message. The pointer is returned even when the agent
// is out of reach, and it may be null, so callers must test it. Ownership stays with mo_AgentIfc.
AgentIfc* ClientIfcInternal::getAgentIfc(bool bSilent)
{
    agentReachable(bSilent);
    return mo_AgentIfc.get();
}

bool ClientIfcInternal::isConnected(bool bSilent)
{
    if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached()) {
        CAPPLOG_DEBUG(DBG_Warning, "Called when API service not ready.");
        return false;
    }
    // The result is ignored on purpose: this call may show the attach message, while the answer
    // comes from the tunnel state alone.
    agentReachable(bSilent);
    return mo_AgentIfc != nullptr && mo_AgentIfc->isTunnelActive();
}
