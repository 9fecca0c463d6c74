#pragma once
// A certs-only PKCS#7 (signed data without signers): the form in which a
// certificate travels with its issuer chain. Read from DER, or made empty and
// filled in order; written as DER, or handed out as an OpenSSL stack or a
// list of DER certificates.
//
//   long rc = 0;
//   CCertPKCS7 bundle(rc, der);
//   std::list<std::vector<unsigned char>> certs;
//   if (rc == 0) rc = bundle.GetDERCertList(certs);
#include <list>
#include <vector>

#include "StatusCode.h"
#include "errors/CERTPKCS7Errors.h"

typedef struct x509_st X509;
typedef struct pkcs7_st PKCS7;
struct stack_st_X509;
class CCertificate;

class CCertPKCS7 {
public:
    // An empty certs-only bundle; CERTPKCS7_ERROR_OPENSSL_LIB when OpenSSL fails.
    explicit CCertPKCS7(long& rStatus);
    // Parses DER (any PKCS#7 type is accepted here).
    CCertPKCS7(long& rStatus, const std::vector<unsigned char>& rvPkcs7);
    // A new bundle of the certificates; an empty list is
    // CERTPKCS7_ERROR_BAD_PARAMETER and leaves no bundle.
    CCertPKCS7(long& rStatus, const std::list<CCertificate*>& rlCertList);
    ~CCertPKCS7();
    CCertPKCS7(const CCertPKCS7&) = delete;
    CCertPKCS7& operator=(const CCertPKCS7&) = delete;

    // Replaces the bundle by a new empty one.
    long Reset();
    // Appends a certificate; the PKCS#7 takes its own reference.
    long AddCertToPKCS7(X509* pCert);
    long AddCertToPKCS7(unsigned int uiCertLen, const unsigned char* pCertDER);
    long AddCertToPKCS7(CCertificate* pCert);
    // Null entries are skipped; the first failing certificate ends the call
    // and those added before it stay.
    long AddCertListToPKCS7(const std::list<CCertificate*>& rlCertList);
    // The DER of the whole bundle.
    long GetPKCS7(std::vector<unsigned char>& rvPkcs7) const;
    // The bundle's own stack, borrowed (null when it has no certificate set);
    // rpX509Stack must be null on entry. Only signed data carries certificates.
    long GetX509Stack(stack_st_X509*& rpX509Stack) const;
    // A new stack of the contained certificates in their order, each with its
    // own reference; the caller frees it (sk_X509_pop_free with X509_free).
    long GetX509StackAlloc(stack_st_X509*& rpStack) const;
    // The DER form of every contained certificate, in order.
    long GetDERCertList(std::list<std::vector<unsigned char>>& rDERList) const;

private:
    long initPKCS7();

    PKCS7* m_pPKCS7 = nullptr;
};
