/*
 * Resolves one name or address at a time for a callback object, asking a list of DNS servers over
 * UDP one after another. Query validates the input and tries the hosts file; performDNSRequest
 * then tries the cache and sends the question to the current server. Timers do not report a
 * timeout themselves: they set m_state and close the transport, and the posted read, coming back
 * as terminated, reaches handleFailedRead, which picks the next step from that state. Moving to
 * another server goes through the retry event, so that a new attempt does not start inside a
 * transport callback. m_bOutstanding is true from the start of a query until its result is
 * delivered or it is cancelled, and results arriving while it is false are dropped.
 */
#include "Common/DNS/CDNSRequest.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <new>
#include <strings.h>
#include <utility>

#include "Common/DNS/CUDPDNS.h"
#include "Common/DNS/DnsHostsFile.h"
#include "Common/DNS/DnsReverseName.h"
#include "Common/DNS/WireBytes.h"
#include "Common/Event/CCEvent.h"
#include "Common/IPC/CUdpTransport.h"
#include "Common/Logging/CAppLog.h"
#include "Common/NetInterface/CNetInterface.h"
#include "Common/Utility/CSocketSupport.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"

namespace {

// Delay before the terminate timer reports a query that no read is left to report. It goes to
// StartTimer as it is, without the scaling that scaledSeconds applies to the other two timers.
constexpr unsigned long kTerminateDelayMs = 1000;

const char* typeText(unsigned type)
{
    switch (type) {
    case DNS_TYPE_A:
        return "A";
    case DNS_TYPE_AAAA:
        return "AAAA";
    case DNS_TYPE_PTR:
        return "PTR";
    default:
        return "unknown";
    }
}

// Turns a reply's response code into a request status. Code 0 counts as success only with at least
// one usable record; with none it becomes the empty-response error, which makes processResponse
// try the next server. Codes above 5 all end as "cannot resolve".
long statusOfRcode(unsigned char rcode, bool haveAnswers)
{
    switch (rcode) {
    case 0:
        return haveAnswers ? 0L : static_cast<long>(DNSREQUEST_ERROR_EMPTY_RESPONSE);
    case 1:
        return DNSREQUEST_ERROR_FORMAT_ERROR;
    case 2:
        return DNSREQUEST_ERROR_SERVER_FAIL;
    case 3:
        return DNSREQUEST_ERROR_NO_SUCH_NAME;
    case 4:
        return DNSREQUEST_ERROR_NOT_IMPLEMENTED;
    case 5:
        return DNSREQUEST_ERROR_REFUSED;
    default:
        return DNSREQUEST_ERROR_CANNOT_RESOLVE;
    }
}

// Widens to 64 bits before multiplying, so a large number of seconds does not wrap: 5,000,000 s is
// 5,000,000,000 ms, more than 32 bits hold.
unsigned long scaledSeconds(unsigned seconds)
{
    return static_cast<unsigned long>(TestSeams::ScaledMs(static_cast<uint64_t>(seconds) * 1000));
}

}  // namespace

