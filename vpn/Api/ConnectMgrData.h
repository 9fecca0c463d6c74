#pragma once
// The connection manager's fields, behind its d-pointer: only the manager's
// own files and its friends see them, so a change here recompiles those
// alone. Declaration order is destruction order, kept from when these were
// members of the manager itself.
//
// Threads: what other threads read or write is atomic, or guarded by
// m_ConnectLock (request flags, host and group strings, event list, IPC
// queue, the wake-up, cancel-wait and user-response events, the hand-over
// values); m_ConnectStartLock guards only the thread-started event,
// m_TunnelIntiationCompletionLock only the tunnel-completion event. The rest
// is the manager's thread's.
//
// Locks, always taken in this order and never the other way round: the
// client core's own, then m_ConnectLock (which also guards the aggregate
// authentication in-use flag), then the sequence's last-type lock and the
// posture library's lock. The start and tunnel-completion locks are never
// held with another; the exchange's pointer lock is taken last, with
// nothing taken inside it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Api/AgentIfc.h"
#include "Api/AttemptPhase.h"
#include "Api/ConnectMgr.h"
#include "Api/OwnedIpcMessage.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Base/CManualLock.h"
#include "Common/Event/SignalledFlag.h"

class AgentAuthResponder;
class ApplicationRequest;
class CExecutionContext;
class CPublicProxies;
class ClientCertChoice;
class DownloaderHandoff;
class SDIMgr;
class SslConnectSequence;
class SsoBrowserLogin;

struct ConnectMgr::Data {
    Data();

    std::unique_ptr<ConnectIfc> mo_ConnectIfc;
    // Guards the exchange's pointer against the posture library's callback,
    // which reads its poll flag from the library's thread. Taken with no
    // other lock inside it: a library free that joins its thread may run
    // under any of the others.
    std::mutex m_ConnectIfcPointerLock;
    std::unique_ptr<SDIMgr> mo_SDIMgr;
    // A share of the process's one proxy list: let go through
    // releaseInstance, never deleted here.
    CPublicProxies* m_pPublicProxies = nullptr;

    // ---- the request: its host and group, its flags
    std::string ms_ConnectRequestHost;
    std::string ms_ConnectRequestGroup;
    std::string ms_AggAuthCachedConnectRequestGroup;
    std::string ms_ConnectRequestHostFqdn;
    std::string ms_ConnectFailHost;
    std::string ms_ConnectCurrentHost;
    std::list<std::string> msl_BackupHostList;
    LabelStringMap msm_AuthTranslationMap;
    bool mb_ConnectionUsingSmartcard = false;
    bool mb_ConnectRequestActive = false;
    bool mb_ConnectRequestFailed = false;
    bool mb_ConnectViaAgent = false;
    eNotifyAgentConnectFailType me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_NONE;
    std::atomic<bool> mb_InitialHostContact{true};  // cleared by a group change from the client core
    bool mb_AuthCancelled = false;
    // Set with mb_AuthCancelled: the gateway exchange going on when the
    // cancel came is ended at once (its transfer waits on the flag's
    // descriptor). Cleared once the connect sequence or the cancel's own
    // handling has taken over, so that their logout is sent.
    SignalledFlag mb_AbandonExchange;
    // A teardown's bounded logout runs: no later cancel abandons it.
    bool mb_TeardownLogoutRuns = false;
    // While the cancel's logout runs: the monotonic time (ms) after which
    // its exchange is given up as well; 0 outside it.
    std::atomic<uint64_t> m_LogoutDeadlineMs{0};
    // A teardown told the agent to drop the attempt's tunnel (or found it
    // told): the monotonic time (ms) until which the request's end waits for
    // the agent's answer; 0 when none is due. The owner's only.
    uint64_t m_DisconnectAnswerDeadlineMs = 0;
    // A CEID_CANCEL_AUTH is queued or being handled. Its own lock, taken
    // with no other held.
    std::mutex m_CancelPostedLock;
    std::condition_variable m_CancelHandled;
    bool mb_CancelPosted = false;
    // Written by the client core while the manager's thread may read it.
    std::atomic<bool> m_bQuarantinedReconnect{false};
    // The application's request the attempt carries, from the connect that
    // made it to the end step that ends it; a request started over keeps
    // it. Once no attempt runs and nothing is queued, the loop lets go of
    // it: one no path ended reports the gap then (ApplicationRequest.h).
    std::shared_ptr<ApplicationRequest> m_request;
    // The attempt's phase, written by its owner only (ConnectMgrOwner.cpp).
    std::atomic<AttemptPhase> m_Phase{AttemptPhase::Idle};
    // Counts the requests accepted: a step that began under one request
    // leaves the flag of a later one alone.
    std::atomic<uint64_t> m_RequestSerial{0};
    // The agent's count of Connected reports when the start parameters went
    // out (AgentIfc::connectedReports); unset until a start is sent.
    std::atomic<uint64_t> m_ConnectedMark{0};
    std::atomic<bool> mb_StartMarked{false};
    // The direct model's owner: the thread whose attempt step runs, how
    // deep, and what other threads handed to it. Its own lock, taken with
    // no other held.
    std::mutex m_OwnerLock;
    std::thread::id m_OwnerThread;
    unsigned m_OwnerDepth = 0;
    std::deque<std::function<void()>> m_OwnerWork;
    // Notified (under m_OwnerLock) when the last owner step is over.
    std::condition_variable m_OwnerIdle;
    // The event model's owner: the manager's thread while its loop runs
    // (under m_OwnerLock).
    std::thread::id m_LoopThread;
    // Teardown steps reached off the owner (onOwner).
    std::atomic<unsigned> m_OffOwnerSteps{0};
    // The request's carrier for a management-tunnel restart (restartIfAsked).
    std::shared_ptr<ApplicationRequest> m_restartRequest;
    // The cancel ends an attempt whose group list was shown: no logout, as
    // the gateway granted no session.
    bool mb_CancelWithoutLogout = false;
    // The agent went away or announced its end during the attempt: its
    // teardown sends the agent no disconnect, and its end notice only while
    // the agent still reads (mb_AgentReads).
    bool mb_AgentEnding = false;
    bool mb_AgentReads = true;
    // The cancel posted is a disconnect's: its handling ends an attempt
    // only when the phase shows one in progress.
    bool mb_CancelOnlyAnAttempt = false;
    uint64_t m_CancelSerial = 0;  // m_RequestSerial when it was asked
    // The agent heard the end of the current attempt (its one pre-tunnel end
    // notice, a failure or a cancel): nothing says it again. A new attempt
    // (Contacting) starts without it.
    std::atomic<bool> mb_AgentHeardTheEnd{false};
    // The gateway answered the current attempt, and no logout has gone out
    // for it since: a session being authenticated may be open there, to be
    // logged out even when the exchange it was opened on is gone.
    std::atomic<bool> mb_GatewaySessionOpen{false};
    // The gateway ("https://host:port") that answered last; written before
    // the flag above is set, read once it is (both on the attempt's owner).
    std::string ms_GatewaySessionOrigin;

