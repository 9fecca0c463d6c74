/*
 * Collects candidate hosts from the loaded profiles, gets round-trip results for them from the
 * cache or by probing, and turns those into one ordered list for the client. The constructor does
 * the profile part; run() passes the status of selectHeadend() to finishAHS(), which ranks, caches
 * fresh results and starts a CResultsThread. The timer callback may reach finishAHS() first from
 * another thread, and m_AHSFinished lets only the first caller through. Locks nest in one order:
 * the Deadline lock, then m_headendThreadLock, then m_headendCacheLock.
 */
#include "Api/AHS/CHeadendSelection.h"

#include <algorithm>

#include "Api/AHS/CSelectionCache.h"
#include "Api/ClientHub.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/ProfileMgr.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/Event/CTimer.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/SysUtils.h"
#include "errors/PREFERENCEMGRErrors.h"

// The deadline timer and the run it finishes. The timer itself belongs to
// the thread that drives API_INSTANCE; pRun is cleared by the run before it
// goes, under the lock the callback holds while it finishes the run.
struct CHeadendSelection::Deadline {
    CManualLock lock{500};
    CHeadendSelection* pRun = nullptr;  // under lock
    std::unique_ptr<CTimer> upTimer;    // timer thread only
    bool bKilled = false;               // timer thread only
};

namespace {

std::string reasonText(unsigned reason)
{
    switch (reason) {
    case 0: return "connection";
    case 1: return "reconnection";
    case 2: return "preferences change";
    case 3: return "proxy authentication";
    case 4: return "process launch";
    case 5: return "disconnect";
    default: return "unknown";
    }
}

}  // namespace

// getBestHeadendsList compares this text, case included, with the names in the recorded results to
// find the last headend. Results recorded under any other spelling would never match, and the last
// headend could not be retained.
std::string CHeadendSelection::headendText(const URL& headend)
{
    return headend.getHostAndPort();
}

// ---- construction and destruction

CHeadendSelection::CHeadendSelection(void* pAHSCB, const std::string& lastHeadend, unsigned uiReason, long& status)
    : m_uiReason(uiReason), m_spDeadline(std::make_shared<Deadline>())
{
    // Set before the first early return, so that killDeadline() in the destructor works the same
    // for a run whose construction failed.
    m_spDeadline->pRun = this;
    if (pAHSCB == nullptr) {
        status = HEADENDSELECTION_ERROR_NULL_POINTER;
        CAPPLOG_ERROR_RC("CHeadendSelection::CHeadendSelection", status);
        return;
    }
    status = CSelectionCache::createSingletonInstance(m_cache);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSelectionCache::createSingletonInstance", status);
        // The cache pointer may be set even though the call reported an error; that reference is
        // given back here and cleared, so the destructor does not release it twice.
        if (m_cache != nullptr) {
            m_cache->releaseInstance();
            m_cache = nullptr;
        }
        return;
    }
    CAHSSettings::GetSettings(m_settings);
    status = getHeadendListFromProfile(lastHeadend);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSelectionCache::getHeadendListFromProfile", status);
        return;
    }
    // Assigned last, as the mark of a complete construction: run() returns at once while it is
    // null, so a run with a nonzero status selects and delivers nothing.
    m_pAHSCB = pAHSCB;
}

CHeadendSelection::~CHeadendSelection()
{
    // Has to come first. It waits for a timer callback that is under way and detaches the run from
    // later ones; otherwise a callback could start a new delivery thread while the members below
    // are being torn down.
    killDeadline();
    // Joined and destroyed outside the lock, then the proxy, the cache and
    // the probe threads go, in this order.
    std::unique_ptr<CResultsThread> pResults;
    {
        CAutoLock guard(m_headendThreadLock);
        pResults = std::move(m_pResultsThread);
    }
    if (pResults != nullptr) {
        uint32_t exitCode = 0;
        const STATUSCODE rc = pResults->WaitForCompletion(exitCode, 0xFFFFFFFF);
        // run() has normally waited for this thread already, so an invalid-state answer to this
        // second wait is passed over without a log entry.
        if (rc != 0 && rc != THREAD_ERROR_INVALID_STATE) {
            CAPPLOG_ERROR_RC("CThread::WaitForCompletion", rc);
        }
        pResults.reset();
    }
    m_pProxy.reset();
    if (m_cache != nullptr) {
        m_cache->releaseInstance();
        m_cache = nullptr;
    }
    m_pThreads.clear();  // joined by the probing already
}

