#pragma once
// Keys for the values that travel protected to the agent, and the
// cryptography that uses them.
//
// An RSA key protects the hand-over of the symmetric keys: the client installs
// the agent's public key and sends each new symmetric key (KeyData, 36 bytes)
// encrypted with it (RSA, PKCS#1 v1.5 padding). Values are then protected with
// AES-256-ECB under the newest symmetric key; every protected value names the
// key it was made with, so values of earlier connections still decrypt.
//
// No key is ever stored: keys are generated at run time, live only in memory
// and are zeroed before their memory is released.
//
// Serialized protected value (ObfuscatedData), host byte order:
//   off size
//    0   4   uiRefNum    reference number of the key used
//    4   4   uiBufLen    size of the data area: plain length + 16
//    8   4   uiDataLen   cipher-text length at the start of the data area
//   12  16   pIV         zero (the cipher takes no IV)
//   28  uiBufLen         cipher text, then filler up to uiBufLen
#include <cstdint>
#include <list>

#include "StatusCode.h"
#include "errors/OBFUSCATIONMGRErrors.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// One symmetric key as it is held and as it is handed over (encrypted).
struct KeyData {
    uint32_t uiRefNum;     // never 0xFFFFFFFF
    unsigned char pKey[32];  // AES-256 key
};
static_assert(sizeof(KeyData) == 36, "a key record is 36 bytes on the wire");

// A protected value; always one block of OBFUSCATED_DATA_HEADER_LENGTH +
// uiBufLen bytes, made and released only by CObfuscationMgr.
struct ObfuscatedData {
    uint32_t uiRefNum;
    uint32_t uiBufLen;
    uint32_t uiDataLen;
    unsigned char pIV[16];

    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this) + sizeof(ObfuscatedData); }
    const unsigned char* Data() const
    {
        return reinterpret_cast<const unsigned char*>(this) + sizeof(ObfuscatedData);
    }
};
static_assert(sizeof(ObfuscatedData) == 28, "the protected-value header is 28 bytes");

const unsigned int OBFUSCATED_DATA_HEADER_LENGTH = sizeof(ObfuscatedData);
// The data area exceeds the plain text by one cipher block.
const unsigned int OBFUSCATED_DATA_OVERHEAD = 16;
// Largest value protected or accepted for decryption. Far above anything that
// travels to the agent (a frame holds at most 65535 bytes) or is kept
// protected in memory; it keeps every length sum within 32 bits.
const unsigned int OBFUSCATED_DATA_MAX_PLAIN_LENGTH = 1u << 20;

// The active-key value meaning "the newest key".
const uint32_t OBFUSCATION_NEWEST_KEY = 0xFFFFFFFF;
// Sizes of an RSA key accepted from a peer: the modulus in bits (the
// largest is OpenSSL's own limit), the exponent at most 64 bits.
const int OBFUSCATION_MIN_RSA_BITS = 2048;
const int OBFUSCATION_MAX_RSA_BITS = 16384;
const int OBFUSCATION_MAX_RSA_EXPONENT_BITS = 64;

class CObfuscationMgr {
public:
    // With a key pair of its own (2048 bits, exponent 65537), made when it is
    // first needed (its public half asked, an RSA operation); a client that
    // receives the peer's key first never makes one. A failed generation is
    // reported by that first use.
    CObfuscationMgr(long& rStatus, bool bRetainUnusedKeys);
    // With the peer's public key (DER RSAPublicKey).
    CObfuscationMgr(long& rStatus, const unsigned char* pPublicKey, unsigned int uiKeyLength,
                    bool bRetainUnusedKeys);
    virtual ~CObfuscationMgr();

    CObfuscationMgr(const CObfuscationMgr&) = delete;
    CObfuscationMgr& operator=(const CObfuscationMgr&) = delete;

    long GenerateNewKeyPair();
    // Replaces the RSA key with the peer's public key, given as DER
    // RSAPublicKey. A modulus outside OBFUSCATION_MIN_RSA_BITS to
    // OBFUSCATION_MAX_RSA_BITS, an even one or one with a small factor, an
    // exponent that is even, 1 or longer than OBFUSCATION_MAX_RSA_EXPONENT_BITS
    // is refused with OBFUSCATIONMGR_ERROR_BAD_PARAMETER and leaves no key.
    long SetPublicKey(const unsigned char* pKey, unsigned int uiKeyLength);
    // The public half as DER RSAPublicKey; a null or short buffer gets the
    // needed size with OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER.
    long GetPublicKey(unsigned char* pBuffer, unsigned int& ruiLength);
    // RSA with PKCS#1 v1.5 padding; ruiOutLength must equal the modulus size.
    long PublicEncrypt(const unsigned char* pData, unsigned int uiDataLength, unsigned char* pOut,
                       unsigned int& ruiOutLength);
    // ruiOutLength must equal uiDataLength on entry; the plain length on return.
    long PrivateDecrypt(const unsigned char* pData, unsigned int uiDataLength, unsigned char* pOut,
                        unsigned int& ruiOutLength);

    long GenerateSymmetricKey(unsigned int& ruiRef);
    // The key record of ref (OBFUSCATION_NEWEST_KEY: the newest) encrypted
    // with the RSA key.
    long GetEncrKeyData(unsigned char* pOut, unsigned int& ruiOutLength, unsigned int uiRef);
    // The receiving side of GetEncrKeyData.
    long AddEncrSymmetricKey(unsigned char* pEncrypted, unsigned int uiLength, unsigned int& ruiRef);
    long SetActiveSymmetricKey(unsigned int uiRef);
    long RemoveSymmetricKey(unsigned int uiRef);
    void DeleteSymmetricKeys();

    // A new protected value in rpOut, which the caller releases with
    // FreeObfuscatedData, also after a failure.
    long SymmetricEncrypt(const unsigned char* pData, unsigned int uiLength, ObfuscatedData*& rpOut);
    // A null or short output gets the needed size (uiDataLen + 16) with
    // OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER.
    long SymmetricDecrypt(const ObfuscatedData* pIn, unsigned char* pOut, unsigned int& ruiLength);

    // Conversion to and from the serialized form; these touch no key.
    static long SerializeObfuscatedData(const ObfuscatedData* pIn, unsigned int& ruiLength, unsigned char* pOut);
    // Refuses input shorter than its header or than the data area it
    // announces, a data area beyond OBFUSCATED_DATA_MAX_PLAIN_LENGTH + 16 and a
    // cipher length beyond the data area.
    static long DeserializeToObfuscatedData(const unsigned char* pIn, unsigned int uiLength,
                                            ObfuscatedData*& rpOut);
    static void FreeObfuscatedData(ObfuscatedData* pData);

private:
    void init(long& rStatus);
    void releaseRsaKey();
    // Makes the pending key pair of its own; 0 when there is an RSA key.
    long ensureOwnKeyPair();
    KeyData* findKey(unsigned int uiRef) const;
    long generateUniqueKeyRef(unsigned int& ruiRef);
    // Logs the crypto library's last error under the failed call.
    static long openSslFailure(const char* pFunction);

    EVP_PKEY* m_pRSA = nullptr;
    EVP_CIPHER_CTX* m_pSymEvpCtx = nullptr;
    bool m_bHavePrivKey = false;
    bool m_bOwnKeyPairPending = false;
    std::list<KeyData*> m_symmetricKeys;  // oldest first
    unsigned int m_uiActiveSymmetricKeyRefNum = OBFUSCATION_NEWEST_KEY;
};
