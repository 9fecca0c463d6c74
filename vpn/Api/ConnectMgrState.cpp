// The manager's flags and host names as the client core reads and writes
// them, the shared objects it hands out, and the fixed way a failed attempt
// is reported to the user and to the agent.
#include "Api/ConnectMgr.h"

#include <mutex>
#include <thread>
#include <utility>

#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"
#include "Api/DirectModelAttempts.h"

#include "Api/ClientCertChoice.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/LocalRequest.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/SDIMgr.h"
#include "Api/SslConnectSequence.h"
#include "Api/SsoBrowserLogin.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CTimeVal.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/Proxy/ProxyIfc.h"
#include "TestSeams.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

const char kUnexpectedError[] = "Unable to proceed. Unexpected error occurred.";

}  // namespace

// The delay rules measure elapsed time: a change of the system's date must
// not grant or deny one.
time_t ConnectMgr::Steps::monotonicSeconds()
{
    CTimeVal now;
    now.TimeStamp();
    return static_cast<time_t>(now.GetSeconds());
}

// ---- flags and strings

std::string ConnectMgr::getConnectHost()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->ms_ConnectRequestHost;
}

void ConnectMgr::SetConnectHost(const std::string& host)
{
    CAutoLock guard(d->m_ConnectLock);
    d->ms_ConnectRequestHost = host;
    d->ms_ConnectCurrentHost = host;
}

std::string ConnectMgr::getConnectHostFqdn()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->ms_ConnectRequestHostFqdn;
}

void ConnectMgr::SetConnectHostFqdn(const std::string& host)
{
    CAutoLock guard(d->m_ConnectLock);
    d->ms_ConnectRequestHostFqdn = host;
}

std::string ConnectMgr::GetConnectHostCurrent()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->ms_ConnectCurrentHost;
}

void ConnectMgr::setConnectHostCurrent(const std::string& host)
{
    CAutoLock guard(d->m_ConnectLock);
    d->ms_ConnectCurrentHost = host;
}

std::string ConnectMgr::getConnectGroup()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->ms_ConnectRequestGroup;
}

void ConnectMgr::setConnectGroup(const std::string& group)
{
    CAutoLock guard(d->m_ConnectLock);
    d->ms_ConnectRequestGroup = group;
}

std::string ConnectMgr::getAggAuthCachedConnectGroup()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->ms_AggAuthCachedConnectRequestGroup;
}

void ConnectMgr::setAggAuthCachedConnectGroup(const std::string& group)
{
    CAutoLock guard(d->m_ConnectLock);
    d->ms_AggAuthCachedConnectRequestGroup = group;
}

bool ConnectMgr::isConnectRequestActive()
{
    // An attempt that ends without its tunnel holds the request until the
    // owner's teardown (the agent's notice, the logout) is over and its
    // request is taken: a connect made meanwhile is refused as one made
    // while an attempt is in progress, never taken for the ending attempt's.
    {
        CAutoLock guard(d->m_ConnectLock);
        if (d->mb_ConnectRequestActive || d->m_Phase.load() == AttemptPhase::TearingDown) {
            return true;
        }
    }
    if (mo_ClientIfc.isUsingEventModel()) {
        return false;
    }
    // The direct model has no thread to queue a connect for: while another
    // thread runs a step of the attempt's owner (the clean-up after the
    // agent's Disconnected, a cancel), a connect would run beside it, so it
    // is refused as one made while an attempt is in progress. (A connect
    // made on the owner's own thread, from what its step shows, starts once
    // that step is over.)
    std::lock_guard<std::mutex> owner(d->m_OwnerLock);
    return d->m_OwnerDepth != 0 && d->m_OwnerThread != std::this_thread::get_id();
}

void ConnectMgr::setConnectRequestActive(bool bActive)
{
    {
        CAutoLock guard(d->m_ConnectLock);
        d->mb_ConnectRequestActive = bActive;
        if (!bActive) {
            return;
        }
        d->mb_AuthCancelled = false;
        d->mb_AbandonExchange = false;
        d->mb_CancelWithoutLogout = false;
        d->mb_AgentEnding = false;
        d->mb_AgentReads = true;
        d->mb_StartMarked = false;
        ++d->m_RequestSerial;
        publishPhase(AttemptPhase::Contacting);
    }
    mo_AgentIfc.abandonConnectHostWaits(false);
}

