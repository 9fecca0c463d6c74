/*
 * Generates RSA keys through an OpenSSL key context and releases them; the caller owns each key
 * returned.
 */
#include "CommonCrypt/SCEP/ScepKeyPair.h"

#include <openssl/rsa.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"

namespace {

const int kDefaultKeyBits = 2048;
const int kSmallestKeyBits = 2048;

}  // namespace

EVP_PKEY* rsa_keypair_new(int keysize_opt)
{
    const int bits = keysize_opt == 0 ? kDefaultKeyBits : keysize_opt;
    // Negative sizes are refused here too, as only 0 selects the default.
    if (bits < kSmallestKeyBits) {
        scep_log(LOG_ERR, "RSA key size %d is below the smallest accepted size of %d bits", bits, kSmallestKeyBits);
        return nullptr;
    }
    scep_log(LOG_INFO, "generating RSA key of size %d", bits);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    // The steps depend on each other, so the first failure stops the chain. Every failure shares
    // one exit, where freeing a key or context that is still null does nothing.
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) != 1 ||
        EVP_PKEY_keygen(ctx, &pkey) != 1) {
        scep_log(LOG_ERR, "failed to generate rsa key");
        scep_log_openssl_err();
        EVP_PKEY_free(pkey);
        pkey = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    return pkey;
}

void keypair_destroy(EVP_PKEY* pkey)
{
    EVP_PKEY_free(pkey);
}
