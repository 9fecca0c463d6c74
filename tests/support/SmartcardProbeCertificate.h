#pragma once
// An OpenSSL certificate for signing paths: it answers every signing with
// the same stand-in signature (no private key needed) and records each
// question whether it lives on a smart card, answering it with a status the
// test chooses.
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "errors/CERTIFICATEErrors.h"

class SmartcardProbeCertificate : public COpenSSLCertificate {
public:
    static constexpr uint8_t kSignature[] = {0x51, 0x75, 0x69, 0x6c};

    SmartcardProbeCertificate(X509* pX509, long& rStatus) : COpenSSLCertificate(pX509, rStatus) {}

    long HashAndSignData(const uint8_t*, uint32_t, uint8_t* pSignature, uint32_t& ruiSignatureLen, eHashAlg,
                         eRSAPaddingType) override
    {
        if (pSignature == nullptr || ruiSignatureLen < sizeof kSignature) {
            ruiSignatureLen = sizeof kSignature;
            return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
        }
        std::memcpy(pSignature, kSignature, sizeof kSignature);
        ruiSignatureLen = sizeof kSignature;
        return 0;
    }
    long DetermineFromSmartcard() override
    {
        ++smartcardChecks;
        return smartcardStatus;
    }

    long smartcardStatus = 0;
    // Asked on the manager's thread, read by the test's.
    std::atomic<int> smartcardChecks{0};
};
