#include "CommonCrypt/Certificates/CFileCertStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Base/AtomicFile.h"
#include "Common/Base/FileUtility.h"
#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertPKCS12OpenSSL.h"
#include "CommonCrypt/Certificates/CFileCertificate.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "CommonCrypt/Certificates/COpenSSLOCSPClient.h"
#include "CommonCrypt/Certificates/CTrustAnchorCache.h"
#include "CommonCrypt/Certificates/CUnanchoredWalkCache.h"
#include "TestSeams.h"

namespace {

const char kStoreSubdir[] = "/.tavik/certificates/";

// The role table: where certificates of each role live.
const char* roleDirectory(eCertType certType)
{
    switch (certType) {
    case CERT_TYPE_CA:
        return "ca/";
    case CERT_TYPE_SERVER:
        return "server/";
    case CERT_TYPE_ENDENTITY:
        return "client/";
    default:
        return nullptr;
    }
}

// CA certificates of imported containers: kept for the client's chain only.
const char kClientChainDir[] = "client/chain/";

struct StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};

bool hasCertificateExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot != std::string::npos &&
           (::strcasecmp(name.c_str() + dot, ".pem") == 0 || ::strcasecmp(name.c_str() + dot, ".crt") == 0);
}

std::vector<std::string> certificateFiles(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* pDir = ::opendir(dir.c_str());
    if (pDir == nullptr) {
        return names;
    }
    while (struct dirent* pEntry = ::readdir(pDir)) {
        if (hasCertificateExtension(pEntry->d_name)) {
            names.emplace_back(pEntry->d_name);
        }
    }
    ::closedir(pDir);
    return names;
}

// A certificate file is far smaller than this.
const size_t kMaxCertificateFileBytes = 1 << 20;

X509* firstCertificate(const std::string& path)
{
    // Only a regular file, read without waiting: a FIFO or a device put in
    // a store directory must not hold the reader up.
    STATUSCODE status = 0;
    const std::string bytes = FileUtility(path).readString(status, kMaxCertificateFileBytes);
    BIO* pBio = status == 0 ? BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())) : nullptr;
    if (pBio == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "fopen Could not read file: %s. Please check file permissions.", path.c_str());
        ERR_clear_error();
        return nullptr;
    }
    X509* pCert = PEM_read_bio_X509(pBio, nullptr, nullptr, nullptr);
    BIO_free(pBio);
    if (pCert == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "PEM_read_X509 Could not convert file: %s to a X509 certificate", path.c_str());
        ERR_clear_error();
    }
    return pCert;
}

std::string lowerSha1(const COpenSSLCertificate& rCert)
{
    std::string thumbprint;
    if (rCert.GetFingerprint(thumbprint, HASH_SHA1) != 0) {
        return std::string();
    }
    std::transform(thumbprint.begin(), thumbprint.end(), thumbprint.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return thumbprint;
}

// Earlier versions wrote beside the file under "<name>.tmp<pid>" and left the
// name behind when killed, a private key among them: such a name whose
// process is gone is removed.
void removeLegacyTemporaries(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.size() - prefix.size() > 9 ||
            !std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
            continue;
        }
        const pid_t writer = static_cast<pid_t>(std::stol(name.substr(prefix.size())));
        if (::kill(writer, 0) != 0 && errno == ESRCH) {
            ::unlinkat(::dirfd(listing), name.c_str(), 0);
        }
    }
    ::closedir(listing);
}

// Opens a directory of the store, every level below the home without
// following a link and owned by the store's owner: a sweep that removes files
// must never be led into another directory. -1 when a level is missing or
// refused.
int openOwnStoreDirectory(const std::string& home, const std::string& subdir, uid_t owner)
{
    int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t pos = 0;
    while (fd >= 0 && pos < subdir.size()) {
        size_t next = subdir.find('/', pos);
        if (next == std::string::npos) {
            next = subdir.size();
        }
        const std::string level = subdir.substr(pos, next - pos);
        pos = next + 1;
        if (level.empty()) {
            continue;
        }
        const int child = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        struct stat st {};
        fd = child >= 0 && ::fstat(child, &st) == 0 && st.st_uid == owner ? child : -1;
        if (fd < 0 && child >= 0) {
            ::close(child);
        }
    }
    return fd;
}

// A writer killed between naming its file and the rename leaves a whole copy
// under a hidden name, a private key among them: the store removes such
// copies the first time a process opens it, not only at the next write of
// the same file. It runs with the identity of the home's user, and takes
// only that user's own copies: a name the user gave a file of someone else
// (a hard link to root's file) is neither opened nor removed.
void sweepLeftovers(const std::string& home, const UserFileIdentity::Identity& identity)
{
    static std::mutex lock;
    static auto* const swept = new std::set<std::string>();  // used until exit
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!swept->insert(home).second) {
            return;
        }
    }
    const UserFileIdentity::Scope asUser(identity);
    if (!asUser.Ok()) {
        return;
    }
    for (const char* role : {"client/private/", "client/", kClientChainDir, "server/", "ca/"}) {
        const int fd = openOwnStoreDirectory(home, kStoreSubdir + std::string(role), asUser.Uid());
        if (fd >= 0) {
            CAtomicFile::RemoveStaleTemporariesAt(fd);
            ::close(fd);
        }
    }
}

