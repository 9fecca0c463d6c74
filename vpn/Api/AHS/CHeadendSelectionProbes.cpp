// The measuring half of a selection run: the deadline, the test probe to the
// last headend and one probe thread per headend.
#include "Api/AHS/CHeadendSelection.h"

#include <cstdlib>

#include "Api/PreferenceMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/IP/CHttpHeaderResponse.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/SysUtils.h"
#include "errors/HTTP_SESSIONErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

// Run treats the four classes differently: Answered and OtherError both leave a time in the
// samples, a second Unreachable ends the headend's thread, and NameError ends it at once.
// sendTestPing only tells Answered from the rest, to decide whether to log.
enum ProbeClass { Answered, Unreachable, NameError, OtherError };

// A reply that breaks the protocol, a certificate that is not trusted or a request for a client
// certificate still shows that the far end replied, so its time counts as much as that of status
// 0.
ProbeClass classify(long status)
{
    switch (status) {
    case 0:
    case HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE:
    case HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE:
    case HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED:
        return Answered;
    case HTTP_SESSION_ERROR_CONNECT:
    case HTTP_SESSION_ERROR_TIMEOUT:
    case HTTP_SESSION_ERROR_CANNOT_CONNECT:
        return Unreachable;
    case HTTP_SESSION_ERROR_DNS_RESOLUTION:
        return NameError;
    default:
        return OtherError;
    }
}

unsigned short portOf(const URL& headend)
{
    if (headend.getPort().empty()) {
        return 443;
    }
    return static_cast<unsigned short>(std::strtoul(headend.getPort().c_str(), nullptr, 10));
}

// Whole seconds left of a budget, rounded up, at least one: a probe that
// stalls after connecting ends once its time is up, not after the HTTP
// session's own minute. Rounded down, the stall bound would end a silent
// probe up to a second before the deadline, and the run would go on probing
// with the time the deadline was meant to take away.
unsigned secondsLeft(uint32_t budgetMs, uint32_t startedMs)
{
    // Unsigned subtraction stays right when the millisecond clock wraps: started at 4294967290 and
    // read at 10, it gives 16.
    const uint32_t elapsed = GetCurrentTimeMillis() - startedMs;
    // The comparison comes first because budgetMs - elapsed would wrap to a huge value once the
    // budget is overrun.
    const uint32_t left = elapsed >= budgetMs ? 0 : budgetMs - elapsed;
    // With a budget of 5000 and 2300 elapsed, 2700 are left and (2700 + 999) / 1000 gives 3. With
    // nothing left the formula alone would give 0, so the first branch keeps the result at 1.
    return left < 1000 ? 1 : (left + 999) / 1000;
}

// The run's budget is spent by the clock. The deadline timer fires on
// another thread, which a busy machine can hold back past the budget.
bool budgetSpent(uint32_t budgetMs, uint32_t startedMs)
{
    return GetCurrentTimeMillis() - startedMs >= budgetMs;
}

}  // namespace

// ---- the measuring step

