/*
 * Turns a URL, host name or address literal into a parsed URL with at most one IPv4 and one IPv6
 * address. The constructors go through buildHostLocator and SetLocation re-points an existing
 * object; both parse first and, for a name, may call ResolveHostname, which asks for IPv4 before
 * IPv6 because the time the first takes sets the wait for the second. The IPv6 query is made
 * synchronous by running a process-wide context until OnDNSRequestComplete stores its outcome in
 * this same object. A failed lookup does not fail a build or a SetLocation, so callers must look
 * at the addresses.
 */
#include "Common/DNS/CHostLocator.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "Common/Event/CExecutionContext.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CSocketSupport.h"
#include "Common/Utility/SysUtils.h"
#include "errors/GLOBALErrors.h"

namespace {

// Applies when no IPv4 lookup ran to measure the network, as in an IPv6-only locator.
constexpr unsigned kDefaultAaaaTimeoutSec = 10;
// resolveHostNameAlt refuses a wait outside these two bounds, so the clamp in ResolveHostname must
// use the same pair.
constexpr unsigned kMinAaaaTimeoutSec = 2;
constexpr unsigned kMaxAaaaTimeoutSec = 10;
constexpr unsigned short kDefaultPort = 443;

// The own DNS client's context and request, made by the first lookup that
// needs them and kept for the process: a lookup then makes no context,
// event, timers or socket of its own, and an answer from the cache costs a
// fraction of a network round trip. One lookup at a time holds them.
struct KeptResolver {
    // Guards both pointers and the query in progress: resolveHostNameAlt holds it from before
    // prepare() until its wait is over.
    std::mutex inUse;
    CExecutionContext* context = nullptr;  // one acquisition, never released
    CDNSRequest* request = nullptr;

    // Under inUse.
    long prepare()
    {
        // Each half is made only while its pointer is null, so a failure is tried again by the
        // next lookup, and a context gained before a failed request is kept.
        if (context == nullptr) {
            CExecutionContext* created = nullptr;
            const long status =
                CExecutionContext::CreateMultitonInstance(created, CExecutionContext::DNS_RESOLVER_INSTANCE);
            if (status != 0) {
                // Another part of the process owns the resolver's context.
                CAPPLOG_ERROR_RC("CExecutionContext::CreateMultitonInstance", status);
                return status;
            }
            context = created;
        }
        if (request == nullptr) {
            long status = 0;
            // The constructor reports failure through status, and unique_ptr then frees the
            // half-made object. When the allocation itself fails no constructor runs and status is
            // still 0, so the error has to be set by hand.
            std::unique_ptr<CDNSRequest> made(
                new (std::nothrow) CDNSRequest(status, CExecutionContext::DNS_RESOLVER_INSTANCE));
            if (!made) {
                status = DNSREQUEST_ERROR_MEMALLOC_FAILED;
            }
            if (status != 0) {
                CAPPLOG_ERROR_RC("CDNSRequest", status);
                return status;
            }
            request = made.release();
        }
        return 0;
    }
};

// The local static is initialised once even when several threads make the first call together.
KeptResolver& keptResolver()
{
    // Never destroyed: static destruction order at exit is not known, and a
    // lookup on another thread may still hold it.
    static KeptResolver* const instance = new KeptResolver;
    return *instance;
}

}  // namespace

// getAddr returns a reference to this object for a family that is neither AF_IPV4 nor AF_IPV6.
const CIPAddr CHostLocator::sm_zeroAddr;

// The family stays AF_NONE, so familyAllows refuses both kinds of address until a configured
// locator is assigned to this one.
CHostLocator::CHostLocator() = default;