void CHeadendSelection::SetProxy(ProxyIfc* pProxy)
{
    // Deletes a proxy set by an earlier call.
    m_pProxy.reset(pProxy);
}

void CHeadendSelection::Stop()
{
    // Probe threads look at the flag before each probe; no thread is
    // started once it is set.
    m_bStop = true;
    // m_terminatedThreads also becomes true at an ordinary finish, so it cannot tell the two cases
    // apart; m_bStop is what makes finishAHS() skip the delivery.
    setThreadTerminated(true);
}

// ---- the headends

long CHeadendSelection::getHeadendListFromProfile(const std::string& lastHeadend)
{
    // Fills m_headendList in host-name order and sets m_lastHeadend if the last host is among the
    // accepted entries. Returns 0 even when no host qualifies; selectHeadend() reports the empty
    // list later.
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    std::shared_ptr<const ProfileMgr> pProfiles;
    long status = prefs->getProfileMgr(pProfiles);
    if (status != 0 || pProfiles == nullptr) {
        status = status != 0 ? status : static_cast<long>(PREFERENCEMGR_ERROR_NULL_POINTER);
        CAPPLOG_ERROR_RC("PreferenceMgr::getProfileMgr", status);
        return status;
    }

    std::vector<std::string> selectable;  // full paths of the profiles that take part
    for (const std::string& profile : pProfiles->getLoadedProfiles()) {
        // "/profiles/corp.xml" becomes "corp.xml". Without a slash rfind gives npos, and npos + 1
        // wraps to 0, so the whole text is kept.
        const std::string name = profile.substr(profile.rfind('/') + 1);
        const HostInitSettings* pSettings = pProfiles->getHostInitSettings(name, true);
        const Preference* pPref = nullptr;
        if (pSettings == nullptr || pSettings->getProfilePreferenceInfo() == nullptr ||
            !pSettings->getProfilePreferenceInfo()->getPreference(EnableAutomaticServerSelection, pPref) ||
            pPref == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "ZHS unable to get preference EnableAutomaticServerSelection");
            continue;
        }
        // A profile takes part if its own value turns selection on, or if the user is allowed to
        // change that value; a profile that fixes it to something else is left out with all its
        // hosts.
        if (pPref->getPreferenceValue() == "true" ||
            pSettings->isEnabled(EnableAutomaticServerSelection, UserControllable)) {
            selectable.push_back(profile);
        }
    }

    // The host entries in host-name order, as the profiles' host map keeps them.
    std::vector<HostProfile> entries;
    for (const HostProfile& entry : pProfiles->getCompleteHostProfileList()) {
        entries.push_back(entry);
    }
    // Names that differ only in case count as equal and keep their order from the profile list,
    // which decides which of them the loop below tries first.
    std::stable_sort(entries.begin(), entries.end(), [](const HostProfile& a, const HostProfile& b) {
        return CStringUtils::toLower(a.getHostName()) < CStringUtils::toLower(b.getHostName());
    });

    const std::string wanted = CStringUtils::toLower(lastHeadend);
    std::vector<std::string> taken;
    for (const HostProfile& entry : entries) {
        const std::string host = entry.getHostName();
        const std::string key = CStringUtils::toLower(host);
        // A name enters the taken list only once its entry is accepted, so a duplicate still gets
        // its chance when the earlier entry had an unusable address.
        if (host.empty() || std::find(taken.begin(), taken.end(), key) != taken.end()) {
            continue;
        }
        const std::string profile = pProfiles->getProfileNameFromHost(host);
        // Matched as full paths, the form in which getLoadedProfiles() gave them, not by the short
        // name used for the settings lookup.
        if (std::find(selectable.begin(), selectable.end(), profile) == selectable.end()) {
            continue;
        }
        const std::string address = entry.getHostAddress().empty() ? host : entry.getHostAddress();
        URL url;
        if (url.setURL(address) != 0 || url.getHost().empty()) {
            CAPPLOG_DEBUG(DBG_Warning, "ZHS skipping host '%s': its address is not a URL", host.c_str());
            continue;
        }
        // The last headend is recognised by its host name in the profile, not by its address. If
        // it matches no accepted entry, m_lastHeadend stays empty and finishAHS() has no host to
        // fall back on.
        if (!wanted.empty() && key == wanted) {
            m_lastHeadend = url;
        }
        taken.push_back(key);
        m_headendList.push_back(url);
    }
    return 0;
}

