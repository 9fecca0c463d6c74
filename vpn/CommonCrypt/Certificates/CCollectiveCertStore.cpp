#include "CommonCrypt/Certificates/CCollectiveCertStore.h"

#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <new>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CBinHex.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "TestSeams.h"

CManualLock CCollectiveCertStore::sm_instanceLock(500);
CCollectiveCertStore* CCollectiveCertStore::sm_pInstance = nullptr;
unsigned int CCollectiveCertStore::sm_uiAcquisitionCount = 0;

namespace {

const char kMachineStoreCaDir[] = "/opt/.tavik/certificates/ca/";
const char kUserStoreCaSubdir[] = "/.tavik/certificates/ca/";

// The user's home: the test seam's when set, else the user database's. Empty
// when the user cannot be found, so that no per-user path falls back to the
// working directory.
std::string userHome(const std::string& userName)
{
    if (!TestSeams::HomeOverride().empty()) {
        return TestSeams::HomeOverride();
    }
    struct passwd entry {};
    struct passwd* pResult = nullptr;
    char buffer[4096];
    const int rc = userName.empty() ? getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &pResult)
                                    : getpwnam_r(userName.c_str(), &entry, buffer, sizeof buffer, &pResult);
    if (rc != 0 || pResult == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
        return std::string();
    }
    return entry.pw_dir;
}

bool isAddressLiteral(const char* pName)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, pName, buffer) == 1 || inet_pton(AF_INET6, pName, buffer) == 1;
}

// Upper-case hexadecimal SHA-512 of the certificate's SubjectPublicKeyInfo.
std::string publicKeyPin(X509* pCert)
{
    unsigned char* pSPKI = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(pCert), &pSPKI);
    if (length <= 0) {
        return std::string();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool ok = EVP_Digest(pSPKI, static_cast<size_t>(length), digest, &digestLength, EVP_sha512(), nullptr) == 1;
    OPENSSL_free(pSPKI);
    char text[2 * EVP_MAX_MD_SIZE + 1];
    unsigned textLength = sizeof text;
    if (!ok || CBinHex::bin2hex(digest, digestLength, text, textLength) != 0) {
        return std::string();
    }
    return text;
}

bool hasCertificateExtension(const char* pszName)
{
    const char* dot = std::strrchr(pszName, '.');
    return dot != nullptr && (::strcasecmp(dot, ".pem") == 0 || ::strcasecmp(dot, ".crt") == 0);
}

// Every certificate of every ".pem" or ".crt" file of the directory.
void readCertificateDirectory(const std::string& dir, std::vector<X509*>& rCerts)
{
    DIR* pDir = ::opendir(dir.c_str());
    if (pDir == nullptr) {
        return;
    }
    while (struct dirent* pEntry = ::readdir(pDir)) {
        if (!hasCertificateExtension(pEntry->d_name)) {
            continue;
        }
        std::string path = dir + pEntry->d_name;
        BIO* pBio = BIO_new_file(path.c_str(), "r");
        if (pBio == nullptr) {
            continue;
        }
        STACK_OF(X509_INFO)* pInfos = PEM_X509_INFO_read_bio(pBio, nullptr, nullptr, nullptr);
        BIO_free(pBio);
        for (int i = 0; pInfos != nullptr && i < sk_X509_INFO_num(pInfos); ++i) {
            X509_INFO* pInfo = sk_X509_INFO_value(pInfos, i);
            if (pInfo->x509 != nullptr && X509_up_ref(pInfo->x509) == 1) {
                rCerts.push_back(pInfo->x509);
            }
        }
        sk_X509_INFO_pop_free(pInfos, X509_INFO_free);
    }
    ::closedir(pDir);
    COpensslUtility::GetLastOpenSSLError();  // files that are not certificates leave errors behind
}

// The system directory counts only when nobody but root can place a file in it.
bool isRootControlled(const std::string& dir)
{
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && st.st_gid == 0 &&
           (st.st_mode & 022) == 0;
}

void freeCertificates(std::vector<X509*>& rCerts)
{
    for (X509* pCert : rCerts) {
        X509_free(pCert);
    }
    rCerts.clear();
}

bool isSelfIssued(X509* pCert)
{
    return X509_check_issued(pCert, pCert) == X509_V_OK;
}

struct VerifyState {
    unsigned int uiReasons = 0;
    bool bLeafTrusted = false;
};

