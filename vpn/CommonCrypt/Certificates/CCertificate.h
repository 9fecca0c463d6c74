#pragma once
// The abstract X.509 certificate. Store-backed kinds keep an inner
// COpenSSLCertificate for the read-only questions, which the base answers by
// forwarding (CERTIFICATE_ERROR_NULL_POINTER when there is none); a
// store-backed kind signs with its private key inside its store, so callers
// (the TLS client-certificate key among them) never hold the key. The base
// also owns the text forms of a certificate, its store text, its description
// for the agent and hashing-and-signing on top of the kinds' digest signing.
//
// Variable-length results follow one size query: a null buffer, or a length
// smaller than the result, answers CERTIFICATE_ERROR_INSUFFICIENT_BUFFER with
// the length needed. "Alloc" forms return a new array the caller releases
// with delete[].
#include <cstdint>
#include <list>
#include <string>

#include "CertificateTypes.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

class COpenSSLCertificate;
class CCertDistName;
class CCertificateInfoTlv;
class CSubjectAltName;

class CCertificate {
public:
    virtual ~CCertificate();

    // Opens the certificate from its DER form.
    virtual long Open(uint32_t nCertLen, const uint8_t* pCertDER) = 0;
    // Removes the certificate from its store.
    virtual long DeleteFromStore() = 0;
    // The password that unlocks the private key.
    virtual long SetPassword(const char* pPassword) = 0;
    // Chain verification for a context; findings are ORed into
    // ruiConfirmReason as CertConfirmReasonMask bits.
    virtual long Verify(eCertContextID certContextID, bool bCheckRevocation, const char* pServerIDStr,
                        uint32_t& ruiConfirmReason) = 0;
    // An untrusted intermediate for the next Verify.
    virtual long AddVerificationCert(uint32_t nCertLen, const uint8_t* pCertDER) = 0;
    // Replaces the inner certificate with one opened from the DER bytes; on
    // failure there is none.
    virtual long OpenOpenSSLCert(uint32_t nCertLen, const uint8_t* pCertDER);

    virtual long GetCertDER(uint32_t& rnCertLen, uint8_t* pCertDER) const;
    virtual long GetCertDERAlloc(uint32_t& rnCertLen, uint8_t*& rpCertDER) const;
    virtual long GetSubjDistNameDER(uint32_t& rnNameLen, uint8_t* pNameDER) const;
    virtual long GetSubjDistNameDERAlloc(uint32_t& rnNameLen, uint8_t*& rpNameDER) const;
    virtual long GetIssuerDistNameDER(uint32_t& rnNameLen, uint8_t* pNameDER) const;
    virtual long GetIssuerDistNameDERAlloc(uint32_t& rnNameLen, uint8_t*& rpNameDER) const;
    // A new record (rpCertProps must be null on entry) that only
    // FreeProperties of the same certificate releases, also after a failure.
    virtual long GetProperties(CERT_PROPERTIES*& rpCertProps) const;
    virtual long FreeProperties(CERT_PROPERTIES*& rpCertProps) const;
    // A new identity entry the caller deletes, naming this certificate's store.
    virtual long GetEntry(CERT_ENTRY*& rpCertEntry) const;
    virtual long GetFingerprint(CERT_HASH& rCertHash, eHashAlg hashAlg) const;
    virtual long GetCertType(eCertType& reCertType) const;
    virtual long VerifySignature(const uint8_t* pDataBlob, uint32_t uiDataBlobLen, const uint8_t* pSignature,
                                 uint32_t uiSignatureLen) const;
    virtual long VerifyKeyUsage(const char* pKeyUsage) const;
    virtual long VerifyExtKeyUsage(const char* pExtKeyUsage) const;
    virtual long VerifyDistName(const char* pDistName) const;
    virtual long VerifySignDate(uint64_t uTimestamp) const;
    virtual long IsFIPSCompliant(uint32_t& ruiConfirmReason) const;
    virtual long GetEKUFromCert(std::list<std::string>& rltstrExtKeyUsage) const;
    virtual long GetKUFromCert(unsigned long& rulKeyUsage) const;
    // What the key can sign as a TLS client certificate: an OpenSSL
    // signature-algorithm list (may be empty), whether TLS 1.3 is possible,
    // and the form in which RSA digests are wanted.
    virtual long GetClientSignCapabilities(std::string& rstrSigalgList, bool& rbTLS13Supported,
                                           eRSADigestFormat& rnRSADigestFormat) const;
    virtual uint32_t GetStoreType() const = 0;
    // Signs a digest with the private key. rnSignatureLen is the buffer size on
    // entry and the signature's length on success; a null or short buffer is a
    // size query. ECDSA signatures come as raw r and s; PADDING_RSA_NONE signs
    // the given key-sized block as it is. A wrong key password gives
    // CERTIFICATE_ERROR_BAD_PASSWORD.
    virtual long SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature, uint32_t& rnSignatureLen,
                          eHashAlg hashAlg, eRSAPaddingType nRSAPadding) = 0;
    // Digests the data and signs the digest through SignHash with the padding
    // asked for, with the same size query.
    virtual long HashAndSignData(const uint8_t* pData, uint32_t uiDataLen, uint8_t* pSignature,
                                 uint32_t& ruiSignatureLen, eHashAlg hashAlg, eRSAPaddingType nRSAPadding);
    // No certificate here comes from a smart card.
    virtual long DetermineFromSmartcard() { return 0; }
    virtual long FromSmartcard(bool& rbFromSmartcard)
    {
        rbFromSmartcard = false;
        return 0;
    }
    virtual std::string GetStoreTypeText();
    // Thumbprint, store and smart-card flag of the description for the agent.
    virtual long GetCertificateInfo(CCertificateInfoTlv& rCertificateInfo);
    virtual long GetSubjectAltName(CSubjectAltName& rSubjectAltName) const = 0;
    virtual long GetCNList(std::list<std::string>& rltstrCommonNames) const = 0;
    // The detail lines of the mask (CertDetailMask) joined with ", ".
    virtual std::string ToString(uint32_t uiMask);
    // The detail lines of the mask in a fixed order; never fails (a
    // certificate that cannot be read gives at most its store line).
    virtual std::list<std::string> GetDetailStrings(uint32_t uiMask);

    // The issuer name as a new holder the caller deletes.
    long GetIssuerDistName(CCertDistName*& rpName) const;
    // The digest of the DER certificate as upper-case hexadecimal text.
    long GetFingerprint(std::string& rtstrCertTp, eHashAlg hashAlg) const;
    // The pins of the next chain verification (upper-case SHA-512 hex of the
    // SubjectPublicKeyInfo); an empty list means no pinning.
    void SetCertificatePinList(const std::list<std::string>& rlCertificatePins) { m_lCertificatePins = rlCertificatePins; }
    // Both certificates have inner certificates and they are equal.
    bool IsX509Same(const CCertificate* pCert) const;

protected:
    CCertificate() = default;
    CCertificate(const CCertificate&) = delete;
    CCertificate& operator=(const CCertificate&) = delete;

    // Appends one name to a colon-separated signature-algorithm list.
    static void AddSigalgToList(const char* pszSigalg, std::string& rstrSigalgList);

    std::list<std::string> m_lCertificatePins;
    COpenSSLCertificate* m_pOSSLCert = nullptr;
};
