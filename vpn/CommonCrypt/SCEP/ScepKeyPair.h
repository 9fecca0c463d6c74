#pragma once
// RSA key pairs for enrollment. Keys below 2048 bits are refused: a CA
// certifies the key for years.
#include <openssl/evp.h>

// A new RSA key pair of `keysize_opt` bits (2048 for 0), exponent 65537;
// null for a smaller size or on failure.
EVP_PKEY* rsa_keypair_new(int keysize_opt);
// Releases the key; OpenSSL clears the private numbers as it frees them.
void keypair_destroy(EVP_PKEY* pkey);
