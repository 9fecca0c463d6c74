#pragma once
// The PKCS#10 request a SCEP client sends, with its requested extensions
// (critical key usage and extended key usage by default) and an optional
// challenge password, and the extension helpers it is built from.
#include <cstddef>

#include <openssl/conf.h>
#include <openssl/x509.h>

#include "CommonCrypt/SCEP/ScepTypes.h"

// A new signed request for `pkey` and a copy of `subject_name`. Usage texts
// are OpenSSL extension-configuration values; null takes the defaults.
// `password` null (or empty) means no challengePassword attribute: the
// library has no built-in challenge. Null on failure.
X509_REQ* p10_enrollment_request_new(EVP_PKEY* pkey, scep_hash_alg_t sig_alg_type, X509_NAME* subject_name,
                                     const char* password, const scep_authz_t* authz, const char* usage,
                                     const char* xusage, const char* basic_const, long validity, int add_keyid,
                                     const char* subject_alternate_name);
// Wipes the challenge password and releases the request.
void p10_enrollment_request_destroy(X509_REQ* req);
// Overwrites the challenge password's bytes in place with zeros.
void p10_challenge_password_wipe(X509_REQ* req);

// A new extension whose value octets are the given bytes.
X509_EXTENSION* scep_ext_create(const unsigned char* data, size_t data_len, int nid, int crit);
// Appends a non-critical extension of the bytes; 1 or 0.
int add_ext_octet(STACK_OF(X509_EXTENSION) * sk, int nid, const unsigned char* value, size_t len);
// A new extension configuration (section `section`, or the default one)
// with the usages marked critical, the subject alternative name, CRL
// distribution points and a subject key identifier; NCONF_free releases it.
CONF* create_ext_nconf(const char* section, const char* usage, const char* xusage, const char* basic_constraints,
                       const char* cdp, const char* subject_alt_name);
