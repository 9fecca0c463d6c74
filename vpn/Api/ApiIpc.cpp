// The IPC thread's lifecycle: construction, attach (connect, negotiation,
// key exchange, initial state), the thread loop, teardown, re-attach with
// back-off, terminate notices and destruction.
#include "Api/ApiIpc.h"

#include <cinttypes>
#include <ctime>
#include <vector>

#include "Api/AgentAnswerWatch.h"
#include "Api/AgentIfc.h"
#include "Api/Scripting/CScriptingMgr.h"
#include "Common/Base/CTimeVal.h"
#include "Common/Event/CCEvent.h"
#include "Common/IPC/CIpcTransport.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CApiCommandTlv.h"
#include "Common/TLV/CKeyExchangeTLV.h"
#include "Common/TLV/CProxyAuthentication.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "TestSeams.h"
#include "errors/EVENTErrors.h"
#include "errors/EXECUTIONCONTEXTErrors.h"
#include "errors/OBFUSCATIONMGRErrors.h"
#include "errors/TLVErrors.h"

namespace {

// Re-attach back-off by attempt of the current outage, in milliseconds.
const unsigned long kInitIpcBackoffTimeoutsMs[] = {2000, 2000, 2000, 5000, 10000, 20000, 40000, 60000};
// The entry count is also the last attempt number with its own entry, because attempts count from
// 1 and indexes from 0.
const unsigned int kBackoffEntries = sizeof(kInitIpcBackoffTimeoutsMs) / sizeof(kInitIpcBackoffTimeoutsMs[0]);

// The re-attaches of the back-off table's first, short entries.
const uint32_t kQuickReattaches = 3;
// Longest wait for the agent's negotiation answer and, where the connection needs it, the key
// exchange that follows.
const unsigned long kNegotiationWaitMs = 120000;
// Longest wait for the first state. Running out of it does not fail the attach.
const unsigned long kInitialStateWaitMs = 10000;
// One slice of a nested wait. The wait loops look again at their flags, their timer and a detach
// after each slice, so a change that sets no event is still noticed about a second later.
const unsigned long kNestedWaitMs = 1000;
const unsigned int kClosingHandshakeMs = 5000;
// It must not be zero: sendTerminationNotice takes zero as an immediate exit, and the user would
// have no time to read the message.
const unsigned long kFipsMismatchExitDelayMs = 4000;

// Seconds on the monotonic clock: an outage's length must not follow changes
// of the time of day.
time_t monotonicSeconds() { return static_cast<time_t>(CTimeVal::MonotonicMs() / 1000u); }

// Attempts 1 to 8 use their own table entry and every other number uses the last one. Attempt 4
// reads index 3 and gives 5000 ms, attempt 9 gives 60000 ms, and so does attempt 0, which is why
// the count must not be reset to 0 after a success.
unsigned long backoffFor(uint32_t attempt)
{
    const unsigned long ms = (attempt >= 1 && attempt <= kBackoffEntries) ? kInitIpcBackoffTimeoutsMs[attempt - 1]
                                                                          : kInitIpcBackoffTimeoutsMs[kBackoffEntries - 1];
    return static_cast<unsigned long>(TestSeams::ScaledMs(ms));
}

}  // namespace

// An object comes back even when its construction failed, so the caller has to look at status as
// well as the pointer, and it owns the object in both cases.
IAgentChannel* IAgentChannel::create(long& status, AgentIfc* agentIfc, bool usingFips)
{
    return new ApiIpc(status, agentIfc, usingFips);
}

// Reports failure through status and returns early, which leaves the pointers not yet reached
// empty. run() checks those pointers before it drives anything, so a new timer or event that the
// loop depends on belongs in that check too.
ApiIpc::ApiIpc(long& status, AgentIfc* agentIfc, bool usingFips)
    : mb_UsingFIPS(usingFips),
      mo_AgentIfc(agentIfc),
      m_ispObfuscationMgr(CSingletonObfuscationMgr::acquireInstance()),
      m_PendingConnectPrompt(std::string()),
      m_ApiIpcLock(500),
      m_HeldRequestLock(500)
{
    status = 0;
    m_ispExecutionContext.AttachInstance(CExecutionContext::acquireInstance(CExecutionContext::API_INSTANCE));
    if (m_ispExecutionContext == nullptr) {
        status = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<CExecutionContext>", status);
        return;
    }
    CTimerList* timers = m_ispExecutionContext->GetTimerList();
    // The last argument comes back as the user context of OnTimerExpired, where it tells the three
    // timers apart.
    m_upTerminateTimer.reset(new CTimer(status, timers, static_cast<ITimerCB*>(this), nullptr, TerminateTimer));
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CTimer::CTimer", status, "Terminate Timer");
        return;
    }
    m_upInitIpcTimer.reset(new CTimer(status, timers, static_cast<ITimerCB*>(this), nullptr, InitIpcTimer));
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CTimer::CTimer", status, "InitIpcTimer");
        return;
    }
    m_upSessionInfoTimer.reset(
        new CTimer(status, timers, static_cast<ITimerCB*>(this), nullptr, SessionInfoTimer));
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CTimer::CTimer", status, "Session info timer");
        return;
    }
    CEventList* events = m_ispExecutionContext->GetEventList();
    m_upSendIpcEvent.reset(new CCEvent(status, events, CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &ApiIpc::eventCallbackHandler,
                                       this, 1, -1, CCEvent::EHT_UNDEFINED, "Send IPC Event"));
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CCEvent::CCEvent", status, "Send IPC Event");
        return;
    }
    // This event has no work of its own: it gets a null context and exists to make the loop's wait
    // return, so that the terminating flag is read again.
    m_upWakeIpcThreadEvent.reset(new CCEvent(status, events, CCEvent::ET_UNCONDITIONAL_LIST_WAIT,
                                             &ApiIpc::eventCallbackHandler, nullptr, 2, -1, CCEvent::EHT_UNDEFINED,
                                             "Wake IPC Thread Event"));
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CCEvent::CCEvent", status, "Wake IPC Thread Event");
    }
}

