#pragma once
// One X.509 certificate over OpenSSL: parsing from DER, its parsed fields, and
// checks of a signature and a signing time with it.
#include "CommonCrypt/Certificates/CertificateTypes.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

typedef struct x509_st X509;

class COpenSSLCertificate {
public:
    // An empty certificate of the OpenSSL store type.
    explicit COpenSSLCertificate(long& status);
    virtual ~COpenSSLCertificate();
    COpenSSLCertificate(const COpenSSLCertificate&) = delete;
    COpenSSLCertificate& operator=(const COpenSSLCertificate&) = delete;

    // Replaces the held certificate with the one parsed from the DER bytes.
    long Open(unsigned int nCertLen, const unsigned char* pCertDER);

    // Verifies pSignature over the SHA-256 digest of the buffer with the
    // certificate's public key, in the signature scheme of the key's type.
    long VerifyBufferSignature(const unsigned char* pBuffer, unsigned int nBufferLen, const unsigned char* pSignature,
                               unsigned int nSignatureLen);

    long GetProperties(CERT_PROPERTIES*& pCertProperties) const;
    long FreeProperties(CERT_PROPERTIES*& pCertProperties) const;

    // 0 when the time lies within the certificate's validity, both ends included.
    long VerifySignDate(unsigned long uTimestamp) const;

    // The held certificate (still owned by this object), or null.
    X509* GetX509() const { return m_pX509; }
    uint32_t GetStoreType() const { return m_uiStoreType; }

private:
    X509* m_pX509;
    uint32_t m_uiStoreType;
};