    // ---- the thread's events and their locks
    std::unique_ptr<CCEvent> mop_apiEventMgr;
    std::unique_ptr<CCEvent> mop_CancelWaitEvent;
    std::unique_ptr<CCEvent> mop_UserResponseEvent;
    std::unique_ptr<CCEvent> mop_TunnelInitiationCompletionEvent;
    std::unique_ptr<CCEvent> mop_ConnectMgrThreadStarted;
    time_t m_ConnectFailTime = 0;
    CManualLock m_ConnectLock{500};
    CManualLock m_ConnectStartLock{500};
    CManualLock m_TunnelIntiationCompletionLock{500};
    std::deque<OwnedIpcMessage> m_pIpcMessageQueue;  // copies
    // Handed over by the client core's threads under m_ConnectLock, taken by
    // the manager's thread: the latest proxy credentials, and the IPsec
    // group changes, one per CEID_CHANGE_TUNNEL_GROUP posted for them, each
    // with the slot its caller waits on for the status of the send.
    std::shared_ptr<ProxyIfc> mo_HandedOverProxy;
    struct IpsecGroupChange {
        std::string group;
        std::shared_ptr<std::promise<long>> sent;
    };
    std::deque<IpsecGroupChange> m_IpsecGroupChanges;

    // ---- the side concerns, each holding its own state: guarded by a lock
    // of its own or used on the manager's thread only, as each class says
    std::unique_ptr<AgentAuthResponder> mo_AgentAuth;
    std::unique_ptr<SsoBrowserLogin> mo_Sso;
    std::unique_ptr<ClientCertChoice> mo_CertChoice;

    // ---- the attempt
    bool m_bHasGroupURL = false;
    // The last form named "get" as its method itself; a GET left over from
    // a redirect or an earlier request is not the form's asking.
    bool mb_FormAsksForGet = false;
    // The answer being sent went by POST although the method was GET; the
    // method is GET again once it is out.
    bool mb_AnswersMovedToPost = false;
    bool m_bUsePrimaryHostAddr = true;
    std::unique_ptr<CTimer> m_authIdleTimer;
    std::string ms_defaultProfileName;
    bool mb_RestartRequest = false;  // by connectIkev2, for restartIfAsked
    std::list<ConnectEventId> m_ConnectEventList;
    // Read by the client core's threads (Disconnect) while the manager's
    // thread changes them.
    std::atomic<CONNECTION_TYPE> m_eConnectionType{CONNTYPE_UNKNOWN};
    std::atomic<IPSEC_STATE> m_eIPsecState{IPSEC_STATE_UNKNOWN};
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE m_notifyAgentConnectResponse;
    CInstanceSmartPtr<CExecutionContext> m_ispExecutionContext;
    // Raised by CEID_EXIT or a failed start; read by the loop.
    std::atomic<bool> mb_ExitRequested{false};
    // The SSL connect sequence and the state of its exchanges.
    std::unique_ptr<SslConnectSequence> mo_SslSequence;
    std::unique_ptr<DownloaderHandoff> mo_Downloader;
};
