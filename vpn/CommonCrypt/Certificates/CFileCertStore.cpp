#include "CommonCrypt/Certificates/CFileCertStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertPKCS12OpenSSL.h"
#include "CommonCrypt/Certificates/CFileCertificate.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "CommonCrypt/Certificates/COpenSSLOCSPClient.h"
#include "CommonCrypt/Certificates/CTrustAnchorCache.h"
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

X509* firstCertificate(const std::string& path)
{
    BIO* pBio = BIO_new_file(path.c_str(), "r");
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

// Writes the bytes under a temporary name created with its final mode (never
// through a link, never over another file) and renames it into place, so a
// reader sees the old file or the whole new one.
long writeFileAtomic(const std::string& path, const std::string& bytes, mode_t mode)
{
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        CAPPLOG_RC(DBG_Error, "open", CERTSTORE_ERROR_CERT_IMPORT_FAILED, "%s: %s", temp.c_str(), std::strerror(errno));
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    bool ok = ::fchmod(fd, mode) == 0;  // the umask must not widen or narrow it
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        CAPPLOG_RC(DBG_Error, "write", CERTSTORE_ERROR_CERT_IMPORT_FAILED, "Failed to store certificate: %s",
                   path.c_str());
        ::unlink(temp.c_str());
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
// them, and the chain walk does not scan every anchor. The stack borrows the
// anchors; nullptr when it cannot be made.
STACK_OF(X509) * anchorsForChain(const std::vector<std::shared_ptr<const CAnchorSet>>& anchorSets, X509* pLeaf,
                                 STACK_OF(X509) * pSent)
{
    STACK_OF(X509)* pAnchors = sk_X509_new_null();
    if (pAnchors == nullptr) {
        return nullptr;
    }
    std::vector<unsigned long> wanted;
    if (pLeaf != nullptr) {
        wanted.push_back(AnchorNameHash(X509_get_issuer_name(pLeaf)));
        wanted.push_back(AnchorNameHash(X509_get_subject_name(pLeaf)));
    }
    for (int i = 0; pSent != nullptr && i < sk_X509_num(pSent); ++i) {
        wanted.push_back(AnchorNameHash(X509_get_issuer_name(sk_X509_value(pSent, i))));
    }
    std::vector<X509*> taken;
    for (size_t next = 0; next < wanted.size() && next < 64; ++next) {
        for (const auto& set : anchorSets) {
            auto range = set->bySubjectHash.equal_range(wanted[next]);
            for (auto it = range.first; it != range.second; ++it) {
                if (std::find(taken.begin(), taken.end(), it->second) != taken.end()) {
                    continue;
                }
                taken.push_back(it->second);
                sk_X509_push(pAnchors, it->second);
                wanted.push_back(AnchorNameHash(X509_get_issuer_name(it->second)));  // an anchor's own issuer
            }
        }
    }
    return pAnchors;
}

// Whether OpenSSL's chain walk over these anchors ends trusted with no
// finding at all (dates, purpose and issuers as the full verification sees
// them).
bool chainsCleanly(X509* pLeaf, STACK_OF(X509) * pSent, STACK_OF(X509) * pAnchors, eCertContextID certContextID)
{
    if (pLeaf == nullptr || sk_X509_num(pAnchors) <= 0) {
        return false;
    }
    X509_STORE* pStore = X509_STORE_new();
    X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
    bool bClean = false;
    if (pStore != nullptr && pCtx != nullptr && X509_STORE_CTX_init(pCtx, pStore, pLeaf, pSent) == 1) {
        X509_STORE_CTX_set0_trusted_stack(pCtx, pAnchors);
        X509_STORE_CTX_set_purpose(pCtx, certContextID == CERT_CONTEXT_ANY || certContextID == CERT_CONTEXT_SSL
                                             ? X509_PURPOSE_SSL_SERVER
                                             : X509_PURPOSE_ANY);
        bClean = X509_verify_cert(pCtx) == 1;
    }
    X509_STORE_CTX_free(pCtx);
    X509_STORE_free(pStore);
    ERR_clear_error();
    return bClean;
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
        return 0;
    }
    if (m_uiCertStore != CERT_STORE_PEM_USER) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::string home = TestSeams::HomeOverride();
    struct passwd entry {};
    struct passwd* pResult = nullptr;
    char buffer[4096];
    const int rc = m_sUserName.empty() ? getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &pResult)
                                       : getpwnam_r(m_sUserName.c_str(), &entry, buffer, sizeof buffer, &pResult);
    const bool bFound = rc == 0 && pResult != nullptr;
    // The user's keys are the user's files: a key of anyone else is not used.
    m_keyOwner = bFound ? entry.pw_uid : ::geteuid();
    if (home.empty() && bFound && entry.pw_dir != nullptr && entry.pw_dir[0] == '/') {
        home = entry.pw_dir;
    }
    // A user nobody knows has no store: never a path made up from the name.
    if (home.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "No home directory for user %s", m_sUserName.c_str());
        return CERTSTORE_ERROR_CERTSTORE_NOT_FOUND;
    }
    m_tstrStoreLocation = home + kStoreSubdir;
    return 0;
}

