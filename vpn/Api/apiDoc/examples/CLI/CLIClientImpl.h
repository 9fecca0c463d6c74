#pragma once
// The command-line front end's client: one request per run, answered from
// the command line's words, with every callback printing on standard output.
// Callbacks are delivered on the main thread by ProcessEvents. They only
// print and take note: every answer they call for (a submitted prompt, a
// refused certificate, a cancel) and every question to the library that
// decides the run's end is carried out after the library's delivery has
// returned, so no library lock is ever held while the front end calls back
// into it.
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "Api/ClientIfc.h"
#include "Common/Base/SecureString.h"

class CLIClientImpl : public ClientIfc {
public:
    enum RequestType : int {
        REQ_CONNECT = 0,
        REQ_GROUPLIST = 1,
        REQ_STATE = 2,
        REQ_STATISTICS = 3,
        REQ_DISCONNECT = 4,
        REQ_END = 5,
    };

    // How an event loop ended.
    enum LoopEnd {
        LOOP_DONE,     // the request is complete (succeeded() says how)
        LOOP_STOPPED,  // a stop signal arrived, or nobody reads the output any more
        LOOP_SILENT,   // a request to the agent stayed unanswered for the silence limit
    };

    CLIClientImpl();
    ~CLIClientImpl() override;

    // Each request reports whether it was handed on; false ends the run
    // with a failure.
    bool connect(const std::string& host, const std::string& user, const SecureString<std::string>& pswd,
                 const std::string& group);
    bool showGroups(const std::string& host);
    void disconnect();
    bool getStats();
    void SetRequestType(RequestType type) { me_RequestType = type; }
    void printHostList();
    void printDefaultHost();
    // Delivers events until the request is complete. A byte readable on
    // stopFd, or a standard output nobody reads, ends the loop early; so
    // does, with a non-zero silence limit, a request the agent left
    // unanswered that long (AgentAnswerWatch).
    LoopEnd ProcessEvents(int stopFd, uint64_t silenceLimitMs);
    // The connect goes on without the password, which was not asked for
    // (the library is expected to refuse it): a login form that comes all
    // the same ends the attempt through the library's cancel.
    void passwordNotRead() { mb_passwordNotRead = true; }
    // Whether the library handed the connect it answered false to a
    // headend selection (restricted selection caching): the connect that
    // follows the selection is then the request's, and the run waits for
    // it. Known once what the connect queued has been delivered.
    bool connectHandedToSelection() const { return me_phase == PHASE_SELECTION || mb_selectionEnded; }
    // How long the agent may leave a request unanswered (AgentAnswerWatch)
    // while the run waits on it alone.
    void setAgentAnswerLimit(uint64_t limitMs) { m_agentAnswerLimitMs = limitMs; }
    // Delivers what is queued now, once, and carries out its answers.
    void deliverPending();
    // Cancels the connect request through the library, when it still runs;
    // the loop then goes on until the attempt has ended. False when there
    // was nothing to cancel.
    bool cancelRequest();
    // Whether the request ended the way it was meant to.
    bool succeeded() const { return mb_succeeded; }
    // The tunnel this run asked for is up (the exit status of a stopped run).
    bool tunnelUp() const { return mb_tunnelUp; }
    // Nobody reads standard output any more: that ended the run.
    bool outputClosed() const { return mb_outputClosed; }
    // The text of the last error notice printed; empty when none came.
    const std::string& lastError() const { return m_lastError; }

    static std::wstring convertMultiByteToWide(const std::string& text);

protected:
    void StatsCB(VPNStats& stats) override;
    void StateCB(VPNState state, VPNSubState subState, std::string stateString) override;
    void BannerCB(const std::string& banner) override;
    void PreConnectReminderCB(const std::string& reminder) override;
    void NoticeCB(const std::string& notice, MessageType type, bool bSensitive) override;
    void ExitNoticeCB(const std::string& notice, int returnCode) override;
    void ServiceReadyCB() override;
    void UserPromptCB(ConnectPromptInfo& connectPromptInfo) override;
    void CertBlockedCB(const std::string& untrustedServer) override;
    void CertWarningCB(const std::string& untrustedServer, const std::list<std::string>& certErrors,
                       bool bImportAllowed) override;
    void EventAvailable() override;
    void RequestProgressCB(RequestProgress progress) override;

private:
    // Where a connect (or group list) request stands, as the library's
    // events in their order tell it: the states before the library took the
    // request say nothing about it.
    enum Phase {
        PHASE_BEFORE,     // the request is not handed on yet
        PHASE_SELECTION,  // a headend selection makes the connect
        PHASE_REQUEST,    // the library runs the connect
    };
    // Ends the run once the pass is over, printing why after what the pass
    // printed (the library's notices say more).
    void finishAfterPass(bool succeeded, const char* why);
    bool setUserData(ConnectPromptInfo& connectPromptInfo);
    void printGroupList(ConnectPromptInfo& connectPromptInfo);
    void finish(bool succeeded);
    void settle(bool scriptSettled);
    void deliverQueued();
    bool connectScriptSettled();

    RequestType me_RequestType = REQ_END;
    std::string ms_user;
    SecureString<std::string> ms_pswd;
    std::string ms_group;
    // Guards only the flag: it is never held while the library delivers, so
    // an event queued from inside a callback cannot block on it.
    std::mutex mtx;
    volatile bool mb_exit = false;
    volatile bool mb_eventAvailable = false;
    bool mb_ConnectingStateReceived = false;
    bool mb_credentialsSubmitted = false;
    bool mb_passwordNotRead = false;
    bool mb_enrollmentAnswered = false;
    bool mb_succeeded = false;
    // The request was cancelled: it ends once the library no longer runs it.
    bool mb_cancelRequested = false;
    bool mb_cancelled = false;
    Phase me_phase = PHASE_BEFORE;
    bool mb_selectionEnded = false;
    const char* m_finishText = nullptr;
    // The tunnel is up: the connect request ends once its script started.
    bool mb_tunnelUp = false;
    uint64_t m_agentAnswerLimitMs = 60000;
    // What the callbacks of one pass asked for, carried out after it.
    std::vector<std::function<void()>> m_answers;
    // Standard output was found closed; that ends a loop once.
    bool mb_outputClosed = false;
    std::string m_lastError;
};