// Builds the transport, reply buffer, retry event and timers in turn and stops at the first
// failure, with the reason in rStatus. Query tests all of these pointers before it uses them.
CDNSRequest::CDNSRequest(long& rStatus, CExecutionContext::INSTANCE_ID executionContextId)
    : m_ispExecutionContext(CExecutionContext::acquireInstance(executionContextId))
{
    if (!m_ispExecutionContext) {
        rStatus = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<CExecutionContext>", rStatus);
        return;
    }
    rStatus = 0;
    m_pTransport = new (std::nothrow) CUdpTransport(rStatus, executionContextId, this);
    // When a nothrow new fails no constructor runs, so rStatus would still hold 0. The null
    // pointer has to be turned into an error separately, here and for the event and the timers
    // below.
    if (m_pTransport == nullptr) {
        rStatus = DNSREQUEST_ERROR_MEMALLOC_FAILED;
    }
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CUdpTransport", rStatus);
        return;
    }
    // One reply buffer for the request's life: a fresh 2 KiB block for every
    // attempt made the allocator gather all its small free blocks each time.
    m_pResponse = new (std::nothrow) uint8_t[kResponseBufferSize];
    if (m_pResponse == nullptr) {
        rStatus = DNSREQUEST_ERROR_MEMALLOC_FAILED;
        CAPPLOG_ERROR_RC("CDNSRequest", rStatus);
        return;
    }
    m_pRetryEvent = new (std::nothrow) CCEvent(rStatus, m_ispExecutionContext->GetEventList(),
                                               CCEvent::ET_UNCONDITIONAL_LIST_WAIT, &CDNSRequest::retryCallbackHandler,
                                               this, 0, 0, CCEvent::EHT_UNDEFINED, "DNS retry");
    if (m_pRetryEvent == nullptr) {
        rStatus = DNSREQUEST_ERROR_MEMALLOC_FAILED;
    }
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCEvent", rStatus);
        return;
    }
    // All three timers call the same OnTimerExpired. The value given here as user context comes
    // back there and is the only thing that tells which one fired.
    struct {
        CTimer** slot;
        uint64_t value;
        const char* name;
    } const timers[] = {{&m_pPerReqTimer, PER_REQUEST_TIMER, "per-request timer"},
                        {&m_pGlobalTimer, GLOBAL_TIMER, "global timer"},
                        {&m_pTerminateTimer, TERMINATE_TIMER, "terminate timer"}};
    for (const auto& t : timers) {
        *t.slot = new (std::nothrow)
            CTimer(rStatus, m_ispExecutionContext->GetTimerList(), static_cast<ITimerCB*>(this), nullptr, t.value);
        if (*t.slot == nullptr) {
            rStatus = DNSREQUEST_ERROR_MEMALLOC_FAILED;
        }
        if (rStatus != 0) {
            CAPPLOG_RC(DBG_Error, "CTimer", rStatus, "%s", t.name);
            return;
        }
    }
}

// Timers go first and their pointers are cleared, because terminating the transport can call back
// into this object, and those paths test the timer pointers for null. The reply buffer is freed
// after the transport, since a posted read still points into it.
CDNSRequest::~CDNSRequest()
{
    delete m_pPerReqTimer;
    m_pPerReqTimer = nullptr;
    delete m_pGlobalTimer;
    m_pGlobalTimer = nullptr;
    delete m_pTerminateTimer;
    m_pTerminateTimer = nullptr;
    if (m_pTransport != nullptr) {
        // A question in flight is reported as terminated from here.
        const long status = m_pTransport->terminateConnection();
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CUdpTransport::terminateConnection", status, nullptr);
        }
        delete m_pTransport;
        m_pTransport = nullptr;
    }
    delete m_pRetryEvent;
    m_pRetryEvent = nullptr;
    delete[] m_pResponse;
    m_pResponse = nullptr;
}

void CDNSRequest::DeallocateResponseList(std::list<DNS_RESPONSE_RECORD*>& rResponseList)
{
    CUDPDNS::DeleteResponseList(rResponseList);
}

// Returns a static empty address when the index is past the list, so the log calls can use the
// result without a check. The reference into the list holds only until prioritizeDNSServers swaps
// in a new one.
const CIPAddr& CDNSRequest::currentServer() const
{
    static const CIPAddr none;
    return m_uiDNSServerIndex < m_dnsServers.size() ? m_dnsServers[m_uiDNSServerIndex] : none;
}