bool ConnectMgr::IsRequestAbandoned()
{
    if (d->mb_AbandonExchange) {
        return true;
    }
    const uint64_t deadline = d->m_LogoutDeadlineMs;
    return deadline != 0 && CTimeVal::MonotonicMs() >= deadline;
}

int ConnectMgr::RequestAbandonDescriptor()
{
    return d->mb_AbandonExchange.descriptor();
}

bool ConnectMgr::isAuthCancelled()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->mb_AuthCancelled;
}

void ConnectMgr::setAuthCancelled(bool bCancelled)
{
    CAutoLock guard(d->m_ConnectLock);
    d->mb_AuthCancelled = bCancelled;
}

bool ConnectMgr::isConnectRequestFailed()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->mb_ConnectRequestFailed;
}

void ConnectMgr::setConnectRequestFailed(bool bFailed)
{
    CAutoLock guard(d->m_ConnectLock);
    d->mb_ConnectRequestFailed = bFailed;
}

bool ConnectMgr::isLastConnectType(ConnectPromptType type) { return d->mo_SslSequence->isLastConnectType(type); }

void ConnectMgr::setLastConnectType(ConnectPromptType type) { d->mo_SslSequence->setLastConnectType(type); }

bool ConnectMgr::isQuarantinedReconnect()
{
    return d->m_bQuarantinedReconnect;
}

void ConnectMgr::SetQuarantinedReconnect(bool b)
{
    d->m_bQuarantinedReconnect = b;
}

void ConnectMgr::setNotifyAgentOfConnectFailure(eNotifyAgentConnectFailType type)
{
    d->me_NotifyAgentOfConnectFailure = type;
}

bool ConnectMgr::isAggAuthEnabled()
{
    // The in-use flag is written on the manager's thread and read by the
    // client core's: both sides take the lock.
    CAutoLock guard(d->m_ConnectLock);
    return !aggAuth().m_strInUseFlag.empty();
}

bool ConnectMgr::hasLocalRequestOfType(RequestType type)
{
    CAutoLock guard(d->m_ConnectLock);
    return localRequest() != nullptr && localRequest()->me_RequestType == type;
}

std::list<std::string> ConnectMgr::getBackupHostList()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->msl_BackupHostList;
}

// ---- shared objects and small operations

std::string ConnectMgr::getInvokedByCode()
{
    if (mo_ClientIfc.isOperatingMode(StartBeforeLogon)) {
        return "vg";
    }
    if (mo_ClientIfc.isOperatingMode(GUI)) {
        return "gc";
    }
    if (mo_ClientIfc.isOperatingMode(CLI)) {
        return "tc";
    }
    return "mc";
}

std::string ConnectMgr::getActiveProfile()
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return std::string();
    }
    return prefs->getCurrentProfile();
}

namespace {

std::shared_ptr<const UserPreferences> userFile(ClientHub& client)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        client.notice(kUnexpectedError, MsgType_Error, false, false, false, false);
        return nullptr;
    }
    std::shared_ptr<const UserPreferences> file;
    const long status = prefs->getParsedPreferenceFile(User, file);
    if (status != 0 || file == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getParsedPreferenceFile", status != 0 ? status : PREFERENCEMGR_ERROR_NULL_POINTER);
        client.notice(kUnexpectedError, MsgType_Error, false, false, false, false);
        return nullptr;
    }
    // A reload on another thread replaces the manager's file; this snapshot
    // keeps the one taken here alive for as long as the caller holds it.
    return file;
}

}  // namespace

std::shared_ptr<const UserPreferences> ConnectMgr::getUserPreferences() { return userFile(mo_ClientIfc); }

bool ConnectMgr::changeUserPreferences(const std::function<void(UserPreferences&)>& change)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    const long status = prefs != nullptr ? prefs->changePreferenceFile(User, change)
                                         : static_cast<long>(PREFERENCEMGR_ERROR_NO_INSTANCE);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::changePreferenceFile", status);
        mo_ClientIfc.notice(kUnexpectedError, MsgType_Error, false, false, false, false);
        return false;
    }
    return true;
}

std::shared_ptr<const ProfileMgr> ConnectMgr::getProfileMgr()
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        mo_ClientIfc.notice(kUnexpectedError, MsgType_Error, false, false, false, false);
        return nullptr;
    }
    std::shared_ptr<const ProfileMgr> profiles;
    const long status = prefs->getProfileMgr(profiles);
    if (status != 0 || profiles == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getProfileMgr", status != 0 ? status : PREFERENCEMGR_ERROR_NULL_POINTER);
        mo_ClientIfc.notice(kUnexpectedError, MsgType_Error, false, false, false, false);
        return nullptr;
    }
    return profiles;
}

