#include "Api/CertObj.h"

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertificate.h"

CertObj::CertObj(CCertificate* cert, CertType type, bool acceptedIfServer)
    : me_CertType(type), mb_AcceptServerCert(acceptedIfServer), mop_Certificate(cert)
{
}

CertObj::~CertObj() = default;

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