// Returns non-zero if the query could not be started. A return of 0 means the result goes to the
// callback, which may already have run before this returns, when the hosts file or the cache had
// the answer.
long CDNSRequest::Query(const std::string& rStrQueryName, unsigned uiQueryType, unsigned uiPerRequestTimeoutSec,
                        unsigned uiTotalTimeoutSec, IDNSRequestCB* pDNSRequestCB, bool bUseCache, bool bJustProbe,
                        bool bUseHostsFile, const std::string& rtstrLocalIfName)
{
    if (pDNSRequestCB == nullptr) {
        return DNSREQUEST_ERROR_NULL_POINTER;
    }
    if (uiPerRequestTimeoutSec == 0 || rStrQueryName.empty()) {
        return DNSREQUEST_ERROR_BAD_PARAMETER;
    }
    if (m_pTransport == nullptr || m_pResponse == nullptr || m_pRetryEvent == nullptr || m_pPerReqTimer == nullptr ||
        m_pGlobalTimer == nullptr || m_pTerminateTimer == nullptr) {
        return DNSREQUEST_ERROR_NOT_INITIALIZED;
    }
    m_tstrLocalIfName = rtstrLocalIfName;

    std::string questionName;
    const char* text = rStrQueryName.c_str();
    // An address is looked up in reverse: it is rewritten as a PTR question name, and other query
    // types are rejected. Addresses are tested first because an IPv6 address contains colons,
    // which the branch for names would cut at.
    if (CIPAddr::IsIPv4Address(text) || CIPAddr::IsIPv6Address(text)) {
        if (uiQueryType != DNS_TYPE_PTR) {
            CAPPLOG_DEBUG(DBG_Warning, "Invalid query type (%u), expected %u", uiQueryType, 12u);
            return DNSREQUEST_ERROR_BAD_PARAMETER;
        }
        long status = 0;
        const CIPAddr addr(status, text);
        if (status == 0) {
            status = ConvertAddressToPtrDnsQueryString(addr, questionName);
        }
        if (status != 0) {
            CAPPLOG_ERROR_RC("convertAddressToPtrDnsQueryString", status);
            return status;
        }
        m_ptrQueryAddr = addr;
    } else {
        if (uiQueryType != DNS_TYPE_A && uiQueryType != DNS_TYPE_AAAA) {
            CAPPLOG_DEBUG(DBG_Warning, "Invalid query type (%u), expected %u or %u", uiQueryType, 1u, 28u);
            return DNSREQUEST_ERROR_BAD_PARAMETER;
        }
        const size_t colon = rStrQueryName.find(':');
        if (colon == 0) {
            return DNSREQUEST_ERROR_BAD_PARAMETER;
        }
        // Drops a port suffix: "host:443" asks for "host". Without a colon, find gives npos and
        // the whole name is taken. A leading colon would leave an empty name and was rejected
        // above.
        questionName.assign(rStrQueryName, 0, colon);
    }
    m_strQueryName = std::move(questionName);
    m_uiQueryType = uiQueryType;
    m_pDNSRequestCB = pDNSRequestCB;
    m_bGlobalExpired = false;

    if (bUseHostsFile) {
        DNS_RESPONSE_RECORD found;
        if (DnsHostsFile::Query(DnsHostsFile::Path(), m_uiQueryType, m_strQueryName, m_ptrQueryAddr, found) == 0) {
            // The completion path deletes the records in its list, so the record found on the
            // stack is copied to the heap. If that allocation fails, the query simply goes on to
            // the DNS servers.
            DNS_RESPONSE_RECORD* answer = new (std::nothrow) DNS_RESPONSE_RECORD(found);
            if (answer != nullptr) {
                std::list<DNS_RESPONSE_RECORD*> answers{answer};
                m_state = DNSREQ_RESOLVED;
                // Must be set before completing: onDNSRequestComplete discards results while no
                // query is outstanding, and the callback would never run.
                m_bOutstanding = true;
                onDNSRequestComplete(0, answers);
                return 0;
            }
        }
    }

    CIPAddrList servers;
    long status = m_pDNSRequestCB->GetDnsServers(servers);
    // A callback without a server list of its own falls back to the servers of the active
    // interfaces. The list is cleared first because getDefaultDnsServers only appends. Any other
    // error ends the query.
    if (status == GLOBAL_ERROR_NOT_IMPLEMENTED) {
        servers.clear();
        status = getDefaultDnsServers(servers);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CDNSRequest::getDefaultDnsServers", status);
            return status;
        }
    } else if (status != 0) {
        CAPPLOG_ERROR_RC("IDNSRequestCB::GetDnsServers", status);
        return status;
    }
    if (servers.empty()) {
        return DNSREQUEST_ERROR_NO_DNS_RESOLVERS;
    }
    prioritizeDNSServers(servers);

    if (uiTotalTimeoutSec == 0) {
        // Default limit: every server may use its full time, plus one second, so that the last
        // server's own timer runs out before the global one. Three servers at 5 s each give 3 * 5
        // + 1 = 16 s.
        uiTotalTimeoutSec = uiPerRequestTimeoutSec * static_cast<unsigned>(m_dnsServers.size()) + 1;
    }
    m_uiPerReqTimeoutSec = uiPerRequestTimeoutSec;
    m_uiTotalTimeoutSec = uiTotalTimeoutSec;
    m_bUseCache = bUseCache;
    m_bJustProbe = bJustProbe;
    m_uiDNSServerIndex = 0;

    // Set before the attempt because a cached answer completes inside performDNSRequest. That
    // completion clears the flag again, which is how the test below recognises it and skips the
    // global timer.
    m_bOutstanding = true;
    status = performDNSRequest();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDNSRequest::performDNSRequest", status);
        m_bOutstanding = false;
        return status;
    }
    if (!m_bOutstanding) {
        return 0;  // answered from the cache
    }
    status = m_pGlobalTimer->StartTimer(scaledSeconds(m_uiTotalTimeoutSec));
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CTimer::StartTimer", status, "global timer");
        stopTimers();
        const long closeStatus = closeRequest();
        if (closeStatus != 0) {
            CAPPLOG_RC(DBG_Warning, "CDNSRequest::closeRequest", closeStatus, nullptr);
        }
        m_bOutstanding = false;
        return status;
    }
    return 0;
}

