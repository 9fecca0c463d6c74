#pragma once
// The process-wide certificate store over the PEM stores of the machine and
// of the user: their trust anchors, extra verification (intermediate)
// certificates for the next chain checks, certificate pins for the next
// check, and chain verification for a context (server name, dates, purpose
// and pins for TLS). Reference-counted: AcquireStore creates it or counts one
// more holder; the release that brings the count to zero destroys it.
//
// The stores open are those any holder asked for (the code-signing check
// opens the machine PEM store for the whole process). So every operation
// that reads or changes stores takes the mask of the stores its caller may
// use, and touches no other open store: the forms without a mask that the
// store interface declares are not for outside callers.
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
    // The stores that may vouch for a server (CertStoreType mask); all by default.
    void SetPolicyAllowedCertStores(unsigned int uiStores);

    // The store operations over the open stores of uiStores (a CertStoreType
    // mask), in list order; failures of one store are logged and the others
    // still asked. An open store outside the mask is never read or changed.
    // A certificate object for the DER bytes, owned by the caller: from the
    // user PEM store when it is open and in the mask.
    long OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCertificate,
                         unsigned int uiStores);
    long Enumerate(eCertType certType, std::list<CCertificate*>& rCertList, unsigned int uiStores);
    // Client certificates meeting the criteria and/or issued under a name of
    // the list (CCertStore::GetCertificates), chains built in the same stores.
    long GetCertificates(CERT_ENTRY* pCertEntry, CCertNameList* pCertNameList, std::list<CCertificate*>& rCertList,
                         unsigned int uiStores);
    long GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList, unsigned int uiStores);
    long VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER, eCertContextID certContextID,
                                 const char* pServerName, unsigned int& ruiConfirmReason,
                                 eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                 const CVerificationRequest* pRequest) override;
    long ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& tstrStorePass,
                           unsigned int uiCertStore, eCertType storeType, CCertificate** ppCert);
    bool FindCertInStore(const std::vector<unsigned char>& vCertDer, unsigned int uiCertStore, eCertType certType);
    long DeleteCertificate(const std::string& tstrCertToDeleteTp, unsigned int uiCertStore,
                           const std::string& tstrStorePass);
    bool ExternalVerificationNeeded(unsigned int uiStores);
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
    // The store interface's forms without a store mask, and the base class's
    // selections built on them, would answer from every open store, whoever
    // opened it: only reachable through the interface itself, where they
    // behave as the interface says (every open store).
    using CCertStore::GetCertificates;
    using CCertStore::OpenCertificate;
    long OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCertificate) override;
    long Enumerate(eCertType certType, std::list<CCertificate*>& rCertList) override;
    long GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList) override;
    // Imports go through the form with a store mask.
    long ImportPKCS12(unsigned int, const unsigned char*, const std::string&, const std::string&,
                      CCertificate*&) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    long ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& tstrStorePass,
                           eCertType storeType, CCertificate** ppCert) override;
    bool FindCertInStore(const std::vector<unsigned char>& vCertDer, eCertType certType) override;
    bool ExternalVerificationNeeded() override;

    // The collective store through one caller's store mask, for the base
    // class's selections, which enumerate and build chains through the
    // store interface.
    class MaskedView;
    // Every open store, and the NSS store whose opening was put off.
    unsigned int everyStore();

    CCollectiveCertStore();
    CCollectiveCertStore(const CCollectiveCertStore&) = delete;
    CCollectiveCertStore& operator=(const CCollectiveCertStore&) = delete;

    long OpenStores(unsigned int uiCertStores, const std::string& tstrUserName);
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
