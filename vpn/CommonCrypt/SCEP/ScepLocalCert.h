#pragma once
// Certificates made locally: the self-signed certificate that signs a
// pkiMessage while the client has no certificate yet, or a certificate
// signed by a given issuer.
#include <openssl/conf.h>
#include <openssl/x509.h>

#include "CommonCrypt/SCEP/ScepTypes.h"

ASN1_INTEGER* scep_x509_int_create(long number);
// A new unsigned version-3 certificate valid from now for `cert_lifetime`
// seconds (3600 for 0), with the extensions of `section` of `ext_conf` or
// else a subject key identifier; null on failure. Its purpose data is left
// for OpenSSL to compute once it is signed (it caches the first result).
X509* scep_x509_create(const ASN1_INTEGER* cert_serial, X509_NAME* cert_subject, EVP_PKEY* cert_pkey,
                       long cert_lifetime, const scep_authz_t* auth, CONF* ext_conf, const char* section);
// Names `issuer_cert` as issuer (with its key identifier when it has one)
// and signs: -1 for a missing argument or SCEP_HASH_UNKNOWN, 0 on failure,
// SCEP_STATUS_SUCCESS (3) on success.
int32_t scep_x509_sign_cert(X509* subject_cert, X509* issuer_cert, EVP_PKEY* signing_key, scep_hash_alg_t type);
X509* scep_x509_selfsigned_create(const ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* pkey, long lifetime,
                                  scep_hash_alg_t type, CONF* ext_conf, const char* section);
