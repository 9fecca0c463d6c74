// OpenSSL 3.0 routes a key to a method of its own only through the RSA_METHOD
// and EC_KEY_METHOD interfaces, which it marks deprecated; a key with such a
// method is served by the library's legacy path for that key alone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "CommonCrypt/Certificates/CCertSigningKey.h"

#include <mutex>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/COpensslUtility.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"

namespace {

// The indices stay at -1 and the methods null until createMethods has run under g_methodsOnce; the
// constructor tests all four afterwards. The methods remain allocated for the life of the process,
// so a key that a TLS context still holds keeps a valid method.
int g_rsaIndex = -1;
int g_ecIndex = -1;
RSA_METHOD* g_pRsaMethod = nullptr;
EC_KEY_METHOD* g_pEcMethod = nullptr;
std::once_flag g_methodsOnce;

// NID_md5_sha1 is the 36-byte MD5 and SHA-1 pair that TLS before 1.2 signs. A digest outside the
// list, such as SHA-224, becomes HASH_ALG_INVALID.
eHashAlg hashFromNid(int nid)
{
    switch (nid) {
    case NID_md5_sha1:
        return HASH_SSL_SHAMD5;
    case NID_md5:
        return HASH_MD5;
    case NID_sha1:
        return HASH_SHA1;
    case NID_sha256:
        return HASH_SHA256;
    case NID_sha384:
        return HASH_SHA384;
    case NID_sha512:
        return HASH_SHA512;
    default:
        return HASH_ALG_INVALID;
    }
}

// PKCS#1 v1.5 signature of a digest (TLS 1.2 "RSA+" algorithms).
int rsaSign(int type, const unsigned char* m, unsigned int mLen, unsigned char* sigret, unsigned int* siglen,
            const RSA* rsa)
{
    // The constructor attached this owner and the destructor replaces it with null, so a key that
    // outlived its CCertSigningKey fails here.
    CCertSigningKey* pOwner = static_cast<CCertSigningKey*>(RSA_get_ex_data(rsa, g_rsaIndex));
    if (pOwner == nullptr || m == nullptr || sigret == nullptr || siglen == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL parameter");
        return 0;
    }
    const eHashAlg hash = hashFromNid(type);
    const EVP_MD* pMD = COpenSSLCertUtils::HashEnumToOpenSSLMD(hash, CERT_KEY_RSA);
    // The length must be that of the named digest: SHA-256 is accepted with 32 bytes and no other
    // length.
    if (pMD == nullptr || static_cast<unsigned int>(EVP_MD_get_size(pMD)) != mLen) {
        CAPPLOG_DEBUG(DBG_Error, "Digest type does not match");
        return 0;
    }
    // length takes the capacity of sigret into sign, 256 bytes for a 2048-bit key, and comes back
    // as the value for siglen.
    uint32_t length = static_cast<uint32_t>(RSA_size(rsa));
    long rc;
    if (pOwner->GetRSADigestFormat() == DIGEST_RSA_ENCODED_PADDED) {
        // This store does a bare RSA operation, so the encoding happens here, on a copy because m
        // is const. HASH_NONE and PADDING_RSA_NONE then tell SignHash that nothing is left to add.
        std::vector<uint8_t> block(m, m + mLen);
        EVP_PKEY* pKey = pOwner->GetKey();
        rc = COpenSSLCertUtils::AddRSAPaddingToDigest(block, pKey, hash, PADDING_RSA_PKCS1);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::AddRSAPaddingToDigest", rc);
            return 0;
        }
        rc = pOwner->sign(block.data(), static_cast<uint32_t>(block.size()), sigret, length, HASH_NONE,
                          PADDING_RSA_NONE);
    } else {
        // A store that wants the plain digest gets the hash and padding names with it, so that the
        // PKCS#1 block can be built on its side.
        rc = pOwner->sign(m, mLen, sigret, length, hash, PADDING_RSA_PKCS1);
    }
    if (rc != 0) {
        return 0;
    }
    *siglen = length;
    return 1;
}

// A raw private-key operation on a block the library has already encoded and
// padded: this is how PSS signatures (TLS 1.3, "RSA-PSS+" in TLS 1.2) arrive.
int rsaPrivEnc(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    CCertSigningKey* pOwner = static_cast<CCertSigningKey*>(RSA_get_ex_data(rsa, g_rsaIndex));
    if (pOwner == nullptr || from == nullptr || to == nullptr || flen <= 0) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL parameter");
        return -1;
    }
    // An already padded block can go only to a store that takes padded input; one that expects a
    // digest has no use for it. Failure is -1 here, not 0 as in rsaSign, because this callback
    // returns a length.
    if (padding != RSA_NO_PADDING || pOwner->GetRSADigestFormat() != DIGEST_RSA_ENCODED_PADDED) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected RSA padding type");
        return -1;
    }
    uint32_t length = static_cast<uint32_t>(RSA_size(rsa));
    if (pOwner->sign(from, static_cast<uint32_t>(flen), to, length, HASH_NONE, PADDING_RSA_NONE) != 0) {
        return -1;
    }
    return static_cast<int>(length);
}

