// The process-wide answer cache and server-timeout history of the DNS client.
#include <algorithm>
#include <cstring>
#include <new>

#include "Common/DNS/CDNSRequest.h"
#include "Common/Base/CTimeVal.h"
#include "Common/Logging/CAppLog.h"

CDNSRequest::CacheMap CDNSRequest::sm_cache;
CDNSRequest::CacheExpiryQueue CDNSRequest::sm_cacheExpiry;
CManualLock CDNSRequest::sm_cacheLock(500);
std::list<CDNSRequest::TIMEOUT_HISTORY_ITEM> CDNSRequest::sm_TimeoutHistory;

namespace {

void copyAnswers(const std::list<DNS_RESPONSE_RECORD*>& rFrom, std::list<DNS_RESPONSE_RECORD*>& rTo)
{
    for (const DNS_RESPONSE_RECORD* r : rFrom) {
        DNS_RESPONSE_RECORD* copy = new (std::nothrow) DNS_RESPONSE_RECORD(*r);
        if (copy != nullptr) {
            rTo.push_back(copy);
        }
    }
}

// The question type, the server as bytes (one address has one key, whatever
// text it was made from) and the name, into rKey. Everything before the name
// has a fixed length for each family, so no two questions share a key.
void cacheKey(unsigned type, const CIPAddr& rServer, const std::string& rName, std::string& rKey)
{
    BINARY_ADDRESS bytes;
    std::memset(&bytes, 0, sizeof bytes);
    const unsigned length = std::min<unsigned>(rServer.getIPAddr(bytes), sizeof bytes);
    rKey.clear();
    rKey += static_cast<char>(type >> 8);
    rKey += static_cast<char>(type & 0xFF);
    rKey += rServer.isIPv6Addr() ? '6' : '4';
    rKey.append(reinterpret_cast<const char*>(&bytes), length);
    rKey += rName;
}

}  // namespace

void CDNSRequest::purgeExpired(uint64_t now)
{
    while (!sm_cacheExpiry.empty() && sm_cacheExpiry.top().first <= now) {
        // Every entry names a live item: items leave the cache only here
        // and in ClearCache, which empties both.
        const auto found = sm_cache.find(*sm_cacheExpiry.top().second);
        sm_cacheExpiry.pop();
        if (found != sm_cache.end()) {
            sm_cache.erase(found);
        }
    }
}

void CDNSRequest::ClearCache()
{
    CAutoLock lock(sm_cacheLock);
    sm_cacheExpiry = CacheExpiryQueue();
    sm_cache.clear();
}

bool CDNSRequest::getFromCache(std::list<DNS_RESPONSE_RECORD*>& rList)
{
    // Built in the request's own buffer: no allocation once it has grown.
    cacheKey(m_uiQueryType, currentServer(), m_strQueryName, m_cacheKey);
    CAutoLock lock(sm_cacheLock);
    const uint64_t now = CTimeVal::MonotonicMs();
    purgeExpired(now);
    const auto found = sm_cache.find(m_cacheKey);
    if (found == sm_cache.end() || found->second->expiry_ms <= now) {
        return false;
    }
    copyAnswers(found->second->response_list, rList);
    return !rList.empty();
}

long CDNSRequest::saveToCache(const std::list<DNS_RESPONSE_RECORD*>& rList)
{
    if (rList.empty()) {
        return DNSREQUEST_ERROR_BAD_PARAMETER;
    }
    // The shortest TTL bounds the set; an answer with TTL 0 must not be
    // reused at all, so it keeps the whole set out.
    uint32_t lifetime = rList.front()->ttl;
    for (const DNS_RESPONSE_RECORD* r : rList) {
        lifetime = std::min(lifetime, r->ttl);
    }
    if (lifetime == 0) {
        return 0;
    }
    cacheKey(m_uiQueryType, currentServer(), m_strQueryName, m_cacheKey);
    CAutoLock lock(sm_cacheLock);
    const uint64_t now = CTimeVal::MonotonicMs();
    purgeExpired(now);
    if (sm_cache.find(m_cacheKey) != sm_cache.end()) {
        return 0;
    }
    std::unique_ptr<_CACHE_ITEM> item(new (std::nothrow) _CACHE_ITEM);
    if (item == nullptr) {
        return DNSREQUEST_ERROR_MEMALLOC_FAILED;
    }
    item->query_type = m_uiQueryType;
    item->name = m_strQueryName;
    item->dns_server_ip_addr = currentServer();
    copyAnswers(rList, item->response_list);
    item->expiry_ms = now + static_cast<uint64_t>(lifetime) * 1000;
    const uint64_t expiry = item->expiry_ms;
    const auto stored = sm_cache.emplace(m_cacheKey, std::move(item)).first;
    try {
        sm_cacheExpiry.emplace(expiry, &stored->first);
    } catch (const std::bad_alloc&) {
        // An item the queue does not know would never be dropped.
        sm_cache.erase(stored);
        return DNSREQUEST_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

void CDNSRequest::onDnsRequestTimeout()
{
    CAutoLock lock(sm_cacheLock);
    for (const TIMEOUT_HISTORY_ITEM& item : sm_TimeoutHistory) {
        if (item.query_type == m_uiQueryType && item.query_name == m_strQueryName &&
            item.dns_server_addr == currentServer()) {
            return;
        }
    }
    sm_TimeoutHistory.push_back(TIMEOUT_HISTORY_ITEM{m_uiQueryType, m_strQueryName, currentServer()});
    while (sm_TimeoutHistory.size() > sm_sizeTimeoutHistoryMaxLen) {
        sm_TimeoutHistory.pop_front();
    }
}

void CDNSRequest::onDnsServerReachable()
{
    CAutoLock lock(sm_cacheLock);
    for (auto it = sm_TimeoutHistory.begin(); it != sm_TimeoutHistory.end(); ++it) {
        if (it->query_type == m_uiQueryType && it->query_name == m_strQueryName &&
            it->dns_server_addr == currentServer()) {
            sm_TimeoutHistory.erase(it);
            return;
        }
    }
}
