#pragma once
// Static helpers over OpenSSL's certificate and key objects: digests by the
// system's hash names, DER forms, the RSA encodings a bare-digest signer
// needs, and ECDSA signature forms. Holds no data.
#include <cstdint>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CertificateTypes.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

typedef struct x509_st X509;
typedef struct evp_md_st EVP_MD;
typedef struct evp_pkey_st EVP_PKEY;

class COpenSSLCertUtils {
public:
    COpenSSLCertUtils() = delete;

    // OpenSSL's digest for the hash, or null for HASH_NONE and invalid values.
    // HASH_SSL_SHAMD5 is the MD5-and-SHA-1 digest (key type does not change it).
    static const EVP_MD* HashEnumToOpenSSLMD(eHashAlg hashAlg, eCertKeyType keyType);
    // The hash whose digest has this many bytes (36 is HASH_SSL_SHAMD5), or
    // HASH_ALG_INVALID.
    static eHashAlg HashEnumFromDigestLength(size_t digestLength);

    // Replaces the digest by the block an RSA key of that size signs raw:
    // DigestInfo and PKCS#1 type-1 padding, or PSS encoding with a salt as
    // long as the digest.
    static long AddRSAPaddingToDigest(std::vector<uint8_t>& rDigest, EVP_PKEY* pKey, eHashAlg hashAlg,
                                      eRSAPaddingType padding);

    // ECDSA signatures: raw is r followed by s, each as long as the group order.
    static long GetECDSASigFromRawSig(const std::vector<uint8_t>& raw, std::vector<uint8_t>& rDER);
    static long GetRawSigFromECDSASig(const std::vector<uint8_t>& der, EVP_PKEY* pKey, std::vector<uint8_t>& rRaw);

    // DER copy of the certificate.
    static long X509ToDER(const X509* pCert, std::vector<uint8_t>& rDER);
    // Digest of the DER certificate as upper-case hexadecimal text.
    static long GetThumbprint(const X509* pCert, eHashAlg hashAlg, std::string& rThumbprint);
    static eCertKeyType GetKeyType(const EVP_PKEY* pKey);
};
