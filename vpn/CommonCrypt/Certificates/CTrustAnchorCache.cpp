#include "CommonCrypt/Certificates/CTrustAnchorCache.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "TestSeams.h"

namespace {

// However unchanged a set looks, it is read again after a minute: a file
// rewritten at the same size within one time-stamp tick of its reading keeps
// every stamp it had. (A long wait of its own: the timeout seam scales it.)
const uint64_t kMaxAgeMs = 60 * 1000;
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

// What one anchor file was when it was read. A file rewritten in place
// leaves its directory's times alone: each file read is stat'ed again before
// its anchors are served (identity, size, times), and one changed within the
// last clock tick or two is read again, since a second change in the same
// tick would leave the same times behind.
struct FileStamp {
    std::string path;
    bool bPresent = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
};

FileStamp stampOf(const std::string& path, const struct stat* pSt)
{
    FileStamp stamp;
    stamp.path = path;
    if (pSt != nullptr) {
        stamp.bPresent = true;
        stamp.dev = pSt->st_dev;
        stamp.ino = pSt->st_ino;
        stamp.size = pSt->st_size;
        stamp.mtime = pSt->st_mtim;
        stamp.ctime = pSt->st_ctim;
    }
    return stamp;
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool stampHolds(const FileStamp& stamp, time_t wallNow)
{
    struct stat st {};
    if (::stat(stamp.path.c_str(), &st) != 0) {
        return !stamp.bPresent;
    }
    return stamp.bPresent && st.st_dev == stamp.dev && st.st_ino == stamp.ino && st.st_size == stamp.size &&
           sameTime(st.st_mtim, stamp.mtime) && sameTime(st.st_ctim, stamp.ctime) &&
           wallNow - st.st_mtim.tv_sec >= kSettleSeconds && wallNow - st.st_ctim.tv_sec >= kSettleSeconds;
}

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

// "<8 hex digits>.<decimal>", the name of a hashed anchor file.
bool isHashedName(const char* pszName)
{
    size_t i = 0;
    while (i < 8 && std::isxdigit(static_cast<unsigned char>(pszName[i])) != 0) {
        ++i;
    }
    if (i != 8 || pszName[8] != '.' || pszName[9] == '\0') {
        return false;
    }
    for (i = 9; pszName[i] != '\0'; ++i) {
        if (std::isdigit(static_cast<unsigned char>(pszName[i])) == 0) {
            return false;
        }
    }
    return true;
}

enum class FileRead { Read, Missing, Refused };

// The bytes of one anchor file, judged on the opened descriptor: a link is
// followed, and what it leads to must meet the directory's condition. Never
// blocks on a FIFO or a device.
FileRead readAnchorFile(const std::string& path, CTrustAnchorCache::Owner owner, std::string& rBytes,
                        std::vector<FileStamp>& rStamps)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        rStamps.push_back(stampOf(path, ::stat(path.c_str(), &st) == 0 ? &st : nullptr));
        if (err == ENOENT) {
            return FileRead::Missing;
        }
        CAPPLOG_DEBUG(DBG_Warning, "Trust anchor file %s could not be opened: %s", path.c_str(), std::strerror(err));
        return FileRead::Refused;
    }
    struct stat st {};
    const char* pszRefusal = nullptr;
    const bool bStat = ::fstat(fd, &st) == 0;
    rStamps.push_back(stampOf(path, bStat ? &st : nullptr));
    if (!bStat || !S_ISREG(st.st_mode)) {
        pszRefusal = "not a regular file";
    } else if (owner == CTrustAnchorCache::Owner::MachineOwner && st.st_uid != TestSeams::MachineCaOwner()) {
        pszRefusal = "owned by another user";
    } else if (owner == CTrustAnchorCache::Owner::MachineOwner && (st.st_mode & 022) != 0) {
        pszRefusal = "writable by group or others";
    }
    if (pszRefusal != nullptr) {
        ::close(fd);
        CAPPLOG_DEBUG(DBG_Warning, "Trust anchor file %s refused: %s", path.c_str(), pszRefusal);
        return FileRead::Refused;
    }
    rBytes.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        rBytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return FileRead::Read;
}

