// The connection manager object: construction and destruction, the connect
// events other threads post to its thread, and the event objects on which
// its waits block.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "Api/AgentAuthResponder.h"
#include "Api/CertObj.h"
#include "Api/ClientCertChoice.h"
#include "Api/ConnectIfc.h"
#include "Api/LocalRequest.h"
#include "Api/PostureLibrary.h"
#include "Api/ClientHub.h"
#include "Api/DownloaderHandoff.h"
#include "Api/SDIMgr.h"
#include "Api/SsoBrowserLogin.h"
#include "Api/SslConnectSequence.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Api/CPublicProxies.h"
#include "Common/TLV/CIpcMessage.h"
#include "TestSeams.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/GLOBALErrors.h"

const std::string ConnectMgr::RlmTokenTag = "#rlmtoken=";

namespace {

const uint64_t kThreadStartWaitMs = 8000;
// How long a detach waits for a posted cancel to be handled.
const uint64_t kPostedCancelWaitMs = 5000;

// Replaces the event with a fresh stand-alone one; on failure (logged) none
// is left.
long replaceEvent(std::unique_ptr<CCEvent>& rpEvent, const char* name)
{
    rpEvent.reset();
    long status = 0;
    auto created = std::make_unique<CCEvent>(status, 0, CCEvent::EHT_UNDEFINED, name);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::CCEvent", status);
        return status;
    }
    rpEvent = std::move(created);
    return 0;
}

}  // namespace

ConnectMgr::Data::Data()
    : m_ispExecutionContext(CExecutionContext::acquireInstance(CExecutionContext::CONN_MANAGER_INSTANCE))
{
}

ConnectMgr::ConnectMgr(ClientHub& clientIfc, AgentIfc& agentIfc)
    : mo_ClientIfc(clientIfc), mo_AgentIfc(agentIfc), d(std::make_unique<Data>())
{
    // First: the rest of the set-up may touch the conversation it keeps.
    d->mo_SslSequence = std::make_unique<SslConnectSequence>(sequenceHost());
    d->mo_AgentAuth.reset(new AgentAuthResponder(agentIfc));
    d->mo_CertChoice.reset(new ClientCertChoice());
    d->mo_Downloader = std::make_unique<DownloaderHandoff>(*this, agentIfc);
    d->msm_AuthTranslationMap = {
        {"answer", "Answer:"},
        {"group_list", "Group:"},
        {"password", "Password:"},
        {"new_password", "New Password:"},
        {"otp_password", "OTP Password:"},
        {"pin", "New PIN:"},
        {"username", "Username:"},
        {"verify_password", "Verify Password:"},
        {"verify_pin", "Verify PIN:"},
        {"whichpin", "PIN Option:"},
        {"secondary_username", "Second Username:"},
        {"secondary_password", "Second Password:"},
        {"sso-token", "Single Sign-on Token:"},
    };
    d->mo_SDIMgr = std::make_unique<SDIMgr>(mo_ClientIfc);
    {
        CAutoLock guard(d->m_ConnectStartLock);
        replaceEvent(d->mop_ConnectMgrThreadStarted, "ConnectMgr - ConnectMgr Thread Started Event");
    }
    d->m_notifyAgentConnectResponse.bValidResponse = false;
    d->mo_Sso.reset(new SsoBrowserLogin(d->m_ispExecutionContext != nullptr ? d->m_ispExecutionContext->GetTimerList() : nullptr,
                                     [this] { activateConnectEvent(CEID_SSO_AUTH_POLL_REQUEST); }));
    if (d->m_ispExecutionContext == nullptr) {
        CAPPLOG_ERROR_RC("CExecutionContext::acquireInstance", CONNECTMGR_ERROR_NOT_INITIALIZED);
        return;
    }
    long status = 0;
    d->m_authIdleTimer = std::make_unique<CTimer>(status, d->m_ispExecutionContext->GetTimerList(),
                                                  static_cast<ITimerCB*>(this), nullptr, AuthIdleTimer);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTimer::CTimer", status);
        d->m_authIdleTimer.reset();
    }
}

