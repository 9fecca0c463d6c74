/*
 * Turns bytes, keys and certificate requests into fingerprint text through one chain: DER
 * encoding, digest, upper-case hexadecimal. key_fingerprint and p10_fingerprint release their DER
 * buffer once scep_fingerprint has read it, so only the text reaches the caller, who owns it.
 * scep_transaction_id_create prefers the key, because the same key then gives the same identifier
 * again.
 */
#include "CommonCrypt/SCEP/ScepFingerprint.h"

#include <cstdlib>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"

// Byte 0xA7 becomes "A7": its upper four bits index kHex first, then its lower four. A 20-byte
// SHA-1 digest takes 2 * 20 + 1 = 41 bytes with the terminator.
char* scep_hex_upper(const unsigned char* data, size_t length)
{
    char* text = static_cast<char*>(malloc(2 * length + 1));
    if (text == nullptr) {
        return nullptr;
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kHex[data[i] >> 4];
        text[2 * i + 1] = kHex[data[i] & 0xF];
    }
    text[2 * length] = '\0';
    return text;
}

char* scep_fingerprint(const unsigned char* data, size_t length, scep_hash_alg_t fp_type)
{
    const EVP_MD* md = scep_hashalg(fp_type);
    if (md == nullptr || (data == nullptr && length > 0)) {
        return nullptr;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data, length, digest, &digestLength, md, nullptr) != 1) {
        scep_log_openssl_err();
        return nullptr;
    }
    return scep_hex_upper(digest, digestLength);
}

char* key_fingerprint(EVP_PKEY* pkey, scep_hash_alg_t fp_type)
{
    if (pkey == nullptr) {
        return nullptr;
    }
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(pkey, &der);
    if (length <= 0) {
        scep_log(LOG_ERR, "error allocating memory");
        return nullptr;
    }
    char* text = scep_fingerprint(der, static_cast<size_t>(length), fp_type);
    OPENSSL_free(der);
    return text;
}

char* p10_fingerprint(X509_REQ* request, scep_hash_alg_t fp_type)
{
    if (request == nullptr) {
        return nullptr;
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(request, &der);
    if (length <= 0) {
        return nullptr;
    }
    char* text = scep_fingerprint(der, static_cast<size_t>(length), fp_type);
    // A request can carry a challenge password, so its encoding is wiped as well as freed.
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    return text;
}

char* scep_transaction_id_create(X509_REQ* request)
{
    EVP_PKEY* key = request == nullptr ? nullptr : X509_REQ_get0_pubkey(request);
    char* id = key == nullptr ? nullptr : key_fingerprint(key, SCEP_HASH_SHA1);
    // A null id can mean no request, no readable key or a failed digest. Each of these leads to
    // the random fallback, whose identifier differs from call to call.
    if (id != nullptr) {
        return id;
    }
    unsigned char random[16];
    if (scep_rand_bytes(random, sizeof random) != SCEP_STATUS_SUCCESS) {
        return nullptr;
    }
    return scep_fingerprint(random, sizeof random, SCEP_HASH_SHA1);
}
