#pragma once
// Fingerprints as upper-case hexadecimal text (malloc'ed, released with
// free) and the transaction identifier made from one.
#include <cstddef>

#include <openssl/x509.h>

#include "CommonCrypt/SCEP/ScepTypes.h"

// Each byte as two upper-case hexadecimal digits; null when memory runs out.
char* scep_hex_upper(const unsigned char* data, size_t length);
// The digest of the bytes; null for an unknown type.
char* scep_fingerprint(const unsigned char* data, size_t length, scep_hash_alg_t fp_type);
// Of the DER SubjectPublicKeyInfo of the key.
char* key_fingerprint(EVP_PKEY* pkey, scep_hash_alg_t fp_type);
// Of the DER PKCS#10 request.
char* p10_fingerprint(X509_REQ* request, scep_hash_alg_t fp_type);
// The SHA-1 fingerprint of the request's public key, or of 16 random bytes
// when there is no key; null when neither can be made.
char* scep_transaction_id_create(X509_REQ* request);
