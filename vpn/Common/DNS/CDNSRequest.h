#pragma once
// The client library's own asynchronous stub resolver. One object answers
// one question at a time: an A (1) or AAAA (28) lookup of a host name, or a
// PTR (12) lookup of an address literal. It looks in the hosts file first,
// then asks the name servers of a list one after the other over UDP, and
// reports the outcome exactly once through IDNSRequestCB.
//
// Everything an object does (socket, timers, retry event, callbacks) runs on
// the execution context named at construction; the caller drives that
// context's loop on its own thread:
//
//   CDNSRequest request(status, CExecutionContext::DNS_RESOLVER_INSTANCE);
//   request.Query("host.example", DNS_TYPE_AAAA, 2, 0, &callback, true, false, true, "");
//   while (!callback.done) context->WaitOnTimersAndEvents(false);
//
// Two process-wide tables serve every object under sm_cacheLock: answers
// cached per question and server until their TTL runs out (an absolute time
// on the monotonic clock, so an answer expires even when the context that
// stored it is gone), and the recent server timeouts, which move a server
// that timed out for a question to the end of the next list for it.
//
// A reply counts only when its id and question are the query's: any other
// datagram is dropped and the read goes on. Only answers owned by the name
// asked, or by a name of its CNAME chain in the same reply, are used or
// cached.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Base/CManualLock.h"
#include "Common/DNS/DnsRecords.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/Event/CTimer.h"
#include "Common/IPC/CSocketTransport.h"
#include "Common/Utility/CIPAddrList.h"
#include "StatusCode.h"
#include "errors/DNSREQUESTErrors.h"

class CCEvent;
class CUdpTransport;

class CUDPDNS;

class IDNSRequestCB {
public:
    // The outcome of an accepted query, once. The name is the one asked (for
    // PTR the reverse name); the records are deleted when this returns.
    virtual void OnDNSRequestComplete(long responseStatus, const std::string& strQueryName,
                                      const std::list<DNS_RESPONSE_RECORD*>& rResponseList) = 0;
    // The servers to ask. GLOBAL_ERROR_NOT_IMPLEMENTED asks for the default
    // servers of the active interfaces; any other failure ends the query.
    virtual long GetDnsServers(CIPAddrList& rDnsServers) = 0;
    virtual ~IDNSRequestCB() = default;
};

enum DNS_REQUEST_STATE {
    DNSREQ_PRE_OPEN = 0,
    DNSREQ_RESOLVING = 1,
    DNSREQ_RESOLVED = 2,
    DNSREQ_RESOLVE_FAILED = 3,
    DNSREQ_PERREQ_TIMEOUT = 4,
    DNSREQ_GLOBAL_TIMEOUT = 5,
    DNSREQ_CANCELED = 6,
    DNSREQ_UNKNOWN = 7
};

class CDNSRequest : public ISocketTransportCB, public ITimerCB {
public:
    CDNSRequest(long& rStatus, CExecutionContext::INSTANCE_ID executionContextId);
    ~CDNSRequest() override;
    CDNSRequest(const CDNSRequest&) = delete;
    CDNSRequest& operator=(const CDNSRequest&) = delete;

    // Starts one question. 0: the callback will be (or, for a hosts-file or
    // cache answer, already was) called exactly once. A failure: no question
    // is out. Refuses a missing callback, a zero per-server timeout, an empty
    // name, an address literal with a type other than 12, a name with a type
    // other than 1 or 28, and an empty server list (no callback then). A
    // ":port" suffix of a name is cut. uiTotalTimeoutSec 0 means the
    // per-server timeout times the servers, plus one second.
    long Query(const std::string& rStrQueryName, unsigned uiQueryType, unsigned uiPerRequestTimeoutSec,
               unsigned uiTotalTimeoutSec, IDNSRequestCB* pDNSRequestCB, bool bUseCache, bool bJustProbe,
               bool bUseHostsFile, const std::string& rtstrLocalIfName);
    // Ends the question in flight without a callback.
    void CancelRequest();

    static void ClearCache();
    static void DeallocateResponseList(std::list<DNS_RESPONSE_RECORD*>& rResponseList);

    void OnTransportInitiateComplete(long status) override;
    void OnSocketReadComplete(long status, uint8_t* pBuffer, unsigned int uiBytes, void* pUserContext) override;
    void OnSocketWriteComplete(long status, uint8_t* pBuffer, unsigned int uiBytes, void* pUserContext) override;
    void OnTimerExpired(void* pTimerUserContext, uint64_t ulTimerUserContext) override;

    DNS_REQUEST_STATE GetState() const { return m_state; }

