#pragma once
// The request record of one enrollment, as a caller drives it:
//
//   scep_request_t* request = scep_request_new(SCEP_HASH_SHA256, SCEP_ENC_AES, bundle);
//   scep_request_p7_siginfo_set(request, key, nullptr);
//   scep_request_p10_request_set(request, pkcs10);
//   scep_request_p7_wrap(request, SCEP_REQUEST_PKCSREQ);   // request_payload is ready
//   ... send, pkcs7_unwrap_and_verify(..., &request->reply, request) ...
//   X509* issued = scep_enrollment_analyze_response(request);
//   scep_request_destroy(request);
//
// Wrapping again (GetCertInitial while the CA has not decided) keeps the
// transactionID, the senderNonce, the PKCS#10 request and the wrapping
// certificate.
#include "CommonCrypt/SCEP/ScepTypes.h"

scep_request_t* scep_request_new(scep_hash_alg_t sig, scep_enc_alg_t enc, scep_cert_bundle_t* certs);
// Releases what the request owns (challenge password wiped) and drops its
// holds; the record stays, emptied.
void scep_request_cleanup(scep_request_t* request);
void scep_request_destroy(scep_request_t* request);

scep_status_t scep_request_p7_siginfo_set(scep_request_t* request, EVP_PKEY* pkey, X509* cert);
EVP_PKEY* scep_request_p7_sigkeypair_get(const scep_request_t* request);
X509* scep_request_p7_sigcert_get(const scep_request_t* request);
scep_status_t scep_request_p7_transid_set(scep_request_t* request, const char* data, size_t data_len);
scep_status_t scep_request_p7_authz_set(scep_request_t* request, scep_authz_t* auth);
scep_status_t scep_request_fp_alg_set(scep_request_t* request, scep_hash_alg_t fp_alg);

scep_status_t scep_request_p10_request_set(scep_request_t* request, X509_REQ* p10);
X509_REQ* scep_request_p10_request_get(const scep_request_t* request);
scep_status_t scep_request_p10_subject_x509_name_set(scep_request_t* request, X509_NAME* subj);
scep_status_t scep_request_p10_subject_name_set(scep_request_t* request, const char* subject);
scep_status_t scep_request_p10_common_name_set(scep_request_t* request, const char* common_name);
scep_status_t scep_request_p10_challenge_password_set(scep_request_t* request, const char* password);
scep_status_t scep_request_p10_basic_constraints_set(scep_request_t* request, const char* basic_const);
scep_status_t scep_request_p10_usage_set(scep_request_t* request, const char* usage);
scep_status_t scep_request_p10_xusage_set(scep_request_t* request, const char* xusage);
scep_status_t scep_request_p10_validity_set(scep_request_t* request, long validity);
scep_status_t scep_request_p10_keypair_set(scep_request_t* request, EVP_PKEY* pkey);
EVP_PKEY* scep_request_p10_keypair_get(const scep_request_t* request);
scep_status_t scep_request_p10_authz_set(scep_request_t* request, scep_authz_t* auth);

// Fingerprint (fp_alg_type) of the DER PKCS#10 request; malloc'ed text.
char* scep_p10_fingerprint(const scep_request_t* request);
// MD5 of the DER public key of the PKCS#10 key pair: an identifier shown to
// a CA operator, never a check. Malloc'ed text.
char* scep_request_keyhash_md5_get(const scep_request_t* request);
// A malloc'ed copy of request_payload; the length is reported even when no
// copy is made.
scep_status_t scep_request_p7_get(const scep_request_t* request, unsigned char** pkcs7, size_t* pkcs7_len);

// Wraps the request as PKCSReq or GetCertInitial into request_payload,
// making the PKCS#10 request, the transaction identifier and the
// self-signed wrapping certificate first where they are missing.
scep_status_t scep_request_p7_wrap(scep_request_t* request, scep_request_type_t type);

// The challenge password the two quick operations put into their PKCS#10
// request. The library has none built in: unset (or empty), the request
// carries no challengePassword. The copy is wiped when replaced.
scep_status_t scep_default_challenge_password_set(const char* password);

// A wrapped PKCSReq for a new key of `keysize` bits (2048 for 0; smaller is
// refused) and the slash-separated subject; the request owns its key.
scep_request_t* scep_enroll_quick(const char* subj_name, int keysize, scep_hash_alg_t sig, scep_enc_alg_t enc,
                                  scep_cert_bundle_t* certs);
// A wrapped PKCSReq renewing `cert`, signed with it and its key (both
// borrowed).
scep_request_t* scep_re_enroll_quick(X509* cert, EVP_PKEY* pkey, scep_hash_alg_t sig, scep_enc_alg_t enc,
                                     scep_cert_bundle_t* certs);

// The issued certificate of a SUCCESS reply: the first certificate of the
// decrypted reply whose key is the request's and that is not self-signed;
// borrowed from reply.p7_reply.
X509* scep_enrollment_analyze_response(const scep_request_t* request);

// 1 when the name's OU is exactly "vexru RA".
int scep_name_is_ra(X509_NAME* name);
