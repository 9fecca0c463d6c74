#pragma once
// A certificate for tests whose private key the test makes (RSA, 2048 bits,
// fresh for each object): it signs for real, can act as a key whose PIN is
// wrong or whose store fails, and checks its own signatures.
#include <cstdint>
#include <vector>

#include "CommonCrypt/Certificates/CCertificate.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace testsupport {

class RsaTestCertificate : public CCertificate {
public:
    RsaTestCertificate();
    ~RsaTestCertificate() override;
    RsaTestCertificate(const RsaTestCertificate&) = delete;
    RsaTestCertificate& operator=(const RsaTestCertificate&) = delete;

    long Open(uint32_t, const uint8_t*) override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long DeleteFromStore() override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long SetPassword(const char*) override { return 0; }
    long Verify(eCertContextID, bool, const char*, uint32_t&) override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long AddVerificationCert(uint32_t, const uint8_t*) override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long GetSubjectAltName(CSubjectAltName&) const override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    long GetCNList(std::list<std::string>&) const override { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
    uint32_t GetStoreType() const override { return 0; }
    // Signs a digest with PKCS#1 v1.5 padding; the base class's
    // HashAndSignData digests the data first.
    long SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature, uint32_t& rnSignatureLen,
                  eHashAlg hashAlg, eRSAPaddingType nRSAPadding) override;

    // Whether signature is this key's PKCS#1 v1.5 signature of data.
    bool verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature, eHashAlg hashAlg) const;

    // Every signing call answers this status instead (0: sign for real).
    long failWith = 0;
    int signCalls = 0;

private:
    EVP_PKEY* m_key;
};

}  // namespace testsupport
