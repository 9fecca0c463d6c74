#pragma once
// A certificate of a PEM file store, with the path of its private-key file
// when it is a client certificate. SignHash reads the key for each signature
// (unlocking it with the password set), checks that it belongs to the
// certificate and releases it before returning, so nobody else ever holds it.
// The key file and its directory are read only when neither is a link, both
// belong to the key's owner (the machine store's owner for the machine
// store, else the store's user) and nobody else may write them.
// Verify checks the certificate's chain against the trust anchors and
// intermediates it was given for that one verification.
#include <list>
#include <string>
#include <sys/types.h>

#include "Common/Base/SecureString.h"
#include "CommonCrypt/Certificates/CCertificate.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_store_ctx_st X509_STORE_CTX;
struct stack_st_X509;

class CFileCertificate : public CCertificate {
public:
    // An empty certificate of the store, filled by Open.
    CFileCertificate(long& rStatus, uint32_t uiCertStore);
    // A copy of the certificate; the key file, when given, holds its key.
    CFileCertificate(long& rStatus, uint32_t uiCertStore, X509* pX509);
    CFileCertificate(long& rStatus, uint32_t uiCertStore, X509* pX509, std::string tstrCertFile,
                     std::string tstrPrivKeyFile);
    // A certificate of the store rooted at tstrStoreRoot (ending in "/"),
    // whose key, once opened, is "client/private/" + lower-case SHA-1 + ".key".
    CFileCertificate(long& rStatus, const std::string& tstrStoreRoot, uint32_t uiCertStore);
    ~CFileCertificate() override;

    long Open(uint32_t nCertLen, const uint8_t* pCertDER) override;
    // A file certificate cannot delete itself; its store does.
    long DeleteFromStore() override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long SetPassword(const char* pPassword) override;
    // Chain check against the anchors of SetTrusted and the intermediates of
    // AddVerificationCert; findings are ORed into ruiConfirmReason. The
    // anchors serve this one call.
    long Verify(eCertContextID certContextID, bool bCheckRevocation, const char* pServerIDStr,
                uint32_t& ruiConfirmReason) override;
    long AddVerificationCert(uint32_t nCertLen, const uint8_t* pCertDER) override;
    // The same for a parsed certificate (a reference is kept).
    long AddVerificationCert(X509* pX509);
    // Opens from a parsed certificate (a reference is kept).
    long Open(X509* pX509);
    long GetProperties(CERT_PROPERTIES*& rpCertProps) const override;
    long GetCertType(eCertType& reCertType) const override;
    long GetSubjectAltName(CSubjectAltName& rSubjectAltName) const override;
    long GetCNList(std::list<std::string>& rltstrCommonNames) const override;
    uint32_t GetStoreType() const override { return m_uiCertStore; }
    long SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature, uint32_t& rnSignatureLen,
                  eHashAlg hashAlg, eRSAPaddingType nRSAPadding) override;
    // Digests and signs in one step with the key file's key: PKCS#1 v1.5 for
    // RSA whatever padding is named, r then s for EC. A failure after the key
    // was read is a provider error (the TLS signer then signs the digest).
    long HashAndSignData(const uint8_t* pData, uint32_t uiDataLen, uint8_t* pSignature,
                         uint32_t& ruiSignatureLen, eHashAlg hashAlg, eRSAPaddingType nRSAPadding) override;

    // Shares the anchors (one reference each); a null stack is refused.
    long SetTrusted(stack_st_X509* pTrusted);
    // The certificate itself is one of the anchors (same SHA-1).
    bool isTrusted() const;
    // The inner certificate (owned by this object), or null.
    X509* GetX509Cert() const;
    // The intermediates given for the next Verify (owned by this object), or null.
    stack_st_X509* GetVerificationCerts() const { return m_pVerifyCerts; }
    // Where the private key of this certificate is kept; empty without one.
    std::string GetPrivateKeyPath() const;
    // Who must own the key file and its directory (see the header comment).
    void SetKeyOwner(uid_t owner)
    {
        m_keyOwner = owner;
        m_bKeyOwnerSet = true;
    }
    // The next Verify's server name was already found in this certificate,
    // so that Verify does not read the names again. Serves that one call.
    void SetServerNameVerified(bool bVerified) { m_bServerNameVerified = bVerified; }
    // The verified chain of the last successful Verify, leaf first (a new
    // stack with a reference per entry, or null).
    stack_st_X509* GetVerifiedChain() const;

    // A new key (caller frees) from the key file; BAD_PASSWORD when the file
    // is encrypted and the password does not open it, PRIVKEY_VERIFY_FAILED
    // when it is another certificate's key.
    long getPrivateKey(EVP_PKEY*& rpKey) const;

private:
    // The key's type and the size of the signatures this object writes,
    // from the certificate's public key; a caller's buffer smaller than that
    // gets the size it needs in rnRoom instead.
    long signatureSize(eCertKeyType& rType, uint32_t& rNeeded, uint32_t& rnRoom) const;
    // The server-name check of a verified chain: 0, or the matcher's status.
    long verifyServerName(const std::string& rtstrServerIDStr) const;
    long verifyCertificatePinPolicy(stack_st_X509* pCertChain) const;
    long verifyFIPSPolicy(uint32_t& ruiConfirmReason) const;
    static int verify_callback(int ok, X509_STORE_CTX* pCtx);
    static uid_t defaultKeyOwner(uint32_t uiCertStore);

    uint32_t m_uiCertStore;
    // Until set, the default owner, asked for when a key is read: most
    // certificates of a store are only verified and never need it.
    uid_t m_keyOwner = 0;
    bool m_bKeyOwnerSet = false;
    bool m_bServerNameVerified = false;
    std::string m_tstrStoreRoot;
    stack_st_X509* m_pVerifyCerts = nullptr;
    stack_st_X509* m_pTrusted = nullptr;
    stack_st_X509* m_pVerifiedChain = nullptr;
    std::string m_tstrPrivateKeyFile;
    SecureString<std::string> m_password;
    std::string m_tstrCertFile;
};