// Blocks for the whole lookup when bResolveHostInfo is set. After a non-zero rStatus the object
// may be partly filled, so check rStatus before using it.
CHostLocator::CHostLocator(long& rStatus, const char* pURL, const CIPAddr* pIPv4Addr, const CIPAddr* pIPv6Addr,
                           bool bResolveHostInfo, IHostLocatorCB* pHostLocatorCB,
                           ADDR_FAMILY eSupportedAddressFamily, unsigned long ulDnsTimeLimit)
{
    rStatus = buildHostLocator(pURL, pIPv4Addr, pIPv6Addr, bResolveHostInfo, pHostLocatorCB,
                               eSupportedAddressFamily, ulDnsTimeLimit);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CHostLocator::buildHostLocator", rStatus);
    }
}

// The URL is turned into text and parsed again, so both constructors share one set of checks and
// the same default port.
CHostLocator::CHostLocator(long& rStatus, const URL& rHostURL, const CIPAddr* pIPv4Addr, const CIPAddr* pIPv6Addr,
                           bool bResolveHostInfo, IHostLocatorCB* pHostLocatorCB,
                           ADDR_FAMILY eSupportedAddressFamily, unsigned long ulDnsTimeLimit)
{
    const std::string text = rHostURL.getURL(URL::URLPROTOCOL_HTTPS);
    rStatus = buildHostLocator(text.c_str(), pIPv4Addr, pIPv6Addr, bResolveHostInfo, pHostLocatorCB,
                               eSupportedAddressFamily, ulDnsTimeLimit);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CHostLocator::buildHostLocator", rStatus);
    }
}

// Members start from their defaults before copyFrom runs, so the copy has an empty
// m_DnsResponseIPAddr.
CHostLocator::CHostLocator(const CHostLocator& rOther) : IDNSRequestCB() { copyFrom(rOther); }

CHostLocator& CHostLocator::operator=(const CHostLocator& rOther)
{
    if (this != &rOther) {
        copyFrom(rOther);
    }
    return *this;
}

CHostLocator::~CHostLocator() = default;

// m_DnsResponseIPAddr is left out because it is scratch space that resolveHostNameAlt resets
// before each query. The callback is copied as a pointer, so copies share one callback object,
// which must outlive their lookups. A new member has to be added here, and in operator== if it
// helps to name the host.
void CHostLocator::copyFrom(const CHostLocator& rOther)
{
    m_eDomainNameType = rOther.m_eDomainNameType;
    m_addrIPv4 = rOther.m_addrIPv4;
    m_addrIPv6 = rOther.m_addrIPv6;
    m_hostURL = rOther.m_hostURL;
    m_hostOrigURL = rOther.m_hostOrigURL;
    m_hostInitialURL = rOther.m_hostInitialURL;
    m_DnsResponseStatus = rOther.m_DnsResponseStatus;
    m_eSupportedAddressFamily = rOther.m_eSupportedAddressFamily;
    m_ulDnsTimeLimit = rOther.m_ulDnsTimeLimit;
    m_pHostLocatorCB = rOther.m_pHostLocatorCB;
}

// Addresses, time limit and family count too: the same URL before and after a successful lookup,
// or with limits of 5000 and 6000, compares unequal.
bool CHostLocator::operator==(const CHostLocator& rOther) const
{
    return m_eDomainNameType == rOther.m_eDomainNameType && m_addrIPv4 == rOther.m_addrIPv4 &&
           m_addrIPv6 == rOther.m_addrIPv6 && m_hostURL == rOther.m_hostURL &&
           m_hostOrigURL == rOther.m_hostOrigURL && m_ulDnsTimeLimit == rOther.m_ulDnsTimeLimit &&
           m_eSupportedAddressFamily == rOther.m_eSupportedAddressFamily &&
           m_hostInitialURL == rOther.m_hostInitialURL;
}

// AF_ANY allows both families, AF_IPV4 and AF_IPV6 one each, and AF_NONE neither.
bool CHostLocator::familyAllows(ADDR_FAMILY eAllowed, bool bIPv6)
{
    return eAllowed == AF_ANY || eAllowed == (bIPv6 ? AF_IPV6 : AF_IPV4);
}

// The zero address doubles as "not resolved", so it can't be held as a found address.
bool CHostLocator::isSet(const CIPAddr& rAddr) { return !rAddr.isZero(); }

