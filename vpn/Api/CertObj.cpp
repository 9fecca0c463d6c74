#include "Api/CertObj.h"

#include "Common/Logging/CAppLog.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CCollectiveCertStore.h"
#include "CommonCrypt/Certificates/CFileCertStore.h"

CertObj::CertObj(CCertificate* cert, CertType type, bool acceptedIfServer)
    : me_CertType(type), mb_AcceptServerCert(acceptedIfServer), mop_Certificate(cert)
{
}

CertObj::CertObj(std::string thumbprint, CertType type, bool acceptedIfServer)
    : me_CertType(type), mb_AcceptServerCert(acceptedIfServer), mop_Certificate(nullptr), m_bCertReadOnly(false)
{
    if (type != ClientCertificate) {
        return;
    }
    mi_Status = CERTSTORE_ERROR_CERT_NOT_FOUND;
    if (thumbprint.length() != 40 || thumbprint.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        CAPPLOG_RC(DBG_Error, "CertObj::CertObj", mi_Status, "Failed lookup of client certificate.");
        return;
    }
    for (uint32_t store : {static_cast<uint32_t>(CERT_STORE_PEM_USER), static_cast<uint32_t>(CERT_STORE_PEM_MACHINE)}) {
        long status = 0;
        CFileCertStore pem(status, std::string(), store);
        if (status == 0 && pem.OpenCertificate(thumbprint, mop_Certificate, HASH_SHA1) == 0 &&
            mop_Certificate != nullptr) {
            mi_Status = 0;
            return;
        }
    }
    CAPPLOG_RC(DBG_Error, "CertObj::CertObj", mi_Status, "Failed lookup of client certificate.");
}

CertObj::CertObj(unsigned char* pkcs12Cert, unsigned int pkcs12CertLength, std::string& OTP, std::string& storePswd,
                 unsigned int uiCertStoreAllowed)
    : me_CertType(ClientCertificate), mb_AcceptServerCert(false), mop_Certificate(nullptr), m_bCertReadOnly(false)
{
    CInstanceSmartPtr<CCollectiveCertStore> store;
    mi_Status = CCollectiveCertStore::AcquireStore(store, uiCertStoreAllowed, std::string(), CERT_CONTEXT_ANY);
    if (mi_Status != 0) {
        CAPPLOG_ERROR_RC("CCollectiveCertStore::AcquireStore", mi_Status);
        return;
    }
    mi_Status = store->ImportPKCS12(pkcs12CertLength, pkcs12Cert, OTP, storePswd, mop_Certificate, uiCertStoreAllowed);
    if (mi_Status == 0 && mop_Certificate == nullptr) {
        mi_Status = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    if (mi_Status != 0 || (uiCertStoreAllowed & CERT_STORE_PEM_USER) == 0) {
        return;
    }
    // The import hands back the certificate alone; the one the user's store
    // now holds comes with its key, so the object can sign.
    std::string thumbprint;
    long status = mop_Certificate->GetFingerprint(thumbprint, HASH_SHA1);
    CFileCertStore pem(status, std::string(), CERT_STORE_PEM_USER);
    CCertificate* pStored = nullptr;
    if (status == 0 && pem.OpenCertificate(thumbprint, pStored, HASH_SHA1) == 0 && pStored != nullptr) {
        delete mop_Certificate;
        mop_Certificate = pStored;
    }
}

CertObj::~CertObj()
{
    if (!m_bCertReadOnly) {
        delete mop_Certificate;
    }
}

time_t CertObj::getDaysUntilExpired()
{
    if (mop_Certificate == nullptr) {
        return -1;
    }
    CERT_PROPERTIES* pProps = nullptr;
    const long status = mop_Certificate->GetProperties(pProps);
    const uint64_t notAfter = pProps != nullptr ? pProps->ulValidNotAfter : 0;
    mop_Certificate->FreeProperties(pProps);
    if (status != 0) {
        mi_Status = status;
        CAPPLOG_RC(DBG_Warning, "CCertificate::GetProperties", status, nullptr);
        return -1;
    }
    const time_t now = time(nullptr);
    if (now < 0 || static_cast<uint64_t>(now) >= notAfter) {
        return -1;
    }
    return static_cast<time_t>((notAfter - static_cast<uint64_t>(now)) / 86400);
}

long CertObj::HashAndSignData(const std::vector<unsigned char>& vData, std::vector<unsigned char>& rvSignature,
                              eHashAlg hashAlg)
{
    if (mop_Certificate == nullptr) {
        CAPPLOG_ERROR_RC("CertObj::HashAndSignData", CERTIFICATE_ERROR_NULL_POINTER);
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const auto dataLength = static_cast<uint32_t>(vData.size());
    uint32_t length = 0;
    long status =
        mop_Certificate->HashAndSignData(vData.data(), dataLength, nullptr, length, hashAlg, PADDING_RSA_PKCS1);
    if (status != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        if (status == 0) {
            status = CERTIFICATE_ERROR_UNEXPECTED;  // a size query that signs nothing
        }
        CAPPLOG_ERROR_RC("CCertificate::HashAndSignData", status);
        return status;
    }
    rvSignature.assign(length, 0);
    status = mop_Certificate->HashAndSignData(vData.data(), dataLength, rvSignature.data(), length, hashAlg,
                                              PADDING_RSA_PKCS1);
    CAPPLOG_RETURN_IF_FAILED("CCertificate::HashAndSignData", status);
    rvSignature.resize(length);
    return 0;
}

const std::string& CertObj::getCertThumbprint()
{
    if (ms_Thumbprint.empty() && mop_Certificate != nullptr) {
        const long status = mop_Certificate->GetFingerprint(ms_Thumbprint, HASH_SHA1);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CCertificate::GetFingerprint", status);
            ms_Thumbprint.clear();
        }
    }
    return ms_Thumbprint;
}