ConnectMgr::~ConnectMgr()
{
    // The posture library reports from threads of its own and reads the
    // gateway conversation: it is stopped before anything it reads goes.
    freeRlmApi("Deallocating");
    if (PostureLibrary::instance().isLoaded()) {
        PostureLibrary::instance().unload("dealloc");
        CAPPLOG_DEBUG(DBG_Informational, "Done unloading RLM DLL for dealloc.");
    }
    // The members go one by one here, in this order and under these locks,
    // not in the order of their declaration.
    std::unique_ptr<ConnectIfc> connectIfc;
    {
        CAutoLock guard(d->m_ConnectLock);
        std::lock_guard<std::mutex> pointerGuard(d->m_ConnectIfcPointerLock);
        connectIfc = std::move(d->mo_ConnectIfc);
    }
    connectIfc.reset();
    d->mo_SDIMgr.reset();
    if (d->m_pPublicProxies != nullptr) {
        d->m_pPublicProxies->releaseInstance();
        d->m_pPublicProxies = nullptr;
    }
    {
        CAutoLock guard(d->m_ConnectStartLock);
        d->mop_ConnectMgrThreadStarted.reset();
    }
    d->mo_Sso.reset();
    {
        CAutoLock guard(d->m_ConnectLock);
        d->m_authIdleTimer.reset();
        d->m_pIpcMessageQueue.clear();
        d->mop_apiEventMgr.reset();
        d->mop_CancelWaitEvent.reset();
        d->mop_UserResponseEvent.reset();
    }
    {
        CAutoLock guard(d->m_TunnelIntiationCompletionLock);
        d->mop_TunnelInitiationCompletionEvent.reset();
    }
    localRequest().reset();
    d->m_ispExecutionContext.safeReleaseInstance();
}

ConnectIfcData& ConnectMgr::connectionData() { return d->mo_SslSequence->connectionData(); }
AggAuth& ConnectMgr::aggAuth() { return d->mo_SslSequence->aggAuth(); }
ConnectPromptInfo& ConnectMgr::hiddenPrompts() { return d->mo_SslSequence->hiddenPrompts(); }
std::string& ConnectMgr::banner() { return d->mo_SslSequence->banner(); }
std::unique_ptr<LocalRequest>& ConnectMgr::localRequest() { return d->mo_SslSequence->localRequest(); }
bool& ConnectMgr::multiCertPinPending() { return d->mo_SslSequence->multiCertPinPending(); }
ConnectPromptType& ConnectMgr::lastConnectType() { return d->mo_SslSequence->lastConnectType(); }
CManualLock& ConnectMgr::lastTypeLock() { return d->mo_SslSequence->lastTypeLock(); }

long ConnectMgr::activateConnectEvent(ConnectEventId id)
{
    CAutoLock guard(d->m_ConnectLock);
    if (d->mop_apiEventMgr == nullptr) {
        if (id != CEID_CLEANUP) {
            CAPPLOG_DEBUG(DBG_Error, "NULL object. Cannot establish a connection at this time.");
        }
        return 0;
    }
    if (id == CEID_EXIT) {
        d->m_ConnectEventList.push_front(id);
    } else {
        d->m_ConnectEventList.push_back(id);
    }
    d->mop_apiEventMgr->SetEvent(false);
    return 0;
}

ConnectMgr::ConnectEventId ConnectMgr::getNextConnectEventId()
{
    CAutoLock guard(d->m_ConnectLock);
    if (d->m_ConnectEventList.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "Connect event list is empty.");
        return CEID_UNKNOWN;
    }
    const ConnectEventId id = d->m_ConnectEventList.front();
    d->m_ConnectEventList.pop_front();
    return id;
}

bool ConnectMgr::hasConnectEvent()
{
    CAutoLock guard(d->m_ConnectLock);
    return !d->m_ConnectEventList.empty();
}

long ConnectMgr::createConnectEvent()
{
    CAutoLock guard(d->m_ConnectLock);
    return replaceEvent(d->mop_apiEventMgr, "ConnectMgr - EventMgr Event");
}

void ConnectMgr::stopEventLoop()
{
    {
        CAutoLock guard(d->m_ConnectLock);
        if (d->mop_CancelWaitEvent != nullptr) {
            d->mop_CancelWaitEvent->SetEvent(false);
        }
    }
    {
        CAutoLock guard(d->m_TunnelIntiationCompletionLock);
        if (d->mop_TunnelInitiationCompletionEvent != nullptr) {
            const long status = d->mop_TunnelInitiationCompletionEvent->SetEvent(false);
            if (status != 0) {
                CAPPLOG_ERROR_RC("CCEvent::SetEvent", status);
            }
        }
    }
    {
        CAutoLock guard(d->m_ConnectLock);
        if (d->mop_UserResponseEvent != nullptr) {
            d->mop_UserResponseEvent->SetEvent(false);
        }
    }
    activateConnectEvent(CEID_EXIT);
}

long ConnectMgr::WaitForConnectThreadToStart()
{
    CCEvent* started = nullptr;
    {
        CAutoLock guard(d->m_ConnectStartLock);
        started = d->mop_ConnectMgrThreadStarted.get();
    }
    if (started == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL object");
        return CONNECTMGR_ERROR_BAD_HANDLE;
    }
    // Only this call deletes the event, so it outlives the wait; the thread
    // sets it under the lock and finds it gone afterwards. A thread's start
    // is real work every attach waits for: the test seam may lengthen the
    // bound, never shorten it, or a loaded machine fails the attach.
    const long status =
        started->WaitEvent(static_cast<unsigned int>(TestSeams::ScaledUpMs(kThreadStartWaitMs)), true, false);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::WaitEvent", status);
    }
    CAutoLock guard(d->m_ConnectStartLock);
    d->mop_ConnectMgrThreadStarted.reset();
    return status;
}