// The timers and events are registered with lists of the execution context and call back into this
// object. Resetting them in the body removes them while the context and all other members still
// exist, whatever order the members are declared in.
ApiIpc::~ApiIpc()
{
    m_upReqHostSelectionTlv.reset();
    m_upSessionInfoTimer.reset();
    m_upInitIpcTimer.reset();
    m_upTerminateTimer.reset();
    m_upWakeIpcThreadEvent.reset();
    m_upSendIpcEvent.reset();
    m_upProxyAuthentication.reset();
    // Messages still queued are not sent.
    m_IpcMsgQueue.clear();
    m_upIpcTransport.reset();
}

// Has to run before the thread attaches, as initIpc copies these three values for the negotiation.
// When both capability flags are set, the full one wins. A later change takes effect only at the
// next attach.
void ApiIpc::initialize(const std::string& appType, bool requestFullCapabilities, bool requestMgmtCapabilities,
                        unsigned int uiAppOperatingMode)
{
    CAutoLock guard(m_ApiIpcLock);
    m_MessageTypeBitmap = requestFullCapabilities ? FULL_CAPABILITIES_BITMAP
                          : requestMgmtCapabilities ? MGMT_CAPABILITIES_BITMAP
                                                    : UI_ONLY_BITMAP;
    mui_AppOperatingMode = uiAppOperatingMode;
    ms_AppType = appType;
}

uint32_t ApiIpc::messageTypeBitmap()
{
    CAutoLock guard(m_ApiIpcLock);
    return m_MessageTypeBitmap;
}

// The flag alone would not end the thread, because run() may be sleeping in a wait without a
// practical time limit. Setting the event makes that wait return, and the loop condition then
// reads the flag.
void ApiIpc::setTerminating(bool bTerminate)
{
    CAutoLock guard(m_ApiIpcLock);
    mb_Terminating = bTerminate;
    if (m_upWakeIpcThreadEvent) {
        const long status = m_upWakeIpcThreadEvent->SetEvent();
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "CCEvent::SetEvent", status, "Wake IPC Thread Event");
        }
    }
}

// Makes later terminateIpc calls close the link without waiting for the closing handshake. It has
// to be set before the close it is meant for.
void ApiIpc::closeWithoutWaiting() { mb_CloseWithoutWaiting = true; }

bool ApiIpc::isTerminating()
{
    CAutoLock guard(m_ApiIpcLock);
    return mb_Terminating;
}

// Body of the IPC thread: attach once, report that the attach is over, then serve timers and
// events until terminating is set. A first attach that failed but scheduled a re-attach still
// enters the loop, since the re-attach is driven by a timer that only this loop waits on.
void ApiIpc::run()
{
    CAPPLOG_VERBOSE(CLC_VPN_API, CUST_LOG_LEVEL_3, "ApiIpc thread ID '%" PRIu64 "'",
                    static_cast<uint64_t>(ApiThread::GetCurrentThreadId()));
    mo_AgentIfc->setState(STATE_UNDEFINED, VCSS_NORMAL, true);
    if (m_ispExecutionContext == nullptr || !m_upSendIpcEvent || !m_upWakeIpcThreadEvent || !m_upInitIpcTimer ||
        !m_upTerminateTimer || !m_upSessionInfoTimer) {
        // Construction failed: nothing to drive.
        mo_AgentIfc->activateAttachEvent();
        return;
    }
    long status = initiateAgentConnection(true);
    if (status != 0) {
        if (status != APIIPC_ERROR_INIT_IPC_TIMER_INITIATED) {
            CAPPLOG_ERROR_RC("ApiIpc::initiateAgentConnection", status);
        }
        // A failed attach can leave an action that a callback requested. It is carried out before
        // the attach event is activated, so whoever waits for that event does not find the link
        // half torn down.
        status = processDeferredIpcCallbackAction();
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "ApiIpc::processDeferredIpcCallbackAction", status, nullptr);
        }
    }
    // Activated after success and failure alike, so that nobody waiting for the attach is left
    // hanging.
    mo_AgentIfc->activateAttachEvent();

    // The agent may send an order right behind its first state answer, and
    // the attach's own waits then handle it: carry out what it left pending
    // now, as nothing may wake the loop again.
    processPendingWork();
    while (!isTerminating()) {
        // Nothing but a timer or an event ends this wait early. Work that is only flagged, without
        // an event being set, stays undone until something else wakes the thread.
        status = m_ispExecutionContext->WaitOnTimersAndEvents(0xFFFFFFFFul, false);
        if (status != 0 && status != EVENT_ERROR_WAIT_TIMEOUT) {
            CAPPLOG_ERROR_RC("CEventList::WaitOnEvents", status);
            setTerminating(true);
            break;
        }
        processPendingWork();
    }
    // Must come before terminateIpc, which destroys the transport that the queued messages are
    // written to.
    writeWhatIsQueued();
    terminateIpc();
}

