#pragma once
// A certificate bundle: the CA certificate and, optionally, one general-use
// RA certificate or an encryption and signature RA pair, as a SCEP client
// needs them (whom to encrypt for, whose signature to expect). Made from the
// certificates of a GetCACert reply or from PEM text:
//
//   scep_cert_bundle_t* bundle = scep_stack_to_bundle(certs, 1);
//   X509* recipient = scep_enccert_get(bundle);
//   ...
//   scep_cert_bundle_destroy(bundle);
//
// A bundle holds only its own copies; the getters' results are borrowed.
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "CommonCrypt/SCEP/ScepTypes.h"

scep_cert_bundle_t* scep_cert_bundle_new(X509* cacert, X509* enccert_or_usage, X509* sigcert_or_usage);
// With `allow_non_cacert` a `cacert` that is not a CA is accepted (an RA
// acting as a proxy), with a warning.
scep_cert_bundle_t* scep_cert_bundle_new_with_check_policy(X509* cacert, X509* enccert_or_usage,
                                                           X509* sigcert_or_usage, int allow_non_cacert);
// Classifies an unordered list (the caller keeps it) into a bundle; with
// `verify_certs` the RA certificates must verify under their CA. A single
// certificate is never verified.
scep_cert_bundle_t* scep_stack_to_bundle(STACK_OF(X509) * certs, int verify_certs);
scep_cert_bundle_t* scep_pem_to_bundle(const char* pem, int validate);
char* scep_bundle_to_pem(scep_cert_bundle_t* certs);
// Hands the bundle's list to the caller and releases the record.
STACK_OF(X509) * scep_bundle_to_stack(scep_cert_bundle_t* certs);
void scep_cert_bundle_destroy(scep_cert_bundle_t* certs);
STACK_OF(X509) * scep_cert_bundle_sk(scep_cert_bundle_t* certs);
int scep_cert_bundle_count(const scep_cert_bundle_t* certs);
X509* scep_cacert_get(const scep_cert_bundle_t* certs);
X509* scep_enccert_get(const scep_cert_bundle_t* certs);
X509* scep_sigcert_get(const scep_cert_bundle_t* certs);
// A new store with every certificate of the bundle once (by subject).
X509_STORE* bundle_to_store(const scep_cert_bundle_t* bundle);