// The client never decrypts with its certificate's key.
int rsaPrivDec(int, const unsigned char*, unsigned char*, RSA*, int)
{
    CAPPLOG_DEBUG(DBG_Error, "Private-key decryption is not offered for a client certificate");
    return -1;
}

// Replaces the ECDSA step that yields r and s. OpenSSL's own sign function, which createMethods
// keeps, calls it and encodes the pair as DER. The precomputed kinv and r are ignored because the
// signature is made by the certificate's store.
ECDSA_SIG* ecSignSig(const unsigned char* dgst, int dgstLen, const BIGNUM* /*kinv*/, const BIGNUM* /*r*/,
                     EC_KEY* eckey)
{
    CCertSigningKey* pOwner = static_cast<CCertSigningKey*>(EC_KEY_get_ex_data(eckey, g_ecIndex));
    if (pOwner == nullptr || dgst == nullptr || dgstLen <= 0) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL parameter");
        return nullptr;
    }
    // The callback receives no digest type, so the hash has to be inferred from the length.
    const eHashAlg hash = COpenSSLCertUtils::HashEnumFromDigestLength(static_cast<size_t>(dgstLen));
    if (hash == HASH_ALG_INVALID || hash == HASH_SSL_SHAMD5) {
        CAPPLOG_DEBUG(DBG_Error, "Unsupported digest length %d bits", dgstLen * 8);
        return nullptr;
    }
    const EC_GROUP* pGroup = EC_KEY_get0_group(eckey);
    // Bytes for one number modulo the group order, rounded up: P-256 gives 32 and a raw buffer of
    // 64, P-521 gives (521 + 7) / 8 = 66 and 132. A missing group gives 0, and signing is then
    // skipped.
    const int half = pGroup != nullptr ? (EC_GROUP_order_bits(pGroup) + 7) / 8 : 0;
    std::vector<uint8_t> raw(static_cast<size_t>(half) * 2);
    uint32_t length = static_cast<uint32_t>(raw.size());
    if (half == 0 || pOwner->sign(dgst, static_cast<uint32_t>(dgstLen), raw.data(), length, hash,
                                  PADDING_RSA_NONE) != 0) {
        return nullptr;
    }
    // r and s must each fill their half, leading zeros included. Any other total length would make
    // the split at half fall in the wrong place.
    if (length != raw.size()) {
        CAPPLOG_DEBUG(DBG_Error, "Signature buffer is too small");
        return nullptr;
    }
    ECDSA_SIG* pSig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds, so after a failure all three are
    // freed separately; the free functions accept null.
    if (pSig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(pSig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(pSig);
        return nullptr;
    }
    return pSig;
}

void createMethods()
{
    g_rsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    g_ecIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    // Copying the default method keeps its public-key operations and leaves the library's shared
    // method, which other keys use, unchanged.
    g_pRsaMethod = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    if (g_pRsaMethod != nullptr) {
        RSA_meth_set1_name(g_pRsaMethod, "quillon client certificate");
        RSA_meth_set_sign(g_pRsaMethod, rsaSign);
        RSA_meth_set_priv_enc(g_pRsaMethod, rsaPrivEnc);
        RSA_meth_set_priv_dec(g_pRsaMethod, rsaPrivDec);
    }
    g_pEcMethod = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
    if (g_pEcMethod != nullptr) {
        int (*pSign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*, const BIGNUM*,
                     EC_KEY*) = nullptr;
        int (*pSetup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
        // EC_KEY_METHOD_set_sign replaces three callbacks at once, so the default sign and setup
        // functions are read first and handed back.
        EC_KEY_METHOD_get_sign(g_pEcMethod, &pSign, &pSetup, nullptr);
        EC_KEY_METHOD_set_sign(g_pEcMethod, pSign, pSetup, ecSignSig);
    }
}

}  // namespace