HostProfile ConnectMgr::Steps::requestHostProfile(ConnectMgr& m, std::string& rHost)
{
    {
        CAutoLock guard(m.d->m_ConnectLock);
        rHost = m.d->ms_ConnectRequestHost;
    }
    HostProfile hostProfile(false);
    if (const std::shared_ptr<const ProfileMgr> profiles = m.getProfileMgr()) {
        hostProfile = profiles->getHostProfile(rHost);
    }
    return hostProfile;
}

ConnectIfc* ConnectMgr::getConnectIfc()
{
    // The posture library's callback reads the pointer from its own thread.
    CAutoLock guard(d->m_ConnectLock);
    if (d->mo_ConnectIfc == nullptr) {
        long status = 0;
        auto created = std::make_unique<ConnectIfc>(status, connectionData().getProtocolType(), this);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc", status);
            return nullptr;
        }
        std::lock_guard<std::mutex> pointerGuard(d->m_ConnectIfcPointerLock);
        d->mo_ConnectIfc = std::move(created);
    }
    return d->mo_ConnectIfc.get();
}

std::string ConnectMgr::getNextBackupServer()
{
    CAutoLock guard(d->m_ConnectLock);
    if (d->msl_BackupHostList.empty()) {
        return std::string();
    }
    std::string next = d->msl_BackupHostList.front();
    d->msl_BackupHostList.pop_front();
    return next;
}

void ConnectMgr::setProxyCredentials(const ProxyIfc& proxy)
{
    CAutoLock guard(d->m_ConnectLock);
    if (!mo_ClientIfc.isUsingEventModel()) {
        connectionData().setProxy(new ProxyIfc(proxy));
        return;
    }
    // The manager's thread may be in an exchange that reads the proxy it
    // replaces: the copy waits for that thread's next event.
    d->mo_HandedOverProxy = std::make_shared<ProxyIfc>(proxy);
}

void ConnectMgr::Steps::takeHandedOver(ConnectMgr& m)
{
    std::shared_ptr<ProxyIfc> proxy;
    {
        CAutoLock guard(m.d->m_ConnectLock);
        proxy.swap(m.d->mo_HandedOverProxy);
    }
    if (proxy != nullptr) {
        m.connectionData().setProxy(new ProxyIfc(*proxy));
    }
    m.d->mo_Sso->takeAgentLogout(m.connectionData());
}

void ConnectMgr::handleClientServicesPort(const std::string& port)
{
    if (d->m_eConnectionType != CONNTYPE_IPSEC) {
        return;
    }
    // Read as a decimal number and kept as 16 bits, as the gateway's value
    // always was: "65536" wraps to 0 and is refused below.
    const uint16_t value = static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
    if (value == 443) {
        return;
    }
    const bool httpNotAllowed = port == "0";
    ConnectIfc* connectIfc = getConnectIfc();
    if (connectIfc != nullptr) {
        connectIfc->setHttpNotAllowed(httpNotAllowed);
    }
    if (httpNotAllowed) {
        CAPPLOG_DEBUG(DBG_Informational, "HTTP access is not allowed due to SG policy.");
        return;
    }
    if (value != 0) {
        connectionData().setPort(port);
    } else {
        CAPPLOG_DEBUG(DBG_Warning, "Invalid Client Services port (%s), defaulting to: %s", port.c_str(),
                      connectionData().getPort().c_str());
    }
}

long ConnectMgr::Disconnect()
{
    // A launched downloader or posture stub is not left running.
    setCancelWaitEvent();
    long status = 0;
    if (d->m_eConnectionType == CONNTYPE_IPSEC) {
        d->m_eIPsecState = IPSEC_STATE_DISCONNECTED;
        if (!mo_AgentIfc.disconnect()) {
            status = CONNECTMGR_ERROR_UNKNOWN;
        }
    }
    d->m_eConnectionType = CONNTYPE_NONE;
    return status;
}

long ConnectMgr::resetConnectMgr() { return Disconnect(); }

