#pragma once
// Reading a CA's CertRep: the signature must come from the bundle's signing
// certificate (itself the CA or issued by it), the transactionID must be
// ours exactly and the recipientNonce must be our senderNonce; then the
// pkiStatus decides what is read: the decrypted certificates of a SUCCESS,
// the failInfo of a FAILURE, nothing more for PENDING.
#include <cstddef>

#include <openssl/pkcs7.h>

#include "CommonCrypt/SCEP/ScepTypes.h"

// A new malloc'ed copy of the signed content; returns its length, or 0.
int pkcs7_get_content(PKCS7* p7, unsigned char** outdata);
// SCEP_STATUS_SUCCESS when the signed-data verifies with the bundle's
// signing certificate (a certificates-only container without signers and
// content passes); otherwise SCEP_STATUS_P7.
scep_status_t pkcs7_check_signature(PKCS7* p7, const scep_cert_bundle_t* certs);
// Reads a DER CertRep into `reply`: SCEP_STATUS_SUCCESS when the reply was
// read (whatever its pkiStatus), else SCEP_STATUS_P7.
scep_status_t pkcs7_unwrap_and_verify(const unsigned char* indata, size_t indata_len, scep_reply_t* reply,
                                      const scep_request_t* request);