void ApiIpc::writeWhatIsQueued()
{
    // A detach right behind a hand-over ends the loop before its turns have
    // written the queue: a cancel's notice handed over just before the
    // application leaves must still tell the agent to let go of its tunnel.
    for (;;) {
        {
            // The lock covers only the look at the queue and is released before the handler runs.
            // The loop ends only on an empty queue, so each handler call must take a message off
            // it, even when the write fails.
            CAutoLock guard(m_ApiIpcLock);
            if (m_IpcMsgQueue.empty()) {
                return;
            }
        }
        sendIpcCallbackHandler();
    }
}

// Carries out what callbacks only flagged. The terminate notice goes first, then the held proxy
// prompt, and the deferred link action last, because that one may close the connection the other
// two still use.
void ApiIpc::processPendingWork()
{
    if (mb_SendTerminateNoticePending) {
        // Cleared before the notice is sent, so a new order that arrives during the sending is
        // kept for the next pass.
        mb_SendTerminateNoticePending = false;
        // The attach is over; the agent's terminate notice is not yet acted on.
        TestSeams::PausePoint("terminate-pending");
        const long status = sendTerminationNotice(mul_TerminateDelayLimitMS, m_tstrTerminateNotice,
                                                  m_TerminateNoticeType, mi_TerminateReason);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ApiIpc::sendTerminationNotice", status);
        }
    }
    if (mo_AgentIfc->isAgentRequestPending()) {
        // The braces matter: with std::string() in their place this line would declare a function
        // instead of an object.
        ConnectPromptInfo pending(std::string{});
        {
            // The prompt is copied under the lock and sent after its release, so m_HeldRequestLock
            // is not held while AgentIfc works.
            CAutoLock guard(m_HeldRequestLock);
            pending = m_PendingConnectPrompt;
        }
        mo_AgentIfc->sendProxyPrompts(pending);
    }
    const long status = processDeferredIpcCallbackAction();
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "ApiIpc::processDeferredIpcCallbackAction", status, nullptr);
    }
}

// Wraps one attach attempt with the messages for the user. It has three outcomes: attached, failed
// with a re-attach scheduled, or failed for good, and only the last one ends the thread. While
// m_bAgentStopped is set the warnings are left out; initIpc clears that flag at the next
// successful connect.
long ApiIpc::initiateAgentConnection(bool bFirstAttempt)
{
    if (!bFirstAttempt && !m_bAgentStopped) {
        mo_AgentIfc->sendNotice(m_bHasBeenConnectedToAgent ? "Lost connection to VPN service. Reattaching..."
                                                           : "No connection to VPN service. Reattaching...",
                                MsgType_Warn, false);
    }
    const long status = connectToAgent();
    if (status == 0) {
        return 0;
    }
    if (status == APIIPC_ERROR_INIT_IPC_TIMER_INITIATED) {
        if (!m_bAgentStopped) {
            mo_AgentIfc->sendNotice(m_bHasBeenConnectedToAgent ? "Lost connection to VPN service. Reattach failed."
                                                               : "No connection to VPN service. Reattach failed.",
                                    MsgType_Warn, false);
        }
        // Re-attaching goes on in the background, but a request in progress
        // waits only through the quick attempts (an agent being restarted).
        if (!bFirstAttempt && m_uiAttachAttemptCount > kQuickReattaches) {
            // After an established link the count stands at 1, so the re-attaches run as 2, 3 and
            // 4. The failure of number 4 is the first above 3 and ends the waiting request, after
            // three delays of 2000 ms plus the time the attempts took.
            mo_AgentIfc->endRequestWithoutAgent();
        }
        return status;
    }
    // Reached when no re-attach timer is running, so nothing would try again: the thread is told
    // to end and the application gets a final failure.
    setTerminating(true);
    mo_AgentIfc->sendFailureNotice("Unable to contact the VPN service.", SERVICEFAILURE);
    return status;
}

