// The process-wide answer cache and server-timeout history of the DNS client.
#include <algorithm>
#include <chrono>
#include <new>

#include "Common/DNS/CDNSRequest.h"
#include "Common/Logging/CAppLog.h"

std::list<std::unique_ptr<CDNSRequest::_CACHE_ITEM>> CDNSRequest::sm_cache;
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

}  // namespace

void CDNSRequest::purgeExpired(uint64_t now)
{
    for (auto it = sm_cache.begin(); it != sm_cache.end();) {
        if ((*it)->expiry_ms <= now) {
            it = sm_cache.erase(it);
        } else {
            ++it;
        }
    }
}

void CDNSRequest::ClearCache()
{
    CAutoLock lock(sm_cacheLock);
    sm_cache.clear();
}

bool CDNSRequest::getFromCache(std::list<DNS_RESPONSE_RECORD*>& rList)
{
    CAutoLock lock(sm_cacheLock);
    purgeExpired(nowMs());
    for (const std::unique_ptr<_CACHE_ITEM>& item : sm_cache) {
        if (item->query_type == m_uiQueryType && item->name == m_strQueryName &&
            item->dns_server_ip_addr == currentServer()) {
            copyAnswers(item->response_list, rList);
            return !rList.empty();
        }
    }
    return false;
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
    for (const std::unique_ptr<_CACHE_ITEM>& item : sm_cache) {
        if (item->query_type == m_uiQueryType && item->name == m_strQueryName &&
            item->dns_server_ip_addr == currentServer()) {
            return 0;
        }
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
    sm_cache.push_back(std::move(item));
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