void ConnectMgr::cleanAfterConnect()
{
    if (d->mb_ConnectViaAgent) {
        mo_AgentIfc.sendAgentConnectIfcRequest(AgentIfc::AgentConnectRequestComplete);
        d->mb_ConnectViaAgent = false;
    }
    connectionData().clearAggAuthData();
}

bool ConnectMgr::setConnectRequestComplete(bool bIsUsingEventModel)
{
    // The agent's Disconnected reaches this on the IPC thread: in the direct
    // model a thread running the attempt (its tunnel wait) does the clean-up
    // once its step is over, as the event model's thread does.
    if (!bIsUsingEventModel && handToOwner("The clean-up after the agent's Disconnected",
                                           [this] { setConnectRequestComplete(false); })) {
        return true;
    }
    // The direct model's clean-up runs here, as a step of the attempt's
    // owner. A connect from another thread meanwhile is refused as one made
    // while an attempt is in progress; one made on this thread (the
    // application may connect from the Disconnected state the clean-up
    // reports) is a new request: it keeps its mark, and its attempt starts
    // once this has ended.
    directmodel::OuterStep outer(*this);
    OwnerStep owner(*this);
    if (!bIsUsingEventModel && !owner.owns()) {
        // Another thread's step began since the look above: the clean-up is
        // that step's, or again this thread's once that step has ended.
        if (handToOwner("The clean-up after the agent's Disconnected", [this] { setConnectRequestComplete(false); })) {
            return true;
        }
        return setConnectRequestComplete(false);
    }
    // Held through the clean-up in both models: in the direct model an
    // answer or a connect another thread gives meanwhile reads the
    // conversation this clears, and waits here for it.
    CAutoLock cleanupGuard(d->m_ConnectLock);
    // A Disconnected reported while the connect accepted last still waits
    // for the manager's thread (the clean-up of the agent's first state, or
    // the Disconnected that clean-up reports) belongs to no attempt of it:
    // nothing was asked of the agent or the gateway for it yet. The attempt
    // before it was cleaned up when it let the new one be accepted.
    if (bIsUsingEventModel && Steps::connectQueuedBehind(*this)) {
        CAPPLOG_DEBUG(DBG_Informational, "A connect requested since waits: nothing to clean up.");
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Connect request complete. Proceeding to cleanup.");
    const uint64_t serial = d->m_RequestSerial.load();
    if (bIsUsingEventModel) {
        // The request flag is the owner's: the clean-up's cancel clears it
        // on the manager's thread, after whatever the attempt still does
        // (its teardown) is over. Without that thread nothing will.
        activateConnectEvent(CEID_CLEANUP);
        mo_ClientIfc.setStandaloneConnection(false);
        if (isEventLoopRunning()) {
            return true;
        }
    } else {
        Steps::disconnectCleanup(*this, false);
        mo_ClientIfc.setStandaloneConnection(false);
    }
    CAutoLock guard(d->m_ConnectLock);
    if (!directmodel::RequestWaits(*this) && d->m_RequestSerial.load() == serial) {
        d->mb_ConnectRequestActive = false;
    }
    return false;
}

void ConnectMgr::Steps::disconnectCleanup(ConnectMgr& m, bool bFromEventHandler)
{
    TestSeams::PausePoint(bFromEventHandler ? "queued-cleanup" : "direct-cleanup");
    // A run waiting for its banner's answer belongs to the conversation
    // cleared here: an answer given later must find nothing to resume.
    m.d->mo_SslSequence->DropBannerRun();
    if (m.d->mb_ConnectViaAgent) {
        m.mo_AgentIfc.sendAgentConnectIfcRequest(AgentIfc::AgentConnectRequestComplete);
        m.d->mb_ConnectViaAgent = false;
    }
    m.connectionData().clearAggAuthData();
    m.handleSsoLogout();
    // The clean-up of a Disconnected the agent reported (its first state, a
    // tunnel that went down) is handled on the manager's thread after it was
    // queued: a connect accepted meanwhile holds the manager's request now,
    // and the cancel would end that new request, unstarted and without a
    // reason. It ends nothing of the attempt it was queued for, which had
    // ended when it was queued.
    if (bFromEventHandler && connectQueuedBehind(m)) {
        CAPPLOG_DEBUG(DBG_Informational, "A connect requested since waits: the clean-up cancels nothing.");
    } else {
        const long status = m.cancelUserAuth(false);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelUserAuth", status, nullptr);
        }
    }
    if (bFromEventHandler && m.d->m_bQuarantinedReconnect.exchange(false)) {
        m.mo_ClientIfc.notice("Reconnecting...", MsgType_Info, false, false, false, false);
        if (!m.connectRequest(m.getConnectHost(), m.mo_ClientIfc.isUsingEventModel(), false)) {
            CAPPLOG_DEBUG(DBG_Warning, "ConnectMgr::connectRequest() failed to reconnect");
        }
    }
    m.freeRlmApi("DISCONNECTED state received");
}

