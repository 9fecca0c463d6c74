#pragma once
// The abstract X.509 certificate. Store-backed kinds keep an inner
// COpenSSLCertificate for the read-only questions, which the base answers by
// forwarding; a store-backed kind signs with its private key inside its store,
// so callers (the TLS client-certificate key among them) never hold the key.
#include <cstdint>
#include <list>
#include <string>

#include "CommonCrypt/Certificates/CertificateTypes.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

class COpenSSLCertificate;

class CCertificate {
public:
    virtual ~CCertificate();

    // Opens the certificate from its DER form.
    virtual long Open(uint32_t nCertLen, const uint8_t* pCertDER) = 0;
    // The password that unlocks the private key.
    virtual long SetPassword(const char* pPassword) = 0;

    // A new array holding the DER form; the caller releases it with delete[].
    virtual long GetCertDERAlloc(uint32_t& rnCertLen, uint8_t*& rpCertDER) const;
    // What the key can sign as a TLS client certificate: an OpenSSL
    // signature-algorithm list (may be empty), whether TLS 1.3 is possible,
    // and the form in which RSA digests are wanted.
    virtual long GetClientSignCapabilities(std::string& rstrSigalgList, bool& rbTLS13Supported,
                                           eRSADigestFormat& rnRSADigestFormat) const;
    virtual uint32_t GetStoreType() const = 0;
    // Signs a digest with the private key. rnSignatureLen is the buffer size on
    // entry and the signature's length on success; a null or short buffer is a
    // size query answered with CERTIFICATE_ERROR_INSUFFICIENT_BUFFER. ECDSA
    // signatures come as raw r and s; PADDING_RSA_NONE signs the given
    // key-sized block as it is. A wrong key password gives
    // CERTIFICATE_ERROR_BAD_PASSWORD.
    virtual long SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature, uint32_t& rnSignatureLen,
                          eHashAlg hashAlg, eRSAPaddingType nRSAPadding) = 0;

    // Digests the data and signs the digest through SignHash, with the same
    // size query: a null or short buffer answers
    // CERTIFICATE_ERROR_INSUFFICIENT_BUFFER with the size needed.
    virtual long HashAndSignData(const uint8_t* pData, uint32_t uiDataLen, uint8_t* pSignature,
                                 uint32_t& ruiSignatureLen, eHashAlg hashAlg, eRSAPaddingType nRSAPadding);

    // The digest of the DER certificate as upper-case hexadecimal text.
    long GetFingerprint(std::string& rtstrCertTp, eHashAlg hashAlg) const;
    void SetCertificatePinList(const std::list<std::string>& rlCertificatePins) { m_lCertificatePins = rlCertificatePins; }

protected:
    CCertificate() = default;
    CCertificate(const CCertificate&) = delete;
    CCertificate& operator=(const CCertificate&) = delete;

    // The certificate that answers the read-only questions: the inner one, or
    // this object itself for a bare OpenSSL certificate.
    virtual const COpenSSLCertificate* openSSLCert() const { return m_pOSSLCert; }

    std::list<std::string> m_lCertificatePins;
    COpenSSLCertificate* m_pOSSLCert = nullptr;
};