std::string CHeadendSelection::getKnownHeadends() const
{
    std::string known;
    for (const URL& headend : m_headendList) {
        // Each name is put in front, so headends A and then B:8443 give "b:8443;a;". The same text
        // is used for the cache lookup and for the stored entry, so a change of order or format
        // here makes existing entries stop matching.
        known = CStringUtils::toLower(headendText(headend)) + ";" + known;
    }
    return known;
}

std::string CHeadendSelection::getReasonText() const
{
    return reasonText(m_uiReason);
}

// ---- the run

void CHeadendSelection::run()
{
    CAPPLOG_VERBOSE(CLC_VPN_API, CUST_LOG_LEVEL_3, "CHeadendSelection thread ID '%lu'",
                    static_cast<unsigned long>(CThread::GetCurrentThreadID()));
    if (m_pAHSCB == nullptr) {
        return;
    }
    std::vector<std::string> headendList;
    std::string extraInfo;
    const long status = selectHeadend(headendList, extraInfo);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "CHeadendSelection::selectHeadend", status, nullptr);
    }
    // Called for success and failure alike, since this is where the client gets its answer. If the
    // deadline has already finished the run, the call does nothing more than detach the timer.
    finishAHS(true, status, extraInfo);
    // The delivery ends with the run's thread, so whoever joins the run
    // knows the ranking has been handed over.
    CResultsThread* pResults = nullptr;
    {
        CAutoLock guard(m_headendThreadLock);
        // The pointer may come from the timer callback's finish rather than from the call above,
        // hence the lock. It stays null when the run was stopped. The wait itself is done without
        // the lock, and the object lives on until the destructor.
        pResults = m_pResultsThread.get();
    }
    if (pResults != nullptr) {
        uint32_t exitCode = 0;
        pResults->WaitForCompletion(exitCode, 0xFFFFFFFF);
    }
}

long CHeadendSelection::selectHeadend(std::vector<std::string>& /*headendList*/, std::string& extraInfo)
{
    CAPPLOG_DEBUG(DBG_Informational, "Starting ZHS processing during %s attempt. Last headend: %s",
                  getReasonText().c_str(), m_lastHeadend.getHost().c_str());
    if (m_cache == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "ZHS cache could not be created.");
        return HEADENDSELECTION_ERROR_CACHE_FAILURE;
    }
    // m_lastHeadend is only set along with an entry of this list, so an empty list also means
    // there is no fallback and the client receives an empty ranking.
    if (m_headendList.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "ZHS has no hosts to process.");
        return HEADENDSELECTION_ERROR_NO_HEADENDS;
    }
    {
        CAutoLock guard(m_headendCacheLock);
        std::string known = getKnownHeadends();
        // On a hit the cached results are in m_pingResults, where getBestHeadendsList() looks for
        // them just as it does for probed ones; no timer is started and no probe is sent.
        m_foundInCache = m_cache->IsInCache(known, m_pingResults);
    }
    if (m_foundInCache) {
        return 0;
    }
    return startPingThreads(extraInfo);
}

void CHeadendSelection::addHeadendToList(const std::string& headend, unsigned pingMetric)
{
    // Keeps recording results apart from the copy that getBestHeadendsList() takes. A result added
    // after that copy changes neither the ranking nor the new cache entry.
    CAutoLock guard(m_headendCacheLock);
    if (headend.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "Empty headend.");
        return;
    }
    m_pingResults.AddHeadend(CHeadendRTT(headend, pingMetric));
}

