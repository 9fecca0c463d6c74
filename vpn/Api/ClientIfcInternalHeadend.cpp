// The core's side of automatic headend selection (when a selection runs,
// what its result does), the default host, the host lists of the profiles
// and the publication of the active host.
#include "Api/AHS/CHeadendSelection.h"
#include "Api/AgentIfc.h"
#include "Api/ApplicationRequest.h"
#include "Api/ApiThread.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ClientIfcHub.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/ProfileMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/ProxyPrompt.h"
#include "Api/Scripting/CScriptingMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/URL.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/UITranslator.h"
#include "TestSeams.h"

#include <optional>

namespace {

const unsigned int kStateNone = 0;
const unsigned int kStateRunning = 1;
const unsigned int kStateCompleted = 2;

// Reasons a selection is started for.
const unsigned int kReasonConnect = 0;
const unsigned int kReasonAgentRequest = 1;
const unsigned int kReasonAttach = 4;
const unsigned int kReasonDisconnect = 5;

// A host part followed by a path names a tunnel group.
bool hasPath(const std::string& text)
{
    long status = 0;
    URL url(status, text);
    return status == 0 && !url.getLocation().empty() && url.getLocation() != "/";
}

}  // namespace

// ---- host lists and the default host

std::list<std::string> ClientIfcInternal::getHostNames()
{
    const std::shared_ptr<const ProfileMgr> pProfiles = getProfileMgr();
    return pProfiles != nullptr ? pProfiles->getHosts() : std::list<std::string>();
}

std::list<HostEntry> ClientIfcInternal::getHostEntries()
{
    const std::shared_ptr<const ProfileMgr> pProfiles = getProfileMgr();
    return pProfiles != nullptr ? pProfiles->getHostEntries() : std::list<HostEntry>();
}

std::string ClientIfcInternal::getMgmtTunnelHostname()
{
    const std::shared_ptr<const ProfileMgr> pProfiles = getProfileMgr();
    if (pProfiles == nullptr) {
        return std::string();
    }
    const std::list<HostProfile> entries = pProfiles->getCompleteHostProfileList();
    for (const HostProfile& entry : entries) {
        if (hasPath(entry.getHostName()) || hasPath(entry.getHostAddress()) || !entry.getUserGroup().empty()) {
            return entry.getHostName();
        }
    }
    return std::string();
}

std::string ClientIfcInternal::getDefaultHostName()
{
    if (isOperatingMode(Management)) {
        return getMgmtTunnelHostname();
    }
    if (isOperatingMode(AutomaticHeadendSelection)) {
        CAutoLock guard(m_clientIfcAHSLock);
        if (!msl_AHSSelectedHosts.empty() && !msl_AHSSelectedHosts.front().empty()) {
            return msl_AHSSelectedHosts.front();
        }
    }
    // The stored default is answered as stored: setDefaultHost already gave
    // it the profile's spelling.
    const std::shared_ptr<const UserPreferences> pUser = getUserPreferences();
    const std::string stored = pUser != nullptr ? pUser->getDefaultHostName() : std::string();
    if (!stored.empty()) {
        return stored;
    }
    const std::list<std::string> hosts = getHostNames();
    return hosts.empty() ? std::string() : hosts.front();
}

void ClientIfcInternal::setDefaultHost(std::string& host) { storeDefaultHost(host, false); }

void ClientIfcInternal::storeDefaultHost(const std::string& host, bool bWriteFile)
{
    std::optional<std::string> stored;
    if (!isOperatingMode(Management)) {
        const std::shared_ptr<const ProfileMgr> pProfiles = getProfileMgr();
        const std::list<std::string> hosts = pProfiles != nullptr ? pProfiles->getHosts() : std::list<std::string>();
        if (hosts.empty()) {
            stored = host;
        }
        const std::string wanted = CStringUtils::toLower(host);
        for (auto name = hosts.begin(); !stored && name != hosts.end(); ++name) {
            const std::string lowerName = CStringUtils::toLower(*name);
            if (lowerName == wanted || CStringUtils::toLower(pProfiles->GetHostAddressFromName(lowerName)) == wanted) {
                stored = *name;
            }
        }
    }
    if (!stored && !bWriteFile) {
        return;
    }
    // Set and written in one step on the file in force: a reload beside it
    // can neither drop the host nor have an older file written over it.
    changeUserPreferences([&](UserPreferences& user) {
        if (stored) {
            user.setDefaultHostName(*stored);
        }
        if (bWriteFile) {
            user.storeAutomaticPreferences();
        }
    });
}

