#include "CommonCrypt/Certificates/CNSSChainCache.h"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <openssl/x509.h>
#include <sys/stat.h>

#include "CommonCrypt/Certificates/CNSSCertUtils.h"
#include "CommonCrypt/Certificates/NssFileIdentity.h"

namespace {

const auto kMaxAge = std::chrono::seconds(60);
// File times move in clock ticks: a database changed this recently may
// change again without its times moving, so it is not trusted to be the
// same.
const time_t kSettleSeconds = 2;
const size_t kMaxEntries = 64;

// The identity and times of the database's certificate file (the SQL one or
// the older one, whichever exists).
struct DbSignature {
    bool bKnown = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};

    bool operator==(const DbSignature& o) const
    {
        return bKnown && o.bKnown && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

DbSignature currentSignature()
{
    DbSignature signature;
    const std::string dir = CNSSCertUtils::DatabaseDirectory();
    if (dir.empty()) {
        return signature;
    }
    // The user's names, looked at as the user: a link there says nothing
    // about a file the user could not see.
    const NssFileIdentity::Scope asUser;
    struct stat st {};
    for (const char* name : {"cert9.db", "cert8.db"}) {
        if (::stat((dir + "/" + name).c_str(), &st) == 0) {
            const time_t now = ::time(nullptr);
            signature.bKnown = now - st.st_mtim.tv_sec >= kSettleSeconds && now - st.st_ctim.tv_sec >= kSettleSeconds;
            signature.dev = st.st_dev;
            signature.ino = st.st_ino;
            signature.size = st.st_size;
            signature.mtime = st.st_mtim;
            signature.ctime = st.st_ctim;
            break;
        }
    }
    return signature;
}

struct Entry {
    std::shared_ptr<const CNssWalk> walk;
    std::chrono::steady_clock::time_point madeAt;
};

struct Cache {
    std::mutex lock;
    DbSignature signature;                 // of the database the entries were made against
    std::map<std::string, Entry> entries;  // guarded by lock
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

}  // namespace

CNssWalk::~CNssWalk()
{
    X509_free(pLeaf);
    for (X509* pCert : intermediates) {
        X509_free(pCert);
    }
    for (X509* pCert : anchors) {
        X509_free(pCert);
    }
}

std::string CNSSChainCache::KeyOf(eCertContextID certContextID, const uint8_t* pLeafDer, size_t leafLength,
                                  const std::vector<std::vector<uint8_t>>* pIntermediates)
{
    std::string key;
    appendLength(key, static_cast<size_t>(certContextID));
    appendLength(key, leafLength);
    key.append(reinterpret_cast<const char*>(pLeafDer), leafLength);
    for (size_t i = 0; pIntermediates != nullptr && i < pIntermediates->size(); ++i) {
        const std::vector<uint8_t>& der = (*pIntermediates)[i];
        appendLength(key, der.size());
        key.append(der.begin(), der.end());
    }
    return key;
}

std::shared_ptr<const CNssWalk> CNSSChainCache::Find(const std::string& key)
{
    const DbSignature signature = currentSignature();
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!(signature == c.signature)) {
        c.entries.clear();
        c.signature = signature;
        return nullptr;
    }
    const auto found = c.entries.find(key);
    if (found == c.entries.end()) {
        return nullptr;
    }
    if (std::chrono::steady_clock::now() - found->second.madeAt >= kMaxAge) {
        c.entries.erase(found);
        return nullptr;
    }
    return found->second.walk;
}

void CNSSChainCache::Keep(const std::string& key, std::shared_ptr<const CNssWalk> walk)
{
    const DbSignature signature = currentSignature();
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    // A database that changed since the Find that came before the walk may
    // have changed under it.
    if (!(signature == c.signature)) {
        return;
    }
    if (c.entries.size() >= kMaxEntries) {
        c.entries.clear();
    }
    c.entries[key] = Entry{std::move(walk), std::chrono::steady_clock::now()};
}

void CNSSChainCache::Invalidate()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.entries.clear();
    c.signature = DbSignature();
}