CCacheEntry CHeadendSelection::getPingResults()
{
    CAutoLock guard(m_headendCacheLock);
    return m_pingResults;
}

bool CHeadendSelection::isThreadTerminated()
{
    return m_terminatedThreads;
}

void CHeadendSelection::setThreadTerminated(bool bTerminated)
{
    m_terminatedThreads = bTerminated;
}

// ---- ranking

long CHeadendSelection::getBestHeadendsList(std::vector<std::string>& headendList)
{
    std::vector<CHeadendRTT> results;
    {
        // Reached from finishAHS() with m_headendThreadLock held, so code that holds
        // m_headendCacheLock must not call finishAHS(). Only the copy is made under the lock;
        // sorting and logging work on the copy.
        CAutoLock guard(m_headendCacheLock);
        m_pingResults.GetHeadendList(results);
    }
    if (results.empty()) {
        headendList.push_back(headendText(m_lastHeadend));
        CAPPLOG_DEBUG(DBG_Informational, "didn't get any ZHS results from CCacheEntry::GetHeadendList()");
        logPingResults(results, false);
        return HEADENDSELECTION_ERROR_SELECTION_FAILURE;
    }
    // Sorts a second copy because the cache entry below is built from the results in the order
    // they were recorded. The stable sort keeps that order among equal times.
    std::vector<CHeadendRTT> sorted = results;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CHeadendRTT& a, const CHeadendRTT& b) { return a.GetRTT() < b.GetRTT(); });

    bool selectedBest = true;
    if (m_uiReason == ReasonReconnection) {
        const std::string last = headendText(m_lastHeadend);
        const float best = static_cast<float>(sorted.front().GetRTT());
        // An improvement of 20 gives a threshold of 1.2. With a best time of 50 ms, a last headend
        // at 55 ms has the ratio 1.1 and is kept, while one at 65 ms has 1.3 and is not. If no
        // headend answered, each stands at 9999, the ratio is 1 and the last one is kept.
        const float threshold = static_cast<float>(m_settings.nImprovement) / 100.0f + 1.0f;
        for (const CHeadendRTT& result : sorted) {
            // A best of 0 never keeps the last headend: no ratio to 0 is small.
            const bool keep = result.GetHeadend() == last && best > 0.0f &&
                              threshold > static_cast<float>(result.GetRTT()) / best;
            if (keep) {
                // Moves the last headend ahead of the faster ones already listed: A 50, last 55, C
                // 80 ends as last, A, C. The others stay in order of time as alternatives.
                headendList.insert(headendList.begin(), result.GetHeadend());
                selectedBest = false;
            } else {
                headendList.push_back(result.GetHeadend());
            }
        }
    } else {
        for (const CHeadendRTT& result : sorted) {
            headendList.push_back(result.GetHeadend());
        }
    }

    // Results that came from the cache are not stored again, which would give old measurements a
    // new entry. A failed store is only logged; the ranking is still good for this run.
    if (!m_foundInCache && m_cache != nullptr) {
        CCacheEntry fresh(results);
        fresh.SetKnownHeadends(getKnownHeadends());
        const long rc = m_cache->AddEntry(fresh);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CSelectionCache::AddEntry", rc, nullptr);
        }
    }
    logPingResults(sorted, selectedBest);
    return 0;
}

void CHeadendSelection::logPingResults(const std::vector<CHeadendRTT>& pingedHeadendList, bool selectedBest)
{
    std::string text = "*** ZHS Selection Results ***\n";
    text += "ZHS performed for " + getReasonText() + " attempt. Last server: '" +
            (m_lastHeadend.getHost().empty() ? std::string() : headendText(m_lastHeadend)) + "'\n\n";
    if (pingedHeadendList.empty()) {
        text += "Unable to generate search results. Retaining the last server.\n";
    } else {
        if (m_foundInCache) {
            text += "Results obtained from ZHS cache. No ping tests were performed.\n\n";
        }
        text += "Server Address     RTT (ms)\n";
        for (const CHeadendRTT& result : pingedHeadendList) {
            text += result.GetHeadend() + "     " + std::to_string(result.GetRTT()) + "\n";
        }
        text += "\n";
        // front() needs a non-empty list sorted by time, which the branch guarantees for the first
        // and the caller for the second.
        text += selectedBest ? "Selected '" + pingedHeadendList.front().GetHeadend() + "' as the optimal server.\n"
                             : std::string("Retained the last server to maximize the user experience.\n");
    }
    CAPPLOG_DEBUG(DBG_Informational, "%s", text.c_str());
}

