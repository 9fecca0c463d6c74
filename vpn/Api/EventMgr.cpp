#include "Api/EventMgr.h"

#include <algorithm>

#include "Api/ApplicationCallbacks.h"
#include "Api/ClientHub.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/i18n/MsgWithArg.h"
#include "TestSeams.h"

// What one callback is handed: copies taken under the event lock, so the
// callback runs without it while producers store again.
struct EventMgr::Delivery {
    enum Kind {
        NOTHING,
        EXIT_NOTICE,
        WM_HINT,
        STATE,
        REQUEST_END,
        NOTICE,
        PROMPT,
        SERVICE_READY,
        STATS,
        ACTIVE_HOST,
        BANNER,
        REMINDER,
        CERT_WARNING,
        CERT_BLOCKED,
    };
    Kind kind = NOTHING;
    std::unique_ptr<EventInst> event;
    std::string text;
    int exitRC = 0;
    // The pending copy the application answers, held until the callback
    // returned even when an answer lets go of it meanwhile.
    std::shared_ptr<ConnectPromptInfo> prompt;
    // The copy delivered before it, kept alive until the callback returned.
    std::shared_ptr<ConnectPromptInfo> previousPrompt;
    std::unique_ptr<VPNStats> stats;
    std::list<std::string> certErrors;
    bool allowImport = false;
};

EventMgr::EventMgr(ClientHub& hub, ApplicationCallbacks& application)
    : m_hub(hub), m_application(application), m_EventMgrLock(500), m_ShutdownLock(500), m_AttachedLock(500)
{
}

EventMgr::~EventMgr() = default;

// ---- producer rule

void EventMgr::beforeStore()
{
    if (!isAnythingWaiting()) {
        mb_SendEventAvailNotice = true;
    }
}

bool EventMgr::takeOwedNotice()
{
    if (mb_SendEventAvailNotice && !isShutdown() && isAttached()) {
        // Cleared here: in the non-event model the notice delivers at once,
        // and a callback that stores again owes a notice of its own.
        mb_SendEventAvailNotice = false;
        return true;
    }
    return false;
}

namespace {
// The manager whose notices this thread holds (NoticeHold), and whether a
// store owed one meanwhile.
thread_local EventMgr* t_noticeHolder = nullptr;
thread_local bool t_noticeOwed = false;
// The state read this thread shows (StateAsRead), if any.
thread_local const EventMgr::StateAsRead* t_asRead = nullptr;
}  // namespace

void EventMgr::stateHandlingBegins() { ++mu_stateSerial; }

EventMgr::StateAsRead::StateAsRead(EventMgr& mgr)
    : m_mgr(mgr), m_stateSerial(mgr.mu_stateSerial.load()), m_saved(t_asRead)
{
    t_asRead = this;
}

EventMgr::StateAsRead::~StateAsRead() { t_asRead = m_saved; }

EventMgr::StateAsRead::Aside::Aside() : m_saved(t_asRead) { t_asRead = nullptr; }

EventMgr::StateAsRead::Aside::~Aside() { t_asRead = m_saved; }

bool EventMgr::isOutdatedAsRead() const
{
    // A state whose handling began after the state was read stores after
    // this hold of the event lock, or has counted itself before it.
    const bool outdated =
        t_asRead != nullptr && &t_asRead->m_mgr == this && t_asRead->m_stateSerial != mu_stateSerial.load();
    if (outdated) {
        CAPPLOG_DEBUG(DBG_Informational, "A newer state came while a state read before it was shown; what is left of that showing is dropped");
    }
    return outdated;
}

void EventMgr::raiseEventAvailable()
{
    const StateAsRead::Aside application;
    m_application.EventAvailable();
}

EventMgr::NoticeHold::NoticeHold(EventMgr& mgr)
    : m_mgr(mgr), m_savedHolder(t_noticeHolder), m_savedOwed(t_noticeOwed)
{
    t_noticeHolder = &mgr;
    t_noticeOwed = false;
}

EventMgr::NoticeHold::~NoticeHold()
{
    const bool owed = t_noticeOwed;
    t_noticeHolder = m_savedHolder;
    t_noticeOwed = m_savedOwed;
    if (!owed) {
        return;
    }
    if (m_savedHolder == &m_mgr) {
        t_noticeOwed = true;
        return;
    }
    if (!m_mgr.isShutdown()) {
        m_mgr.raiseEventAvailable();
    }
}

