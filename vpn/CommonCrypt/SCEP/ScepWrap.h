#pragma once
// Making a pkiMessage: the request's content (a PKCS#10, or the issuer and
// subject or serial it asks about) enveloped for the CA or its RA, inside a
// signed-data whose signer carries the SCEP attributes.
//
//   request.request_type = SCEP_REQUEST_PKCSREQ;
//   if (pkcs7_wrap(&request) == SCEP_STATUS_SUCCESS)
//       send(request.request_payload, request.request_payload_len);
#include <cstddef>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "CommonCrypt/SCEP/ScepTypes.h"

// A new DER enveloped-data of the bytes for `enccert`, malloc'ed into
// `*buffer`; returns its length, or 0. Single DES is refused: an envelope
// we make is AES or 3DES.
int inner_pkcs7_encrypt(const unsigned char* inner_data, size_t inner_data_len, X509* enccert,
                        scep_enc_alg_t enc_alg, unsigned char** buffer);
// A new DER signed pkiMessage in `*outdata` (a previous buffer there is
// released) and its length; SCEP_STATUS_SUCCESS, or SCEP_STATUS_P7 with
// `*outdata_len` 0. A `pki_status` below 0 leaves pkiStatus out; failInfo
// goes with pkiStatus 2 only.
scep_status_t pkcs7_wrap_data(const unsigned char* data, size_t data_len, const scep_nonce_t* sender_nonce,
                              const scep_nonce_t* recipient_nonce, int pki_status, int failInfo,
                              const EVP_MD* sig_alg, X509* sigcert, EVP_PKEY* sigkey, const char* trans_id,
                              const scep_authz_t* authz, int atype, unsigned char** outdata, size_t* outdata_len);
// Builds the request's content for its request_type, envelopes and signs it
// into request_payload; SCEP_STATUS_SUCCESS or SCEP_STATUS_P7.
scep_status_t pkcs7_wrap(scep_request_t* req);