VPN_TUNNEL_SCOPE ClientIfcInternal::getVpnTunnelScope()
{
    return isOperatingMode(Management) ? VPN_TUNNEL_SCOPE_MACHINE : VPN_TUNNEL_SCOPE_USER;
}

void ClientIfcInternal::deliverActiveHost(const std::string& activeHost, ConnectProtocolType vpnProtocol,
                                          bool bActiveHostFriendlyName)
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "Received when API service not ready.");
        return;
    }
    const bool management = isOperatingMode(Management);
    const std::shared_ptr<const UserPreferences> pUser = getUserPreferences();
    std::string currentDefault;
    if (management) {
        currentDefault = getMgmtTunnelHostname();
    } else if (pUser != nullptr) {
        currentDefault = pUser->getDefaultHostName();
    }
    std::string displayName = activeHost;
    if (!bActiveHostFriendlyName) {
        const std::shared_ptr<const ProfileMgr> pProfiles = getProfileMgr();
        if (pProfiles != nullptr) {
            displayName = pProfiles->GetHostNameFromAddress(activeHost, vpnProtocol);
        }
    }
    mo_EventMgr->setActiveHost(displayName);
    agentReachable(false);

    if (mo_AgentIfc == nullptr || !mo_AgentIfc->isTunnelActive()) {
        return;
    }
    if (mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->SetConnectHost(displayName);
    }
    if (isStandaloneConnection()) {
        return;
    }
    if (displayName != currentDefault) {
        storeDefaultHost(displayName, hasConnectCapabilities());
        MsgWithArg stateMessage;
        getStateMessage(getCurrentState(), UNKNOWN, VPNSS_NORMAL, getCurrentNetEnvState(), stateMessage);
        notice(stateMessage, MsgType_Info, false, false, true, false);
    }
    if (m_pPreferenceMgr != nullptr) {
        const long status = m_pPreferenceMgr->loadPreferencesForHost(
            activeHost, management ? VPN_TUNNEL_SCOPE_MACHINE : VPN_TUNNEL_SCOPE_USER);
        if (status != 0) {
            CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferencesForHost", status);
        }
    }
    if (hasConnectCapabilities()) {
        CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
        if (scripting == nullptr) {
            CAPPLOG_ERROR_RC("CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        } else if (scripting->IsInvokedBySBL()) {
            scripting->PreferencesReloaded();
        }
        refreshOperatingModeForCurrentNetStates();
    }
}

// ---- selection state

bool ClientIfcInternal::IsAHSCachingRestricted()
{
    // Without the core's preference manager the policy file still decides;
    // a policy that cannot be read is the strictest one.
    STATUSCODE status = 0;
    const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(status);
    if (status == PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", status);
        return true;
    }
    const std::vector<bool> flags = policy.RestrictPrefCaching();
    auto isSet = [&flags](RestrictPrefCachingOption option) {
        return static_cast<size_t>(option) < flags.size() && flags[option];
    };
    return isSet(RESTRICT_PREF_CACHING_AHS) || isSet(RESTRICT_PREF_CACHING_ALL);
}

std::vector<std::string> ClientIfcInternal::getAHSHostList()
{
    CAutoLock guard(m_clientIfcAHSLock);
    return msl_AHSSelectedHosts;
}

unsigned int ClientIfcInternal::getAHSState()
{
    CAutoLock guard(m_clientIfcAHSLock);
    return m_uiAHSState;
}

void ClientIfcInternal::setAHSState(unsigned int uiState)
{
    CAutoLock guard(m_clientIfcAHSLock);
    m_uiAHSState = uiState;
}

