#pragma once
// The direct model's attempts, one after the other. Without the event model
// the manager has no thread: its entry points run their work at once on the
// caller's thread (the application's, or the agent's IPC thread). A connect
// request made while such work runs on that thread (a request started over
// after the agent's refusal, the reconnect after a certificate import, a
// group change or a connect the application makes inside a callback) is
// accepted at once, but its attempt waits until the outermost entry point
// of the thread has finished its own work, as a posted request waits for the
// event before it in the event model. So no attempt ever runs inside another
// step's frames, the step that was running ends before the new attempt
// begins, and each attempt reports its own end once.
//
//   long ConnectMgr::cancelUserAuth(bool isUsingEventModel)
//   {
//       ...
//       directmodel::OuterStep outer(*this);   // before the locks it takes
//       ...
//   }
//
// The bookkeeping is per thread and per manager, and is touched by the
// owning thread only.
#include <string>

class IAttemptStarter;

namespace directmodel {

// What the thread's outer step has noted: the manager it runs for, and the
// request that waits for it.
struct Pending {
    const IAttemptStarter* owner = nullptr;
    bool due = false;
    std::string host;
    bool isNew = true;
};

// Makes the enclosing entry point the thread's outer step for `mgr`, unless
// one is going on already (then the one outside starts what is requested).
// When it goes out of scope, after the locks declared below it are
// released, each attempt requested meanwhile runs, each once the one before
// has returned.
class OuterStep {
public:
    explicit OuterStep(IAttemptStarter& mgr);
    ~OuterStep();
    OuterStep(const OuterStep&) = delete;
    OuterStep& operator=(const OuterStep&) = delete;

private:
    IAttemptStarter& m_mgr;
    bool m_outer = false;
    // Another manager's step on this thread (tests make several) is left as
    // it stands and goes on once this one has ended.
    Pending m_saved;
};

// One attempt, run as either model runs it, when its turn comes: a new
// connection cancelled before then is skipped; otherwise the posture
// library of the previous attempt is released (`reason` logged) and the
// attempt started. Its status, logged when it failed.
long StartAttempt(IAttemptStarter& mgr, const std::string& host, bool isNewConnection, const char* reason);

// The attempt of a request accepted on this thread with no run going on (a
// request made during one goes to DeferToRunningStep), then those requested
// meanwhile; the status of the last.
long RunAttempts(IAttemptStarter& mgr, const std::string& host, bool isNewConnection);

// Whether a request for `host` was noted to run once the run going on on
// this thread has finished (false when no run is going: the caller starts
// the attempt itself).
bool DeferToRunningStep(const IAttemptStarter& mgr, const std::string& host, bool isNewConnection);

// Whether a request accepted on this thread waits for the run going on.
// The end of an earlier request (its clean-up) leaves such a request's
// marks alone.
bool RequestWaits(const IAttemptStarter& mgr);

}  // namespace directmodel
