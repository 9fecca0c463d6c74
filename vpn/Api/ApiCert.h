#pragma once
// The certificate service of one connection: the current list of usable
// client certificates (chosen by store group, matching criteria and
// authentication method, best first) and the server-certificate operations
// of the connection manager (fingerprints of a PKCS#7 chain, verification
// with the profile's pins and the local policy's store restriction, import
// of an accepted server certificate and finding it again), deletion of a
// client certificate and the PKCS#7 of its chain.
//
// The lists handed out share ownership of their objects: an object kept from
// an earlier list stays usable after a refresh, and nobody deletes one.
//
//   ApiCert certs;
//   std::list<std::shared_ptr<CertObj>> list = certs.getCertList("User");
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CertificateTypes.h"
#include "PlatformTypes.h"
#include "ProtocolTypes.h"
#include "StatusCode.h"
#include "UserAuthMethod.h"

class CCertHelper;
class CCertificate;
class CCertNameList;
class CertObj;

class ApiCert {
public:
    typedef std::list<std::shared_ptr<CertObj>> CertObjList;

    ApiCert();
    virtual ~ApiCert();
    ApiCert(const ApiCert&) = delete;
    ApiCert& operator=(const ApiCert&) = delete;

    // The client list after a refresh for the store group ("Machine",
    // "User" or "All").
    CertObjList getCertList(const std::string& certStoreType);
    // The same; the issuer text is not used.
    CertObjList getCertList(std::string issuer, const std::string& certStoreType);
    CertObjList getCertList(CERT_ENTRY* certMatch, const std::string& certStoreType, ConnectProtocolType protocol,
                            USER_AUTH_METHOD authMethod);
    // Nobody is asked: GLOBAL_ERROR_NOT_IMPLEMENTED.
    long PromptUserToSelectCert(CertObj*& rpCert);
    BOOL isClientThumbprintValid(std::string clientThumbprint);

    long GetServerCertificate(const std::vector<unsigned char>& vServerCertPKCS7,
                              std::vector<unsigned char>& rvServerCertDER);
    long GetFingerprintPKCS7(const std::vector<unsigned char>& vPKCS7, std::string& rtstrCertFp, eHashAlg hashAlg);
    long GetFingerprint(const std::vector<unsigned char>& vCert, std::string& rtstrCertFp, eHashAlg hashAlg);
    // The verdict on a server chain, with the profile's pins for SSL and
    // IKEv2 and, under RestrictServerCertStore, only machine stores vouching.
    long VerifyServerCertificate(const std::vector<unsigned char>& vPKCS7, eCertContextID certContextID,
                                 const char* pServerName, unsigned int& ruiConfirmReason,
                                 eCertVerifyRevocationType verifyRevocationType, bool bCheckAll);
    long ImportServerCert(const std::vector<unsigned char>& rvCertDER);
    bool FindServerCert(const std::vector<unsigned char>& rvCertDER);
    long DeleteCertificate(const std::string& tstrCertToDeleteTp);
    long GetCertPKCS7(std::string tstrThumbprint, std::vector<unsigned char>& rvCertPKCS7);
    // Takes the objects of a store group out of the caller's list; deletes
    // nothing.
    long RemoveCertOfType(const std::string& rtstrCertStoreType, CertObjList& rlCertList);

    static const uint32_t sm_serverCertImportStoreList[2];

private:
    void getCertList(CERT_ENTRY* certMatch, CCertNameList* pIssuerList, const std::string& certStoreType,
                     ConnectProtocolType protocol, USER_AUTH_METHOD authMethod);
    void OpenCertStore();
    void deleteCertList();
    static std::string getUserName();

    std::unique_ptr<CCertHelper> mp_CertUtils;
    CertObjList mlp_CertList;
    std::list<std::shared_ptr<CCertificate>> mlp_EmbeddedCertList;
    uint32_t m_uiImportServerCertStore;
    uint32_t m_uiServerCertStores;
};