// One attempt: bring up the link with initIpc, then ask for the agent's state and wait for it. The
// count goes up before the attempt, and startInitIpcTimer uses the new value to choose the next
// delay.
long ApiIpc::connectToAgent()
{
    ++m_uiAttachAttemptCount;
    long status = initIpc();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ApiIpc::initIpc", status);
        terminateIpc();
        if (messageTypeBitmap() == MGMT_CAPABILITIES_BITMAP) {
            // A management client never re-attaches.
            return status;
        }
        // Returning a code of its own lets the callers tell a failure that will be retried from a
        // final one. The cause itself is only logged here.
        const long timerStatus = startInitIpcTimer();
        if (timerStatus == 0) {
            return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
        }
        CAPPLOG_ERROR_RC("ApiIpc::startInitIpcTimer", timerStatus);
        return status;
    }
    m_bHasBeenConnectedToAgent = true;
    // Set before the state is requested, while the attach is not yet finished. A link lost during
    // the wait below therefore already counts as a lost connection in the notices.
    mo_AgentIfc->setConnectedToAgent(true);

    CTimer stateTimer(status, m_ispExecutionContext->GetTimerList(), &CTimer::EmptyOnTimerExpired, nullptr, 0);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CTimer::CTimer", status, "Wait for VPN state timer");
        return status;
    }
    status = stateTimer.StartTimer(static_cast<unsigned long>(TestSeams::ScaledMs(kInitialStateWaitMs)));
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CTimer:StartTimer", status, "Wait for VPN state timer");
        return status;
    }
    if (!requestCurrentState()) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to request initial VPN state from Agent");
        return APIIPC_ERROR_STATE_REQUEST_FAILED;
    }
    for (;;) {
        // The received state is checked first, so a state that arrived together with a timeout
        // still counts. A link that closed along with it is caught by the check after the loop.
        if (mb_InitialStateReceived) {
            break;
        }
        if (!mb_IpcConnected) {
            CAPPLOG_DEBUG(DBG_Warning, "Agent IPC closed while waiting for the initial VPN state.");
            return closedBeforeEstablished();
        }
        // A timeout or a detach leaves the loop without an error. If the link is still up, the
        // attach counts as established and the state may arrive later through the normal loop.
        if (isTerminating() || !stateTimer.IsTimerRunning()) {
            CAPPLOG_DEBUG(DBG_Warning, "Initial VPN state not received from Agent as expected.");
            break;
        }
        status = nestedEventWaitAndTimerCheck();
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "ApiIpc::nestedEventWaitAndTimerCheck", status, "Waiting for initial VPN state");
            return status;
        }
    }
    if (!mb_IpcConnected) {
        // An order handled with the first state tore the connection down.
        return closedBeforeEstablished();
    }
    // Zero means that no outage is running. startInitIpcTimer sets the time at the first failure
    // and keeps it through later ones, so the logged length covers the whole outage and not just
    // the last attempt.
    if (m_stIpcOutageStartTimeSec != 0) {
        CAPPLOG_DEBUG(DBG_Informational,
                      "Re-established Agent IPC in %u attempt(s), Total IPC outage was %d seconds",
                      m_uiAttachAttemptCount, static_cast<int>(monotonicSeconds() - m_stIpcOutageStartTimeSec));
    } else {
        CAPPLOG_DEBUG(DBG_Informational, "Established Agent IPC");
    }
    // Back to 1 and not 0, because the next lost link looks up its first delay with this value: 1
    // gives 2000 ms, while 0 would fall through to the last entry, 60000 ms.
    m_uiAttachAttemptCount = 1;
    m_stIpcOutageStartTimeSec = 0;
    return 0;
}

// The link closed before the attach was established (the agent went away, or
// answered with a failure order): the attempt failed. The teardown already
// scheduled the re-attach, which goes on counting attempts from the same
// outage start; a link closed for good (a management client) ends here.
long ApiIpc::closedBeforeEstablished()
{
    // A running timer shows that the deferred action was a re-attach, since startInitIpcTimer
    // starts it after closing the link and a plain terminateIpc stops it.
    if (m_upInitIpcTimer && m_upInitIpcTimer->IsTimerRunning()) {
        return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
    }
    // This code makes initiateAgentConnection take its final path, which ends the thread.
    return APIIPC_ERROR_IPC_TERMINATED;
}