bool CHostLocator::needToResolve(const std::string& strDomainName)
{
    return !CIPAddr::IsIPv4Address(strDomainName.c_str()) && !CIPAddr::IsIPv6Address(strDomainName.c_str());
}

// Returns 0 for no usable port. The limit of five digits keeps std::stoul from throwing, since the
// largest input is 99999: "443" gives 443, while "70000", "" and "44a" give 0.
unsigned short CHostLocator::getPort() const
{
    const std::string& port = m_hostURL.getPort();
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const unsigned long value = std::stoul(port);
    return value > 65535 ? 0 : static_cast<unsigned short>(value);
}

void CHostLocator::ClearAddr(ADDR_FAMILY eAddressFamily)
{
    if (eAddressFamily == AF_ANY || eAddressFamily == AF_IPV4) {
        m_addrIPv4 = CIPAddr();
    }
    if (eAddressFamily == AF_ANY || eAddressFamily == AF_IPV6) {
        m_addrIPv6 = CIPAddr();
    }
}

// The original and initial URLs, the family, the time limit and the callback survive, so
// SetLocation can reuse the same settings for a new host.
void CHostLocator::ClearLocation()
{
    m_hostURL.clear();
    ClearAddr(AF_ANY);
    m_eDomainNameType = DOMAIN_NAME_FQDN;
}

// Arguments are checked before any member changes; a later failure leaves the new settings and
// perhaps the parsed URL in place. A lookup that fails is only logged and the result is still 0.
long CHostLocator::buildHostLocator(const char* pURL, const CIPAddr* pIPv4Addr, const CIPAddr* pIPv6Addr,
                                    bool bResolveHostInfo, IHostLocatorCB* pHostLocatorCB,
                                    ADDR_FAMILY eSupportedAddressFamily, unsigned long ulDnsTimeLimit)
{
    if (pURL == nullptr || *pURL == '\0') {
        CAPPLOG_DEBUG(DBG_Error, "Invalid URL.");
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    // Null means "not supplied". The families are checked even for a literal host, which then
    // ignores both arguments.
    if ((pIPv4Addr != nullptr && pIPv4Addr->isIPv6Addr()) || (pIPv6Addr != nullptr && !pIPv6Addr->isIPv6Addr())) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid IP address family.");
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    m_ulDnsTimeLimit = ulDnsTimeLimit;
    m_eSupportedAddressFamily = eSupportedAddressFamily;
    m_pHostLocatorCB = pHostLocatorCB;
    m_eDomainNameType = DOMAIN_NAME_FQDN;
    // Must differ from HOSTLOCATOR_ERROR_UNKNOWN, which marks a query still waiting for its
    // answer.
    m_DnsResponseStatus = HOSTLOCATOR_ERROR_NOT_INITIALIZED;

    long status = m_hostURL.setURL(pURL);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "URL::setURL", status, "Failed to parse URL %s", URL::LoggableURL(pURL).c_str());
        return status;
    }
    if (m_hostURL.getPort().empty()) {
        m_hostURL.setPort(kDefaultPort);
    }

    const std::string& host = m_hostURL.getHost();  // m_hostURL keeps its host until the reverse lookup
    if (needToResolve(host)) {
        // A supplied address of a family that is not allowed is dropped with a warning instead of
        // failing the build. An IPv4-only locator given just an IPv6 address therefore still has
        // none and goes on to the lookup.
        if (pIPv4Addr != nullptr && isSet(*pIPv4Addr)) {
            if (familyAllows(m_eSupportedAddressFamily, false)) {
                m_addrIPv4 = *pIPv4Addr;
            } else {
                CAPPLOG_DEBUG(DBG_Warning, "CHostLocator not configured to support IPv4 addresses");
            }
        }
        if (pIPv6Addr != nullptr && isSet(*pIPv6Addr)) {
            if (familyAllows(m_eSupportedAddressFamily, true)) {
                m_addrIPv6 = *pIPv6Addr;
            } else {
                CAPPLOG_DEBUG(DBG_Warning, "CHostLocator not configured to support IPv6 addresses");
            }
        }
        // One accepted address is enough to skip the lookup: with only IPv4 supplied, IPv6 stays
        // unset even under AF_ANY.
        if (bResolveHostInfo && !isSet(m_addrIPv4) && !isSet(m_addrIPv6)) {
            // Null keeps the callback stored above.
            status = ResolveHostname(nullptr);
            if (status != 0) {
                CAPPLOG_RC(DBG_Warning, "CHostLocator::ResolveHostname", status, nullptr);
            }
        }
    } else {
        long addrStatus = 0;
        const CIPAddr literal(addrStatus, host.c_str());
        if (addrStatus != 0) {
            CAPPLOG_ERROR_RC("CIPAddr", addrStatus);
            return addrStatus;
        }
        m_eDomainNameType = DOMAIN_NAME_IPADDR;
        // A literal is the only address this host can have, so a family that is not allowed fails
        // the build here.
        if (!familyAllows(m_eSupportedAddressFamily, literal.isIPv6Addr())) {
            CAPPLOG_DEBUG(DBG_Error, literal.isIPv6Addr() ? "CHostLocator not configured to support IPv6 addresses"
                                                          : "CHostLocator not configured to support IPv4 addresses");
            return HOSTLOCATOR_ERROR_BAD_PARAMETER;
        }
        if (literal.isIPv6Addr()) {
            m_addrIPv6 = literal;
        } else {
            m_addrIPv4 = literal;
        }
    }
    // Both copies must be taken before the reverse lookup, which may replace the host in
    // m_hostURL. They keep the host as given, so isInitialDomainNameIPAddr stays true for a
    // literal whose name was found.
    m_hostOrigURL = m_hostURL;
    m_hostInitialURL = m_hostURL;
    // A name without a dot, such as "gateway", is looked up in reverse to get its full name;
    // "gateway.example.com" is left alone. The host reference must not be used after this call,
    // since the host may change.
    if (bResolveHostInfo && (m_eDomainNameType == DOMAIN_NAME_IPADDR || host.find('.') == std::string::npos)) {
        reverseLookup();
    }
    return 0;
}

