#pragma once
// A certs-only PKCS#7 (signed data without signers): the form in which a
// certificate travels with its issuer chain. Made empty and filled in order,
// or handed out as an OpenSSL stack.
#include <list>
#include <vector>

#include "StatusCode.h"
#include "errors/CERTPKCS7Errors.h"

typedef struct x509_st X509;
typedef struct pkcs7_st PKCS7;
struct stack_st_X509;

class CCertPKCS7 {
public:
    // An empty certs-only PKCS#7; CERTPKCS7_ERROR_OPENSSL_LIB when OpenSSL fails.
    explicit CCertPKCS7(long& rStatus);
    ~CCertPKCS7();
    CCertPKCS7(const CCertPKCS7&) = delete;
    CCertPKCS7& operator=(const CCertPKCS7&) = delete;

    // Appends a certificate; the PKCS#7 takes its own reference.
    long AddCertToPKCS7(X509* pCert);
    // A new stack of the contained certificates in their order, each with its
    // own reference; the caller frees it (sk_X509_pop_free with X509_free).
    long GetX509StackAlloc(stack_st_X509*& rpStack) const;
    // The DER form of every contained certificate, in order.
    long GetDERCertList(std::list<std::vector<unsigned char>>& rDERList) const;

private:
    PKCS7* m_pPKCS7 = nullptr;
};
