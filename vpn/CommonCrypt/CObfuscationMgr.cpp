/*
 * Keeps a list of random AES-256 keys, protects values with them and exchanges them with a peer
 * under RSA. The receiving side gives out its public key with GetPublicKey; the other side
 * installs it with SetPublicKey and seals a key with GetEncrKeyData, which the receiver unwraps
 * with AddEncrSymmetricKey. SymmetricEncrypt uses the active key and stores its reference in the
 * value, so SymmetricDecrypt finds the key whatever is active by then. The key list and the single
 * cipher context are used without a lock here, so calls on one object must not overlap.
 */
#include "CommonCrypt/CObfuscationMgr.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"

namespace {

const int RSA_OWN_KEY_BITS = 2048;
const unsigned long RSA_OWN_KEY_EXPONENT = 65537;

// Does not touch m_symmetricKeys; taking the pointer out of the list is up to the caller. The wipe
// comes first because delete does not clear the key bytes.
void destroyKey(KeyData* pKey)
{
    OPENSSL_cleanse(pKey, sizeof *pKey);
    delete pKey;
}

// One RSA operation context with PKCS#1 v1.5 padding, released on scope exit.
class RsaCtx {
public:
    explicit RsaCtx(EVP_PKEY* pKey) : m_pCtx(EVP_PKEY_CTX_new(pKey, nullptr)) {}
    ~RsaCtx() { EVP_PKEY_CTX_free(m_pCtx); }
    RsaCtx(const RsaCtx&) = delete;
    RsaCtx& operator=(const RsaCtx&) = delete;
    // init is EVP_PKEY_encrypt_init or EVP_PKEY_decrypt_init.
    bool ready(int (*init)(EVP_PKEY_CTX*))
    {
        // The order matters: padding can be set only on a context that init has prepared, and the
        // null test covers a failed allocation in the constructor.
        return m_pCtx != nullptr && init(m_pCtx) > 0 &&
               EVP_PKEY_CTX_set_rsa_padding(m_pCtx, RSA_PKCS1_PADDING) > 0;
    }
    EVP_PKEY_CTX* get() const { return m_pCtx; }

private:
    EVP_PKEY_CTX* m_pCtx;
};

// The odd primes below 1000, for the small-factor test of a peer's modulus.
const std::vector<BN_ULONG>& smallOddPrimes()
{
    // Built on the first call and then shared. Two is left out because soundRsaNumbers tests for
    // an odd modulus first.
    static const std::vector<BN_ULONG> primes = [] {
        const unsigned limit = 1000;
        std::vector<bool> composite(limit, false);
        std::vector<BN_ULONG> found;
        for (unsigned i = 3; i < limit; i += 2) {
            if (composite[i]) {
                continue;
            }
            found.push_back(i);
            // Smaller multiples have a smaller prime factor and are marked already, and the step 2
            // * i skips even numbers. For 3 this marks 9, 15, 21 and so on; from 37 on, i * i is
            // beyond the limit.
            for (unsigned j = i * i; j < limit; j += 2 * i) {
                composite[j] = true;
            }
        }
        return found;
    }();
    return primes;
}

// A degenerate key seals nothing: with exponent 1 the "sealed" value is the
// value itself, and an even exponent or modulus, or a modulus with a small
// factor, is no RSA key at all. These checks cost microseconds; a primality
// test of the modulus (OpenSSL's public-key check) would cost more than the
// rest of a command and add nothing a peer could exploit here. The exponent
// is bounded so that a seal stays cheap (OpenSSL itself refuses longer ones
// with large moduli).
bool soundRsaNumbers(const EVP_PKEY* pKey)
{
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // The chain stops at the first failure, so the BN_ tests do not see a number that was not
    // fetched. Exponents 1 and 4 are refused here, one by its value and the other as even.
    bool sound = EVP_PKEY_get_bn_param(pKey, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                 EVP_PKEY_get_bn_param(pKey, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && BN_is_odd(n) && BN_is_odd(e) &&
                 !BN_is_one(e) && BN_num_bits(e) <= OBFUSCATION_MAX_RSA_EXPONENT_BITS && BN_cmp(n, e) > 0;
    // A remainder of 0 means that the prime divides the modulus, as 3 divides 21. BN_mod_word
    // returns all ones on an error, which counts as unsound too.
    for (size_t i = 0; sound && i < smallOddPrimes().size(); ++i) {
        const BN_ULONG remainder = BN_mod_word(n, smallOddPrimes()[i]);
        sound = remainder != 0 && remainder != static_cast<BN_ULONG>(-1);
    }
    BN_free(n);
    BN_free(e);
    return sound;
}

}  // namespace

// To be called right after the failing library call, before another one changes the error queue.
// Returning the status lets a call site log and set it in one expression.
long CObfuscationMgr::openSslFailure(const char* pFunction)
{
    unsigned long code = 0;
    char text[256];
    COpensslUtility::GetLastOpenSSLError(code, text, sizeof text);
    CAPPLOG_RC(DBG_Error, pFunction, OBFUSCATIONMGR_ERROR_OPENSSL_LIB, "error %lXh, '%s'", code, text);
    return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
}

CObfuscationMgr::CObfuscationMgr(long& rStatus, bool /*bRetainUnusedKeys*/)
{
    COpensslUtility::InitOpenSSL(true);
    // Generating a 2048-bit pair dominates the start of every command, and
    // the key exchange usually replaces it with the peer's key unused.
    m_bOwnKeyPairPending = true;
    // init writes the status only on failure, so it has to start at 0.
    rStatus = 0;
    init(rStatus);
}

// Runs before the RSA key is used. A return of 0 does not promise a key: after a refused
// SetPublicKey nothing is pending and m_pRSA is null, so the callers test that themselves.
long CObfuscationMgr::ensureOwnKeyPair()
{
    if (!m_bOwnKeyPairPending) {
        return 0;
    }
    // This clears the pending flag through releaseRsaKey even when it fails, which is why the flag
    // is raised again below.
    const long status = GenerateNewKeyPair();
    if (status != 0) {
        CAPPLOG_ERROR_RC("GenerateNewKeyPair", status);
        // Asked again at the next use.
        m_bOwnKeyPairPending = true;
    }
    return status;
}

CObfuscationMgr::CObfuscationMgr(long& rStatus, const unsigned char* pPublicKey, unsigned int uiKeyLength,
                                 bool /*bRetainUnusedKeys*/)
{
    COpensslUtility::InitOpenSSL(true);
    // With a refused key the constructor returns before a cipher context is made, so rStatus must
    // be checked before the object is used.
    rStatus = SetPublicKey(pPublicKey, uiKeyLength);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CObfuscationMgr::SetPublicKey", rStatus);
        return;
    }
    init(rStatus);
}

void CObfuscationMgr::init(long& rStatus)
{
    m_pSymEvpCtx = EVP_CIPHER_CTX_new();
    if (m_pSymEvpCtx == nullptr) {
        rStatus = OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
        CAPPLOG_ERROR_RC("EVP_CIPHER_CTX_new", rStatus);
    }
}

CObfuscationMgr::~CObfuscationMgr()
{
    releaseRsaKey();
    EVP_CIPHER_CTX_free(m_pSymEvpCtx);
    m_pSymEvpCtx = nullptr;
    DeleteSymmetricKeys();
}

// Dropping the pending flag matters as well: without it, the next use would generate an own pair
// and replace a peer's key just installed.
void CObfuscationMgr::releaseRsaKey()
{
    EVP_PKEY_free(m_pRSA);
    m_pRSA = nullptr;
    m_bHavePrivKey = false;
    m_bOwnKeyPairPending = false;
}

long CObfuscationMgr::GenerateNewKeyPair()
{
    // A failure below therefore leaves no RSA key at all. The null m_pRSA also makes
    // EVP_PKEY_keygen allocate a new key.
    releaseRsaKey();
    BIGNUM* exponent = BN_new();
    if (exponent == nullptr) {
        CAPPLOG_ERROR_RC("BN_new", OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    long status = 0;
    EVP_PKEY_CTX* ctx = nullptr;
    // Each step runs only if those before it worked, and all paths meet at the two frees below,
    // which accept a null context. The set1 call copies the exponent, so it is freed here in any
    // case.
    if (BN_set_word(exponent, RSA_OWN_KEY_EXPONENT) != 1) {
        status = openSslFailure("BN_set_word");
    } else if ((ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr)) == nullptr) {
        status = openSslFailure("EVP_PKEY_CTX_new_id");
    } else if (EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, RSA_OWN_KEY_BITS) <= 0 ||
               EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) <= 0) {
        status = openSslFailure("EVP_PKEY_keygen_init");
    } else if (EVP_PKEY_keygen(ctx, &m_pRSA) <= 0) {
        m_pRSA = nullptr;
        status = openSslFailure("EVP_PKEY_keygen");
    } else {
        m_bHavePrivKey = true;
    }
    EVP_PKEY_CTX_free(ctx);
    BN_free(exponent);
    return status;
}