// Every certificate of a PEM text, each a new reference; rbParsed tells
// whether the text read as PEM at all.
std::vector<X509*> certificatesOf(const std::string& bytes, bool& rbParsed)
{
    std::vector<X509*> certs;
    BIO* pBio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    STACK_OF(X509_INFO)* pInfos = pBio != nullptr ? PEM_X509_INFO_read_bio(pBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(pBio);
    rbParsed = pInfos != nullptr;
    for (int i = 0; pInfos != nullptr && i < sk_X509_INFO_num(pInfos); ++i) {
        X509* pCert = sk_X509_INFO_value(pInfos, i)->x509;
        if (pCert != nullptr && X509_up_ref(pCert) == 1) {
            certs.push_back(pCert);
        }
    }
    sk_X509_INFO_pop_free(pInfos, X509_INFO_free);
    return certs;
}

// A store's own directory, read whole.
class ListedAnchors : public CAnchorSet {
public:
    ListedAnchors(const std::string& dir, CTrustAnchorCache::Owner owner)
    {
        DIR* pDir = ::opendir(dir.c_str());
        if (pDir == nullptr) {
            return;
        }
        std::set<std::string> seen;  // SHA-1 of each certificate kept: a bundle may repeat the single files
        while (struct dirent* pEntry = ::readdir(pDir)) {
            if (!hasCertificateExtension(pEntry->d_name)) {
                continue;
            }
            const std::string path = dir + pEntry->d_name;
            std::string bytes;
            if (readAnchorFile(path, owner, bytes, m_stamps) != FileRead::Read) {
                continue;
            }
            bool bParsed = false;
            const std::vector<X509*> certs = certificatesOf(bytes, bParsed);
            m_bAnyFileRead = m_bAnyFileRead || bParsed;
            if (!bParsed) {  // a file read as PEM without a certificate (a key alone) was still read
                CAPPLOG_DEBUG(DBG_Warning, "PEM_X509_INFO_read_bio failed to convert file: %s to X509 certificates.",
                              path.c_str());
            }
            for (X509* pCert : certs) {
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                if (X509_digest(pCert, EVP_sha1(), digest, &length) == 1 &&
                    seen.insert(std::string(reinterpret_cast<char*>(digest), length)).second) {
                    m_certs.push_back(pCert);
                    m_bySubjectHash.emplace(AnchorNameHash(X509_get_subject_name(pCert)), pCert);
                } else {
                    X509_free(pCert);
                }
            }
        }
        ::closedir(pDir);
        COpensslUtility::GetLastOpenSSLError();  // files that are not certificates leave errors behind
    }
    ~ListedAnchors() override
    {
        for (X509* pCert : m_certs) {
            X509_free(pCert);
        }
    }
    std::vector<X509*> WithSubjectHash(unsigned long hash) const override
    {
        std::vector<X509*> found;
        const auto range = m_bySubjectHash.equal_range(hash);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
        }
        return found;
    }
    bool Empty() const override { return m_certs.empty(); }
    bool AnyFileRead() const override { return m_bAnyFileRead; }
    bool FilesUnchanged(time_t wallNow) const override
    {
        return std::all_of(m_stamps.begin(), m_stamps.end(),
                           [wallNow](const FileStamp& stamp) { return stampHolds(stamp, wallNow); });
    }

private:
    std::vector<FileStamp> m_stamps;  // set while constructing, read-only after
    bool m_bAnyFileRead = false;      // likewise
    std::vector<X509*> m_certs;
    std::unordered_multimap<unsigned long, X509*> m_bySubjectHash;
};

// A hashed directory: a subject hash is read from its "<hash>.N" files the
// first time a chain asks for it (N from 0 up to the first missing name);
// a hash without files is remembered as such.
class HashedAnchors : public CAnchorSet {
public:
    HashedAnchors(std::string dir, CTrustAnchorCache::Owner owner) : m_dir(std::move(dir)), m_owner(owner) {}
    ~HashedAnchors() override
    {
        for (const auto& entry : m_byHash) {
            for (X509* pCert : entry.second) {
                X509_free(pCert);
            }
        }
    }
    std::vector<X509*> WithSubjectHash(unsigned long hash) const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_byHash.find(hash);
        if (found != m_byHash.end()) {
            return found->second;
        }
        std::vector<X509*>& anchors = m_byHash[hash];
        char name[32];
        for (unsigned int n = 0;; ++n) {
            std::snprintf(name, sizeof name, "%08lx.%u", hash, n);
            std::string bytes;
            const FileRead read = readAnchorFile(m_dir + name, m_owner, bytes, m_stamps);
            if (read == FileRead::Missing) {
                break;
            }
            if (read == FileRead::Refused) {
                continue;
            }
            bool bParsed = false;
            for (X509* pCert : certificatesOf(bytes, bParsed)) {
                const bool bRepeated = std::any_of(anchors.begin(), anchors.end(),
                                                   [pCert](X509* pKept) { return X509_cmp(pKept, pCert) == 0; });
                if (bRepeated || AnchorNameHash(X509_get_subject_name(pCert)) != hash) {
                    X509_free(pCert);
                } else {
                    anchors.push_back(pCert);
                }
            }
        }
        COpensslUtility::GetLastOpenSSLError();
        return anchors;
    }
    bool Empty() const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_empty < 0) {
            m_empty = 1;
            if (DIR* pDir = ::opendir(m_dir.c_str())) {
                while (struct dirent* pEntry = ::readdir(pDir)) {
                    if (isHashedName(pEntry->d_name)) {
                        m_empty = 0;
                        break;
                    }
                }
                ::closedir(pDir);
            }
        }
        return m_empty == 1;
    }
    bool AnyFileRead() const override { return !Empty(); }
    bool FilesUnchanged(time_t wallNow) const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::all_of(m_stamps.begin(), m_stamps.end(),
                           [wallNow](const FileStamp& stamp) { return stampHolds(stamp, wallNow); });
    }

