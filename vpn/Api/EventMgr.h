#pragma once
// Carries every report of the library to the application. Library threads
// and the application's own calls store events; the application's thread
// takes them out in ProcessEvents, one callback each, in a fixed priority
// order. Notices, window hints, states and the ends of the application's
// requests queue; every other kind has one slot that keeps only the latest
// value. The first event stored after an idle period raises EventAvailable
// on the application's object.
//
// A request's end is delivered after everything stored before it, whatever
// the priority order says of their kinds (a notice stored before the end
// comes before it, though notices otherwise wait for the states): every
// store takes the next number of one count, and an end waits until nothing
// with a smaller number is left. So nothing stored after an end may take
// the place of what waits before it: a slot's newer value keeps the older
// one's place, and a prompt set waits behind the one before the end, which
// is what the request showed (a group list, say).
//
// Locks: m_EventMgrLock (recursive) guards the queues, slots and flags. It
// is never held while the application's code runs: a callback or an
// EventAvailable may take the core's or the connection manager's locks,
// which their own threads hold while they store events, so holding it there
// would order those locks both ways. ProcessEvents takes one event out under
// the lock, delivers it after letting go, and looks again; one pass delivers
// at a time (mb_Delivering), and a call that finds a pass running leaves the
// new events to it, so callbacks never overlap and keep the priority order.
// The shutdown and attached flags have a lock each, taken only for a single
// access. The event lock stays on in both delivery models: a library thread
// and the application may store at the same time whichever model is in use.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Api/ClientIfcTypes.h"
#include "Api/EventInst.h"
#include "Api/VPNStats.h"
#include "Common/Base/CManualLock.h"
#include "StatusCode.h"
#include "errors/EVENTMGRErrors.h"

class ApplicationCallbacks;
class ClientHub;
class ConnectPromptInfo;
class MsgWithArg;

class EventMgr {
public:
    // hub answers whether a connect request is under way; application
    // receives the callbacks.
    EventMgr(ClientHub& hub, ApplicationCallbacks& application);
    virtual ~EventMgr();

    EventMgr(const EventMgr&) = delete;
    EventMgr& operator=(const EventMgr&) = delete;

    // ---- producers (any thread)
    void addMessage(const std::string& notice, MessageType type, bool bSensitive);
    void addMessage(const MsgWithArg& notice, MessageType type, bool bSensitive);
    void setExitNotice(const std::string& exitNotice, int exitRC);
    void setWMHint(WMHint hint, WMHintReason hintReason);
    // EVENTMGR_ERROR_SSO_LOGOUT_PENDING while a single-logout prompt waits or
    // is being answered.
    long setConnectPromptInfo(const ConnectPromptInfo& connectPrompt);
    long setState(VPNState state, VPNSubState subState, std::string stateString, bool forceUpdate);
    void notifyState();
    // The end of an application's request, delivered after every event
    // stored before it.
    void setRequestEnd(RequestKind kind, RequestOutcome outcome, const std::string& reason);
    // Null withdraws a waiting statistics event.
    void setStats(VPNStats* stats);
    void setServiceReady();
    void setActiveHost(const std::string& activeHost);
    void setBanner(const std::string& banner);
    void setPreConnectReminder(const std::string& rtstrPreConnectReminder);
    void setCertBlocked(const std::string& tstrUntrustedServer);
    void setCertWarning(const std::string& rtstrUntrustedServer, const std::list<std::string>& rltstrCertErrors,
                        bool bAllowImport);

    // Keeps the EventAvailable a store on this thread owes the application
    // until the hold ends, when it is raised (once, however many stores owed
    // it). In the non-event model EventAvailable delivers at once, on the
    // storing thread, and the application's callback may answer a prompt or
    // connect inside it and so carry an attempt through its waits: a
    // producer that stores while holding a lock of its own takes a hold
    // first, so the callbacks run once that lock is let go. A hold inside a
    // hold of the same manager hands its notice to the outer one.
    //
    //   EventMgr::NoticeHold hold(eventMgr);   // before the lock
    //   CAutoLock guard(m_lock);
    //   eventMgr.setConnectPromptInfo(prompt);
    class NoticeHold {
    public:
        explicit NoticeHold(EventMgr& mgr);
        ~NoticeHold();
        NoticeHold(const NoticeHold&) = delete;
        NoticeHold& operator=(const NoticeHold&) = delete;

