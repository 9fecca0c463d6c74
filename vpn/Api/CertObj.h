#pragma once
// The client library's handle on one certificate of a store. For now it
// wraps a certificate that someone else owns and signs data with its key.
#include <cstdint>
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

    // The signature (PKCS#1 v1.5 for RSA keys) of the data's digest.
    // CERTIFICATE_ERROR_NULL_POINTER without a certificate.
    long HashAndSignData(const std::vector<unsigned char>& vData, std::vector<unsigned char>& rvSignature,
                         eHashAlg hashAlg);

private:
    CertType me_CertType;
    bool mb_AcceptServerCert;
    CCertificate* mop_Certificate;
};