// Brings up a fresh link: connect, negotiate the capabilities, then wait until the answer and any
// required key exchange are in. The answers come through callbacks that run inside the nested
// waits on this same thread. On failure the half-open transport may stay behind; connectToAgent
// closes it.
long ApiIpc::initIpc()
{
    // Flags from the previous link must not survive. A stale true here would end the wait below
    // before the new agent connection has answered.
    mb_AgentResponded = false;
    mb_ObfuscationKeysExchanged = false;
    mb_AgentKeyRefused = false;
    mb_IpcConnected = false;

    long status = 0;
    if (m_ispObfuscationMgr == nullptr) {
        CSingletonObfuscationMgr* created = nullptr;
        status = CSingletonObfuscationMgr::createSingletonInstance(created, nullptr, 0, false);
        if (status == OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED) {
            // Created by someone else meanwhile: share it.
            created = CSingletonObfuscationMgr::acquireInstance();
            status = created != nullptr ? 0L : static_cast<long>(OBFUSCATIONMGR_ERROR_UNEXPECTED);
        }
        if (status != 0) {
            CAPPLOG_ERROR_RC("CSingletonObfuscationMgr::createSingletonInstance", status);
            return status;
        }
        m_ispObfuscationMgr.AttachInstance(created);
    }

    mb_InitialStateReceived = false;
    // Closes a transport left from an earlier attempt and stops a pending re-attach, so two links
    // never exist side by side.
    terminateIpc();
    CAPPLOG_DEBUG(DBG_Informational, "Initializing Agent IPC");

    m_upIpcTransport.reset(new CIpcTransport(status, this, nullptr));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIpcTransport::CIpcTransport", status);
        m_upIpcTransport.reset();
        return status;
    }
    status = m_upIpcTransport->connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, 0);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIpcTransport::connectIpc", status);
        return status;
    }
    // Set before the negotiation because the wait loop below runs only while it is true. Callbacks
    // and the teardown clear it to end that wait.
    mb_IpcConnected = true;
    m_bAgentStopped = false;

    std::string appType;
    uint32_t bitmap = 0;
    uint32_t operatingMode = 0;
    {
        // The settings are copied so that the lock is not held during the call into the transport.
        CAutoLock guard(m_ApiIpcLock);
        appType = ms_AppType;
        bitmap = m_MessageTypeBitmap;
        operatingMode = mui_AppOperatingMode;
    }
    status = m_upIpcTransport->negotiateMessageTypes(bitmap, appType, operatingMode);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIpcTransport::negotiateMessageTypes", status);
        return status;
    }
    AgentAnswerWatch::RequestSent();

    CTimer negotiationTimer(status, m_ispExecutionContext->GetTimerList(), &CTimer::EmptyOnTimerExpired, nullptr, 0);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CTimer::CTimer", status, "Wait for IPC negotiation timer");
        return status;
    }
    status = negotiationTimer.StartTimer(static_cast<unsigned long>(TestSeams::ScaledMs(kNegotiationWaitMs)));
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CTimer:StartTimer", status, "Wait for IPC negotiation timer");
        return status;
    }
    // Evaluated anew on each pass, as the negotiation answer decides it: full and management
    // connections need the key exchange, a UI-only one is ready as soon as the agent has answered.
    auto protectionRequired = [this] {
        return mo_AgentIfc->isFullAgentConnection() || mo_AgentIfc->isMgmtAgentConnection();
    };
    // A detach ends this wait at once: the thread must not hold its owner
    // for up to two minutes.
    // A refused key ends it too: the agent sends one key, and nothing after
    // it can make the connection usable.
    while (mb_IpcConnected && negotiationTimer.IsTimerRunning() && !isTerminating() && !mb_AgentKeyRefused &&
           (!mb_AgentResponded || (protectionRequired() && !mb_ObfuscationKeysExchanged))) {
        // Also carries out deferred actions. A re-attach requested by a callback closes the link
        // here, and the loop then ends because mb_IpcConnected is false.
        status = nestedEventWaitAndTimerCheck();
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "ApiIpc::nestedEventWaitAndTimerCheck", status, "Waiting for IPC negotation");
            return status;
        }
    }
    if (mb_AgentKeyRefused) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to exchange keys for obfuscating IPC: the agent's key was refused");
        return APIIPC_ERROR_UNEXPECTED;
    }
    // A detach during the wait ends up here too if the agent had not answered. connectToAgent
    // still schedules a re-attach, which the terminateIpc at the end of run() stops.
    if (!mb_IpcConnected || !mb_AgentResponded) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to establish Agent IPC connection.");
        return APIIPC_ERROR_UNEXPECTED;
    }
    if (protectionRequired() && !mb_ObfuscationKeysExchanged) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to exchange keys for obfuscating IPC");
        return APIIPC_ERROR_UNEXPECTED;
    }
    return 0;
}

// Safe to repeat: without a transport it only clears the state and stops the timer. It always
// cancels a pending re-attach, so the re-attach timer must be started after this call and not
// before it.
void ApiIpc::terminateIpc()
{
    mb_IpcConnected = false;
    ms_CurrentHost.clear();
    if (m_upIpcTransport) {
        CAPPLOG_DEBUG(DBG_Informational, "Terminating Agent IPC");
        const long status = m_upIpcTransport->terminateIpcConnection(
            !mb_CloseWithoutWaiting, static_cast<unsigned int>(TestSeams::ScaledMs(kClosingHandshakeMs)));
        if (status != 0) {
            CAPPLOG_ERROR_RC("CIpcTransport::terminateIpcConnection", status);
        }
        m_upIpcTransport.reset();
    }
    if (m_upInitIpcTimer && m_upInitIpcTimer->IsTimerRunning()) {
        const long status = m_upInitIpcTimer->StopTimer();
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "CTimer::StopTimer", status, "InitIpc Timer");
        }
    }
}

// Closes the link and schedules the next attempt. The close has to come first, since terminateIpc
// would stop the timer again. With a count of 5 the timer is set to 10000 ms, before any test
// scaling.
long ApiIpc::startInitIpcTimer()
{
    terminateIpc();
    if (m_stIpcOutageStartTimeSec == 0) {
        m_stIpcOutageStartTimeSec = monotonicSeconds();
    }
    const unsigned long delayMs = backoffFor(m_uiAttachAttemptCount);
    const long status = m_upInitIpcTimer->StartTimer(delayMs);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CTimer::StartTimer", status, "InitIpcTimer for %lu seconds", delayMs / 1000);
        return status;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Reinitializing Agent IPC in %lu seconds", delayMs / 1000);
    return 0;
}