void CHostLocator::reverseLookup()
{
    // IPv4 wins when both are set. With neither, as after a failed lookup, there is nothing to ask
    // about.
    const CIPAddr* addr = isSet(m_addrIPv4) ? &m_addrIPv4 : isSet(m_addrIPv6) ? &m_addrIPv6 : nullptr;
    if (addr == nullptr) {
        return;
    }
    std::string name;
    const long status = CSocketSupportBase::getHostName(*addr, getPort(), name);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "CSocketSupport::getHostName", status, "failed to resolve IP address %s",
                   addr->getIPAddrStr());
        return;
    }
    CAPPLOG_DEBUG(DBG_Informational, "FQDN: %s", name.c_str());
    // Host and type change together, and only on success. A former literal then counts as a name,
    // so a later ResolveHostname will look it up.
    m_hostURL.setHost(name);
    m_eDomainNameType = DOMAIN_NAME_FQDN_FROM_LOOKUP;
}

// One family found is enough for success. A family whose lookup fails keeps the address it had
// before the call, since nothing is cleared first.
long CHostLocator::ResolveHostname(IHostLocatorCB* pHostLocatorCB)
{
    const std::string& host = m_hostURL.getHost();
    if (!needToResolve(host)) {
        return 0;
    }
    if (pHostLocatorCB != nullptr) {
        m_pHostLocatorCB = pHostLocatorCB;
    }
    const uint32_t start = GetCurrentTimeMillis();
    unsigned aaaaTimeoutSec = kDefaultAaaaTimeoutSec;
    long last = 0;
    bool attempted = false;

    // With AF_NONE neither this lookup nor the next one runs, and the result is 0 with no address
    // stored.
    if (m_eSupportedAddressFamily == AF_ANY || m_eSupportedAddressFamily == AF_IPV4) {
        CIPAddr v4;
        last = resolveHostName(host, false, 0, v4);
        attempted = true;
        if (last == 0) {
            m_addrIPv4 = v4;
        } else {
            CAPPLOG_RC(DBG_Warning, "CHostLocator::resolveHostName", last,
                       "failed to resolve host name %s to IPv4 address", host.c_str());
        }
        // The AAAA wait follows how long this network took for IPv4: twice
        // that, rounded up to whole seconds plus one, held within 2..10 s.
        const double elapsedSec = static_cast<double>(GetCurrentTimeMillis() - start) / 1000.0;
        // This is twice the elapsed time plus one, and the cast drops the fraction: 0.2 s gives
        // 1.4, cut to 1 and raised to 2; 1.3 s gives 3.6, cut to 3; 4.5 s or more gives 10.
        // Testing the upper bound before the cast keeps a huge value from being converted.
        const double scaled = 2.0 * (elapsedSec + 0.5);
        aaaaTimeoutSec = scaled >= kMaxAaaaTimeoutSec ? kMaxAaaaTimeoutSec : static_cast<unsigned>(scaled);
        aaaaTimeoutSec = std::max(kMinAaaaTimeoutSec, std::min(kMaxAaaaTimeoutSec, aaaaTimeoutSec));
    }
    if (m_eSupportedAddressFamily == AF_ANY || m_eSupportedAddressFamily == AF_IPV6) {
        CIPAddr v6;
        last = resolveHostName(host, true, aaaaTimeoutSec, v6);
        attempted = true;
        // Success here hides a failed IPv4 lookup, which has only been logged.
        if (last == 0) {
            m_addrIPv6 = v6;
            logResolutionResult();
            return 0;
        }
        CAPPLOG_RC(DBG_Warning, "CHostLocator::resolveHostName", last, "failed to resolve host name %s to IPv6 address",
                   host.c_str());
    }
    // After two failures last holds the IPv6 status. A failed IPv6 lookup beside a known IPv4
    // address still counts as success.
    if (attempted && last != 0 && !isSet(m_addrIPv4)) {
        // The subtraction is modulo 2^32, so it stays right when the millisecond count wraps
        // between the two readings.
        const uint32_t elapsed = GetCurrentTimeMillis() - start;
        // The limit only picks the error code once the lookups are over: with 5000, a failure
        // after 5000 ms returns last and one after 5001 ms returns the time limit error.
        if (elapsed > m_ulDnsTimeLimit) {
            CAPPLOG_DEBUG(DBG_Warning, "Failed to resolve host %s after more than %u ms", host.c_str(),
                          static_cast<unsigned>(m_ulDnsTimeLimit));
            return HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED;
        }
        return last;
    }
    logResolutionResult();
    return 0;
}