long CHeadendSelection::startPingThreads(std::string& extraInfo)
{
    // Read before the deadline is started, so that the clock checks in sendTestPing count from no
    // later than the timer does.
    const uint32_t started = GetCurrentTimeMillis();
    const unsigned budget =
        m_uiReason == ReasonReconnection ? m_settings.nReconnectTimeout : m_settings.nConnectTimeout;
    long status = startDeadline(budget);
    if (status != 0) {
        return status;
    }

    uint32_t testPingRtt = 0;
    long result = 0;
    // A reconnection goes without the test ping: testPingRtt stays 0 and the threads get the whole
    // budget.
    if (m_uiReason != ReasonReconnection) {
        result = sendTestPing(extraInfo, testPingRtt, budget, started);
        // These are the two failures sendTestPing reports. A last headend that merely cannot be
        // reached comes back as 0, and the other headends are still probed.
        if (result == HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED || result == HEADENDSELECTION_ERROR_TIMEOUT) {
            return result;
        }
    }

    // What the test ping took is taken off the threads' time: 5000 less 300 leaves 4700. A ping as
    // long as the budget leaves 0 instead of wrapping around.
    const unsigned threadBudget = testPingRtt >= budget ? 0 : budget - testPingRtt;
    // All thread objects are built before the first one starts, so the vector does not grow while
    // threads run. Each object takes its own copy of the headend but only a reference to this
    // selection, which therefore has to outlive them.
    for (const URL& headend : m_headendList) {
        m_pThreads.push_back(std::unique_ptr<CSelectionThread>(new CSelectionThread(
            *this, headend, m_settings.nPingsPerHeadend, threadBudget, m_settings.nPingTimeout)));
    }
    size_t startedThreads = 0;
    for (; startedThreads < m_pThreads.size(); ++startedThreads) {
        // Looked at before each start, so an expired run begins no further threads. Those already
        // started are still waited for below, even though the result is now a timeout.
        if (isThreadTerminated()) {
            CAPPLOG_DEBUG(DBG_Warning, "ZHS timer expired before starting thread %d", static_cast<int>(startedThreads));
            result = HEADENDSELECTION_ERROR_TIMEOUT;
            break;
        }
        const STATUSCODE rc = m_pThreads[startedThreads]->Start();
        if (rc != 0) {
            // A thread that cannot start is one headend less, not a hang.
            CAPPLOG_RC(DBG_Warning, "CThread::Start", rc, nullptr);
        }
    }
    // Stops at startedThreads, since after a break the remaining objects were never started.
    // Returning before the started ones have ended would leave them using m_parent behind the
    // caller's back.
    for (size_t i = 0; i < startedThreads; ++i) {
        uint32_t exitCode = 0;
        const STATUSCODE rc = m_pThreads[i]->WaitForCompletion(exitCode, 0xFFFFFFFF);
        // THREAD_ERROR_INVALID_STATE is passed over without a log line; other wait failures are
        // logged, and the loop goes on to the next thread either way.
        if (rc != 0 && rc != THREAD_ERROR_INVALID_STATE) {
            CAPPLOG_RC(DBG_Warning, "CSelectionThread::WaitForCompletion", rc, nullptr);
        } else if (rc == 0 && exitCode != 0) {
            // One headend's failure is logged only and does not change the result of the run.
            CAPPLOG_RC(DBG_Warning, "CSelectionThread::Run", exitCode, nullptr);
        }
    }
    CAPPLOG_DEBUG(DBG_Informational, "ZHS probing took %u ms", GetCurrentTimeMillis() - started);
    return result;
}

// Probes one headend through the proxy before the threads start, so that a proxy asking for
// credentials is found once and not by every thread. The return value is 0 unless such a proxy
// answered or the time ran out, and testPingRtt is set in each case but the proxy one.
long CHeadendSelection::sendTestPing(std::string& extraInfo, uint32_t& testPingRtt, unsigned budgetMs,
                                     uint32_t startedMs)
{
    // Without a last headend the first of the list takes its place and stays in m_lastHeadend
    // after the call. The port is read afterwards, so it belongs to the headend really probed.
    if (m_lastHeadend.getHost().empty() && !m_headendList.empty()) {
        m_lastHeadend = m_headendList.front();
    }
    unsigned short port = portOf(m_lastHeadend);
    PROXY_DATA proxyData;
    bool secure = false;
    if (m_pProxy != nullptr) {
        UnprotectedCredential user = m_pProxy->getProxyUser();
        UnprotectedCredential password = m_pProxy->getProxyPswd();
        if (!user.empty()) {
            // Credentials only ever travel inside TLS to the headend's port.
            proxyData.proxyUser = user.GetValue();
            proxyData.proxyPswd = password.GetValue();
            // Overrides a port given in the URL: with a proxy user set, a headend listed with port
            // 8443 is probed on 443.
            port = 443;
            secure = true;
        }
        if (!m_pProxy->getProxyHost().empty()) {
            proxyData.determineProxy = true;
            // The run's own proxy, in the one form the HTTP library takes.
            proxyData.proxyServer = "http://" + m_pProxy->getProxyHost();
            if (!m_pProxy->getProxyPort().empty()) {
                proxyData.proxyServer += ":" + m_pProxy->getProxyPort();
            }
        } else {
            proxyData.proxyServer = getProxyServer();
        }
    } else {
        proxyData.proxyServer = getProxyServer();
    }

    CAPPLOG_DEBUG(DBG_Informational, "ZHS Sending test ping to %s:%d", m_lastHeadend.getHost().c_str(),
                  static_cast<int>(port));
    HttpProbe::HTTP_PROBE_RESULTS results;
    // Two limits apply: the test ping's own timeout, turned from milliseconds into whole seconds
    // (2500 gives 2), and what is left of the run's budget, counted from startedMs.
    const long rc = HttpProbe::SendHttpProbe(
        m_lastHeadend.getHost(), secure, false, port, std::string(), m_settings.nTestPingTimeout / 1000, proxyData,
        HttpProbe::HTTP_PROBE_RETURN_ALL_HEADERS | HttpProbe::HTTP_PROBE_RETURN_STATUSCODE |
            HttpProbe::HTTP_PROBE_RETURN_LAST_ERROR | HttpProbe::HTTP_PROBE_RETURN_RTT,
        results, secondsLeft(budgetMs, startedMs));
    if (classify(rc) != Answered) {
        CAPPLOG_RC(DBG_Error, "HttpProbe::SendHttpProbe ZHS test ping failed", results.uiLastError, nullptr);
    }
    // 407 is HTTP's Proxy Authentication Required. The deadline is ended here because
    // startPingThreads returns at once on this result; the realm goes back in extraInfo.
    if (results.uiHttpStatusCode == 407) {
        killDeadline();
        CAPPLOG_DEBUG(DBG_Informational, "ZHS: Encountered an auth proxy");
        CHttpHeaderResponse header;
        header.set(results.tstrResponseHeaders);
        extraInfo = header.getProxyAuthRealm("Basic");
        return HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED;
    }
    testPingRtt = results.uiRtt;
    CAPPLOG_DEBUG(DBG_Informational, "ZHS test ping took %d", static_cast<int>(results.uiRtt));
    if (isThreadTerminated() || budgetSpent(budgetMs, startedMs)) {
        CAPPLOG_DEBUG(DBG_Warning, "ZHS timer expired before any servers could be pinged.");
        return HEADENDSELECTION_ERROR_TIMEOUT;
    }
    return 0;
}

