#pragma once
// Whether a certificate's key-usage bits satisfy a requirement written as
// comma-separated digits: 1 to 8 stand for the bits 0x01 to 0x80 (digit d
// for 1 << (d - 1)), 0 for decipherOnly (0x8000).
//
//   long rc = CVerifyKeyUsage::Verify("8,6", 0xA0);  // digitalSignature and keyEncipherment
#include <string>

#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

class CVerifyKeyUsage {
public:
    CVerifyKeyUsage() = delete;

    // 0 when every required bit is set; CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND
    // for a certificate value of 0; CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED
    // for a missing bit or a requirement that is not such a list.
    static long Verify(std::string tstrKeyUsage, unsigned long ulCertKeyUsage);
    static long parseKU(std::string tstrKeyUsage, unsigned long& rulKeyUsage);
};
