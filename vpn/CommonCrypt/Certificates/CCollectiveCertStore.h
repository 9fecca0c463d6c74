#pragma once
// The process-wide certificate store as the file-signature check needs it:
// the machine's PEM trust anchors, extra verification (intermediate)
// certificates for the next chain checks, and chain verification for a
// context. Reference-counted: AcquireStore creates it or counts one more
// holder; the release that brings the count to zero destroys it.
#include <map>
#include <string>
#include <vector>

#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Base/CManualLock.h"
#include "CommonCrypt/Certificates/CertificateTypes.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CERTSTOREErrors.h"

typedef struct x509_st X509;

class CCollectiveCertStore {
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
    virtual long ClearVerificationCertificates();

protected:
    virtual ~CCollectiveCertStore();

private:
    CCollectiveCertStore();
    CCollectiveCertStore(const CCollectiveCertStore&) = delete;
    CCollectiveCertStore& operator=(const CCollectiveCertStore&) = delete;

    long OpenStores(unsigned int uiCertStores, const std::string& tstrUserName);
    // The trust anchors of the open stores allowed for the context.
    void collectTrustAnchors(unsigned int uiStores, std::vector<X509*>& rAnchors) const;

    static CManualLock sm_instanceLock;
    static CCollectiveCertStore* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;

    CManualLock m_lock;  // guards the fields below
    unsigned int m_uiOpenStores;
    std::map<int, unsigned int> m_contextStores;
    std::vector<X509*> m_verificationCerts;
};
