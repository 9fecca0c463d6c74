/*
 * Carries one request from make() to a single report of its outcome. end(),
 * endUnlessCancelRequested() and the destructor compete for mb_ended through exchange(true), and
 * only the one that finds it false reports. keepUntilEnded() adds a reference that the object
 * holds on itself, and report() drops it after the callback has returned.
 */
#include "Api/ApplicationRequest.h"

#include "Common/Logging/CAppLog.h"

const char ApplicationRequest::kGapReason[] = "The request ended without its outcome being reported.";

const char* RequestKindName(RequestKind kind)
{
    switch (kind) {
#define VPN_REQUEST_KIND_NAME(name, value) \
    case name:                             \
        return #name;
        VPN_REQUEST_KINDS(VPN_REQUEST_KIND_NAME)
#undef VPN_REQUEST_KIND_NAME
    }
    return "unknown";
}

const char* RequestOutcomeName(RequestOutcome outcome)
{
    switch (outcome) {
#define VPN_REQUEST_OUTCOME_NAME(name, value) \
    case name:                                \
        return #name;
        VPN_REQUEST_OUTCOMES(VPN_REQUEST_OUTCOME_NAME)
#undef VPN_REQUEST_OUTCOME_NAME
    }
    return "unknown";
}

std::shared_ptr<ApplicationRequest> ApplicationRequest::make(RequestKind kind, Report report)
{
    // std::make_shared cannot reach the private constructor, hence the plain new. A shared_ptr
    // owner is required because keepUntilEnded() calls shared_from_this().
    return std::shared_ptr<ApplicationRequest>(new ApplicationRequest(kind, std::move(report)));
}

ApplicationRequest::ApplicationRequest(RequestKind kind, Report report) : me_kind(kind), m_report(std::move(report)) {}

ApplicationRequest::~ApplicationRequest()
{
    if (mb_ended.exchange(true)) {
        return;
    }
    // An ending set beforehand counts as the known outcome, so it is reported without the error
    // line for a forgotten request.
    if (mb_hasEnding) {
        if (m_report) {
            m_report(me_kind, me_ending, ms_endingReason);
        }
        return;
    }
    CAPPLOG_DEBUG(DBG_Error, "The %s request was let go of without its end being reported", RequestKindName(me_kind));
    if (m_report) {
        m_report(me_kind, RequestOutcome_Failed, kGapReason);
    }
}

bool ApplicationRequest::end(RequestOutcome outcome, const std::string& reason, const char* site)
{
    {
        std::lock_guard<std::mutex> guard(m_endLock);
        if (mb_ended.exchange(true)) {
            return false;
        }
    }
    report(outcome, reason, site);
    return true;
}

bool ApplicationRequest::endUnlessCancelRequested(RequestOutcome outcome, const std::string& reason,
                                                  const char* site)
{
    {
        std::lock_guard<std::mutex> guard(m_endLock);
        // The cancel test has to come first: when it is true, the exchange is skipped and mb_ended
        // stays false, leaving the request open for the path that reports the cancel.
        if (mb_cancelRequested.load() || mb_ended.exchange(true)) {
            return false;
        }
    }
    report(outcome, reason, site);
    return true;
}

bool ApplicationRequest::markCancelRequestedIfOpen()
{
    std::lock_guard<std::mutex> guard(m_endLock);
    if (mb_ended.load()) {
        return false;
    }
    mb_cancelRequested = true;
    return true;
}

void ApplicationRequest::report(RequestOutcome outcome, const std::string& reason, const char* site)
{
    CAPPLOG_DEBUG(DBG_Informational, "The %s request ends in %s: %s%s%s", RequestKindName(me_kind),
                  site != nullptr ? site : "?", RequestOutcomeName(outcome), reason.empty() ? "" : ", ",
                  reason.c_str());
    if (m_report) {
        m_report(me_kind, outcome, reason);
    }
    // Let go of the self-hold last: the caller may hold the last reference
    // through it.
    std::shared_ptr<ApplicationRequest> self;
    {
        // The guard's block closes before self is destroyed. If self is the last reference, the
        // object and its m_selfLock go with it, which must not happen while the mutex is still
        // locked.
        std::lock_guard<std::mutex> guard(m_selfLock);
        self.swap(m_self);
    }
}

void ApplicationRequest::setEndingOutcome(RequestOutcome outcome, const std::string& reason)
{
    std::lock_guard<std::mutex> guard(m_endLock);
    mb_hasEnding = true;
    me_ending = outcome;
    ms_endingReason = reason;
}

bool ApplicationRequest::hasEndingOutcome()
{
    std::lock_guard<std::mutex> guard(m_endLock);
    return mb_hasEnding;
}

bool ApplicationRequest::endFailed(const std::string& reason, const char* site)
{
    {
        std::unique_lock<std::mutex> guard(m_endLock);
        if (mb_hasEnding) {
            const RequestOutcome outcome = me_ending;
            const std::string ending = ms_endingReason;
            // end() locks m_endLock itself and std::mutex is not recursive, so the lock is given
            // up first and the ending is passed on as copies.
            guard.unlock();
            return end(outcome, ending, site);
        }
    }
    // With a cancel marked and no ending set, endFailed("timeout") reports
    // RequestOutcome_Cancelled with the reason "timeout". An ending that was set takes precedence
    // over both the cancel and the caller's reason.
    return end(mb_cancelRequested.load() ? RequestOutcome_Cancelled : RequestOutcome_Failed, reason, site);
}

bool ApplicationRequest::isKeptUntilEnded()
{
    std::lock_guard<std::mutex> guard(m_selfLock);
    return m_self != nullptr;
}

void ApplicationRequest::keepUntilEnded()
{
    std::lock_guard<std::mutex> guard(m_selfLock);
    // An ending call sets mb_ended before report() takes m_selfLock. So either this test sees the
    // end and adds no hold, or the hold is in place before report() swaps it out. Without the
    // test, an ended request could keep itself alive for good.
    if (!mb_ended.load()) {
        m_self = shared_from_this();
    }
}