long CDNSRequest::getDefaultDnsServers(CIPAddrList& rServers)
{
    long status = 0;
    CNetInterface netInterface(status, nullptr);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNetInterface", status);
        return status;
    }
    std::vector<CNetInterfaceBase::CInterfaceInfo> interfaces;
    status = netInterface.EnumerateActiveInterfaces(interfaces);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::EnumerateActiveInterfaces", status);
        return status;
    }
    // Each record's servers of its own address's family; a server listed by
    // several records stays listed that often.
    for (const CNetInterfaceBase::CInterfaceInfo& record : interfaces) {
        for (const CIPAddr& server : record.dnsServerList) {
            if (server.isIPv6Addr() == record.ipAddr.isIPv6Addr()) {
                rServers.push_back(server);
            }
        }
    }
    return 0;
}

// Moves servers that have a timeout on record for this same name and type to the back, and keeps
// the order of the others. With servers A, B, C and history entries for A and then B, the list
// becomes B, C, A and then C, A, B. Only the first of several equal entries is moved per history
// item. The history is static, hence the lock around the walk.
void CDNSRequest::prioritizeDNSServers(CIPAddrList& rServers)
{
    {
        CAutoLock lock(sm_cacheLock);
        for (const TIMEOUT_HISTORY_ITEM& item : sm_TimeoutHistory) {
            if (item.query_type != m_uiQueryType || item.query_name != m_strQueryName) {
                continue;
            }
            const auto it = std::find(rServers.begin(), rServers.end(), item.dns_server_addr);
            if (it != rServers.end()) {
                std::rotate(it, it + 1, rServers.end());
            }
        }
    }
    // Taken whole: duplicates stay, as listed.
    m_dnsServers.swap(rServers);
}

