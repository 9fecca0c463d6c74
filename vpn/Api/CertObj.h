#pragma once
// The client library's handle on one certificate: a client certificate
// chosen for authentication, one found by its thumbprint, one imported from a
// PKCS#12 bundle, or a server certificate. Adds the SHA-1 thumbprint,
// validity as a VPNError, days until expiry, a PIN for smart-card keys, a
// display text, signing with the certificate's key and the description of
// the certificate sent to the agent. Reaches the stores through a helper made
// on first need.
//
// Ownership: an object over someone else's certificate never deletes it; an
// object made from a thumbprint or PKCS#12 bytes owns what it found. An
// object over a shared certificate keeps it alive as long as it lives.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Api/ClientIfcTypes.h"
#include "Common/Base/SecureString.h"
#include "CertificateTypes.h"
#include "StatusCode.h"

class CCertificate;
class CCertHelper;
class CCertificateInfoTlv;

class CertObj {
public:
    enum CertType {
        ServerCertificate = 0,
        ClientCertificate = 1,
        PKCS12 = 2,
    };

    // Refers to cert without owning it.
    CertObj(CCertificate* cert, CertType type, bool acceptedIfServer);
    // Refers to a certificate whose owners share it; this object is one.
    CertObj(std::shared_ptr<CCertificate> cert, CertType type, bool acceptedIfServer);
    // A client certificate looked up by SHA-1 thumbprint in every store; the
    // other kinds look nothing up. Check getLastStatus().
    CertObj(std::string thumbprint, CertType type, bool acceptedIfServer);
    // Imports a PKCS#12 bundle (password OTP) into the allowed stores
    // (storePswd protects the store written to). Check getLastStatus():
    // CERTSTORE_ERROR_BAD_PKCS12_PASSWORD for a wrong bundle password.
    CertObj(unsigned char* pkcs12Cert, unsigned int pkcs12CertLength, std::string& OTP, std::string& storePswd,
            unsigned int uiCertStoreAllowed);
    virtual ~CertObj();

    const std::string& getCertThumbprint();
    CCertificate* getClientCertificate() const { return mop_Certificate; }
    void* getCertificateContext() const { return nullptr; }
    CertType getCertType() const { return me_CertType; }
    void setServerCertAccepted(bool bAccepted) { mb_AcceptServerCert = bAccepted; }
    bool isServerCertAccepted() const { return mb_AcceptServerCert; }
    const std::string& getCertPin() const { return ms_CertPin; }
    STATUSCODE getLastStatus() const { return mi_Status; }
    uint32_t GetStoreType() const;
    long isSmartCardCert(bool& rbFromSmartcard);

    // Validity now: VPNSuccess, or 402 expired, 403 not yet valid, 400 when
    // the dates cannot be read. Expired from the NotAfter second on.
    VPNError getCertificateError();
    VPNError getCertificateError(time_t now);
    // Whole days left, -1 once expired or when the dates cannot be read.
    time_t getDaysUntilExpired();
    time_t getDaysUntilExpired(time_t now);
    // Present and not expired; also clears a PIN cached in the certificate
    // unless the preference ClearSmartcardPin says "false".
    bool isCertificateValid();
    std::string toString();

    bool operator==(const CertObj& rOther) const { return mop_Certificate == rOther.mop_Certificate; }
    bool operator!=(const CertObj& rOther) const { return !(*this == rOther); }

    void setCertPin(std::string pin);
    // The signature (PKCS#1 v1.5 for RSA keys) of the data's digest, made by
    // the key's own signing.
    long HashAndSignData(const std::vector<unsigned char>& vData, std::vector<unsigned char>& rvSignature,
                         eHashAlg hashAlg);
    long GetCertificateInfo(CCertificateInfoTlv& rCertificateInfo, bool bGetPKCS7);
    long GetCertificateInfo(CCertificateInfoTlv& rCertificateInfo, const std::string& tstrCertStoreId,
                            const std::string& tstrHashAlg, const std::string& tstrMsgSignature, bool bGetPKCS7);

private:
    CertObj() = delete;
    CertObj(const CertObj&) = delete;
    CertObj& operator=(const CertObj&) = delete;

    CCertHelper* getCertHelperInstance();
    std::string getStoreText();

    std::unique_ptr<CCertHelper> mop_CertHelper;
    CertType me_CertType;
    bool mb_AcceptServerCert;
    SecureString<std::string> ms_CertPin;
    // Every certificate in use; the store look-ups fill it through an
    // out-parameter. One handed in (read-only) stays the caller's; one this
    // object opened or imported is held by m_ownedCertificate.
    CCertificate* mop_Certificate;
    std::unique_ptr<CCertificate> m_ownedCertificate;
    bool m_bCertReadOnly;
    SecureString<std::string> ms_Thumbprint;
    STATUSCODE mi_Status;
    std::shared_ptr<CCertificate> m_spSharedCertificate;  // keeps a shared certificate alive
};
