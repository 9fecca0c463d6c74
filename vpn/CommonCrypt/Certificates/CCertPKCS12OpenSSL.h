#pragma once
// A PKCS#12 container over OpenSSL. Containers made in the legacy form
// (RC2 or single DES bags) open with the legacy provider, which is loaded
// for them explicitly; containers built here use OpenSSL's defaults (a
// PBES2/AES-256 key bag, a SHA-256 MAC) with triple-DES certificate bags.
//
//   long rc = 0;
//   CCertPKCS12OpenSSL p12(rc, der, "password");
//   if (rc == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD) ... ask again
//   if (rc == 0) rc = p12.StripRoot();
#include "CommonCrypt/Certificates/CCertPKCS12Base.h"

typedef struct PKCS12_st PKCS12;

class CCertPKCS12OpenSSL : public CCertPKCS12Base {
public:
    // Opens a container; the password is kept protected through an
    // IDataCrypt of the factory (by default the process-wide one).
    CCertPKCS12OpenSSL(long& rStatus, const std::vector<unsigned char>& rvPkcs12, const Password& rtstrPKCS12Password,
                       IDataCrypt::PFDataCryptCreate pfDataCryptCreate = GetDataCryptFactory());
    ~CCertPKCS12OpenSSL() override;

    // Releases an object already in rpPKCS12 and makes a new one; on failure
    // rpPKCS12 stays null.
    static long Create(CCertPKCS12Base*& rpPKCS12, const std::vector<unsigned char>& rvPkcs12,
                       const Password& rtstrPKCS12Password);

    long Release() override;
    long GetPKCS12Der(std::vector<unsigned char>& rvPKCS12Der) override;
    long GetPKCS12Cracked(std::vector<unsigned char>& rvLeafCertDer, std::vector<unsigned char>& rvLeafPrivateKeyDer,
                          std::list<std::vector<unsigned char>>& rlvCaCertsDer,
                          std::list<std::vector<unsigned char>>& rlvRootCertsDer) override;
    long OpenPKCS12(const Password& rtstrPKCS12Password, const std::vector<unsigned char>& rvLeafCertDer,
                    const std::vector<unsigned char>& rvLeafPrivateKeyDer,
                    const std::list<std::vector<unsigned char>>& rlvCaCertsDer,
                    const std::list<std::vector<unsigned char>>& rlvRootCertsDer) override;
    long OpenPKCS12(const Password& rtstrPKCS12Password, const std::vector<unsigned char>& rvPkcs12) override;
    long CreateCertificate(CCertificate*& rpCert) const override;
    long ReleaseCertificate(CCertificate*& rpCert) const override;

private:
    PKCS12* m_pPKCS12 = nullptr;
};
