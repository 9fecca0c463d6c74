#pragma once
// One request of the application (a connect, a group list, a disconnect, a
// state or statistics question) whose end the library reports exactly once.
// Whoever carries the request on holds it; the path that ends it calls end()
// with the outcome, after everything the request showed the user is queued.
// A request that goes away unended is a path that forgot to report: its
// destructor logs the gap and reports it as failed, so the application still
// hears of the end.
//
//   auto request = ApplicationRequest::make(RequestKind_Connect, report);
//   ... handed on ...
//   request->end(RequestOutcome_Failed, "");   // the first call counts
//
// Any thread may end, test or drop a request; the report runs on the thread
// of the call that ended it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Api/ClientIfcTypes.h"

class ApplicationRequest : public std::enable_shared_from_this<ApplicationRequest> {
public:
    using Report = std::function<void(RequestKind kind, RequestOutcome outcome, const std::string& reason)>;

    static std::shared_ptr<ApplicationRequest> make(RequestKind kind, Report report);
    ~ApplicationRequest();
    ApplicationRequest(const ApplicationRequest&) = delete;
    ApplicationRequest& operator=(const ApplicationRequest&) = delete;

    // Reports the end unless the request has ended already; true when this
    // call ended it. The log names the function that ended it.
    bool end(RequestOutcome outcome, const std::string& reason, const char* site = __builtin_FUNCTION());
    // Ends it as failed, or as cancelled when the application asked for a
    // cancel: a failure then is what the cancel made of the attempt.
    bool endFailed(const std::string& reason = std::string(), const char* site = __builtin_FUNCTION());
    bool ended() const { return mb_ended.load(); }
    RequestKind kind() const { return me_kind; }

    // The application asked to cancel it; the path ending it then reports
    // the cancel rather than what it was about to report.
    void markCancelRequested() { mb_cancelRequested = true; }
    bool cancelRequested() const { return mb_cancelRequested.load(); }
    // The mark, unless the request has ended: one step against
    // endUnlessCancelRequested, so that of a cancel and a tunnel's end racing
    // exactly one counts. True when the request was marked.
    bool markCancelRequestedIfOpen();
    // Ends it with the outcome unless it ended already or a cancel was asked
    // for; true when this call ended it.
    bool endUnlessCancelRequested(RequestOutcome outcome, const std::string& reason,
                                  const char* site = __builtin_FUNCTION());

    // What ends the request when its path ends it as failed (endFailed) or
    // forgets it: the agent went away or is ending while an attempt carried
    // it, or the application's disconnect ended the attempt, and the
    // attempt's owner reports that end after its teardown.
    void setEndingOutcome(RequestOutcome outcome, const std::string& reason);
    bool hasEndingOutcome();

    // The request is in the agent's hands now (the tunnel's start): it stays
    // alive until it ends, whoever else lets go of it.
    void keepUntilEnded();
    bool isKeptUntilEnded();

    // The attempt's owner took it from the manager, to end it after its
    // teardown or to carry it into a new start: a thread that finds it no
    // longer carried leaves its end to the owner (unless the owner let go of
    // it to the agent, keepUntilEnded). Set in the same hold of the
    // manager's lock as the take, so whoever sees it gone sees the mark.
    void markTakenByOwner() { mb_takenByOwner = true; }
    // Carried by the manager again (the owner carried it into a new start,
    // or gave it back): whoever ends the attempt then takes it anew.
    void markCarried() { mb_takenByOwner = false; }
    bool isTakenByOwner() const { return mb_takenByOwner.load(); }

    // The log line and reason of a request that went away unended.
    static const char kGapReason[];

private:
    ApplicationRequest(RequestKind kind, Report report);
    void report(RequestOutcome outcome, const std::string& reason, const char* site);

    const RequestKind me_kind;
    Report m_report;
    // Guards the step from open to ended against the cancel's mark; the
    // report runs outside it.
    std::mutex m_endLock;
    std::atomic<bool> mb_ended{false};
    std::atomic<bool> mb_cancelRequested{false};
    std::atomic<bool> mb_takenByOwner{false};
    bool mb_hasEnding = false;
    RequestOutcome me_ending = RequestOutcome_Failed;
    std::string ms_endingReason;
    std::mutex m_selfLock;
    std::shared_ptr<ApplicationRequest> m_self;
};
