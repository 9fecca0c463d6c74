/*
 * Pairs one NSS certificate reference with an OpenSSL copy of the same DER: NSS supplies identity,
 * trust flags and the private key, and the copy answers reading calls. A constructor given a
 * certificate, or Open, fills both halves, and the other operations return an error while the half
 * they need is missing. Verification walks issuers through the database into a CNssWalk, which the
 * process-wide chain cache may keep, then judges that walk afresh on each call with a
 * CFileCertificate and, when asked, OCSP. Signing finds the key through the NSS half and takes
 * sizes from the OpenSSL one. NSS references taken along the way are released by hand.
 */
#include "CommonCrypt/Certificates/CNSSCertificate.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <set>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertStore.h"
#include "CommonCrypt/Certificates/CFileCertificate.h"
#include "CommonCrypt/Certificates/CNSSChainCache.h"
#include "CommonCrypt/Certificates/COpenSSLOCSPClient.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "CommonCrypt/Certificates/CSubjectAltName.h"
#include "CommonCrypt/Certificates/NssApi.h"

namespace {

// NSS keeps its last error per thread and later NSS calls may overwrite it, so call this straight
// after the failing call, before any cleanup that goes through NSS.
void logNssFailure(const char* callee, long status)
{
    const int code = CNSSCertUtils::Api().PORT_GetError();
    CAPPLOG_RC(DBG_Error, callee, status, "%d %s", code, CNSSCertUtils::GetErrorAsString(code));
}

// Anchors are parsed once per process: the same DER always gives the same
// certificate, and the database's flags, read afresh at every verification,
// decide whether it anchors. A new reference, or a failure (logged).
long parsedAnchor(const SECItem& der, X509*& rpX509)
{
    // Held through the parse as well as the lookup, so two threads meeting the same new anchor do
    // not both parse and insert it.
    static std::mutex lock;
    static auto* const cache = new std::map<std::string, X509*>();  // lives as long as NSS
    const size_t kMaxAnchors = 256;
    // The key is the whole DER with its explicit length, so zero bytes inside it do not cut it
    // short.
    const std::string key(reinterpret_cast<const char*>(der.data), der.len);
    std::lock_guard<std::mutex> guard(lock);
    const auto found = cache->find(key);
    if (found != cache->end() && X509_up_ref(found->second) == 1) {
        rpX509 = found->second;
        return 0;
    }
    X509* pX509 = nullptr;
    const long status = COpenSSLCertUtils::GetX509FromDER(der.len, der.data, pX509);
    if (status != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetX509FromDER", status);
        return status;
    }
    // The cache takes a second reference of its own, and the one from parsing goes to the caller.
    // Once 256 anchors are held nothing is evicted: further ones are parsed at each use and belong
    // to the caller alone.
    if (cache->size() < kMaxAnchors && X509_up_ref(pX509) == 1) {
        cache->emplace(key, pX509);
    }
    rpX509 = pX509;
    return 0;
}

// For a stack that owns its certificates, such as the verified chain: each certificate loses a
// reference along with the stack. Using it on borrowed anchors would release references that the
// walk still counts on.
struct X509StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
// Frees only the stack itself and leaves the certificates to their owner.
struct X509StackBorrowed {
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};

}  // namespace

CNSSCertificate::CNSSCertificate(long& rStatus) : CNSSCertificate(rStatus, CERT_STORE_FIREFOX) {}

// The CNSSCertUtils member sets rStatus while it is being built, so the body only has to add the
// case where that succeeded but the API is still not initialised. The object holds no certificate
// yet.
CNSSCertificate::CNSSCertificate(long& rStatus, uint32_t uiCertStore)
    : m_uiCertStore(uiCertStore), m_NSSCertUtils(rStatus)
{
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CNSSCertUtils", rStatus);
    } else if (!CNSSCertUtils::IsApiInitialized()) {
        rStatus = CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
}

