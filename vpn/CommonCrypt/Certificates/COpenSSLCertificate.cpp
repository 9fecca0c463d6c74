#include "CommonCrypt/Certificates/COpenSSLCertificate.h"

#include <algorithm>
#include <ctime>
#include <vector>
#include <new>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/COpensslUtility.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"

namespace {

// Seconds since the epoch of an ASN.1 time; times before 1970 count as 0.
bool asn1TimeToEpoch(const ASN1_TIME* pTime, uint64_t& rSeconds)
{
    struct tm tmValue {};
    if (pTime == nullptr || ASN1_TIME_to_tm(pTime, &tmValue) != 1) {
        return false;
    }
    time_t seconds = timegm(&tmValue);
    rSeconds = seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
    return true;
}

bool subjectCommonName(X509* pX509, std::string& rName)
{
    X509_NAME* pSubject = X509_get_subject_name(pX509);
    int index = pSubject ? X509_NAME_get_index_by_NID(pSubject, NID_commonName, -1) : -1;
    if (index < 0) {
        rName.clear();
        return true;  // a certificate without a common name has an empty one
    }
    ASN1_STRING* pData = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(pSubject, index));
    unsigned char* pUtf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&pUtf8, pData);
    if (length < 0) {
        return false;
    }
    rName.assign(reinterpret_cast<const char*>(pUtf8), static_cast<size_t>(length));
    OPENSSL_free(pUtf8);
    return true;
}

}  // namespace

COpenSSLCertificate::COpenSSLCertificate(long& status) : m_pX509(nullptr), m_uiStoreType(CERT_STORE_OPENSSL)
{
    COpensslUtility::InitOpenSSL(true);
    status = 0;
}

COpenSSLCertificate::~COpenSSLCertificate()
{
    X509_free(m_pX509);
}

long COpenSSLCertificate::Open(uint32_t nCertLen, const uint8_t* pCertDER)
{
    if (pCertDER == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const unsigned char* p = pCertDER;
    X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(nCertLen));
    if (pX509 == nullptr) {
        CAPPLOG_RC(DBG_Error, "d2i_X509", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    X509_free(m_pX509);
    m_pX509 = pX509;
    return 0;
}

long COpenSSLCertificate::VerifyBufferSignature(const unsigned char* pBuffer, unsigned int nBufferLen,
                                                const unsigned char* pSignature, unsigned int nSignatureLen)
{
    if (pBuffer == nullptr || nBufferLen == 0 || pSignature == nullptr || nSignatureLen == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    EVP_PKEY* pKey = X509_get0_pubkey(m_pX509);
    if (pKey == nullptr) {
        CAPPLOG_RC(DBG_Error, "X509_get_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
    if (pCtx == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    int result = EVP_DigestVerifyInit(pCtx, nullptr, EVP_sha256(), nullptr, pKey);
    if (result == 1) {
        result = EVP_DigestVerify(pCtx, pSignature, nSignatureLen, pBuffer, nBufferLen);
    }
    EVP_MD_CTX_free(pCtx);
    if (result != 1) {
        CAPPLOG_RC(DBG_Error, "EVP_VerifyFinal", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "err (%d)", result);
        COpensslUtility::GetLastOpenSSLError();  // leave nothing in the queue for the next caller
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

long COpenSSLCertificate::GetProperties(CERT_PROPERTIES*& pCertProperties) const
{
    pCertProperties = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    CERT_PROPERTIES* pProps = new (std::nothrow) CERT_PROPERTIES;
    if (pProps == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (!subjectCommonName(m_pX509, pProps->tstrSubjCommonName) ||
        !asn1TimeToEpoch(X509_get0_notBefore(m_pX509), pProps->ulValidNotBefore) ||
        !asn1TimeToEpoch(X509_get0_notAfter(m_pX509), pProps->ulValidNotAfter)) {
        delete pProps;
        CAPPLOG_RC(DBG_Error, "COpenSSLCertificate::GetProperties", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    pCertProperties = pProps;
    return 0;
}

long COpenSSLCertificate::FreeProperties(CERT_PROPERTIES*& pCertProperties) const
{
    delete pCertProperties;
    pCertProperties = nullptr;
    return 0;
}

long COpenSSLCertificate::VerifySignDate(unsigned long uTimestamp) const
{
    CERT_PROPERTIES* pProps = nullptr;
    long rc = GetProperties(pProps);
    if (rc != 0) {
        return rc;
    }
    bool inside = pProps->ulValidNotBefore <= uTimestamp && uTimestamp <= pProps->ulValidNotAfter;
    FreeProperties(pProps);
    if (!inside) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    return 0;
}

long COpenSSLCertificate::GetCertDERAlloc(uint32_t& rnCertLen, uint8_t*& rpCertDER) const
{
    rnCertLen = 0;
    rpCertDER = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    std::vector<uint8_t> der;
    long rc = COpenSSLCertUtils::X509ToDER(m_pX509, der);
    if (rc != 0) {
        return rc;
    }
    rpCertDER = new (std::nothrow) uint8_t[der.size()];
    if (rpCertDER == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    std::copy(der.begin(), der.end(), rpCertDER);
    rnCertLen = static_cast<uint32_t>(der.size());
    return 0;
}

long COpenSSLCertificate::GetClientSignCapabilities(std::string& rstrSigalgList, bool& rbTLS13Supported,
                                                    eRSADigestFormat& rnRSADigestFormat) const
{
    rstrSigalgList.clear();
    rbTLS13Supported = false;
    rnRSADigestFormat = DIGEST_RSA_INVALID;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const eCertKeyType keyType = COpenSSLCertUtils::GetKeyType(X509_get0_pubkey(m_pX509));
    if (keyType == CERT_KEY_RSA) {
        rstrSigalgList = "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512";
        rbTLS13Supported = true;
        rnRSADigestFormat = DIGEST_RSA_ENCODED_PADDED;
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
