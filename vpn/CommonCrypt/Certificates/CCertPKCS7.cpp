/*
 * Builds and reads PKCS#7 bundles that carry certificates. An instance starts from DER, from a
 * certificate list or empty, and every method then works on the one structure in m_pPKCS7. The
 * AddCertToPKCS7 overloads feed into each other, from CCertificate to DER to X509, so only the
 * last touches the bundle. On the way out, GetX509Stack finds the certificates inside the
 * structure, and GetX509StackAlloc and GetDERCertList copy from what it returns. A failed
 * constructor can leave no structure, which these methods report as CERTPKCS7_ERROR_NULL_POINTER.
 */
#include "CommonCrypt/Certificates/CCertPKCS7.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"

namespace {

// The failing call's name goes into the log beside the OpenSSL error text, and the same code is
// returned for each of these failures.
long libraryFailure(const char* pszCall)
{
    CAPPLOG_RC(DBG_Error, pszCall, CERTPKCS7_ERROR_OPENSSL_LIB, "%s %s", pszCall,
               COpensslUtility::GetLastOpenSSLError().c_str());
    return CERTPKCS7_ERROR_OPENSSL_LIB;
}

}  // namespace

CCertPKCS7::CCertPKCS7(long& rStatus)
{
    rStatus = initPKCS7();
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("initPKCS7", rStatus);
    }
}

CCertPKCS7::CCertPKCS7(long& rStatus, const std::vector<unsigned char>& rvPkcs7)
{
    if (rvPkcs7.empty()) {
        rStatus = CERTPKCS7_ERROR_BAD_PARAMETER;
        return;
    }
    // d2i_PKCS7 advances the pointer it is given, so it gets a copy. The PKCS#7 type is not looked
    // at here; an unsuitable one shows up in GetX509Stack.
    const unsigned char* p = rvPkcs7.data();
    m_pPKCS7 = d2i_PKCS7(nullptr, &p, static_cast<long>(rvPkcs7.size()));
    rStatus = m_pPKCS7 == nullptr ? libraryFailure("d2i_PKCS7") : 0;
}

CCertPKCS7::CCertPKCS7(long& rStatus, const std::list<CCertificate*>& rlCertList)
{
    if (rlCertList.empty()) {
        rStatus = CERTPKCS7_ERROR_BAD_PARAMETER;
        return;
    }
    rStatus = initPKCS7();
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("initPKCS7", rStatus);
        return;
    }
    // If a certificate in the list fails, rStatus reports it but the bundle keeps those added
    // before it.
    rStatus = AddCertListToPKCS7(rlCertList);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS7::AddCertListToPKCS7", rStatus);
    }
}

CCertPKCS7::~CCertPKCS7()
{
    PKCS7_free(m_pPKCS7);
}

long CCertPKCS7::initPKCS7()
{
    // Frees the previous structure, which lets Reset use the same code; in a constructor the
    // pointer is still null and the call does nothing. Stacks borrowed through GetX509Stack are
    // invalid afterwards.
    PKCS7_free(m_pPKCS7);
    m_pPKCS7 = PKCS7_new();
    if (m_pPKCS7 == nullptr) {
        return libraryFailure("PKCS7_new");
    }
    // The type has to be set first, because it creates the signed-data part into which the next
    // step puts its content.
    if (PKCS7_set_type(m_pPKCS7, NID_pkcs7_signed) != 1) {
        return libraryFailure("PKCS7_set_type");
    }
    // Signed data wraps an inner content even when there is nothing to sign, so an empty one of
    // type data is put in.
    if (PKCS7_content_new(m_pPKCS7, NID_pkcs7_data) != 1) {
        return libraryFailure("PKCS7_content_new");
    }
    return 0;
}

long CCertPKCS7::Reset()
{
    return initPKCS7();
}

long CCertPKCS7::AddCertToPKCS7(X509* pCert)
{
    if (pCert == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    if (PKCS7_add_certificate(m_pPKCS7, pCert) != 1) {
        return libraryFailure("PKCS7_add_certificate");
    }
    return 0;
}

long CCertPKCS7::AddCertToPKCS7(unsigned int uiCertLen, const unsigned char* pCertDER)
{
    if (pCertDER == nullptr || uiCertLen == 0) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    X509* pCert = nullptr;
    long rc = COpenSSLCertUtils::GetX509FromDER(uiCertLen, pCertDER, pCert);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetX509FromDER", rc);
        return rc;
    }
    rc = AddCertToPKCS7(pCert);
    // The bundle holds its own reference after a successful add, so this one is released on
    // success and failure alike.
    X509_free(pCert);
    return rc;
}

