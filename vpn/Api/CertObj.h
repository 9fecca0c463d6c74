#pragma once
// The client library's handle on one certificate of a store: one that
// someone else owns, one found by its thumbprint or one imported from a
// PKCS#12 bundle (those two it owns). It signs data with the certificate's
// key and tells the days left before expiry.
#include <cstdint>
#include <ctime>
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
    // A client certificate of the user's or the machine's store found by its
    // SHA-1 thumbprint (40 hexadecimal digits); owned. Other types look
    // nothing up. The outcome is getLastStatus().
    CertObj(std::string thumbprint, CertType type, bool acceptedIfServer);
    // Imports the PKCS#12 bytes (opened with OTP) into the allowed stores
    // (CertStoreType mask) that take imports, storePswd protecting the store
    // written to, and owns the certificate stored. A wrong OTP gives
    // CERTSTORE_ERROR_BAD_PKCS12_PASSWORD. The outcome is getLastStatus().
    CertObj(unsigned char* pkcs12Cert, unsigned int pkcs12CertLength, std::string& OTP, std::string& storePswd,
            unsigned int uiCertStoreAllowed);
    long getLastStatus() const { return mi_Status; }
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
    // Whole days left before NotAfter (rounded down), -1 once expired or
    // when the dates cannot be read. Expired is the chain verification's
    // rule: from the NotAfter second on.
    time_t getDaysUntilExpired();

    // The signature (PKCS#1 v1.5 for RSA keys) of the data's digest.
    // CERTIFICATE_ERROR_NULL_POINTER without a certificate.
    long HashAndSignData(const std::vector<unsigned char>& vData, std::vector<unsigned char>& rvSignature,
                         eHashAlg hashAlg);

private:
    CertType me_CertType;
    bool mb_AcceptServerCert;
    CCertificate* mop_Certificate;
    bool m_bCertReadOnly = true;  // false: the object owns mop_Certificate
    long mi_Status = 0;
    std::string ms_Thumbprint;
};