// Notes a path that a write is about to add (it does not exist yet), so that
// a failed import can take it away again. A file that was there before
// stays: the import wrote the same bytes over it.
void noteIfNew(std::vector<std::string>& rAdded, const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        rAdded.push_back(path);
    }
}

void removeAdded(std::vector<std::string>& rAdded)
{
    for (auto it = rAdded.rbegin(); it != rAdded.rend(); ++it) {
        ::unlink(it->c_str());
    }
    rAdded.clear();
}

// Writes the bytes into the file's new copy, given its final mode; on a
// failure names the step that failed.
int writeUnplaced(CAtomicFile& rFile, const std::string& bytes, mode_t mode, const char*& rFailed)
{
    removeLegacyTemporaries(rFile.Destination());
    rFailed = "open";
    int err = rFile.Open(mode);
    // The umask must not widen or narrow it.
    if (err == 0 && ::fchmod(rFile.Descriptor(), mode) != 0) {
        err = errno;
        rFailed = "fchmod";
    }
    if (err == 0 && (err = rFile.Write(bytes.data(), bytes.size())) != 0) {
        rFailed = "write";
    }
    return err;
}

// Writes the bytes into an unnamed file given its final mode and puts it in
// place whole, so a reader sees the old file or the whole new one. A kill at
// the rename can leave a copy under a hidden name, which the store sweeps
// when it opens: fine for a certificate, never for a key (writeKeyInPlace).
long writeFileAtomic(const std::string& path, const std::string& bytes, mode_t mode)
{
    CAtomicFile file(path);
    const char* failed = nullptr;
    int err = writeUnplaced(file, bytes, mode, failed);
    if (err == 0 && (err = file.Commit()) != 0) {
        failed = "rename";
    }
    if (err != 0) {
        char buffer[256];
        CAPPLOG_RC(DBG_Error, failed, CERTSTORE_ERROR_CERT_IMPORT_FAILED, "Failed to store certificate: %s: %s",
                   path.c_str(), strerror_r(err, buffer, sizeof buffer));
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    return 0;
}

// Whether path is already our own private file of exactly these bytes, with
// the mode and no other name: a write of the same key again writes nothing.
bool holdsExactly(const std::string& path, const std::string& bytes, mode_t mode, uid_t owner)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool bSame = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner &&
                 (st.st_mode & 07777) == mode && st.st_nlink == 1 &&
                 st.st_size == static_cast<off_t>(bytes.size());
    if (bSame) {
        std::string held(bytes.size() + 1, '\0');  // one more: a file grown since the fstat shows
        size_t got = 0;
        ssize_t n = 0;
        while (got < held.size() && (n = ::read(fd, &held[got], held.size() - got)) != 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        bSame = n == 0 && got == bytes.size() && CRYPTO_memcmp(held.data(), bytes.data(), bytes.size()) == 0;
        OPENSSL_cleanse(&held[0], held.size());
    }
    ::close(fd);
    return bSame;
}

// Writes a private key into an unnamed file given its final mode and links
// it straight into place: at no moment does the key have a second name, so a
// process killed anywhere leaves the key under its own name or nowhere, for
// every later run (a sweep in whichever run comes next is no help to one that
// never opens the store). A key file already there is kept when it holds the
// same bytes, else replaced by taking its name away first: a rename over it
// would need the new key under a hidden name for the moment of the rename.
long writeKeyInPlace(const std::string& path, const std::string& bytes, mode_t mode, uid_t owner)
{
    CAtomicFile file(path);
    const char* failed = nullptr;
    int err = writeUnplaced(file, bytes, mode, failed);
    for (int attempt = 0; err == 0 && attempt < 3; ++attempt) {
        err = file.LinkIntoPlace();
        failed = "link";
        if (err != EEXIST) {
            break;
        }
        if (holdsExactly(path, bytes, mode, owner)) {
            return 0;  // the unnamed file goes with its descriptor
        }
        err = ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
        failed = "unlink";
    }
    if (err != 0) {
        char buffer[256];
        CAPPLOG_RC(DBG_Error, failed, CERTSTORE_ERROR_CERT_IMPORT_FAILED, "Failed to store private key: %s: %s",
                   path.c_str(), strerror_r(err, buffer, sizeof buffer));
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    return 0;
}

std::string pemOf(X509* pCert)
{
    std::string text;
    BIO* pBio = BIO_new(BIO_s_mem());
    if (pBio != nullptr && PEM_write_bio_X509(pBio, pCert) == 1) {
        char* pData = nullptr;
        const long length = BIO_get_mem_data(pBio, &pData);
        text.assign(pData, static_cast<size_t>(length));
    }
    BIO_free(pBio);
    return text;
}

// Only anchors that can issue a member of the chain (or be its leaf) take
// part, found by subject-name hash: the answer is the same as with all of
// them, the chain walk does not scan every anchor, and a hashed directory
// reads only the files of these names. Each anchor is added once, borrowed.
void anchorsForChain(const std::vector<std::shared_ptr<const CAnchorSet>>& anchorSets, X509* pLeaf,
                     STACK_OF(X509) * pSent, std::vector<X509*>& rTaken)
{
    std::vector<unsigned long> wanted;
    if (pLeaf != nullptr) {
        wanted.push_back(AnchorNameHash(X509_get_issuer_name(pLeaf)));
        wanted.push_back(AnchorNameHash(X509_get_subject_name(pLeaf)));
    }
    for (int i = 0; pSent != nullptr && i < sk_X509_num(pSent); ++i) {
        wanted.push_back(AnchorNameHash(X509_get_issuer_name(sk_X509_value(pSent, i))));
    }
    for (size_t next = 0; next < wanted.size() && next < 64; ++next) {
        if (std::find(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(next), wanted[next]) !=
            wanted.begin() + static_cast<std::ptrdiff_t>(next)) {
            continue;  // asked already
        }
        for (const auto& set : anchorSets) {
            for (X509* pAnchor : set->WithSubjectHash(wanted[next])) {
                if (std::find(rTaken.begin(), rTaken.end(), pAnchor) != rTaken.end()) {
                    continue;
                }
                rTaken.push_back(pAnchor);
                wanted.push_back(AnchorNameHash(X509_get_issuer_name(pAnchor)));  // an anchor's own issuer
            }
        }
    }
}

// The home directory of a user by name (the real user without one, as for
// every per-user path), empty for a user nobody knows. A store is made for
// every verification, and reading the user database each time would cost
// more than the chain walk: a home found is kept for the life of the process.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;  // empty when the entry names no absolute home
};

// The user database is asked once per user and process: each command is a new
// process, and a store is made several times in one.  An unknown user is asked
// again next time.
bool accountOf(const std::string& sUserName, Account& rAccount)
{
    static std::mutex lock;
    static auto* const accounts = new std::map<std::string, Account>();  // used until exit
    const uid_t realUser = ::getuid();
    const std::string key = sUserName.empty() ? "#" + std::to_string(realUser) : sUserName;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = accounts->find(key);
        if (found != accounts->end()) {
            rAccount = found->second;
            return true;
        }
    }
    struct passwd entry {};
    struct passwd* pResult = nullptr;
    char buffer[4096];
    const int rc = sUserName.empty() ? getpwuid_r(realUser, &entry, buffer, sizeof buffer, &pResult)
                                     : getpwnam_r(sUserName.c_str(), &entry, buffer, sizeof buffer, &pResult);
    if (rc != 0 || pResult == nullptr) {
        return false;
    }
    rAccount.uid = entry.pw_uid;
    rAccount.gid = entry.pw_gid;
    rAccount.name = entry.pw_name != nullptr ? entry.pw_name : "";
    rAccount.home = entry.pw_dir != nullptr && entry.pw_dir[0] == '/' ? entry.pw_dir : "";
    std::lock_guard<std::mutex> guard(lock);
    (*accounts)[key] = rAccount;
    return true;
}

}  // namespace