// One slice of waiting inside an attach. A timeout is the normal result and not an error; a
// deferred action that fails is passed on and ends the caller's wait.
long ApiIpc::nestedEventWaitAndTimerCheck()
{
    const long status = m_ispExecutionContext->WaitOnTimersAndEvents(kNestedWaitMs, false);
    if (status != 0 && status != EVENT_ERROR_WAIT_TIMEOUT) {
        CAPPLOG_ERROR_RC("CExecutionContext::WaitOnTimersAndEvents", status);
        return status;
    }
    const long deferred = processDeferredIpcCallbackAction();
    if (deferred != 0) {
        CAPPLOG_RC(DBG_Warning, "ApiIpc::processDeferredIpcCallbackAction", deferred, nullptr);
    }
    return deferred;
}

// Runs the action a callback asked for, outside that callback. Callbacks of the transport must not
// close the link themselves, as terminateIpc destroys the transport that is calling them.
long ApiIpc::processDeferredIpcCallbackAction()
{
    // Read before the action, because both teardown paths clear the flag. Waits on the agent are
    // ended only when this call took down a link that was up.
    const bool linkWasUp = mb_IpcConnected;
    switch (getAndResetDeferredIpcCallbackAction()) {
    case DICA_REINITIALIZE_IPC: {
        const long status = startInitIpcTimer();
        if (status != 0) {
            CAPPLOG_ERROR_RC("ApiIpc::startInitIpcTimer", status);
        }
        if (linkWasUp) {
            mo_AgentIfc->endWaitsOnAgent();
        }
        return status;
    }
    case DICA_TERMINATE_IPC:
        terminateIpc();
        if (linkWasUp) {
            mo_AgentIfc->endWaitsOnAgent();
        }
        return 0;
    default:
        return 0;
    }
}

// There is a single slot and the last request wins: a re-attach followed by a terminate before the
// next pass results in the terminate alone.
void ApiIpc::setDeferredIpcCallbackAction(DeferredIpcCallbackAction action)
{
    CAutoLock guard(m_ApiIpcLock);
    m_deferredIpcCallbackAction = action;
}

// Reading and clearing under one lock makes each request run once, and a request set by another
// thread right afterwards is not wiped out.
ApiIpc::DeferredIpcCallbackAction ApiIpc::getAndResetDeferredIpcCallbackAction()
{
    CAutoLock guard(m_ApiIpcLock);
    const DeferredIpcCallbackAction action = m_deferredIpcCallbackAction;
    m_deferredIpcCallbackAction = DICA_LAISSEZ_FAIRE;
    return action;
}