// Check rStatus before use. The early returns leave the object empty, while a failure to make the
// OpenSSL copy leaves the NSS reference held, and the destructor then releases it.
CNSSCertificate::CNSSCertificate(long& rStatus, CERTCertificate* pCertificate)
    : CNSSCertificate(rStatus, CERT_STORE_FIREFOX)
{
    if (rStatus != 0) {
        return;
    }
    if (pCertificate == nullptr) {
        rStatus = CERTIFICATE_ERROR_NOT_INITIALIZED;
        return;
    }
    const NssApi& nss = CNSSCertUtils::Api();
    if (!nss.NSS_IsInitialized()) {
        rStatus = CERTIFICATE_ERROR_PROVIDER_ERROR;
        return;
    }
    m_pCertificate = nss.CERT_DupCertificate(pCertificate);
    if (m_pCertificate == nullptr) {
        rStatus = CERTIFICATE_ERROR_PROVIDER_ERROR;
        logNssFailure("CERT_DupCertificate", rStatus);
        return;
    }
    rStatus = OpenOpenSSLCert(m_pCertificate->derCert.len, m_pCertificate->derCert.data);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("OpenOpenSSLCert", rStatus);
    }
}

// Members are destroyed after this body, so m_NSSCertUtils still exists while the certificate
// reference is given back.
CNSSCertificate::~CNSSCertificate() { resetCertCtx(); }

// Clears both halves together so they cannot describe different certificates. The pointers are
// nulled, which makes a repeated call harmless; if the NSS API is not initialised, the NSS pointer
// is dropped without a call into the library.
void CNSSCertificate::resetCertCtx()
{
    if (CNSSCertUtils::IsApiInitialized() && m_pCertificate != nullptr) {
        CNSSCertUtils::Api().CERT_DestroyCertificate(m_pCertificate);
    }
    m_pCertificate = nullptr;
    delete m_pOSSLCert;
    m_pOSSLCert = nullptr;
}

