#include "support/RsaTestCertificate.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace testsupport {

namespace {

const EVP_MD* digestOf(eHashAlg hashAlg)
{
    switch (hashAlg) {
    case HASH_SHA1: return EVP_sha1();
    case HASH_SHA256: return EVP_sha256();
    case HASH_SHA384: return EVP_sha384();
    case HASH_SHA512: return EVP_sha512();
    default: return nullptr;
    }
}

}  // namespace

RsaTestCertificate::RsaTestCertificate() : m_key(EVP_RSA_gen(2048)) {}

RsaTestCertificate::~RsaTestCertificate() { EVP_PKEY_free(m_key); }

long RsaTestCertificate::HashAndSignData(const uint8_t* pData, uint32_t uiDataLen, uint8_t* pSignature,
                                         uint32_t& ruiSignatureLen, eHashAlg hashAlg, eRSAPaddingType)
{
    ++signCalls;
    if (failWith != 0) {
        return failWith;
    }
    const EVP_MD* md = digestOf(hashAlg);
    if (m_key == nullptr || md == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const auto needed = static_cast<uint32_t>(EVP_PKEY_get_size(m_key));
    if (pSignature == nullptr || ruiSignatureLen < needed) {
        ruiSignatureLen = needed;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    size_t length = ruiSignatureLen;
    const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, &pctx, md, nullptr, m_key) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_DigestSign(ctx, pSignature, &length, pData, uiDataLen) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    ruiSignatureLen = static_cast<uint32_t>(length);
    return 0;
}

bool RsaTestCertificate::verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature,
                                eHashAlg hashAlg) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    const bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, &pctx, digestOf(hashAlg), nullptr, m_key) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace testsupport