template <class Store>
void EventMgr::store(Store&& storeEvent)
{
    bool owed = false;
    {
        CAutoLock guard(m_EventMgrLock);
        beforeStore();
        storeEvent();
        owed = takeOwedNotice();
    }
    if (!owed) {
        return;
    }
    // Raised without the event lock: in the non-event model the application's
    // EventAvailable delivers on this thread. A producer holding a lock of its
    // own has it raised once that is let go.
    if (t_noticeHolder == this) {
        t_noticeOwed = true;
        return;
    }
    raiseEventAvailable();
}

bool EventMgr::isAnythingWaiting() const
{
    return !mo_QueuedMessages.empty() || !mo_QueuedWMHint.empty() || !mo_QueuedState.empty() ||
           !mo_QueuedRequestEnds.empty() || mb_VPNStatsAvailable || mb_ServiceReady || !ms_ExitNotice.empty() ||
           mb_ActiveHostAvailable || mb_ConnectPromptAvailable || mb_BannerAvailable ||
           mb_PreConnectReminderAvailable || m_bCertBlockedErrorAvailable || m_bCertWarningAvailable;
}

bool EventMgr::isSlotSet(Slot slot) const
{
    switch (slot) {
    case SLOT_EXIT_NOTICE:
        return !ms_ExitNotice.empty();
    case SLOT_PROMPT:
        return mb_ConnectPromptAvailable;
    case SLOT_SERVICE_READY:
        return mb_ServiceReady;
    case SLOT_STATS:
        return mb_VPNStatsAvailable;
    case SLOT_ACTIVE_HOST:
        return mb_ActiveHostAvailable;
    case SLOT_BANNER:
        return mb_BannerAvailable;
    case SLOT_REMINDER:
        return mb_PreConnectReminderAvailable;
    case SLOT_CERT_WARNING:
        return m_bCertWarningAvailable;
    case SLOT_CERT_BLOCKED:
        return m_bCertBlockedErrorAvailable;
    case SLOT_COUNT:
        break;
    }
    return false;
}

void EventMgr::enqueue(std::list<std::unique_ptr<EventInst>>& queue, std::unique_ptr<EventInst> event)
{
    event->setSequence(mu_nextSequence++);
    queue.push_back(std::move(event));
}

void EventMgr::numberSlot(Slot slot)
{
    // A value that replaces one not yet delivered keeps that one's place
    // when a request's end waits behind it: the statistics a request asked
    // for are not overtaken by its end because newer ones came meanwhile.
    if (isSlotSet(slot) && isEndWaitingBehind(mu_slotSequence[slot])) {
        return;
    }
    mu_slotSequence[slot] = mu_nextSequence++;
}

void EventMgr::holdBehind(const ConnectPromptInfo& connectPrompt)
{
    // Behind the end the slot's own rule holds: the newest set only.
    mo_PromptsBehind.clear();
    mo_PromptsBehind.push_back({std::make_unique<ConnectPromptInfo>(connectPrompt), mu_nextSequence++});
}

bool EventMgr::isEndWaitingBehind(uint64_t sequence) const
{
    return !mo_QueuedRequestEnds.empty() && mo_QueuedRequestEnds.back()->sequence() > sequence;
}

bool EventMgr::isRequestEndDue() const
{
    if (mo_QueuedRequestEnds.empty()) {
        return false;
    }
    const uint64_t end = mo_QueuedRequestEnds.front()->sequence();
    // Each queue is in store order: its head holds its smallest number.
    for (const auto* queue : {&mo_QueuedMessages, &mo_QueuedWMHint, &mo_QueuedState}) {
        if (!queue->empty() && queue->front()->sequence() < end) {
            return false;
        }
    }
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        if (isSlotSet(static_cast<Slot>(slot)) && mu_slotSequence[slot] < end) {
            return false;
        }
    }
    return true;
}

bool EventMgr::isEventAvailable()
{
    CAutoLock guard(m_EventMgrLock);
    return isAnythingWaiting();
}

bool EventMgr::isSingleLogoutPending() const
{
    const bool waiting =
        (mb_ConnectPromptAvailable && mo_ConnectPrompt != nullptr &&
         mo_ConnectPrompt->getConnectPromptType() == SINGLELOGOUT) ||
        std::any_of(mo_PromptsBehind.begin(), mo_PromptsBehind.end(), [](const PromptBehind& behind) {
            return behind.prompt->getConnectPromptType() == SINGLELOGOUT;
        });
    const bool answering =
        mp_pendingConnectPromptInfo != nullptr && mp_pendingConnectPromptInfo->getConnectPromptType() == SINGLELOGOUT;
    return waiting || answering;
}