// The timeout applies to the own DNS client only; the IPv4 path goes straight to the system
// resolver and ignores it, which is why its caller passes 0.
long CHostLocator::resolveHostName(const std::string& strHostName, bool bGetIPv6Addr, unsigned uiTimeoutIntervalSec,
                                   CIPAddr& rIPAddr)
{
    if (!bGetIPv6Addr) {
        const long status = CSocketSupportBase::getHostIPAddrByName(strHostName.c_str(), rIPAddr, false);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CSocketSupport::getHostIPAddrByName", status, nullptr);
        }
        return status;
    }
    long status = resolveHostNameAlt(strHostName, true, uiTimeoutIntervalSec, rIPAddr);
    if (status == 0) {
        return 0;
    }
    CAPPLOG_RC(DBG_Warning, "CHostLocator::resolveHostNameAlt", status, nullptr);
    if (status == DNSREQUEST_ERROR_TIMEOUT) {
        // The servers did not answer in time; the system resolver would ask
        // the same servers and wait again.
        return status;
    }
    // Other failures come here, among them a client busy on another thread and a context that
    // could not be acquired.
    status = CSocketSupportBase::getHostIPAddrByName(strHostName.c_str(), rIPAddr, true);
    if (status != 0) {
        CAPPLOG_RC(DBG_Informational, "CSocketSupport::getHostIPAddrByName", status, nullptr);
        return status;
    }
    CAPPLOG_DEBUG(DBG_Warning,
                  "[%s] query of %s was resolved using the native resolver after failing via the alternate resolver.",
                  "AAAA", strHostName.c_str());
    return 0;
}

