#pragma once
// The command-line front end's client: one request per run, answered from
// the command line's words, with every callback printing on standard output.
// Callbacks are delivered on the main thread by ProcessEvents. They only
// print and take note: every answer they call for (a submitted prompt, a
// refused certificate, a cancel) is carried out after the library's delivery
// has returned, so no library lock is ever held while the front end calls
// back into it.
//
// A run ends on its request's end, which the library reports once, after
// everything the request showed (RequestEndCB): the front end never infers
// it from states. What the library delivers after that end, in the same pass
// (the clean-up of an attempt a lost agent ended, say), is not the request's:
// every callback that prints or answers returns once the request has ended.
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
        LOOP_DONE,     // the request ended (exitStatus() says how)
        LOOP_STOPPED,  // a stop signal arrived, or nobody reads the output any more
        LOOP_SILENT,   // a request to the agent stayed unanswered for the silence limit
    };

    CLIClientImpl();
    ~CLIClientImpl() override;

    // The run's one request; its end comes as an event.
    void connect(const std::string& host, const std::string& user, const SecureString<std::string>& pswd,
                 const std::string& group);
    void showGroups(const std::string& host);
    void disconnect();
    void getStats();
    void requestState();
    void printHostList();
    void printDefaultHost();
    // Delivers events until the request's end has been delivered. A byte
    // readable on stopFd, or a standard output nobody reads, ends the loop
    // early; so does, with a non-zero silence limit, a request the agent left
    // unanswered that long (AgentAnswerWatch).
    LoopEnd ProcessEvents(int stopFd, uint64_t silenceLimitMs);
    // Before a request that decides from the agent's state (a connect asks
    // for the password only when nothing is up): waits until the agent has
    // reported its first state. Ends early as ProcessEvents does.
    LoopEnd awaitAgentState(int stopFd, uint64_t silenceLimitMs);
    // After a connect's tunnel came up: waits until the connect script has
    // started, or the agent's silence for the limit (said); false when a stop
    // signal ended the wait.
    bool waitForConnectScript(int stopFd);
    // The connect goes on without the password, which was not asked for
    // (the library is expected to refuse it): a login form that comes all
    // the same ends the attempt through the library's cancel.
    void passwordNotRead() { mb_passwordNotRead = true; }
    // How long the agent may leave a request unanswered (AgentAnswerWatch)
    // while the run waits on it alone.
    void setAgentAnswerLimit(uint64_t limitMs) { m_agentAnswerLimitMs = limitMs; }
    // Cancels the request through the library, once; the loop then goes on
    // until its end.
    void cancelRequest();
    // Whether the request's end has been delivered.
    bool ended() const { return mb_ended; }
    // The run's exit status as the request's end gives it (1 before it).
    int exitStatus() const;
    // A connect whose tunnel came up.
    bool tunnelUp() const;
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
    void RequestEndCB(RequestKind kind, RequestOutcome outcome, const std::string& reason) override;

private:
    // Fills a form from the command line; false when the group the user
    // typed cannot be applied to it (said). The enrollment's question is no
    // form of the gateway's: it is not asked for the group.
    bool setUserData(ConnectPromptInfo& connectPromptInfo, bool gatewayForm = true);
    // Stops watching where a stop signal or a closed output ends a loop.
    bool stoppedWhileWaiting(int stopFd);
    void printGroupList(ConnectPromptInfo& connectPromptInfo);
    // Delivers what is queued now, once, and carries out its answers.
    void deliverPending();
    void deliverQueued();
    void carryOutAnswers();
    // The last words of an ended request that no notice said.
    void printEnd();
    bool connectScriptSettled();

    RequestType me_RequestType = REQ_END;
    std::string ms_user;
    SecureString<std::string> ms_pswd;
    std::string ms_group;
    // Guards only the flag: it is never held while the library delivers, so
    // an event queued from inside a callback cannot block on it.
    std::mutex mtx;
    volatile bool mb_eventAvailable = false;
    bool mb_credentialsSubmitted = false;
    // A form of this run offered a group list: the group typed was applied
    // there (or refused), and a later form without a list is answered as
    // every form is.
    bool mb_groupListOffered = false;
    bool mb_passwordNotRead = false;
    bool mb_enrollmentAnswered = false;
    // The run asked the library to cancel its request.
    bool mb_cancelSent = false;
    // The run was told to stop before its request ended.
    bool mb_stopped = false;
    // The disconnect went to the agent (the tunnel is going down): a stop
    // no longer calls it back.
    bool mb_disconnectTaken = false;
    // The state request prints whether the tunnel is up before the agent's
    // first state.
    bool mb_statePrinted = false;
    // A state the client has no name for, as it was delivered: printed for
    // a state request when the agent reported no other.
    bool mb_unnamedStateDelivered = false;
    int mi_unnamedState = 0;
    std::string ms_unnamedStateText;
    // The request's end, as the library reported it.
    bool mb_ended = false;
    RequestOutcome me_outcome = RequestOutcome_Failed;
    std::string ms_endReason;
    // The statistics delivered, printed when the request ends with them.
    std::string ms_statsText;
    bool mb_statsDelivered = false;
    // The gateway's form reached a group listing (its list printed, if any).
    bool mb_groupFormDelivered = false;
    uint64_t m_agentAnswerLimitMs = 60000;
    // What the callbacks of one pass asked for, carried out after it.
    std::vector<std::function<void()>> m_answers;
    // Standard output was found closed; that ends a loop once.
    bool mb_outputClosed = false;
    std::string m_lastError;

    // A request the library reports done whose result never reached the run
    // (the group list, the statistics): the line that says so, else null.
    const char* missingResult() const;
};