// Makes one attempt, starting at the current server and skipping those that cannot be connected. A
// return of 0 means either that the question is on its way with the per-request timer running, or
// that the cache answered and the query is already complete.
long CDNSRequest::performDNSRequest()
{
    // Reset for each attempt. handleFailedRead sets it, and onRetry reads it to learn whether a
    // failed attempt has already been reported through its read.
    m_bReadReported = false;
    if (m_bUseCache) {
        std::list<DNS_RESPONSE_RECORD*> cached;
        if (getFromCache(cached)) {
            m_state = DNSREQ_RESOLVED;
            onDNSRequestComplete(0, cached);
            return 0;
        }
    }
    if (m_uiDNSServerIndex >= m_dnsServers.size()) {
        return DNSREQUEST_ERROR_INVALID_DNSSERVER_INDEX;
    }
    std::memset(m_query, 0, sizeof m_query);
    unsigned length = 0;
    {
        CUDPDNS question(0, false);
        long status = question.InitHeader(htons(0x0100), 1, 0, 0, 0);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CUDPDNS::initHeader", status);
            return status;
        }
        status = question.AddQueryRecord(m_uiQueryType, m_strQueryName);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CUDPDNS::AddQueryRecord", status);
            return status;
        }
        void* out = m_query;
        status = question.Flatten(out, sizeof m_query, length);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CUDPDNS::Format", status);
            return status;
        }
        // Kept so that answersQuestion can match a reply's id against this attempt. Each attempt
        // builds a fresh question, so the id is read again every time.
        question.GetIdentifier(m_uiQueryId);
    }
    if (length == 0) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected packet length");
        return DNSREQUEST_ERROR_UNEXPECTED;
    }

    long status = 0;
    for (;;) {
        // A transport that is not connected was already terminated and
        // reset: closing it again would only go through its empty lists.
        if (m_bConnected) {
            closeRequest();
        } else {
            m_state = DNSREQ_PRE_OPEN;
        }
        m_pTransport->setPartialReadMode(true);
        // A datagram and its send complete in the call that makes them: no
        // event round through the context for either.
        m_pTransport->SetInlineCompleteMode(true);
        // Connecting the datagram socket sends nothing; it only picks the
        // route, so a server without one is found here and skipped.
        status = m_pTransport->connectTransport(currentServer(), TestSeams::DnsPort(), nullptr, 0, "",
                                                m_tstrLocalIfName);
        m_bConnected = status == 0;
        // Only a failed connect moves on to the next server. Success and every other error leave
        // the loop with status set, and the errors are handled together further down.
        if (status != SOCKETTRANSPORT_ERROR_CONNECT) {
            break;
        }
        CAPPLOG_DEBUG(DBG_Warning, "DNS server %s is not reachable, skip", currentServer().getIPAddrStr());
        // With two servers, index 0 gives 1 >= 2, false, so server 1 is tried; at index 1 the test
        // is 2 >= 2 and the attempt ends.
        if (m_uiDNSServerIndex + 1 >= m_dnsServers.size()) {
            return DNSREQUEST_ERROR_DNSSERVER_UNREACHABLE;
        }
        ++m_uiDNSServerIndex;
    }
    const char* failed = nullptr;
    if (status != 0) {
        failed = "CUdpTransport::connectTransport";
    } else {
        std::memset(m_pResponse, 0, kResponseBufferSize);
        // Nothing can have arrived before the query is sent: wait for the
        // socket instead of trying a read that would block.
        status = m_pTransport->readSocketWhenReady(m_pResponse, kResponseBufferSize, nullptr);
        if (status != 0) {
            failed = "CUdpTransport::readSocket";
        } else {
            // Sent only once the read is posted, so the reply finds a buffer waiting. A write that
            // fails is also reported through that read: OnSocketWriteComplete merely closes the
            // transport.
            status = m_pTransport->writeSocket(m_query, length, nullptr);
            if (status != 0) {
                failed = "CUdpTransport::writeSocket";
            } else {
                status = m_pPerReqTimer->StartTimer(scaledSeconds(m_uiPerReqTimeoutSec));
                if (status != 0) {
                    failed = "CTimer::StartTimer";
                } else {
                    m_state = DNSREQ_RESOLVING;
                }
            }
        }
    }
    if (failed != nullptr) {
        if (std::strcmp(failed, "CTimer::StartTimer") == 0) {
            CAPPLOG_RC(DBG_Error, failed, status, "per-request timer");
        } else {
            CAPPLOG_RC(DBG_Error, failed, status, "DNS server %s", currentServer().getIPAddrStr());
        }
        stopPerRequestTimer();
        closeRequest();
        return status;
    }
    return 0;
}

// The flag and the state are changed before the close, because closing reports the posted read at
// once. handleFailedRead then sees DNSREQ_CANCELED and stays silent.
void CDNSRequest::CancelRequest()
{
    if (!m_bOutstanding) {
        return;
    }
    // Cancelled between two servers too: no attempt starts and no callback
    // comes after this.
    m_bOutstanding = false;
    m_state = DNSREQ_CANCELED;
    stopTimers();
    const long status = closeRequest();
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "CDNSRequest::closeRequest", status, nullptr);
    }
}

// Ends the current attempt. A posted read is reported from inside terminateConnection, so callers
// set m_state to the reason beforehand; it is overwritten with DNSREQ_PRE_OPEN only afterwards. If
// termination fails, that report cannot be relied on, and the terminate timer ends an outstanding
// query instead.
long CDNSRequest::closeRequest()
{
    long status = 0;
    if (m_pTransport != nullptr) {
        // Reports a posted read as terminated before it returns, so the
        // reply buffer is free for the next attempt.
        status = m_pTransport->terminateConnection();
        m_bConnected = false;
    }
    m_state = DNSREQ_PRE_OPEN;
    if (status != 0) {
        CAPPLOG_ERROR_RC("CUdpTransport::terminateConnection", status);
        if (m_pTerminateTimer != nullptr && m_bOutstanding) {
            if (m_pTerminateTimer->StartTimer(kTerminateDelayMs) != 0) {
                completeFailure(DNSREQUEST_ERROR_UNEXPECTED);
            }
        } else {
            completeFailure(DNSREQUEST_ERROR_UNEXPECTED);
        }
    }
    return status;
}

void CDNSRequest::stopPerRequestTimer()
{
    // The destructor reports a read in flight after its timers are gone.
    if (m_pPerReqTimer != nullptr) {
        m_pPerReqTimer->StopTimer();
    }
}

