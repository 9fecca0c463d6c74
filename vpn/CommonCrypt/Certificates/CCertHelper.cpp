/*
 * Gives callers one entry point for verifying, finding, importing and converting certificates on
 * top of a shared CCollectiveCertStore. The VerifyServerCertificate overloads reduce a store
 * context, stack, PKCS7 container or list to a leaf with intermediates, and verifyLeaf passes
 * these to the store. Pins and extra certificates are queued on the helper beforehand and used up
 * by the next verification that reaches verifyLeaf. CCertificate objects travel as raw owning
 * pointers, so whoever receives a list frees it with FreeCertificates.
 */
#include "CommonCrypt/Certificates/CCertHelper.h"

#include <algorithm>
#include <memory>
#include <new>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "Common/DNS/CHostLocator.h"
#include "Common/IPv6/CIPv6Util.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/URL.h"
#include "CommonCrypt/Certificates/CCertNameList.h"
#include "CommonCrypt/Certificates/CCertPKCS7.h"
#include "CommonCrypt/Certificates/CCertStore.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"

namespace {

// Verdicts a server certificate ordinarily gets: answers, not faults.
bool isOrdinaryVerdict(long rc) { return rc == 0 || CCertStore::IsRecoverableStatus(rc); }

// Lets certificates parsed for one verification be released on every way out of the function.
struct X509Deleter {
    void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Runs `use` on a store context made over the chain (leaf first), cleared
// and freed again afterwards.
template <typename Use>
long withChainContext(const std::list<const X509*>& lCerts, Use use)
{
    X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
    if (pCtx == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    long rc = CCertHelper::initStoreCtx(lCerts, pCtx);
    if (rc == 0) {
        rc = use(pCtx);
    }
    // The copies made by initStoreCtx must go first: X509_STORE_CTX_free releases the context but
    // not the leaf or the untrusted stack a caller placed in it, so they would leak.
    CCertHelper::clearStoreCtx(pCtx);
    X509_STORE_CTX_free(pCtx);
    return rc;
}

}  // namespace

// A constructor cannot return a code, so failure is reported in rStatus. The public methods that
// go to the store test the pointer again and return an error when it is not set.
CCertHelper::CCertHelper(long& rStatus, unsigned int uiCertStore, const std::string& tstrUserName)
    : m_uiCertStore(uiCertStore)
{
    rStatus = CCollectiveCertStore::AcquireStore(m_ispCollectiveCertStore, uiCertStore, tstrUserName, CERT_CONTEXT_ANY);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCollectiveCertStore::AcquireStore", rStatus);
    }
}

// Hands out a plain array made with new[], which the caller must release with delete[]. Both
// outputs are reset first, so a failure leaves a null pointer and length 0.
long CCertHelper::X509ToDER(X509* pCert, unsigned int& rnCertLen, unsigned char*& rpCertDER)
{
    rnCertLen = 0;
    rpCertDER = nullptr;
    if (pCert == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::vector<uint8_t> der;
    long rc = COpenSSLCertUtils::X509ToDER(pCert, der);
    if (rc != 0 || der.empty()) {
        CAPPLOG_ERROR_RC("i2d_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    rpCertDER = new (std::nothrow) unsigned char[der.size()];
    if (rpCertDER == nullptr) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    std::copy(der.begin(), der.end(), rpCertDER);
    rnCertLen = static_cast<unsigned int>(der.size());
    return 0;
}

// Replaces the pins queued so far; it does not add to them. They wait in the helper until a
// verification takes them, although the method is const.
long CCertHelper::SetCertificatePinList(const std::list<std::string>& rlCertificatePins) const
{
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    m_lCertificatePins = rlCertificatePins;
    return 0;
}

long CCertHelper::AddVerificationCert(unsigned int nCertLen, const unsigned char* pCertDER)
{
    if (pCertDER == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Only the bytes are copied here, and nothing is parsed. An encoding that cannot be decoded
    // goes unnoticed until verifyLeaf drops it with a warning.
    m_vVerificationCerts.emplace_back(pCertDER, pCertDER + nCertLen);
    return 0;
}

// Queues the peer's intermediates for the next verification, leaving out copies of the leaf. On an
// error the certificates queued before it stay queued.
long CCertHelper::AddVerificationCerts(const X509_STORE_CTX* pStoreCtx)
{
    if (pStoreCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // The OpenSSL getters take a non-const context. The cast serves reading only, and the get0
    // results are borrowed and must not be freed.
    X509_STORE_CTX* pCtx = const_cast<X509_STORE_CTX*>(pStoreCtx);
    X509* pLeaf = X509_STORE_CTX_get0_cert(pCtx);
    STACK_OF(X509)* pUntrusted = X509_STORE_CTX_get0_untrusted(pCtx);
    for (int i = 0; pUntrusted != nullptr && i < sk_X509_num(pUntrusted); ++i) {
        X509* pCert = sk_X509_value(pUntrusted, i);
        if (pCert == nullptr) {
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        if (pLeaf != nullptr && X509_cmp(pCert, pLeaf) == 0) {
            continue;
        }
        std::vector<uint8_t> der;
        long rc = COpenSSLCertUtils::X509ToDER(pCert, der);
        if (rc == 0) {
            rc = AddVerificationCert(static_cast<unsigned int>(der.size()), der.data());
        }
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

bool CCertHelper::ExternalVerificationNeeded()
{
    return m_ispCollectiveCertStore ? m_ispCollectiveCertStore->ExternalVerificationNeeded(m_uiCertStore) : false;
}

// Converts an OpenSSL certificate by way of its DER form into an object the caller owns. It uses
// the store without testing it, so callers must have done so.
long CCertHelper::openX509(X509* pCert, CCertificate*& rpCert)
{
    rpCert = nullptr;
    std::vector<uint8_t> der;
    long rc = COpenSSLCertUtils::X509ToDER(pCert, der);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertHelper::X509ToDER", rc);
        return rc;
    }
    rc = m_ispCollectiveCertStore->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), rpCert,
                                                   m_uiCertStore);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCollectiveCertStore::OpenCertificate", rc);
    }
    return rc;
}

long CCertHelper::verifyLeaf(X509* pLeaf, const std::vector<X509*>& intermediates, eCertContextID certContextID,
                             const char* pServerName, unsigned int& ruiConfirmReason,
                             eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                             unsigned int uiPolicyAllowedCertStores, bool bErrorsAsWarnings)
{
    // Everything this verification brings travels in the request and is gone
    // with it: the next verification, through any helper, starts clean.
    CVerificationRequest request;
    // Swapping empties the members before the first possible return, so pins and extra
    // certificates are used up even when this verification fails early.
    request.pins.swap(m_lCertificatePins);
    std::vector<std::vector<unsigned char>> pending;
    pending.swap(m_vVerificationCerts);
    // Both masks must allow a store: a helper opened with 0x3 under a policy of 0x6 leaves 0x2.
    request.uiAllowedStores = uiPolicyAllowedCertStores & m_uiCertStore;
    request.pLeaf = pLeaf;
    request.intermediateCerts = intermediates;
    // The request holds bare pointers to these certificates while this vector owns them, so it has
    // to live until VerifyServerCertificate has returned.
    std::vector<X509Ptr> parsed;
    for (const auto& der : pending) {
        const unsigned char* p = der.data();
        X509* pCert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        // An extra certificate that cannot be decoded is left out and the verification continues.
        // If the chain needed it, the store's verdict will show that.
        if (pCert == nullptr) {
            CAPPLOG_RC(DBG_Warning, "d2i_X509", CERTSTORE_ERROR_PROVIDER_ERROR, nullptr);
            continue;
        }
        parsed.emplace_back(pCert);
        request.intermediateCerts.push_back(pCert);
    }

    std::vector<uint8_t> der;
    // An empty stack arrives here with a null leaf. The store then receives length 0 and a null
    // pointer, and its answer is returned like any other.
    if (pLeaf != nullptr) {
        const long rc = COpenSSLCertUtils::X509ToDER(pLeaf, der);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertHelper::X509ToDER", rc);
            return rc;
        }
    }
    const long rc = m_ispCollectiveCertStore->VerifyServerCertificate(
        static_cast<unsigned int>(der.size()), der.empty() ? nullptr : der.data(), certContextID, pServerName,
        ruiConfirmReason,
        verifyRevocationType, bCheckAll, request);
    // The flag changes only the severity of the log entry. The code returned is the same either
    // way, and recoverable verdicts are not logged here at all.
    if (!isOrdinaryVerdict(rc)) {
        CAPPLOG_RC(bErrorsAsWarnings ? DBG_Warning : DBG_Error, "CCollectiveCertStore::VerifyServerCertificate", rc,
                   nullptr);
    }
    return rc;
}

// Takes the chain from a store context, typically the one of a running handshake, and verifies it
// through verifyLeaf. The intermediates are borrowed from the context, which must stay alive
// during the call.
long CCertHelper::VerifyServerCertificate(const X509_STORE_CTX* pStoreCtx, eCertContextID certContextID,
                                          const char* pServerName, std::string& rtstrRealServerCertTp,
                                          unsigned int& ruiConfirmReason,
                                          eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                          unsigned int uiPolicyAllowedCertStores)
{
    rtstrRealServerCertTp.clear();
    ruiConfirmReason = 0;
    if (pStoreCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    X509_STORE_CTX* pCtx = const_cast<X509_STORE_CTX*>(pStoreCtx);
    X509* pLeaf = X509_STORE_CTX_get0_cert(pCtx);

    // The peer's chain without the leaf (a peer may repeat it); a null entry
    // ends the chain and the verification goes on with what came before.
    std::vector<X509*> intermediates;
    STACK_OF(X509)* pUntrusted = X509_STORE_CTX_get0_untrusted(pCtx);
    for (int i = 0; pUntrusted != nullptr && i < sk_X509_num(pUntrusted); ++i) {
        X509* pCert = sk_X509_value(pUntrusted, i);
        if (pCert == nullptr) {
            CAPPLOG_RC(DBG_Warning, "CCertHelper::AddVerificationCerts", CERTSTORE_ERROR_NULL_POINTER, nullptr);
            break;
        }
        if (pLeaf != nullptr && X509_cmp(pCert, pLeaf) == 0) {
            continue;
        }
        intermediates.push_back(pCert);
    }

    // The SHA-1 thumbprint is produced before the verification, so the caller has it to show or
    // compare even when the verdict is a refusal.
    long rc = pLeaf == nullptr ? static_cast<long>(CERTSTORE_ERROR_BAD_PARAMETER)
                               : COpenSSLCertUtils::GetThumbprint(pLeaf, HASH_SHA1, rtstrRealServerCertTp);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertificate::GetFingerprint", rc);
        // This return bypasses verifyLeaf, which would have taken the queued pins and
        // certificates. They are dropped here so that they cannot affect the next server's check.
        m_lCertificatePins.clear();
        m_vVerificationCerts.clear();
        return rc;
    }
    return verifyLeaf(pLeaf, intermediates, certContextID, pServerName, ruiConfirmReason, verifyRevocationType,
                      bCheckAll, uiPolicyAllowedCertStores, true);
}

// Treats the first entry of the stack as the leaf and the rest as intermediates, so the order
// matters. A repeated leaf is not filtered out, unlike in the store context overload.
long CCertHelper::VerifyServerCertificate(const stack_st_X509* pCerts, eCertContextID certContextID,
                                          const char* pServerName, unsigned int& ruiConfirmReason,
                                          eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                          unsigned int uiPolicyAllowedCertStores)
{
    ruiConfirmReason = 0;
    if (pCerts == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "CCertHelper::VerifyServerCertificate was passed NULL to the STACKOF(X509)parameter");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    auto* pStack = const_cast<STACK_OF(X509)*>(reinterpret_cast<const STACK_OF(X509)*>(pCerts));
    X509* pLeaf = nullptr;
    std::vector<X509*> intermediates;
    for (int i = 0; i < sk_X509_num(pStack); ++i) {
        X509* pCert = sk_X509_value(pStack, i);
        // With a null output i2d_X509 only computes the length, which shows whether the
        // certificate can be encoded. One bad entry refuses the whole chain here, whereas a null
        // entry in a store context merely ends it.
        if (pCert == nullptr || i2d_X509(pCert, nullptr) <= 0) {
            CAPPLOG_DEBUG(DBG_Error, pCert == nullptr ? "sk_X509_value returned NULL" : "i2d_X509 returned 0");
            m_lCertificatePins.clear();
            m_vVerificationCerts.clear();
            return CERTIFICATE_ERROR_UNKNOWN;
        }
        if (pLeaf == nullptr) {
            pLeaf = pCert;
        } else {
            intermediates.push_back(pCert);
        }
    }
    return verifyLeaf(pLeaf, intermediates, certContextID, pServerName, ruiConfirmReason, verifyRevocationType,
                      bCheckAll, uiPolicyAllowedCertStores, false);
}

// Unpacks the container and continues with the stack overload, so the first certificate in the
// unpacked stack is taken as the leaf. The stack is not freed here, and pkcs7 stays in scope until
// the nested call returns.
long CCertHelper::VerifyServerCertificate(const std::vector<unsigned char>& vPKCS7, eCertContextID certContextID,
                                          const char* pServerName, unsigned int& ruiConfirmReason,
                                          eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                          unsigned int uiPolicyAllowedCertStores)
{
    ruiConfirmReason = 0;
    if (vPKCS7.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "CCertHelper::VerifyServerCertificate parameter, PKCS7, is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    CCertPKCS7 pkcs7(rc, vPKCS7);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS7::CCertPKCS7", rc);
        return rc;
    }
    STACK_OF(X509)* pStack = nullptr;
    rc = pkcs7.GetX509Stack(pStack);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS7::GetX509Stack", rc);
        return rc;
    }
    if (pStack == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "certificate chain is NULL");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return VerifyServerCertificate(pStack, certContextID, pServerName, ruiConfirmReason, verifyRevocationType,
                                   bCheckAll, uiPolicyAllowedCertStores);
}

long CCertHelper::VerifyServerCertificate(const std::list<const X509*>& lCerts, eCertContextID certContextID,
                                          const char* pServerName, unsigned int& ruiConfirmReason,
                                          eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                          unsigned int uiPolicyAllowedCertStores)
{
    ruiConfirmReason = 0;
    if (lCerts.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // The list is turned into a temporary store context, so it gets the same treatment as a
    // handshake's chain. The thumbprint that overload produces is not needed and is discarded.
    return withChainContext(lCerts, [&](X509_STORE_CTX* pCtx) {
        std::string thumbprint;
        return VerifyServerCertificate(pCtx, certContextID, pServerName, thumbprint, ruiConfirmReason,
                                       verifyRevocationType, bCheckAll, uiPolicyAllowedCertStores);
    });
}

// Fills a context with deep copies of the chain: for A, B, C the leaf is A and the untrusted stack
// holds B and C. The copies leave the caller's certificates untouched and belong to the context's
// user, who releases them with clearStoreCtx. Null entries are skipped.
long CCertHelper::initStoreCtx(const std::list<const X509*>& lCerts, X509_STORE_CTX* pStoreCtx)
{
    if (pStoreCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Resets the context's internal state but frees neither a leaf nor an untrusted stack set
    // earlier. A context filled before must go through clearStoreCtx first.
    X509_STORE_CTX_cleanup(pStoreCtx);
    STACK_OF(X509)* pUntrusted = sk_X509_new_null();
    if (pUntrusted == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    X509* pLeaf = nullptr;
    for (const X509* pCert : lCerts) {
        if (pCert == nullptr) {
            continue;
        }
        X509* pCopy = X509_dup(pCert);
        if (pCopy == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "X509_dup returned NULL");
            continue;
        }
        if (pLeaf == nullptr) {
            pLeaf = pCopy;
        } else if (sk_X509_push(pUntrusted, pCopy) <= 0) {
            X509_free(pCopy);
        }
    }
    // No X509_STORE is attached: the context merely carries the chain to methods that read the
    // leaf and the untrusted stack back out of it.
    if (X509_STORE_CTX_init(pStoreCtx, nullptr, pLeaf, pUntrusted) != 1) {
        X509_free(pLeaf);
        sk_X509_pop_free(pUntrusted, X509_free);
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    return 0;
}

// Frees the leaf and the untrusted certificates, so it may be used only on contexts filled by
// initStoreCtx. On a handshake's context it would free certificates that OpenSSL still uses.
long CCertHelper::clearStoreCtx(X509_STORE_CTX* pStoreCtx)
{
    if (pStoreCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    X509_free(X509_STORE_CTX_get0_cert(pStoreCtx));
    // Both slots are set to null so that the context keeps no dangling pointers. The stack's
    // address is fetched before its slot is cleared, since it would otherwise be lost and leak.
    X509_STORE_CTX_set_cert(pStoreCtx, nullptr);
    STACK_OF(X509)* pUntrusted = X509_STORE_CTX_get0_untrusted(pStoreCtx);
    X509_STORE_CTX_set0_untrusted(pStoreCtx, nullptr);
    sk_X509_pop_free(pUntrusted, X509_free);
    return 0;
}

// Opens the encoded certificate through the store only to ask it for its fingerprint, and keeps
// nothing. rtstrCertTp is cleared first, so an early failure returns no old value.
long CCertHelper::GetCertThumbprint(std::vector<unsigned char> vCert, std::string& rtstrCertTp, eHashAlg hashAlg)
{
    rtstrCertTp.clear();
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    CCertificate* pCert = nullptr;
    long rc = m_ispCollectiveCertStore->OpenCertificate(static_cast<unsigned int>(vCert.size()), vCert.data(), pCert,
                                                        m_uiCertStore);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCollectiveCertStore::OpenCertificate", rc);
        delete pCert;
        return rc;
    }
    rc = pCert->GetFingerprint(rtstrCertTp, hashAlg);
    // Deleted before the status is tested, because the macro on the next line can leave the
    // function.
    delete pCert;
    CAPPLOG_RETURN_IF_FAILED("CCertificate::GetFingerprint", rc);
    return 0;
}

long CCertHelper::GetCertThumbprintPKCS7(std::vector<unsigned char> vPKCS7, std::string& rtstrCertTp,
                                         eHashAlg hashAlg)
{
    rtstrCertTp.clear();
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::vector<unsigned char> der;
    // The thumbprint is that of the container's first certificate, which GetServerCertificate
    // takes to be the server's.
    const long rc = GetServerCertificate(vPKCS7, der);
    if (rc != 0) {
        return rc;
    }
    return GetCertThumbprint(der, rtstrCertTp, hashAlg);
}

// Goes through the DER form because GetCertThumbprint opens its certificate from bytes. Only the
// leaf of the context is used, and its chain is not verified.
long CCertHelper::GetServerCertThumbprint(const X509_STORE_CTX* pStoreCtx, eHashAlg hashAlg,
                                          std::string& rtstrServerCertTp)
{
    rtstrServerCertTp.clear();
    if (pStoreCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::vector<uint8_t> der;
    long rc = COpenSSLCertUtils::X509ToDER(X509_STORE_CTX_get0_cert(const_cast<X509_STORE_CTX*>(pStoreCtx)), der);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertHelper::X509ToDER", rc);
        return rc;
    }
    return GetCertThumbprint(der, rtstrServerCertTp, hashAlg);
}

long CCertHelper::CheckServerCertThumbprint(const X509_STORE_CTX* pStoreCtx, const std::string& tstrServerCertTp,
                                            eHashAlg hashAlg)
{
    if (pStoreCtx == nullptr || tstrServerCertTp.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::string thumbprint;
    const long rc = GetServerCertThumbprint(pStoreCtx, hashAlg, thumbprint);
    if (rc != 0) {
        return rc;
    }
    // The comparison is exact text, so the expected value must have the same letter case and
    // layout that GetFingerprint produces, and must be made with the same hashAlg. "AB12" does not
    // match "ab12".
    return thumbprint == tstrServerCertTp ? 0L : static_cast<long>(CERTSTORE_ERROR_HASH_MISMATCH);
}

// Unpacks the container without touching the certificate store, so it also works when the helper
// has none. Nothing is verified.
long CCertHelper::GetCertificateChain(const std::vector<unsigned char>& vPKCS7,
                                      std::list<std::vector<unsigned char>>& rvDERChain)
{
    rvDERChain.clear();
    long rc = 0;
    CCertPKCS7 pkcs7(rc, vPKCS7);
    if (rc == 0) {
        rc = pkcs7.GetDERCertList(rvDERChain);
    }
    CAPPLOG_RETURN_IF_FAILED("CCertPKCS7", rc);
    return 0;
}

long CCertHelper::GetServerCertificate(const std::vector<unsigned char>& vPKCS7, std::vector<unsigned char>& rvDER)
{
    rvDER.clear();
    std::list<std::vector<unsigned char>> chain;
    const long rc = GetCertificateChain(vPKCS7, chain);
    if (rc != 0) {
        return rc;
    }
    if (chain.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "No server certificate");
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    // Position alone decides: the first certificate is returned as the server's, and neither names
    // nor issuers are examined to find it.
    rvDER = chain.front();
    return 0;
}

// The chain consists of objects the caller must free, separate from pCert. GetCertDERChain relies
// on this when it frees the chain and then deletes pCert as well.
long CCertHelper::GetCertChain(CCertificate* pCert, CERTIFICATE_LIST& rCertChain)
{
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    const long rc = m_ispCollectiveCertStore->GetCertChain(pCert, rCertChain, m_uiCertStore);
    CAPPLOG_RETURN_IF_FAILED("CCollectiveCertStore::GetCertChain", rc);
    return 0;
}

// Collects the chain of pCert and packs it into the caller's container. The vector overload
// serializes this result, and the thumbprint overload first looks up the certificate.
long CCertHelper::GetCertPKCS7(CCertificate* pCert, CCertPKCS7& rPKCS7)
{
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    CERTIFICATE_LIST chain;
    long rc = GetCertChain(pCert, chain);
    if (rc == 0) {
        // Resets the container once the chain is known, so certificates from an earlier use do not
        // mix with this one.
        rc = rPKCS7.Reset();
    }
    if (rc == 0) {
        rc = rPKCS7.AddCertListToPKCS7(chain);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertPKCS7::AddCertListToPKCS7", rc);
        }
    }
    // Reached on failure too, so the chain is freed whichever step went wrong.
    FreeCertificates(chain);
    return rc;
}

long CCertHelper::GetCertPKCS7(CCertificate* pCert, std::vector<unsigned char>& rvCertPKCS7)
{
    rvCertPKCS7.clear();
    long rc = 0;
    CCertPKCS7 pkcs7(rc);
    if (rc == 0) {
        rc = GetCertPKCS7(pCert, pkcs7);
    }
    if (rc == 0) {
        rc = pkcs7.GetPKCS7(rvCertPKCS7);
    }
    return rc;
}

long CCertHelper::GetCertPKCS7(const std::string& tstrCertTp, std::vector<unsigned char>& rvCertPKCS7)
{
    rvCertPKCS7.clear();
    CCertificate* pCert = nullptr;
    // All bits are set, so the request itself excludes no store; GetClientCertificates passes the
    // mask through allowedOf.
    long rc = OpenClientCertificate(tstrCertTp, pCert, 0xFFFFFFFF);
    if (rc == 0) {
        rc = GetCertPKCS7(pCert, rvCertPKCS7);
    }
    delete pCert;
    return rc;
}

long CCertHelper::GetCertPKCS7(const X509_STORE_CTX* pStoreCtx, std::vector<unsigned char>& rvCertPKCS7)
{
    rvCertPKCS7.clear();
    if (pStoreCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    X509_STORE_CTX* pCtx = const_cast<X509_STORE_CTX*>(pStoreCtx);
    X509* pLeaf = X509_STORE_CTX_get0_cert(pCtx);
    if (pLeaf == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "CCertHelper::GetCertPKCS7 - missing peer certificate");
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    long rc = 0;
    CCertPKCS7 pkcs7(rc);
    if (rc == 0) {
        // The leaf is added first, ahead of the rest of the chain. Further copies of it and null
        // entries are skipped below, so the peer's repetition does not end up in the container.
        // The certificate store is not consulted.
        rc = pkcs7.AddCertToPKCS7(pLeaf);
    }
    STACK_OF(X509)* pUntrusted = X509_STORE_CTX_get0_untrusted(pCtx);
    for (int i = 0; rc == 0 && pUntrusted != nullptr && i < sk_X509_num(pUntrusted); ++i) {
        X509* pCert = sk_X509_value(pUntrusted, i);
        if (pCert != nullptr && X509_cmp(pCert, pLeaf) != 0) {
            rc = pkcs7.AddCertToPKCS7(pCert);
        }
    }
    if (rc == 0) {
        rc = pkcs7.GetPKCS7(rvCertPKCS7);
    }
    CAPPLOG_RETURN_IF_FAILED("CCertPKCS7", rc);
    return 0;
}

// Appends the encoded chain of a client certificate to rlCertDER without clearing it. If a later
// link fails, the links appended before it stay in the list, so the return code must be checked
// before using it.
long CCertHelper::GetCertDERChain(const std::string& tstrCertTp, std::list<std::vector<unsigned char>>& rlCertDER,
                                  unsigned int uiCertStore)
{
    CCertificate* pCert = nullptr;
    long rc = OpenClientCertificate(tstrCertTp, pCert, uiCertStore);
    CERTIFICATE_LIST chain;
    if (rc == 0) {
        rc = GetCertChain(pCert, chain);
    }
    for (CCertificate* pLink : chain) {
        if (rc != 0) {
            break;
        }
        uint32_t length = 0;
        // Asks for the size first, for which CERTIFICATE_ERROR_INSUFFICIENT_BUFFER is the expected
        // answer. A 0 at this point means no size was obtained, and it is turned into an error so
        // that a chain cut short is not reported as success.
        rc = pLink == nullptr ? static_cast<long>(CERTSTORE_ERROR_NULL_POINTER) : pLink->GetCertDER(length, nullptr);
        if (rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
            CAPPLOG_ERROR_RC("CCertificate::GetCertDER", rc);
            rc = rc == 0 ? static_cast<long>(CERTIFICATE_ERROR_UNEXPECTED) : rc;
            break;
        }
        std::vector<unsigned char> der(length);
        rc = pLink->GetCertDER(length, der.data());
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertificate::GetCertDER", rc);
            break;
        }
        // The second call may write fewer bytes than the first announced; the vector is trimmed to
        // the length it reports.
        der.resize(length);
        rlCertDER.push_back(std::move(der));
    }
    FreeCertificates(chain);
    delete pCert;
    return rc;
}

// With an entry or a name list the store matches by those criteria; with neither it lists all
// end-entity certificates of the chosen stores. Either way the result belongs to the caller.
long CCertHelper::GetClientCertificates(CERT_ENTRY* pCertEntry, CCertNameList* pCertNameList,
                                        CERTIFICATE_LIST& rCertList, unsigned int uiCertStore)
{
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Deletes what the list holds on entry, so it must be empty or own its certificates. Pointers
    // that someone else still uses must not be passed in.
    FreeCertificates(rCertList);
    const unsigned int uiStores = allowedOf(uiCertStore);
    long rc = 0;
    if (pCertEntry != nullptr || pCertNameList != nullptr) {
        rc = m_ispCollectiveCertStore->GetCertificates(pCertEntry, pCertNameList, rCertList, uiStores);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CCollectiveCertStore::GetCertificates", rc,
                       "No certificates were found using the specified certificate matching criteria");
        }
    } else {
        rc = m_ispCollectiveCertStore->Enumerate(CERT_TYPE_ENDENTITY, rCertList, uiStores);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CCollectiveCertStore::Enumerate", rc, nullptr);
        }
    }
    // Drops certificates from stores that were not asked for: with uiStores 0x2, a certificate of
    // store type 0x1 gives 0x1 & 0x2 = 0 and is deleted. Null entries stay, so callers must expect
    // them, and the list can end up empty although rc is 0.
    for (auto it = rCertList.begin(); it != rCertList.end();) {
        if (*it != nullptr && ((*it)->GetStoreType() & uiStores) == 0) {
            delete *it;
            it = rCertList.erase(it);
        } else {
            ++it;
        }
    }
    return rc;
}

long CCertHelper::Enumerate(eCertType certType, CERTIFICATE_LIST& rCertList, unsigned int uiCertStore)
{
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    FreeCertificates(rCertList);
    const unsigned int uiStores = allowedOf(uiCertStore);
    const long rc = m_ispCollectiveCertStore->Enumerate(certType, rCertList, uiStores);
    CAPPLOG_RETURN_IF_FAILED("CCollectiveCertStore::Enumerate", rc);
    for (auto it = rCertList.begin(); it != rCertList.end();) {
        if (*it != nullptr && ((*it)->GetStoreType() & uiStores) == 0) {
            delete *it;
            // erase returns the next position, since the old iterator is no longer valid.
            // Advancing it as in the other branch would be undefined.
            it = rCertList.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

// Lists the client certificates of the chosen stores and picks the one whose SHA-1 fingerprint
// matches. The caller owns the result; the others are freed.
long CCertHelper::OpenClientCertificate(const std::string& tstrCertTp, CCertificate*& rpCert,
                                        unsigned int uiCertStore)
{
    rpCert = nullptr;
    CERTIFICATE_LIST certs;
    long rc = GetClientCertificates(nullptr, nullptr, certs, uiCertStore);
    if (rc != 0) {
        FreeCertificates(certs);
        return rc;
    }
    for (auto it = certs.begin(); it != certs.end(); ++it) {
        std::string thumbprint;
        // A certificate whose fingerprint cannot be read is passed over, so that one bad entry
        // does not hide a match further on.
        if (*it == nullptr || (*it)->GetFingerprint(thumbprint, HASH_SHA1) != 0) {
            continue;
        }
        if (thumbprint == tstrCertTp) {  // the wire's identifier: exact text
            rpCert = *it;
            // The match is taken out of the list before FreeCertificates runs, or the caller would
            // receive a deleted object. The loop must end here because the iterator is now
            // invalid.
            certs.erase(it);
            break;
        }
    }
    FreeCertificates(certs);
    return rpCert != nullptr ? 0L : static_cast<long>(CERTIFICATE_ERROR_NO_SUCH_ENTRY);
}

long CCertHelper::OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCertificate)
{
    rpCertificate = nullptr;
    if (pCertDER == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    return m_ispCollectiveCertStore->OpenCertificate(nCertLen, pCertDER, rpCertificate, m_uiCertStore);
}

// Deletes each certificate and empties the list, so no stale pointers remain and a second call
// does nothing. Null entries are harmless. A pointer also held by another owning list would be
// deleted twice.
void CCertHelper::FreeCertificates(CERTIFICATE_LIST& rCertList)
{
    for (CCertificate* pCert : rCertList) {
        delete pCert;
    }
    rCertList.clear();
}

// Puts the preferred certificates first: ECDSA before RSA, then larger keys, then later expiry.
// ECDSA 256 thus precedes RSA 4096, and RSA 3072 with notAfter 100 precedes RSA 2048 with notAfter
// 200. Certificates with unreadable properties or another key type follow at the end.
void CCertHelper::SortCertList(CERTIFICATE_LIST& rCertList)
{
    if (rCertList.size() < 2) {
        return;
    }
    // Each certificate's properties are read once; the rank is a strict weak
    // order whatever can or cannot be read, so the sort never misbehaves.
    struct Rank {
        CCertificate* pCert;
        bool bOrdered;  // properties read, key RSA or ECDSA
        bool bEcdsa;
        uint32_t keySize;
        uint64_t notAfter;
        std::string thumbprint;  // tie-break of the unordered ones
    };
    std::vector<Rank> ranks;
    ranks.reserve(rCertList.size());
    for (CCertificate* pCert : rCertList) {
        Rank rank{pCert, false, false, 0, 0, std::string()};
        CERT_PROPERTIES* pProps = nullptr;
        if (pCert != nullptr) {
            if (pCert->GetProperties(pProps) == 0 && pProps != nullptr &&
                (pProps->keyType == CERT_KEY_RSA || pProps->keyType == CERT_KEY_ECDSA)) {
                rank.bOrdered = true;
                rank.bEcdsa = pProps->keyType == CERT_KEY_ECDSA;
                rank.keySize = pProps->ulKeySize;
                rank.notAfter = pProps->ulValidNotAfter;
            }
            // Called even after a failed GetProperties, as properties may have been handed out all
            // the same. The values needed were copied into rank above.
            pCert->FreeProperties(pProps);
            if (!rank.bOrdered && pCert->GetFingerprint(rank.thumbprint, HASH_SHA1) != 0) {
                // Discards whatever a failed read may have left. Such entries compare equal with
                // an empty text, and the stable sort keeps them in their incoming order.
                rank.thumbprint.clear();
            }
        }
        ranks.push_back(std::move(rank));
    }
    std::stable_sort(ranks.begin(), ranks.end(), [](const Rank& a, const Rank& b) {
        // The two groups are separated before any other field is compared. Key fields count only
        // within the first group and thumbprints only within the second, which keeps the
        // comparison consistent across mixed lists.
        if (a.bOrdered != b.bOrdered) {
            return a.bOrdered;
        }
        if (!a.bOrdered) {
            return a.thumbprint < b.thumbprint;
        }
        if (a.bEcdsa != b.bEcdsa) {
            return a.bEcdsa;
        }
        if (a.keySize != b.keySize) {
            return a.keySize > b.keySize;
        }
        return a.notAfter > b.notAfter;
    });
    // Only pointers are moved: ranks still holds every one, null entries included, so clearing
    // deletes no certificate and the list regains its old length.
    rCertList.clear();
    for (const Rank& rank : ranks) {
        rCertList.push_back(rank.pCert);
    }
}

long CCertHelper::GetAcceptableIssuerList(const ssl_st* pSSL, CCertNameList*& rpCertNameList)
{
    rpCertNameList = nullptr;
    if (pSSL == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // The names belong to the SSL object and are not freed here. A server that names no issuers
    // gives an error and no list, so callers must tell this case from a list that matches nothing.
    STACK_OF(X509_NAME)* pNames = SSL_get_client_CA_list(pSSL);
    if (pNames == nullptr || sk_X509_NAME_num(pNames) <= 0) {
        CAPPLOG_DEBUG(DBG_Warning, "The server named no acceptable client-certificate issuers");
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    long rc = 0;
    rpCertNameList = new (std::nothrow) CCertNameList(rc);
    if (rpCertNameList == nullptr) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    rc = rpCertNameList->AddStack(pNames);
    CAPPLOG_RETURN_IF_FAILED("CCertNameList::AddStack", rc);
    return 0;
}

// rpCert is not touched when the parameters are refused or the store is missing, so the caller
// should set it to null beforehand.
long CCertHelper::ImportPKCS12(unsigned int nImportLen, const unsigned char* pImportDER,
                               const std::string& tstrImportPass, const std::string& tstrStorePass,
                               CCertificate*& rpCert, unsigned int uiCertStore)
{
    if (pImportDER == nullptr || nImportLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    const long rc = m_ispCollectiveCertStore->ImportPKCS12(nImportLen, pImportDER, tstrImportPass, tstrStorePass,
                                                           rpCert, allowedOf(uiCertStore));
    CAPPLOG_RETURN_IF_FAILED("CCollectiveCertStore::ImportPKCS12", rc);
    return 0;
}

// Takes one encoded certificate without a private key, in contrast to ImportPKCS12. Empty input is
// refused before the store is asked.
long CCertHelper::ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& tstrStorePass,
                                    eCertType certType, unsigned int uiCertStore, CCertificate** ppCert)
{
    if (vCertDer.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    const long rc =
        m_ispCollectiveCertStore->ImportCertificate(vCertDer, tstrStorePass, allowedOf(uiCertStore), certType, ppCert);
    CAPPLOG_RETURN_IF_FAILED("CCollectiveCertStore::ImportCertificate", rc);
    return 0;
}

long CCertHelper::DeleteCertificate(const std::string& tstrCertToDeleteTp, unsigned int uiCertStore,
                                    const std::string& tstrStorePass)
{
    // A zero mask is refused outright: for a deletion the caller has to name the stores
    // explicitly.
    if (tstrCertToDeleteTp.empty() || uiCertStore == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    const long rc =
        m_ispCollectiveCertStore->DeleteCertificate(tstrCertToDeleteTp, allowedOf(uiCertStore), tstrStorePass);
    CAPPLOG_RETURN_IF_FAILED("CCollectiveCertStore::DeleteCertificate", rc);
    return 0;
}

// Also answers false for empty input or a helper without a store. A false result therefore does
// not prove that the certificate is absent; the log tells the cases apart.
bool CCertHelper::FindCertInStore(const std::vector<unsigned char>& vCertDer, unsigned int uiCertStore,
                                  eCertType certType)
{
    if (vCertDer.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Bad Parameter");
        return false;
    }
    if (!m_ispCollectiveCertStore) {
        CAPPLOG_DEBUG(DBG_Error, "Not initialized");
        return false;
    }
    return m_ispCollectiveCertStore->FindCertInStore(vCertDer, allowedOf(uiCertStore), certType);
}

// Appends to the list and leaves it as it stands on an error, including the certificates already
// converted. The caller frees them in either case, and GetCertCDPsFromChain goes on working with
// such a partial list.
long CCertHelper::stackOfX509ToCertList(stack_st_X509* pCerts, CERTIFICATE_LIST& rCertList)
{
    if (pCerts == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    auto* pStack = reinterpret_cast<STACK_OF(X509)*>(pCerts);
    for (int i = 0; i < sk_X509_num(pStack); ++i) {
        X509* pX509 = sk_X509_value(pStack, i);
        if (pX509 == nullptr) {
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        CCertificate* pCert = nullptr;
        const long rc = openX509(pX509, pCert);
        if (rc != 0) {
            delete pCert;
            return rc;
        }
        rCertList.push_back(pCert);
    }
    return 0;
}

// Opens the leaf and the peer's intermediates, then collects the hosts of their CRL distribution
// points. The leaf must open, while trouble with the intermediates only shortens the list.
long CCertHelper::GetCertCDPsFromChain(const X509_STORE_CTX* pStoreCtx, std::list<CHostLocator>& rlCDPs)
{
    rlCDPs.clear();
    if (pStoreCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Reading distribution points verifies nothing, so the chain is not left
    // behind as verification certificates for somebody else's check.
    X509_STORE_CTX* pCtx = const_cast<X509_STORE_CTX*>(pStoreCtx);
    CERTIFICATE_LIST certs;
    CCertificate* pLeaf = nullptr;
    long rc = X509_STORE_CTX_get0_cert(pCtx) == nullptr ? static_cast<long>(CERTSTORE_ERROR_BAD_PARAMETER)
                                                         : openX509(X509_STORE_CTX_get0_cert(pCtx), pLeaf);
    if (rc != 0) {
        delete pLeaf;
        return rc;
    }
    certs.push_back(pLeaf);
    STACK_OF(X509)* pUntrusted = X509_STORE_CTX_get0_untrusted(pCtx);
    if (pUntrusted != nullptr) {
        const long chainRc = stackOfX509ToCertList(pUntrusted, certs);
        if (chainRc != 0) {
            CAPPLOG_RC(DBG_Warning, "CCertHelper::stackOfX509ToCertList", chainRc, nullptr);
        }
    }
    const ADDR_FAMILY family = CIPv6Util::IsIPv6VpnConnectionSupported() ? AF_ANY : AF_IPV4;
    for (CCertificate* pCert : certs) {
        CERT_PROPERTIES* pProps = nullptr;
        rc = pCert->GetProperties(pProps);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertificate::GetProperties", rc);
            pCert->FreeProperties(pProps);
            break;
        }
        for (const std::string& point : pProps->tstrCRLDistPointList) {
            URL url(rc, point);
            if (rc != 0) {
                CAPPLOG_ERROR_RC("URL::URL", rc);
                break;
            }
            // A distribution point without a port gets 80, the HTTP default, before the locator is
            // built from it.
            if (url.getPort().empty()) {
                url.setPort(static_cast<unsigned short>(80));
            }
            CHostLocator locator(rc, url, nullptr, nullptr, false, nullptr, family, 5000);
            if (rc != 0) {
                CAPPLOG_ERROR_RC("CHostLocator::CHostLocator", rc);
                break;
            }
            // Certificates in a chain often share a distribution point; each locator is kept once,
            // in the order first met, starting with the leaf's.
            if (std::find(rlCDPs.begin(), rlCDPs.end(), locator) == rlCDPs.end()) {
                rlCDPs.push_back(locator);
            }
        }
        pCert->FreeProperties(pProps);
        // The breaks inside the inner loop leave only that loop, so rc is tested again to end the
        // outer one. The properties are freed before this test to cover the error path as well.
        // Points found earlier remain in rlCDPs.
        if (rc != 0) {
            break;
        }
    }
    FreeCertificates(certs);
    return rc;
}

long CCertHelper::GetCertCDPsFromChain(const std::list<const X509*>& lCerts, std::list<CHostLocator>& rlCDPs)
{
    rlCDPs.clear();
    if (lCerts.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Works on a temporary context holding copies, so the caller's certificates are unchanged and
    // the copies are gone when the call returns. The locators in rlCDPs remain.
    return withChainContext(lCerts, [&](X509_STORE_CTX* pCtx) {
        const long rc = GetCertCDPsFromChain(pCtx, rlCDPs);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertHelper::GetCertCDPsFromChain", rc);
        }
        return rc;
    });
}