    private:
        EventMgr& m_mgr;
        EventMgr* m_savedHolder;
        bool m_savedOwed;
    };

    // A state's handling begins: the agent's report or one the library
    // makes itself. A refresh that read the state before it is out of date.
    void stateHandlingBegins();

    // What this thread stores to show a state it read itself: a refresh of
    // the current state after a network or preference change, on whichever
    // thread asked for it, or the disconnect's own Disconnecting, chosen from
    // the state read before the agent was told. Its state, notices, window
    // hints and prompt sets are the scope's. The state is read after this is
    // made; when another state's handling begins after that (the IPC thread
    // handling the agent's next report), what was read is out of date, and
    // from then on the scope's stores are dropped, judged under the event
    // lock, so nothing of it comes after what the newer state shows. An
    // application callback raised on this thread meanwhile, and whatever the
    // scope's thread does that is not the showing (a clean-up the state
    // runs), store as themselves (Aside).
    //
    //   EventMgr::StateAsRead asRead(eventMgr);   // before the state is read
    //   const VPNState state = getCurrentState();
    class StateAsRead {
    public:
        explicit StateAsRead(EventMgr& mgr);
        ~StateAsRead();
        StateAsRead(const StateAsRead&) = delete;
        StateAsRead& operator=(const StateAsRead&) = delete;

        // Stores made while one is in scope are not the showing's.
        class Aside {
        public:
            Aside();
            ~Aside();
            Aside(const Aside&) = delete;
            Aside& operator=(const Aside&) = delete;

        private:
            const StateAsRead* m_saved;
        };

    private:
        friend class EventMgr;
        EventMgr& m_mgr;
        const uint64_t m_stateSerial;
        const StateAsRead* m_saved;
    };