    // Owns its answers.
    struct _CACHE_ITEM {
        _CACHE_ITEM() = default;
        ~_CACHE_ITEM() { DeallocateResponseList(response_list); }
        _CACHE_ITEM(const _CACHE_ITEM&) = delete;
        _CACHE_ITEM& operator=(const _CACHE_ITEM&) = delete;
        unsigned query_type = 0;
        std::string name;
        CIPAddr dns_server_ip_addr;
        std::list<DNS_RESPONSE_RECORD*> response_list;
        uint64_t expiry_ms = 0;  // monotonic clock
    };
    struct TIMEOUT_HISTORY_ITEM {
        unsigned query_type;
        std::string query_name;
        CIPAddr dns_server_addr;
    };

private:
    enum TIMER_ID : uint64_t { PER_REQUEST_TIMER = 1, GLOBAL_TIMER = 2, TERMINATE_TIMER = 3 };
    enum NEXT_SERVER { NEXT_NONE, NEXT_SCHEDULED, NEXT_REPORTED };
    static constexpr unsigned kQueryBufferSize = 512;
    static constexpr unsigned kResponseBufferSize = 2048;

    long performDNSRequest();
    long getDefaultDnsServers(CIPAddrList& rServers);
    // Puts rServers in the order they will be tried and takes them into
    // m_dnsServers; rServers is left with what m_dnsServers held.
    void prioritizeDNSServers(CIPAddrList& rServers);
    long closeRequest();
    NEXT_SERVER tryNextServer(long failure);
    void onDNSRequestComplete(long status, std::list<DNS_RESPONSE_RECORD*>& rList);
    void completeFailure(long status);
    // rReply is the reply's parse, parsed the status of that parse.
    void processResponse(CUDPDNS& rReply, long parsed);
    // Parses the datagram into rReply (its status in rParsed) once its id
    // and flags match.
    bool answersQuestion(const uint8_t* pBuffer, unsigned int uiBytes, CUDPDNS& rReply, long& rParsed) const;
    void handleFailedRead(long status);
    void onRetry();
    void stopTimers();
    void stopPerRequestTimer();
    const CIPAddr& currentServer() const;
    static void retryCallbackHandler(void* pContext, int32_t value);

    // Cache and timeout history, under sm_cacheLock.
    bool getFromCache(std::list<DNS_RESPONSE_RECORD*>& rList);
    long saveToCache(const std::list<DNS_RESPONSE_RECORD*>& rList);
    void onDnsRequestTimeout();
    void onDnsServerReachable();
    static void purgeExpired(uint64_t nowMs);

    bool m_bJustProbe = false;
    bool m_bUseCache = false;
    CTimer* m_pPerReqTimer = nullptr;
    CTimer* m_pGlobalTimer = nullptr;
    CTimer* m_pTerminateTimer = nullptr;
    unsigned m_uiPerReqTimeoutSec = 5;
    unsigned m_uiTotalTimeoutSec = 30;
    CUdpTransport* m_pTransport = nullptr;
    uint8_t* m_pResponse = nullptr;  // the reply buffer, kResponseBufferSize bytes, zeroed for each attempt
    unsigned m_uiQueryType = 0;
    std::string m_strQueryName;
    CIPAddr m_ptrQueryAddr;
    CIPAddrList m_dnsServers;
    size_t m_uiDNSServerIndex = 0;
    IDNSRequestCB* m_pDNSRequestCB = nullptr;
    CCEvent* m_pRetryEvent = nullptr;
    DNS_REQUEST_STATE m_state = DNSREQ_PRE_OPEN;
    CInstanceSmartPtr<CExecutionContext> m_ispExecutionContext;
    std::string m_tstrLocalIfName;

    // An accepted query whose callback has not been made: every completion
    // goes through this, so a query is reported once and never after it
    // was cancelled.
    bool m_bOutstanding = false;
    // The global timer fired: no further server is tried.
    bool m_bGlobalExpired = false;
    // The transport holds a connected socket (a connect succeeded since the
    // last close); a failed connect terminates the transport itself.
    bool m_bConnected = false;
    // The attempt being made reported its posted read as terminated.
    bool m_bReadReported = false;
    uint16_t m_uiQueryId = 0;
    std::string m_cacheKey;  // the cache key of the question at the current server, when last built
    uint8_t m_query[kQueryBufferSize] = {0};  // the question in flight; a write needs it until it completes

    // Keyed by one string of the question type, the server's address bytes
    // and the name, hashed: a lookup or a store costs the same however many
    // names are cached. sm_cacheExpiry orders the same items by expiry, each
    // entry pointing at its item's key (which stays in place while the item
    // lives), so expired items are dropped oldest first.
    typedef std::unordered_map<std::string, std::unique_ptr<_CACHE_ITEM>> CacheMap;
    typedef std::pair<uint64_t, const std::string*> CacheExpiry;
    typedef std::priority_queue<CacheExpiry, std::vector<CacheExpiry>, std::greater<CacheExpiry>> CacheExpiryQueue;
    static CacheMap sm_cache;
    static CacheExpiryQueue sm_cacheExpiry;
    static CManualLock sm_cacheLock;
    static std::list<TIMEOUT_HISTORY_ITEM> sm_TimeoutHistory;
    static const size_t sm_sizeTimeoutHistoryMaxLen = 16;
};
