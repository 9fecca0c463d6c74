#pragma once
// A certificate held in the NSS database. Its NSS form gives it its identity
// in the database, the database's trust settings and its private key (which
// never leaves NSS: SignHash asks NSS to sign); its inner OpenSSL form
// answers every reading operation of the base.
//
// NSS verifies nothing here: Verify walks the issuers through the database,
// takes as trust anchors those the database marks as trusted CAs for the
// context (a valid-CA flag alone does not anchor), and runs the
// file-store verification on the same DER with them.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CNSSCertUtils.h"

struct CNssWalk;

class CNSSCertificate : public CCertificate {
public:
    // An empty certificate of the NSS store (or the given store bit).
    explicit CNSSCertificate(long& rStatus);
    CNSSCertificate(long& rStatus, uint32_t uiCertStore);
    // Holds its own reference to the NSS certificate.
    CNSSCertificate(long& rStatus, CERTCertificate* pCertificate);
    ~CNSSCertificate() override;

    // Opens through NSS: the database entry with its trust settings when the
    // certificate is in the database, a temporary certificate otherwise.
    long Open(uint32_t nCertLen, const uint8_t* pCertDER) override;
    long DeleteFromStore() override;
    // The process-wide database password.
    long SetPassword(const char* pPassword) override;
    long Verify(eCertContextID certContextID, bool bCheckRevocation, const char* pServerIDStr,
                uint32_t& ruiConfirmReason) override;
    long AddVerificationCert(uint32_t, const uint8_t*) override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long GetClientSignCapabilities(std::string& rstrSigalgList, bool& rbTLS13Supported,
                                   eRSADigestFormat& rnRSADigestFormat) const override;
    uint32_t GetStoreType() const override { return m_uiCertStore; }
    // PKCS#1 (DigestInfo, or the MD5+SHA-1 bytes as given), PSS with
    // SHA-256/384/512 and a salt as long as the digest, or raw ECDSA r||s.
    long SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature, uint32_t& rnSignatureLen,
                  eHashAlg hashAlg, eRSAPaddingType nRSAPadding) override;
    long GetSubjectAltName(CSubjectAltName& rSubjectAltName) const override;
    long GetCNList(std::list<std::string>& rltstrCommonNames) const override;

    // Borrowed.
    CERTCertificate* GetCertContext() const { return m_pCertificate; }
    // Verify, with the intermediates the server sent for this one
    // verification (DER); they are gone when it returns.
    long verifyUsingFileStore(eCertContextID certContextID, bool bCheckRevocation, const std::string& tstrServerName,
                              uint32_t& ruiConfirmReason,
                              const std::vector<std::vector<uint8_t>>* pIntermediates = nullptr);
    // FIPS check of every certificate of the chain NSS builds.
    long verifyFIPSPolicy(uint32_t& ruiConfirmReason);
    // The file-store verification of a chain the issuer walk found (its
    // leaf, intermediates and the database's anchors), with the pins given.
    static long VerifyWalk(const CNssWalk& walk, uint32_t uiCertStore, eCertContextID certContextID,
                           bool bCheckRevocation, const std::string& tstrServerName,
                           const std::list<std::string>& pins, uint32_t& ruiConfirmReason);

private:
    void resetCertCtx();
    // Walks the issuers through the database from this certificate (the
    // served intermediates known to NSS meanwhile) and collects the chain.
    long walkIssuers(eCertContextID certContextID, const std::vector<std::vector<uint8_t>>* pIntermediates,
                     std::shared_ptr<CNssWalk>& rWalk);

    uint32_t m_uiCertStore;
    CERTCertificate* m_pCertificate = nullptr;
    CNSSCertUtils m_NSSCertUtils;
};