private:
    const std::string m_dir;
    const CTrustAnchorCache::Owner m_owner;
    mutable std::mutex m_lock;
    mutable std::unordered_map<unsigned long, std::vector<X509*>> m_byHash;  // guarded by m_lock
    mutable int m_empty = -1;                                                // guarded by m_lock
    mutable std::vector<FileStamp> m_stamps;                                 // guarded by m_lock
};

struct NameHashMemo {
    std::mutex lock;
    std::unordered_map<std::string, unsigned long> kept;  // guarded by lock
    size_t bytes = 0;                                     // guarded by lock
};

NameHashMemo& nameHashMemo()
{
    static auto* const memo = new NameHashMemo();  // used until exit
    return *memo;
}

}  // namespace

size_t AnchorNameHashKeptBytes()
{
    NameHashMemo& memo = nameHashMemo();
    std::lock_guard<std::mutex> guard(memo.lock);
    return memo.bytes;
}

unsigned long AnchorNameHash(const X509_NAME* pName)
{
    // Each verification asks for the hashes of the same few names, and each
    // hash fetches the digest anew, which costs more than the rest of the
    // walk: the hashes of the names seen are kept, by the names' DER bytes
    // (equal bytes, equal canonical form), bounded in number and in bytes
    // (a name from a peer's certificate can be tens of kilobytes).
    static const size_t kMaxKept = 1024;
    static const size_t kMaxKeptBytes = 256 * 1024;
    NameHashMemo& memo = nameHashMemo();
    std::mutex& lock = memo.lock;
    auto* const kept = &memo.kept;
    size_t& keptBytes = memo.bytes;
    const unsigned char* pDer = nullptr;
    size_t length = 0;
    std::string key;
    if (pName != nullptr && X509_NAME_get0_der(pName, &pDer, &length) == 1 && pDer != nullptr) {
        key.assign(reinterpret_cast<const char*>(pDer), length);
        std::lock_guard<std::mutex> guard(lock);
        const auto found = kept->find(key);
        if (found != kept->end()) {
            return found->second;
        }
    }
    int ok = 0;
    const unsigned long hash = X509_NAME_hash_ex(pName, nullptr, nullptr, &ok);
    if (ok != 1) {
        return 0;
    }
    if (!key.empty() && key.size() <= kMaxKeptBytes / 16) {
        std::lock_guard<std::mutex> guard(lock);
        if (kept->size() >= kMaxKept || keptBytes + key.size() > kMaxKeptBytes) {
            kept->clear();
            keptBytes = 0;
        }
        const size_t length = key.size();
        if (kept->emplace(std::move(key), hash).second) {
            keptBytes += length;
        }
    }
    return hash;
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

std::shared_ptr<const CAnchorSet> CTrustAnchorCache::Get(const std::string& dir, Owner owner, Layout layout)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !OwnerAcceptable(st, owner)) {
        return std::make_shared<ListedAnchors>(std::string(), owner);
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
            now - it->second.readAt < std::chrono::milliseconds(TestSeams::ScaledMs(kMaxAgeMs)) &&
            it->second.anchors->FilesUnchanged(wallNow)) {
            return it->second.anchors;
        }
    }
    // Read outside the lock: a slow disk never holds up other verifications.
    std::shared_ptr<const CAnchorSet> anchors;
    if (layout == Layout::Hashed) {
        anchors = std::make_shared<HashedAnchors>(dir, owner);
    } else {
        anchors = std::make_shared<ListedAnchors>(dir, owner);
    }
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
