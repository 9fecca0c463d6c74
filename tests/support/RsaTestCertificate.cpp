/*
 * Signs and verifies with an RSA key generated in the constructor and owned until the destructor.
 * SignHash takes a finished digest, while verify takes the raw data and hashes it itself, so both
 * must be given the same algorithm to agree.
 */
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

long RsaTestCertificate::SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature,
                                  uint32_t& rnSignatureLen, eHashAlg hashAlg, eRSAPaddingType)
{
    // Counted before any check, so forced failures and calls that only ask for the size count too.
    ++signCalls;
    if (failWith != 0) {
        return failWith;
    }
    const EVP_MD* md = digestOf(hashAlg);
    if (m_key == nullptr || md == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const auto needed = static_cast<uint32_t>(EVP_PKEY_get_size(m_key));
    // The length is both input and output: a 2048-bit key needs 256 bytes, so a null buffer or a
    // length of 100 sets it to 256 and fails, and the caller can retry with that size.
    if (pSignature == nullptr || rnSignatureLen < needed) {
        rnSignatureLen = needed;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(m_key, nullptr);
    size_t length = rnSignatureLen;
    // Initialisation must precede the settings. Naming the digest makes OpenSSL wrap the hash in
    // its DigestInfo and reject an nHashLen that is not the digest's size.
    const bool ok = pctx != nullptr && EVP_PKEY_sign_init(pctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(pctx, md) == 1 &&
                    EVP_PKEY_sign(pctx, pSignature, &length, pHash, nHashLen) == 1;
    EVP_PKEY_CTX_free(pctx);
    if (!ok) {
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    rnSignatureLen = static_cast<uint32_t>(length);
    return 0;
}

bool RsaTestCertificate::verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature,
                                eHashAlg hashAlg) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // The padding is set through pctx, which the init call fills in and ctx owns, so only ctx is
    // freed.
    const bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, &pctx, digestOf(hashAlg), nullptr, m_key) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace testsupport
