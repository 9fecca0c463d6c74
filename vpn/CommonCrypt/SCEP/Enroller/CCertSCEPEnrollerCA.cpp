// Whether the CA that answered is the one configured, and the PKCS#12 of
// the enrolled identity with that CA's chain.
#include <cstdlib>
#include <cstring>

#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/SCEP/Enroller/CCertSCEPEnroller.h"
#include "CommonCrypt/SCEP/Enroller/ICAChainTrust.h"
#include "CommonCrypt/SCEP/scep.h"

namespace {

// Fetches the CA's certificates, accepts them only if the configured thumbprint matches or, with
// none configured, the chain trust object agrees, and later packs the enrolled identity. The steps
// share m_caCertBundle: getCACerts stores the new bundle there before validateCAThumbPrint reads
// it, and removes it again when the check fails. GetPKCS12 comes last, since it needs that bundle,
// the issued certificate and the private key together. FreeText owns the malloc'ed fingerprint
// texts until they have been logged or copied.
struct FreeText {
    char* text;
    ~FreeText() { free(text); }
    const char* shown() const { return text != nullptr ? text : "N/A"; }
};

}  // namespace

// Returns 0 for an accepted CA; every refusal, including a bundle without a CA certificate, gives
// the same mismatch code, so only the log tells them apart.
long CCertSCEPEnroller::validateCAThumbPrint()
{
    X509* caCert = scep_cacert_get(m_caCertBundle);
    if (caCert == nullptr) {
        CAPPLOG_ERROR_RC("scep_cacert_get", CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH);
        return CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH;
    }
    if (m_tstrCAThumbprint.empty()) {
        // Nothing configured to compare with: only a chain to an anchor of
        // the stores vouches for a CA that answered over plain HTTP.
        if (m_pCATrust != nullptr && m_pCATrust->IsTrustedCA(caCert, scep_cert_bundle_sk(m_caCertBundle))) {
            return 0;
        }
        // Also reached when no trust object was set: with neither thumbprint nor trust object, no
        // CA is accepted.
        CAPPLOG_RC(DBG_Error, "ICAChainTrust::IsTrustedCA", CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH,
                   "No CA thumbprint configured and the CA certificate does not chain to a trusted anchor");
        return CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH;
    }
    // The length tells the digest; MD5 is broken and never accepted.
    scep_hash_alg_t alg = SCEP_HASH_UNKNOWN;
    // Counts hex characters: 32 digest bytes make 64, 20 make 40. A SHA-1 text with 19 colons has
    // 59, so alg stays unknown and the CA is refused.
    if (m_tstrCAThumbprint.length() == 64) {
        alg = SCEP_HASH_SHA256;
    } else if (m_tstrCAThumbprint.length() == 40) {
        alg = SCEP_HASH_SHA1;
    }
    if (alg != SCEP_HASH_UNKNOWN &&
        scep_cert_verify_fingerprint(caCert, m_tstrCAThumbprint.c_str(), alg) == SCEP_STATUS_SUCCESS) {
        return 0;
    }
    // Both digests are logged, whichever was configured, so that the expected value can be
    // compared with either.
    FreeText sha1{scep_cert_fingerprint(caCert, SCEP_HASH_SHA1)};
    FreeText sha256{scep_cert_fingerprint(caCert, SCEP_HASH_SHA256)};
    // The expected text comes from configuration; a runaway one is shown cut.
    CAPPLOG_RC(DBG_Error, "CCertSCEPEnroller::validateCAThumbPrint", CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH,
               "CA certificate thumbprint mismatch: expected %.128s, SHA1 %s, SHA256 %s", m_tstrCAThumbprint.c_str(),
               sha1.shown(), sha256.shown());
    return CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH;
}

