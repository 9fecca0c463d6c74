#include "Api/DirectModelAttempts.h"

#include "Api/ConnectMgr.h"
#include "Common/Logging/CAppLog.h"

namespace directmodel {
namespace {

struct Pending {
    const ConnectMgr* owner = nullptr;
    bool due = false;
    std::string host;
    bool isNew = true;
};
thread_local Pending t_pending;

// One attempt of the direct model, as the event handler runs one for a
// posted request; a new connection cancelled before its turn is skipped,
// as a posted one is.
long attemptNow(ConnectMgr& mgr, const std::string& host, bool isNew)
{
    if (isNew && !mgr.isConnectRequestActive()) {
        CAPPLOG_DEBUG(DBG_Informational,
                      "\"Connect request active\" flag is no longer set, skip processing of pending connect request.");
        return 0;
    }
    mgr.freeRlmApi("Connection attempt started");
    const long status = mgr.initiateConnect(host, isNew);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::initiateConnect", status);
    }
    return status;
}

// Runs `step`, then the attempts requested meanwhile; the status of the
// last attempt when `lastAttemptCounts`, else of `step`.
long runThenPending(ConnectMgr& mgr, const std::function<long()>& step, bool lastAttemptCounts)
{
    Pending& pending = t_pending;
    if (pending.owner == &mgr) {
        return step();
    }
    // Another manager's run on this thread (tests make several) is left as
    // it stands and goes on once this one has ended.
    const Pending outer = pending;
    pending = Pending();
    pending.owner = &mgr;
    const long stepStatus = step();
    long status = stepStatus;
    while (pending.due) {
        pending.due = false;
        const std::string host = pending.host;
        status = attemptNow(mgr, host, pending.isNew);
    }
    pending = outer;
    return lastAttemptCounts ? status : stepStatus;
}

}  // namespace

long RunUnnested(ConnectMgr& mgr, const std::function<long()>& step) { return runThenPending(mgr, step, false); }

long RunAttempts(ConnectMgr& mgr, const std::string& host, bool isNewConnection)
{
    return runThenPending(mgr, [&] { return attemptNow(mgr, host, isNewConnection); }, true);
}

bool DeferToRunningStep(const ConnectMgr& mgr, const std::string& host, bool isNewConnection)
{
    Pending& pending = t_pending;
    if (pending.owner != &mgr) {
        return false;
    }
    pending.due = true;
    pending.host = host;
    pending.isNew = isNewConnection;
    return true;
}

bool RequestWaits(const ConnectMgr& mgr)
{
    const Pending& pending = t_pending;
    return pending.owner == &mgr && pending.due;
}

}  // namespace directmodel
