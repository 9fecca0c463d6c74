#pragma once
// The PEM file store of a user (under the home directory) or of the machine
// (under "/opt"): "client/" certificates with their keys in
// "client/private/", "server/" certificates imported one by one, "ca/" trust
// anchors, and "client/chain/" for the CA certificates that came inside an
// imported PKCS#12 (kept to present the client's chain, never trusted).
// Anchors come from the process-wide anchor cache.
#include <list>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Common/Utility/linux/UserFileIdentity.h"
#include "CommonCrypt/Certificates/CCertStore.h"

class CAnchorSet;
typedef struct x509_st X509;
struct stack_st_X509;
class COpenSSLCertificate;

class CFileCertStore : public CCertStore {
public:
    // uiCertStore is CERT_STORE_PEM_USER or CERT_STORE_PEM_MACHINE. A user
    // that cannot be found fails the user store.
    CFileCertStore(long& rStatus, std::string sUserName, uint32_t uiCertStore);
    ~CFileCertStore() override;

    long Enumerate(eCertType certType, std::list<CCertificate*>& rCertList) override;
    using CCertStore::OpenCertificate;
    long OpenCertificate(unsigned int nCertLen, const unsigned char* pCertDER, CCertificate*& rpCert) override;
    long GetCertChain(CCertificate* pFirstCert, std::list<CCertificate*>& rCertList) override;
    long AddVerificationCertificate(unsigned int nCertLen, const unsigned char* pCertDER) override;
    long VerifyServerCertificate(unsigned int nCertLen, const unsigned char* pCertDER, eCertContextID certContextID,
                                 const char* pServerName, unsigned int& ruiConfirmReason,
                                 eCertVerifyRevocationType verifyRevocationType, bool bCheckAll,
                                 const CVerificationRequest* pRequest = nullptr) override;
    long ClearVerificationCertificates() override;
    long ImportPKCS12(unsigned int nImportLen, const unsigned char* pImportDER, const std::string& tstrImportPass,
                      const std::string& tstrStorePass, CCertificate*& rpCert) override;
    long ImportCertificate(const std::vector<unsigned char>& vCertDer, const std::string& tstrStorePass,
                           eCertType certType, CCertificate** ppCert) override;
    bool FindCertInStore(const std::vector<unsigned char>& vCertDer, eCertType certType) override;
    bool ExternalVerificationNeeded() override { return true; }

    const std::string& GetStoreLocation() const { return m_tstrStoreLocation; }
    // The trust anchors of this store, in order: its "ca/", for the user
    // store the machine's "ca/", then the system directory (looked up by
    // subject hash); the machine directories only when owned by the
    // machine's CA owner and writable by nobody else, and of those only the
    // files that meet the same condition.
    std::vector<std::shared_ptr<const CAnchorSet>> GetTrustAnchors() const;
    // Adds the anchors that can take part in a chain from pLeaf through any
    // of pOthers (may be null), issuers of issuers included, each with a
    // reference the caller frees.
    void GetAnchorsForChain(X509* pLeaf, stack_st_X509* pOthers, std::vector<X509*>& rAnchors) const;
    // The CA certificates kept to complete the client's chain (never
    // anchors); each entry carries a reference the caller frees.
    void GetClientChainCerts(std::vector<X509*>& rCerts) const;

private:
    long determineStoreLocation();
    // Writes a certificate of a role (and an end entity's key) where the role
    // keeps its files; a CA certificate that came inside a container goes to
    // pszChainDir instead, where it completes a chain but is never an anchor.
    // On failure nothing it added stays; the paths it added go to pAdded.
    long persistCert(COpenSSLCertificate& rCert, eCertType importCertType, const std::vector<uint8_t>& rvPrivKeyDer,
                     const char* pszChainDir = nullptr, std::vector<std::string>* pAdded = nullptr);
    // Makes the directories down to subdir, each owned by owner: the
    // identity the calling scope works with (UserFileIdentity::Scope::Uid).
    long makePrivateDir(const std::string& subdir, uid_t owner) const;

    bool m_bCheckRevocation = false;
    std::string m_sUserName;
    // The user store's user, who must own its private keys.
    uid_t m_keyOwner = 0;
    // Every file of the user store is touched with this identity (the
    // user's; the process's own for the machine store).
    UserFileIdentity::Identity m_fileIdentity = UserFileIdentity::Own();
    std::string m_tstrStoreLocation;
    std::list<std::vector<uint8_t>> m_verifyCACerts;
};
