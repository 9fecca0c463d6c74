#pragma once
// Authorization data: opaque bytes that travel under nid_authz as a request
// extension, a certificate extension or a pkiMessage attribute. Shared by
// counting holders; each holder calls scep_authz_destroy once.
#include <cstddef>

#include <openssl/x509.h>

#include "CommonCrypt/SCEP/ScepTypes.h"

// A new object holding a copy of the bytes, one holder.
scep_authz_t* scep_authz_create(const unsigned char* auth, size_t auth_len, int crit);
// Drops one holder; the last one releases the object.
void scep_authz_destroy(scep_authz_t* authorization);
const unsigned char* scep_authz_data_get(const scep_authz_t* authz);
size_t scep_authz_length_get(const scep_authz_t* authz);
// Appends an attribute whose one value is an OCTET STRING of the bytes; 1 or 0.
int add_authz_attr(STACK_OF(X509_ATTRIBUTE) * attributes, const scep_authz_t* auth);
// Appends the extension (value: DER OCTET STRING of the bytes); 1 or 0.
int add_auth_ext(STACK_OF(X509_EXTENSION) * sk, const scep_authz_t* auth);
int add_auth_cert_ext(X509* cert, const scep_authz_t* auth);
// New objects read back from that extension; null when absent or undecodable.
scep_authz_t* scep_X509_get_authz(X509* cert);
scep_authz_t* scep_X509_REQ_get_authz(X509_REQ* p10);
