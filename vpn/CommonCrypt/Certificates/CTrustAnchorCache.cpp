#include "CommonCrypt/Certificates/CTrustAnchorCache.h"

#include <chrono>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "TestSeams.h"

namespace {

const auto kMaxAge = std::chrono::seconds(60);
// Directory times move in clock ticks: two changes within one tick leave the
// same times behind, so a directory changed this recently is read again.
const time_t kSettleSeconds = 2;

struct DirSignature {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    uid_t uid = 0;
    mode_t mode = 0;

    bool operator==(const DirSignature& o) const
    {
        return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec && uid == o.uid && mode == o.mode;
    }
};

struct Entry {
    DirSignature signature;
    std::chrono::steady_clock::time_point readAt;
    bool bStale = false;
    std::shared_ptr<const CAnchorSet> anchors;
};

std::mutex& cacheLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, Entry>& cache()
{
    static std::map<std::string, Entry> entries;
    return entries;
}

bool hasCertificateExtension(const char* pszName)
{
    const char* dot = std::strrchr(pszName, '.');
    return dot != nullptr && (::strcasecmp(dot, ".pem") == 0 || ::strcasecmp(dot, ".crt") == 0);
}

std::shared_ptr<const CAnchorSet> readDirectory(const std::string& dir)
{
    auto anchors = std::make_shared<CAnchorSet>();
    DIR* pDir = ::opendir(dir.c_str());
    if (pDir == nullptr) {
        return anchors;
    }
    std::set<std::string> seen;  // SHA-1 of each certificate kept: the bundle repeats the single files
    while (struct dirent* pEntry = ::readdir(pDir)) {
        if (!hasCertificateExtension(pEntry->d_name)) {
            continue;
        }
        const std::string path = dir + pEntry->d_name;
        BIO* pBio = BIO_new_file(path.c_str(), "r");
        if (pBio == nullptr) {
            CAPPLOG_DEBUG(DBG_Warning, "BIO_new_file could not read file: %s. Please check file permissions.",
                          path.c_str());
            continue;
        }
        STACK_OF(X509_INFO)* pInfos = PEM_X509_INFO_read_bio(pBio, nullptr, nullptr, nullptr);
        BIO_free(pBio);
        if (pInfos == nullptr) {
            CAPPLOG_DEBUG(DBG_Warning, "PEM_X509_INFO_read_bio failed to convert file: %s to X509 certificates.",
                          path.c_str());
            continue;
        }
        for (int i = 0; i < sk_X509_INFO_num(pInfos); ++i) {
            X509* pCert = sk_X509_INFO_value(pInfos, i)->x509;
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (pCert == nullptr || X509_digest(pCert, EVP_sha1(), digest, &length) != 1) {
                continue;
            }
            if (seen.insert(std::string(reinterpret_cast<char*>(digest), length)).second && X509_up_ref(pCert) == 1) {
                anchors->certs.push_back(pCert);
                anchors->bySubjectHash.emplace(AnchorNameHash(X509_get_subject_name(pCert)), pCert);
            }
        }
        sk_X509_INFO_pop_free(pInfos, X509_INFO_free);
    }
    ::closedir(pDir);
    COpensslUtility::GetLastOpenSSLError();  // files that are not certificates leave errors behind
    return anchors;
}

}  // namespace

unsigned long AnchorNameHash(const X509_NAME* pName)
{
    int ok = 0;
    const unsigned long hash = X509_NAME_hash_ex(pName, nullptr, nullptr, &ok);
    return ok == 1 ? hash : 0;
}

CAnchorSet::~CAnchorSet()
{
    for (X509* pCert : certs) {
        X509_free(pCert);
    }
}

bool CTrustAnchorCache::OwnerAcceptable(const struct stat& st, Owner owner)
{
    if (!S_ISDIR(st.st_mode)) {
        return false;
    }
    if (owner == Owner::Any) {
        return true;
    }
    return st.st_uid == TestSeams::MachineCaOwner() && (st.st_mode & 022) == 0;
}

std::shared_ptr<const CAnchorSet> CTrustAnchorCache::Get(const std::string& dir, Owner owner)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !OwnerAcceptable(st, owner)) {
        return std::make_shared<CAnchorSet>();
    }
    DirSignature signature;
    signature.dev = st.st_dev;
    signature.ino = st.st_ino;
    signature.mtime = st.st_mtim;
    signature.ctime = st.st_ctim;
    signature.uid = st.st_uid;
    signature.mode = st.st_mode;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(cacheLock());
        auto it = cache().find(dir);
        const time_t wallNow = ::time(nullptr);
        const bool bSettled = wallNow - st.st_mtim.tv_sec >= kSettleSeconds && wallNow - st.st_ctim.tv_sec >= kSettleSeconds;
        if (bSettled && it != cache().end() && !it->second.bStale && it->second.signature == signature &&
            now - it->second.readAt < kMaxAge) {
            return it->second.anchors;
        }
    }
    // Read outside the lock: a slow disk never holds up other verifications.
    std::shared_ptr<const CAnchorSet> anchors = readDirectory(dir);
    std::lock_guard<std::mutex> guard(cacheLock());
    Entry& entry = cache()[dir];
    entry.signature = signature;
    entry.readAt = now;
    entry.bStale = false;
    entry.anchors = anchors;
    return anchors;
}

void CTrustAnchorCache::MarkStale(const std::string& dir)
{
    std::lock_guard<std::mutex> guard(cacheLock());
    auto it = cache().find(dir);
    if (it != cache().end()) {
        it->second.bStale = true;
    }
}
