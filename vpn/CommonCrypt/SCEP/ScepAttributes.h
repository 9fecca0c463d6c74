#pragma once
// Signed attributes of a pkiMessage: adding one value of a given ASN.1
// string type, and reading one back only when it has the expected type.
#include <cstddef>

#include <openssl/x509.h>

// Appends an attribute with one value of ASN.1 string type `type`; 1, or 0
// (also for absent data or zero length).
int scep_attribute_add(STACK_OF(X509_ATTRIBUTE) * attrs, int nid, int type, const unsigned char* data,
                       size_t data_len);
// Copies the first value of the first attribute `nid` into a new malloc'ed
// `*buffer` when that value is of `type` (OCTET STRING or PrintableString
// only; a PrintableString copy is terminated and its count includes the
// terminator). Returns the count, or 0 (a value of another type is not read).
int scep_attribute_get(const STACK_OF(X509_ATTRIBUTE) * attribs, int nid, int type, unsigned char** buffer);