long CObfuscationMgr::SetPublicKey(const unsigned char* pKey, unsigned int uiKeyLength)
{
    releaseRsaKey();
    if (pKey == nullptr || uiKeyLength == 0) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // d2i_PublicKey advances the pointer it is given, so it gets a copy. It reads the format that
    // i2d_PublicKey writes in GetPublicKey.
    const unsigned char* cursor = pKey;
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(uiKeyLength));
    if (key == nullptr) {
        return openSslFailure("d2i_PublicKey");
    }
    // A short modulus would let anyone who factors it read every value the
    // client protects afterwards; a huge one only makes each seal slow.
    const int bits = EVP_PKEY_get_bits(key);
    if (bits < OBFUSCATION_MIN_RSA_BITS || bits > OBFUSCATION_MAX_RSA_BITS) {
        CAPPLOG_RC(DBG_Error, "CObfuscationMgr::SetPublicKey", OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
                   "RSA public key of %d bits refused (%d to %d required)", bits, OBFUSCATION_MIN_RSA_BITS,
                   OBFUSCATION_MAX_RSA_BITS);
        EVP_PKEY_free(key);
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    if (!soundRsaNumbers(key)) {
        ERR_clear_error();
        CAPPLOG_RC(DBG_Error, "CObfuscationMgr::SetPublicKey", OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
                   "RSA public key refused: degenerate exponent or modulus");
        EVP_PKEY_free(key);
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // m_bHavePrivKey stays false from the release above, so this key can seal but PrivateDecrypt
    // refuses to open anything with it.
    m_pRSA = key;
    return 0;
}

long CObfuscationMgr::GetPublicKey(unsigned char* pBuffer, unsigned int& ruiLength)
{
    // Even a size query makes the pair if it is still pending, so the first call can be slow.
    const long pairStatus = ensureOwnKeyPair();
    if (pairStatus != 0) {
        return pairStatus;
    }
    if (m_pRSA == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    const int size = i2d_PublicKey(m_pRSA, nullptr);
    if (size < 1) {
        return openSslFailure("i2d_PublicKey");
    }
    if (pBuffer == nullptr || ruiLength < static_cast<unsigned int>(size)) {
        ruiLength = static_cast<unsigned int>(size);
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    unsigned char* cursor = pBuffer;
    const int written = i2d_PublicKey(m_pRSA, &cursor);
    if (written < 1) {
        return openSslFailure("i2d_PublicKey");
    }
    ruiLength = static_cast<unsigned int>(written);
    return 0;
}

long CObfuscationMgr::PublicEncrypt(const unsigned char* pData, unsigned int uiDataLength, unsigned char* pOut,
                                    unsigned int& ruiOutLength)
{
    const long pairStatus = ensureOwnKeyPair();
    if (pairStatus != 0) {
        return pairStatus;
    }
    if (m_pRSA == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    // Sealed output is as long as the modulus, 256 bytes for a 2048-bit key, and the caller's
    // length must match exactly. This is tested before the data, so a size query may pass none.
    // PKCS#1 v1.5 padding takes at least 11 bytes, which leaves 245 for data with such a key.
    const unsigned int modulus = static_cast<unsigned int>(EVP_PKEY_get_size(m_pRSA));
    if (pOut == nullptr || ruiOutLength != modulus) {
        ruiOutLength = modulus;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    if (pData == nullptr || uiDataLength == 0) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    RsaCtx ctx(m_pRSA);
    size_t outLength = modulus;
    if (!ctx.ready(EVP_PKEY_encrypt_init) ||
        EVP_PKEY_encrypt(ctx.get(), pOut, &outLength, pData, uiDataLength) <= 0 || outLength != modulus) {
        return openSslFailure("EVP_PKEY_encrypt");
    }
    return 0;
}

long CObfuscationMgr::PrivateDecrypt(const unsigned char* pData, unsigned int uiDataLength, unsigned char* pOut,
                                     unsigned int& ruiOutLength)
{
    const long pairStatus = ensureOwnKeyPair();
    if (pairStatus != 0) {
        return pairStatus;
    }
    if (m_pRSA == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    if (!m_bHavePrivKey) {
        return OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY;
    }
    // The buffer must be exactly as long as the sealed input, although the result is shorter: at
    // most 245 bytes from 256. Unlike PublicEncrypt, this answer does not report the size.
    if (pOut == nullptr || ruiOutLength != uiDataLength) {
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    if (pData == nullptr || uiDataLength == 0) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    RsaCtx ctx(m_pRSA);
    size_t outLength = ruiOutLength;
    if (!ctx.ready(EVP_PKEY_decrypt_init) ||
        EVP_PKEY_decrypt(ctx.get(), pOut, &outLength, pData, uiDataLength) <= 0 || outLength < 1) {
        return openSslFailure("EVP_PKEY_decrypt");
    }
    ruiOutLength = static_cast<unsigned int>(outLength);
    return 0;
}

// New keys go to the end of the list, so the last one is the newest. With keys 7 and then 9, the
// newest-key marker gives 9, reference 7 gives the first and an unlisted reference gives null. The
// list still owns the key returned.
KeyData* CObfuscationMgr::findKey(unsigned int uiRef) const
{
    if (m_symmetricKeys.empty()) {
        return nullptr;
    }
    if (uiRef == OBFUSCATION_NEWEST_KEY) {
        return m_symmetricKeys.back();
    }
    for (KeyData* key : m_symmetricKeys) {
        if (key->uiRefNum == uiRef) {
            return key;
        }
    }
    return nullptr;
}

long CObfuscationMgr::generateUniqueKeyRef(unsigned int& ruiRef)
{
    for (;;) {
        uint32_t candidate = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&candidate), sizeof candidate) <= 0) {
            // Logged under the generator's older name, which log readers search for.
            return openSslFailure("RAND_pseudo_bytes");
        }
        // The marker needs its own test: with an empty list findKey returns null for it, and it
        // would pass as free. A reserved or taken number leads to another draw.
        if (candidate != OBFUSCATION_NEWEST_KEY && findKey(candidate) == nullptr) {
            ruiRef = candidate;
            return 0;
        }
    }
}

long CObfuscationMgr::GenerateSymmetricKey(unsigned int& ruiRef)
{
    unsigned int ref = 0;
    long status = generateUniqueKeyRef(ref);
    CAPPLOG_RETURN_IF_FAILED("CObfuscationMgr::generateUniqueKeyRef", status);
    KeyData* key = new (std::nothrow) KeyData{};
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    key->uiRefNum = ref;
    if (RAND_bytes(key->pKey, sizeof key->pKey) <= 0) {
        destroyKey(key);
        return openSslFailure("RAND_bytes");
    }
    // Listed only once its bytes are random. It is now the newest key, and so the one used for
    // encryption unless SetActiveSymmetricKey has picked another.
    m_symmetricKeys.push_back(key);
    ruiRef = ref;
    return 0;
}

long CObfuscationMgr::GetEncrKeyData(unsigned char* pOut, unsigned int& ruiOutLength, unsigned int uiRef)
{
    const KeyData* key = findKey(uiRef);
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }
    // The whole KeyData is sealed as it lies in memory, reference included. Its layout must be the
    // same on both sides, because AddEncrSymmetricKey copies it back byte for byte.
    return PublicEncrypt(reinterpret_cast<const unsigned char*>(key), sizeof(KeyData), pOut, ruiOutLength);
}

long CObfuscationMgr::AddEncrSymmetricKey(unsigned char* pEncrypted, unsigned int uiLength, unsigned int& ruiRef)
{
    ruiRef = OBFUSCATION_NEWEST_KEY;
    if (pEncrypted == nullptr || uiLength == 0) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // A pair still to be made is made by the decryption; only a peer's
    // public key has no private half.
    if (!m_bHavePrivKey && !m_bOwnKeyPairPending) {
        return OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY;
    }
    // As long as the sealed input, because PrivateDecrypt insists on equal lengths.
    std::vector<unsigned char> plain(uiLength);
    unsigned int plainLength = uiLength;
    long status = PrivateDecrypt(pEncrypted, uiLength, plain.data(), plainLength);
    // A shorter result would leave part of the key unfilled by the sender; of a longer one only
    // the first sizeof(KeyData) bytes are used.
    if (status == 0 && plainLength < sizeof(KeyData)) {
        status = OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
        CAPPLOG_RC(DBG_Error, "CObfuscationMgr::AddEncrSymmetricKey", status, "key data of %u bytes is too short",
                   plainLength);
    } else if (status != 0) {
        CAPPLOG_ERROR_RC("CObfuscationMgr::PrivateDecrypt", status);
    }
    KeyData* key = nullptr;
    if (status == 0) {
        key = new (std::nothrow) KeyData{};
        if (key == nullptr) {
            status = OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
        } else {
            memcpy(key, plain.data(), sizeof(KeyData));
        }
    }
    // Wiped before any later return, because the buffer may hold the key in the clear. key is set
    // only while status is 0, so the return below leaves nothing to free.
    OPENSSL_cleanse(plain.data(), plain.size());
    if (status != 0) {
        return status;
    }
    // The newest-key marker cannot name a key of its own.
    if (key->uiRefNum == OBFUSCATION_NEWEST_KEY) {
        destroyKey(key);
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // The key already listed stays, so values protected with it remain readable.
    if (findKey(key->uiRefNum) != nullptr) {
        destroyKey(key);
        return OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY;
    }
    ruiRef = key->uiRefNum;
    m_symmetricKeys.push_back(key);
    return 0;
}

// Affects encryption only. The newest-key marker is accepted once the list holds a key, and the
// choice then follows each key added later.
long CObfuscationMgr::SetActiveSymmetricKey(unsigned int uiRef)
{
    if (findKey(uiRef) == nullptr) {
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }
    m_uiActiveSymmetricKeyRefNum = uiRef;
    return 0;
}

long CObfuscationMgr::RemoveSymmetricKey(unsigned int uiRef)
{
    KeyData* key = findKey(uiRef);
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }
    // Values protected with this key cannot be decrypted afterwards.
    m_symmetricKeys.remove(key);
    destroyKey(key);
    // Without this reset, encryption would go on looking for a reference that is gone.
    if (uiRef == m_uiActiveSymmetricKeyRefNum) {
        m_uiActiveSymmetricKeyRefNum = OBFUSCATION_NEWEST_KEY;
    }
    return 0;
}

void CObfuscationMgr::DeleteSymmetricKeys()
{
    for (KeyData* key : m_symmetricKeys) {
        destroyKey(key);
    }
    m_symmetricKeys.clear();
    m_uiActiveSymmetricKeyRefNum = OBFUSCATION_NEWEST_KEY;
}

long CObfuscationMgr::SymmetricEncrypt(const unsigned char* pData, unsigned int uiLength, ObfuscatedData*& rpOut)
{
    if (pData == nullptr || uiLength == 0 || uiLength > OBFUSCATED_DATA_MAX_PLAIN_LENGTH) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    if (m_pSymEvpCtx == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    const KeyData* key = findKey(m_uiActiveSymmetricKeyRefNum);
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }
    const unsigned int bufLen = uiLength + OBFUSCATED_DATA_OVERHEAD;
    // Zeroed because the serialized form carries all uiBufLen bytes, including those beyond the
    // cipher text. Padding is added even to full blocks: 5 plain bytes become 16 and 16 become 32,
    // so the overhead has to cover a whole block.
    void* block = calloc(1, OBFUSCATED_DATA_HEADER_LENGTH + bufLen);
    if (block == nullptr) {
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    ObfuscatedData* out = static_cast<ObfuscatedData*>(block);
    out->uiBufLen = bufLen;
    rpOut = out;

    const EVP_CIPHER* cipher = EVP_aes_256_ecb();
    long status = 0;
    const int ivLength = EVP_CIPHER_get_iv_length(cipher);
    int updateLength = 0;
    int finalLength = 0;
    // ECB mode takes no IV: ivLength is 0, no random bytes are drawn and pIV stays zero.
    if (ivLength > 0 && RAND_bytes(out->pIV, ivLength < 16 ? ivLength : 16) <= 0) {
        status = openSslFailure("RAND_bytes");
    } else if (EVP_EncryptInit_ex(m_pSymEvpCtx, cipher, nullptr, key->pKey, nullptr) != 1) {
        status = openSslFailure("EVP_EncryptInit_ex");
    } else if (EVP_EncryptUpdate(m_pSymEvpCtx, out->Data(), &updateLength, pData, static_cast<int>(uiLength)) != 1) {
        status = openSslFailure("EVP_EncryptUpdate");
    } else if (EVP_EncryptFinal_ex(m_pSymEvpCtx, out->Data() + updateLength, &finalLength) != 1) {
        status = openSslFailure("EVP_EncryptFinal_ex");
    } else {
        // For 20 plain bytes the update writes 16 and the final call another 16, giving 32. The
        // key's own reference is stored and not the marker, which would mean another key as soon
        // as one is added.
        out->uiDataLen = static_cast<uint32_t>(updateLength + finalLength);
        out->uiRefNum = key->uiRefNum;
    }
    // Clears the expanded key from the context, which the next call reuses. A failure is only
    // logged, since the result is already decided.
    if (EVP_CIPHER_CTX_reset(m_pSymEvpCtx) != 1) {
        CAPPLOG_RC(DBG_Warning, "EVP_CIPHER_CTX_cleanup", OBFUSCATIONMGR_ERROR_OPENSSL_LIB, nullptr);
    }
    return status;
}

long CObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* pIn, unsigned char* pOut, unsigned int& ruiLength)
{
    if (pIn == nullptr || pIn->uiDataLen > pIn->uiBufLen ||
        pIn->uiBufLen > OBFUSCATED_DATA_MAX_PLAIN_LENGTH + OBFUSCATED_DATA_OVERHEAD) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    if (m_pSymEvpCtx == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    // Decryption may write up to one block more than it keeps.
    const unsigned int needed = pIn->uiDataLen + OBFUSCATED_DATA_OVERHEAD;
    // Answered before the key lookup, so a size query gets its size even when the value's key is
    // unknown; the call with a buffer then reports the missing key.
    if (pOut == nullptr || ruiLength < needed) {
        ruiLength = needed;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    const KeyData* key = findKey(pIn->uiRefNum);
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }
    long status = 0;
    int updateLength = 0;
    int finalLength = 0;
    if (EVP_DecryptInit_ex(m_pSymEvpCtx, EVP_aes_256_ecb(), nullptr, key->pKey, nullptr) != 1) {
        status = openSslFailure("EVP_DecryptInit_ex");
    } else if (EVP_DecryptUpdate(m_pSymEvpCtx, pOut, &updateLength, pIn->Data(), static_cast<int>(pIn->uiDataLen)) !=
               1) {
        status = openSslFailure("EVP_DecryptUpdate");
    } else if (EVP_DecryptFinal_ex(m_pSymEvpCtx, pOut + updateLength, &finalLength) != 1) {
        status = openSslFailure("EVP_DecryptFinal_ex");
    } else {
        // A single block made from 5 bytes gives 0 from the update, which holds the last block
        // back, and 5 from the final call, which strips the padding. On failure ruiLength keeps
        // the caller's value.
        ruiLength = static_cast<unsigned int>(updateLength + finalLength);
    }
    if (status != 0) {
        // No half-decrypted bytes stay behind in the caller's buffer.
        OPENSSL_cleanse(pOut, needed);
    }
    if (EVP_CIPHER_CTX_reset(m_pSymEvpCtx) != 1) {
        CAPPLOG_RC(DBG_Warning, "EVP_CIPHER_CTX_cleanup", OBFUSCATIONMGR_ERROR_OPENSSL_LIB, nullptr);
    }
    return status;
}

long CObfuscationMgr::SerializeObfuscatedData(const ObfuscatedData* pIn, unsigned int& ruiLength, unsigned char* pOut)
{
    if (pIn == nullptr || pIn->uiBufLen > OBFUSCATED_DATA_MAX_PLAIN_LENGTH + OBFUSCATED_DATA_OVERHEAD) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    const unsigned int needed = OBFUSCATED_DATA_HEADER_LENGTH + pIn->uiBufLen;
    if (pOut == nullptr || ruiLength < needed) {
        ruiLength = needed;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    // Header and data lie in one block, so one copy takes both, with the numbers in host byte
    // order.
    memcpy(pOut, pIn, needed);
    return 0;
}

long CObfuscationMgr::DeserializeToObfuscatedData(const unsigned char* pIn, unsigned int uiLength,
                                                  ObfuscatedData*& rpOut)
{
    if (pIn == nullptr) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    if (uiLength < OBFUSCATED_DATA_HEADER_LENGTH) {
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    // Copied out because pIn may not be aligned for the structure.
    ObfuscatedData header;
    memcpy(&header, pIn, sizeof header);
    // Both lengths come from the input and are tested before uiBufLen sizes the allocation. A
    // failure leaves rpOut untouched, so callers start with null.
    if (header.uiBufLen > OBFUSCATED_DATA_MAX_PLAIN_LENGTH + OBFUSCATED_DATA_OVERHEAD ||
        header.uiDataLen > header.uiBufLen) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    const uint64_t needed = static_cast<uint64_t>(OBFUSCATED_DATA_HEADER_LENGTH) + header.uiBufLen;
    if (uiLength < needed) {
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    void* block = malloc(static_cast<size_t>(needed));
    if (block == nullptr) {
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    memcpy(block, pIn, static_cast<size_t>(needed));
    rpOut = static_cast<ObfuscatedData*>(block);
    return 0;
}

void CObfuscationMgr::FreeObfuscatedData(ObfuscatedData* pData)
{
    // Matches the calloc and malloc above and accepts null. The data is cipher text, so it is not
    // wiped.
    free(pData);
}
