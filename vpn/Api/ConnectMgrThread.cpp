// The connection manager's thread: its loop, which waits on the wake-up
// event and the manager's timers, and the handlers of the connect events
// other threads post to it.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"
#include "Api/ApplicationRequest.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

#include "Api/ClientCertChoice.h"
#include "Api/ClientHub.h"
#include "Api/DirectModelAttempts.h"
#include "Api/SslConnectSequence.h"
#include "Common/Event/CCEvent.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/Event/CTimerList.h"
#include "Common/Logging/CAppLog.h"
#include "errors/EVENTErrors.h"

namespace {

const unsigned long kMaxEventWaitMs = 2000;

// ---- the steps of the thread's loop

// The thread's wake-up event, made afresh; false (logged) when it cannot be.
bool createWakeUp(ConnectMgr& mgr)
{
    const long status = mgr.createConnectEvent();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::createConnectEvent", status);
        return false;
    }
    return true;
}

CCEvent* lockedCopy(CManualLock& lock, const std::unique_ptr<CCEvent>& event)
{
    CAutoLock guard(lock);
    return event.get();
}

// Messages queued before the wake-up event existed had no one to wake: the
// first pass handles them, instead of leaving them until some later message
// arrives. False (logged) when there is no wake-up event to run on.
bool queueEarlyMessages(CManualLock& connectLock, const std::unique_ptr<CCEvent>& wakeUp,
                        const std::deque<OwnedIpcMessage>& queue,
                        std::list<ConnectMgr::ConnectEventId>& events)
{
    CAutoLock guard(connectLock);
    if (wakeUp == nullptr) {
        CAPPLOG_ERROR_RC("CCEvent::run init failure", EVENT_ERROR_SET_FAILED);
        return false;
    }
    events.insert(events.end(), queue.size(), ConnectMgr::CEID_PROCESS_IPC);
    return true;
}

// Releases WaitForConnectThreadToStart. False (logged) when the start
// cannot be told: the loop then does not run.
bool announceStarted(CManualLock& startLock, const std::unique_ptr<CCEvent>& started)
{
    CAutoLock guard(startLock);
    if (started == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Can't set thread start event");
        return false;
    }
    const long status = started->SetEvent();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::SetEvent", status);
        return false;
    }
    return true;
}

// The idle timer is armed from the client core's threads: the timer list is
// read and served under the same lock.
unsigned long nextWaitMs(CManualLock& connectLock, CExecutionContext* context)
{
    if (context == nullptr) {
        return kMaxEventWaitMs;
    }
    CAutoLock guard(connectLock);
    return ConnectMgr::eventWaitMs(*context->GetTimerList());
}

// False when checking the timers failed.
bool serveExpiredTimers(CManualLock& connectLock, CExecutionContext* context)
{
    if (context == nullptr) {
        return true;
    }
    CAutoLock guard(connectLock);
    return context->GetTimerList()->CheckExpired() == 0;
}

// The facade stays "connected to the agent" while it re-attaches after
// losing the link; an event handled meanwhile would talk to nobody, so the
// link itself must be up too.
bool agentLinkUp(AgentIfc& agent) { return agent.isConnectedToAgent() && agent.IsIpcConnected(); }

// A detach must not wait for the agent link: the exit request (always first
// on the list) is honoured without it. So is a cancel: the attempt it ends
// cannot go on without the agent, and a session the gateway granted is still
// logged out. The other events stay for the link's return.
ConnectMgr::ConnectEventId takeWorkWithoutAgent(CManualLock& connectLock,
                                                std::list<ConnectMgr::ConnectEventId>& events)
{
    CAutoLock guard(connectLock);
    if (!events.empty() && events.front() == ConnectMgr::CEID_EXIT) {
        events.pop_front();
        return ConnectMgr::CEID_EXIT;
    }
    for (auto event = events.begin(); event != events.end(); ++event) {
        if (*event == ConnectMgr::CEID_CANCEL_AUTH) {
            events.erase(event);
            return ConnectMgr::CEID_CANCEL_AUTH;
        }
    }
    return ConnectMgr::CEID_UNKNOWN;
}

// ---- the handlers of the thread's events; the agent's state is the one read
// before the event was taken off the list

// False when the agent's tunnel is not down: no attempt starts.
bool startRequestedConnect(ConnectMgr& mgr, STATE agentState)
{
    if (agentState != STATE_DISCONNECTED) {
        return false;
    }
    directmodel::StartAttempt(mgr, mgr.getConnectHost(), true, "Connection attempt started");
    return true;
}