// ---- producers

void EventMgr::addMessage(const std::string& notice, MessageType type, bool bSensitive)
{
    store([&] {
        if (!isOutdatedAsRead()) {
            enqueue(mo_QueuedMessages, std::make_unique<EventInst>(notice, type, bSensitive));
        }
    });
}

void EventMgr::addMessage(const MsgWithArg& notice, MessageType type, bool bSensitive)
{
    store([&] {
        if (!isOutdatedAsRead()) {
            enqueue(mo_QueuedMessages, std::make_unique<EventInst>(notice, type, bSensitive));
        }
    });
}

void EventMgr::setExitNotice(const std::string& exitNotice, int exitRC)
{
    store([&] {
        numberSlot(SLOT_EXIT_NOTICE);
        ms_ExitNotice = exitNotice;
        mi_ExitRC = exitRC;
    });
}

void EventMgr::setWMHint(WMHint hint, WMHintReason hintReason)
{
    store([&] {
        if (!isOutdatedAsRead()) {
            enqueue(mo_QueuedWMHint, std::make_unique<EventInst>(hint, hintReason));
        }
    });
}

long EventMgr::setConnectPromptInfo(const ConnectPromptInfo& connectPrompt)
{
    long status = 0;
    store([&] {
        if (isOutdatedAsRead()) {
            // Dropped: the newer state shows its own.
        } else if (isSingleLogoutPending()) {
            status = EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
        } else if (mb_ConnectPromptAvailable && isEndWaitingBehind(mu_slotSequence[SLOT_PROMPT])) {
            // The waiting set is what a request showed before its end (the
            // listing's form): a later set (the selection's status, say)
            // must not take its place, or the end would come with nothing
            // shown. It follows once that set is delivered.
            holdBehind(connectPrompt);
        } else {
            // A set that replaces the waiting one is newer than any held
            // behind it too.
            mo_PromptsBehind.clear();
            numberSlot(SLOT_PROMPT);
            mo_ConnectPrompt = std::make_unique<ConnectPromptInfo>(connectPrompt);
            mb_ConnectPromptAvailable = true;
        }
    });
    TestSeams::PausePoint("prompt-stored");
    return status;
}

long EventMgr::setState(VPNState state, VPNSubState subState, std::string stateString, bool forceUpdate)
{
    CAPPLOG_VERBOSE(CLC_VPN_STATE, CUST_LOG_LEVEL_1, "setState %i %i", static_cast<int>(state), static_cast<int>(subState));
    long status = 0;
    store([&] {
        if ((state == me_VPNState && subState == me_VPNSubState && !forceUpdate) || isOutdatedAsRead()) {
            // Nothing changed, or a newer state is out (or on its way).
        } else if (state == DISCONNECTED && isSingleLogoutPending()) {
            status = EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
        } else {
            mb_processConnectPromptBeforeState = (state == DISCONNECTED && mb_ConnectPromptAvailable);
            CAPPLOG_VERBOSE(CLC_VPN_STATE, CUST_LOG_LEVEL_1, "Commit setting state %i %i", static_cast<int>(state),
                            static_cast<int>(subState));
            me_VPNState = state;
            me_VPNSubState = subState;
            ms_VPNStateString = stateString;
            enqueue(mo_QueuedState, std::make_unique<EventInst>(state, subState, stateString));
        }
        SecureString<std::string>::Reset(stateString);
    });
    return status;
}

void EventMgr::notifyState()
{
    store([&] { enqueue(mo_QueuedState, std::make_unique<EventInst>(me_VPNState, me_VPNSubState, ms_VPNStateString)); });
}

void EventMgr::setRequestEnd(RequestKind kind, RequestOutcome outcome, const std::string& reason)
{
    store([&] { enqueue(mo_QueuedRequestEnds, std::make_unique<EventInst>(kind, outcome, reason)); });
}

void EventMgr::setStats(VPNStats* stats)
{
    store([&] {
        if (stats == nullptr) {
            mb_VPNStatsAvailable = false;
        } else {
            numberSlot(SLOT_STATS);
            mo_VPNStats = *stats;
            mb_VPNStatsAvailable = true;
        }
    });
}

void EventMgr::setServiceReady()
{
    store([&] {
        numberSlot(SLOT_SERVICE_READY);
        mb_ServiceReady = true;
    });
}

