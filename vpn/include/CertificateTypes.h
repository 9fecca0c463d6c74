#pragma once
// Types shared by certificates, certificate stores and their callers.
#include <cstdint>
#include <list>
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

// Findings of a server-certificate check (CertConfirmReasonMask).
enum : uint32_t {
    CERT_CONFIRM_UNSPECIFIED = 0x1,
    CERT_CONFIRM_NAME_MISMATCH = 0x2,
    CERT_CONFIRM_EXPIRED = 0x4,
    CERT_CONFIRM_NOT_YET_VALID = 0x8,
    CERT_CONFIRM_UNTRUSTED = 0x10,
    CERT_CONFIRM_WRONG_PURPOSE = 0x20,
    CERT_CONFIRM_REVOKED = 0x40,
    CERT_CONFIRM_MALFORMED = 0x80,
    CERT_CONFIRM_NOT_FIPS = 0x100,
    CERT_CONFIRM_INVALID_DATE = 0x200,
    CERT_CONFIRM_DISTRUSTED = 0x400,
    CERT_CONFIRM_NO_REVOCATION_INFO = 0x800,
    CERT_CONFIRM_SIGNATURE_ALGORITHM = 0x1000,
    CERT_CONFIRM_KEY_SIZE = 0x2000,
    CERT_CONFIRM_BAD_SIGNATURE = 0x4000,
    CERT_CONFIRM_INVALID_NAME = 0x8000,
    CERT_CONFIRM_INVALID_POLICY = 0x10000,
    CERT_CONFIRM_PIN_FAILED = 0x20000,
    CERT_CONFIRM_OCSP_UNAVAILABLE = 0x40000,
    CERT_CONFIRM_OCSP_ISSUER_NOT_FOUND = 0x80000,
    CERT_CONFIRM_OCSP_UNTRUSTED = 0x100000,
    CERT_CONFIRM_OCSP_BAD_RESPONDER = 0x200000,
    CERT_CONFIRM_OCSP_BAD_REQUEST = 0x400000,
    CERT_CONFIRM_OCSP_CLIENT_ERROR = 0x800000,
    // Findings a user may accept, and findings nobody may accept.
    CERT_CONFIRM_ASK_USER_MASK = 0xFC083F,
    CERT_CONFIRM_UNRECOVERABLE_MASK = 0x3F5C0,
};

enum eHashAlg {
    HASH_NONE = 0,
    HASH_SSL_SHAMD5 = 1,  // the 36-byte MD5 and SHA-1 concatenation of older TLS
    HASH_MD5 = 2,
    HASH_SHA1 = 3,
    HASH_SHA256 = 4,
    HASH_SHA384 = 5,
    HASH_SHA512 = 6,
    HASH_ALG_INVALID = 7,
};

enum eRSAPaddingType {
    PADDING_RSA_NONE = 0,
    PADDING_RSA_PKCS1 = 1,
    PADDING_RSA_PSS = 2,
};

enum eCertKeyType {
    CERT_KEY_RSA = 0,
    CERT_KEY_ECDSA = 1,
    CERT_KEY_INVALID = 2,
};

// The form in which a certificate's store wants an RSA digest to sign.
enum eRSADigestFormat {
    DIGEST_RSA_INVALID = 0,
    DIGEST_RSA_PLAIN_DIGEST = 1,
    DIGEST_RSA_ENCODED_PADDED = 2,  // already DigestInfo-encoded or PSS-encoded and padded
};

// A digest.
struct CERT_HASH {
    eHashAlg hashAlg = HASH_NONE;
    uint32_t uiHashLen = 0;
    uint8_t hashData[64] = {};
};

// The role of a certificate.
enum eCertType {
    CERT_TYPE_ENDENTITY = 0,
    CERT_TYPE_CA = 1,
    CERT_TYPE_ROOT = 2,  // self-signed
    CERT_TYPE_SERVER = 3,
    CERT_TYPE_INVALID = 4,
};

// Lines of a certificate's detail texts (GetDetailStrings, ToString).
enum : uint32_t {
    CERT_DETAIL_SUBJECT = 0x1,
    CERT_DETAIL_SUBJECT_PARTS = 0x2,
    CERT_DETAIL_ISSUER = 0x4,
    CERT_DETAIL_VALIDITY = 0x8,
    CERT_DETAIL_SERIAL = 0x10,
    CERT_DETAIL_MD5 = 0x20,
    CERT_DETAIL_SHA1 = 0x40,
    CERT_DETAIL_ALT_DNS = 0x80,
    CERT_DETAIL_ALT_IP = 0x100,
    CERT_DETAIL_ALT_EMAIL = 0x200,
    CERT_DETAIL_CDP = 0x400,
    CERT_DETAIL_STORE = 0x800,
};

// A certificate's identity (made by GetEntry), or the criteria a store's
// certificate selection matches against (filled from a profile).
struct CERT_ENTRY {
    uint32_t ulCertStoreType;
    CERT_HASH serialHash;  // SHA-1 of the serial number's content octets
    char szSubjName[520];
    char szCommonName[130];
    char szPath[260];
    char szCertMatchDN[512];
    char szCertMatchKU[512];
    char szCertMatchEKU[512];
    bool bMatchOnlyCertsWithEKU;
    bool bMatchOnlyCertsWithKU;
    void* pvReserved;
};

// One DER object.
struct CERT_ODO {
    uint32_t length = 0;
    uint8_t* data = nullptr;
};

// Parsed fields of a certificate. Made by GetProperties and released by
// FreeProperties of the same certificate; the record owns its signature copy.
struct CERT_PROPERTIES {
    CERT_PROPERTIES() = default;
    ~CERT_PROPERTIES() { delete[] pSignature; }
    CERT_PROPERTIES(const CERT_PROPERTIES&) = delete;
    CERT_PROPERTIES& operator=(const CERT_PROPERTIES&) = delete;

    std::string tstrSubjName;
    std::string tstrSubjCommonName;
    std::string tstrSubjEmail;
    std::string tstrSubjDomain;
    std::string tstrSubjDept;
    std::string tstrSubjCompany;
    std::string tstrSubjState;
    std::string tstrSubjCountry;
    std::string tstrSubjIPAddr;  // the common name when it is a dotted IPv4 address
    std::string tstrIssuerName;
    uint64_t ulValidNotBefore = 0;  // seconds since the Unix epoch
    uint64_t ulValidNotAfter = 0;
    std::string tstrValidNotBefore;
    std::string tstrValidNotAfter;
    std::string tstrSerialNum;
    std::string tstrMD5FingerPrint;  // empty in FIPS or strict mode
    std::string tstrSHA1FingerPrint;
    uint8_t* pSignature = nullptr;
    uint32_t ulKeySize = 0;  // bits
    uint32_t ulKeyUsage = 0;
    eCertType certType = CERT_TYPE_INVALID;
    eCertKeyType keyType = CERT_KEY_INVALID;
    std::list<std::string> tstrAltNameDNS;
    std::list<std::string> tstrAltNameEmail;
    std::list<std::string> tstrAltNameIPAddr;
    std::list<std::string> tstrCRLDistPointList;  // http and ldap URIs only
};