long CCertPKCS7::AddCertToPKCS7(CCertificate* pCert)
{
    if (pCert == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    uint32_t length = 0;
    uint8_t* pDER = nullptr;
    long rc = pCert->GetCertDERAlloc(length, pDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertificate::GetCertDERAlloc", rc);
        return rc;
    }
    // Goes through DER, so the bundle gets an X509 of its own that shares nothing with the
    // CCertificate.
    rc = AddCertToPKCS7(length, pDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertificate::AddCertToPKCS7", rc);
    }
    // The buffer was allocated for this caller and is no longer needed once it has been parsed.
    delete[] pDER;
    return rc;
}

long CCertPKCS7::AddCertListToPKCS7(const std::list<CCertificate*>& rlCertList)
{
    if (rlCertList.empty()) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    for (CCertificate* pCert : rlCertList) {
        if (pCert == nullptr) {
            CAPPLOG_DEBUG(DBG_Warning, "Unexpected NULL element in certificate list");
            // A list of only null entries therefore succeeds and adds nothing.
            continue;
        }
        const long rc = AddCertToPKCS7(pCert);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertPKCS7::AddCertToPKCS7", rc);
            return rc;
        }
    }
    return 0;
}

long CCertPKCS7::GetPKCS7(std::vector<unsigned char>& rvPkcs7) const
{
    rvPkcs7.clear();
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    // The first call measures and the second writes. The output is emptied if the two lengths
    // differ, so a caller never receives a partial bundle.
    const int length = i2d_PKCS7(m_pPKCS7, nullptr);
    if (length <= 0) {
        return libraryFailure("i2d_PKCS7");
    }
    rvPkcs7.resize(static_cast<size_t>(length));
    unsigned char* p = rvPkcs7.data();
    if (i2d_PKCS7(m_pPKCS7, &p) != length) {
        rvPkcs7.clear();
        return libraryFailure("i2d_PKCS7");
    }
    return 0;
}

long CCertPKCS7::GetX509Stack(stack_st_X509*& rpX509Stack) const
{
    // Refusing a non-null pointer keeps a stack the caller still owns from being overwritten and
    // lost.
    if (rpX509Stack != nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    // The member d is a union whose valid part depends on the type, so the type must be known
    // before it is read. A bundle to which nothing was added succeeds with a null stack.
    const int type = OBJ_obj2nid(m_pPKCS7->type);
    if (type == NID_pkcs7_signed) {
        rpX509Stack = m_pPKCS7->d.sign != nullptr ? m_pPKCS7->d.sign->cert : nullptr;
    } else if (type == NID_pkcs7_signedAndEnveloped) {
        rpX509Stack = m_pPKCS7->d.signed_and_enveloped != nullptr ? m_pPKCS7->d.signed_and_enveloped->cert : nullptr;
    } else {
        CAPPLOG_RC(DBG_Error, "CCertPKCS7::GetX509Stack", CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE,
                   "Unexpected PKCS7 type (%d)", type);
        return CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE;
    }
    return 0;
}

long CCertPKCS7::GetX509StackAlloc(stack_st_X509*& rpStack) const
{
    rpStack = nullptr;
    STACK_OF(X509)* pCerts = nullptr;
    long rc = GetX509Stack(pCerts);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS7::GetX509Stack", rc);
        return rc;
    }
    // A borrowed stack that is null is an error here, although GetX509Stack itself accepts it.
    if (pCerts == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "PKCS7 certificate chain is empty");
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    STACK_OF(X509)* pCopy = sk_X509_new_null();
    if (pCopy == nullptr) {
        return libraryFailure("sk_new_null");
    }
    for (int i = 0; rc == 0 && i < sk_X509_num(pCerts); ++i) {
        X509* pCert = sk_X509_value(pCerts, i);
        // X509_dup makes a separate certificate, so the result stays valid after the bundle is
        // reset or destroyed.
        X509* pDup = pCert != nullptr ? X509_dup(pCert) : nullptr;
        if (pDup == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, pCert == nullptr ? "unexpected null pointer in X509 stack" : "X509_dup returned NULL");
            rc = CERTPKCS7_ERROR_UNEXPECTED;
        } else if (sk_X509_push(pCopy, pDup) <= 0) {
            // A failed push does not take the certificate over, so it is freed here; the ones
            // already pushed are freed with the stack below.
            X509_free(pDup);
            rc = libraryFailure("sk_X509_push");
        }
    }
    if (rc != 0) {
        sk_X509_pop_free(pCopy, X509_free);
        return rc;
    }
    // Set only when every certificate was copied, so the caller gets all of them or null.
    rpStack = pCopy;
    return 0;
}

long CCertPKCS7::GetDERCertList(std::list<std::vector<unsigned char>>& rDERList) const
{
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    // Unlike GetX509StackAlloc, a failure further down leaves the certificates converted so far in
    // the list.
    rDERList.clear();
    STACK_OF(X509)* pCerts = nullptr;
    long rc = GetX509Stack(pCerts);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS7::GetX509Stack", rc);
        return rc;
    }
    if (pCerts == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "PKCS7 certificate chain is empty");
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    for (int i = 0; i < sk_X509_num(pCerts); ++i) {
        X509* pCert = sk_X509_value(pCerts, i);
        if (pCert == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "sk_X509_value returned NULL");
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        // Starting from null makes i2d_X509 allocate the buffer itself, which must go back through
        // OPENSSL_free once its bytes are copied into the list.
        unsigned char* pDER = nullptr;
        const int length = i2d_X509(pCert, &pDER);
        if (length <= 0) {
            return libraryFailure("i2d_X509");
        }
        rDERList.emplace_back(pDER, pDER + length);
        OPENSSL_free(pDER);
    }
    return 0;
}