void EventMgr::setActiveHost(const std::string& activeHost)
{
    store([&] {
        numberSlot(SLOT_ACTIVE_HOST);
        ms_ActiveHost = activeHost;
        mb_ActiveHostAvailable = true;
    });
}

void EventMgr::setBanner(const std::string& banner)
{
    store([&] {
        numberSlot(SLOT_BANNER);
        ms_Banner = banner;
        mb_BannerAvailable = true;
    });
}

void EventMgr::setPreConnectReminder(const std::string& rtstrPreConnectReminder)
{
    store([&] {
        numberSlot(SLOT_REMINDER);
        mtstr_PreConnectReminder = rtstrPreConnectReminder;
        mb_PreConnectReminderAvailable = true;
    });
}

void EventMgr::setCertBlocked(const std::string& tstrUntrustedServer)
{
    store([&] {
        numberSlot(SLOT_CERT_BLOCKED);
        m_tstrUntrustedServer = tstrUntrustedServer;
        m_bCertBlockedErrorAvailable = true;
    });
}

void EventMgr::setCertWarning(const std::string& rtstrUntrustedServer, const std::list<std::string>& rltstrCertErrors,
                              bool bAllowImport)
{
    store([&] {
        numberSlot(SLOT_CERT_WARNING);
        m_tstrUntrustedServer = rtstrUntrustedServer;
        m_ltstrCertErrors = rltstrCertErrors;
        m_bAllowImport = bAllowImport;
        m_bCertWarningAvailable = true;
    });
}

// ---- consumer

std::unique_ptr<EventInst> EventMgr::getNextEventInstance(std::list<std::unique_ptr<EventInst>>& queue)
{
    CAutoLock guard(m_EventMgrLock);
    if (queue.empty()) {
        return nullptr;
    }
    std::unique_ptr<EventInst> event = std::move(queue.front());
    queue.pop_front();
    return event;
}

EventMgr::Take EventMgr::takeNextEvent(Delivery& delivery, bool bConnectActiveKnown, bool bConnectActive)
{
    if (!isAnythingWaiting() || isShutdown() || !isAttached()) {
        return Take::NOTHING;
    }
    // Nothing stored after a waiting request end goes before it.
    const uint64_t limit = mo_QueuedRequestEnds.empty() ? UINT64_MAX : mo_QueuedRequestEnds.front()->sequence();
    auto headBefore = [limit](const std::list<std::unique_ptr<EventInst>>& queue) {
        return !queue.empty() && queue.front()->sequence() < limit;
    };
    auto slotBefore = [this, limit](Slot slot) { return isSlotSet(slot) && mu_slotSequence[slot] < limit; };
    if (isRequestEndDue()) {
        delivery.kind = Delivery::REQUEST_END;
        delivery.event = getNextEventInstance(mo_QueuedRequestEnds);
    } else if (slotBefore(SLOT_EXIT_NOTICE)) {
        delivery.kind = Delivery::EXIT_NOTICE;
        delivery.text.swap(ms_ExitNotice);
        delivery.exitRC = mi_ExitRC;
    } else if (headBefore(mo_QueuedWMHint)) {
        delivery.kind = Delivery::WM_HINT;
        delivery.event = getNextEventInstance(mo_QueuedWMHint);
    } else if (headBefore(mo_QueuedState) && !(slotBefore(SLOT_PROMPT) && mb_processConnectPromptBeforeState)) {
        delivery.event = getNextEventInstance(mo_QueuedState);
        delivery.kind = Delivery::STATE;
    } else if (headBefore(mo_QueuedMessages)) {
        delivery.kind = Delivery::NOTICE;
        delivery.event = getNextEventInstance(mo_QueuedMessages);
    } else if (slotBefore(SLOT_PROMPT)) {
        if (!bConnectActiveKnown) {
            return Take::ASK_CONNECT_ACTIVE;
        }
        delivery.kind = Delivery::PROMPT;
        delivery.previousPrompt = std::move(mp_pendingConnectPromptInfo);
        mp_pendingConnectPromptInfo = std::make_shared<ConnectPromptInfo>(*mo_ConnectPrompt);
        if (!mo_PromptsBehind.empty()) {
            // The first set held behind takes the slot with its own number;
            // a Disconnected state that waited for the slot waits for it
            // too, as it would have had it replaced the one delivered now.
            mo_ConnectPrompt = std::move(mo_PromptsBehind.front().prompt);
            mu_slotSequence[SLOT_PROMPT] = mo_PromptsBehind.front().sequence;
            mo_PromptsBehind.pop_front();
        } else {
            mb_ConnectPromptAvailable = false;
            mb_processConnectPromptBeforeState = false;
        }
        if (bConnectActive) {
            mp_pendingConnectPromptInfo->setSubmitButtonState(DISABLED);
        }
        delivery.prompt = mp_pendingConnectPromptInfo;
    } else if (slotBefore(SLOT_SERVICE_READY)) {
        mb_ServiceReady = false;
        delivery.kind = Delivery::SERVICE_READY;
    } else if (slotBefore(SLOT_STATS)) {
        mb_VPNStatsAvailable = false;
        delivery.kind = Delivery::STATS;
        delivery.stats = std::make_unique<VPNStats>(mo_VPNStats);
    } else if (slotBefore(SLOT_ACTIVE_HOST)) {
        mb_ActiveHostAvailable = false;
        delivery.kind = Delivery::ACTIVE_HOST;
        delivery.text = ms_ActiveHost;
    } else if (slotBefore(SLOT_BANNER)) {
        mb_BannerAvailable = false;
        delivery.kind = Delivery::BANNER;
        delivery.text = ms_Banner;
    } else if (slotBefore(SLOT_REMINDER)) {
        mb_PreConnectReminderAvailable = false;
        delivery.kind = Delivery::REMINDER;
        delivery.text = mtstr_PreConnectReminder;
    } else if (slotBefore(SLOT_CERT_WARNING)) {
        m_bCertWarningAvailable = false;
        delivery.kind = Delivery::CERT_WARNING;
        delivery.text.swap(m_tstrUntrustedServer);
        delivery.certErrors.swap(m_ltstrCertErrors);
        delivery.allowImport = m_bAllowImport;
        m_tstrUntrustedServer.clear();
        m_ltstrCertErrors.clear();
        m_vServerCertDER.clear();
    } else if (slotBefore(SLOT_CERT_BLOCKED)) {
        m_bCertBlockedErrorAvailable = false;
        delivery.kind = Delivery::CERT_BLOCKED;
        delivery.text.swap(m_tstrUntrustedServer);
        m_tstrUntrustedServer.clear();
    } else {
        return Take::NOTHING;
    }
    return Take::TAKEN;
}