void CDNSRequest::stopTimers()
{
    // The pointers may be null here: the destructor deletes the timers before it terminates the
    // transport, and a completion reported from there still calls this.
    for (CTimer* timer : {m_pPerReqTimer, m_pGlobalTimer, m_pTerminateTimer}) {
        if (timer != nullptr) {
            timer->StopTimer();
        }
    }
}

// The single way to the callback. It takes over the records in rList and frees them whether or not
// they are delivered, so the callback must not keep pointers to records it leaves in the list.
void CDNSRequest::onDNSRequestComplete(long status, std::list<DNS_RESPONSE_RECORD*>& rList)
{
    if (!m_bOutstanding) {
        DeallocateResponseList(rList);
        return;
    }
    // Cleared before the callback runs, so a second result for the same query, such as one from a
    // later close, is dropped by the test above.
    m_bOutstanding = false;
    stopTimers();
    m_pDNSRequestCB->OnDNSRequestComplete(status, m_strQueryName, rList);
    DeallocateResponseList(rList);
}

void CDNSRequest::completeFailure(long status)
{
    std::list<DNS_RESPONSE_RECORD*> none;
    onDNSRequestComplete(status, none);
}

// Decides whether another server gets a turn and tells the caller what is left to do: on NEXT_NONE
// the caller reports the failure, on NEXT_SCHEDULED the retry event carries on, and on
// NEXT_REPORTED the query was already completed here. A probe moves on only after a timeout, since
// any reply, even an error, ends its search.
CDNSRequest::NEXT_SERVER CDNSRequest::tryNextServer(long failure)
{
    if (m_bGlobalExpired || m_uiDNSServerIndex + 1 >= m_dnsServers.size() ||
        (m_bJustProbe && failure != DNSREQUEST_ERROR_TIMEOUT)) {
        return NEXT_NONE;
    }
    // Advanced before the event is set, so currentServer() names the next server from here on.
    // Callers therefore log the failing server before they call this.
    ++m_uiDNSServerIndex;
    // The attempt is left to the event because the callers are still inside a transport callback,
    // and processResponse closes the transport only after this returns.
    const long status = m_pRetryEvent->SetEvent();
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "CDNSRequst::setRetryEvent", status, nullptr);
        completeFailure(status);
        return NEXT_REPORTED;
    }
    return NEXT_SCHEDULED;
}

void CDNSRequest::retryCallbackHandler(void* pContext, int32_t)
{
    CDNSRequest* self = static_cast<CDNSRequest*>(pContext);
    if (self == nullptr) {
        CAPPLOG_DEBUG(DBG_Informational, "Failed to cast CDNSRequest in event callback handler");
        return;
    }
    self->onRetry();
}

void CDNSRequest::onRetry()
{
    // The query may have been cancelled or completed, or the total time may have run out, between
    // setting the event and this call.
    if (!m_bOutstanding || m_bGlobalExpired) {
        return;
    }
    const long status = performDNSRequest();
    if (status == 0) {
        return;
    }
    CAPPLOG_ERROR_RC("CDNSRequest::performDNSRequest", status);
    // If closing the failed attempt already reported a read, handleFailedRead has dealt with the
    // query. Otherwise nothing else would end it, so the terminate timer does so after its delay.
    if (!m_bReadReported && m_bOutstanding) {
        if (m_pTerminateTimer->StartTimer(kTerminateDelayMs) != 0) {
            completeFailure(DNSREQUEST_ERROR_UNEXPECTED);
        }
    }
}

// Nothing to do: performDNSRequest goes on directly from the return value of connectTransport.
void CDNSRequest::OnTransportInitiateComplete(long) {}

void CDNSRequest::OnSocketWriteComplete(long status, uint8_t*, unsigned int, void*)
{
    // A terminated write comes from closing the transport, and whatever closed it sees to the
    // result.
    if (status == 0 || status == SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) {
        return;
    }
    CAPPLOG_ERROR_RC("CSocketTransport::writeSocket", status);
    // Fails the posted read, which reports the query.
    closeRequest();
}