bool ConnectMgr::Steps::connectQueuedBehind(ConnectMgr& m)
{
    CAutoLock guard(m.d->m_ConnectLock);
    for (const ConnectEventId id : m.d->m_ConnectEventList) {
        if (id == CEID_CONNECT || id == CEID_CHANGE_TUNNEL_GROUP) {
            return true;
        }
    }
    return false;
}

// ---- failure reporting

bool ConnectMgr::canConnect()
{
    if (isConnectRequestActive()) {
        CAPPLOG_DEBUG(DBG_Warning, "Connection already in progress");
        return false;
    }
    const STATE state = mo_AgentIfc.getCurrentState();
    if (state == STATE_DISCONNECTED) {
        return true;
    }
    CAPPLOG_DEBUG(DBG_Warning, "Current state: %s. A new connection will not be initiated",
                  AgentIfc::getStateText(state, mo_AgentIfc.getCurrentSubState(), mo_AgentIfc.getCurrentNetEnvState())
                      .c_str());
    return false;
}

bool ConnectMgr::connectNeedsDelay(const std::string& host)
{
    // One rule in whole seconds on the monotonic clock: a repeat within
    // less than 3 s of the failure or the disconnect waits.
    const time_t now = Steps::monotonicSeconds();
    if (host == d->ms_ConnectFailHost && d->m_ConnectFailTime != 0 && now - d->m_ConnectFailTime < 3) {
        return true;
    }
    bool certificateType = false;
    {
        CAutoLock guard(lastTypeLock());
        certificateType = lastConnectType() == CERTIFICATE;
    }
    if (!certificateType && !d->mb_ConnectionUsingSmartcard) {
        return false;
    }
    std::string previousHost;
    if (mo_ClientIfc.isOperatingMode(Management)) {
        previousHost = mo_ClientIfc.getMgmtTunnelHostname();
    } else {
        const std::shared_ptr<const UserPreferences> user = getUserPreferences();
        if (user != nullptr) {
            previousHost = user->getDefaultHostName();
        }
    }
    const time_t lastDisconnect = mo_ClientIfc.getLastDisconnectTime();
    if (lastDisconnect != 0 && now - lastDisconnect < 3 && host == previousHost) {
        // Granted once: the next attempt finds the disconnect long enough ago.
        mo_ClientIfc.resetLastDisconnectTime(now - 3);
        return true;
    }
    return false;
}

void ConnectMgr::showConnectError(const std::string& error, bool bClearLastMsg, bool bCheckForSuppression)
{
    std::string text = error;
    if (mo_ClientIfc.isOperatingMode(NetworkIssue)) {
        CAPPLOG_DEBUG(DBG_Warning, "Attempt to connect failed when Agent detected a network issue.");
        const NETENV_STATE netEnv = mo_ClientIfc.getCurrentNetEnvState();
        if (netEnv == NES_CAPTIVE_PORTAL_DETECTED) {
            text = mo_ClientIfc.getCaptivePortalDetectedMsg();
        } else if (netEnv == NES_NO_NETWORK_INTERFACE || netEnv == NES_NO_PUBLIC_INTERFACE) {
            text = "Could not connect to server.  Please verify Internet connectivity and server address.";
        }
    }
    MessageType type = MsgType_Error;
    if (bCheckForSuppression && mo_ClientIfc.suppressConnectionErrorPopups()) {
        mo_ClientIfc.setOperatingMode(ErrorSuppressed);
        type = MsgType_Warn;
    }
    mo_ClientIfc.notice(text, type, bClearLastMsg, false, false, false);
}

void ConnectMgr::errorNotice(const std::string& message, bool bSuppressDialog, const std::string& status)
{
    if (!status.empty()) {
        mo_ClientIfc.notice(status, MsgType_Info, false, false, false, false);
    }
    if (bSuppressDialog && mo_ClientIfc.suppressConnectionErrorPopups()) {
        mo_ClientIfc.setOperatingMode(ErrorSuppressed);
    }
    mo_ClientIfc.notice(message, bSuppressDialog ? MsgType_Warn : MsgType_Error, false, false, false, false);
}

