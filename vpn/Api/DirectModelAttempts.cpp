/*
 * Keeps one thread-local record: the manager whose step is running and the latest request noted
 * for it. A request made during that step only overwrites the record. RunAttempts drains it after
 * its own attempt, and the outermost OuterStep drains it from its destructor; a nested step for
 * the same manager does nothing.
 */
#include "Api/DirectModelAttempts.h"

#include "Api/IAttemptStarter.h"
#include "Common/Logging/CAppLog.h"

namespace directmodel {
namespace {

thread_local Pending t_pending;

const char kAttemptStarted[] = "Connection attempt started";

// The attempts requested while the thread's outer step ran; the status of
// the last, `status` when there was none.
long runDue(IAttemptStarter& mgr, long status)
{
    Pending& pending = t_pending;
    while (pending.due) {
        // Cleared first, because the attempt may note another request, which the loop must then
        // see.
        pending.due = false;
        // Copied, since a request noted during the attempt assigns pending.host while StartAttempt
        // still refers to its argument.
        const std::string host = pending.host;
        status = StartAttempt(mgr, host, pending.isNew, kAttemptStarted);
    }
    return status;
}

}  // namespace

long StartAttempt(IAttemptStarter& mgr, const std::string& host, bool isNewConnection, const char* reason)
{
    if (isNewConnection && !mgr.isConnectRequestActive()) {
        CAPPLOG_DEBUG(DBG_Informational,
                      "\"Connect request active\" flag is no longer set, skip processing of pending connect request.");
        return 0;
    }
    mgr.freeRlmApi(reason);
    const long status = mgr.initiateConnect(host, isNewConnection);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::initiateConnect", status);
    }
    return status;
}

OuterStep::OuterStep(IAttemptStarter& mgr) : m_mgr(mgr)
{
    Pending& pending = t_pending;
    if (pending.owner == &mgr) {
        return;
    }
    m_outer = true;
    m_saved = pending;
    // The fresh record hides another manager's due request until the destructor restores it.
    pending = Pending();
    pending.owner = &mgr;
}

OuterStep::~OuterStep()
{
    if (m_outer) {
        runDue(m_mgr, 0);
        t_pending = m_saved;
    }
}

long RunAttempts(IAttemptStarter& mgr, const std::string& host, bool isNewConnection)
{
    OuterStep outer(mgr);
    return runDue(mgr, StartAttempt(mgr, host, isNewConnection, kAttemptStarted));
}

bool DeferToRunningStep(const IAttemptStarter& mgr, const std::string& host, bool isNewConnection)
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

bool RequestWaits(const IAttemptStarter& mgr)
{
    const Pending& pending = t_pending;
    return pending.owner == &mgr && pending.due;
}

}  // namespace directmodel
