#include "CommonCrypt/Certificates/CCertHelper.h"

#include <algorithm>
#include <new>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertPKCS7.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"

CCertHelper::CCertHelper(long& rStatus, unsigned int uiCertStore, const std::string& tstrUserName)
    : m_uiCertStore(uiCertStore)
{
    rStatus = CCollectiveCertStore::AcquireStore(m_ispCollectiveCertStore, uiCertStore, tstrUserName, CERT_CONTEXT_ANY);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCollectiveCertStore::AcquireStore", rStatus);
    }
}

long CCertHelper::X509ToDER(X509* pCert, unsigned int& rnCertLen, unsigned char*& rpCertDER)
{
    rnCertLen = 0;
    rpCertDER = nullptr;
    std::vector<uint8_t> der;
    long rc = COpenSSLCertUtils::X509ToDER(pCert, der);
    if (rc != 0) {
        return rc;
    }
    rpCertDER = new (std::nothrow) unsigned char[der.size()];
    if (rpCertDER == nullptr) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    std::copy(der.begin(), der.end(), rpCertDER);
    rnCertLen = static_cast<unsigned int>(der.size());
    return 0;
}

long CCertHelper::SetCertificatePinList(const std::list<std::string>& rlCertificatePins)
{
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    m_lCertificatePins = rlCertificatePins;
    return 0;
}

long CCertHelper::OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCertificate)
{
    rpCertificate = nullptr;
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (pCertDER == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    return m_ispCollectiveCertStore->OpenCertificate(nCertLen, pCertDER, rpCertificate);
}

long CCertHelper::GetCertPKCS7(CCertificate* pCert, CCertPKCS7& rPKCS7)
{
    if (pCert == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_ispCollectiveCertStore) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    uint32_t length = 0;
    uint8_t* pDER = nullptr;
    long rc = pCert->GetCertDERAlloc(length, pDER);
    CAPPLOG_RETURN_IF_FAILED("CCertificate::GetCertDERAlloc", rc);
    const unsigned char* p = pDER;
    X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(length));
    delete[] pDER;
    if (pX509 == nullptr) {
        CAPPLOG_ERROR_RC("d2i_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    std::vector<X509*> chain;
    rc = m_ispCollectiveCertStore->GetCertChain(pX509, chain);
    X509_free(pX509);
    for (X509* pLink : chain) {
        if (rc == 0) {
            rc = rPKCS7.AddCertToPKCS7(pLink);
        }
        X509_free(pLink);
    }
    return rc;
}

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

    // The peer's intermediates, the pins and the policy's stores travel with
    // this one verification and meet no other.
    CVerificationRequest request;
    request.pins.swap(m_lCertificatePins);
    request.uiAllowedStores = uiPolicyAllowedCertStores;
    STACK_OF(X509)* pUntrusted = X509_STORE_CTX_get0_untrusted(pCtx);
    for (int i = 0; pUntrusted != nullptr && i < sk_X509_num(pUntrusted); ++i) {
        X509* pCert = sk_X509_value(pUntrusted, i);
        if (pCert == nullptr || (pLeaf != nullptr && X509_cmp(pCert, pLeaf) == 0)) {
            continue;
        }
        request.intermediateCerts.push_back(pCert);
    }
    request.pLeaf = pLeaf;

    std::vector<uint8_t> der;
    long rc = COpenSSLCertUtils::X509ToDER(pLeaf, der);
    if (rc == 0) {
        rc = COpenSSLCertUtils::GetThumbprint(pLeaf, HASH_SHA1, rtstrRealServerCertTp);
    }
    if (rc == 0) {
        rc = m_ispCollectiveCertStore->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(),
                                                               certContextID, pServerName, ruiConfirmReason,
                                                               verifyRevocationType, bCheckAll, request);
        const bool bOrdinary =
            rc == 0 || rc == CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER ||
            rc == CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER ||
            (rc >= CERTIFICATE_ERROR_VERIFY_NAME_FAILED && rc <= CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) ||
            rc == CERTIFICATE_ERROR_VERIFY_POLICY_FAILED || rc == CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER ||
            (rc >= CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT && rc <= CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR);
        if (!bOrdinary) {
            CAPPLOG_RC(DBG_Warning, "CCollectiveCertStore::VerifyServerCertificate", rc, nullptr);
        }
    }
    return rc;
}