CFileCertStore::CFileCertStore(long& rStatus, std::string sUserName, uint32_t uiCertStore)
    : CCertStore(uiCertStore), m_sUserName(std::move(sUserName))
{
    rStatus = determineStoreLocation();
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CFileCertStore::determineStoreLocation", rStatus);
    }
}

CFileCertStore::~CFileCertStore()
{
    ClearVerificationCertificates();
}

long CFileCertStore::determineStoreLocation()
{
    if (m_uiCertStore == CERT_STORE_PEM_MACHINE) {
        m_tstrStoreLocation = TestSeams::OptRoot() + kStoreSubdir;
        sweepLeftovers(TestSeams::OptRoot(), m_fileIdentity);
        return 0;
    }
    if (m_uiCertStore != CERT_STORE_PEM_USER) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::string home = TestSeams::HomeOverride();
    Account account;
    // A user nobody knows has no store: never a path made up from the name,
    // and no owner to check the files against.
    if (!accountOf(m_sUserName, account)) {
        CAPPLOG_DEBUG(DBG_Error, "No home directory for user %s", m_sUserName.c_str());
        return CERTSTORE_ERROR_CERTSTORE_NOT_FOUND;
    }
    // The user's keys are the user's files: a key of anyone else is not used.
    m_keyOwner = account.uid;
    // Everything under the home is the user's: it is reached, made and
    // removed with the user's identity, never the privileged process's own.
    // The user's groups are looked up only when the identity will be taken.
    UserFileIdentity::Identity user;
    user.uid = account.uid;
    if (UserFileIdentity::Switches(user)) {
        m_fileIdentity = UserFileIdentity::Of(account.uid, account.gid, account.name.c_str());
    }
    if (home.empty()) {
        home = account.home;
    }
    if (home.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "No home directory for user %s", m_sUserName.c_str());
        return CERTSTORE_ERROR_CERTSTORE_NOT_FOUND;
    }
    m_tstrStoreLocation = home + kStoreSubdir;
    sweepLeftovers(home, m_fileIdentity);
    return 0;
}

