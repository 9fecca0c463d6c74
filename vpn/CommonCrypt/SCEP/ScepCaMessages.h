#pragma once
// The SCEP operations in their non-blocking form: the HTTP request text of
// each operation (the caller sends it by its own means) and the analysis of
// the reply it fetched. Analyses accept only a reply of HTTP status 200: an
// error page is never read as an answer.
//
//   char* text = scep_GetCaCert_create_msg(peer, nullptr);
//   ... send text, fill reply.buffer and reply.buffer_size with the answer ...
//   scep_cert_bundle_t* bundle = scep_GetCaCert_analyze_response(&reply);
#include <cstddef>

#include "CommonCrypt/SCEP/ScepPeer.h"
#include "CommonCrypt/SCEP/ScepTypes.h"

// GET texts; `ca_identifier` null gives "CAIdentifier". New malloc'ed texts.
char* scep_GetCaCert_create_msg(const scep_ca_info_t* ca_info, const char* ca_identifier);
char* scep_GetNextCaCert_create_msg(const scep_ca_info_t* ca_info, const char* ca_identifier);
char* scep_GetCaps_create_msg(const scep_ca_info_t* ca_info, const char* ca_identifier);
char* scep_GetCRL_light_create_msg(const scep_ca_info_t* ca_info, const char* ca_identifier);
// A PKIOperation carrying the DER pkiMessage: POST when the peer announced
// POSTPKIOperation, else base64 and URL coding in the GET query. `msg_len`
// receives the whole length (a POST body included).
char* scep_pkcs_create_msg(const scep_ca_info_t* ca_info, const unsigned char* message, size_t message_len,
                           size_t* msg_len);
// Sends the request's payload as a PKIOperation: the open socket to wait on
// and read, or -1.
int scep_send_p7_nonblock(const scep_request_t* request, const scep_ca_info_t* ca_info);

// The CA bundle of a GetCACert reply: one DER certificate (accepted when it
// is no CA only with `allow_non_cacert`: an RA acting as a proxy), or a
// certificates-only PKCS#7 of the CA and its RAs, whose RAs must verify
// under the CA. None otherwise.
scep_cert_bundle_t* scep_GetCaCert_analyze_response_with_check_policy(scep_http_reply_t* http_reply,
                                                                      int allow_non_cacert);
scep_cert_bundle_t* scep_GetCaCert_analyze_response(scep_http_reply_t* http_reply);
// The bundle of the CA's next certificates, from a reply signed by the
// current bundle's signer.
scep_cert_bundle_t* scep_GetNextCaCert_analyze_response(const scep_cert_bundle_t* cacerts,
                                                        scep_http_reply_t* http_reply);
scep_caps_t scep_GetCaps_analyze_response(scep_http_reply_t* http);
// A new CRL from an "application/pkix-crl" reply, or none.
X509_CRL* scep_GetCRL_light_analyze_response(scep_http_reply_t* http_reply);
// The certificate of a GetCert reply with the request's serial number
// (borrowed from reply.p7_reply), or none.
X509* scep_GetCert_analyze_response(const scep_request_t* request);
// A new wrapped GetCRL request signed with `sigcert` and `sigpkey`
// (borrowed), or none.
scep_request_t* scep_GetCRL_create_request(scep_hash_alg_t sig, scep_enc_alg_t enc, scep_cert_bundle_t* certs,
                                           X509* sigcert, EVP_PKEY* sigpkey);
