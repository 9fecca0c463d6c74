#pragma once
// The client library's handle on one certificate of a store. For now it
// wraps a certificate that someone else owns and signs data with its key.
#include <cstdint>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CertificateTypes.h"
#include "StatusCode.h"

class CCertificate;

class CertObj {
public:
    enum CertType {
        ServerCertificate = 0,
        ClientCertificate = 1,
        PKCS12 = 2,
    };

    // Refers to cert without owning it.
    CertObj(CCertificate* cert, CertType type, bool acceptedIfServer);
    virtual ~CertObj();
    CertObj(const CertObj&) = delete;
    CertObj& operator=(const CertObj&) = delete;

    CCertificate* getClientCertificate() const { return mop_Certificate; }
    CertType getCertType() const { return me_CertType; }
    bool isServerCertAccepted() const { return mb_AcceptServerCert; }

    // The SHA-1 thumbprint in upper-case hexadecimal, computed on the first
    // call and kept; empty without a certificate or when it cannot be had.
    const std::string& getCertThumbprint();
    // Whether the object holds a certificate. The expiry and smart-card PIN
    // rules come with the certificate checks.
    bool isCertificateValid() const { return mop_Certificate != nullptr; }
    // A description for the log; the certificate's fields come with the
    // certificate checks.
    std::string toString() const { return std::string(); }

    // The signature (PKCS#1 v1.5 for RSA keys) of the data's digest.
    // CERTIFICATE_ERROR_NULL_POINTER without a certificate.
    long HashAndSignData(const std::vector<unsigned char>& vData, std::vector<unsigned char>& rvSignature,
                         eHashAlg hashAlg);

private:
    CertType me_CertType;
    bool mb_AcceptServerCert;
    CCertificate* mop_Certificate;
    std::string ms_Thumbprint;
};