void ConnectMgr::errorNotice(MsgWithArg& message, bool bSuppressDialog, const std::string& status)
{
    if (!status.empty()) {
        mo_ClientIfc.notice(status, MsgType_Info, false, false, false, false);
    }
    if (bSuppressDialog && mo_ClientIfc.suppressConnectionErrorPopups()) {
        mo_ClientIfc.setOperatingMode(ErrorSuppressed);
    }
    mo_ClientIfc.notice(message, bSuppressDialog ? MsgType_Warn : MsgType_Error, false, false, false, false);
}

void ConnectMgr::dropConnectIfc()
{
    // The posture library's callback uses the exchange under the lock from
    // a thread of its own: it is taken away under the lock, so no callback
    // still holds it when it goes.
    std::unique_ptr<ConnectIfc> gone;
    {
        CAutoLock guard(d->m_ConnectLock);
        std::lock_guard<std::mutex> pointerGuard(d->m_ConnectIfcPointerLock);
        gone = std::move(d->mo_ConnectIfc);
    }
    gone.reset();
}

void ConnectMgr::resetConnection(bool bResetErrorSuppressedOpMode)
{
    dropConnectIfc();
    hiddenPrompts().reset();
    // The old manager goes before the new one is made.
    d->mo_SDIMgr.reset();
    d->mo_SDIMgr = std::make_unique<SDIMgr>(mo_ClientIfc);
    changeUserPreferences([](UserPreferences& user) { user.clearPendingPreferences(); });
    connectionData().reset();
    banner().clear();
    {
        CAutoLock guard(d->m_ConnectLock);
        localRequest().reset();
    }
    d->mo_CertChoice->releaseImported(connectionData());
    d->ms_defaultProfileName.clear();
    if (bResetErrorSuppressedOpMode) {
        mo_ClientIfc.unsetOperatingMode(ErrorSuppressed);
    }
}

long ConnectMgr::HandleConnectFailures(const std::string& host)
{
    // The agent hears the end of an attempt once, from the step that begins
    // its teardown: one that is being torn down told it already, and from
    // the tunnel's Connected on the session is the agent's. What was
    // recorded for it goes with it, so the next attempt starts clean.
    const AttemptPhase phase = attemptPhase();
    if (d->mb_AgentHeardTheEnd || phase == AttemptPhase::TunnelUp) {
        CAPPLOG_DEBUG(DBG_Informational, "The agent has heard the end of this attempt already (%s)",
                      AttemptPhaseName(phase));
        d->me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_NONE;
        return 0;
    }
    if (AttemptUnderWay(phase)) {
        publishPhase(AttemptPhase::TearingDown);
    }
    // Without an attempt (the failure of a step no attempt carries) each
    // failure is the agent's to hear.
    if (phase != AttemptPhase::Idle) {
        d->mb_AgentHeardTheEnd = true;
    }
    bool canceled = true;
    switch (d->me_NotifyAgentOfConnectFailure) {
    case NOTIFY_AGENT_FAILED:
        setConnectRequestFailed(true);
        d->me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_NONE;
        canceled = false;
        break;
    case NOTIFY_AGENT_CANCELED:
        d->me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_NONE;
        break;
    case NOTIFY_AGENT_NONE:
    default:
        break;
    }
    const long status = notifyAgentConnectFailed(onOwner("the agent's end notice"), host, canceled);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::notifyAgentConnectFailed", status);
    }
    return status;
}

long ConnectMgr::notifyAgentConnectFailed(const OnOwner&, const std::string& host, bool bCanceled)
{
    long status = 0;
    CNotifyAgentPreTunnelTlv notice(status, bCanceled ? MESSAGE_ID_NAPT_CONNECT_CANCELED : MESSAGE_ID_NAPT_CONNECT_FAILURE);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", status);
        return status;
    }
    status = notice.SetHostAddress(host);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::SetHostAddress", status);
        return status;
    }
    status = notice.SetProfileName(getActiveProfile());
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::SetProfileName", status);
        return status;
    }
    status = mo_AgentIfc.sendPreTunnelNotification(notice);
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::sendPreTunnelNotification", status);
    }
    return status;
}