// Starts an asynchronous query with this object as its callback, then runs the context's events
// until OnDNSRequestComplete has changed m_DnsResponseStatus.
long CHostLocator::resolveHostNameAlt(const std::string& strHostName, bool bGetIPv6Addr,
                                      unsigned uiTimeoutIntervalSec, CIPAddr& rIPAddr)
{
    if (strHostName.empty() || uiTimeoutIntervalSec < kMinAaaaTimeoutSec || uiTimeoutIntervalSec > kMaxAaaaTimeoutSec) {
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    KeptResolver& resolver = keptResolver();
    // Held until return, so no other thread can touch the request or context during the wait. A
    // callback that runs in the wait must not start another own-client lookup: a std::mutex may
    // not be tried by the thread that holds it.
    std::unique_lock<std::mutex> hold(resolver.inUse, std::try_to_lock);
    if (!hold.owns_lock()) {
        // Another thread's lookup drives the context: waiting for it could
        // take its whole time limit.
        CAPPLOG_DEBUG(DBG_Informational, "The own DNS client is busy with another lookup");
        return EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED;
    }
    long status = resolver.prepare();
    if (status != 0) {
        return status;
    }
    // Must come before Query. If the callback ran inside Query, setting this afterwards would wipe
    // out the answer and the loop would go on waiting.
    m_DnsResponseStatus = HOSTLOCATOR_ERROR_UNKNOWN;
    m_DnsResponseIPAddr = CIPAddr();
    status = resolver.request->Query(strHostName, bGetIPv6Addr ? DNS_TYPE_AAAA : DNS_TYPE_A, uiTimeoutIntervalSec, 0,
                                     this, true, false, true, "");
    if (status != 0) {
        CAPPLOG_ERROR_RC("DNSRequest::Query", status);
        return status;
    }
    // A wait can end without the answer, so the status is tested again each time. The member is
    // neither atomic nor locked: the loop relies on the callback running on this thread.
    while (m_DnsResponseStatus == HOSTLOCATOR_ERROR_UNKNOWN) {
        status = resolver.context->WaitOnTimersAndEvents(false);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CExecutionContext::WaitOnTimersAndEvents()", status);
            // The kept request must not call this locator back later.
            resolver.request->CancelRequest();
            return status;
        }
    }
    // On failure the caller's address stays untouched.
    if (m_DnsResponseStatus == 0) {
        rIPAddr = m_DnsResponseIPAddr;
    }
    return m_DnsResponseStatus;
}

long CHostLocator::GetDnsServers(CIPAddrList& rDnsServers)
{
    // Cleared first, so the caller sees no old entries even when there is no callback to ask. A
    // callback given to ResolveHostname is stored before the query starts and is the one asked
    // here.
    rDnsServers.clear();
    if (m_pHostLocatorCB == nullptr) {
        return GLOBAL_ERROR_NOT_IMPLEMENTED;
    }
    return m_pHostLocatorCB->GetDnsServersForNameResolution(rDnsServers);
}

// Ends the wait in resolveHostNameAlt, whatever the status. Just the first record is looked at,
// and its address is copied into the object because the list belongs to the caller; if that record
// is neither A nor AAAA, the zero address set before the query remains.
void CHostLocator::OnDNSRequestComplete(long responseStatus, const std::string&,
                                        const std::list<DNS_RESPONSE_RECORD*>& rResponseList)
{
    m_DnsResponseStatus = responseStatus;
    if (responseStatus == 0 && !rResponseList.empty() &&
        (rResponseList.front()->type == DNS_TYPE_A || rResponseList.front()->type == DNS_TYPE_AAAA)) {
        m_DnsResponseIPAddr = rResponseList.front()->ip_addr;
    }
}