// Takes the agent's answer: which capabilities it granted, its policy bits and its FIPS mode. The
// parameter holds what was granted and the method of the same name what was requested, hence the
// this-> below.
void ApiIpc::OnNegotiateMessageTypesComplete(long responseStatus, unsigned int messageTypeBitmap, std::string&,
                                             unsigned int uiActiveClientPolicy, unsigned int uiNumSameAppName, void*)
{
    if (responseStatus != 0) {
        CAPPLOG_ERROR_RC("CIpcTransport::negotiateMessageTypes", responseStatus);
        setDeferredIpcCallbackAction(this->messageTypeBitmap() == MGMT_CAPABILITIES_BITMAP ? DICA_TERMINATE_IPC
                                                                                           : DICA_REINITIALIZE_IPC);
        return;
    }
    AgentAnswerWatch::AnswerReceived();
    mb_AgentResponded = true;
    bool full = false;
    bool management = false;
    switch (messageTypeBitmap) {
    case FULL_CAPABILITIES_BITMAP:
        CAPPLOG_DEBUG(DBG_Informational, "Principal Application Agent Connection started.");
        full = true;
        break;
    case UI_ONLY_BITMAP:
        // An earlier link had full capabilities, so a UI-only grant is refused and tried again.
        // Returning here leaves the full flag set, and the next attempt insists on full
        // capabilities as well.
        if (mo_AgentIfc->isFullAgentConnection()) {
            CAPPLOG_DEBUG(DBG_Warning, "Only recovered a Diminished Application Agent connection. Retrying.");
            setDeferredIpcCallbackAction(DICA_REINITIALIZE_IPC);
            return;
        }
        if (uiNumSameAppName != 0) {
            mo_AgentIfc->sendDuplicateNotice();
        }
        {
            // Stores the lower grant, so later re-attaches ask for UI-only from the start.
            CAutoLock guard(m_ApiIpcLock);
            m_MessageTypeBitmap = UI_ONLY_BITMAP;
        }
        CAPPLOG_DEBUG(DBG_Informational, "Diminished Application Agent Connection (UI only) started.");
        break;
    case MGMT_CAPABILITIES_BITMAP:
        CAPPLOG_DEBUG(DBG_Informational, "Diminished Application Agent Connection (management) started.");
        management = true;
        break;
    default:
        // Ends the wait in initIpc, which then reports a failed attempt.
        mb_IpcConnected = false;
        CAPPLOG_RC(DBG_Error, "ApiIpc::OnNegotiateMessageTypesComplete", APIIPC_ERROR_BAD_PARAMETER,
                   "unexpected message type bitmap 0x%x", messageTypeBitmap);
        break;
    }
    mo_AgentIfc->setFullAgentConnection(full);
    mo_AgentIfc->setMgmtAgentConnection(management);
    if ((uiActiveClientPolicy & 0x1) != 0) {
        mo_AgentIfc->setOperatingMode(TrustedNetworkDetection);
    }
    if ((uiActiveClientPolicy & 0x4) != 0) {
        mo_AgentIfc->setOperatingMode(AlwaysOnVpn);
    }
    const bool agentFips = (uiActiveClientPolicy & 0x2) != 0;
    if (agentFips == mb_UsingFIPS) {
        // Builds the mode for the statistics from 1 for FIPS, 8 for policy bit 0x1 and 16 for bit
        // 0x4. Policy 0x7 with FIPS on both sides gives 1 + 8 + 16 = 25; policy 0x5 without FIPS
        // gives 24.
        unsigned int mode = mb_UsingFIPS ? 1 : 0;
        mode += (uiActiveClientPolicy & 0x1) != 0 ? 8 : 0;
        mode += (uiActiveClientPolicy & 0x4) != 0 ? 16 : 0;
        mo_VPNStats.setClientOperatingMode(mode);
        CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
        if (scripting != nullptr) {
            scripting->SetFullAgentConnection(full);
        } else {
            CAPPLOG_RC(DBG_Error, "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE, nullptr);
        }
        return;
    }
    CAPPLOG_DEBUG(DBG_Error, "Agent and API have conflicting FIPS mode settings: API is '%s', Agent is '%s'",
                  mb_UsingFIPS ? "ENABLED" : "DISABLED", agentFips ? "ENABLED" : "DISABLED");
    // A mismatch ends the application and not just the link. The notice is shown at once and the
    // exit follows when the terminate timer fires.
    sendTerminationNotice(kFipsMismatchExitDelayMs,
                          "The GUI and Agent Processes are not both in FIPS Mode.  Restarting your device may fix "
                          "this issue.",
                          MsgType_Error, 0);
}

// A bitmap of 0 or of all ones produces no notice. Otherwise bit 0x4 is passed on as a flag: 0x5
// reports the application with true, 0x3 with false.
void ApiIpc::OnOtherApplicationNegotiation(unsigned int messageTypeBitmap, std::string& otherApplicationName, void*)
{
    if (messageTypeBitmap != 0 && messageTypeBitmap != 0xFFFFFFFFu) {
        mo_AgentIfc->sendOtherAppRegNotice(otherApplicationName, (messageTypeBitmap & 0x4) != 0);
    }
}

// Answers the agent's public key with a symmetric key encrypted under it. A missing or
// unacceptable key sets mb_AgentKeyRefused, which ends the wait in initIpc at once; the other
// early returns leave that wait to its timer.
void ApiIpc::processKeyExchange(CIpcMessage* pIpcMessage)
{
    if (pIpcMessage == nullptr) {
        CAPPLOG_RC(DBG_Error, "ApiIpc::processKeyExchange", APIIPC_ERROR_BAD_PARAMETER, "Bad Parameter");
        return;
    }
    long status = 0;
    CKeyExchangeTLV request(status, *pIpcMessage);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CKeyExchangeTLV::CKeyExchangeTLV", status);
        return;
    }
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_UNDEFINED;
    status = request.GetVpnTunnelScope(scope);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CKeyExchangeTLV::GetVpnTunnelScope", status);
        return;
    }
    // Relies on the management flag set by the negotiation answer, so that answer has to be
    // handled before the key arrives.
    const VPN_TUNNEL_SCOPE expected =
        mo_AgentIfc->isMgmtAgentConnection() ? VPN_TUNNEL_SCOPE_MACHINE : VPN_TUNNEL_SCOPE_USER;
    if (scope != expected) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected tunnel scope received");
        return;
    }
    CIpcResponseInfo routing = pIpcMessage->GetResponseInfo();
    CKeyExchangeTLV reply(status, routing);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CKeyExchangeTLV::CKeyExchangeTLV", status);
        return;
    }
    unsigned char* keyBuffer = nullptr;
    unsigned int keySize = 0;
    // The first call passes no buffer and only asks for the size, so "insufficient buffer" is the
    // expected result here. Success without data is treated as a missing key.
    status = request.GetPublicKey(keyBuffer, keySize);
    if (status != TLV_ERROR_INSUFFICIENT_BUFFER || keySize == 0) {
        CAPPLOG_ERROR_RC("CKeyExchangeTLV::GetPublicKey", status == 0 ? TLV_ERROR_NO_ATTRIBUTE : status);
        mb_AgentKeyRefused = true;
        return;
    }
    std::vector<unsigned char> key(keySize);
    keyBuffer = key.data();
    status = request.GetPublicKey(keyBuffer, keySize);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CKeyExchangeTLV::GetPublicKey", status);
        mb_AgentKeyRefused = true;
        return;
    }
    // Refuses keys below 2048 bits and degenerate ones.
    status = m_ispObfuscationMgr->SetPublicKey(key.data(), keySize);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSingletonObfuscationMgr::SetPublicKey", status);
        mb_AgentKeyRefused = true;
        return;
    }
    unsigned int keyRef = 0;
    status = m_ispObfuscationMgr->GenerateSymmetricKey(keyRef);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSingletonObfuscationMgr::GenerateSymmetricKey", status);
        return;
    }
    // The size of the public key is only a first guess for the output. If it is too small, the
    // call reports the size it needs and is repeated once with that.
    std::vector<unsigned char> encrypted(keySize);
    unsigned int encryptedSize = keySize;
    status = m_ispObfuscationMgr->GetEncrKeyData(encrypted.data(), encryptedSize, 0xFFFFFFFF);
    if (status == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        encrypted.assign(encryptedSize, 0);
        status = m_ispObfuscationMgr->GetEncrKeyData(encrypted.data(), encryptedSize, 0xFFFFFFFF);
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSingletonObfuscationMgr::GetEncrKeyData", status);
        return;
    }
    status = reply.SetEncryptedKey(encrypted.data(), encryptedSize);
    if (status == 0) {
        status = reply.SetVpnTunnelScope(scope);
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CKeyExchangeTLV::SetEncryptedKey", status);
        return;
    }
    CIpcMessage* frame = nullptr;
    status = reply.getIpcMessage(frame);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CKeyExchangeTLV::getIpcMessage", status);
        return;
    }
    // The queue owns the frame from here on, queued or not.
    if (sendIpcMessage(frame)) {
        // Set once the reply is queued, not when the agent has received it. This lets the wait in
        // initIpc finish.
        mb_ObfuscationKeysExchanged = true;
    } else {
        CAPPLOG_DEBUG(DBG_Error,
                      "ApiIpc::sendIpcMessage failed, unable to send encrypted symmetric key for obfuscation");
    }
}