int verifyCallback(int ok, X509_STORE_CTX* pCtx)
{
    if (pCtx == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "unexpected NULL pointer");
        return 0;
    }
    VerifyState* pState = static_cast<VerifyState*>(X509_STORE_CTX_get_app_data(pCtx));
    int err = X509_STORE_CTX_get_error(pCtx);
    if (err == X509_V_OK || pState == nullptr) {
        return ok;
    }
    if (pState->bLeafTrusted &&
        (err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || err == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE ||
         err == X509_V_ERR_INVALID_PURPOSE || err == X509_V_ERR_CERT_UNTRUSTED)) {
        X509_STORE_CTX_set_error(pCtx, X509_V_OK);
        return 1;
    }
    unsigned int reason = 0;
    switch (err) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
        reason = CERT_CONFIRM_NOT_YET_VALID;
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        reason = CERT_CONFIRM_EXPIRED;
        break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_CERT_UNTRUSTED:
        reason = CERT_CONFIRM_UNTRUSTED;
        break;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: {
        STACK_OF(X509)* pChain = X509_STORE_CTX_get0_chain(pCtx);
        if (pChain != nullptr && sk_X509_num(pChain) == 1 && !isSelfIssued(sk_X509_value(pChain, 0))) {
            reason = CERT_CONFIRM_UNTRUSTED;
        }
        break;
    }
    case X509_V_ERR_INVALID_PURPOSE:
        reason = CERT_CONFIRM_WRONG_PURPOSE;
        break;
    default:
        break;
    }
    if (reason == 0) {
        CAPPLOG_DEBUG(DBG_Error, "X509_verify_cert error %d: %s", err, X509_verify_cert_error_string(err));
        return ok;
    }
    // Record the finding and let the walk go on, so that every such problem is found.
    pState->uiReasons |= reason;
    return 1;
}

}  // namespace

CCollectiveCertStore::CCollectiveCertStore()
    : m_lock(500), m_uiOpenStores(0), m_uiPolicyAllowedCertStores(CERT_STORE_ALL)
{
}

CCollectiveCertStore::~CCollectiveCertStore()
{
    freeCertificates(m_verificationCerts);
}

CCollectiveCertStore* CCollectiveCertStore::acquireInstance()
{
    CAutoLock guard(sm_instanceLock);
    if (sm_pInstance == nullptr) {
        return nullptr;
    }
    ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

void CCollectiveCertStore::releaseInstance()
{
    CAutoLock guard(sm_instanceLock);
    if (this != sm_pInstance) {
        delete this;  // never registered
        return;
    }
    if (sm_uiAcquisitionCount > 0 && --sm_uiAcquisitionCount == 0) {
        sm_pInstance = nullptr;
        delete this;
    }
}

long CCollectiveCertStore::AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& rispCertStore,
                                        unsigned int uiCertStores, const std::string& tstrUserName,
                                        eCertContextID certContextID)
{
    CAutoLock guard(sm_instanceLock);
    CCollectiveCertStore* pStore = sm_pInstance;
    const bool bCreate = pStore == nullptr;
    if (bCreate) {
        pStore = new (std::nothrow) CCollectiveCertStore();
        if (pStore == nullptr) {
            CAPPLOG_ERROR_RC("CCollectiveCertStore", CERTSTORE_ERROR_MEMALLOC_FAILED);
            return CERTSTORE_ERROR_MEMALLOC_FAILED;
        }
    } else if (sm_uiAcquisitionCount == 0) {
        CAPPLOG_ERROR_RC("CCollectiveCertStore", CERTSTORE_ERROR_UNEXPECTED);
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    long rc = pStore->OpenStores(uiCertStores, tstrUserName);
    if (rc != 0) {
        CAPPLOG_ERROR_RC(bCreate ? "CCollectiveCertStore" : "CCollectiveCertStore::OpenStores", rc);
        if (bCreate) {
            delete pStore;
        }
        return rc;
    }
    if (bCreate) {
        sm_pInstance = pStore;
        sm_uiAcquisitionCount = 0;
    }
    ++sm_uiAcquisitionCount;
    {
        CAutoLock storeGuard(pStore->m_lock);
        auto it = pStore->m_contextStores.find(certContextID);
        if (it != pStore->m_contextStores.end() && it->second != uiCertStores) {
            CAPPLOG_DEBUG(DBG_Informational, "Changing cert stores for context ID %d from 0x%x to 0x%x",
                          static_cast<int>(certContextID), it->second, uiCertStores);
        }
        pStore->m_contextStores[certContextID] = uiCertStores;
    }
    rispCertStore.AttachInstance(pStore);
    return 0;
}

long CCollectiveCertStore::OpenStores(unsigned int uiCertStores, const std::string& tstrUserName)
{
    // The PEM stores are the ones this platform has; other bits of a mask
    // (all stores, say) name stores that do not exist here.
    const unsigned int uiPemStores = uiCertStores & (CERT_STORE_PEM_USER | CERT_STORE_PEM_MACHINE);
    if (uiPemStores == 0) {
        return CERTSTORE_ERROR_NO_STORE;
    }
    CAutoLock guard(m_lock);
    m_uiOpenStores |= uiPemStores;
    if ((uiPemStores & CERT_STORE_PEM_USER) != 0) {
        m_tstrUserName = tstrUserName;
    }
    return 0;
}

void CCollectiveCertStore::SetPolicyAllowedCertStores(unsigned int uiStores)
{
    CAutoLock guard(m_lock);
    m_uiPolicyAllowedCertStores = uiStores;
}

long CCollectiveCertStore::SetCertificatePinList(const std::list<std::string>& rlCertificatePins)
{
    CAutoLock guard(m_lock);
    m_lCertificatePins = rlCertificatePins;
    return 0;
}

long CCollectiveCertStore::OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                           CCertificate*& rpCertificate)
{
    rpCertificate = nullptr;
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    COpenSSLCertificate* pCert = new (std::nothrow) COpenSSLCertificate(rc);
    if (pCert == nullptr) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    rc = pCert->Open(nCertLen, pCertDER);
    if (rc != 0) {
        delete pCert;
        return rc;
    }
    rpCertificate = pCert;
    return 0;
}

