#pragma once
// The certificate store over the user's NSS database (store bit 8, "Firefox"):
// lists the user's client certificates, opens certificates and builds their
// chains through NSS, imports certificates and PKCS#12 containers, tells
// whether a certificate is a permanent entry, and verifies server
// certificates through the NSS certificate (file-store verification with the
// database's trust settings).
//
// The first store made in the process opens NSS on its user's database; later
// stores use that database whatever their user. A user without a database
// gets NSS without one: look-ups find nothing and nothing is made until an
// import stores something. Another program's database
// (a browser profile) is read-only: imports into it are refused, so the
// collective store puts them in the user's PEM store.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CCertStore.h"
#include "CommonCrypt/Certificates/CNSSCertUtils.h"

typedef struct SECItemStr SECItem;

class CNSSCertStore : public CCertStore {
public:
    CNSSCertStore(long& rStatus, std::string sUserName);
    ~CNSSCertStore() override;

    // The user certificates (those with a private key), whatever the type.
    long Enumerate(eCertType certType, std::list<CCertificate*>& rCertList) override;
    long OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCert) override;
    long GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList) override;
    long AddVerificationCertificate(unsigned int nCertLen, const unsigned char* pCertDER) override;
    // Revocation is checked when CERT_VERIFY_REVOCATION_TRUE is asked for.
    // With a request, its pins and intermediates serve this one call.
    long VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER, eCertContextID certContextID,
                                 const char* pServerName, unsigned int& ruiConfirmReason,
                                 eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                 const CVerificationRequest* pRequest = nullptr) override;
    long ClearVerificationCertificates() override { return CERTSTORE_ERROR_NOT_IMPLEMENTED; }
    // The client certificate of the container (the first with a private
    // key). A container already in the database gives its certificate again.
    long ImportPKCS12(unsigned int nImportLen, const unsigned char* pImportDER, const std::string& tstrImportPass,
                      const std::string& tstrStorePass, CCertificate*& rpCert) override;
    long ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& tstrStorePass,
                           eCertType certType, CCertificate** ppCert) override;
    bool FindCertInStore(const std::vector<unsigned char>& vCertDer, eCertType certType) override;
    bool ExternalVerificationNeeded() override { return true; }

private:
    // Lets old containers (RC2, RC4, DES) decode; nothing is exported.
    void enableCiphers();
    static SECItem* pkcs12NicknameCollisionCB(SECItem* oldNickname, int* cancel, void* arg);
    long refuseReadOnly() const;
    // Refuses every call once NSS is closed (a reopen for an import that
    // failed): nothing may reach into a shut-down NSS.
    static long refuseClosed();
    // A user without a database gets one when something is first stored.
    long makeDatabase();

    bool m_bCheckRevocation = false;
    CNSSCertUtils m_NSSCertUtils;
    std::string m_sUserName;
    std::list<CCertificate*> m_verifyCACerts;
};