std::vector<std::shared_ptr<const CAnchorSet>> CFileCertStore::GetTrustAnchors(bool bWithSystem) const
{
    std::vector<std::shared_ptr<const CAnchorSet>> sets;
    const std::string machineCa = TestSeams::OptRoot() + kStoreSubdir + "ca/";
    if (m_uiCertStore == CERT_STORE_PEM_USER) {
        sets.push_back(CTrustAnchorCache::Get(m_tstrStoreLocation + "ca/", CTrustAnchorCache::Owner::Any));
    }
    sets.push_back(CTrustAnchorCache::Get(machineCa, CTrustAnchorCache::Owner::MachineOwner));
    if (bWithSystem) {
        sets.push_back(
            CTrustAnchorCache::Get(TestSeams::EtcRoot() + "/ssl/certs/", CTrustAnchorCache::Owner::MachineOwner));
    }
    return sets;
}

void CFileCertStore::GetClientChainCerts(std::vector<X509*>& rCerts) const
{
    const std::string chainDir = m_tstrStoreLocation + kClientChainDir;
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
        for (const auto& set : GetTrustAnchors()) {
            if (!set->certs.empty()) {
                return 0;
            }
        }
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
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
    if (result != 0 && ::access(dir.c_str(), F_OK) == 0) {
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
    std::unique_ptr<STACK_OF(X509), StackFree> candidates(sk_X509_new_null());
    std::unique_ptr<STACK_OF(X509), StackFree> chain(sk_X509_new_null());
    if (!candidates || !chain) {
        CAPPLOG_ERROR_RC("sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    auto add = [&](X509* pCert) {
        if (pCert != nullptr && X509_up_ref(pCert) == 1 && sk_X509_push(candidates.get(), pCert) <= 0) {
            X509_free(pCert);
        }
    };
    for (const auto& set : GetTrustAnchors()) {
        for (X509* pCert : set->certs) {
            add(pCert);
        }
    }
    // Intermediates of imported containers complete the client's own chain.
    const std::string chainDir = m_tstrStoreLocation + kClientChainDir;
    for (const std::string& name : certificateFiles(chainDir)) {
        std::unique_ptr<X509, X509Free> cert(firstCertificate(chainDir + name));
        add(cert.get());
    }
    for (const auto& der : m_verifyCACerts) {
        const unsigned char* p = der.data();
        std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        add(cert.get());
    }
    ERR_clear_error();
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
    // The anchors are shared, read-only sets: the stack only borrows them.
    // The system directory is the costly one to read (hundreds of files):
    // a chain the store's own directories already vouch for, cleanly, takes
    // its anchors from those alone. Its verdict is the same (a trusted chain
    // stays trusted with more anchors); any other chain, and any check that
    // looks further than the verdict (pins, revocation), gets every set.
    const std::list<std::string>& pins = pRequest != nullptr ? pRequest->pins : m_lCertificatePins;
    std::vector<std::shared_ptr<const CAnchorSet>> anchorSets;
    STACK_OF(X509)* pAnchors = nullptr;
    if (pins.empty() && verifyRevocationType != CERT_VERIFY_REVOCATION_TRUE) {
        anchorSets = GetTrustAnchors(false);
        pAnchors = anchorsForChain(anchorSets, pLeafX509, cert.GetVerificationCerts());
        if (pAnchors != nullptr && !chainsCleanly(pLeafX509, cert.GetVerificationCerts(), pAnchors, certContextID)) {
            sk_X509_free(pAnchors);
            pAnchors = nullptr;
        } else if (pAnchors != nullptr) {
            CAPPLOG_DEBUG(DBG_Informational, "The store's own trust anchors vouch for the chain");
        }
    }
    if (pAnchors == nullptr) {
        anchorSets = GetTrustAnchors();
        pAnchors = anchorsForChain(anchorSets, pLeafX509, cert.GetVerificationCerts());
    }
    if (pAnchors == nullptr) {
        CAPPLOG_ERROR_RC("sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    if (sk_X509_num(pAnchors) > 0 && cert.SetTrusted(pAnchors) != 0) {
        CAPPLOG_RC(DBG_Warning, "CFileCertificate::setTrusted", CERTSTORE_ERROR_PROVIDER_ERROR, nullptr);
    }
    cert.SetCertificatePinList(pRequest != nullptr ? pRequest->pins : m_lCertificatePins);
    uint32_t reasons = 0;
    long status = cert.Verify(certContextID, m_bCheckRevocation, pServerName, reasons);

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
    if (status != 0 && !IsRecoverableStatus(status) && status != CERTIFICATE_ERROR_VERIFY_REVOKED &&
        status != CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
        CAPPLOG_ERROR_RC("CFileCertificate::Verify", status);
    }
    if ((reasons & (CERT_CONFIRM_SIGNATURE_ALGORITHM | CERT_CONFIRM_KEY_SIZE)) != 0) {
        reasons |= CERT_CONFIRM_NOT_FIPS;
    }
    ruiConfirmReason |= reasons;
    return status;
}

long CFileCertStore::makePrivateDir(const std::string& subdir) const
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
        const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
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

long CFileCertStore::persistCert(COpenSSLCertificate& rCert, const std::string& subdir,
                                 const std::vector<uint8_t>& rvPrivKeyDer)
{
    if (rCert.GetX509() == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to get certificate data.");
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    const std::string name = lowerSha1(rCert);
    if (name.empty()) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetFingerprint", CERTSTORE_ERROR_UNEXPECTED);
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    long rc = makePrivateDir(subdir);
    if (rc != 0) {
        return rc;
    }
    if (!rvPrivKeyDer.empty()) {
        // The key first: a certificate is listed only once its key is there.
        rc = makePrivateDir(subdir + "private/");
        if (rc != 0) {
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
        rc = pem.empty() ? CERTSTORE_ERROR_CERT_IMPORT_FAILED
                         : writeFileAtomic(m_tstrStoreLocation + subdir + "private/" + name + ".key", pem, 0600);
        OPENSSL_cleanse(&pem[0], pem.size());
        if (rc != 0) {
            return rc;
        }
    }
    const std::string pem = pemOf(rCert.GetX509());
    if (pem.empty()) {
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    rc = writeFileAtomic(m_tstrStoreLocation + subdir + name + ".pem", pem, 0644);
    if (rc == 0 && subdir == "ca/") {
        CTrustAnchorCache::MarkStale(m_tstrStoreLocation + subdir);
    }
    return rc;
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
    rc = persistCert(*cert, "server/", {});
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
    if (rc == 0) {
        rc = persistCert(*leaf, "client/", keyDer);
    }
    OPENSSL_cleanse(keyDer.data(), keyDer.size());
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
            rc = persistCert(ca, kClientChainDir, {});
        }
    }
    if (rc != 0) {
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