// m_pKey is set last, so after a failure rStatus is nonzero and GetKey returns null. pCertificate
// is borrowed and must stay alive for as long as sign can be called.
CCertSigningKey::CCertSigningKey(long& rStatus, CCertificate* pCertificate) : m_pCertificate(pCertificate)
{
    rStatus = 0;
    if (pCertificate == nullptr) {
        rStatus = CERTIFICATE_ERROR_NULL_POINTER;
        CAPPLOG_ERROR_RC("CCertSigningKey", rStatus);
        return;
    }
    COpensslUtility::InitOpenSSL(false);
    std::call_once(g_methodsOnce, createMethods);
    if (g_rsaIndex < 0 || g_ecIndex < 0 || g_pRsaMethod == nullptr || g_pEcMethod == nullptr) {
        rStatus = CERTIFICATE_ERROR_PROVIDER_ERROR;
        CAPPLOG_ERROR_RC("RSA_meth_dup", rStatus);
        return;
    }

    // Only the digest format is kept; the other two results are dropped.
    std::string sigalgs;
    bool tls13 = true;
    pCertificate->GetClientSignCapabilities(sigalgs, tls13, m_digestFormat);

    uint32_t derLength = 0;
    uint8_t* pDER = nullptr;
    rStatus = pCertificate->GetCertDERAlloc(derLength, pDER);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("GetCertDERAlloc", rStatus);
        return;
    }
    // d2i_X509 advances the pointer it is given, so p is passed and pDER still marks the start for
    // delete[].
    const unsigned char* p = pDER;
    X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(derLength));
    delete[] pDER;
    EVP_PKEY* pPublic = pX509 != nullptr ? X509_get0_pubkey(pX509) : nullptr;
    EVP_PKEY* pKey = EVP_PKEY_new();
    bool ok = false;
    switch (COpenSSLCertUtils::GetKeyType(pPublic)) {
    case CERT_KEY_RSA: {
        RSA* pRSA = RSAPublicKey_dup(EVP_PKEY_get0_RSA(pPublic));
        // The method and the owner go on before the key is wrapped: the
        // wrapper decides from the method that this key takes the legacy path.
        ok = pRSA != nullptr && RSA_set_method(pRSA, g_pRsaMethod) == 1 &&
             RSA_set_ex_data(pRSA, g_rsaIndex, this) == 1 && pKey != nullptr &&
             EVP_PKEY_assign_RSA(pKey, pRSA) == 1;
        // A successful assign, the last step of the chain, hands pRSA to pKey. If ok is false that
        // did not happen and pRSA is still to be freed here.
        if (!ok) {
            RSA_free(pRSA);
        }
        break;
    }
    case CERT_KEY_ECDSA: {
        EC_KEY* pEC = EC_KEY_dup(EVP_PKEY_get0_EC_KEY(pPublic));
        ok = pEC != nullptr && EC_KEY_set_method(pEC, g_pEcMethod) == 1 &&
             EC_KEY_set_ex_data(pEC, g_ecIndex, this) == 1 && pKey != nullptr &&
             EVP_PKEY_assign_EC_KEY(pKey, pEC) == 1;
        if (!ok) {
            EC_KEY_free(pEC);
        }
        break;
    }
    default:
        CAPPLOG_DEBUG(DBG_Error, "Unsupported key type");
        break;
    }
    // pPublic is borrowed from pX509, so the certificate can be freed only after the branches have
    // made their copies.
    X509_free(pX509);
    if (!ok) {
        EVP_PKEY_free(pKey);
        rStatus = CERTIFICATE_ERROR_BAD_KEYTYPE;
        CAPPLOG_RC(DBG_Error, "CCertSigningKey", rStatus, "%s", COpensslUtility::GetLastOpenSSLError().c_str());
        return;
    }
    m_pKey = pKey;
}

CCertSigningKey::~CCertSigningKey()
{
    if (m_pKey == nullptr) {
        return;
    }
    // A TLS context may keep the key longer than this object: it must find
    // no owner then, never a dangling one.
    if (COpenSSLCertUtils::GetKeyType(m_pKey) == CERT_KEY_RSA) {
        RSA_set_ex_data(const_cast<RSA*>(EVP_PKEY_get0_RSA(m_pKey)), g_rsaIndex, nullptr);
    } else {
        // The constructor accepts only RSA and EC keys, so a key that is not RSA is EC here.
        EC_KEY_set_ex_data(const_cast<EC_KEY*>(EVP_PKEY_get0_EC_KEY(m_pKey)), g_ecIndex, nullptr);
    }
    EVP_PKEY_free(m_pKey);
}

// rnSignatureLen goes in as the capacity of pSignature and comes back as the signature's length.
// m_signCount counts attempts, failed ones included, and m_lastSignError keeps the last failure
// even when a later call succeeds.
long CCertSigningKey::sign(const uint8_t* pData, uint32_t nDataLen, uint8_t* pSignature, uint32_t& rnSignatureLen,
                           eHashAlg hashAlg, eRSAPaddingType padding)
{
    ++m_signCount;
    const long rc = m_pCertificate->SignHash(pData, nDataLen, pSignature, rnSignatureLen, hashAlg, padding);
    if (rc != 0) {
        m_lastSignError = rc;
        if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
            CAPPLOG_DEBUG(DBG_Error, "Bad password");
        }
        CAPPLOG_ERROR_RC("CCertificate::SignHash", rc);
    }
    return rc;
}