std::vector<std::shared_ptr<const CAnchorSet>> CFileCertStore::GetTrustAnchors() const
{
    std::vector<std::shared_ptr<const CAnchorSet>> sets;
    const std::string machineCa = TestSeams::OptRoot() + kStoreSubdir + "ca/";
    const std::string systemCa = TestSeams::EtcRoot() + "/ssl/certs/";
    struct stat systemSt {};
    if (::stat(systemCa.c_str(), &systemSt) != 0) {
        const int err = errno;
        CAPPLOG_DEBUG(DBG_Warning, "System CA certificates path: %s not exist. (stat: errno %d, %s)", systemCa.c_str(),
                      err, std::strerror(err));
    }
    if (m_uiCertStore == CERT_STORE_PEM_USER) {
        const UserFileIdentity::Scope asUser(m_fileIdentity);
        sets.push_back(asUser.Ok() ? CTrustAnchorCache::Get(m_tstrStoreLocation + "ca/", CTrustAnchorCache::Owner::Any)
                                   : CTrustAnchorCache::Get(std::string(), CTrustAnchorCache::Owner::Any));
    }
    sets.push_back(CTrustAnchorCache::Get(machineCa, CTrustAnchorCache::Owner::MachineOwner));
    sets.push_back(CTrustAnchorCache::Get(systemCa, CTrustAnchorCache::Owner::MachineOwner,
                                          CTrustAnchorCache::Layout::Hashed));
    return sets;
}

void CFileCertStore::GetAnchorsForChain(X509* pLeaf, STACK_OF(X509) * pOthers, std::vector<X509*>& rAnchors) const
{
    const std::vector<std::shared_ptr<const CAnchorSet>> sets = GetTrustAnchors();
    std::vector<X509*> taken;
    anchorsForChain(sets, pLeaf, pOthers, taken);
    for (X509* pAnchor : taken) {
        if (X509_up_ref(pAnchor) == 1) {
            rAnchors.push_back(pAnchor);
        }
    }
}

void CFileCertStore::GetClientChainCerts(std::vector<X509*>& rCerts) const
{
    const std::string chainDir = m_tstrStoreLocation + kClientChainDir;
    const UserFileIdentity::Scope asUser(m_fileIdentity);
    if (!asUser.Ok()) {
        return;
    }
    for (const std::string& name : certificateFiles(chainDir)) {
        if (X509* pCert = firstCertificate(chainDir + name)) {
            rCerts.push_back(pCert);
        }
    }
}

