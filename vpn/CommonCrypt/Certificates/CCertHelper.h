#pragma once
// Facade over the process-wide collective certificate store for the
// certificate API and the TLS code: one acquisition of the store for a set of
// stores and a user, server-certificate verification from a TLS handshake's
// store context, pins for the next verification, DER copies and certificate
// objects. Holds no certificates of its own.
//
//   long rc = 0;
//   CCertHelper helper(rc, CERT_STORE_ALL, userName);
//   std::string thumbprint; unsigned int reasons = 0;
//   rc = helper.VerifyServerCertificate(ctx, CERT_CONTEXT_SSL, host, thumbprint, reasons,
//                                       CERT_VERIFY_REVOCATION_SYSTEM, true, 0xFFFFFFFF);
#include <list>
#include <string>

#include "Common/Base/CInstanceSmartPtr.h"
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"
#include "CommonCrypt/Certificates/CertificateTypes.h"

typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct x509_st X509;
class CCertificate;
class CCertPKCS7;

class CCertHelper {
public:
    CCertHelper(long& rStatus, unsigned int uiCertStore, const std::string& tstrUserName);
    ~CCertHelper() = default;
    CCertHelper(const CCertHelper&) = delete;
    CCertHelper& operator=(const CCertHelper&) = delete;

    // Verifies the leaf of the store context (with the untrusted chain the
    // peer sent) for the context and server name. Fills the leaf's SHA-1
    // thumbprint and the findings; 0 means trusted, else a CERTIFICATE_ERRORS
    // verdict. 0xFFFFFFFF as uiPolicyAllowedCertStores keeps the store's
    // setting.
    long VerifyServerCertificate(const X509_STORE_CTX* pStoreCtx, eCertContextID certContextID,
                                 const char* pServerName, std::string& rtstrRealServerCertTp,
                                 unsigned int& ruiConfirmReason, eCertVerifyRevocationType verifyRevocationType,
                                 bool bCheckAll, unsigned int uiPolicyAllowedCertStores);
    // Pins of this helper's next verification.
    long SetCertificatePinList(const std::list<std::string>& rlCertificatePins);
    long OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCertificate);
    // The certificate and the issuer chain the stores can build, into an
    // empty certs-only PKCS#7, the certificate first.
    long GetCertPKCS7(CCertificate* pCert, CCertPKCS7& rPKCS7);
    // A new array holding the certificate's DER form; the caller deletes it.
    static long X509ToDER(X509* pCert, unsigned int& rnCertLen, unsigned char*& rpCertDER);

private:
    unsigned int m_uiCertStore;
    CInstanceSmartPtr<CCollectiveCertStore> m_ispCollectiveCertStore;
    std::list<std::string> m_lCertificatePins;
};
