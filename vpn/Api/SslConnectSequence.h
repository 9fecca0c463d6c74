#pragma once
// The SSL connect sequence of the connection manager, driven as a state
// machine: the connect-host notice to the agent, the request to the gateway,
// the reading of its reply, the answer going back, the banner of a granted
// session and the tunnel start. Each turn of the loop runs the step of one
// state, and that step names the next; the next state is cleared before
// every step, so a step that names none ends the run instead of spinning.
// A prompt shown to the user ends the run: the answer, posted to the
// manager's thread, starts the next one.
//
// Threads: the object and the conversation it keeps (connection data,
// aggregate-auth state, hidden fields, banner, local request, pending PIN)
// are used on the manager's thread only (in the direct model, the thread of
// the caller of the client core's entry points). Another thread must not
// touch them: it posts an event, or reads a copy its owner keeps under a
// lock of its own. Two reads stand under a lock: the last prompt type
// under lastTypeLock() (the client core and the agent's requests ask it),
// and the aggregate-auth in-use flag and the local request's type under
// the manager's m_ConnectLock (SequenceHost::connectLock), which the client
// core asks for.
//
// The sequence sees the manager only through the SequenceHost it is given
// and owns: the manager's operations and state it needs, by name.
//
//   sequence.StartAttempt();
//   if (!sequence.RunAttempt(host, true)) { /* report the failed attempt */ }
//   ...                                   // later, on the user's answer:
//   sequence.RunAnswer(answer, false);
//
// In the event model the banner of a granted session ends the run too: the
// run waits, kept here, and the user's answer resumes it
// (ResumeAtBannerAnswer) as the next event. A run whose entry returned
// before its outcome was known (an attempt's own reply, a poll's) reports
// its failure itself when it ends, as the entry's caller would have.
//
// What would start a run of its own while one is going (in the direct model
// a re-posted request or an answer is carried out at once) waits until the
// run has ended: a new request goes after it (AfterRun), an answer the
// application gives at once (inside its prompt callback) is the run's next
// step, taken once the callback has returned.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Api/ConnectIfcData.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/SequenceHost.h"
#include "Api/xml/AggAuth.h"
#include "Common/Base/CManualLock.h"

class ApplicationRequest;
class HostProfile;
class LocalRequest;
class XmlAggAuthMgr;
class XmlHierarchicalElement;

class SslConnectSequence {
public:
    explicit SslConnectSequence(std::unique_ptr<SequenceHost> host);
    SslConnectSequence(const SslConnectSequence&) = delete;
    SslConnectSequence& operator=(const SslConnectSequence&) = delete;

    // A new attempt: its exchange count and its "hello" answer start over.
    void StartAttempt();
    // The exchanges of an attempt, from its first request to a prompt, a
    // started tunnel or a failure. False when the attempt failed and the
    // caller still has to report it.
    bool RunAttempt(const std::string& host, bool bNotifyAgent);
    // The answer to the prompt of the last reply, then whatever the
    // gateway's reply to it asks for. Failures are reported here.
    void RunAnswer(ConnectPromptInfo& answer, bool reSubmit);
    // Does what the reply the connection data holds asks for; false when it
    // means failure. A repeat it prepares is left to the caller.
    bool RunReply();
    // The same for the reply to a single sign-on poll; false when the poll
    // failed and the caller still has to report it.
    bool RunPollReply();

    // Work that starts a run of its own (a new request): done when the run
    // going now has ended, at once when none is going.
    void AfterRun(std::function<void()> work);
    // The reading now going answers the application's prompt set when it
    // ends (the direct model; the event model posts the answer instead).
    // False when no reading is going.
    bool AnswerFromAppAfterReading();

    // A run waits for the answer to its banner. Read by any thread: the
    // client core asks it when the application answers.
    bool WaitsForBannerAnswer() const { return mb_BannerPending; }
    // True once per wait, for whoever first learns the banner was answered
    // (the client core, or this thread just after showing it): that one
    // posts the event that resumes the run.
    bool ClaimBannerResume() { return mb_BannerPending && !mb_BannerResumePosted.exchange(true); }
    // The banner was answered, or the manager's thread ends: the run goes on
    // with the answer the application gave.
    void ResumeAtBannerAnswer();
    // The attempt was cancelled or cleaned up, or another started, while the
    // banner was out: the waiting run is dropped, its error suppression
    // released, and the user told the attempt ended.
    void DropBannerRun();
    // True once for each resume posted for a run dropped since: that event
    // carries no answer for anything still waiting.
    bool TakeDroppedBannerResume()
    {
        if (mu_DroppedResumes == 0) {
            return false;
        }
        --mu_DroppedResumes;
        return true;
    }