bool changeTunnelGroup(ConnectMgr& mgr, STATE agentState)
{
    if (agentState == STATE_AUTHENTICATING || agentState == STATE_DISCONNECTED) {
        directmodel::StartAttempt(mgr, mgr.getConnectHost(), false, "Tunnel group changed");
        return true;
    }
    CAPPLOG_DEBUG(DBG_Warning, "Change tunnel group event encountered in unexpected state: %d",
                  static_cast<int>(agentState));
    return false;
}

// The banner waits for its own answer; any other answer goes to the gateway.
void takePromptAnswer(ConnectMgr& mgr, SslConnectSequence& sequence, ClientHub& clientIfc, STATE agentState)
{
    if (sequence.TakeDroppedBannerResume()) {
        CAPPLOG_DEBUG(DBG_Warning, "The banner was answered after its attempt ended; ignored");
        return;
    }
    if (sequence.WaitsForBannerAnswer()) {
        if (clientIfc.isUserResponseSet()) {
            sequence.ResumeAtBannerAnswer();
        } else {
            CAPPLOG_DEBUG(DBG_Warning, "A prompt answer came while the banner was out; ignored");
        }
    } else if (agentState == STATE_AUTHENTICATING || agentState == STATE_DISCONNECTED) {
        ConnectPromptInfo copy = clientIfc.getConnectPromptInfo();
        clientIfc.resetConnectPromptPasswordData();
        mgr.sendResponse(copy, false);
    } else {
        CAPPLOG_DEBUG(DBG_Warning, "User response event encountered in unexpected state: %d",
                      static_cast<int>(agentState));
    }
}

// A banner still out is answered with what the application gave, as a wait
// for it ends when the thread is stopped.
void answerBannerStillOut(SslConnectSequence& sequence)
{
    if (sequence.WaitsForBannerAnswer()) {
        sequence.ResumeAtBannerAnswer();
    }
}

void serveQueuedIpcMessage(ConnectMgr& mgr)
{
    if (!mgr.isIpcMsgQueueEmpty()) {
        mgr.processCachedIpcMessages();
    }
}

void showCertImportWarning(ConnectMgr& mgr, ClientCertChoice& certChoice, ClientHub& clientIfc)
{
    if (certChoice.takeImportWarning()) {
        clientIfc.linuxCertImportWarnUserResponse(mgr.showLinuxCertWarning());
    }
}

void contactNextBackupHost(ConnectMgr& mgr)
{
    if (mgr.getBackupHostList().empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Backup server event set with no backup servers");
        return;
    }
    const long status = mgr.connectToNextIkev2BackupHost();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::connectToNextIkev2BackupHost", status);
    }
}

void pollSsoLogin(ConnectMgr& mgr)
{
    const long status = mgr.resendAuthPollRequest();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::resendAuthPollRequest", status);
    }
}

void logOnce(const char* text)
{
    // One flag for both warnings of the loop, once in the process: a loop
    // that keeps failing would otherwise fill the journal every 2 s.
    static std::atomic<bool> s_logged{false};
    if (!s_logged.exchange(true)) {
        CAPPLOG_DEBUG(DBG_Warning, "%s", text);
    }
}

}  // namespace

// ---- the thread

unsigned long ConnectMgr::eventWaitMs(CTimerList& timerList)
{
    unsigned long toExpiry = 0xFFFFFFFFul;
    const long status = timerList.TimeToExpired(toExpiry);
    if (status != 0) {
        CAPPLOG_DEBUG(DBG_Warning, "Defaulting to %d ms event wait", static_cast<int>(kMaxEventWaitMs));
        return kMaxEventWaitMs;
    }
    return toExpiry < kMaxEventWaitMs ? toExpiry : kMaxEventWaitMs;
}