    // ---- consumer and control
    void ProcessEvents();
    bool isEventAvailable();
    VPNState getState();
    // A state event waits for delivery (it carries the last committed state).
    bool isStateWaiting();
    // The delivered prompt set awaiting its answer, or null. Only for the
    // thread that delivers and answers: another thread's delivery or answer
    // may replace it at any time.
    ConnectPromptInfo* getPendingConnectPromptInfo();
    // A copy of the delivered prompt set awaiting its answer, or null, taken
    // under the event lock, so that a delivery or an answer on another
    // thread cannot replace the set while it is copied. When release is
    // given and answers true for the set, the manager lets go of it in the
    // same hold.
    std::unique_ptr<ConnectPromptInfo> copyPendingConnectPromptInfo(
        const std::function<bool(const ConnectPromptInfo&)>& release = {});
    void clearPendingConnectPromptInfo();
    void setShutdown();
    bool isShutdown();
    bool isAttached();
    void setAttached();
    // Kept for the non-event model's callers; the lock stays on (see above).
    void disableThreadLocking();
    bool isThreadLockingEnabled();

private:
    // One event taken out for delivery, owning copies of everything the
    // callback is handed, so producers may store again while it runs.
    struct Delivery;
    std::unique_ptr<EventInst> getNextEventInstance(std::list<std::unique_ptr<EventInst>>& queue);
    enum class Take { NOTHING, TAKEN, ASK_CONNECT_ACTIVE };
    // Under the event lock: takes the next event in priority order. A prompt
    // set is taken only once the caller has asked the core whether a connect
    // request is active (ASK_CONNECT_ACTIVE until then).
    Take takeNextEvent(Delivery& delivery, bool bConnectActiveKnown, bool bConnectActive);
    void deliver(Delivery& delivery);
    bool isSingleLogoutPending() const;
    // Under the event lock: this thread shows a state read before a newer
    // one's handling began (StateAsRead).
    bool isOutdatedAsRead() const;
    // Raises EventAvailable on this thread, with no StateAsRead in scope: the
    // application's code stores as itself.
    void raiseEventAvailable();
    bool isAnythingWaiting() const;
    // The slots whose stores are numbered, for the order of request ends.
    enum Slot {
        SLOT_EXIT_NOTICE,
        SLOT_PROMPT,
        SLOT_SERVICE_READY,
        SLOT_STATS,
        SLOT_ACTIVE_HOST,
        SLOT_BANNER,
        SLOT_REMINDER,
        SLOT_CERT_WARNING,
        SLOT_CERT_BLOCKED,
        SLOT_COUNT,
    };
    bool isSlotSet(Slot slot) const;
    // Numbers a store into a queue or a slot (under the event lock).
    void enqueue(std::list<std::unique_ptr<EventInst>>& queue, std::unique_ptr<EventInst> event);
    // Called before the slot's new value is stored.
    void numberSlot(Slot slot);
    // Holds a prompt set behind the waiting one.
    void holdBehind(const ConnectPromptInfo& connectPrompt);
    // Whether a request's end stored after the given number waits.
    bool isEndWaitingBehind(uint64_t sequence) const;
    // Whether the first request end waiting may go now: nothing stored
    // before it is left.
    bool isRequestEndDue() const;
    // Producer rule around one store, under the event lock: note an owed
    // EventAvailable before; after, take the owed notice when the manager is
    // attached and running. The caller raises it once the lock is let go.
    void beforeStore();
    bool takeOwedNotice();
    // Runs one store under the producer rule.
    template <class Store>
    void store(Store&& storeEvent);
    void unSetAttached();
    ClientHub& m_hub;
    ApplicationCallbacks& m_application;
    std::list<std::unique_ptr<EventInst>> mo_QueuedMessages;
    std::list<std::unique_ptr<EventInst>> mo_QueuedWMHint;
    std::list<std::unique_ptr<EventInst>> mo_QueuedState;
    std::list<std::unique_ptr<EventInst>> mo_QueuedRequestEnds;
    uint64_t mu_nextSequence = 1;
    // Counts the states whose handling began (stateHandlingBegins).
    std::atomic<uint64_t> mu_stateSerial{0};
    uint64_t mu_slotSequence[SLOT_COUNT] = {};
    std::string ms_ExitNotice;
    int mi_ExitRC = 0;
    // Shared with a delivery in progress: an answer given on another thread
    // while UserPromptCB runs lets go of the set without deleting it under
    // the callback.
    std::shared_ptr<ConnectPromptInfo> mp_pendingConnectPromptInfo;
    std::unique_ptr<ConnectPromptInfo> mo_ConnectPrompt;
    bool mb_ConnectPromptAvailable = false;
    // The set that may not replace the waiting one (see
    // setConnectPromptInfo), with its number: it takes the slot once that
    // one is delivered. At most one, and only while the slot waits.
    struct PromptBehind {
        std::unique_ptr<ConnectPromptInfo> prompt;
        uint64_t sequence;
    };
    std::list<PromptBehind> mo_PromptsBehind;
    bool mb_processConnectPromptBeforeState = false;
    VPNStats mo_VPNStats;
    bool mb_VPNStatsAvailable = false;
    bool mb_ServiceReady = false;
    std::string ms_ActiveHost;
    bool mb_ActiveHostAvailable = false;
    std::string ms_Banner;
    bool mb_BannerAvailable = false;
    std::string mtstr_PreConnectReminder;
    bool mb_PreConnectReminderAvailable = false;
    bool mb_SendEventAvailNotice = false;
    // A ProcessEvents pass is delivering (guarded by the event lock).
    bool mb_Delivering = false;
    CManualLock m_EventMgrLock;
    CManualLock m_ShutdownLock;
    CManualLock m_AttachedLock;
    bool mb_Shutdown = false;
    bool mb_Attached = false;
    VPNState me_VPNState = UNKNOWN;
    VPNSubState me_VPNSubState = VPNSS_NORMAL;
    std::string ms_VPNStateString = "Unknown";
    bool mb_ThreadLocking = true;
    std::string m_tstrUntrustedServer;
    std::list<std::string> m_ltstrCertErrors;
    std::vector<unsigned char> m_vServerCertDER;
    bool m_bCertBlockedErrorAvailable = false;
    bool m_bCertWarningAvailable = false;
    bool m_bAllowImport = false;
};