void CHostLocator::logResolutionResult() const
{
    // Every lookup ends here, answers from the cache included: the text is
    // built only for a logger.
    if (!CAppLog::HasLogger() || !needToResolve(m_hostURL.getHost())) {
        return;
    }
    CIPAddrList found;
    if (isSet(m_addrIPv4)) {
        found.push_back(m_addrIPv4);
    }
    if (isSet(m_addrIPv6)) {
        found.push_back(m_addrIPv6);
    }
    if (found.empty()) {
        return;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Host %s has been resolved to IP address%s %s", m_hostURL.getHost().c_str(),
                  found.size() == 2 ? "es" : "", found.GetAddrListString().c_str());
}

// The old location is wiped first, so a failure leaves an empty locator and not the previous host.
// rAddr must not refer to this locator's own address, which that wipe resets before rAddr is read.
long CHostLocator::SetLocation(const CIPAddr& rAddr, unsigned short uiPort)
{
    ClearLocation();
    m_eDomainNameType = DOMAIN_NAME_IPADDR;
    if (!familyAllows(m_eSupportedAddressFamily, rAddr.isIPv6Addr())) {
        CAPPLOG_DEBUG(DBG_Error, rAddr.isIPv6Addr() ? "CHostLocator not configured to support IPv6 addresses"
                                                    : "CHostLocator not configured to support IPv4 addresses");
        ClearLocation();
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    if (rAddr.isIPv6Addr()) {
        m_addrIPv6 = rAddr;
    } else {
        m_addrIPv4 = rAddr;
    }
    // Brackets keep the colons of an IPv6 address from being read as a port separator, as in
    // "[2001:db8::1]".
    const std::string text = rAddr.isIPv6Addr() ? std::string("[") + rAddr.getIPAddrStr() + "]" : rAddr.getIPAddrStr();
    const long status = m_hostURL.setURL(text);
    if (status != 0) {
        CAPPLOG_ERROR_RC("URL::setURL", status);
        ClearLocation();
        return status;
    }
    m_hostURL.setPort(uiPort);
    // Only the initial URL follows the new location; m_hostOrigURL keeps what buildHostLocator
    // stored.
    m_hostInitialURL = m_hostURL;
    return 0;
}

// A literal is passed on to the address overload, with its family check; a name is looked up at
// once, blocking the caller. A name that does not resolve still returns 0 with both addresses
// unset.
long CHostLocator::SetLocation(const std::string& rstrIPAddrOrFQDN, unsigned short uiPort)
{
    ClearLocation();
    long status = m_hostURL.setURL(rstrIPAddrOrFQDN);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "URL::setURL", status, "Failed to parse URL %s",
                   URL::LoggableURL(rstrIPAddrOrFQDN).c_str());
        ClearLocation();
        return status;
    }
    // For a name, a port in the text wins: "host.example:8443" with uiPort 443 keeps 8443.
    if (m_hostURL.getPort().empty()) {
        m_hostURL.setPort(uiPort);
    }
    m_hostInitialURL = m_hostURL;
    // A copy, because the address overload called below clears m_hostURL.
    const std::string host = m_hostURL.getHost();
    if (!needToResolve(host)) {
        long addrStatus = 0;
        const CIPAddr addr(addrStatus, host.c_str());
        if (addrStatus != 0) {
            CAPPLOG_ERROR_RC("CIPAddr", addrStatus);
            ClearLocation();
            return addrStatus;
        }
        status = SetLocation(addr, uiPort);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CHostLocator::SetLocation", status);
            ClearLocation();
        }
        return status;
    }
    status = ResolveHostname(nullptr);
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "CHostLocator::ResolveHostname", status, nullptr);
    }
    return 0;
}
