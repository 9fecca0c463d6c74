#pragma once
// A PKCS#12 container with its password. The password never stays in memory
// in clear: it is kept protected through an IDataCrypt made by the factory
// given to the constructor (or the process-wide one, SetDataCryptFactory),
// decrypted only for the moment of use and wiped after. Without a factory it
// is kept in a buffer that is wiped when it is released.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "Common/Base/SecureString.h"
#include "IDataCrypt.h"
#include "StatusCode.h"
#include "errors/CERTPKCS12Errors.h"
#include "errors/CERTSTOREErrors.h"

class CCertificate;

class CCertPKCS12Base {
public:
    typedef SecureString<std::string> Password;

    virtual long Release() = 0;
    // The container as DER.
    virtual long GetPKCS12Der(std::vector<unsigned char>& rvPKCS12Der) = 0;
    // The leaf certificate, its private key (i2d_PrivateKey; the caller wipes
    // it, OPENSSL_cleanse) and the other certificates split into CAs and
    // self-signed roots, in container order.
    virtual long GetPKCS12Cracked(std::vector<unsigned char>& rvLeafCertDer, std::vector<unsigned char>& rvLeafPrivateKeyDer,
                                  std::list<std::vector<unsigned char>>& rlvCaCertsDer,
                                  std::list<std::vector<unsigned char>>& rlvRootCertsDer) = 0;
    // Builds a new container from its parts.
    virtual long OpenPKCS12(const Password& rtstrPKCS12Password, const std::vector<unsigned char>& rvLeafCertDer,
                            const std::vector<unsigned char>& rvLeafPrivateKeyDer,
                            const std::list<std::vector<unsigned char>>& rlvCaCertsDer,
                            const std::list<std::vector<unsigned char>>& rlvRootCertsDer) = 0;
    // Opens a container from DER; a password that fails the container's MAC
    // is CERTSTORE_ERROR_BAD_PKCS12_PASSWORD.
    virtual long OpenPKCS12(const Password& rtstrPKCS12Password, const std::vector<unsigned char>& rvPkcs12) = 0;
    virtual long CreateCertificate(CCertificate*& rpCert) const = 0;
    virtual long ReleaseCertificate(CCertificate*& rpCert) const = 0;
    virtual ~CCertPKCS12Base();

    long SetPassword(const Password& rtstrPassword);
    long GetPassword(Password& rtstrPassword);
    void ClearPassword();
    // Rebuilds the container without its self-signed certificates, with the
    // same password.
    long StripRoot();
    long IsRootCert(std::vector<unsigned char> vCertDer, bool& rbIsRootCert);

    // The protection used by containers made without an explicit factory.
    static void SetDataCryptFactory(IDataCrypt::PFDataCryptCreate pfDataCryptCreate);
    static IDataCrypt::PFDataCryptCreate GetDataCryptFactory();

protected:
    CCertPKCS12Base(long& rStatus, IDataCrypt::PFDataCryptCreate pfDataCryptCreate);
    CCertPKCS12Base(const CCertPKCS12Base&) = delete;
    CCertPKCS12Base& operator=(const CCertPKCS12Base&) = delete;

private:
    unsigned char* m_pEncryptedPassword = nullptr;
    uint32_t m_uiEncryptedPasswordLength = 0;
    IDataCrypt* m_pDataCrypt = nullptr;
};
