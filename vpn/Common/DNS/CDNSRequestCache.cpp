// The process-wide answer cache and server-timeout history of the DNS client.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "Common/DNS/CDNSRequest.h"
#include "Common/Logging/CAppLog.h"

std::map<CDNSRequest::CacheKey, std::unique_ptr<CDNSRequest::_CACHE_ITEM>> CDNSRequest::sm_cache;
std::multimap<uint64_t, CDNSRequest::CacheKey> CDNSRequest::sm_cacheExpiry;
CManualLock CDNSRequest::sm_cacheLock(500);
std::list<CDNSRequest::TIMEOUT_HISTORY_ITEM> CDNSRequest::sm_TimeoutHistory;

namespace {

uint64_t nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void copyAnswers(const std::list<DNS_RESPONSE_RECORD*>& rFrom, std::list<DNS_RESPONSE_RECORD*>& rTo)
{
    for (const DNS_RESPONSE_RECORD* r : rFrom) {
        DNS_RESPONSE_RECORD* copy = new (std::nothrow) DNS_RESPONSE_RECORD(*r);
        if (copy != nullptr) {
            rTo.push_back(copy);
        }
    }
}

// The server as bytes: one address has one key, whatever text it was made from.
std::string serverKey(const CIPAddr& rServer)
{
    BINARY_ADDRESS bytes;
    std::memset(&bytes, 0, sizeof bytes);
    const unsigned length = rServer.getIPAddr(bytes);
    return std::string(1, rServer.isIPv6Addr() ? '6' : '4') +
           std::string(reinterpret_cast<const char*>(&bytes), std::min<size_t>(length, sizeof bytes));
}

}  // namespace

void CDNSRequest::purgeExpired(uint64_t now)
{
    while (!sm_cacheExpiry.empty() && sm_cacheExpiry.begin()->first <= now) {
        const auto found = sm_cache.find(sm_cacheExpiry.begin()->second);
        if (found != sm_cache.end() && found->second->expiry_ms <= now) {
            sm_cache.erase(found);
        }
        sm_cacheExpiry.erase(sm_cacheExpiry.begin());
    }
}

void CDNSRequest::ClearCache()
{
    CAutoLock lock(sm_cacheLock);
    sm_cache.clear();
    sm_cacheExpiry.clear();
}

bool CDNSRequest::getFromCache(std::list<DNS_RESPONSE_RECORD*>& rList)
{
    CAutoLock lock(sm_cacheLock);
    purgeExpired(nowMs());
    const auto found = sm_cache.find(CacheKey(m_uiQueryType, m_strQueryName, serverKey(currentServer())));
    if (found == sm_cache.end()) {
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
    CAutoLock lock(sm_cacheLock);
    const uint64_t now = nowMs();
    purgeExpired(now);
    CacheKey key(m_uiQueryType, m_strQueryName, serverKey(currentServer()));
    if (sm_cache.find(key) != sm_cache.end()) {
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
    sm_cacheExpiry.emplace(item->expiry_ms, key);
    sm_cache.emplace(std::move(key), std::move(item));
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
