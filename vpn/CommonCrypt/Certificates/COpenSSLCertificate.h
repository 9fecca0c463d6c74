#pragma once
// One X.509 certificate over OpenSSL with no store behind it: parsing from
// DER, its parsed fields, and checks of a signature and a signing time with
// it. It holds no private key, so it cannot sign.
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CertificateTypes.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

typedef struct x509_st X509;

class COpenSSLCertificate : public CCertificate {
public:
    // An empty certificate of the OpenSSL store type.
    explicit COpenSSLCertificate(long& status);
    ~COpenSSLCertificate() override;

    // Replaces the held certificate with the one parsed from the DER bytes.
    long Open(uint32_t nCertLen, const uint8_t* pCertDER) override;
    long SetPassword(const char* /*pPassword*/) override { return 0; }
    long GetCertDERAlloc(uint32_t& rnCertLen, uint8_t*& rpCertDER) const override;
    // RSA: PSS and PKCS#1 lists, TLS 1.3, digests wanted encoded and padded;
    // ECDSA: the ECDSA list and TLS 1.3.
    long GetClientSignCapabilities(std::string& rstrSigalgList, bool& rbTLS13Supported,
                                   eRSADigestFormat& rnRSADigestFormat) const override;
    uint32_t GetStoreType() const override { return m_uiStoreType; }
    long SignHash(const uint8_t*, uint32_t, uint8_t*, uint32_t&, eHashAlg, eRSAPaddingType) override
    {
        return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
    }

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

protected:
    const COpenSSLCertificate* openSSLCert() const override { return this; }

private:
    X509* m_pX509;
    uint32_t m_uiStoreType;
};
