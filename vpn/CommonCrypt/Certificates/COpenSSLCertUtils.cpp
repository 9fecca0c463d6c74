// The RSA padding helpers exist only in the RSA interface that OpenSSL 3
// marks deprecated; EVP has no call that pads without signing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CBinHex.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"

const EVP_MD* COpenSSLCertUtils::HashEnumToOpenSSLMD(eHashAlg hashAlg, eCertKeyType /*keyType*/)
{
    switch (hashAlg) {
    case HASH_SSL_SHAMD5:
        return EVP_md5_sha1();
    case HASH_MD5:
        return EVP_md5();
    case HASH_SHA1:
        return EVP_sha1();
    case HASH_SHA256:
        return EVP_sha256();
    case HASH_SHA384:
        return EVP_sha384();
    case HASH_SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

eHashAlg COpenSSLCertUtils::HashEnumFromDigestLength(size_t digestLength)
{
    switch (digestLength) {
    case 16:
        return HASH_MD5;
    case 20:
        return HASH_SHA1;
    case 32:
        return HASH_SHA256;
    case 36:
        return HASH_SSL_SHAMD5;
    case 48:
        return HASH_SHA384;
    case 64:
        return HASH_SHA512;
    default:
        return HASH_ALG_INVALID;
    }
}

eCertKeyType COpenSSLCertUtils::GetKeyType(const EVP_PKEY* pKey)
{
    if (pKey == nullptr) {
        return CERT_KEY_INVALID;
    }
    switch (EVP_PKEY_get_base_id(pKey)) {
    case EVP_PKEY_RSA:
        return CERT_KEY_RSA;
    case EVP_PKEY_EC:
        return CERT_KEY_ECDSA;
    default:
        return CERT_KEY_INVALID;
    }
}

long COpenSSLCertUtils::AddRSAPaddingToDigest(std::vector<uint8_t>& rDigest, EVP_PKEY* pKey, eHashAlg hashAlg,
                                              eRSAPaddingType padding)
{
    const EVP_MD* pMD = HashEnumToOpenSSLMD(hashAlg, CERT_KEY_RSA);
    if (pKey == nullptr || pMD == nullptr || GetKeyType(pKey) != CERT_KEY_RSA ||
        rDigest.size() != static_cast<size_t>(EVP_MD_get_size(pMD))) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::AddRSAPaddingToDigest", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const RSA* pRSA = EVP_PKEY_get0_RSA(pKey);
    const int keySize = EVP_PKEY_get_size(pKey);
    if (pRSA == nullptr || keySize <= 0) {
        CAPPLOG_ERROR_RC("EVP_PKEY_get0_RSA", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::vector<uint8_t> block(static_cast<size_t>(keySize));
    int ok = 0;
    if (padding == PADDING_RSA_PSS) {
        ok = RSA_padding_add_PKCS1_PSS_mgf1(const_cast<RSA*>(pRSA), block.data(), rDigest.data(), pMD, pMD,
                                            static_cast<int>(rDigest.size()));
    } else if (padding == PADDING_RSA_PKCS1) {
        // DigestInfo around the digest, except for the MD5-and-SHA-1 digest,
        // which older TLS signs bare.
        std::vector<uint8_t> encoded;
        if (hashAlg == HASH_SSL_SHAMD5) {
            encoded = rDigest;
        } else {
            X509_SIG* pSig = X509_SIG_new();
            X509_ALGOR* pAlg = nullptr;
            ASN1_OCTET_STRING* pData = nullptr;
            unsigned char* pDER = nullptr;
            int length = -1;
            if (pSig != nullptr) {
                X509_SIG_getm(pSig, &pAlg, &pData);
                if (X509_ALGOR_set0(pAlg, OBJ_nid2obj(EVP_MD_get_type(pMD)), V_ASN1_NULL, nullptr) == 1 &&
                    ASN1_OCTET_STRING_set(pData, rDigest.data(), static_cast<int>(rDigest.size())) == 1) {
                    length = i2d_X509_SIG(pSig, &pDER);
                }
            }
            if (length > 0) {
                encoded.assign(pDER, pDER + length);
            }
            OPENSSL_free(pDER);
            X509_SIG_free(pSig);
            if (encoded.empty()) {
                CAPPLOG_RC(DBG_Error, "i2d_X509_SIG", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                           COpensslUtility::GetLastOpenSSLError().c_str());
                return CERTIFICATE_ERROR_PROVIDER_ERROR;
            }
        }
        ok = RSA_padding_add_PKCS1_type_1(block.data(), keySize, encoded.data(), static_cast<int>(encoded.size()));
    } else {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::AddRSAPaddingToDigest", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (ok != 1) {
        CAPPLOG_RC(DBG_Error, "RSA_padding_add", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rDigest.swap(block);
    return 0;
}

long COpenSSLCertUtils::GetECDSASigFromRawSig(const std::vector<uint8_t>& raw, std::vector<uint8_t>& rDER)
{
    rDER.clear();
    if (raw.empty() || raw.size() % 2 != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetECDSASigFromRawSig", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const int half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG* pSig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    unsigned char* pDER = nullptr;
    int length = -1;
    if (pSig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(pSig, r, s) == 1) {
        r = s = nullptr;  // owned by the signature now
        length = i2d_ECDSA_SIG(pSig, &pDER);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(pSig);
    if (length <= 0) {
        CAPPLOG_RC(DBG_Error, "i2d_ECDSA_SIG", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rDER.assign(pDER, pDER + length);
    OPENSSL_free(pDER);
    return 0;
}

long COpenSSLCertUtils::GetRawSigFromECDSASig(const std::vector<uint8_t>& der, EVP_PKEY* pKey,
                                              std::vector<uint8_t>& rRaw)
{
    rRaw.clear();
    const EC_KEY* pEC = pKey != nullptr ? EVP_PKEY_get0_EC_KEY(pKey) : nullptr;
    const EC_GROUP* pGroup = pEC != nullptr ? EC_KEY_get0_group(pEC) : nullptr;
    if (pGroup == nullptr || der.empty()) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetRawSigFromECDSASig", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const int half = (EC_GROUP_order_bits(pGroup) + 7) / 8;
    const unsigned char* p = der.data();
    ECDSA_SIG* pSig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    std::vector<uint8_t> raw(static_cast<size_t>(half) * 2);
    bool ok = pSig != nullptr && p == der.data() + der.size() &&
              BN_bn2binpad(ECDSA_SIG_get0_r(pSig), raw.data(), half) == half &&
              BN_bn2binpad(ECDSA_SIG_get0_s(pSig), raw.data() + half, half) == half;
    ECDSA_SIG_free(pSig);
    if (!ok) {
        CAPPLOG_RC(DBG_Error, "d2i_ECDSA_SIG", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rRaw.swap(raw);
    return 0;
}

long COpenSSLCertUtils::X509ToDER(const X509* pCert, std::vector<uint8_t>& rDER)
{
    rDER.clear();
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned char* pDER = nullptr;
    const int length = i2d_X509(pCert, &pDER);
    if (length <= 0) {
        CAPPLOG_RC(DBG_Error, "i2d_X509", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rDER.assign(pDER, pDER + length);
    OPENSSL_free(pDER);
    return 0;
}

long COpenSSLCertUtils::GetThumbprint(const X509* pCert, eHashAlg hashAlg, std::string& rThumbprint)
{
    rThumbprint.clear();
    const EVP_MD* pMD = HashEnumToOpenSSLMD(hashAlg, CERT_KEY_RSA);
    if (pCert == nullptr || pMD == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(pCert, pMD, digest, &length) != 1) {
        CAPPLOG_RC(DBG_Error, "X509_digest", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    char text[2 * EVP_MAX_MD_SIZE + 1];
    unsigned textLength = sizeof text;
    CBinHex::bin2hex(digest, length, text, textLength);
    rThumbprint = text;
    return 0;
}
