/*
 * Runs SCEP operations against one CA and returns the parsed result. Plain questions follow one
 * path: build a GET text, send it, analyse the reply, release the reply. Signed operations prepare
 * an scep_request_t and pass it to the send-and-poll loop, which repeats until the CA gives a
 * final answer or the attempts run out; the result is then taken from the request before that is
 * destroyed. The peer's capability field is shared between calls: it is filled by the first
 * conclusive exchange and decides whether the next CA certificate is asked for.
 */
#include "CommonCrypt/SCEP/ScepExchange.h"

#include <cstdlib>
#include <cstring>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepBundle.h"
#include "CommonCrypt/SCEP/ScepCaMessages.h"
#include "CommonCrypt/SCEP/ScepCertList.h"
#include "CommonCrypt/SCEP/ScepFingerprint.h"
#include "CommonCrypt/SCEP/ScepHttp.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"
#include "CommonCrypt/SCEP/ScepRequest.h"
#include "CommonCrypt/SCEP/ScepSocket.h"
#include "CommonCrypt/SCEP/ScepUnwrap.h"
#include "CommonCrypt/SCEP/ScepWrap.h"

namespace {

const int kHttpOk = 200;
const size_t kUrlBytes = 500;

// One GET exchange: the request text is built by `make`, the reply is
// left in `http` on SCEP_STATUS_SUCCESS.
template <typename Make>
scep_status_t getExchange(scep_ca_info_t* ca_info, const char* ca_identifier, Make make, scep_http_reply_t* http)
{
    char* text = make(ca_info, ca_identifier);
    if (text == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    const scep_status_t status = send_msg(ca_info, http, text);
    free(text);
    return status;
}

// Fills the capability cache unless it already holds an answer, so repeated calls cost no further
// request.
void askCaps(scep_ca_info_t* ca_info, const char* ca_identifier)
{
    if (ca_info->capabilities != SCEP_CAPS_UNKNOWN) {
        return;
    }
    scep_http_reply_t http{};
    const scep_status_t status = getExchange(ca_info, ca_identifier, scep_GetCaps_create_msg, &http);
    // An error is stored as "none", which stops later calls from asking again. Any other failure,
    // such as SCEP_STATUS_NET, leaves the field unknown, and the next call tries anew.
    if (status == SCEP_STATUS_ERROR) {
        ca_info->capabilities = SCEP_CAPS_NONE;
    } else if (status == SCEP_STATUS_SUCCESS) {
        ca_info->capabilities = scep_GetCaps_analyze_response(&http);
    }
    http_reply_cleanup(&http);
}

// Makes a request whose remaining fields, such as the serial number and transaction id, start as
// zero or null. The bundle, certificate and key are stored as the given pointers, with no copy or
// extra reference made here.
scep_request_t* newOperation(scep_operation_t operation, scep_request_type_t type, scep_hash_alg_t sig,
                             scep_enc_alg_t enc, scep_cert_bundle_t* certs, X509* sigcert, EVP_PKEY* sigpkey)
{
    scep_request_t* request = static_cast<scep_request_t*>(calloc(1, sizeof(scep_request_t)));
    if (request == nullptr) {
        return nullptr;
    }
    request->ca_certs = certs;
    request->sig_alg_type = sig;
    request->enc_alg_type = enc;
    request->wrapping_sig_cert = sigcert;
    request->sig_pkey = sigpkey;
    request->operation = operation;
    request->request_type = type;
    // Set explicitly so that a request without an evaluated reply is not mistaken for one the CA
    // has decided.
    request->reply.scep_reply_status = SCEP_REPLY_STATUS_UNKNOWN;
    request->reply.fail_info = SCEP_FAILINFO_NONE;
    return request;
}

}  // namespace

// The result can still be SCEP_CAPS_UNKNOWN when the CA could not be reached, so callers should
// not read it as an empty set.
scep_caps_t scep_exchange_GetCaps(scep_ca_info_t* ca_info, const char* ca_identifier)
{
    if (ca_info == nullptr) {
        return SCEP_CAPS_UNKNOWN;
    }
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCAPS (start) =====");
    askCaps(ca_info, ca_identifier);
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCAPS (end) =====");
    return ca_info->capabilities;
}

scep_cert_bundle_t* scep_exchange_GetCaCert(scep_ca_info_t* ca_info, const char* ca_identifier)
{
    if (ca_info == nullptr) {
        return nullptr;
    }
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCA(start) =====");
    // Zero-initialised because the cleanup below runs even when no request text could be built and
    // nothing was received.
    scep_http_reply_t http{};
    scep_cert_bundle_t* bundle = nullptr;
    if (getExchange(ca_info, ca_identifier, scep_GetCaCert_create_msg, &http) == SCEP_STATUS_SUCCESS) {
        bundle = scep_GetCaCert_analyze_response(&http);
    }
    http_reply_cleanup(&http);
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCA(end) =====");
    return bundle;
}

scep_cert_bundle_t* scep_exchange_GetNextCaCert(const scep_cert_bundle_t* cacerts, scep_ca_info_t* ca_info,
                                                const char* ca_identifier)
{
    if (ca_info == nullptr) {
        return nullptr;
    }
    scep_log(LOG_ERR, "===== SCEP_OPERATION_GETNEXTCA(start) =====");
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCAPS (start) =====");
    askCaps(ca_info, ca_identifier);
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCAPS (end) =====");
    // Only a known set without the bit ends the operation. If the capabilities stayed unknown, the
    // question is sent anyway and the CA's reply decides.
    if (ca_info->capabilities != SCEP_CAPS_UNKNOWN && (ca_info->capabilities & SCEP_CAPS_GetNextCACert) == 0) {
        scep_log(LOG_INFO, "CA does not support GetNextCaCert");
        return nullptr;
    }
    scep_http_reply_t http{};
    scep_cert_bundle_t* bundle = nullptr;
    if (getExchange(ca_info, ca_identifier, scep_GetNextCaCert_create_msg, &http) == SCEP_STATUS_SUCCESS) {
        // The current CA certificates are passed along for the analysis of the reply, unlike in
        // the plain CA certificate question.
        bundle = scep_GetNextCaCert_analyze_response(cacerts, &http);
    }
    http_reply_cleanup(&http);
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETNEXTCA(end) =====");
    return bundle;
}

X509_CRL* scep_exchange_GetCRL_light(scep_ca_info_t* ca_info, const char* ca_identifier)
{
    if (ca_info == nullptr) {
        return nullptr;
    }
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCRL-light (start) =====");
    scep_http_reply_t http{};
    X509_CRL* crl = nullptr;
    if (getExchange(ca_info, ca_identifier, scep_GetCRL_light_create_msg, &http) == SCEP_STATUS_SUCCESS) {
        crl = scep_GetCRL_light_analyze_response(&http);
    }
    http_reply_cleanup(&http);
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCRL-light (end) =====");
    return crl;
}

X509_CRL* scep_exchange_GetCRL(scep_ca_info_t* ca_info, scep_hash_alg_t sig, scep_enc_alg_t enc,
                               scep_cert_bundle_t* certs, X509* sigcert, EVP_PKEY* sigpkey)
{
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCRL (start) =====");
    X509_CRL* crl = nullptr;
    scep_request_t* request = nullptr;
    // The block runs once; each `break` jumps to the shared release and closing log line, with
    // `crl` still null.
    do {
        if (sig == SCEP_HASH_UNKNOWN || enc == SCEP_ENC_UNKNOWN) {
            scep_log(LOG_ERR, "Encryption or signature algorithm not provided.");
            break;
        }
        if (sigcert == nullptr || sigpkey == nullptr) {
            scep_log(LOG_ERR, "Missing certs or key.");
            break;
        }
        request = scep_GetCRL_create_request(sig, enc, certs, sigcert, sigpkey);
        if (request == nullptr) {
            scep_log(LOG_ERR, "Couldn't make getcrl request.");
            break;
        }
        // With all three limits at 0 there is a single attempt. A PENDING answer is not waited
        // for: it comes back as SCEP_STATUS_PENDING and ends in the last branch below, with no
        // CRL.
        const scep_status_t status = scep_request_send_and_poll(request, ca_info, 0, 0, 0);
        if (status == SCEP_STATUS_FAILURE) {
            const char* reason = scep_failinfo_get(request);
            scep_log(LOG_ERR, "Getcrl failed: %s", reason != nullptr ? reason : "");
        } else if (status == SCEP_STATUS_SUCCESS) {
            // The CRL lives in the reply container, released with the
            // request: the caller gets its own copy.
            X509_CRL* found = find_crl_p7(request->reply.p7_reply);
            if (found == nullptr) {
                scep_log(LOG_ERR, "No crl found in reply!");
            } else {
                crl = X509_CRL_dup(found);
            }
        } else {
            scep_log(LOG_ERR, "Sending and polling getcrl failed!");
        }
    } while (false);
    scep_request_destroy(request);
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCRL (end) =====");
    return crl;
}

X509* scep_exchange_GetCert(scep_ca_info_t* ca_info, scep_hash_alg_t sig, scep_enc_alg_t enc,
                            scep_cert_bundle_t* certs, X509* sigcert, EVP_PKEY* sigpkey, unsigned long serial)
{
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCERT (start) =====");
    X509* cert = nullptr;
    scep_request_t* request = nullptr;
    do {
        if (sig == SCEP_HASH_UNKNOWN || enc == SCEP_ENC_UNKNOWN) {
            scep_log(LOG_ERR, "Encryption or signature algorithm not provided.");
            break;
        }
        // Without a certificate to encrypt for, the message could not be wrapped, so this is
        // settled before anything is allocated.
        if (scep_enccert_get(certs) == nullptr) {
            scep_log(LOG_ERR, "No encrytion cert available.");
            break;
        }
        request = newOperation(SCEP_OPERATION_GETCERT, SCEP_REQUEST_GETCERT, sig, enc, certs, sigcert, sigpkey);
        if (request == nullptr) {
            break;
        }
        // The serial number and transaction id must be in place before pkcs7_wrap, which builds
        // the message from the request.
        request->serial = serial;
        request->transaction_id = scep_transaction_id_create(nullptr);
        if (request->transaction_id == nullptr || pkcs7_wrap(request) != SCEP_STATUS_SUCCESS) {
            scep_log(LOG_ERR, "PKCS7 Wrapping failed.");
            break;
        }
        const scep_status_t status = scep_request_send_and_poll(request, ca_info, 0, 0, 0);
        if (status == SCEP_STATUS_FAILURE) {
            const char* reason = scep_failinfo_get(request);
            scep_log(LOG_ERR, "Getcert failed: %s", reason != nullptr ? reason : "");
        } else if (status == SCEP_STATUS_SUCCESS) {
            X509* found = scep_GetCert_analyze_response(request);
            // Copied because the certificate found may belong to the request, which is destroyed
            // below.
            cert = found != nullptr ? X509_dup(found) : nullptr;
        } else {
            scep_log(LOG_ERR, "Sending and polling getcert failed!");
        }
    } while (false);
    scep_request_destroy(request);
    scep_log(LOG_INFO, "===== SCEP_OPERATION_GETCERT (end) =====");
    return cert;
}

// Each round opens a connection, sends the wrapped message, waits for data, reads the whole reply,
// closes the socket, and then checks three layers in turn: HTTP, the PKCS#7 envelope, and the CA's
// own status. Only a PENDING status leads to another round. The request is changed on the way: its
// reply part is filled in, and it may be wrapped again.
scep_status_t scep_request_send_and_poll(scep_request_t* request, scep_ca_info_t* ca_info, int poll_interval,
                                         int poll_count, int poll_timeout)
{
    if (request == nullptr || ca_info == nullptr || request->operation == SCEP_OPERATION_UNKNOWN) {
        return SCEP_STATUS_ERROR;
    }
    // Holds the outcome if a `break` comes before any answer. Once the CA has answered PENDING, a
    // later connection failure returns SCEP_STATUS_PENDING instead, because the variable keeps its
    // last value.
    scep_status_t result = SCEP_STATUS_NET;
    scep_http_reply_t http{};
    int sd = -1;
    for (int attempt = 1;; ++attempt) {
        sd = scep_send_p7_nonblock(request, ca_info);
        if (sd < 0) {
            scep_log(LOG_ERR, "Could not open connection or send data.");
            break;
        }
        // `poll_timeout` limits only the wait for the first data; reading the reply afterwards is
        // limited by the peer's own timeout.
        const int ready = scep_wait_for_data(sd, poll_timeout);
        if (ready < 0) {
            scep_log(LOG_ERR, "Could not open connection or send data.");
            break;
        }
        if (ready > 0) {
            char* reply = nullptr;
            const size_t length = scep_read_response(sd, &reply, ca_info->timeout);
            scep_close_connection(&sd);
            if (length == 0) {
                scep_log(LOG_ERR, "No response read.");
                char url[kUrlBytes] = "";
                scep_peer_url_get(ca_info, url, sizeof url);
                // The URL only selects an additional hint for the log; the returned status is the
                // same for every server.
                if (strstr(url, "mscep.dll") != nullptr) {
                    scep_log(LOG_WARN, "The MS SCEP server has a problem with large requests.");
                }
                break;
            }
            // Releases the reply of the previous round before its buffer pointer is overwritten;
            // otherwise each PENDING answer would leak one buffer.
            http_reply_cleanup(&http);
            http.buffer = reply;
            http.buffer_size = length;
            if (scep_analyze_http_response(&http, request->operation) < 0) {
                scep_log(LOG_ERR, "Analyzing http reply failed.");
                result = SCEP_STATUS_ERROR;
                break;
            }
            if (http.status != kHttpOk) {
                scep_log(LOG_ERR, "Server returned %d", http.status);
                result = SCEP_STATUS_ERROR;
                break;
            }
            scep_log(LOG_INFO, "valid response from server");
            const scep_status_t unwrapped = pkcs7_unwrap_and_verify(reinterpret_cast<unsigned char*>(http.payload),
                                                                    http.bytes, &request->reply, request);
            // A failed unwrap or verification is returned as it is, before the status fields of
            // the reply are looked at.
            if (unwrapped != SCEP_STATUS_SUCCESS) {
                result = unwrapped;
                break;
            }
            const scep_reply_status_t pki = request->reply.scep_reply_status;
            if (pki == SCEP_REPLY_STATUS_FAILURE) {
                const int fail = request->reply.fail_info;
                // SCEP_STATUS_FAILURE promises the caller a usable failInfo. A rejection whose
                // code lies outside the known range is therefore reported as SCEP_STATUS_ERROR.
                result = fail >= SCEP_FAILINFO_BADALG && fail <= SCEP_FAILINFO_BADCERTID ? SCEP_STATUS_FAILURE
                                                                                          : SCEP_STATUS_ERROR;
                break;
            }
            if (pki == SCEP_REPLY_STATUS_SUCCESS) {
                result = SCEP_STATUS_SUCCESS;
                break;
            }
            if (pki != SCEP_REPLY_STATUS_PENDING) {
                scep_log(LOG_ERR, "unknown pkiStatus");
                result = SCEP_STATUS_ERROR;
                break;
            }
            // Attempts count from 1. With `poll_count` 3 and a CA that keeps answering PENDING,
            // rounds 1 and 2 are followed by a pause and round 3 returns, so an interval of 60
            // means 120 seconds of pauses. With 0 or 1 the first PENDING is returned at once.
            if (attempt >= poll_count) {
                result = SCEP_STATUS_PENDING;
                break;
            }
            result = SCEP_STATUS_PENDING;
            // A pending enrolment is followed up with GetCertInitial, not by submitting the
            // PKCSReq again. Other request types are sent again unchanged.
            if (request->request_type == SCEP_REQUEST_PKCSREQ &&
                scep_request_p7_wrap(request, SCEP_REQUEST_GETCERTINIT) != SCEP_STATUS_SUCCESS) {
                scep_log(LOG_ERR, "Recreating pkcs7 inside send_and_poll failed.");
                result = SCEP_STATUS_ERROR;
            }
            scep_log(LOG_ERR, "waiting for %d secs", poll_interval);
            // A negative interval becomes 0; cast directly to an unsigned type, -1 would mean a
            // pause of 4294967295 seconds.
            scep_sleep(poll_interval > 0 ? static_cast<uint32_t>(poll_interval) : 0);
            scep_log(LOG_ERR, "requesting certificate attempt #%d", attempt);
        } else {
            scep_close_connection(&sd);
            if (attempt > poll_count) {
                break;
            }
        }
        // Continuing requires an earlier PENDING answer. If the first wait ends without data, the
        // result is still SCEP_STATUS_NET and the loop ends here, however large `poll_count` is.
        if (result != SCEP_STATUS_PENDING) {
            break;
        }
    }
    // Needed for the exit after a failed wait, which leaves the loop with the socket still open.
    scep_close_connection(&sd);
    http_reply_cleanup(&http);
    return result;
}