// Receives each datagram or read failure. A datagram that does not answer the question leaves the
// per-request timer running, so stray traffic cannot extend the wait for a server; every other
// outcome for an outstanding query stops it.
void CDNSRequest::OnSocketReadComplete(long status, uint8_t* pBuffer, unsigned int uiBytes, void*)
{
    if (status != 0) {
        stopPerRequestTimer();
        handleFailedRead(status);
        return;
    }
    if (pBuffer == nullptr) {
        stopPerRequestTimer();
        m_state = DNSREQ_RESOLVE_FAILED;
        completeFailure(DNSREQUEST_ERROR_NULL_POINTER);
        closeRequest();
        return;
    }
    if (!m_bOutstanding) {
        closeRequest();
        return;
    }
    // Parsed once: the parse that tells whether this is the reply also
    // gives what it says.
    CUDPDNS reply(0, false);
    long parsed = 0;
    if (!answersQuestion(pBuffer, uiBytes, reply, parsed)) {
        // Not the reply to this question (another id or question): drop it
        // and keep waiting, on the same per-server timer.
        CAPPLOG_DEBUG(DBG_Warning, "Dropped a datagram that does not answer [%s] query %s from DNS server %s",
                      typeText(m_uiQueryType), m_strQueryName.c_str(), currentServer().getIPAddrStr());
        std::memset(m_pResponse, 0, kResponseBufferSize);
        // Waits for the next datagram: a read here, completing inline, would
        // call this back from within itself for each one already queued.
        const long again = m_pTransport->readSocketWhenReady(m_pResponse, kResponseBufferSize, nullptr);
        if (again != 0) {
            CAPPLOG_ERROR_RC("CUdpTransport::readSocket", again);
            stopPerRequestTimer();
            m_state = DNSREQ_RESOLVE_FAILED;
            closeRequest();
            completeFailure(again);
        }
        return;
    }
    stopPerRequestTimer();
    processResponse(reply, parsed);
}

// Tells whether a datagram is the reply to the current question. rParsed is written only once the
// length, id and reply flag match, so it means nothing after an early false. A true result can
// still carry a parse error, which processResponse turns into a failure of this server.
bool CDNSRequest::answersQuestion(const uint8_t* pBuffer, unsigned int uiBytes, CUDPDNS& rReply, long& rParsed) const
{
    // 12 bytes is the fixed DNS header, so the id and the flag bytes at 2 and 3 may be read after
    // this test.
    if (uiBytes < 12 || WireBytes::get16(pBuffer) != m_uiQueryId || (pBuffer[2] & DNS_FLAG_QR) == 0) {
        return false;
    }
    rParsed = rReply.Unflatten(pBuffer, uiBytes);
    // With no question repeated, a reply with response code 2 is accepted and becomes a server
    // failure, while one that parses well with code 0 is dropped as not matching.
    if (rReply.getQueryCount() == 0 && (rParsed != 0 || (pBuffer[3] & DNS_FLAG_RCODE_MASK) != 0)) {
        // Nothing to compare: the id matched, so a malformed reply, or one
        // that says the server failed without repeating the question, is the
        // server's. Either can only fail this server; an answer must name
        // the question.
        return true;
    }
    // DNS names compare without regard to case, so "Example.com" matches "example.com". The
    // lengths are compared first, which keeps strncasecmp within both names; the parsed one need
    // not end in a null.
    const _DNS_QUERY* q = rReply.getQueryInfoByIndex(0);
    return rReply.getQueryCount() == 1 && q != nullptr && q->type == m_uiQueryType && q->_class == DNS_CLASS_IN &&
           q->name.slen == m_strQueryName.size() &&
           strncasecmp(q->name.ptr, m_strQueryName.data(), m_strQueryName.size()) == 0;
}

void CDNSRequest::processResponse(CUDPDNS& rReply, long parsed)
{
    std::list<DNS_RESPONSE_RECORD*> answers;
    long result = parsed;
    if (result != 0) {
        CAPPLOG_ERROR_RC("CUDPDNS::Parse", result);
    } else {
        unsigned char rcode = 0;
        result = rReply.ExtractResponse(m_uiQueryType, m_strQueryName, answers, rcode);
        if (result != 0) {
            CAPPLOG_ERROR_RC("CUDPDNS::ExtractResponse", result);
        } else {
            result = statusOfRcode(rcode, !answers.empty());
        }
    }
    // Called for error replies too: even a malformed or refusing reply shows that the server
    // responds.
    onDnsServerReachable();
    if (result == 0) {
        m_state = DNSREQ_RESOLVED;
        // Has to come before onDNSRequestComplete, which frees the records. A failure to cache is
        // only logged; the answer is still delivered.
        const long cacheStatus = saveToCache(answers);
        if (cacheStatus != 0) {
            CAPPLOG_RC(DBG_Warning, "CDNSRequest::saveToCache", cacheStatus, nullptr);
        }
        closeRequest();
        onDNSRequestComplete(0, answers);
        return;
    }
    if (result != DNSREQUEST_ERROR_EMPTY_RESPONSE) {
        CAPPLOG_RC(DBG_Warning, "CDNSRequest::processResponse", result, "Failed to resolve [%s] query %s via DNS server %s",
                   typeText(m_uiQueryType), m_strQueryName.c_str(), currentServer().getIPAddrStr());
    }
    DeallocateResponseList(answers);
    m_state = DNSREQ_RESOLVE_FAILED;
    // Here the retry is scheduled first and the transport closed after it; the final failure, if
    // no server is left, is reported last, with the transport already closed.
    const NEXT_SERVER next = tryNextServer(result);
    closeRequest();
    if (next == NEXT_NONE) {
        completeFailure(result);
    }
}

