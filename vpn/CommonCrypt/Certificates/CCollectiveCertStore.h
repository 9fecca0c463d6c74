#pragma once
// The process-wide certificate store over the PEM stores of the machine and
// of the user: their trust anchors, extra verification (intermediate)
// certificates for the next chain checks, certificate pins for the next
// check, and chain verification for a context (server name, dates, purpose
// and pins for TLS). Reference-counted: AcquireStore creates it or counts one
// more holder; the release that brings the count to zero destroys it.
#include <list>
#include <map>
#include <string>
#include <vector>

#include "CertificateTypes.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Base/CManualLock.h"
#include "CommonCrypt/Certificates/CCertStore.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CERTSTOREErrors.h"

typedef struct x509_st X509;
class CCertificate;
class CFileCertStore;

class CCollectiveCertStore : public CCertStore {
public:
    static long AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& rispCertStore, unsigned int uiCertStores,
                             const std::string& tstrUserName, eCertContextID certContextID);
    static CCollectiveCertStore* acquireInstance();
    void releaseInstance();

    // A self-signed certificate is ignored; any other is used as an
    // intermediate by the following chain checks.
    virtual long AddVerificationCertificate(unsigned int nCertLen, const unsigned char* pCertDER);
    // Verifies the certificate's chain against the trust anchors of the stores
    // allowed for the context. ruiConfirmReason receives the findings a user
    // would have to confirm; the certificate is trusted only when the result
    // is 0 and no finding is set.
    virtual long VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                         eCertContextID certContextID, const char* pServerName,
                                         unsigned int& ruiConfirmReason,
                                         eCertVerifyRevocationType verifyRevocationType, bool bCheckAll);
    // The same for one caller's request: its pins, intermediates and allowed
    // stores serve this call only and meet no other verification. No lock is
    // held while the stores verify (an OCSP wait holds up nobody else).
    virtual long VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER,
                                         eCertContextID certContextID, const char* pServerName,
                                         unsigned int& ruiConfirmReason,
                                         eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                         const CVerificationRequest& rRequest);
    // Imports a PKCS#12 into the open stores of the mask that take imports
    // (here the user PEM store); the certificate stored goes to rpCert.
    virtual long ImportPKCS12(unsigned int nImportLen, const unsigned char* pImportDER,
                              const std::string& tstrImportPass, const std::string& tstrStorePass,
                              CCertificate*& rpCert, unsigned int uiCertStore);
    virtual long ClearVerificationCertificates();
    // Pins (upper-case hexadecimal SHA-512 of a SubjectPublicKeyInfo) that the
    // next TLS verification requires of the server certificate; that
    // verification empties the list.
    virtual long SetCertificatePinList(const std::list<std::string>& rlCertificatePins);
    // The chain the open stores can build for a certificate: the certificate
    // itself, then each issuer found among the trust anchors and verification
    // certificates, up to a self-signed one. Each entry carries its own
    // reference, which the caller frees.
    virtual long GetCertChain(X509* pCert, std::vector<X509*>& rChain);
    // A certificate object for the DER bytes, owned by the caller.
    virtual long OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCertificate);
    // The stores that may vouch for a server (CertStoreType mask); all by default.
    void SetPolicyAllowedCertStores(unsigned int uiStores);

    // The store operations over the open stores (list order; failures of one
    // store are logged and the others still asked).
    using CCertStore::OpenCertificate;
    long Enumerate(eCertType certType, std::list<CCertificate*>& rCertList) override;
    long GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList) override;
    long VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER, eCertContextID certContextID,
                                 const char* pServerName, unsigned int& ruiConfirmReason,
                                 eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                 const CVerificationRequest* pRequest) override;
    // Imports go through the form with a store mask.
    long ImportPKCS12(unsigned int, const unsigned char*, const std::string&, const std::string&,
                      CCertificate*&) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    long ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& tstrStorePass,
                           eCertType storeType, CCertificate** ppCert) override;
    long ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& tstrStorePass,
                           unsigned int uiCertStore, eCertType storeType, CCertificate** ppCert);
    bool FindCertInStore(const std::vector<unsigned char>& vCertDer, eCertType certType) override;
    bool FindCertInStore(const std::vector<unsigned char>& vCertDer, unsigned int uiCertStore, eCertType certType);
    long DeleteCertificate(const std::string& tstrCertToDeleteTp, unsigned int uiCertStore,
                           const std::string& tstrStorePass);
    bool ExternalVerificationNeeded() override;
    long GetSystemCertRevocationFlag(bool& rbCheckRevocation) override;
    // Exclusive use of one open store: the instance lock stays with the
    // calling thread until ReleaseCollectiveLock.
    long GetCertStoreWithCollectiveLock(unsigned int uiCertStore, CCertStore*& rpCertStore);
    long ReleaseCollectiveLock(const CCertStore* pCertStore);

    // The verdict for a set of findings.
    static long GetStatusCodeFromConfirmReasons(unsigned int uiReasons);

protected:
    virtual ~CCollectiveCertStore();

private:
    CCollectiveCertStore();
    CCollectiveCertStore(const CCollectiveCertStore&) = delete;
    CCollectiveCertStore& operator=(const CCollectiveCertStore&) = delete;

    long OpenStores(unsigned int uiCertStores, const std::string& tstrUserName);
    // The trust anchors of the open stores of the mask that can take part in
    // a chain from pCert through any of rOthers, each with a reference.
    void collectTrustAnchors(unsigned int uiStores, X509* pCert, const std::vector<X509*>& rOthers,
                             std::vector<X509*>& rAnchors) const;
    // Opens the NSS store whose opening was put off (m_lock held); the store,
    // or nullptr when it was not put off or cannot open.
    CCertStore* openDeferredNssStore();
    // After an NSS import failed: a database this process made for it, with
    // nothing stored, is removed and the store goes back to unopened (m_lock held).
    void discardNssDatabaseMadeForNothing();
    // A verification ends its use of the stores; the last one out runs a
    // removal that waited for it (m_lock held).
    void endVerificationInFlight();

    static CManualLock sm_instanceLock;
    static CCollectiveCertStore* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;

    CManualLock m_lock;  // guards the fields below
    unsigned int m_uiOpenStores;
    unsigned int m_uiPolicyAllowedCertStores;
    std::string m_tstrUserName;
    std::map<int, unsigned int> m_contextStores;
    std::vector<X509*> m_verificationCerts;
    std::list<std::string> m_lCertificatePins;
    // Owned. A verification calls the stores without the lock (it may wait
    // on a responder), so a store is removed only while no verification is
    // in flight; a removal asked for meanwhile waits for the last of them.
    std::vector<CCertStore*> m_stores;
    unsigned int m_uiVerificationsInFlight = 0;
    bool m_bNssDiscardPending = false;
    CCertStore* m_pCurrLockedStore = nullptr;
    // NSS beside a PEM store is opened only when something needs it: a chain
    // no earlier store vouches for, a database to enumerate, an import.
    bool m_bNssDeferred = false;
    std::string m_tstrNssUserName;
};
