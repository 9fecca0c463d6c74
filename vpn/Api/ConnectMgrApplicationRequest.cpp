// The application's request a connect attempt carries: handed over by the
// client core's connect, kept when the manager starts the request over, ended
// by the manager's end steps once what they show the user is queued, and let
// go of by the loop once no attempt runs and nothing is queued for one. A
// request let go of unended is an end step that forgot to report: the request
// reports the gap itself (ApplicationRequest.h).
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"

#include "Api/ApplicationRequest.h"
#include "Api/ClientHub.h"
#include "Api/SslConnectSequence.h"
#include "Common/Logging/CAppLog.h"
#include "Common/i18n/MsgWithArg.h"

std::shared_ptr<ApplicationRequest> ConnectMgr::applicationRequest()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->m_request;
}

bool ConnectMgr::listsGroupsOnly()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->m_request != nullptr && d->m_request->kind() == RequestKind_GroupList;
}

bool ConnectMgr::isEventLoopRunning()
{
    CAutoLock guard(d->m_ConnectLock);
    return d->mop_apiEventMgr != nullptr;
}

void ConnectMgr::endAfterGroupList()
{
    {
        CAutoLock guard(d->m_ConnectLock);
        d->mb_CancelWithoutLogout = true;
    }
    // A listing never starts a tunnel, so it never takes one down (not one
    // the agent reports coming up beside it) and has no failed start to
    // report: its end tells the agent nothing. Shown on the manager's thread,
    // which owns the attempt: the cancel below finds its teardown begun.
    if (AttemptUnderWay(attemptPhase())) {
        publishPhase(AttemptPhase::TearingDown);
    }
    const long status = cancelUserAuth(mo_ClientIfc.isUsingEventModel());
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelUserAuth", status, nullptr);
    }
}

void ConnectMgr::Steps::endTaken(std::shared_ptr<ApplicationRequest> request, RequestOutcome outcome,
                                 const std::string& reason, const char* site)
{
    if (request == nullptr) {
        return;
    }
    if (outcome == RequestOutcome_Failed) {
        request->endFailed(reason, site);
    } else {
        request->end(outcome, reason, site);
    }
}

std::shared_ptr<ApplicationRequest> ConnectMgr::Steps::takeRequest(ConnectMgr& m)
{
    // Every end of the carried request begins here.
    m.onOwner("the request's end");
    return takeRequestToCarryOn(m);
}

std::shared_ptr<ApplicationRequest> ConnectMgr::Steps::takeRequestToCarryOn(ConnectMgr& m)
{
    CAutoLock guard(m.d->m_ConnectLock);
    std::shared_ptr<ApplicationRequest> request;
    request.swap(m.d->m_request);
    if (request != nullptr) {
        request->markTakenByOwner();
    }
    return request;
}

void ConnectMgr::Steps::giveBackRequest(ConnectMgr& m, std::shared_ptr<ApplicationRequest> request)
{
    if (request == nullptr) {
        return;
    }
    CAutoLock guard(m.d->m_ConnectLock);
    if (m.d->m_request == nullptr) {
        request->markCarried();
        m.d->m_request = std::move(request);
    }
}

void ConnectMgr::Steps::dropRequestWhenIdle(ConnectMgr& m)
{
    std::shared_ptr<ApplicationRequest> dropped;
    {
        CAutoLock guard(m.d->m_ConnectLock);
        // An attempt runs (or waits for an answer), something is queued for
        // one (a cancel, a clean-up, a connect), or a run waits for its
        // banner's answer: the request is still carried.
        if (m.d->mb_ConnectRequestActive || !m.d->m_ConnectEventList.empty() ||
            m.d->mo_SslSequence->WaitsForBannerAnswer()) {
            return;
        }
        dropped.swap(m.d->m_request);
    }
    bool cancelPosted = false;
    {
        std::lock_guard<std::mutex> posted(m.d->m_CancelPostedLock);
        cancelPosted = m.d->mb_CancelPosted;
    }
    if (!cancelPosted) {
        endTeardown(m, "nothing of the attempt is queued");
    }
    if (dropped == nullptr) {
        return;
    }
    // Ended, or carried on elsewhere (the tunnel's start is the agent's, the
    // client core waits for the session's data): nothing happens. Otherwise
    // the request reports the gap as it goes.
    dropped.reset();
}

void ConnectMgr::Steps::endTeardown(ConnectMgr& m, const char* why)
{
    if (m.attemptPhase() != AttemptPhase::TearingDown) {
        return;
    }
    {
        CAutoLock guard(m.d->m_ConnectLock);
        if (m.d->mb_ConnectRequestActive) {
            return;  // a cancel still to be handled ends it
        }
    }
    if (why != nullptr) {
        CAPPLOG_DEBUG(DBG_Informational, "The connect attempt's teardown is over: %s", why);
    }
    m.publishPhase(AttemptPhase::Ended);
}

void ConnectMgr::Steps::refuseBesideTunnel(ConnectMgr& m, STATE agentState)
{
    std::shared_ptr<ApplicationRequest> request = takeRequest(m);
    CAPPLOG_DEBUG(DBG_Warning, "Connect event encountered in unexpected state: %d", static_cast<int>(agentState));
    MsgWithArg refused("Current state: %1$s. A new connection will not be initiated");
    refused.addArgument(AgentIfc::getStateText(agentState, m.mo_AgentIfc.getCurrentSubState(),
                                               m.mo_AgentIfc.getCurrentNetEnvState()));
    m.mo_ClientIfc.notice(refused, MsgType_Error, false, false, false, false);
    m.setConnectRequestActive(false);
    endTaken(std::move(request), RequestOutcome_Failed);
}
