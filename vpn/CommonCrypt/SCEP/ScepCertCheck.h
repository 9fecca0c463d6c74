#pragma once
// Checks between certificates and their fingerprints: whether one
// certificate issued another, the digest of a certificate as hexadecimal
// text, and the comparison of that text with a configured thumbprint.
#include <openssl/x509.h>

#include "CommonCrypt/SCEP/ScepTypes.h"

// SCEP_STATUS_SUCCESS when `cacert` issued `cert` and its key verifies the
// signature of `cert`; otherwise SCEP_STATUS_ERROR.
scep_status_t scep_verify_cert(X509* cacert, X509* cert);
// Upper-case hexadecimal digest of the DER certificate, malloc'ed; null for
// SCEP_HASH_UNKNOWN or a failed digest.
char* scep_cert_fingerprint(X509* cert, scep_hash_alg_t fp_alg);
// SCEP_STATUS_SUCCESS only when `fingerprint` equals the whole computed
// fingerprint, compared as hexadecimal without regard to case. An empty text
// and MD5 are refused: a prefix or a broken digest proves nothing.
scep_status_t scep_cert_verify_fingerprint(X509* cert, const char* fingerprint, scep_hash_alg_t fp_alg);
// The first extension of the list with that object number; borrowed.
X509_EXTENSION* scep_find_extension(const STACK_OF(X509_EXTENSION) * exts, int want_nid);
// The extension's value as OpenSSL prints it, malloc'ed; null on failure.
char* scep_x509_ext_to_str(X509_EXTENSION* ext);