// Works out why a read ended from the state set before the close. A per-request timeout tries the
// next server, a global timeout ends the query, a cancelled query gets no report, and anything
// else fails with the read's own status.
void CDNSRequest::handleFailedRead(long status)
{
    if (status != SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) {
        CAPPLOG_ERROR_RC("CSocketTransport::readSocket", status);
    }
    m_bReadReported = true;
    const DNS_REQUEST_STATE state = m_state;
    if (state == DNSREQ_PERREQ_TIMEOUT || state == DNSREQ_GLOBAL_TIMEOUT) {
        const bool perRequest = state == DNSREQ_PERREQ_TIMEOUT;
        onDnsRequestTimeout();
        CAPPLOG_DEBUG(DBG_Warning,
                      "Timeout (%s) while trying to resolve [%s] query %s via DNS server %s (timeout interval = %u sec)",
                      perRequest ? "per request" : "global", typeText(m_uiQueryType), m_strQueryName.c_str(),
                      currentServer().getIPAddrStr(), perRequest ? m_uiPerReqTimeoutSec : m_uiTotalTimeoutSec);
        if (!perRequest || tryNextServer(DNSREQUEST_ERROR_TIMEOUT) == NEXT_NONE) {
            completeFailure(DNSREQUEST_ERROR_TIMEOUT);
        }
    } else if (state != DNSREQ_CANCELED) {
        m_state = DNSREQ_RESOLVE_FAILED;
        completeFailure(status);
    }
    // A terminated read means closeRequest or the destructor is already at work further up the
    // stack, so only a genuine read error closes the transport here.
    if (status != SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) {
        const long closeStatus = closeRequest();
        if (closeStatus != 0) {
            CAPPLOG_RC(DBG_Warning, "CDNSRequest::closeRequest", closeStatus, nullptr);
        }
    }
}

void CDNSRequest::OnTimerExpired(void*, uint64_t ulTimerUserContext)
{
    switch (ulTimerUserContext) {
    case PER_REQUEST_TIMER: {
        // Only marks the reason and closes; the posted read returns as terminated and
        // handleFailedRead does the rest. The state must be set first, since closeRequest resets
        // it before it returns.
        m_state = DNSREQ_PERREQ_TIMEOUT;
        const long status = closeRequest();
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CDNSRequest::closeRequest", status, nullptr);
        }
        break;
    }
    case GLOBAL_TIMER: {
        m_state = DNSREQ_GLOBAL_TIMEOUT;
        // Needed besides the state, which closeRequest resets: tryNextServer and onRetry test this
        // flag to keep a retry that is already scheduled from starting after the total time is
        // over.
        m_bGlobalExpired = true;
        const long status = closeRequest();
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CDNSRequest::closeRequest", status, nullptr);
        }
        // Idle between two servers, no read was posted to carry the timeout.
        if (m_bOutstanding && m_pTerminateTimer->StartTimer(kTerminateDelayMs) != 0) {
            completeFailure(DNSREQUEST_ERROR_UNEXPECTED);
        }
        break;
    }
    // Last resort for a query that nothing else has ended. If a result was delivered in the
    // meantime, m_bOutstanding is false and this one is dropped.
    case TERMINATE_TIMER:
        completeFailure(DNSREQUEST_ERROR_UNEXPECTED);
        break;
    default:
        CAPPLOG_ERROR_RC("CDNSRequest::OnTimerExpired", DNSREQUEST_ERROR_BAD_PARAMETER);
        break;
    }
}
