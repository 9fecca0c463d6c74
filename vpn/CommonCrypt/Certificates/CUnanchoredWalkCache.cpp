#include "CommonCrypt/Certificates/CUnanchoredWalkCache.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <openssl/asn1.h>
#include <openssl/x509.h>

namespace {

const size_t kMaxEntries = 64;

// The seconds within which every certificate of a walk is valid: a walk
// made in them found no date to object to, and one made outside them might.
struct Window {
    time_t notBefore = std::numeric_limits<time_t>::min();
    time_t notAfter = std::numeric_limits<time_t>::max();
};

struct Cache {
    std::mutex lock;
    std::map<std::string, Window> entries;  // guarded by lock
};

Cache& cache()
{
    static Cache* const instance = new Cache();  // used until exit, by whatever verifies last
    return *instance;
}

void appendLength(std::string& key, size_t length)
{
    for (int i = 0; i < 4; ++i) {
        key += static_cast<char>((length >> (8 * i)) & 0xFF);
    }
}

bool secondsOf(const ASN1_TIME* pTime, time_t& rSeconds)
{
    struct tm parts {};
    if (pTime == nullptr || ASN1_TIME_to_tm(pTime, &parts) != 1) {
        return false;
    }
    rSeconds = ::timegm(&parts);
    return rSeconds != static_cast<time_t>(-1);
}

// Narrows the window to the certificate's dates; false when they cannot be read.
bool narrow(Window& rWindow, const X509* pCert)
{
    time_t notBefore = 0;
    time_t notAfter = 0;
    if (pCert == nullptr || !secondsOf(X509_get0_notBefore(pCert), notBefore) ||
        !secondsOf(X509_get0_notAfter(pCert), notAfter)) {
        return false;
    }
    rWindow.notBefore = std::max(rWindow.notBefore, notBefore);
    rWindow.notAfter = std::min(rWindow.notAfter, notAfter);
    return true;
}

}  // namespace

std::string CUnanchoredWalkCache::KeyOf(eCertContextID certContextID, const char* pServerName,
                                        const uint8_t* pLeafDer, size_t leafLength,
                                        const std::vector<std::vector<uint8_t>>& intermediates)
{
    const std::string serverName = pServerName != nullptr ? pServerName : "";
    std::string key;
    appendLength(key, static_cast<size_t>(certContextID));
    appendLength(key, serverName.size());
    key += serverName;
    appendLength(key, leafLength);
    key.append(reinterpret_cast<const char*>(pLeafDer), leafLength);
    for (const std::vector<uint8_t>& der : intermediates) {
        appendLength(key, der.size());
        key.append(der.begin(), der.end());
    }
    return key;
}

bool CUnanchoredWalkCache::Holds(const std::string& key)
{
    const time_t now = ::time(nullptr);
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    const auto found = c.entries.find(key);
    if (found == c.entries.end()) {
        return false;
    }
    // A bound itself counts as outside: never kinder than the walk's own comparison.
    if (now <= found->second.notBefore || now >= found->second.notAfter) {
        c.entries.erase(found);
        return false;
    }
    return true;
}

void CUnanchoredWalkCache::Keep(const std::string& key, X509* pLeaf, stack_st_X509* pIntermediates)
{
    Window window;
    if (!narrow(window, pLeaf)) {
        return;
    }
    for (int i = 0; pIntermediates != nullptr && i < sk_X509_num(pIntermediates); ++i) {
        if (!narrow(window, sk_X509_value(pIntermediates, i))) {
            return;
        }
    }
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.entries.size() >= kMaxEntries) {
        c.entries.clear();
    }
    c.entries[key] = window;
}
