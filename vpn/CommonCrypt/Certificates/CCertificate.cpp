#include "CommonCrypt/Certificates/CCertificate.h"

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"

#include <openssl/evp.h>


CCertificate::~CCertificate() = default;

long CCertificate::GetCertDERAlloc(uint32_t& rnCertLen, uint8_t*& rpCertDER) const
{
    rnCertLen = 0;
    rpCertDER = nullptr;
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return m_pOSSLCert->GetCertDERAlloc(rnCertLen, rpCertDER);
}

long CCertificate::GetClientSignCapabilities(std::string& rstrSigalgList, bool& rbTLS13Supported,
                                             eRSADigestFormat& rnRSADigestFormat) const
{
    rstrSigalgList.clear();
    rbTLS13Supported = false;
    rnRSADigestFormat = DIGEST_RSA_INVALID;
    if (m_pOSSLCert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL m_pOSSLCert");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return m_pOSSLCert->GetClientSignCapabilities(rstrSigalgList, rbTLS13Supported, rnRSADigestFormat);
}

long CCertificate::GetFingerprint(std::string& rtstrCertTp, eHashAlg hashAlg) const
{
    rtstrCertTp.clear();
    const COpenSSLCertificate* pCert = openSSLCert();
    if (pCert == nullptr || pCert->GetX509() == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return COpenSSLCertUtils::GetThumbprint(pCert->GetX509(), hashAlg, rtstrCertTp);
}

long CCertificate::HashAndSignData(const uint8_t* pData, uint32_t uiDataLen, uint8_t* pSignature,
                                   uint32_t& ruiSignatureLen, eHashAlg hashAlg, eRSAPaddingType nRSAPadding)
{
    if (pData == nullptr && uiDataLen != 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(hashAlg, CERT_KEY_RSA);
    if (md == nullptr) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::HashEnumToOpenSSLMD", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (EVP_Digest(pData, uiDataLen, digest, &digestLen, md, nullptr) != 1) {
        CAPPLOG_ERROR_RC("EVP_Digest", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return SignHash(digest, digestLen, pSignature, ruiSignatureLen, hashAlg, nRSAPadding);
}
