#pragma once
// Certificate lists of the enrollment library: copies, unions, merges, PEM
// text in and out, and the searches over lists and over PKCS#7 containers.
// Search results are borrowed from the list or container searched.
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

// Pushes a copy of `cert` and returns it; null when either is absent or the
// copy or push fails.
X509* sk_X509_dup_push(STACK_OF(X509) * sk, X509* cert);
// Pushes `cert` unless an equal certificate is listed, in which case `cert`
// is released: the list owns or has released `cert` afterwards.
void sk_X509_push_uniq(STACK_OF(X509) * certs, X509* cert);
// Copies onto `into` each certificate of `from` it does not hold; 1, or 0
// when `into` is absent or a copy or push fails.
int x509_stack_union(STACK_OF(X509) * from, STACK_OF(X509) * into);
// Moves the certificates of `from` (last first) onto `into`, releasing those
// `into` holds already, then releases `from`; 1, or 0 when a push fails.
int x509_stack_merge(STACK_OF(X509) * from, STACK_OF(X509) * into);
// Every certificate of the PEM text in order; null when there is none.
STACK_OF(X509) * pem_to_stack(const char* pem);
// Consecutive PEM blocks as one malloc'ed text; null on failure.
char* stack_to_pem(STACK_OF(X509) * certs);

X509* find_cert_by_subject(STACK_OF(X509) * certs, const X509_NAME* subject);
X509* find_cert_by_serial(STACK_OF(X509) * certs, const ASN1_INTEGER* serial);
X509* find_cert_by_cert(STACK_OF(X509) * certs, X509* cert);
// The first certificate with that public key that is not self-signed.
X509* find_cert_by_key(STACK_OF(X509) * certs, const EVP_PKEY* pkey);
STACK_OF(X509) * find_certs_p7(PKCS7* p7);
X509* find_p7_cert_by_key(PKCS7* p7, const EVP_PKEY* pkey);
X509* find_p7_cert_by_serial(PKCS7* p7, const ASN1_INTEGER* serial);
X509* find_p7_cert_by_subject(PKCS7* p7, const X509_NAME* subject);
X509_CRL* find_crl_p7(PKCS7* p7);
