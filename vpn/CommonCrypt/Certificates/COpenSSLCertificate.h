#pragma once
// One X.509 certificate over OpenSSL with no store behind it: parsing from
// DER, its DER forms and parsed fields, identity, fingerprints and key, and
// the checks a server or signing certificate goes through (usage policy, FIPS
// rules, pins, names hiding a NUL, dates, signatures, the profile's usage and
// distinguished-name rules). It holds no private key, so it cannot sign. The
// store-backed certificates keep one inside and forward to it.
//
//   long rc = 0;
//   COpenSSLCertificate cert(rc);
//   rc = cert.Open(derLength, pDer);
//   CERT_PROPERTIES* pProps = nullptr;
//   rc = cert.GetProperties(pProps);   // pProps set whatever rc says
//   cert.FreeProperties(pProps);
#include <list>
#include <string>

#include "CertificateTypes.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CSubjectAltName.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

typedef struct x509_st X509;
typedef struct asn1_string_st ASN1_STRING;

class COpenSSLCertificate : public CCertificate {
public:
    // An empty certificate of the OpenSSL store type.
    explicit COpenSSLCertificate(long& status);
    // Holds a duplicate of x509 (the caller keeps its own).
    COpenSSLCertificate(X509* x509, long& status);
    ~COpenSSLCertificate() override;

    using CCertificate::GetFingerprint;