void ApiIpc::OnTimerExpired(void*, uint64_t ulTimerUserContext)
{
    switch (ulTimerUserContext) {
    case TerminateTimer:
        // The delay granted by sendTerminationNotice is over: remaining requests are ended, the
        // thread is told to stop, and the application gets the exit notice with the stored text
        // and reason.
        mo_AgentIfc->endRequests(RequestOutcome_AgentTerminating, m_tstrTerminateNotice, false);
        setTerminating(true);
        mo_AgentIfc->exitNotice(m_tstrTerminateNotice, mi_TerminateReason);
        break;
    case SessionInfoTimer:
        // The timer may fire after the answer was already handled; then the flag is clear and
        // nothing needs settling.
        if (mb_RequestedSessionInfo) {
            CAPPLOG_DEBUG(DBG_Warning, "The VPN service did not describe the session in time");
            mo_AgentIfc->sessionInfoSettled();
        }
        break;
    case InitIpcTimer:
        // No new attach is started once a detach or a terminate request is under way. Otherwise
        // the whole attach, with its nested waits, runs inside this timer callback.
        if (!isTerminating() && !mo_AgentIfc->isTerminateRequestPending()) {
            CAPPLOG_DEBUG(DBG_Warning, "Init IPC Timer expired. Initiating Agent connection.");
            const long status = initiateAgentConnection(false);
            if (status != 0 && status != APIIPC_ERROR_INIT_IPC_TIMER_INITIATED) {
                CAPPLOG_ERROR_RC("ApiIpc::initiateAgentConnection", status);
            }
        }
        break;
    default:
        break;
    }
}

// With a delay the user is warned now and the exit is left to the terminate timer; with zero
// everything ends at once. If the timer cannot be started, the exit notice is sent straight away,
// so the application still hears of it.
long ApiIpc::sendTerminationNotice(unsigned long ulTerminateDelayLimitMS, const std::string& tstrTerminateNotice,
                                   MessageType type, int iTerminateReason)
{
    if (ulTerminateDelayLimitMS != 0) {
        mo_AgentIfc->sendNotice(tstrTerminateNotice, type, false);
        // The first notice keeps its text and reason, which the timer uses later; a second one is
        // shown but does not replace them.
        if (m_tstrTerminateNotice.empty()) {
            m_tstrTerminateNotice = tstrTerminateNotice;
            mi_TerminateReason = iTerminateReason;
        }
        // Nothing the application asked can end well now: its requests end
        // while the agent still reads, so a running attempt can still tell
        // it and the gateway.
        mo_AgentIfc->endRequests(RequestOutcome_AgentTerminating, tstrTerminateNotice, true);
        const long status = m_upTerminateTimer->StartTimer(ulTerminateDelayLimitMS);
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "CTimer::StartTimer", status, "Terminate Timer");
            mo_AgentIfc->exitNotice(tstrTerminateNotice, iTerminateReason);
            return status;
        }
        return 0;
    }
    // No time is left for the agent to be told anything, hence false here where the delayed path
    // passes true.
    mo_AgentIfc->endRequests(RequestOutcome_AgentTerminating, tstrTerminateNotice, false);
    setTerminating(true);
    mo_AgentIfc->exitNotice(tstrTerminateNotice, iTerminateReason);
    return 0;
}