// ---- the finish

void CHeadendSelection::finishAHS(bool killTimer, long statusReturnCode, const std::string& extraInfo)
{
    // Must happen before m_headendThreadLock is taken: the timer callback holds the Deadline lock
    // while it waits for that one, so the opposite order could deadlock. The callback itself
    // passes false, as it already holds the Deadline lock.
    if (killTimer) {
        killDeadline();
    }
    CAutoLock guard(m_headendThreadLock);
    if (m_AHSFinished) {
        CAPPLOG_DEBUG(DBG_Informational, "ZHS in finishAHS() a second time");
        return;
    }
    // Set before the stop check, so that a stopped run counts as finished and a later call cannot
    // deliver either.
    m_AHSFinished = true;
    CAPPLOG_DEBUG(DBG_Informational, "ZHS in finishAHS() for first time");
    setThreadTerminated(true);
    if (m_bStop) {
        return;  // the owner is taking the run down; nobody waits for a result
    }

    long status = statusReturnCode;
    std::vector<std::string> list;
    const std::string last = m_lastHeadend.getHost().empty() ? std::string() : headendText(m_lastHeadend);
    // A timeout is not a failure in itself: whatever was recorded by then is ranked, and with at
    // least one result the status becomes 0. Without any, the list is rebuilt to hold just the
    // last headend, or nothing if there is none.
    if (status == 0 || status == HEADENDSELECTION_ERROR_TIMEOUT) {
        status = getBestHeadendsList(list);
        if (status != 0) {
            list.clear();
            if (!last.empty()) {
                list.push_back(last);
            }
        }
    } else if (status != HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED) {
        // Other errors skip the ranking and offer the last headend alone. When an authenticating
        // proxy was detected, the list stays empty and extraInfo is delivered instead.
        if (!last.empty()) {
            list.push_back(last);
        }
    }
    if (status != HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED) {
        if (list.empty()) {
            CAPPLOG_DEBUG(DBG_Informational, "Finished ZHS thread, unable to select a host");
        } else {
            CAPPLOG_DEBUG(DBG_Informational, "Finished ZHS thread, selected %s", list.front().c_str());
        }
        // Tells the client apart fresh results from cached ones: a ranking out of the cache keeps
        // status 0, a measured one gets this code although it is no failure.
        if (status == 0 && !m_foundInCache) {
            status = HEADENDSELECTION_ERROR_ADDED_TO_CACHE;
        }
    }
    // The thread object gets the list and the text as members of its own, so it does not depend on
    // the locals here. The cast requires that the constructor was given a ClientHub pointer.
    m_pResultsThread.reset(new CResultsThread(static_cast<ClientHub*>(m_pAHSCB), m_uiReason, list, status,
                                              status == HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED ? extraInfo
                                                                                                   : std::string()));
    const STATUSCODE rc = m_pResultsThread->Start();
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CThread::Start", rc);
    }
}

// ---- the deadline

