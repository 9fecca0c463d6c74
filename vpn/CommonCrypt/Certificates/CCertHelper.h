#pragma once
// Facade over the process-wide collective certificate store for the
// certificate object, the certificate API and the TLS code: one acquisition
// of the store for a set of stores and a user; server-certificate
// verification from every shape a server chain arrives in; thumbprints;
// PKCS#7 and DER chains; client-certificate lookup, order and opening;
// imports, deletion and presence tests; CRL distribution points. Holds no
// certificates of its own: everything handed out belongs to the caller.
//
// Pins and intermediates given to a helper serve its next verification only,
// and the allowed-store mask is passed with each verification: nothing of one
// verification stays in the process-wide store for another.
//
// The stores given at construction (those the local policy allows) bound
// every operation of the helper: a caller's store mask only narrows them,
// and a store the process opened for someone else is never read or changed.
//
//   long rc = 0;
//   CCertHelper helper(rc, CERT_STORE_ALL, userName);
//   std::string thumbprint; unsigned int reasons = 0;
//   rc = helper.VerifyServerCertificate(ctx, CERT_CONTEXT_SSL, host, thumbprint, reasons,
//                                       CERT_VERIFY_REVOCATION_SYSTEM, true, 0xFFFFFFFF);
#include <list>
#include <string>
#include <vector>

#include "CertificateTypes.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"

typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct x509_st X509;
struct stack_st_X509;
struct ssl_st;
class CCertificate;
class CCertNameList;
class CCertPKCS7;
class CHostLocator;

typedef std::list<CCertificate*> CERTIFICATE_LIST;

class CCertHelper {
public:
    CCertHelper(long& rStatus, unsigned int uiCertStore, const std::string& tstrUserName);
    ~CCertHelper() = default;
    CCertHelper(const CCertHelper&) = delete;
    CCertHelper& operator=(const CCertHelper&) = delete;

    // Server verification. The result is the collective store's verdict; the
    // findings go to ruiConfirmReason. uiPolicyAllowedCertStores names the
    // stores that may vouch for this one verification (0xFFFFFFFF: any of the
    // helper's stores).
    // The leaf of the store context with the untrusted chain the peer sent;
    // also the leaf's SHA-1 thumbprint.
    long VerifyServerCertificate(const X509_STORE_CTX* pStoreCtx, eCertContextID certContextID,
                                 const char* pServerName, std::string& rtstrRealServerCertTp,
                                 unsigned int& ruiConfirmReason, eCertVerifyRevocationType verifyRevocationType,
                                 bool bCheckAll, unsigned int uiPolicyAllowedCertStores);
    // A DER certs-only PKCS#7 chain, leaf first.
    long VerifyServerCertificate(const std::vector<unsigned char>& vPKCS7, eCertContextID certContextID,
                                 const char* pServerName, unsigned int& ruiConfirmReason,
                                 eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                 unsigned int uiPolicyAllowedCertStores);
    // OpenSSL certificates, leaf first.
    long VerifyServerCertificate(const std::list<const X509*>& lCerts, eCertContextID certContextID,
                                 const char* pServerName, unsigned int& ruiConfirmReason,
                                 eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                 unsigned int uiPolicyAllowedCertStores);
    // An OpenSSL stack, leaf first.
    long VerifyServerCertificate(const stack_st_X509* pCerts, eCertContextID certContextID, const char* pServerName,
                                 unsigned int& ruiConfirmReason, eCertVerifyRevocationType verifyRevocationType,
                                 bool bCheckAll, unsigned int uiPolicyAllowedCertStores);

    // Pins of this helper's next verification (which empties them).
    long SetCertificatePinList(const std::list<std::string>& rlCertificatePins) const;
    // One untrusted intermediate for this helper's next verification.
    long AddVerificationCert(unsigned int nCertLen, const unsigned char* pCertDER);
    // Every untrusted certificate of the context except the leaf.
    long AddVerificationCerts(const X509_STORE_CTX* pStoreCtx);
    bool ExternalVerificationNeeded();
    // A new array holding the certificate's DER form; the caller deletes it.
    static long X509ToDER(X509* pCert, unsigned int& rnCertLen, unsigned char*& rpCertDER);
    static long initStoreCtx(const std::list<const X509*>& lCerts, X509_STORE_CTX* pStoreCtx);
    static long clearStoreCtx(X509_STORE_CTX* pStoreCtx);