long CCollectiveCertStore::GetCertChain(X509* pCert, std::vector<X509*>& rChain)
{
    rChain.clear();
    if (pCert == nullptr || X509_up_ref(pCert) != 1) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    rChain.push_back(pCert);
    CAutoLock guard(m_lock);
    std::vector<X509*> candidates;
    collectTrustAnchors(m_uiOpenStores, candidates);
    for (X509* pIntermediate : m_verificationCerts) {
        if (X509_up_ref(pIntermediate) == 1) {
            candidates.push_back(pIntermediate);
        }
    }
    // A bounded walk: a loop of issuers in the stores cannot keep it going.
    for (size_t depth = 0; depth < 10 && !isSelfIssued(rChain.back()); ++depth) {
        X509* pIssuer = nullptr;
        for (X509* pCandidate : candidates) {
            if (X509_check_issued(pCandidate, rChain.back()) == X509_V_OK) {
                pIssuer = pCandidate;
                break;
            }
        }
        if (pIssuer == nullptr || X509_up_ref(pIssuer) != 1) {
            break;
        }
        rChain.push_back(pIssuer);
    }
    freeCertificates(candidates);
    COpensslUtility::GetLastOpenSSLError();
    return 0;
}

long CCollectiveCertStore::GetStatusCodeFromConfirmReasons(unsigned int uiReasons)
{
    if ((uiReasons & CERT_CONFIRM_UNRECOVERABLE_MASK) == 0) {
        if ((uiReasons & CERT_CONFIRM_ASK_USER_MASK) != 0) {
            return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
        }
        return uiReasons != 0 ? static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED) : 0L;
    }
    static const struct {
        unsigned int bit;
        long status;
    } kPriority[] = {
        {CERT_CONFIRM_NOT_FIPS, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
        {CERT_CONFIRM_REVOKED, CERTIFICATE_ERROR_VERIFY_REVOKED},
        {CERT_CONFIRM_KEY_SIZE, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
        {CERT_CONFIRM_DISTRUSTED, CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED},
        {CERT_CONFIRM_SIGNATURE_ALGORITHM, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED},
        {CERT_CONFIRM_BAD_SIGNATURE, CERTIFICATE_ERROR_VERIFY_SIGNATURE},
        {CERT_CONFIRM_INVALID_NAME, CERTIFICATE_ERROR_VERIFY_INVALID_NAME},
        {CERT_CONFIRM_INVALID_POLICY, CERTIFICATE_ERROR_VERIFY_INVALID_POLICY},
        {CERT_CONFIRM_MALFORMED, CERTIFICATE_ERROR_VERIFY_MALFORMED},
        {CERT_CONFIRM_PIN_FAILED, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
    };
    for (const auto& entry : kPriority) {
        if ((uiReasons & entry.bit) != 0) {
            return entry.status;
        }
    }
    return CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_UNRECOVERABLE;
}

void CCollectiveCertStore::collectTrustAnchors(unsigned int uiStores, std::vector<X509*>& rAnchors) const
{
    if ((uiStores & CERT_STORE_PEM_USER) != 0) {
        const std::string home = userHome(m_tstrUserName);
        if (!home.empty()) {
            readCertificateDirectory(home + kUserStoreCaSubdir, rAnchors);
        }
    }
    if ((uiStores & CERT_STORE_PEM_MACHINE) == 0) {
        return;
    }
    readCertificateDirectory(kMachineStoreCaDir, rAnchors);
    const std::string systemDir = TestSeams::EtcRoot() + "/ssl/certs/";
    if (isRootControlled(systemDir)) {
        readCertificateDirectory(systemDir, rAnchors);
    }
}

long CCollectiveCertStore::AddVerificationCertificate(unsigned int nCertLen, const unsigned char* pCertDER)
{
    long rc = 0;
    COpenSSLCertificate cert(rc);
    rc = cert.Open(nCertLen, pCertDER);
    if (rc != 0) {
        return rc;
    }
    X509* pX509 = cert.GetX509();
    if (isSelfIssued(pX509)) {
        return 0;  // a root only counts when a store trusts it
    }
    if (X509_up_ref(pX509) != 1) {
        CAPPLOG_RC(DBG_Warning, "CCertStore::AddVerificationCertificate", CERTSTORE_ERROR_PROVIDER_ERROR, nullptr);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    CAutoLock guard(m_lock);
    m_verificationCerts.push_back(pX509);
    return 0;
}

long CCollectiveCertStore::ClearVerificationCertificates()
{
    CAutoLock guard(m_lock);
    freeCertificates(m_verificationCerts);
    return 0;
}

unsigned int CCollectiveCertStore::storesFor(eCertContextID certContextID) const
{
    auto it = m_contextStores.find(certContextID);
    if (it == m_contextStores.end()) {
        it = m_contextStores.find(CERT_CONTEXT_ANY);
    }
    return (it == m_contextStores.end() ? 0 : it->second) & m_uiOpenStores;
}

long CCollectiveCertStore::verifyChain(X509* pLeaf, unsigned int uiStores, int purpose, unsigned int& rReasons)
{
    std::vector<X509*> anchors;
    collectTrustAnchors(uiStores, anchors);

    STACK_OF(X509)* pTrusted = sk_X509_new_null();
    STACK_OF(X509)* pUntrusted = sk_X509_new_null();
    X509_STORE* pStore = X509_STORE_new();
    X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
    VerifyState state;
    long status = 0;
    if (pTrusted == nullptr || pUntrusted == nullptr || pStore == nullptr || pCtx == nullptr) {
        status = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
        CAPPLOG_ERROR_RC("X509_STORE_CTX_new", status);
    }
    for (X509* pAnchor : anchors) {
        if (status == 0 && sk_X509_push(pTrusted, pAnchor) > 0) {
            state.bLeafTrusted = state.bLeafTrusted || X509_cmp(pAnchor, pLeaf) == 0;
        }
    }
    for (X509* pCert : m_verificationCerts) {
        if (status == 0) {
            sk_X509_push(pUntrusted, pCert);
        }
    }
    if (status == 0 && X509_STORE_CTX_init(pCtx, pStore, pLeaf, pUntrusted) != 1) {
        status = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
        CAPPLOG_ERROR_RC("X509_STORE_CTX_init", status);
    }
    if (status == 0) {
        X509_STORE_CTX_set0_trusted_stack(pCtx, pTrusted);
        X509_STORE_CTX_set_purpose(pCtx, purpose);
        X509_STORE_CTX_set_app_data(pCtx, &state);
        X509_STORE_CTX_set_verify_cb(pCtx, verifyCallback);
        if (X509_verify_cert(pCtx) != 1) {
            int err = X509_STORE_CTX_get_error(pCtx);
            status = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
            CAPPLOG_RC(DBG_Error, "X509_verify_cert", status, "%d: %s", err, X509_verify_cert_error_string(err));
        }
    }
    X509_STORE_CTX_free(pCtx);
    X509_STORE_free(pStore);
    sk_X509_free(pTrusted);
    sk_X509_free(pUntrusted);
    freeCertificates(anchors);
    COpensslUtility::GetLastOpenSSLError();
    rReasons |= state.uiReasons;
    return status;
}

long CCollectiveCertStore::VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                                   eCertContextID certContextID, const char* pServerName,
                                                   unsigned int& ruiConfirmReason,
                                                   eCertVerifyRevocationType verifyRevocationType,
                                                   bool /*bCheckAll*/)
{
    ruiConfirmReason = 0;
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (certContextID == CERT_CONTEXT_ANY) {
        CAPPLOG_DEBUG(DBG_Error, "CERT_CONTEXT_ANY is not supported for verification.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (verifyRevocationType == CERT_VERIFY_REVOCATION_TRUE) {
        // No revocation source is consulted yet: the administrator who asked
        // for the check must be able to see that it did not happen.
        CAPPLOG_DEBUG(DBG_Warning, "Revocation checking was requested but is not performed: the revocation status "
                                   "of the server certificate is unknown.");
    }
    long rc = 0;
    COpenSSLCertificate leaf(rc);
    rc = leaf.Open(nCertLen, pCertDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::Open", rc);
        ruiConfirmReason = CERT_CONFIRM_NOT_FIPS;
        return rc;
    }
    X509* pLeaf = leaf.GetX509();

    CAutoLock guard(m_lock);
    const bool bTls = certContextID == CERT_CONTEXT_SSL || certContextID == CERT_CONTEXT_IKEv2;
    std::list<std::string> pins;
    pins.swap(m_lCertificatePins);  // the pins serve one verification only
    unsigned int reasons = 0;
    if (bTls) {
        if (pServerName == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Server name is NULL and a policy check is required");
            return CERTSTORE_ERROR_BAD_PARAMETER;
        }
        // Names and addresses are matched by the library: an address literal
        // only against the IP entries of the alternative names, a host name
        // against the DNS entries (the common name when there are none).
        const bool bNameOk = isAddressLiteral(pServerName)
                                 ? X509_check_ip_asc(pLeaf, pServerName, 0) == 1
                                 : X509_check_host(pLeaf, pServerName, std::strlen(pServerName),
                                                   X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
        if (!bNameOk) {
            reasons |= CERT_CONFIRM_NAME_MISMATCH;
        }
        if (X509_cmp_current_time(X509_get0_notAfter(pLeaf)) <= 0) {
            reasons |= CERT_CONFIRM_EXPIRED;
        }
        if (X509_cmp_current_time(X509_get0_notBefore(pLeaf)) >= 0) {
            reasons |= CERT_CONFIRM_NOT_YET_VALID;
        }
    } else if (certContextID != CERT_CONTEXT_CODESIGN) {
        CAPPLOG_ERROR_RC("CCollectiveCertStore::VerifyServerCertificate", CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED);
        return CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED;
    }

    const unsigned int uiStores = storesFor(certContextID) & (bTls ? m_uiPolicyAllowedCertStores : CERT_STORE_ALL);
    long status = verifyChain(pLeaf, uiStores, bTls ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_ANY, reasons);
    if (status != 0) {
        ruiConfirmReason = bTls ? 0 : reasons & ~static_cast<unsigned int>(CERT_CONFIRM_EXPIRED);
        return status;
    }

    if (!bTls) {
        // An expired signing certificate still proves who signed: the signing
        // time is checked against its validity separately.
        ruiConfirmReason = reasons & ~static_cast<unsigned int>(CERT_CONFIRM_EXPIRED);
        return ruiConfirmReason != 0 ? static_cast<long>(CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER) : 0L;
    }
    if (!pins.empty()) {
        // A pin may name the server's key or the key of a certificate of the
        // chain it sent.
        std::vector<X509*> chain{pLeaf};
        chain.insert(chain.end(), m_verificationCerts.begin(), m_verificationCerts.end());
        bool bMatch = false;
        for (X509* pCert : chain) {
            const std::string pin = publicKeyPin(pCert);
            for (const std::string& candidate : pins) {
                bMatch = bMatch || (!pin.empty() && candidate == pin);
            }
        }
        if (!bMatch) {
            CAPPLOG_DEBUG(DBG_Error, "Certificate pin check failed for the server certificate chain");
            reasons |= CERT_CONFIRM_PIN_FAILED;
        }
    }
    ruiConfirmReason = reasons;
    return GetStatusCodeFromConfirmReasons(reasons);
}