long CHeadendSelection::startDeadline(unsigned budgetMs)
{
    CInstanceSmartPtr<CExecutionContext> context(CExecutionContext::acquireInstance(CExecutionContext::API_INSTANCE));
    if (context == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<CExecutionContext>", EXECUTIONCONTEXT_ERROR_NO_INSTANCE);
        return EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
    }
    const uint32_t started = GetCurrentTimeMillis();
    std::shared_ptr<Deadline> spDeadline = m_spDeadline;
    // The call holds a reference to the shared record and not to the run, because it may execute
    // after the run has been deleted. A return of 0 means only that the call was posted; if making
    // or starting the timer fails later, that is logged and the run goes on without a deadline.
    const bool posted = context->PostCall([spDeadline, started, budgetMs]() {
        if (spDeadline->bKilled) {
            return;  // the run finished before its timer was made
        }
        CInstanceSmartPtr<CExecutionContext> here(
            CExecutionContext::acquireInstance(CExecutionContext::API_INSTANCE));
        if (here == nullptr) {
            CAPPLOG_ERROR_RC("CInstanceSmartPtr<CExecutionContext>", EXECUTIONCONTEXT_ERROR_NO_INSTANCE);
            return;
        }
        STATUSCODE rc = 0;
        // The timer gets a plain pointer to the record, which stays valid because the record owns
        // the timer.
        std::unique_ptr<CTimer> upTimer(new CTimer(rc, here->GetTimerList(), &CHeadendSelection::OnTimerExpired,
                                                   spDeadline.get(), 0));
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CTimer", rc);
            return;
        }
        // The budget counts from the run's start, not from this turn.
        const uint32_t elapsed = GetCurrentTimeMillis() - started;
        // With a budget of 7000 ms and a turn that comes 300 ms late, the timer gets 6700; if the
        // budget is already used up it gets 0 instead of a wrapped, huge value. The unsigned
        // subtraction for the elapsed time stays right when the millisecond counter wraps.
        rc = upTimer->StartTimer(elapsed >= budgetMs ? 0 : budgetMs - elapsed);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CTimer::StartTimer", rc);
            return;
        }
        spDeadline->upTimer = std::move(upTimer);
    });
    if (!posted) {
        CAPPLOG_ERROR_RC("CTimer", TIMER_ERROR_UNEXPECTED);
        return TIMER_ERROR_UNEXPECTED;
    }
    return 0;
}

void CHeadendSelection::killDeadline()
{
    {
        CAutoLock guard(m_spDeadline->lock);
        // The normal case for the destructor, since run() has been here before it through
        // finishAHS(); the deletion is then not posted twice.
        if (m_spDeadline->pRun == nullptr) {
            return;
        }
        m_spDeadline->pRun = nullptr;
    }
    CInstanceSmartPtr<CExecutionContext> context(CExecutionContext::acquireInstance(CExecutionContext::API_INSTANCE));
    if (context == nullptr) {
        return;  // no context, so no timer was made
    }
    std::shared_ptr<Deadline> spDeadline = m_spDeadline;
    // Only posted, not waited for, so this may be called on the timer's own thread. The captured
    // reference keeps the record alive until the timer has been deleted there.
    context->PostCall([spDeadline]() {
        spDeadline->bKilled = true;
        spDeadline->upTimer.reset();
    });
}

void CHeadendSelection::OnTimerExpired(void* ptrVal, uint64_t /*longVal*/)
{
    CAPPLOG_DEBUG(DBG_Warning, "ZHS timer expired");
    if (ptrVal == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid parameter sent to ZHS OnTimerExpired");
        return;
    }
    Deadline* pDeadline = static_cast<Deadline*>(ptrVal);
    // Held until finishAHS() returns. killDeadline() needs the same lock, so the run cannot be
    // destroyed in the middle of this call, and a null pRun means it has already detached.
    CAutoLock guard(pDeadline->lock);
    if (pDeadline->pRun != nullptr) {
        pDeadline->pRun->finishAHS(false, HEADENDSELECTION_ERROR_TIMEOUT, std::string());
    }
}

// ---- delivery

CHeadendSelection::CResultsThread::CResultsThread(ClientHub* pAHSCB, unsigned uiReason,
                                                  const std::vector<std::string>& headendList,
                                                  long statusReturnCode, const std::string& extraInfo)
    : m_pAHSCB(pAHSCB),
      m_uiReason(uiReason),
      m_slHeadendList(headendList),
      m_lStatusReturnCode(statusReturnCode),
      m_tstrExtraInfo(extraInfo)
{
}

STATUSCODE CHeadendSelection::CResultsThread::Run()
{
    // run() and the destructor wait for this thread, so the client's handler must not join the
    // selection thread or delete the run from within this call; each side would wait for the
    // other.
    if (m_pAHSCB != nullptr) {
        m_pAHSCB->AHSSelectedHost(m_uiReason, m_slHeadendList, static_cast<long>(m_lStatusReturnCode),
                                  m_tstrExtraInfo);
    }
    return 0;
}