// ---- event objects of the waits

long ConnectMgr::createUserResponseEvent()
{
    CAutoLock guard(d->m_ConnectLock);
    if (mo_ClientIfc.isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected: Events is shutdown.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return replaceEvent(d->mop_UserResponseEvent, "ConnectMgr - User Response Event");
}

void ConnectMgr::activateUserResponseEvent()
{
    CAutoLock guard(d->m_ConnectLock);
    if (d->mop_UserResponseEvent != nullptr) {
        d->mop_UserResponseEvent->SetEvent(false);
    }
    // No one blocks on the banner: its run waits for this event instead.
    if (d->mo_SslSequence->ClaimBannerResume()) {
        activateConnectEvent(CEID_USER_RESPONSE);
    }
}

void ConnectMgr::deleteUserResponseEvent()
{
    CAutoLock guard(d->m_ConnectLock);
    d->mop_UserResponseEvent.reset();
}

long ConnectMgr::createTunnelInitiationCompletionEvent()
{
    CAutoLock guard(d->m_TunnelIntiationCompletionLock);
    if (mo_ClientIfc.isEventShutdown()) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected: API events are shutdown.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return replaceEvent(d->mop_TunnelInitiationCompletionEvent, "ConnectMgr - Tunnel Initiation Complete Event");
}

void ConnectMgr::dropConnectAttemptEvents()
{
    bool cancelDropped = false;
    {
        CAutoLock guard(d->m_ConnectLock);
        d->m_ConnectEventList.remove_if([&cancelDropped](ConnectEventId id) {
            cancelDropped = cancelDropped || id == CEID_CANCEL_AUTH;
            return id != CEID_EXIT && id != CEID_CLEANUP && id != CEID_PROCESS_IPC;
        });
    }
    if (cancelDropped) {
        std::lock_guard<std::mutex> posted(d->m_CancelPostedLock);
        d->mb_CancelPosted = false;
        d->m_CancelHandled.notify_all();
    }
}

void ConnectMgr::awaitPostedCancel()
{
    // The thread handles no event without the agent: then there is no one
    // to tell. Otherwise only a thread blocked where no cancel reaches it
    // makes the wait run out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(TestSeams::ScaledMs(kPostedCancelWaitMs));
    for (;;) {
        if (!mo_AgentIfc.IsIpcThreadRunning() || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::unique_lock<std::mutex> posted(d->m_CancelPostedLock);
        if (!d->mb_CancelPosted) {
            break;
        }
        d->m_CancelHandled.wait_for(posted, std::chrono::milliseconds(100));
    }
    // The direct model: what was handed to the thread running an attempt
    // step runs once that step is over (never waited for on that thread).
    std::unique_lock<std::mutex> owner(d->m_OwnerLock);
    while (d->m_OwnerDepth != 0 && d->m_OwnerThread != std::this_thread::get_id() &&
           mo_AgentIfc.IsIpcThreadRunning() && std::chrono::steady_clock::now() < deadline) {
        d->m_OwnerIdle.wait_for(owner, std::chrono::milliseconds(100));
    }
}

bool ConnectMgr::isRLMTokenVerified() { return connectionData().isRLMTokenVerified(); }

long ConnectMgr::activateTunnelInitiationCompletionEvent()
{
    CAutoLock guard(d->m_TunnelIntiationCompletionLock);
    if (d->mop_TunnelInitiationCompletionEvent == nullptr) {
        return 0;
    }
    const long status = d->mop_TunnelInitiationCompletionEvent->SetEvent(false);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::SetEvent", status);
    }
    return status;
}

void ConnectMgr::deleteTunnelInitiationCompletionEvent()
{
    CAutoLock guard(d->m_TunnelIntiationCompletionLock);
    d->mop_TunnelInitiationCompletionEvent.reset();
}

CCEvent* ConnectMgr::getCancelWaitEvent()
{
    CAutoLock guard(d->m_ConnectLock);
    replaceEvent(d->mop_CancelWaitEvent, "ConnectMgr - Cancel Wait Event");
    return d->mop_CancelWaitEvent.get();
}

void ConnectMgr::setCancelWaitEvent()
{
    CAutoLock guard(d->m_ConnectLock);
    if (d->mop_CancelWaitEvent != nullptr) {
        d->mop_CancelWaitEvent->SetEvent(false);
    }
}

void ConnectMgr::deleteCancelWaitEvent()
{
    CAutoLock guard(d->m_ConnectLock);
    d->mop_CancelWaitEvent.reset();
}