void EventMgr::deliver(Delivery& delivery)
{
    switch (delivery.kind) {
    case Delivery::EXIT_NOTICE:
        m_application.ExitNoticeCB(delivery.text, delivery.exitRC);
        break;
    case Delivery::WM_HINT:
        m_application.WMHintCB(delivery.event->getWMHint(), delivery.event->getWMHintReason());
        break;
    case Delivery::STATE:
        CAPPLOG_VERBOSE(CLC_VPN_STATE, CUST_LOG_LEVEL_1, "Invoking StateCB state=%i substate=%i",
                        static_cast<int>(delivery.event->getVPNState()),
                        static_cast<int>(delivery.event->getVPNSubState()));
        m_application.StateCB(delivery.event->getVPNState(), delivery.event->getVPNSubState(),
                              delivery.event->getText());
        CAPPLOG_VERBOSE(CLC_VPN_STATE, CUST_LOG_LEVEL_1, "Invoked StateCB");
        break;
    case Delivery::REQUEST_END:
        CAPPLOG_DEBUG(DBG_Informational, "Invoking RequestEndCB %s %s", RequestKindName(delivery.event->getRequestKind()),
                      RequestOutcomeName(delivery.event->getRequestOutcome()));
        m_application.RequestEndCB(delivery.event->getRequestKind(), delivery.event->getRequestOutcome(),
                                   delivery.event->getText());
        break;
    case Delivery::NOTICE:
        m_application.NoticeCB(delivery.event->getText(), delivery.event->getMessageType(),
                               delivery.event->IsSensitive());
        break;
    case Delivery::PROMPT:
        m_application.UserPromptCB(*delivery.prompt);
        break;
    case Delivery::SERVICE_READY:
        m_application.ServiceReadyCB();
        break;
    case Delivery::STATS:
        m_application.StatsCB(*delivery.stats);
        break;
    case Delivery::ACTIVE_HOST:
        m_application.deliverWebLaunchHostCB(delivery.text);
        break;
    case Delivery::BANNER:
        m_application.BannerCB(delivery.text);
        break;
    case Delivery::REMINDER:
        m_application.PreConnectReminderCB(delivery.text);
        break;
    case Delivery::CERT_WARNING:
        m_application.CertWarningCB(delivery.text, delivery.certErrors, delivery.allowImport);
        break;
    case Delivery::CERT_BLOCKED:
        m_application.CertBlockedCB(delivery.text);
        break;
    case Delivery::NOTHING:
        break;
    }
}