bool ClientIfcInternal::isAHSHasRun()
{
    return getAHSState() == kStateCompleted;
}

void ClientIfcInternal::setAutoConnectPostAHS(bool bAutoConnect)
{
    CAutoLock guard(m_clientIfcAHSLock);
    m_bAutoConnectPostAHS = bAutoConnect;
}

bool ClientIfcInternal::isAutoConnectPostAHS()
{
    CAutoLock guard(m_clientIfcAHSLock);
    return m_bAutoConnectPostAHS;
}

// ---- running a selection

void ClientIfcInternal::stopAHSThread()
{
    CAutoLock guard(m_clientIfcAHSThreadLock);
    if (m_pAHSEngine != nullptr) {
        m_pAHSEngine->Stop();
    }
    if (m_pAHSThread != nullptr) {
        m_pAHSThread->JoinThread();
        m_pAHSThread.reset();
    }
    m_pAHSEngine.reset();
}

void ClientIfcInternal::startAHS(unsigned int uiReason, const ProxyIfc& proxy)
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Warning, "ZHS startAHS received when API service not ready.");
        return;
    }
    if (!isOperatingMode(AutomaticHeadendSelection)) {
        return;
    }
    if (getHostNames().empty()) {
        unsetOperatingMode(AutomaticHeadendSelection);
        CAPPLOG_DEBUG(DBG_Error, "There are no secure gateways configured in the profile(s). ZHS will be disabled.");
        return;
    }
    std::string autoConnect;
    const long prefStatus = m_pPreferenceMgr != nullptr
                                ? m_pPreferenceMgr->getPreferenceValue(AutoConnectOnStart, autoConnect)
                                : static_cast<long>(PREFERENCEMGR_ERROR_NO_INSTANCE);
    if (prefStatus != 0) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", prefStatus, "AutoConnectOnStart");
        return;
    }
    const bool autoConnectOnStart = autoConnect == PreferenceBase::PreferenceEnabled;
    const bool restricted = IsAHSCachingRestricted();
    if (restricted && uiReason == kReasonAttach && !autoConnectOnStart) {
        return;
    }
    {
        // From the state test to the running state in one hold: two starts
        // cannot both begin a selection.
        CAutoLock guard(m_clientIfcAHSLock);
        if (m_uiAHSState == kStateRunning) {
            return;
        }
        if (m_uiAHSState == kStateCompleted &&
            (uiReason == kReasonConnect || uiReason == kReasonAttach ||
             (uiReason == kReasonDisconnect && !restricted))) {
            CAPPLOG_DEBUG(DBG_Informational, "ZHS was already performed, previous selection will be used.");
            return;
        }
        if (m_uiAHSState == kStateNone && restricted && uiReason == kReasonDisconnect) {
            return;
        }
        m_uiAHSState = kStateRunning;
        msl_AHSSelectedHosts.clear();
        if (restricted) {
            if (uiReason == kReasonConnect || uiReason == kReasonAttach) {
                m_bAutoConnectPostAHS = true;
            } else if (uiReason == kReasonDisconnect) {
                // A restricted cache keeps no result past a disconnect.
                m_bAutoConnectPostAHS = false;
                m_uiAHSState = kStateNone;
                return;
            }
        }
    }

    // A connect handed to this selection goes on with the connect that
    // follows it, or ends with the selection when none does.
    const bool connectFollows = restricted && uiReason == kReasonConnect;

    const std::string host = getDefaultHostName();
    // The previous selection has reported (the state said so); its thread
    // is joined before a new one takes its place.
    stopAHSThread();
    long status = 0;
    auto engine = std::make_unique<CHeadendSelection>(m_upHub.get(), host, uiReason, status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CHeadendSelection", status);
        unsetOperatingMode(AutomaticHeadendSelection);
        setAHSState(kStateNone);
        if (connectFollows) {
            endSelectionHoldWithoutConnect();
        }
        return;
    }
    engine->SetProxy(new ProxyIfc(proxy));
    // Shown before the engine runs, so that its result always follows.
    deliverActiveHost("Automatic Selection", PROTOCOL_TYPE_UNKNOWN, false);
    displayAHSPrompt(false);

    bool started = false;
    {
        CAutoLock guard(m_clientIfcAHSThreadLock);
        m_pAHSEngine = std::move(engine);
        m_pAHSThread = std::make_unique<ApiThread>(m_pAHSEngine.get());
        started = m_pAHSThread->StartThread();
        if (!started) {
            m_pAHSThread.reset();
            m_pAHSEngine.reset();
        }
    }
    if (!started) {
        setAHSState(kStateNone);  // logged by the thread
        if (connectFollows) {
            endSelectionHoldWithoutConnect();
        }
    }
}