// Gives the stored proxy as a URL, but only when the ProxySettings preference is "Override". Other
// settings, a failed read and an empty host all end in an empty string.
std::string CHeadendSelection::getProxyServer()
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return std::string();
    }
    std::string setting;
    long status = prefs->getPreferenceValue(ProxySettings, setting);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "ProxySettings");
        return std::string();
    }
    if (setting != "Override") {
        return std::string();
    }
    // Copied under the manager's lock: a reload on another thread replaces
    // the global file.
    std::string host;
    std::string port;
    prefs->getStoredProxy(host, port);
    if (host.empty()) {
        return std::string();
    }
    // A proxy URL, not the "http=" list form, which the HTTP library would
    // take for a host name.
    return "http://" + host + (port.empty() ? std::string() : ":" + port);
}

// ---- one headend's thread

CHeadendSelection::CSelectionThread::CSelectionThread(CHeadendSelection& parent, URL headend, unsigned numPings,
                                                      unsigned timeout, unsigned pingTimeout)
    : m_parent(parent), m_headend(std::move(headend)), m_numPings(numPings), m_timeout(timeout),
      m_pingTimeout(pingTimeout)
{
}

// Sends the pings one after another and hands the collected times to the parent as one metric at
// the end. The returned status is what startPingThreads reads as the exit code.
STATUSCODE CHeadendSelection::CSelectionThread::Run()
{
    const unsigned short port = portOf(m_headend);
    const std::string host = m_headend.getHost();
    CAPPLOG_DEBUG(DBG_Informational, "ZHS starting thread named %s", host.c_str());
    const bool secure = m_parent.m_pProxy != nullptr && m_parent.m_pProxy->getProxyType() != NoProxy;
    const uint32_t started = GetCurrentTimeMillis();
    unsigned unreachable = 0;
    std::vector<unsigned> pings;
    long lastStatus = 0;

    for (uint32_t i = 0; i < m_numPings; ++i) {
        // This budget runs from the thread's own start. Times collected so far are still handed in
        // when the parent stopped or the budget ran out, but addHeadendToList drops them if this
        // thread's own flag is set.
        if (isThreadTerminated() || m_parent.isStopped() || GetCurrentTimeMillis() - started > m_timeout) {
            if (!pings.empty()) {
                addHeadendToList(pings);
            }
            CAPPLOG_DEBUG(DBG_Informational, "ZHS terminating thread for %s", headendText(m_headend).c_str());
            return HEADENDSELECTION_ERROR_TIMEOUT;
        }
        HttpProbe::HTTP_PROBE_RESULTS results;
        lastStatus = HttpProbe::SendHttpProbe(host, secure, false, port, std::string(), m_pingTimeout / 1000,
                                              PROXY_DATA(),
                                              HttpProbe::HTTP_PROBE_RETURN_STATUSCODE |
                                                  HttpProbe::HTTP_PROBE_RETURN_LAST_ERROR |
                                                  HttpProbe::HTTP_PROBE_RETURN_RTT,
                                              results, secondsLeft(m_timeout, started));
        switch (classify(lastStatus)) {
        case Answered:
            pings.push_back(results.uiRtt);
            break;
        case Unreachable:
            CAPPLOG_DEBUG(DBG_Warning, "ZHS ping timeout or couldn't connect: %s", host.c_str());
            // Counts all failures, not only consecutive ones: if pings 1 and 3 time out, the
            // thread ends there and the time of ping 2 is not reported.
            if (++unreachable >= 2) {
                setThreadTerminated(true);
                CAPPLOG_DEBUG(DBG_Informational, "ZHS terminating thread for %s", headendText(m_headend).c_str());
                return lastStatus;
            }
            break;
        case NameError:
            // A name that does not resolve gets no second try, and the headend is left out of the
            // parent's list.
            setThreadTerminated(true);
            CAPPLOG_DEBUG(DBG_Warning, "ZHS: DNS error for %s, time: %d", host.c_str(),
                          static_cast<int>(results.uiRtt));
            CAPPLOG_DEBUG(DBG_Informational, "ZHS terminating thread for %s", headendText(m_headend).c_str());
            return lastStatus;
        case OtherError:
            // Other errors still leave their time as a sample. A zero among them does no harm
            // beside real times, because calculateRTTMetric skips zeros.
            pings.push_back(results.uiRtt);
            CAPPLOG_DEBUG(DBG_Warning, "ZHS ping error for %s: %d", host.c_str(),
                          static_cast<int>(results.uiLastError));
            break;
        }
    }
    if (!pings.empty()) {
        addHeadendToList(pings);
    }
    CAPPLOG_DEBUG(DBG_Informational, "ZHS terminating thread for %s", headendText(m_headend).c_str());
    // The status of the last probe, which can be non-zero although the headend was reported, for
    // instance when it answered with an untrusted certificate.
    return lastStatus;
}

