#pragma once
// One certificate of a store, with the operations on its private key that
// stay inside the store. For now only the signing its callers use.
#include <cstdint>

#include "CommonCrypt/Certificates/CertificateTypes.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

class CCertificate {
public:
    virtual ~CCertificate() = default;

    // Digests the data and signs the digest with the certificate's private
    // key. On entry ruiSignatureLen is the buffer's size; with no buffer or a
    // short one the result is CERTIFICATE_ERROR_INSUFFICIENT_BUFFER and
    // ruiSignatureLen the size needed; on success it is the length written.
    // A wrong PIN or password gives CERTIFICATE_ERROR_BAD_PASSWORD.
    virtual long HashAndSignData(const uint8_t* pData, uint32_t uiDataLen, uint8_t* pSignature,
                                 uint32_t& ruiSignatureLen, eHashAlg hashAlg, eRSAPaddingType nRSAPadding) = 0;
};
