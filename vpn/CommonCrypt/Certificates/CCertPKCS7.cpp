#include "CommonCrypt/Certificates/CCertPKCS7.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/COpensslUtility.h"

CCertPKCS7::CCertPKCS7(long& rStatus)
{
    rStatus = 0;
    m_pPKCS7 = PKCS7_new();
    if (m_pPKCS7 == nullptr || PKCS7_set_type(m_pPKCS7, NID_pkcs7_signed) != 1 ||
        PKCS7_content_new(m_pPKCS7, NID_pkcs7_data) != 1) {
        rStatus = CERTPKCS7_ERROR_OPENSSL_LIB;
        CAPPLOG_RC(DBG_Error, "PKCS7_new", rStatus, "%s", COpensslUtility::GetLastOpenSSLError().c_str());
    }
}

CCertPKCS7::~CCertPKCS7()
{
    PKCS7_free(m_pPKCS7);
}

long CCertPKCS7::AddCertToPKCS7(X509* pCert)
{
    if (pCert == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (m_pPKCS7 == nullptr || PKCS7_add_certificate(m_pPKCS7, pCert) != 1) {
        CAPPLOG_RC(DBG_Error, "PKCS7_add_certificate", CERTPKCS7_ERROR_OPENSSL_LIB, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

long CCertPKCS7::GetX509StackAlloc(stack_st_X509*& rpStack) const
{
    rpStack = nullptr;
    if (m_pPKCS7 == nullptr || !PKCS7_type_is_signed(m_pPKCS7)) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    STACK_OF(X509)* pCerts = m_pPKCS7->d.sign->cert;
    STACK_OF(X509)* pCopy = pCerts != nullptr ? X509_chain_up_ref(pCerts) : sk_X509_new_null();
    if (pCopy == nullptr) {
        CAPPLOG_RC(DBG_Error, "X509_chain_up_ref", CERTPKCS7_ERROR_OPENSSL_LIB, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    rpStack = pCopy;
    return 0;
}

long CCertPKCS7::GetDERCertList(std::list<std::vector<unsigned char>>& rDERList) const
{
    rDERList.clear();
    STACK_OF(X509)* pStack = nullptr;
    long rc = GetX509StackAlloc(pStack);
    for (int i = 0; rc == 0 && i < sk_X509_num(pStack); ++i) {
        unsigned char* pDER = nullptr;
        const int length = i2d_X509(sk_X509_value(pStack, i), &pDER);
        if (length <= 0) {
            rc = CERTPKCS7_ERROR_OPENSSL_LIB;
            break;
        }
        rDERList.emplace_back(pDER, pDER + length);
        OPENSSL_free(pDER);
    }
    sk_X509_pop_free(pStack, X509_free);
    return rc;
}