    // Replaces the held certificate with the one parsed from the DER bytes;
    // a failure leaves the certificate empty (a null pointer changes nothing).
    long Open(uint32_t nCertLen, const uint8_t* pCertDER) override;
    long DeleteFromStore() override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long SetPassword(const char* /*pPassword*/) override { return 0; }
    long Verify(eCertContextID, bool, const char*, uint32_t&) override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long AddVerificationCert(uint32_t, const uint8_t*) override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }

    long GetCertDER(uint32_t& rnCertLen, uint8_t* pCertDER) const override;
    long GetCertDERAlloc(uint32_t& rnCertLen, uint8_t*& rpCertDER) const override;
    long GetSubjDistNameDER(uint32_t& rnNameLen, uint8_t* pNameDER) const override;
    long GetSubjDistNameDERAlloc(uint32_t& rnNameLen, uint8_t*& rpNameDER) const override;
    long GetIssuerDistNameDER(uint32_t& rnNameLen, uint8_t* pNameDER) const override;
    long GetIssuerDistNameDERAlloc(uint32_t& rnNameLen, uint8_t*& rpNameDER) const override;
    // Fills a new record. A record that cannot be filled whole (an issuer
    // without entries, a serial that does not convert) is a failure; the
    // record is handed out all the same and FreeProperties releases it.
    long GetProperties(CERT_PROPERTIES*& rpCertProps) const override;
    long FreeProperties(CERT_PROPERTIES*& rpCertProps) const override;
    long GetEntry(CERT_ENTRY*& rpCertEntry) const override;
    // The digest of the DER certificate; MD5 is refused in FIPS or strict mode.
    long GetFingerprint(CERT_HASH& rCertHash, eHashAlg hashAlg) const override;
    // Self-signed is CERT_TYPE_ROOT, another CA CERT_TYPE_CA, else CERT_TYPE_ENDENTITY.
    long GetCertType(eCertType& rCertType) const override;
    // RSA: PKCS#1 v1.5 with a SHA-256, SHA-384 or SHA-512 DigestInfo. ECDSA:
    // raw r and s, the digest chosen by the key size.
    long VerifySignature(const uint8_t* pDataBlob, uint32_t uiDataBlobLen, const uint8_t* pSignature,
                         uint32_t uiSignatureLen) const override;
    long VerifyKeyUsage(const char* pKeyUsage) const override;
    long VerifyExtKeyUsage(const char* pExtKeyUsage) const override;
    long VerifyDistName(const char* pDistName) const override;
    // 0 from the NotBefore second up to, not including, the NotAfter second.
    long VerifySignDate(uint64_t uTimestamp) const override;
    long IsFIPSCompliant(uint32_t& ruiConfirmReason) const override;
    long GetEKUFromCert(std::list<std::string>& rltstrExtKeyUsage) const override;
    long GetKUFromCert(unsigned long& rulKeyUsage) const override;
    // RSA: PSS and PKCS#1 lists, TLS 1.3, digests wanted encoded and padded;
    // ECDSA: the ECDSA list and TLS 1.3.
    long GetClientSignCapabilities(std::string& rstrSigalgList, bool& rbTLS13Supported,
                                   eRSADigestFormat& rnRSADigestFormat) const override;
    uint32_t GetStoreType() const override { return m_storeType; }
    long SignHash(const uint8_t*, uint32_t, uint8_t*, uint32_t&, eHashAlg, eRSAPaddingType) override
    {
        return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
    }
    long GetSubjectAltName(CSubjectAltName& rSubjectAltName) const override;
    long GetCNList(std::list<std::string>& rltstrCommonNames) const override;

    // Opens from an OpenSSL certificate (a reference of its own is kept).
    virtual long Open(const X509* x509);
    // pSignature over the SHA-256 digest of the buffer, in the standard
    // signature form of the key's type (PKCS#1 v1.5, DER ECDSA).
    virtual long VerifyBufferSignature(const uint8_t* pBuffer, uint32_t nBufferLen, const uint8_t* pSignature,
                                       uint32_t nSignatureLen);
    // CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED when the subject or a DNS or
    // e-mail alternative name hides a control character or NUL.
    virtual long AnalyzeForSecurityThreat();

    // The alternative names as the properties show them (the one reader).
    long GetAltNameExtensions(CSubjectAltName& rSubjectAltName) const;
    // The key-usage and extended-key-usage policy of a server certificate.
    long VerifyUsagePolicy(eCertContextID certContextID);
    long VerifyKeySize(int iMinKeySize);
    // 0 when one pin equals the upper-case SHA-512 hex of the
    // SubjectPublicKeyInfo (case matters); the hash and the common names are
    // handed back for the caller's log.
    long VerifyCertificatePinPolicy(const std::list<std::string>& rlCertificatePins,
                                    std::string& rtstrSubPubKeyInfoHash, std::string& rtstrCertCN);
    // The held certificate (still owned by this object), or null.
    X509* GetX509Cert() const { return m_pX509; }
    X509* GetX509() const { return m_pX509; }
    long GetKeyInfo(eCertKeyType& rKeyType, uint32_t& ruiKeySize, uint32_t& ruiSignatureSize) const;

    static bool InFipsMode();
    static bool InStrictMode();
    // ORs 0x1100 for a signature digest outside the FIPS list and 0x2100 for
    // an RSA key below 2048 bits into the findings; a null certificate adds
    // 0x100 and gives CERTIFICATE_ERROR_NULL_POINTER.
    static long IsFIPSCompliant(X509* pX509, uint32_t& ruiConfirmReason);

private:
    enum eOSSLDERAllocFN { CERTDERALLOC = 0, SUBJDISTNAMEDERALLOC = 1, ISSUERDISTNAMEDERALLOC = 2, LASTNOALLOC = 3 };

    long callDERFunction(eOSSLDERAllocFN allocFN, uint32_t& rnDERLen, uint8_t* pDER, void* pParam) const;
    long nameDERAlloc(bool bIssuer, uint32_t& rnNameLen, uint8_t*& rpNameDER) const;
    long processCRLDistributionPoint(const X509* pX509, CERT_PROPERTIES* pCertProps) const;
    static bool nullPrefixExists(const ASN1_STRING* pASN1Str);
    long verifySignature_ECDSA(const uint8_t* pDataBlob, uint32_t uiDataBlobLen, const uint8_t* pSignature,
                               uint32_t uiSignatureLen, uint32_t uiKeySize) const;
    long verifySignature_RSA(const uint8_t* pDataBlob, uint32_t uiDataBlobLen, const uint8_t* pSignature,
                             uint32_t uiSignatureLen) const;

    X509* m_pX509 = nullptr;
    uint32_t m_storeType = CERT_STORE_OPENSSL;
};