// A failed fetch leaves the previous bundle in place, while a fetched but refused one leaves none.
long CCertSCEPEnroller::getCACerts()
{
    if (m_caInfo == nullptr) {
        return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
    }
    scep_cert_bundle_t* bundle =
        scep_exchange_GetCaCert(m_caInfo, m_tstrCADomain.empty() ? nullptr : m_tstrCADomain.c_str());
    if (bundle == nullptr || scep_cacert_get(bundle) == nullptr) {
        scep_cert_bundle_destroy(bundle);
        CAPPLOG_RC(DBG_Error, "scep_exchange_GetCaCert", CERTSCEPENROLLER_ERROR_UNEXPECTED,
                   "scep_exchange_GetCaCert failed: %d", SCEP_STATUS_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    scep_cert_bundle_destroy(m_caCertBundle);
    m_caCertBundle = bundle;
    // Reads m_caCertBundle, so the new bundle has to be stored first.
    const long status = validateCAThumbPrint();
    if (status != 0) {
        // A refused bundle must not stay behind, because GetPKCS12 would pack its certificates.
        scep_cert_bundle_destroy(m_caCertBundle);
        m_caCertBundle = nullptr;
    }
    return status;
}

// Gives the SHA-1 text. The output is cleared first, so a failure leaves it empty.
long CCertSCEPEnroller::GetCAFingerprint(std::string& tstrFingerprint) const
{
    tstrFingerprint.clear();
    X509* caCert = scep_cacert_get(m_caCertBundle);
    FreeText sha1{caCert != nullptr ? scep_cert_fingerprint(caCert, SCEP_HASH_SHA1) : nullptr};
    if (sha1.text == nullptr) {
        CAPPLOG_RC(DBG_Error, "scep_cert_fingerprint", CERTSCEPENROLLER_ERROR_UNEXPECTED, "failed getting fingerprint");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    tstrFingerprint = sha1.text;
    return 0;
}

// vP12 is emptied at entry and holds data only when 0 is returned.
long CCertSCEPEnroller::GetPKCS12(const std::string& tstrPassword, std::vector<unsigned char>& vP12) const
{
    vP12.clear();
    if (m_caCertBundle == nullptr || m_newCert == nullptr || m_privateKey == nullptr) {
        CAPPLOG_ERROR_RC("CCertSCEPEnroller::GetPKCS12", CERTSCEPENROLLER_ERROR_UNEXPECTED);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    STACK_OF(X509)* caCerts = sk_X509_new_null();
    if (caCerts == nullptr) {
        CAPPLOG_ERROR_RC("sk_X509_new_null", CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED);
        return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
    }
    STACK_OF(X509)* bundle = scep_cert_bundle_sk(m_caCertBundle);
    for (int i = 0; i < sk_X509_num(bundle); ++i) {
        X509* cert = sk_X509_value(bundle, i);
        // Zero means not a CA; the several non-zero results are different ways of counting as one,
        // hence no comparison with 1. End-entity certificates in the bundle are left out of the
        // chain.
        if (X509_check_ca(cert) != 0) {
            sk_X509_push(caCerts, cert);  // borrowed; the stack is freed alone
        }
    }
    // The key is encrypted with 3DES; the zeros leave the certificate encryption, the iteration
    // counts and the key type to the library's defaults. A key that does not belong to m_newCert
    // makes this return null.
    PKCS12* p12 = PKCS12_create(tstrPassword.c_str(), nullptr, m_privateKey, m_newCert, caCerts, 0,
                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0);
    sk_X509_free(caCerts);
    if (p12 == nullptr) {
        CAPPLOG_RC(DBG_Error, "PKCS12_create", CERTSCEPENROLLER_ERROR_UNEXPECTED, "PKCS12_create: p12 is NULL: %s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    // The first call only measures. The second writes and advances the pointer it is given, so it
    // gets a separate variable.
    const int length = i2d_PKCS12(p12, nullptr);
    if (length > 0) {
        vP12.resize(static_cast<size_t>(length));
        unsigned char* out = vP12.data();
        if (i2d_PKCS12(p12, &out) != length) {
            OPENSSL_cleanse(vP12.data(), vP12.size());
            vP12.clear();
        }
    }
    PKCS12_free(p12);
    // Covers both a failed measurement and a second pass that returned another length.
    if (vP12.empty()) {
        CAPPLOG_RC(DBG_Error, "i2d_PKCS12", CERTSCEPENROLLER_ERROR_UNEXPECTED, "i2d_PKCS12 failed: %s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}
