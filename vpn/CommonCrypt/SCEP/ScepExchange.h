#pragma once
// The SCEP operations in their blocking form: each connects, sends, reads
// and analyses on the calling thread, every step bounded (the peer's
// timeout, or the library's default bound). One peer is used by one thread
// at a time: its capability cache is written without a lock.
//
//   scep_exchange_GetCaps(peer, nullptr);
//   scep_cert_bundle_t* bundle = scep_exchange_GetCaCert(peer, nullptr);
//   ... make and wrap a PKCSReq request for the bundle ...
//   scep_status_t status = scep_request_send_and_poll(request, peer, 60, 10, 30);
#include <cstdint>

#include "CommonCrypt/SCEP/ScepPeer.h"
#include "CommonCrypt/SCEP/ScepTypes.h"

// The peer's capabilities, asked once per peer.
scep_caps_t scep_exchange_GetCaps(scep_ca_info_t* ca_info, const char* ca_identifier);
scep_cert_bundle_t* scep_exchange_GetCaCert(scep_ca_info_t* ca_info, const char* ca_identifier);
scep_cert_bundle_t* scep_exchange_GetNextCaCert(const scep_cert_bundle_t* cacerts, scep_ca_info_t* ca_info,
                                                const char* ca_identifier);
// A new CRL (the caller releases it), or none.
X509_CRL* scep_exchange_GetCRL_light(scep_ca_info_t* ca_info, const char* ca_identifier);
// A new CRL from a signed GetCRL PKIOperation (the caller releases it).
X509_CRL* scep_exchange_GetCRL(scep_ca_info_t* ca_info, scep_hash_alg_t sig, scep_enc_alg_t enc,
                               scep_cert_bundle_t* certs, X509* sigcert, EVP_PKEY* sigpkey);
// A new copy of the certificate with that serial number from a signed
// GetCert PKIOperation (the caller releases it).
X509* scep_exchange_GetCert(scep_ca_info_t* ca_info, scep_hash_alg_t sig, scep_enc_alg_t enc,
                            scep_cert_bundle_t* certs, X509* sigcert, EVP_PKEY* sigpkey, unsigned long serial);
// Sends the wrapped request and reads the CA's answer, sending it again as
// GetCertInitial every `poll_interval` seconds while the CA answers PENDING,
// `poll_count` attempts in all; `poll_timeout` bounds each wait for an
// answer (0: the default bound). SCEP_STATUS_SUCCESS, SCEP_STATUS_FAILURE
// (failInfo in request->reply), SCEP_STATUS_PENDING when the budget is
// spent, SCEP_STATUS_NET when the CA could not be reached, else an error.
scep_status_t scep_request_send_and_poll(scep_request_t* request, scep_ca_info_t* ca_info, int poll_interval,
                                         int poll_count, int poll_timeout);
