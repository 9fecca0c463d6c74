#pragma once
// One automatic headend-selection run: ranks the secure gateways of the
// loaded profiles by measured round-trip time and hands the ranking, once,
// to the client interface.
//
//   long status = 0;
//   CHeadendSelection* pRun = new CHeadendSelection(pClient, lastHost, reason, status);
//   if (status == 0) { pRun->SetProxy(new ProxyIfc(proxy)); thread = new ApiThread(pRun); ... }
//   ... join the thread, then delete pRun (its destructor joins the delivery).
//
// A run asks the selection cache first; without a usable entry it starts a
// deadline timer, sends one test probe to the last headend (not on
// reconnection) and probes every headend on a thread of its own. It finishes
// exactly once, by its own end or by the deadline, whichever comes first;
// the ranking then reaches ClientHub::AHSSelectedHost on a delivery
// thread of its own.
//
// Ownership: the creator owns the run and deletes it after joining the
// run's thread; nothing in the run deletes it. The deadline timer is made,
// started, stopped and deleted only on the thread that drives the
// API_INSTANCE execution context (timer lists take no locks): the run posts
// those steps there and never waits for that thread, so that thread may
// join a run. The timer's callback reaches the run through a shared record
// that the run detaches from before it goes, so no callback ever names a
// run that is gone.
//
// Locks: m_headendCacheLock guards m_pingResults; m_headendThreadLock makes
// the finish once-only. Neither is held while the deadline record's lock is
// taken, which the timer's callback holds across its finish.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Api/AHS/CAHSSettings.h"
#include "Api/AHS/CCacheEntry.h"
#include "Api/ApiThread.h"
#include "Common/Base/CManualLock.h"
#include "Common/IP/HttpProbe.h"
#include "Common/Utility/CThread.h"
#include "Common/Utility/URL.h"
#include "StatusCode.h"
#include "errors/HEADENDSELECTIONErrors.h"

class ClientHub;
class CSelectionCache;
class ProxyIfc;

class CHeadendSelection : public ApiRunnable {
public:
    // Reason codes; only reconnection changes what a run does.
    enum Reason : unsigned {
        ReasonConnection = 0,
        ReasonReconnection = 1,
        ReasonPreferencesChange = 2,
        ReasonProxyAuthentication = 3,
        ReasonProcessLaunch = 4,
        ReasonDisconnect = 5,
    };
    static const unsigned NO_ANSWER_METRIC = 9999;

    // pAHSCB is the ClientHub that receives the result. status 0 means
    // ready to run; otherwise the caller deletes the object.
    CHeadendSelection(void* pAHSCB, const std::string& lastHeadend, unsigned uiReason, long& status);
    ~CHeadendSelection() override;
    CHeadendSelection(const CHeadendSelection&) = delete;
    CHeadendSelection& operator=(const CHeadendSelection&) = delete;

    // Takes ownership; must be called before the run's thread starts.
    void SetProxy(ProxyIfc* pProxy);
    // The whole run, on the selection thread.
    void run() override;
    // Asks a running selection to end early without reporting: no further
    // probe is sent; the owner then joins the run's thread.
    void Stop();

    // The once-only finish; the first call ranks and delivers.
    void finishAHS(bool killTimer, long statusReturnCode, const std::string& extraInfo);
    // The deadline timer's callback; ptrVal is the run's deadline record.
    static void OnTimerExpired(void* ptrVal, uint64_t longVal);

    long getHeadendListFromProfile(const std::string& lastHeadend);
    long selectHeadend(std::vector<std::string>& headendList, std::string& extraInfo);
    long getBestHeadendsList(std::vector<std::string>& headendList);
    void addHeadendToList(const std::string& headend, unsigned pingMetric);
    void logPingResults(const std::vector<CHeadendRTT>& pingedHeadendList, bool selectedBest);
    std::string getKnownHeadends() const;
    std::string getReasonText() const;
    long startPingThreads(std::string& extraInfo);
    std::string getProxyServer();

    CCacheEntry getPingResults();
    bool isThreadTerminated();
    void setThreadTerminated(bool bTerminated);
    bool isStopped() const { return m_bStop; }
    const std::vector<URL>& getHeadendList() const { return m_headendList; }
    const URL& getLastHeadend() const { return m_lastHeadend; }

    // The headend as results, logs and the cache name it.
    static std::string headendText(const URL& headend);

    // One thread per headend: sends its probes and reports one metric.
    class CSelectionThread : public CThread {
    public:
        CSelectionThread(CHeadendSelection& parent, URL headend, unsigned numPings, unsigned timeout,
                         unsigned pingTimeout);
        STATUSCODE Run() override;
        void addHeadendToList(const std::vector<unsigned>& pings);
        unsigned calculateRTTMetric(const std::vector<unsigned>& rttList) const;
        void logThreadPingResults(const std::string& headend, const std::vector<unsigned>& pings) const;
        void TerminateThread();
        bool isThreadTerminated();
        void setThreadTerminated(bool bTerminated);

    private:
        CHeadendSelection& m_parent;
        URL m_headend;
        bool m_terminateFlag = false;  // under m_headendPingThreadLock
        uint32_t m_numPings;
        uint32_t m_timeout;
        uint32_t m_pingTimeout;
        CManualLock m_headendPingThreadLock{500};
    };

    // Delivers one ranking to the client interface.
    class CResultsThread : public CThread {
    public:
        CResultsThread(ClientHub* pAHSCB, unsigned uiReason, const std::vector<std::string>& headendList,
                       long statusReturnCode, const std::string& extraInfo);
        STATUSCODE Run() override;

    private:
        ClientHub* m_pAHSCB;
        uint32_t m_uiReason;
        std::vector<std::string> m_slHeadendList;
        int64_t m_lStatusReturnCode;
        std::string m_tstrExtraInfo;
    };

    // Shared by the run and the calls it posts to the timer's thread.
    struct Deadline;

private:
    // Posts the timer's creation and start for the budget; false when there
    // is no API_INSTANCE context to post to.
    long startDeadline(unsigned budgetMs);
    // Detaches the run from the timer's callback (waiting for one that is
    // under way) and posts the timer's deletion. Never called under
    // m_headendThreadLock.
    void killDeadline();
    // The test probe to the last headend; bounded by what is left of the
    // run's budget.
    long sendTestPing(std::string& extraInfo, uint32_t& testPingRtt, unsigned budgetMs, uint32_t startedMs);

    void* m_pAHSCB = nullptr;
    URL m_lastHeadend;
    uint32_t m_uiReason;
    std::atomic<bool> m_terminatedThreads{false};
    bool m_AHSFinished = false;  // under m_headendThreadLock
    bool m_foundInCache = false;
    CCacheEntry m_pingResults;   // under m_headendCacheLock
    std::vector<URL> m_headendList;
    std::vector<std::unique_ptr<CSelectionThread>> m_pThreads;
    CManualLock m_headendCacheLock{500};
    CManualLock m_headendThreadLock{500};
    HS_SETTINGS m_settings;
    std::shared_ptr<Deadline> m_spDeadline;
    CSelectionCache* m_cache = nullptr;
    PROXY_DATA m_proxyData;
    std::unique_ptr<ProxyIfc> m_pProxy;
    std::unique_ptr<CResultsThread> m_pResultsThread;  // under m_headendThreadLock
    std::atomic<bool> m_bStop{false};
};