void ClientIfcInternal::AHSSelectedHost(unsigned int uiReason, const std::vector<std::string>& headendList,
                                        long statusReturnCode, const std::string& extraInfo)
{
    if (getAHSState() != kStateRunning) {
        CAPPLOG_DEBUG(DBG_Warning, "Received when ZHS is not running.");
        return;
    }
    if (statusReturnCode == HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED) {
        // The state goes back first: an answer to the prompt restarts the
        // selection, which a state still reading running turns away.
        setAHSState(kStateNone);
        ProxyIfc proxy(BasicProxy, false);
        proxy.setProxyRealm(extraInfo);
        setProxyAuthPrompts(&proxy, std::string());
        // A connect handed to the selection ends here, after the prompt.
        endSelectionHoldWithoutConnect();
        return;
    }
    const std::shared_ptr<const ProfileMgr> pProfiles = getProfileMgr();
    std::vector<std::string> names;
    for (const std::string& address : headendList) {
        if (address.empty()) {
            continue;
        }
        names.push_back(pProfiles != nullptr ? pProfiles->GetHostNameFromAddress(address, PROTOCOL_TYPE_UNKNOWN)
                                             : address);
    }
    {
        CAutoLock guard(m_clientIfcAHSLock);
        msl_AHSSelectedHosts.insert(msl_AHSSelectedHosts.end(), names.begin(), names.end());
    }
    if (!names.empty()) {
        CAPPLOG_DEBUG(DBG_Informational, "ZHS selected host '%s'", names.front().c_str());
    } else {
        CAPPLOG_DEBUG(DBG_Error, "ZHS SelectedHostCB, nothing selected");
    }
    if (statusReturnCode == HEADENDSELECTION_ERROR_ADDED_TO_CACHE) {
        CAPPLOG_DEBUG(DBG_Informational, "ZHS saving cache to preferences.");
        if (mo_AgentIfc != nullptr) {
            mo_AgentIfc->saveGlobalPreferences();
        }
    }
    displayAHSPrompt(true);

    // A connect handed to this selection goes on with the connect made now,
    // which takes it; a refused one ends it with its refusal.
    const std::shared_ptr<ApplicationRequest> handed = takeSelectionHold();
    // Between the take and the connect that carries the request on: the
    // connect that handed it here must not take it for its own to end.
    TestSeams::PausePoint("selection-hold-taken");
    std::shared_ptr<ApplicationRequest> unconnected = handed;
    if (uiReason == kReasonConnect || uiReason == kReasonAttach || uiReason == kReasonDisconnect) {
        {
            CAutoLock guard(m_clientIfcAHSLock);
            m_bAutoConnectPostAHS = m_bAutoConnectPostAHS && !names.empty();
        }
        carryIntoNextConnect(unconnected);
        if (!autoConnectIfEnabled(false)) {
            CAPPLOG_DEBUG(DBG_Error, "ZHS autoConnectIfEnabled() failed");
        }
        unconnected = takeConnectCarriedBySelection();
        setAutoConnectPostAHS(false);
    } else {
        // The agent asked: it gets the gateway's address, not its name.
        std::string host;
        if (!names.empty()) {
            host = names.front();
            if (pProfiles != nullptr) {
                const std::string address = pProfiles->getHostProfile(host).getHostAddress();
                if (!address.empty()) {
                    host = address;
                }
            }
        }
        if (mo_AgentIfc != nullptr) {
            mo_AgentIfc->setHostSelection(host);
        }
    }
    TestSeams::PausePoint("selection-complete");
    setAHSState(kStateCompleted);
    // The connect made now may have handed the request to a selection
    // again (a restricted cache, nothing selected, auto-connect on start):
    // while this one still ran, so no selection started that would carry
    // it. It ends here, once, like a request no connect took.
    if (unconnected == nullptr && handed != nullptr) {
        unconnected = takeSelectionHoldOf(handed);
    }
    endWithoutConnect(unconnected);
}