    // The connection data made ready for a new host (the manager's
    // setConnectionData): what an earlier attempt left cleared, the previous
    // conversation with its gateway ended, and the address to contact
    // chosen from the host text and its profile entry.
    void StartFreshConnectionData();
    void DropPreviousConversation(const std::string& convertedHost);
    void ChooseContactAddress(const std::string& host, const HostProfile& entry);

    // Reads one reply body of the gateway into the prompt set, the document
    // to send back next and the certificate demands it makes; false when
    // the reply cannot be read or means failure.
    bool ReadReplyBody(const std::string& strResponse, ConnectPromptInfo& connectPromptInfo,
                       AggAuthDocument& rtstrAggAuthResp, bool& rbCertRequested, bool& rbMCACertRequested);

    // The tunnel start of a granted session: the start parameters to the
    // agent (or the start handed to the downloader), then the wait for the
    // agent's outcome. 0 when it came in time, else a status.
    long InitiateTunnel();

    // The conversation with the gateway.
    ConnectIfcData& connectionData() { return mo_ConnectIfcData; }
    AggAuth& aggAuth() { return mo_AggAuth; }
    ConnectPromptInfo& hiddenPrompts() { return mo_HiddenConnectPromptInfo; }
    std::string& banner() { return ms_Banner; }
    std::unique_ptr<LocalRequest>& localRequest() { return mo_LocalRequest; }
    bool& multiCertPinPending() { return mb_MultiCertPinPending; }

    // The type of the last prompt. Other threads ask it (the client core's
    // state changes, the agent's requests), so it is read and written under
    // its lock.
    bool isLastConnectType(ConnectPromptType type);
    void setLastConnectType(ConnectPromptType type);
    ConnectPromptType& lastConnectType() { return me_LastConnectType; }
    CManualLock& lastTypeLock() { return m_LastTypeConnectLock; }

private:
    enum State {
        STATE_NONE,
        STATE_NOTIFY_AGENT,
        STATE_NOTIFY_AGENT_COMPLETE,
        STATE_SEND_REQUEST,
        STATE_SEND_REQUEST_COMPLETE,
        STATE_CLASSIFY_REPLY,
        STATE_REPEAT,
        STATE_WAIT_FOR_ANSWER,
        STATE_SEND_ANSWER,
        STATE_SEND_ANSWER_COMPLETE,
        STATE_BANNER,
        STATE_BANNER_ANSWER,
        STATE_START_TUNNEL,
        STATE_START_TUNNEL_COMPLETE,
    };
    // Who started the exchange now running; it decides where a repeat goes
    // and how a failure is reported.
    enum Course {
        COURSE_ATTEMPT,        // the attempt's own request and its repeats
        COURSE_REPLY,          // a reply read for a caller that repeats itself
        COURSE_POLL,           // the reply to a single sign-on poll
        COURSE_ANSWER,         // an answer sent; its reply is read next
        COURSE_ANSWER_REPEAT,  // the repeats a reply to an answer asked for
    };
    // One run of the loop.
    struct Run {
        State next = STATE_NONE;
        Course course = COURSE_ATTEMPT;
        std::string target;  // the host of the next request
        bool notifyAgent = false;
        bool notifyStatusDenied = false;
        long notifyStatus = 0;
        ConnectPromptInfo* answer = nullptr;  // the answer being sent
        bool reSubmit = false;
        bool newConnection = false;
        // The reply's own prompt, which an automatic answer sends back.
        ConnectPromptInfo replyPrompt{std::string()};
        // The outcome of the last step; false means the run failed.
        bool ok = true;
        // A management-tunnel refusal: the request starts over once this
        // run has ended, carrying the application's request.
        bool restartRequest = false;
        std::shared_ptr<ApplicationRequest> restartCarrier;
        // The reply reading ended and handed over to an answer: its outcome
        // is what a caller of the reading learns.
        bool replyHandedOver = false;
        bool replyOutcome = true;
        // The granted session's banner and tunnel start: how the wait for the
        // banner's answer ended, and whether the run waits for it now.
        long bannerWait = 0;
        bool waitsForBanner = false;
        long tunnelStatus = 0;
        std::string logoutReason;
        bool bannerAccepted = true;
        // A failure this run reported where it happened.
        bool reported = false;
        // The gateway's reply to the last request was read (a failure from
        // here on is one of the reply's dispatch).
        bool replyRead = false;
        // The entry returned while the run waited for its banner, before
        // the outcome of its course was known: the run reports it. The host
        // of the attempt, for that report.
        bool callerGone = false;
        std::string attemptHost;
        // The single sign-on error suppression the reading now running
        // turned on, released when the reading's work ends.
        bool readingSuppression = false;
        // The application's copy of its prompt, when that is the answer.
        ConnectPromptInfo appAnswer{std::string()};
        // Readings that handed over to an answer, outermost first: each
        // still owes its course's report and the release of its
        // suppression once the answer's exchanges end.
        struct Handover {
            Course course;
            bool ok;
            bool suppression;
        };
        std::vector<Handover> handovers;
    };