void ConnectMgr::run()
{
    CAPPLOG_DEBUG(DBG_Informational, "ConnectMgr thread ID '%d'", static_cast<int>(syscall(SYS_gettid)));
    d->mb_ExitRequested = false;
    // The loop's thread owns every attempt while the loop runs.
    struct LoopOwns {
        Data& d;
        explicit LoopOwns(Data& data) : d(data)
        {
            std::lock_guard<std::mutex> guard(d.m_OwnerLock);
            d.m_LoopThread = std::this_thread::get_id();
        }
        ~LoopOwns()
        {
            std::lock_guard<std::mutex> guard(d.m_OwnerLock);
            d.m_LoopThread = std::thread::id();
        }
    } const loopOwns(*d);
    if (!createWakeUp(*this) ||
        !queueEarlyMessages(d->m_ConnectLock, d->mop_apiEventMgr, d->m_pIpcMessageQueue, d->m_ConnectEventList)) {
        return;
    }
    if (!announceStarted(d->m_ConnectStartLock, d->mop_ConnectMgrThreadStarted)) {
        d->mb_ExitRequested = true;
    }
    for (;;) {
        CCEvent* const wake = lockedCopy(d->m_ConnectLock, d->mop_apiEventMgr);
        if (!mo_AgentIfc.IsIpcThreadRunning() || wake == nullptr || d->mb_ExitRequested) {
            break;
        }
        const unsigned long waitMs = nextWaitMs(d->m_ConnectLock, d->m_ispExecutionContext);
        // Only this thread deletes the wake-up event, so it outlives the wait.
        const long waitStatus = wake->WaitEvent(static_cast<unsigned int>(waitMs), true, false);
        bool handledAny = false;
        if (agentLinkUp(mo_AgentIfc)) {
            while (hasConnectEvent()) {
                const STATE agentState = mo_AgentIfc.getCurrentState();
                Steps::handleEvent(*this, getNextConnectEventId(), agentState);
                handledAny = true;
            }
        } else {
            for (ConnectEventId id = takeWorkWithoutAgent(d->m_ConnectLock, d->m_ConnectEventList);
                 id != CEID_UNKNOWN; id = takeWorkWithoutAgent(d->m_ConnectLock, d->m_ConnectEventList)) {
                if (id == CEID_EXIT) {
                    d->mb_ExitRequested = true;
                    break;
                }
                Steps::cancelHandling(*this);
            }
        }
        Steps::dropRequestWhenIdle(*this);
        if (waitStatus != 0 && handledAny) {
            logOnce("wait on event failed when event available.");
        }
        if (!serveExpiredTimers(d->m_ConnectLock, d->m_ispExecutionContext)) {
            logOnce("CTimerList::CheckExpired failed");
        }
    }
    {
        CAutoLock guard(d->m_ConnectLock);
        d->mop_apiEventMgr.reset();
    }
    // A cancel still queued is never handled now.
    std::lock_guard<std::mutex> posted(d->m_CancelPostedLock);
    d->mb_CancelPosted = false;
    d->m_CancelHandled.notify_all();
}

void ConnectMgr::Steps::handleEvent(ConnectMgr& m, ConnectEventId id, STATE agentState)
{
    takeHandedOver(m);
    switch (id) {
    case CEID_CONNECT:
        if (!startRequestedConnect(m, agentState)) {
            refuseBesideTunnel(m, agentState);
        }
        return;
    case CEID_USER_RESPONSE:
        return takePromptAnswer(m, *m.d->mo_SslSequence, m.mo_ClientIfc, agentState);
    case CEID_CLEANUP:
        return disconnectCleanup(m, true);
    case CEID_EXIT:
        answerBannerStillOut(*m.d->mo_SslSequence);
        m.d->mb_ExitRequested = true;
        return;
    case CEID_PROCESS_IPC:
        return serveQueuedIpcMessage(m);
    case CEID_DISPLAY_CERT_WARNING:
        return showCertImportWarning(m, *m.d->mo_CertChoice, m.mo_ClientIfc);
    case CEID_CANCEL_AUTH:
        return cancelHandling(m);
    case CEID_BACKUP_SERVER_CONNECT:
        return contactNextBackupHost(m);
    case CEID_CLIENT_CERT_REQUEST:
    case CEID_IMPORT_CERT_REQUEST:
        return;  // nobody posts these any more; they are taken off the list unheard
    case CEID_CHANGE_TUNNEL_GROUP:
        if (!runIpsecGroupChange(m) && !changeTunnelGroup(m, agentState)) {
            // else answered to the agent, which runs the IPsec exchange
            std::shared_ptr<ApplicationRequest> request = takeRequest(m);
            m.setConnectRequestActive(false);
            endTaken(std::move(request), RequestOutcome_Failed);
        }
        return;
    case CEID_SSO_AUTH_POLL_REQUEST:
        return pollSsoLogin(m);
    default:
        CAPPLOG_DEBUG(DBG_Error, "Unknown event id.");
        return;
    }
}
