#pragma once
// Types shared by certificates, certificate stores and their callers.
#include <cstdint>
#include <string>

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

// Certificate-store bits (CertStoreType).
enum : uint32_t {
    CERT_STORE_OPENSSL = 0x10,
    CERT_STORE_PEM_USER = 0x400,
    CERT_STORE_PEM_MACHINE = 0x800,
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

// Digest of a signature made with a certificate's key.
enum eHashAlg {
    HASH_NONE = 0,
    HASH_SSL_SHAMD5 = 1,
    HASH_MD5 = 2,
    HASH_SHA1 = 3,
    HASH_SHA256 = 4,
    HASH_SHA384 = 5,
    HASH_SHA512 = 6,
    HASH_ALG_INVALID = 7,
};

// Padding of an RSA signature.
enum eRSAPaddingType {
    PADDING_RSA_NONE = 0,
    PADDING_RSA_PKCS1 = 1,
    PADDING_RSA_PSS = 2,
};
