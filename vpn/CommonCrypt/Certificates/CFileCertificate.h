#pragma once
// A certificate of a PEM file store. Its private key stays in the store's
// "client/private/" directory, named by the certificate's lower-case SHA-1
// thumbprint with ".key"; SignHash reads it for each signature (unlocking it
// with the password set) and releases it before returning, so nobody else
// ever holds it.
#include <string>

#include "Common/Base/SecureString.h"
#include "CommonCrypt/Certificates/CCertificate.h"

class CFileCertificate : public CCertificate {
public:
    // tstrStoreRoot is the store's directory, ending in "/"; uiStoreType is
    // CERT_STORE_PEM_USER or CERT_STORE_PEM_MACHINE.
    CFileCertificate(long& rStatus, const std::string& tstrStoreRoot, uint32_t uiStoreType);
    ~CFileCertificate() override;

    long Open(uint32_t nCertLen, const uint8_t* pCertDER) override;
    long DeleteFromStore() override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long SetPassword(const char* pPassword) override;
    long Verify(eCertContextID, bool, const char*, uint32_t&) override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long AddVerificationCert(uint32_t, const uint8_t*) override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long GetSubjectAltName(CSubjectAltName& rSubjectAltName) const override;
    long GetCNList(std::list<std::string>& rltstrCommonNames) const override;
    uint32_t GetStoreType() const override { return m_uiStoreType; }
    long SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature, uint32_t& rnSignatureLen,
                  eHashAlg hashAlg, eRSAPaddingType nRSAPadding) override;

    // Where the private key of this certificate is kept.
    std::string GetPrivateKeyPath() const;

private:
    std::string m_tstrStoreRoot;
    uint32_t m_uiStoreType;
    SecureString<std::string> m_password;
};
