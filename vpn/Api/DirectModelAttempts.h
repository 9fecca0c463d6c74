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
//   void ConnectMgr::userResponse(bool isUsingEventModel)
//   {
//       ...
//       directmodel::RunUnnested(*this, [&] { sendResponse(copy, false); return 0L; });
//   }
//
//   long ConnectMgr::cancelUserAuth(bool isUsingEventModel)
//   {
//       ...
//       return directmodel::RunUnnested(*this, [&]() -> long { ... });
//   }
//
// The bookkeeping is per thread and per manager, and is touched by the
// owning thread only.
#include <functional>
#include <string>

class ConnectMgr;

namespace directmodel {

// Runs `step` on this thread, then each attempt requested meanwhile, each
// once the one before has returned. Inside such a run (one entry point
// called from another's work on the same thread) `step` runs alone: the
// outermost run starts what it requests. The status of `step`.
long RunUnnested(ConnectMgr& mgr, const std::function<long()>& step);

// The attempt of a request accepted on this thread with no run going on,
// then those requested meanwhile; the status of the last.
long RunAttempts(ConnectMgr& mgr, const std::string& host, bool isNewConnection);

// Whether a request for `host` was noted to run once the run going on on
// this thread has finished (false when no run is going: the caller starts
// the attempt itself).
bool DeferToRunningStep(const ConnectMgr& mgr, const std::string& host, bool isNewConnection);

// Whether a request accepted on this thread waits for the run going on.
// The end of an earlier request (its clean-up) leaves such a request's
// marks alone.
bool RequestWaits(const ConnectMgr& mgr);

}  // namespace directmodel