    // Thumbprints (the fingerprint text of the algorithm).
    long GetCertThumbprint(std::vector<unsigned char> vCert, std::string& rtstrCertTp, eHashAlg hashAlg);
    long GetCertThumbprintPKCS7(std::vector<unsigned char> vPKCS7, std::string& rtstrCertTp, eHashAlg hashAlg);
    long GetServerCertThumbprint(const X509_STORE_CTX* pStoreCtx, eHashAlg hashAlg, std::string& rtstrServerCertTp);
    long CheckServerCertThumbprint(const X509_STORE_CTX* pStoreCtx, const std::string& tstrServerCertTp,
                                   eHashAlg hashAlg);

    // Chains.
    static long GetCertificateChain(const std::vector<unsigned char>& vPKCS7,
                                    std::list<std::vector<unsigned char>>& rvDERChain);
    static long GetServerCertificate(const std::vector<unsigned char>& vPKCS7, std::vector<unsigned char>& rvDER);
    long GetCertChain(CCertificate* pCert, CERTIFICATE_LIST& rCertChain);
    // The certificate and the issuer chain the stores can build, into an
    // emptied certs-only PKCS#7, the certificate first.
    long GetCertPKCS7(CCertificate* pCert, CCertPKCS7& rPKCS7);
    long GetCertPKCS7(CCertificate* pCert, std::vector<unsigned char>& rvCertPKCS7);
    long GetCertPKCS7(const std::string& tstrCertTp, std::vector<unsigned char>& rvCertPKCS7);
    long GetCertPKCS7(const X509_STORE_CTX* pStoreCtx, std::vector<unsigned char>& rvCertPKCS7);
    long GetCertDERChain(const std::string& tstrCertTp, std::list<std::vector<unsigned char>>& rlCertDER,
                         unsigned int uiCertStore);

    // Client certificates and store changes.
    long GetClientCertificates(CERT_ENTRY* pCertEntry, CCertNameList* pCertNameList, CERTIFICATE_LIST& rCertList,
                               unsigned int uiCertStore);
    long Enumerate(eCertType certType, CERTIFICATE_LIST& rCertList, unsigned int uiCertStore);
    // The client certificate whose SHA-1 thumbprint is exactly this text.
    long OpenClientCertificate(const std::string& tstrCertTp, CCertificate*& rpCert, unsigned int uiCertStore);
    long OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCertificate);
    void FreeCertificates(CERTIFICATE_LIST& rCertList);
    // Best first: ECDSA before RSA, the larger key, then the later expiry;
    // certificates whose properties cannot be read or whose key is neither
    // come last, ordered by thumbprint. Equals keep their order.
    static void SortCertList(CERTIFICATE_LIST& rCertList);
    // The issuer names the server asked for; the list is the caller's even
    // when filling it fails.
    long GetAcceptableIssuerList(const ssl_st* pSSL, CCertNameList*& rpCertNameList);
    long ImportPKCS12(unsigned int nImportLen, const unsigned char* pImportDER, const std::string& tstrImportPass,
                      const std::string& tstrStorePass, CCertificate*& rpCert, unsigned int uiCertStore);
    long ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& tstrStorePass,
                           eCertType certType, unsigned int uiCertStore, CCertificate** ppCert);
    long DeleteCertificate(const std::string& tstrCertToDeleteTp, unsigned int uiCertStore,
                           const std::string& tstrStorePass);
    bool FindCertInStore(const std::vector<unsigned char>& vCertDer, unsigned int uiCertStore, eCertType certType);

    // Revocation support.
    long GetCertCDPsFromChain(const X509_STORE_CTX* pStoreCtx, std::list<CHostLocator>& rlCDPs);
    long GetCertCDPsFromChain(const std::list<const X509*>& lCerts, std::list<CHostLocator>& rlCDPs);
    long stackOfX509ToCertList(stack_st_X509* pCerts, CERTIFICATE_LIST& rCertList);
    long FlushCachedCRLsIfNeeded(const std::list<const X509*>&, const std::string&, unsigned int) { return 0; }
    long flushCachedCRL(const std::string&) { return 0; }

private:
    // One verification of a parsed leaf with the chain it came with; takes
    // this helper's pending pins and intermediates.
    long verifyLeaf(X509* pLeaf, const std::vector<X509*>& intermediates, eCertContextID certContextID,
                    const char* pServerName, unsigned int& ruiConfirmReason,
                    eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                    unsigned int uiPolicyAllowedCertStores, bool bErrorsAsWarnings);
    long openX509(X509* pCert, CCertificate*& rpCert);
    // The caller's stores that this helper may use.
    unsigned int allowedOf(unsigned int uiCallerStores) const { return uiCallerStores & m_uiCertStore; }

    unsigned int m_uiCertStore;
    CInstanceSmartPtr<CCollectiveCertStore> m_ispCollectiveCertStore;
    mutable std::list<std::string> m_lCertificatePins;
    std::vector<std::vector<unsigned char>> m_vVerificationCerts;
};
