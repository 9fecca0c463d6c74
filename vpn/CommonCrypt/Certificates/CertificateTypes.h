#pragma once
// Types shared by certificates, certificate stores and their callers.
#include <cstdint>
#include <string>

#include "CertStoreTypes.h"

// The purpose a certificate is verified for.
enum eCertContextID {
    CERT_CONTEXT_ANY = 0,
    CERT_CONTEXT_SSL = 1,
    CERT_CONTEXT_IKEv2 = 2,
    CERT_CONTEXT_CODESIGN = 3,
};

enum eCertVerifyRevocationType {
    CERT_VERIFY_REVOCATION_FALSE = 0,
    CERT_VERIFY_REVOCATION_TRUE = 1,
    CERT_VERIFY_REVOCATION_SYSTEM = 2,
};

// Findings of a certificate check that a user would have to confirm
// (CertConfirmReasonMask).
enum : uint32_t {
    CERT_CONFIRM_UNSPECIFIED = 0x1,
    CERT_CONFIRM_NAME_MISMATCH = 0x2,
    CERT_CONFIRM_EXPIRED = 0x4,
    CERT_CONFIRM_NOT_YET_VALID = 0x8,
    CERT_CONFIRM_UNTRUSTED = 0x10,
    CERT_CONFIRM_WRONG_PURPOSE = 0x20,
    CERT_CONFIRM_REVOKED = 0x40,
};

// Parsed fields of a certificate.
struct CERT_PROPERTIES {
    std::string tstrSubjCommonName;
    uint64_t ulValidNotBefore = 0;  // seconds since the Unix epoch
    uint64_t ulValidNotAfter = 0;
};
