#pragma once
// The abstract certificate store. Besides the operations each store
// implements, the base selects client certificates by matching criteria and
// acceptable issuers, opens certificates by digest, thumbprint or criteria,
// and holds the class-wide translations between status codes and the
// findings of a server-certificate check (CertConfirmReasonMask) with the
// findings' texts.
//
// Certificates handed out, singly or in a list, belong to the caller; lists
// are released with FreeCertList.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "CertificateTypes.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CERTSTOREErrors.h"
#include "errors/OCSPCLIENTErrors.h"

class CCertificate;
class CCertNameList;
struct x509_st;

// What one server verification brings with it: the pins the server must
// match, the intermediates it sent and the stores local policy allows. It
// travels with the call, so verifications on different threads never see
// each other's pins, intermediates or stores.
struct CVerificationRequest {
    std::list<std::string> pins;                      // empty: no pinning
    std::vector<std::vector<uint8_t>> intermediates;  // DER, in the order sent
    uint32_t uiAllowedStores = 0xFFFFFFFF;            // CertStoreType mask
    // The certificates already parsed (borrowed for the call), so that nobody
    // decodes them again: with a leaf here, these intermediates are used and
    // the DER ones above are not. Optional.
    x509_st* pLeaf = nullptr;
    std::vector<x509_st*> intermediateCerts;
    // The server name the leaf was already found to carry, by the same check
    // a store would make: a store asked about exactly this name does not make
    // it again. Empty: not checked, or the check failed.
    std::string verifiedServerName;

    // The DER of intermediateCerts, in their order, encoded on first use and
    // kept for the rest of the call: the stores that key a cache on the
    // chain's bytes share one encoding. A certificate that cannot be encoded
    // is left out.
    const std::vector<std::vector<uint8_t>>& IntermediateCertsDer() const;

private:
    mutable std::vector<std::vector<uint8_t>> m_intermediateCertsDer;
    mutable bool m_bIntermediateCertsEncoded = false;
};

class CCertStore {
public:
    virtual ~CCertStore();

    virtual long Enumerate(eCertType certType, std::list<CCertificate*>& rCertList) = 0;
    virtual long OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCert) = 0;
    virtual long GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList) = 0;
    virtual long AddVerificationCertificate(unsigned int nCertLen, const unsigned char* pCertDER) = 0;
    // Findings as CertConfirmReasonMask bits, verdict as status. With a
    // request, its pins and intermediates are used instead of the store's own.
    virtual long VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                         eCertContextID certContextID, const char* pServerName,
                                         unsigned int& ruiConfirmReason,
                                         eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                         const CVerificationRequest* pRequest = nullptr) = 0;
    virtual long ClearVerificationCertificates() = 0;
    virtual long ImportPKCS12(unsigned int nImportLen, const unsigned char* pImportDER,
                              const std::string& tstrImportPass, const std::string& tstrStorePass,
                              CCertificate*& rpCert) = 0;
    virtual long ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& tstrStorePass,
                                   eCertType storeType, CCertificate** ppCert) = 0;
    virtual bool FindCertInStore(const std::vector<unsigned char>& vCertDer, eCertType certType) = 0;
    virtual bool ExternalVerificationNeeded() = 0;
    virtual long GetSystemCertRevocationFlag(bool& rbCheckRevocation);

    // Client certificates meeting the criteria and/or issued under a name of
    // the list: full matches first (latest enumerated first), then those
    // lacking a key-usage or extended-key-usage extension, in enumeration order.
    long GetCertificates(CERT_ENTRY* pCertEntry, CCertNameList* pCertNameList, std::list<CCertificate*>& rCertList);
    long OpenCertificate(CERT_HASH* pCertHash, CCertificate*& rpCert);
    long OpenCertificate(std::string tstrCertTp, CCertificate*& rpCert, eHashAlg hashAlg);
    long OpenCertificate(CERT_ENTRY* pCertEntry, CCertificate*& rpCert);
    void SetCertificatePinList(const std::list<std::string>& rlCertificatePins);
    unsigned int FreeCertList(std::list<CCertificate*>& rCertList) const;
    // 0 when some certificate of the subject's chain was issued under a name of the list.
    long certFromIssuerList(CCertificate* pSubjCert, CCertNameList* pCANameList);

    static bool compareCertEntry(const CERT_ENTRY& rEntry1, const CERT_ENTRY& rEntry2);
    static bool compareCertHash(const CERT_HASH& rHash1, const CERT_HASH& rHash2);

    static long GetCertificateStatusCode(long lOcspStatus);
    static unsigned int GetConfirmReasonFromStatusCode(long lStatus);
    static long GetStatusCodeFromConfirmReasons(unsigned int uiConfirmReasons);
    static const std::map<unsigned int, std::string>& createCertErrorStringMap();
    // The texts of the set bits from bit 0 upward; bits without a text are
    // passed over with a warning, so a later finding is never hidden.
    static std::list<std::string> GetConfirmReasonStrings(unsigned int uiConfirmReasons, bool bTranslate);
    static std::list<std::string> GetFIPSReasonStrings(unsigned int uiConfirmReasons);
    static void LogConfirmReasonStrings(unsigned int uiConfirmReasons, bool bTranslate);
    // The statuses after which later checks still run and the collective
    // store asks its next store.
    static bool IsRecoverableStatus(long lStatus);

    uint32_t GetStoreBits() const { return m_uiCertStore; }

protected:
    explicit CCertStore(uint32_t uiCertStore) : m_uiCertStore(uiCertStore) {}
    CCertStore(const CCertStore&) = delete;
    CCertStore& operator=(const CCertStore&) = delete;

    uint32_t m_uiCertStore;
    std::list<std::string> m_lCertificatePins;
};