    void DoLoop(Run& run);
    // A reply read for `course` (COURSE_REPLY or COURSE_POLL): true when the
    // first hand-over, else the run, went on.
    bool runReply(Course course);
    // The end of an entry's run: the request started over if the run asked
    // for it (what it returns, else `ok`), then the work queued meanwhile.
    bool afterRun(Run& run, bool ok);
    void DoNotifyAgent(Run& run);
    void DoNotifyAgentComplete(Run& run);
    void DoSendRequest(Run& run);
    void DoSendRequestComplete(Run& run);
    void DoClassifyReply(Run& run);
    void DoRepeat(Run& run);
    void DoWaitForAnswer(Run& run);
    void DoSendAnswer(Run& run);
    void DoSendAnswerComplete(Run& run);
    void DoBanner(Run& run);
    void DoBannerAnswer(Run& run);
    void DoStartTunnel(Run& run);
    void DoStartTunnelComplete(Run& run);

    // The granted session's steps (SslConnectSequenceTunnel.cpp): the banner
    // shown (false when there is none), its answer taken once the wait for
    // it ended with `waited` (false when it was refused or could not be
    // shown), the start parameters sent (0, or why not), the agent's outcome
    // awaited, and the end, true when the tunnel started.
    bool showSessionBanner(bool& suppressionSetHere);
    bool takeBannerAnswer(long waited, long& tunnelStatus, std::string& logoutReason);
    long sendTunnelStart();
    long awaitTunnelStart();
    bool endGrantedSession(bool bannerAccepted, long tunnelStatus, std::string& logoutReason);
    // The tunnel start's own steps: the profile the gateway assigned, the
    // local profile taking its place when the gateway says so, and the
    // preferences reloaded for it.
    struct TunnelProfile;
    long startTunnel();
    TunnelProfile gatewayTunnelProfile();
    void chooseDefaultProfile(TunnelProfile& profile);
    void reloadPreferences(TunnelProfile& profile);