// The database checks come first and leave the present certificate in place when they fail. Past
// them the old certificate is gone whatever happens next: Open(0, nullptr) on an open database
// returns CERTIFICATE_ERROR_BAD_PARAMETER and leaves the object empty.
long CNSSCertificate::Open(uint32_t nCertLen, const uint8_t* pCertDER)
{
    if (!CNSSCertUtils::IsDatabaseOpen()) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const NssApi& nss = CNSSCertUtils::Api();
    CERTCertDBHandle* pDb = nss.CERT_GetDefaultCertDB();
    if (pDb == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    resetCertCtx();
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    SECItem item{siDERCertBuffer, const_cast<unsigned char*>(pCertDER), nCertLen};
    SECItem* pItem = &item;
    CERTCertificate** ppCerts = nullptr;
    // The first PR_FALSE is the keep flag, so the import does not write the certificate to the
    // database.
    if (nss.CERT_ImportCerts(pDb, certUsageUserCertImport, 1, &pItem, &ppCerts, PR_FALSE, PR_FALSE, nullptr) !=
        SECSuccess) {
        logNssFailure("CERT_ImportCerts", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Success of the import does not promise a certificate, so the array and its first entry are
    // both checked. The array has to be freed even when it is empty.
    if (ppCerts == nullptr || ppCerts[0] == nullptr) {
        if (ppCerts != nullptr) {
            nss.PORT_Free(ppCerts);
        }
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The reference in the array moves to the member, so only the array is freed. Destroying the
    // certificates along with it would leave m_pCertificate dangling.
    m_pCertificate = ppCerts[0];
    nss.PORT_Free(ppCerts);
    const long status = OpenOpenSSLCert(m_pCertificate->derCert.len, m_pCertificate->derCert.data);
    if (status != 0) {
        CAPPLOG_ERROR_RC("OpenOpenSSLCert", status);
    }
    return status;
}

// Removes the database entry only. This object keeps its reference and its OpenSSL copy, so the
// reading calls go on working afterwards.
long CNSSCertificate::DeleteFromStore()
{
    if (!CNSSCertUtils::IsDatabaseOpen() || m_pCertificate == nullptr ||
        CNSSCertUtils::Api().CERT_GetDefaultCertDB() == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The result is put aside so that the kept walks are dropped whether or not the deletion
    // succeeded.
    const bool bDeleted = CNSSCertUtils::Api().SEC_DeletePermCertificate(m_pCertificate) == SECSuccess;
    CNSSChainCache::Invalidate();  // a kept walk may have passed through it
    if (!bDeleted) {
        logNssFailure("SEC_DeletePermCertificate", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long CNSSCertificate::SetPassword(const char* pPassword) { return CNSSCertUtils::SetPassword(pPassword); }

// Answered from the OpenSSL copy alone, so it needs no open database, only a certificate opened
// earlier.
long CNSSCertificate::GetSubjectAltName(CSubjectAltName& rSubjectAltName) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long status = m_pOSSLCert->GetSubjectAltName(rSubjectAltName);
    if (status != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetSubjectAltName", status);
    }
    return status;
}

long CNSSCertificate::GetCNList(std::list<std::string>& rltstrCommonNames) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long status = m_pOSSLCert->GetCNList(rltstrCommonNames);
    if (status != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetCNList", status);
    }
    return status;
}

// The outputs are reset before any check, so a failure leaves an empty list, false and
// DIGEST_RSA_INVALID. An ECDSA key also leaves the digest format at DIGEST_RSA_INVALID, since it
// has no RSA format to report.
long CNSSCertificate::GetClientSignCapabilities(std::string& rstrSigalgList, bool& rbTLS13Supported,
                                                eRSADigestFormat& rnRSADigestFormat) const
{
    rstrSigalgList.clear();
    rbTLS13Supported = false;
    rnRSADigestFormat = DIGEST_RSA_INVALID;
    if (m_pOSSLCert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "OpenSSL cert pointer is null");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    eCertKeyType keyType = CERT_KEY_INVALID;
    uint32_t keySize = 0;
    uint32_t signatureSize = 0;
    const long status = static_cast<const COpenSSLCertificate*>(m_pOSSLCert)->GetKeyInfo(keyType, keySize, signatureSize);
    if (status != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetKeyInfo", status);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (keyType == CERT_KEY_RSA) {
        // Colon-separated and in order of preference, with PSS first because TLS 1.3 handshake
        // signatures with an RSA key must use it. The hashes are the ones for which SignHash has
        // PSS parameters; offering another with PSS would make signing fail after it was
        // negotiated.
        rstrSigalgList = "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512";
        rbTLS13Supported = true;
        rnRSADigestFormat = DIGEST_RSA_PLAIN_DIGEST;
        return 0;
    }
    if (keyType == CERT_KEY_ECDSA) {
        rstrSigalgList = "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512";
        rbTLS13Supported = true;
        return 0;
    }
    CAPPLOG_DEBUG(DBG_Warning, "Unknown key type %d", static_cast<int>(keyType));
    return CERTIFICATE_ERROR_UNEXPECTED;
}

// Works in two steps: a null buffer with length 0 asks for the size, and a second call signs. If
// the key's signatureSize is 256 and the caller passes 128 bytes, rnSignatureLen becomes 256 and
// CERTIFICATE_ERROR_INSUFFICIENT_BUFFER comes back. A null buffer with a non-zero length is
// refused as a null pointer.
long CNSSCertificate::SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature,
                               uint32_t& rnSignatureLen, eHashAlg hashAlg, eRSAPaddingType nRSAPadding)
{
    if (pHash == nullptr || m_pCertificate == nullptr || (pSignature == nullptr && rnSignatureLen != 0) ||
        m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    eCertKeyType keyType = CERT_KEY_INVALID;
    uint32_t keySize = 0;
    uint32_t signatureSize = 0;
    long status = m_pOSSLCert->GetKeyInfo(keyType, keySize, signatureSize);
    if (status != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetKeyInfo", status);
        return status;
    }
    // Answered before the private key is looked up, so asking for the size does not touch the key.
    if (pSignature == nullptr || rnSignatureLen < signatureSize) {
        rnSignatureLen = signatureSize;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }

    CK_MECHANISM_TYPE mechanism = CKM_INVALID_MECHANISM;
    // Declared at this level because param points into it until the signing call; inside the PSS
    // branch it would be gone by then.
    CK_RSA_PKCS_PSS_PARAMS pss{};
    SECItem param{siBuffer, nullptr, 0};
    // Starts as the bare hash, which is what the ECDSA and PSS mechanisms take. Only PKCS#1
    // replaces it.
    std::vector<unsigned char> input(pHash, pHash + nHashLen);
    if (keyType == CERT_KEY_ECDSA) {
        mechanism = CKM_ECDSA;
    } else if (keyType == CERT_KEY_RSA && nRSAPadding == PADDING_RSA_PKCS1) {
        // CKM_RSA_PKCS adds padding but does not name the hash, so the DigestInfo has to be built
        // beforehand. For SHA-256 that is a 19-byte prefix plus the 32-byte hash, 51 bytes in all.
        status = COpenSSLCertUtils::GetX509SIGFromHashInfo(nHashLen, pHash, hashAlg, input);
        if (status != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetX509SIGFromHashInfo", status);
            return status;
        }
        mechanism = CKM_RSA_PKCS;
    } else if (keyType == CERT_KEY_RSA && nRSAPadding == PADDING_RSA_PSS) {
        switch (hashAlg) {
        case HASH_SHA256:
            // The third value is the salt length, taken from the hash length: a 32-byte SHA-256
            // hash gives a 32-byte salt. The hash and the MGF1 hash are kept the same, as the TLS
            // PSS schemes require.
            pss = {CKM_SHA256, CKG_MGF1_SHA256, nHashLen};
            break;
        case HASH_SHA384:
            pss = {CKM_SHA384, CKG_MGF1_SHA384, nHashLen};
            break;
        case HASH_SHA512:
            pss = {CKM_SHA512, CKG_MGF1_SHA512, nHashLen};
            break;
        default:
            CAPPLOG_DEBUG(DBG_Warning, "Unsupported hash type");
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        mechanism = CKM_RSA_PKCS_PSS;
        param.data = reinterpret_cast<unsigned char*>(&pss);
        param.len = sizeof pss;
    } else if (keyType == CERT_KEY_RSA) {
        return CERTIFICATE_ERROR_SIGN_FAILED;
    } else {
        CAPPLOG_DEBUG(DBG_Warning, "Unsupported key type");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }

    const NssApi& nss = CNSSCertUtils::Api();
    SECKEYPrivateKey* pKey = nss.PK11_FindKeyByAnyCert(m_pCertificate, nullptr);
    if (pKey == nullptr) {
        // The code is read once, before anything else can replace it. A wrong password gets its
        // own status so the caller can tell it from a key that is missing or unusable.
        const int code = nss.PORT_GetError();
        status = code == SEC_ERROR_BAD_PASSWORD ? CERTIFICATE_ERROR_BAD_PASSWORD : CERTIFICATE_ERROR_SIGN_FAILED;
        CAPPLOG_RC(DBG_Error, "PK11_FindKeyByAnyCert", status, "%d %s", code, CNSSCertUtils::GetErrorAsString(code));
        return status;
    }
    // The key's own length may differ from the one worked out from the certificate, so the buffer
    // is checked again before NSS writes to it. Zero or less gives no usable length and skips this
    // check. The key is released before the early return.
    const int keySignatureLength = nss.PK11_SignatureLen(pKey);
    if (keySignatureLength > 0 && rnSignatureLen < static_cast<uint32_t>(keySignatureLength)) {
        rnSignatureLen = static_cast<uint32_t>(keySignatureLength);
        nss.SECKEY_DestroyPrivateKey(pKey);
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    // The length goes in as the room available and comes back as the bytes written, which is what
    // rnSignatureLen reports on success.
    SECItem signature{siBuffer, pSignature, rnSignatureLen};
    SECItem data{siBuffer, input.data(), static_cast<unsigned int>(input.size())};
    if (nss.PK11_SignWithMechanism(pKey, mechanism, param.data != nullptr ? &param : nullptr, &signature, &data) !=
        SECSuccess) {
        logNssFailure("PK11_SignWithMechanism", CERTIFICATE_ERROR_SIGN_FAILED);
        status = CERTIFICATE_ERROR_SIGN_FAILED;
    } else {
        rnSignatureLen = signature.len;
        status = 0;
    }
    nss.SECKEY_DestroyPrivateKey(pKey);
    return status;
}

// Verifies with the database alone, without served intermediates. A null server name becomes an
// empty string because std::string cannot be built from null.
long CNSSCertificate::Verify(eCertContextID certContextID, bool bCheckRevocation, const char* pServerIDStr,
                             uint32_t& ruiConfirmReason)
{
    const long status = verifyUsingFileStore(certContextID, bCheckRevocation,
                                             pServerIDStr != nullptr ? pServerIDStr : "", ruiConfirmReason);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNSSCertificate::verifyCertChain", status);
    }
    return status;
}

// Only the walk is reused, not the verdict. Server name, pins, store and revocation are therefore
// absent from the key and go to VerifyWalk each time; anything new that changes what walkIssuers
// collects must be added to the key.
long CNSSCertificate::verifyUsingFileStore(eCertContextID certContextID, bool bCheckRevocation,
                                           const std::string& tstrServerName, uint32_t& ruiConfirmReason,
                                           const std::vector<std::vector<uint8_t>>* pIntermediates)
{
    if (m_pCertificate == nullptr || m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The roots of the module are anchors too; without the module (logged)
    // the database's own anchors still serve. Loaded before any walk is
    // kept, so a kept walk has seen them.
    CNSSCertUtils::EnsureRootModule();
    const std::string key = CNSSChainCache::KeyOf(certContextID, m_pCertificate->derCert.data,
                                                  m_pCertificate->derCert.len, pIntermediates);
    // Find must come before the walk: it records the database's signature, which Keep compares
    // afterwards to notice a change made meanwhile. The shared pointer keeps the walk alive even
    // if another thread empties the cache.
    std::shared_ptr<const CNssWalk> walk = CNSSChainCache::Find(key);
    if (!walk) {
        std::shared_ptr<CNssWalk> made;
        const long status = walkIssuers(certContextID, pIntermediates, made);
        if (status != 0) {
            return status;
        }
        // Keep may decline, for instance when the database file changed less than two seconds ago.
        // This call still uses its walk, and the next one walks again. Failed walks are not
        // offered.
        CNSSChainCache::Keep(key, made);
        walk = made;
    }
    return VerifyWalk(*walk, m_uiCertStore, certContextID, bCheckRevocation, tstrServerName, m_lCertificatePins,
                      ruiConfirmReason);
}

long CNSSCertificate::walkIssuers(eCertContextID certContextID,
                                  const std::vector<std::vector<uint8_t>>* pIntermediates,
                                  std::shared_ptr<CNssWalk>& rWalk)
{
    const NssApi& nss = CNSSCertUtils::Api();
    CERTCertDBHandle* pDb = nss.CERT_GetDefaultCertDB();
    if (pDb == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    auto walk = std::make_shared<CNssWalk>();
    X509* pLeaf = m_pOSSLCert->GetX509Cert();
    // The walk frees its leaf when destroyed and may outlive this object in the cache, so it needs
    // a reference of its own.
    if (pLeaf == nullptr || X509_up_ref(pLeaf) != 1) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    walk->pLeaf = pLeaf;

    // The server's intermediates are known to NSS for this walk only
    // (temporary certificates, gone with the last reference), so the issuer
    // walk can pass through them to an anchor of the database.
    std::vector<CERTCertificate*> temporaries;
    if (pIntermediates != nullptr) {
        for (const std::vector<uint8_t>& der : *pIntermediates) {
            SECItem item{siDERCertBuffer, const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
            SECItem* pItem = &item;
            CERTCertificate** ppCerts = nullptr;
            // A certificate that NSS will not import is passed over without failing the walk; the
            // last loop below still offers it to OpenSSL.
            if (!der.empty() &&
                nss.CERT_ImportCerts(pDb, certUsageAnyCA, 1, &pItem, &ppCerts, PR_FALSE, PR_FALSE, nullptr) ==
                    SECSuccess &&
                ppCerts != nullptr) {
                if (ppCerts[0] != nullptr) {
                    temporaries.push_back(ppCerts[0]);
                }
                nss.PORT_Free(ppCerts);
            }
        }
    }
    // Releases the temporaries on each way out, early returns included. It is declared after the
    // vector it refers to, so it is destroyed first, while that vector still exists.
    struct TemporaryRelease {
        const NssApi& nss;
        std::vector<CERTCertificate*>& certs;
        ~TemporaryRelease()
        {
            for (CERTCertificate* p : certs) {
                nss.CERT_DestroyCertificate(p);
            }
        }
    } releaseTemporaries{nss, temporaries};

    // An unparsable certificate is logged and skipped, since the chain may be complete without it.
    // The OpenSSL error queue is cleared so that a later call does not report this stale error.
    auto addIntermediate = [&walk](uint32_t length, const uint8_t* pDer) {
        const unsigned char* p = pDer;
        X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(length));
        if (pX509 == nullptr) {
            ERR_clear_error();
            CAPPLOG_ERROR_RC("d2i_X509", CERTIFICATE_ERROR_PROVIDER_ERROR);
            return;
        }
        walk->intermediates.push_back(pX509);
    };

    long status = 0;
    // Certificates already walked: issuers that name each other (two
    // cross-certified CAs) would otherwise keep the walk going for ever.
    std::set<std::string> seen;
    // Takes an extra reference so that the loop can release each certificate alike, without giving
    // up the one the member holds.
    CERTCertificate* pCurrent = nss.CERT_DupCertificate(m_pCertificate);
    bool bLeaf = true;
    while (pCurrent != nullptr && status == 0) {
        seen.emplace(reinterpret_cast<const char*>(pCurrent->derCert.data), pCurrent->derCert.len);
        bool bAnchor = false;
        if (pCurrent->trust != nullptr) {
            // Trust is set per purpose: code signing reads the object-signing flags and every
            // other context the SSL flags, so a CA trusted for one does not anchor the other.
            const unsigned int flags = certContextID == CERT_CONTEXT_CODESIGN ? pCurrent->trust->objectSigningFlags
                                                                              : pCurrent->trust->sslFlags;
            // A terminal record with neither trust bit means distrust: TERMINAL_RECORD alone
            // matches, while TERMINAL_RECORD with TRUSTED_CA does not. The finding is only noted
            // and the walk goes on; VerifyWalk passes it to the verdict.
            if ((flags & (CERTDB_TERMINAL_RECORD | CERTDB_TRUSTED | CERTDB_TRUSTED_CA)) == CERTDB_TERMINAL_RECORD) {
                CAPPLOG_DEBUG(DBG_Warning, "certificate is explicitly untrusted");
                walk->uiReasons |= CERT_CONFIRM_DISTRUSTED;
            }
            // The database vouches for a CA only with the trusted-CA flag: a
            // valid-CA flag says the certificate may issue, not that it is
            // trusted to.
            bAnchor = pCurrent->isperm && (flags & CERTDB_TRUSTED_CA) != 0 && (flags & CERTDB_VALID_CA) != 0;
        }
        if (bAnchor) {
            X509* pX509 = nullptr;
            // An anchor that cannot be parsed ends the walk with an error, unlike an intermediate,
            // which is skipped.
            status = parsedAnchor(pCurrent->derCert, pX509);
            if (status == 0) {
                walk->anchors.push_back(pX509);
            }
        } else if (!bLeaf) {
            addIntermediate(pCurrent->derCert.len, pCurrent->derCert.data);
        }
        CERTCertificate* pNext = nullptr;
        if (status == 0 && !pCurrent->isRoot) {
            // The issuer is found by subject name only and no signature is checked here, so the
            // walk gathers candidates and proves nothing. With A and B naming each other, leaf, A,
            // B leads back to A, which is in seen, and the walk ends.
            pNext = nss.CERT_FindCertByName(pDb, &pCurrent->derIssuer);
            if (pNext != nullptr &&
                seen.count(std::string(reinterpret_cast<const char*>(pNext->derCert.data), pNext->derCert.len)) != 0) {
                nss.CERT_DestroyCertificate(pNext);
                pNext = nullptr;
            }
        }
        nss.CERT_DestroyCertificate(pCurrent);
        pCurrent = pNext;
        bLeaf = false;
    }
    if (pCurrent != nullptr) {
        nss.CERT_DestroyCertificate(pCurrent);
    }
    if (status != 0) {
        return status;
    }
    // Served certificates off the path taken, such as another cross-signed form of a CA, are still
    // offered for chain building. Those already walked are left out, the leaf included if the
    // server sent it too.
    if (pIntermediates != nullptr) {
        for (const std::vector<uint8_t>& der : *pIntermediates) {
            if (!der.empty() && seen.count(std::string(der.begin(), der.end())) == 0) {
                addIntermediate(static_cast<uint32_t>(der.size()), der.data());  // not passed by the walk
            }
        }
    }
    rWalk = walk;
    return 0;
}

// The walk may be shared with other threads through the cache, so it is only read; what changes
// during a verification lives in a CFileCertificate made for this call. Bits already set in
// ruiConfirmReason are kept and added to.
long CNSSCertificate::VerifyWalk(const CNssWalk& walk, uint32_t uiCertStore, eCertContextID certContextID,
                                 bool bCheckRevocation, const std::string& tstrServerName,
                                 const std::list<std::string>& pins, uint32_t& ruiConfirmReason)
{
    long status = 0;
    CFileCertificate fileCert(status, uiCertStore, walk.pLeaf);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CFileCertificate", status);
        return status;
    }
    // A refused intermediate is only logged: if the chain needed it, the verification below
    // decides the outcome.
    for (X509* pIntermediate : walk.intermediates) {
        const long rc = fileCert.AddVerificationCert(pIntermediate);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CFileCertificate::AddVerificationCert", rc);
        }
    }
    // The stack borrows the walk's anchors, which outlive this call.
    std::unique_ptr<STACK_OF(X509), X509StackBorrowed> pAnchors;
    // Without anchors SetTrusted is not called and pAnchors stays null, which also rules out the
    // OCSP step below.
    if (!walk.anchors.empty()) {
        // Room for all the anchors is reserved at once, so the pushes need no allocation that
        // could fail and silently drop one.
        pAnchors.reset(sk_X509_new_reserve(nullptr, static_cast<int>(walk.anchors.size())));
        if (!pAnchors) {
            CAPPLOG_DEBUG(DBG_Error, "sk_X509_new_null returned NULL");
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        for (X509* pAnchor : walk.anchors) {
            sk_X509_push(pAnchors.get(), pAnchor);
        }
        status = fileCert.SetTrusted(pAnchors.get());
        if (status != 0) {
            CAPPLOG_ERROR_RC("CFileCertificate::SetTrusted", status);
            return status;
        }
    }
    fileCert.SetCertificatePinList(pins);
    // The findings of the walk (explicit distrust) go in: they weigh on the verdict.
    uint32_t& reasons = ruiConfirmReason;
    reasons |= walk.uiReasons;
    status = fileCert.Verify(certContextID, bCheckRevocation, tstrServerName.c_str(), reasons);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CFileCertificate::Verify", status);
    }
    // Revocation is asked only about a chain the database's anchors vouch
    // for; a good answer never clears a finding, a revoked one is final.
    if (bCheckRevocation && pAnchors && (status == 0 || CCertStore::IsRecoverableStatus(status)) &&
        (reasons & CERT_CONFIRM_UNTRUSTED) == 0) {
        // Must follow Verify, which builds this chain. The stack and its certificate references
        // are owned here and freed at the end of the block.
        std::unique_ptr<STACK_OF(X509), X509StackFree> pVerified(fileCert.GetVerifiedChain());
        long ocspStatus = 0;
        COpenSSLOCSPClient client(ocspStatus, pAnchors.get());
        if (ocspStatus != 0) {
            CAPPLOG_ERROR_RC("COpenSSLOCSPClient", ocspStatus);
            // If the client cannot be set up, its error replaces even a successful status, so a
            // requested check that could not start does not pass as verified.
            status = ocspStatus;
        } else if ((ocspStatus = client.CheckRevocationStatus(pVerified.get())) != 0) {
            CAPPLOG_ERROR_RC("COpenSSLOCSPClient::CheckRevocationStatus", ocspStatus);
            // The OCSP result is translated to a certificate status, and the confirm reason is
            // derived from that translated value, so the two agree. A good answer leaves the
            // status from Verify as it was.
            status = CCertStore::GetCertificateStatusCode(ocspStatus);
            reasons |= CCertStore::GetConfirmReasonFromStatusCode(status);
        }
    }
    return status;
}

// Uses the chain NSS builds, not the cached walk. Whatever goes wrong while checking it, even a
// certificate that cannot be opened, is reported as CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, with the
// cause only in the log.
long CNSSCertificate::verifyFIPSPolicy(uint32_t& ruiConfirmReason)
{
    if (m_pCertificate == nullptr || m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    CERTCertificateList* pChain = nullptr;
    const long chainStatus = m_NSSCertUtils.BuildCertChain(m_pCertificate, pChain);
    if (chainStatus != 0) {
        CAPPLOG_ERROR_RC("CNSSCertUtil::BuildCertChain", chainStatus);
        // When no chain can be built, this certificate alone is checked and its result stands for
        // the whole.
        const long status = IsFIPSCompliant(ruiConfirmReason);
        if (status != 0) {
            CAPPLOG_ERROR_RC("IsFIPSCompliant", status);
            return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
        }
        return 0;
    }
    long status = 0;
    // Stops at the first certificate that fails. Failures leave by break, not return, so the chain
    // list below is always released.
    for (int i = 0; i < pChain->len && status == 0; ++i) {
        COpenSSLCertificate cert(status);
        if (status != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertificate", status);
            break;
        }
        status = cert.Open(pChain->certs[i].len, pChain->certs[i].data);
        if (status != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertificate::Open", status);
            break;
        }
        status = cert.IsFIPSCompliant(ruiConfirmReason);
        if (status != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertificate::IsFIPSCompliant", status);
        }
    }
    CNSSCertUtils::Api().CERT_DestroyCertificateList(pChain);
    return status == 0 ? 0L : static_cast<long>(CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT);
}