void EventMgr::ProcessEvents()
{
    {
        CAutoLock guard(m_EventMgrLock);
        if (mb_Delivering) {
            // The running pass looks again after every callback and delivers
            // what was stored meanwhile, this call's events included.
            return;
        }
        mb_Delivering = true;
    }
    // Ends the pass also when a callback throws, so later calls deliver.
    struct PassEnd {
        EventMgr& mgr;
        bool ended = false;
        ~PassEnd()
        {
            if (!ended) {
                CAutoLock guard(mgr.m_EventMgrLock);
                mgr.mb_Delivering = false;
            }
        }
    } pass{*this};

    bool connectActiveKnown = false;
    bool connectActive = false;
    for (;;) {
        Delivery delivery;
        Take taken = Take::NOTHING;
        {
            CAutoLock guard(m_EventMgrLock);
            taken = takeNextEvent(delivery, connectActiveKnown, connectActive);
            if (taken == Take::NOTHING) {
                // Under the same hold as the finding that nothing waits: a
                // store after it finds no pass and delivers for itself.
                mb_Delivering = false;
                pass.ended = true;
                return;
            }
        }
        if (taken == Take::ASK_CONNECT_ACTIVE) {
            // The core answers under the connection manager's lock, which
            // its thread holds while storing: asked without the event lock.
            connectActive = m_hub.isConnectRequestActive();
            connectActiveKnown = true;
            continue;
        }
        connectActiveKnown = false;
        deliver(delivery);
    }
}

VPNState EventMgr::getState()
{
    CAutoLock guard(m_EventMgrLock);
    return me_VPNState;
}

bool EventMgr::isStateWaiting()
{
    CAutoLock guard(m_EventMgrLock);
    return !mo_QueuedState.empty();
}

ConnectPromptInfo* EventMgr::getPendingConnectPromptInfo()
{
    CAutoLock guard(m_EventMgrLock);
    return mp_pendingConnectPromptInfo.get();
}

std::unique_ptr<ConnectPromptInfo> EventMgr::copyPendingConnectPromptInfo(
    const std::function<bool(const ConnectPromptInfo&)>& release)
{
    CAutoLock guard(m_EventMgrLock);
    if (mp_pendingConnectPromptInfo == nullptr) {
        return nullptr;
    }
    auto copy = std::make_unique<ConnectPromptInfo>(*mp_pendingConnectPromptInfo);
    if (release && release(*mp_pendingConnectPromptInfo)) {
        mp_pendingConnectPromptInfo.reset();
    }
    return copy;
}

void EventMgr::clearPendingConnectPromptInfo()
{
    CAutoLock guard(m_EventMgrLock);
    mp_pendingConnectPromptInfo.reset();
}

void EventMgr::setShutdown()
{
    {
        CAutoLock guard(m_ShutdownLock);
        mb_Shutdown = true;
    }
    unSetAttached();
}

bool EventMgr::isShutdown()
{
    CAutoLock guard(m_ShutdownLock);
    return mb_Shutdown;
}

bool EventMgr::isAttached()
{
    CAutoLock guard(m_AttachedLock);
    return mb_Attached;
}

void EventMgr::unSetAttached()
{
    CAutoLock guard(m_AttachedLock);
    mb_Attached = false;
}

void EventMgr::setAttached()
{
    bool owed = false;
    {
        // The owed flag is the producers' field: read and cleared under their
        // lock, taken before the attached lock as the producers do.
        CAutoLock eventGuard(m_EventMgrLock);
        CAutoLock guard(m_AttachedLock);
        mb_Attached = true;
        owed = mb_SendEventAvailNotice;
        mb_SendEventAvailNotice = false;
    }
    if (owed && !isShutdown()) {
        raiseEventAvailable();
    }
}

void EventMgr::disableThreadLocking()
{
    // The non-event model delivers on whichever thread stores, and the IPC
    // thread and the application still store at the same time: the lock
    // stays on, and one delivering pass at a time keeps callbacks apart.
    CAutoLock guard(m_EventMgrLock);
    mb_ThreadLocking = false;
    CAPPLOG_DEBUG(DBG_Informational, "Event delivery on the storing thread; the event lock stays on");
}

bool EventMgr::isThreadLockingEnabled()
{
    return true;
}