    // After a reading's work: a repeat when the reply asked for one and the
    // course makes it, else the end of the run.
    void endOfExchange(Run& run);
    void releaseReadingSuppression(Run& run);
    // The end of a run: the reports its courses owe for failures, and the
    // error suppression they turned on.
    void finishRun(Run& run);
    // A cancelled attempt takes no further step towards the gateway or the
    // user: true (and the run ends) when the step of `state` is not taken.
    bool endedByCancel(Run& run, State state);
    // Before the tunnel start and after its wait: true when the attempt was
    // cancelled; the cancel's own handling then tells the agent.
    bool attemptCancelled();
    void reportFailure(Course course, const Run& run);
    // The reply reading's steps (SslConnectSequenceReply.cpp).
    struct Reading;
    bool readContent(Run& run, Reading& reading);
    bool fallBackToVersion1(const ConnectPromptInfo& prompt);
    void classifyResponseType(Reading& reading);
    void classifyUnreachable(Reading& reading, int responseType);
    void classifyFailed(Reading& reading);
    void answerMultiCertRequest(Run& run, Reading& reading);
    // Steps of reading one reply body (SslConnectSequenceReplyBody.cpp). The
    // posture step either lets the reading go on or ends it, completed or
    // failed.
    enum class PostureOutcome { GoOn, Complete, Failed };
    bool readAuthRequest(const std::string& strResponse, XmlAggAuthMgr& doc, ConnectPromptInfo& connectPromptInfo,
                         AggAuthDocument& rtstrAggAuthResp, bool& rbCertRequested, bool& rbMCACertRequested);
    PostureOutcome takePostureDemand(const XmlHierarchicalElement& root);
    void answerCertRequest(const XmlAggAuthMgr& doc, AggAuthDocument& rtstrAggAuthResp, bool& rbCertRequested);
    bool answerMultiCertDemand(const std::string& strResponse, XmlAggAuthMgr& doc,
                               ConnectPromptInfo& connectPromptInfo, AggAuthDocument& rtstrAggAuthResp,
                               bool& rbCertRequested, bool& rbMCACertRequested);
    bool readCompleteReply(const XmlAggAuthMgr& doc, ConnectPromptInfo& connectPromptInfo,
                           AggAuthDocument& rtstrAggAuthResp);
    // The reply's prompt set shown to the user; `result` turns false when
    // the prompt can only report (a status) and the attempt is over.
    void showReplyPrompt(ConnectPromptInfo& prompt, bool& result);
    void decideOutcome(Run& run, Reading& reading);
    void postureOrPrompt(Run& run, Reading& reading);
    // The preparing of an answer (SslConnectSequenceAnswer.cpp): nothing
    // more to do (or done and reported), the request to make again now that
    // a certificate has its PIN, no request of its own but the reply to
    // read, or a request ready to send.
    // AnswerFailed has been reported; AnswerRefused (an answer the request
    // cannot carry, the user told) ends like a failed exchange.
    enum AnswerStep { AnswerEnded, AnswerFailed, AnswerRefused, AnswerPinGiven, AnswerNothingToSend, AnswerReady };
    AnswerStep prepareAnswer(ConnectPromptInfo& answer, bool reSubmit, bool& newConnection);
    AnswerStep serveSideRequests(ConnectPromptInfo& answer, bool reSubmit, bool enrollmentCA, bool& newConnection);
    AnswerStep answerPendingPin(ConnectPromptInfo& answer, bool& internalRequest);
    AnswerStep buildGatewayReply(ConnectPromptInfo& answer, ConnectPromptType lastType);
    AnswerStep buildAuthReply(ConnectPromptInfo& answer, ConnectPromptType lastType);
    // False when the posture token failed its check (reported).
    bool postureTokenValid(ConnectPromptInfo& answer);
    // True when the answer cannot go to the gateway (reported).
    bool answerNotServed(ConnectPromptInfo& answer, ConnectPromptType lastType);
    // The handing over to an answer that the reply reading asks for.
    void answerNow(Run& run, ConnectPromptInfo& answer, bool reSubmit);

    // The manager, as the sequence sees it.
    std::unique_ptr<SequenceHost> mp_Host;
    SequenceHost& m;
    // Exchanges made by the current attempt, and whether its "hello" was
    // answered already (once per attempt).
    unsigned mu_ExchangesThisAttempt = 0;
    bool mb_HelloAnswered = false;
    bool mb_LastReplyWasHello = false;
    // Runs on the stack; more than one only where the application answers
    // a prompt inside its callback in the direct model.
    unsigned mu_RunDepth = 0;
    // The reading going now, and whether it answers the application's
    // prompt set when it ends.
    bool mb_Reading = false;
    bool mb_AppAnswerDue = false;
    // The prompt of a reply is being handed to the application, and the
    // answer the application gave inside its callback meanwhile (the direct
    // model), which the run sends as its next step.
    bool mb_Prompting = false;
    std::unique_ptr<ConnectPromptInfo> mp_AnswerWhilePrompting;
    bool mb_AnswerWhilePromptingReSubmit = false;
    std::vector<std::function<void()>> m_AfterRun;
    // The run that waits for its banner's answer (event model).
    std::unique_ptr<Run> mp_BannerRun;
    std::atomic<bool> mb_BannerPending{false};
    std::atomic<bool> mb_BannerResumePosted{false};
    unsigned mu_DroppedResumes = 0;  // the manager's thread only
    ConnectIfcData mo_ConnectIfcData;
    AggAuth mo_AggAuth;
    // The hidden fields of the last form, sent back with its answer.
    ConnectPromptInfo mo_HiddenConnectPromptInfo{std::string()};
    // The post-authentication banner of the last reply.
    std::string ms_Banner;
    std::unique_ptr<LocalRequest> mo_LocalRequest;
    // The password prompt out is for the second certificate's key.
    bool mb_MultiCertPinPending = false;
    // The agent was given the start parameters by the last tunnel start, and
    // ended the start without a tunnel.
    bool mb_StartParamsSent = false;
    bool mb_AgentEndedStart = false;
    ConnectPromptType me_LastConnectType = CREDENTIALS;
    CManualLock m_LastTypeConnectLock{500};
};