// The metric is the smallest non-zero time: 0, 40 and 25 give 25. If all are zero, three samples
// out of three pings give 0, while two out of three give NO_ANSWER_METRIC.
unsigned CHeadendSelection::CSelectionThread::calculateRTTMetric(const std::vector<unsigned>& rttList) const
{
    if (rttList.empty()) {
        return m_numPings > 0 ? NO_ANSWER_METRIC : 0;
    }
    bool allZero = true;
    unsigned best = 0;
    for (unsigned rtt : rttList) {
        if (rtt != 0) {
            allZero = false;
            // A best of 0 means that no time has been taken yet, so the first non-zero one is
            // accepted as it is.
            best = best == 0 ? rtt : std::min(best, rtt);
        }
    }
    if (allZero) {
        // Every probe answered within the clock's resolution.
        return rttList.size() == m_numPings ? 0 : NO_ANSWER_METRIC;
    }
    return best;
}

void CHeadendSelection::CSelectionThread::logThreadPingResults(const std::string& headend,
                                                               const std::vector<unsigned>& pings) const
{
    std::string times;
    if (pings.empty()) {
        times = "no pings recorded";
    } else {
        times = "(";
        for (unsigned rtt : pings) {
            times += std::to_string(rtt) + " ";
        }
        times += ")";
    }
    CAPPLOG_DEBUG(DBG_Informational, "ZHS ping results for %s: %s", headend.c_str(), times.c_str());
}

void CHeadendSelection::CSelectionThread::addHeadendToList(const std::vector<unsigned>& pings)
{
    // A terminated thread adds nothing, and neither does a headend without a sample.
    if (isThreadTerminated() || pings.empty()) {
        return;
    }
    const std::string headend = headendText(m_headend);
    logThreadPingResults(headend, pings);
    m_parent.addHeadendToList(headend, calculateRTTMetric(pings));
}

// Only raises the flag. Run looks at it before each ping, so a probe under way finishes first.
void CHeadendSelection::CSelectionThread::TerminateThread()
{
    CAPPLOG_DEBUG(DBG_Informational, "ZHS forcibly terminating thread for %s", headendText(m_headend).c_str());
    setThreadTerminated(true);
}

bool CHeadendSelection::CSelectionThread::isThreadTerminated()
{
    // The flag is set from one thread and read from another, so both accessors take the same lock.
    CAutoLock guard(m_headendPingThreadLock);
    return m_terminateFlag;
}

void CHeadendSelection::CSelectionThread::setThreadTerminated(bool bTerminated)
{
    CAutoLock guard(m_headendPingThreadLock);
    m_terminateFlag = bTerminated;
}