long CFileCertStore::Enumerate(eCertType certType, std::list<CCertificate*>& rCertList)
{
    if (certType == CERT_TYPE_INVALID) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    const char* pDir = roleDirectory(certType);
    if (pDir == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid cert type.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (certType == CERT_TYPE_CA) {
        // A file read counts, anchors or not: one holding only a key was
        // still read, and the directory is not missing its files. The
        // directories in the order GetTrustAnchors gives their sets.
        std::vector<std::string> dirs{TestSeams::OptRoot() + kStoreSubdir + "ca/", TestSeams::EtcRoot() + "/ssl/certs/"};
        if (m_uiCertStore == CERT_STORE_PEM_USER) {
            dirs.insert(dirs.begin(), m_tstrStoreLocation + "ca/");
        }
        const std::vector<std::shared_ptr<const CAnchorSet>> sets = GetTrustAnchors();
        for (size_t i = 0; i < sets.size(); ++i) {
            if (!sets[i]->Empty() || sets[i]->AnyFileRead()) {
                return 0;
            }
            // The user's directory is looked at as the user (access() would
            // ask as the real user, whatever the thread's identity).
            struct stat dirSt {};
            bool bExists = false;
            if (i == 0 && m_uiCertStore == CERT_STORE_PEM_USER) {
                const UserFileIdentity::Scope asUser(m_fileIdentity);
                bExists = asUser.Ok() && ::stat(dirs[i].c_str(), &dirSt) == 0;
            } else if (i < dirs.size()) {
                bExists = ::stat(dirs[i].c_str(), &dirSt) == 0;
            }
            if (bExists) {
                CAPPLOG_DEBUG(DBG_Warning, "Could not acquire any X509 certificates in the %s directory.",
                              dirs[i].c_str());
            }
        }
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    const UserFileIdentity::Scope asUser(m_fileIdentity);
    if (!asUser.Ok()) {
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    const std::string dir = m_tstrStoreLocation + pDir;
    for (const std::string& name : certificateFiles(dir)) {
        const std::string path = dir + name;
        std::string keyPath;
        if (certType == CERT_TYPE_ENDENTITY) {
            keyPath = dir + "private/" + name.substr(0, name.size() - 4) + ".key";
            struct stat st {};
            if (::stat(keyPath.c_str(), &st) != 0) {
                CAPPLOG_DEBUG(DBG_Warning, "missing private key for client cert file: %s", path.c_str());
                continue;
            }
        }
        std::unique_ptr<X509, X509Free> cert(firstCertificate(path));
        if (!cert) {
            continue;
        }
        long rc = 0;
        CFileCertificate* pCert = new (std::nothrow) CFileCertificate(rc, m_uiCertStore, cert.get(), path, keyPath);
        if (pCert == nullptr || rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CFileCertificate", rc, "Error creating CFileCertificate object.");
            delete pCert;
            continue;
        }
        if (m_uiCertStore == CERT_STORE_PEM_USER) {
            pCert->SetKeyOwner(m_keyOwner);
        }
        rCertList.push_back(pCert);
        result = 0;
    }
    struct stat dirSt {};
    if (result != 0 && ::stat(dir.c_str(), &dirSt) == 0) {
        CAPPLOG_DEBUG(DBG_Warning, "Could not acquire any X509 certificates in the %s directory.", dir.c_str());
    }
    return result;
}

long CFileCertStore::OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCert)
{
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    CFileCertificate* pCert = new (std::nothrow) CFileCertificate(rc, m_uiCertStore);
    if (pCert == nullptr) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    rpCert = pCert;
    rc = pCert->Open(nCertLen, pCertDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CFileCertificate::Open", rc);
    }
    return rc;
}

long CFileCertStore::GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList)
{
    if (pFirstCert == nullptr || !rCertList.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    uint32_t length = 0;
    uint8_t* pDER = nullptr;
    long rc = pFirstCert->GetCertDERAlloc(length, pDER);
    if (rc != 0) {
        return rc;
    }
    const unsigned char* p = pDER;
    std::unique_ptr<X509, X509Free> first(d2i_X509(nullptr, &p, static_cast<long>(length)));
    delete[] pDER;
    if (!first) {
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    std::unique_ptr<STACK_OF(X509), StackFree> others(sk_X509_new_null());
    std::unique_ptr<STACK_OF(X509), StackFree> candidates(sk_X509_new_null());
    std::unique_ptr<STACK_OF(X509), StackFree> chain(sk_X509_new_null());
    if (!others || !candidates || !chain) {
        CAPPLOG_ERROR_RC("sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    auto add = [](STACK_OF(X509) * pTo, X509* pCert) {
        if (pCert != nullptr && X509_up_ref(pCert) == 1 && sk_X509_push(pTo, pCert) <= 0) {
            X509_free(pCert);
        }
    };
    // Intermediates of imported containers complete the client's own chain.
    std::vector<X509*> chainCerts;
    GetClientChainCerts(chainCerts);
    for (X509* pCert : chainCerts) {
        add(others.get(), pCert);
        X509_free(pCert);
    }
    for (const auto& der : m_verifyCACerts) {
        const unsigned char* pDer = der.data();
        std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &pDer, static_cast<long>(der.size())));
        if (!cert) {
            CAPPLOG_RC(DBG_Warning, "COpenSSLCertUtils::GetX509FromDER", CERTSTORE_ERROR_PROVIDER_ERROR, nullptr);
        }
        add(others.get(), cert.get());
    }
    ERR_clear_error();
    // The anchors come first, as the issuers preferred.
    std::vector<X509*> anchors;
    GetAnchorsForChain(first.get(), others.get(), anchors);
    if (anchors.empty()) {
        // The chain is still built, from what the store holds besides.
        CAPPLOG_RC(DBG_Warning, "enumerateCert", CERTSTORE_ERROR_CERT_NOT_FOUND, nullptr);
    }
    for (X509* pAnchor : anchors) {
        add(candidates.get(), pAnchor);
        X509_free(pAnchor);
    }
    for (int i = 0; i < sk_X509_num(others.get()); ++i) {
        add(candidates.get(), sk_X509_value(others.get(), i));
    }
    STACK_OF(X509)* pChain = chain.get();
    rc = COpenSSLCertUtils::GetCertChain(first.get(), candidates.get(), pChain);
    if (rc != 0) {
        return rc;
    }
    for (int i = 0; i < sk_X509_num(pChain); ++i) {
        CFileCertificate* pCert = new (std::nothrow) CFileCertificate(rc, m_uiCertStore, sk_X509_value(pChain, i));
        if (pCert == nullptr || rc != 0) {
            CAPPLOG_ERROR_RC("CFileCertificate", rc);
            delete pCert;
            FreeCertList(rCertList);
            return rc != 0 ? rc : CERTSTORE_ERROR_MEMALLOC_FAILED;
        }
        rCertList.push_back(pCert);
    }
    return 0;
}

long CFileCertStore::AddVerificationCertificate(unsigned int nCertLen, const unsigned char* pCertDER)
{
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::vector<uint8_t> der(pCertDER, pCertDER + nCertLen);
    if (std::find(m_verifyCACerts.begin(), m_verifyCACerts.end(), der) == m_verifyCACerts.end()) {
        m_verifyCACerts.push_back(std::move(der));
    }
    return 0;
}

long CFileCertStore::ClearVerificationCertificates()
{
    m_verifyCACerts.clear();
    return 0;
}

long CFileCertStore::VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                             eCertContextID certContextID, const char* pServerName,
                                             unsigned int& ruiConfirmReason,
                                             eCertVerifyRevocationType verifyRevocationType, bool /*bCheckAll*/,
                                             const CVerificationRequest* pRequest)
{
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    const bool bParsed = pRequest != nullptr && pRequest->pLeaf != nullptr;
    CFileCertificate cert(rc, m_uiCertStore);
    rc = bParsed ? cert.Open(pRequest->pLeaf) : cert.Open(nCertLen, pCertDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CFileCertificate::Open", rc);
        return rc;
    }
    if (bParsed) {
        for (X509* pIntermediate : pRequest->intermediateCerts) {
            if (cert.AddVerificationCert(pIntermediate) != 0) {
                CAPPLOG_RC(DBG_Warning, "CFileCertificate::AddVerificationCert", CERTSTORE_ERROR_PROVIDER_ERROR, nullptr);
            }
        }
    } else {
        std::list<std::vector<uint8_t>> ownIntermediates;
        if (pRequest != nullptr) {
            ownIntermediates.assign(pRequest->intermediates.begin(), pRequest->intermediates.end());
        }
        const std::list<std::vector<uint8_t>>& intermediates = pRequest != nullptr ? ownIntermediates : m_verifyCACerts;
        for (const auto& der : intermediates) {
            if (cert.AddVerificationCert(static_cast<uint32_t>(der.size()), der.data()) != 0) {
                CAPPLOG_RC(DBG_Warning, "CFileCertificate::AddVerificationCert", CERTSTORE_ERROR_PROVIDER_ERROR, nullptr);
            }
        }
    }
    X509* pLeafX509 = cert.GetX509Cert();
    // The anchors are shared, read-only sets: the stack only borrows them,
    // and the sets are held until the verification is done. One chain walk
    // gives the verdict; asking a hashed directory costs a few opens.
    const std::vector<std::shared_ptr<const CAnchorSet>> anchorSets = GetTrustAnchors();
    std::vector<X509*> taken;
    anchorsForChain(anchorSets, pLeafX509, cert.GetVerificationCerts(), taken);
    STACK_OF(X509)* pAnchors = sk_X509_new_reserve(nullptr, static_cast<int>(taken.size()));
    if (pAnchors == nullptr) {
        CAPPLOG_ERROR_RC("sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    for (X509* pAnchor : taken) {
        sk_X509_push(pAnchors, pAnchor);
    }
    if (sk_X509_num(pAnchors) > 0 && cert.SetTrusted(pAnchors) != 0) {
        CAPPLOG_RC(DBG_Warning, "CFileCertificate::setTrusted", CERTSTORE_ERROR_PROVIDER_ERROR, nullptr);
    }
    const std::list<std::string>& pins = pRequest != nullptr ? pRequest->pins : m_lCertificatePins;
    cert.SetCertificatePinList(pins);
    cert.SetServerNameVerified(pRequest != nullptr && pServerName != nullptr && !pRequest->verifiedServerName.empty() &&
                               pRequest->verifiedServerName == pServerName);
    // Without an anchor here the walk can only find the chain untrusted; when
    // the same chain, for the same name, found nothing else before, that is
    // the answer again. Pins and the FIPS checks look further (and log), so
    // with them the walk always runs.
    std::string walkKey;
    if (taken.empty() && pRequest != nullptr && pins.empty() && !COpenSSLCertificate::InFipsMode() &&
        !COpenSSLCertificate::InStrictMode()) {
        const std::vector<std::vector<uint8_t>>& sent =
            bParsed ? pRequest->IntermediateCertsDer() : pRequest->intermediates;
        if (!bParsed || sent.size() == pRequest->intermediateCerts.size()) {
            walkKey = CUnanchoredWalkCache::KeyOf(certContextID, pServerName, pCertDER, nCertLen, sent);
        }
    }
    uint32_t reasons = 0;
    long status = 0;
    if (!walkKey.empty() && CUnanchoredWalkCache::Holds(walkKey)) {
        reasons = CERT_CONFIRM_UNTRUSTED;
        status = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER;
    } else {
        status = cert.Verify(certContextID, m_bCheckRevocation, pServerName, reasons);
        if (!walkKey.empty() && status == CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER &&
            reasons == CERT_CONFIRM_UNTRUSTED) {
            CUnanchoredWalkCache::Keep(walkKey, pLeafX509, cert.GetVerificationCerts());
        }
    }
    const long verifyStatus = status;  // the revocation check logs its own failures

    // Revocation is asked only about a chain this store trusts: for any other
    // the answer could not be checked against anything that matters.
    if (verifyRevocationType == CERT_VERIFY_REVOCATION_TRUE && (status == 0 || IsRecoverableStatus(status)) &&
        (reasons & CERT_CONFIRM_UNTRUSTED) == 0) {
        std::unique_ptr<STACK_OF(X509), StackFree> verified(cert.GetVerifiedChain());
        long ocspRc = 0;
        COpenSSLOCSPClient client(ocspRc, pAnchors);
        if (ocspRc != 0) {
            CAPPLOG_ERROR_RC("Unable to instantiate COpenSSLOCSPClient", ocspRc);
            status = ocspRc;
        } else {
            ocspRc = client.CheckRevocationStatus(verified.get());
            if (ocspRc != 0) {
                CAPPLOG_ERROR_RC("COpenSSLOCSPClient::CheckRevocationStatus", ocspRc);
                status = GetCertificateStatusCode(ocspRc);
                reasons |= GetConfirmReasonFromStatusCode(status);
            }
            // A good answer leaves the verdict as it was: it never clears a finding.
        }
    }
    sk_X509_free(pAnchors);
    if (verifyStatus != 0 && !IsRecoverableStatus(verifyStatus) &&
        verifyStatus != CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
        CAPPLOG_ERROR_RC("CFileCertificate::Verify", verifyStatus);
    }
    if ((reasons & (CERT_CONFIRM_SIGNATURE_ALGORITHM | CERT_CONFIRM_KEY_SIZE)) != 0) {
        reasons |= CERT_CONFIRM_NOT_FIPS;
    }
    ruiConfirmReason |= reasons;
    return status;
}

long CFileCertStore::makePrivateDir(const std::string& subdir, uid_t owner) const
{
    // Every directory from below the home (or "/opt") down is created 0700
    // when missing and opened without following a link, its owner checked on
    // the descriptor; the role directories themselves are set to 0700 there,
    // the store's upper directories keep the mode they have.
    const std::string full = m_tstrStoreLocation + subdir;
    size_t pos = m_tstrStoreLocation.find(kStoreSubdir) + 1;
    while (pos < full.size()) {
        const size_t next = full.find('/', pos);
        const size_t end = next == std::string::npos ? full.size() : next;
        const std::string path = full.substr(0, end);
        const bool bRoleDir = end > m_tstrStoreLocation.size();
        pos = end + 1;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            CAPPLOG_RC(DBG_Error, "mkdir", CERTSTORE_ERROR_UNEXPECTED, "%s: %s", path.c_str(), std::strerror(errno));
            return CERTSTORE_ERROR_UNEXPECTED;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner &&
                        (!bRoleDir || ::fchmod(fd, 0700) == 0);
        if (fd >= 0) {
            ::close(fd);
        }
        if (!ok) {
            CAPPLOG_RC(DBG_Error, "chmod", CERTSTORE_ERROR_UNEXPECTED, "refused directory %s", path.c_str());
            return CERTSTORE_ERROR_UNEXPECTED;
        }
    }
    return 0;
}

long CFileCertStore::persistCert(COpenSSLCertificate& rCert, eCertType importCertType,
                                 const std::vector<uint8_t>& rvPrivKeyDer, const char* pszChainDir,
                                 std::vector<std::string>* pAdded)
{
    if (importCertType == CERT_TYPE_ENDENTITY && rvPrivKeyDer.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    const char* pszRoleDir = roleDirectory(importCertType);
    if (pszRoleDir == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid certificate type.");
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    const std::string subdir = importCertType == CERT_TYPE_CA && pszChainDir != nullptr ? pszChainDir : pszRoleDir;
    if (rCert.GetX509() == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to get certificate data.");
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    const std::string name = lowerSha1(rCert);
    if (name.empty()) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetFingerprint", CERTSTORE_ERROR_UNEXPECTED);
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    auto pathFailure = [importCertType](const std::string& path) {
        if (importCertType == CERT_TYPE_SERVER) {
            CAPPLOG_DEBUG(DBG_Error, "Failed to create server cert import path: %s", path.c_str());
        } else if (importCertType == CERT_TYPE_ENDENTITY) {
            CAPPLOG_DEBUG(DBG_Error, "Failed to create client cert import path: %s", path.c_str());
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Failed to create CA cert import path: %s", path.c_str());
        }
    };
    // Made, written and taken away again as the user: a name the user swaps
    // meanwhile leads only where the user could go, and what is made is the
    // user's.
    const UserFileIdentity::Scope asUser(m_fileIdentity);
    if (!asUser.Ok()) {
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    long rc = makePrivateDir(subdir, asUser.Uid());
    if (rc != 0) {
        pathFailure(m_tstrStoreLocation + subdir);
        return rc;
    }
    std::vector<std::string> added;  // what this call adds to the store
    if (importCertType == CERT_TYPE_ENDENTITY) {
        // The key first: a certificate is listed only once its key is there.
        rc = makePrivateDir(subdir + "private/", asUser.Uid());
        if (rc != 0) {
            pathFailure(m_tstrStoreLocation + subdir + "private/");
            return rc;
        }
        const unsigned char* p = rvPrivKeyDer.data();
        EVP_PKEY* pKey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(rvPrivKeyDer.size()));
        if (pKey == nullptr) {
            ERR_clear_error();
            CAPPLOG_DEBUG(DBG_Error, "Failed to get the private key.");
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        BIO* pBio = BIO_new(BIO_s_secmem());
        std::string pem;
        if (pBio != nullptr && PEM_write_bio_PrivateKey(pBio, pKey, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
            char* pData = nullptr;
            const long length = BIO_get_mem_data(pBio, &pData);
            pem.assign(pData, static_cast<size_t>(length));
        }
        BIO_free(pBio);
        EVP_PKEY_free(pKey);
        const std::string keyPath = m_tstrStoreLocation + subdir + "private/" + name + ".key";
        noteIfNew(added, keyPath);
        rc = pem.empty() ? CERTSTORE_ERROR_CERT_IMPORT_FAILED : writeKeyInPlace(keyPath, pem, 0600, asUser.Uid());
        OPENSSL_cleanse(&pem[0], pem.size());
        if (rc != 0) {
            return rc;
        }
    }
    const std::string pem = pemOf(rCert.GetX509());
    const std::string pemPath = m_tstrStoreLocation + subdir + name + ".pem";
    noteIfNew(added, pemPath);
    rc = pem.empty() ? CERTSTORE_ERROR_CERT_IMPORT_FAILED : writeFileAtomic(pemPath, pem, 0644);
    if (rc != 0) {
        // A key without its certificate is no use to anyone and must not stay.
        removeAdded(added);
        return rc;
    }
    if (subdir == "ca/") {
        CTrustAnchorCache::MarkStale(m_tstrStoreLocation + subdir);
    }
    if (pAdded != nullptr) {
        pAdded->insert(pAdded->end(), added.begin(), added.end());
    }
    return 0;
}

long CFileCertStore::ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& /*tstrStorePass*/,
                                       eCertType certType, CCertificate** ppCert)
{
    if (vCertDer.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (certType != CERT_TYPE_SERVER) {
        CAPPLOG_DEBUG(DBG_Error, "Cert type not supported: %i", static_cast<int>(certType));
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    long rc = 0;
    auto cert = std::make_unique<COpenSSLCertificate>(rc);
    if (rc == 0) {
        rc = cert->Open(static_cast<uint32_t>(vCertDer.size()), vCertDer.data());
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::Open", rc);
        return rc;
    }
    rc = persistCert(*cert, CERT_TYPE_SERVER, {});
    if (rc == 0 && ppCert != nullptr) {
        *ppCert = cert.release();
    }
    return rc;
}

long CFileCertStore::ImportPKCS12(unsigned int nImportLen, const unsigned char* pImportDER,
                                  const std::string& tstrImportPass, const std::string& /*tstrStorePass*/,
                                  CCertificate*& rpCert)
{
    if (pImportDER == nullptr || nImportLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> bytes(pImportDER, pImportDER + nImportLen);
    long rc = 0;
    CCertPKCS12OpenSSL p12(rc, bytes, CCertPKCS12Base::Password(tstrImportPass));
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS12OpenSSL", rc);
        return rc;
    }
    std::vector<unsigned char> leafDer;
    std::vector<unsigned char> keyDer;
    std::list<std::vector<unsigned char>> caDers;
    std::list<std::vector<unsigned char>> rootDers;
    rc = p12.GetPKCS12Cracked(leafDer, keyDer, caDers, rootDers);
    if (rc == 0 && keyDer.empty()) {
        rc = CERTSTORE_ERROR_BAD_PARAMETER;  // a client certificate is useless without its key
    }
    if (rc != 0) {
        OPENSSL_cleanse(keyDer.data(), keyDer.size());
        CAPPLOG_ERROR_RC("CCertPKCS12OpenSSL::GetPKCS12Cracked", rc);
        return rc;
    }
    auto leaf = std::make_unique<COpenSSLCertificate>(rc);
    if (rc == 0) {
        rc = leaf->Open(static_cast<uint32_t>(leafDer.size()), leafDer.data());
    }
    std::vector<std::string> added;  // a failed import takes these away again
    if (rc == 0) {
        rc = persistCert(*leaf, CERT_TYPE_ENDENTITY, keyDer, nullptr, &added);
    }
    OPENSSL_cleanse(keyDer.data(), keyDer.size());
    if (rc == 0) {
        TestSeams::PausePoint("pkcs12-leaf-stored");
    }
    // The container's CA certificates complete the chain we present; the
    // container is no authority on whom to trust, so they are no anchors.
    for (const auto& der : caDers) {
        if (rc != 0) {
            break;
        }
        COpenSSLCertificate ca(rc);
        if (rc == 0) {
            rc = ca.Open(static_cast<uint32_t>(der.size()), der.data());
        }
        if (rc == 0) {
            rc = persistCert(ca, CERT_TYPE_CA, {}, kClientChainDir, &added);
        }
    }
    if (rc != 0) {
        // Taken away by name as the user: the names lead wherever the user
        // has made them lead since, and so only to what the user may remove.
        const UserFileIdentity::Scope asUser(m_fileIdentity);
        if (asUser.Ok()) {
            removeAdded(added);
        }
        CAPPLOG_ERROR_RC("CFileCertStore::persistCert", rc);
        return rc;
    }
    // The caller gets the certificate as the store now holds it, with its
    // key, so that it can sign; the bare leaf only if that cannot be read back.
    std::string thumbprint;
    CCertificate* pStored = nullptr;
    if (leaf->GetFingerprint(thumbprint, HASH_SHA1) == 0 && OpenCertificate(thumbprint, pStored, HASH_SHA1) == 0 &&
        pStored != nullptr) {
        rpCert = pStored;
        return 0;
    }
    CAPPLOG_DEBUG(DBG_Warning, "The imported certificate could not be read back from the store.");
    rpCert = leaf.release();
    return 0;
}

bool CFileCertStore::FindCertInStore(const std::vector<unsigned char>& vCertDer, eCertType certType)
{
    std::list<CCertificate*> certs;
    long rc = Enumerate(certType, certs);
    bool bFound = false;
    if (rc != 0) {
        CAPPLOG_RC(DBG_Warning, "CFileCertStore::Enumerate", rc, nullptr);
    }
    for (CCertificate* pCert : certs) {
        uint32_t length = 0;
        uint8_t* pDER = nullptr;
        if (!bFound && pCert->GetCertDERAlloc(length, pDER) == 0) {
            bFound = length == vCertDer.size() && std::equal(vCertDer.begin(), vCertDer.end(), pDER);
            delete[] pDER;
        }
    }
    FreeCertList(certs);
    return bFound;
}