void ClientIfcInternal::displayAHSPrompt(bool isComplete)
{
    ConnectPromptInfo prompt("");
    prompt.addPromptEntry(
        new PromptEntry("AHSStatus", "", Prompt_Header, PromptEntryBase::EmptyString, ApiStringMap()));
    std::string message;
    if (!isComplete) {
        message = translated("Searching for optimal server. Please wait...");
        prompt.setSubmitButtonState(DISABLED);
    } else {
        notice(translated("Automatically selected server: ") + getDefaultHostName(), MsgType_Info, false, false,
               false, false);
        message = translated(getCurrentNetType() != NT_TRUSTED ? "Ready to connect." : "On a trusted network.");
        prompt.setSubmitButtonState(ENABLED);
        const std::vector<std::string> ranked = getAHSHostList();
        deliverActiveHost(ranked.empty() ? std::string() : ranked.front(), PROTOCOL_TYPE_UNKNOWN, false);
        // A selection finishing while a connect is under way must not
        // replace the prompt of that attempt: the user's answer to its login
        // would be taken for this status and the login left unanswered.
        if (isConnectRequestActive()) {
            CAPPLOG_DEBUG(DBG_Informational, "ZHS result prompt not shown: a connect request is active");
            return;
        }
    }
    prompt.setSubmitButtonName(translated(UITranslator::Connect));
    prompt.setMessage(message);
    prompt.setConnectPromptType(STATUS);
    if (isComplete) {
        TestSeams::PausePoint("selection-result-prompt");
    }
    setUserPrompt(prompt);
}

void ClientIfcInternal::handleAHSPreferences(unsigned int uiReason)
{
    std::string value;
    const long status = m_pPreferenceMgr != nullptr
                            ? m_pPreferenceMgr->getPreferenceValue(EnableAutomaticServerSelection, value)
                            : static_cast<long>(PREFERENCEMGR_ERROR_NO_INSTANCE);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "EnableAutomaticServerSelection");
        return;
    }
    const bool enabled = value == PreferenceBase::PreferenceEnabled;
    if (enabled && !isOperatingMode(AutomaticHeadendSelection)) {
        CAPPLOG_DEBUG(DBG_Informational, "ZHS is enabled");
        setOperatingMode(AutomaticHeadendSelection);
        const NETENV_STATE netEnv = getCurrentNetEnvState();
        const bool reachable = netEnv == NES_NETWORK_ACCESSIBLE || netEnv == NES_SECURE_GATEWAY_ACCESSIBLE ||
                               netEnv == NES_AUTH_PROXY_DETECTED;
        if (mo_EventMgr != nullptr && mo_EventMgr->isAttached() && getCurrentState() == DISCONNECTED && reachable) {
            startAHS(uiReason, ProxyIfc(NoProxy, false));
        }
        // The agent may ask for a selection while the attach is still under
        // way: its request was held but found selection off, and the agent
        // waits for the answer. A selection already running turns it away,
        // as it would after the attach.
        if (uiReason == kReasonAttach && mo_AgentIfc != nullptr && mo_AgentIfc->isHostSelectionRequestHeld()) {
            mo_AgentIfc->startAHS(kReasonAgentRequest);
        }
    } else if (!enabled && isOperatingMode(AutomaticHeadendSelection)) {
        CAPPLOG_DEBUG(DBG_Informational, "ZHS is disabled");
        unsetOperatingMode(AutomaticHeadendSelection);
        deliverActiveHost(getDefaultHostName(), PROTOCOL_TYPE_UNKNOWN, false);
        CAutoLock guard(m_clientIfcAHSLock);
        msl_AHSSelectedHosts.clear();
    }
}
