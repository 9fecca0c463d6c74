/*
 * Turns SCEP operations into HTTP request texts and the fetched replies into certificates,
 * bundles, capabilities or a CRL. The analyses first pass the reply to okBody, which parses it and
 * insists on status 200, and then decode the payload according to its MIME type or the operation.
 * Certificate replies end in the bundle constructors, which classify and check what was received.
 * scep_GetCert_analyze_response works instead on a reply already held in its request, and
 * scep_GetCRL_create_request prepares and wraps a new request.
 */
#include "CommonCrypt/SCEP/ScepCaMessages.h"

#include <cstdlib>
#include <cstring>

#include <openssl/pkcs7.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepBundle.h"
#include "CommonCrypt/SCEP/ScepCaps.h"
#include "CommonCrypt/SCEP/ScepCertList.h"
#include "CommonCrypt/SCEP/ScepFingerprint.h"
#include "CommonCrypt/SCEP/ScepHttp.h"
#include "CommonCrypt/SCEP/ScepLocalCert.h"
#include "CommonCrypt/SCEP/ScepRequest.h"
#include "CommonCrypt/SCEP/ScepSocket.h"
#include "CommonCrypt/SCEP/ScepUnwrap.h"
#include "CommonCrypt/SCEP/ScepWrap.h"

namespace {

const char kDefaultMessage[] = "CAIdentifier";
const int kHttpOk = 200;

// Passes no length pointer, because these GET texts carry no binary body and their users can rely
// on the terminating zero.
char* getText(const scep_ca_info_t* ca_info, const char* operation, const char* ca_identifier)
{
    const char* message = ca_identifier != nullptr ? ca_identifier : kDefaultMessage;
    return make_http_get_string(ca_info, operation, message, strlen(message), nullptr);
}

// The body of a reply the CA answered with 200; -1 otherwise.
int okBody(scep_http_reply_t* http, scep_operation_t operation)
{
    // The parse has to come first, since it fills in the status tested below and the payload,
    // bytes and type that callers read afterwards. A length of 0 is passed on, and each caller
    // decides whether an empty body is acceptable.
    const int length = scep_analyze_http_response(http, operation);
    if (length >= 0 && http->status != kHttpOk) {
        scep_log(LOG_ERR, "Server returned %d", http->status);
        return -1;
    }
    return length;
}

// Frees the list and its references on every way out of the scope, including a break. A null list
// is harmless. Do not copy an owner: both destructors would free the same list.
struct StackOwner {
    STACK_OF(X509) * certs;
    ~StackOwner() { sk_X509_pop_free(certs, X509_free); }
};

}  // namespace

char* scep_GetCaCert_create_msg(const scep_ca_info_t* ca_info, const char* ca_identifier)
{
    return getText(ca_info, "GetCACert", ca_identifier);
}

char* scep_GetNextCaCert_create_msg(const scep_ca_info_t* ca_info, const char* ca_identifier)
{
    return getText(ca_info, "GetNextCACert", ca_identifier);
}

char* scep_GetCaps_create_msg(const scep_ca_info_t* ca_info, const char* ca_identifier)
{
    return getText(ca_info, "GetCACaps", ca_identifier);
}

char* scep_GetCRL_light_create_msg(const scep_ca_info_t* ca_info, const char* ca_identifier)
{
    return getText(ca_info, "GetCRL", ca_identifier);
}

char* scep_pkcs_create_msg(const scep_ca_info_t* ca_info, const unsigned char* message, size_t message_len,
                           size_t* msg_len)
{
    if (ca_info == nullptr || message == nullptr || message_len == 0) {
        return nullptr;
    }
    // With POST the DER goes out unchanged. Its length is passed explicitly because the bytes may
    // include zeros, which would cut a strlen short.
    if ((ca_info->capabilities & SCEP_CAPS_POSTPKIOperation) != 0) {
        return make_http_get_string(ca_info, "PKIOperation", reinterpret_cast<const char*>(message), message_len,
                                    msg_len);
    }
    char* encoded = nullptr;
    size_t encodedLength = 0;
    // Base64 alone does not fit a query: the bytes FB EF FF become "++//", and a plus sign there
    // may be read as a space. Hence the URL coding afterwards, in that order.
    if (base64_encode(message, message_len, &encoded, &encodedLength) != SCEP_STATUS_SUCCESS) {
        return nullptr;
    }
    char* query = url_encode(encoded, encodedLength);
    free(encoded);
    if (query == nullptr) {
        return nullptr;
    }
    char* text = make_http_get_string(ca_info, "PKIOperation", query, strlen(query), msg_len);
    free(query);
    return text;
}

int scep_send_p7_nonblock(const scep_request_t* request, const scep_ca_info_t* ca_info)
{
    if (request == nullptr || request->request_payload == nullptr) {
        return -1;
    }
    size_t length = 0;
    char* text = scep_pkcs_create_msg(ca_info, request->request_payload, request->request_payload_len, &length);
    if (text == nullptr) {
        return -1;
    }
    // Sends by the reported length and not by strlen, since a POST body is binary.
    const int sd = scep_send_msg(ca_info, text, length);
    free(text);
    return sd;
}

// The MIME type chooses the route: one bare certificate, or a PKCS#7 with several.
// allow_non_cacert matters only for the first; the second always requires a real CA.
scep_cert_bundle_t* scep_GetCaCert_analyze_response_with_check_policy(scep_http_reply_t* http_reply,
                                                                      int allow_non_cacert)
{
    // An empty body is refused too, as there would be nothing to decode.
    if (http_reply == nullptr || okBody(http_reply, SCEP_OPERATION_GETCA) < 1) {
        return nullptr;
    }
    const unsigned char* body = reinterpret_cast<const unsigned char*>(http_reply->payload);
    const long length = static_cast<long>(http_reply->bytes);
    if (http_reply->type == SCEP_MIME_GETCA) {
        // d2i functions advance the pointer they are given, so a copy is passed and body keeps its
        // place.
        const unsigned char* p = body;
        X509* cert = d2i_X509(nullptr, &p, length);
        if (cert == nullptr) {
            scep_log(LOG_ERR, "error reading getcacert data");
            return nullptr;
        }
        // Without RA certificates the bundle is CA-only, so scep_enccert_get and scep_sigcert_get
        // both return this certificate. That is what lets a proxy stand in for the CA in both
        // roles.
        scep_cert_bundle_t* bundle = scep_cert_bundle_new_with_check_policy(cert, nullptr, nullptr, allow_non_cacert);
        X509_free(cert);
        return bundle;
    }
    if (http_reply->type != SCEP_MIME_GETCA_RA) {
        scep_log(LOG_ERR, "Unknown mime type in getca-analyze.");
        return nullptr;
    }
    const unsigned char* p = body;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, length);
    // The certificates found still belong to p7, so p7 has to live until the bundle is finished.
    STACK_OF(X509)* inside = p7 != nullptr ? find_certs_p7(p7) : nullptr;
    if (inside == nullptr) {
        scep_log(LOG_ERR, "error reading getcacert data");
        PKCS7_free(p7);
        return nullptr;
    }
    StackOwner list{sk_X509_new_null()};
    // Runs from last to first. As scep_stack_to_bundle keeps the last certificate of a kind, the
    // one listed first in the reply wins: for the general certificates G1, G2 it sees G2, then G1,
    // and keeps G1.
    for (int i = sk_X509_num(inside) - 1; list.certs != nullptr && i >= 0; --i) {
        X509* cert = sk_X509_value(inside, i);
        if (X509_up_ref(cert) != 1 || sk_X509_push(list.certs, cert) <= 0) {
            X509_free(cert);
            sk_X509_pop_free(list.certs, X509_free);
            // A null list serves as the failure mark: it ends the loop, leaves the bundle null and
            // gives the owner nothing to free.
            list.certs = nullptr;
        }
    }
    scep_cert_bundle_t* bundle = list.certs != nullptr ? scep_stack_to_bundle(list.certs, 1) : nullptr;
    // The check takes the bundle as an argument, so it can run only once the bundle exists; a
    // failure discards the finished bundle.
    if (bundle != nullptr && pkcs7_check_signature(p7, bundle) != SCEP_STATUS_SUCCESS) {
        scep_log(LOG_ERR, "signature on getcacert failed.");
        scep_cert_bundle_destroy(bundle);
        bundle = nullptr;
    }
    PKCS7_free(p7);
    return bundle;
}

scep_cert_bundle_t* scep_GetCaCert_analyze_response(scep_http_reply_t* http_reply)
{
    return scep_GetCaCert_analyze_response_with_check_policy(http_reply, 0);
}

// Unwraps two layers: the outer PKCS#7 is signed under the current bundle, and its content is a
// second PKCS#7 with the next certificates. The current bundle must have a CA certificate, which
// is needed to tell old from new.
scep_cert_bundle_t* scep_GetNextCaCert_analyze_response(const scep_cert_bundle_t* cacerts,
                                                        scep_http_reply_t* http_reply)
{
    X509* current = scep_cacert_get(cacerts);
    if (current == nullptr) {
        scep_log(LOG_ERR, "No ca cert in bundle");
        return nullptr;
    }
    if (http_reply == nullptr || okBody(http_reply, SCEP_OPERATION_GETNEXTCA) < 1) {
        return nullptr;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(http_reply->payload);
    PKCS7* outer = d2i_PKCS7(nullptr, &p, static_cast<long>(http_reply->bytes));
    if (outer == nullptr) {
        scep_log(LOG_ERR, "Could not read next-ca-cert p7-data");
        return nullptr;
    }
    scep_cert_bundle_t* bundle = nullptr;
    PKCS7* inner = nullptr;
    unsigned char* content = nullptr;
    // Runs once; the loop exists so that each break reaches the shared cleanup below, where
    // pointers still null are accepted.
    do {
        // Comes before the content is taken out, so nothing inside is decoded unless the signature
        // holds under the bundle already in use.
        if (pkcs7_check_signature(outer, cacerts) != SCEP_STATUS_SUCCESS) {
            scep_log(LOG_ERR, "Could not verify next-ca-cert p7-data");
            break;
        }
        const int contentLength = pkcs7_get_content(outer, &content);
        if (contentLength <= 0) {
            scep_log(LOG_ERR, "No payload");
            break;
        }
        const unsigned char* q = content;
        inner = d2i_PKCS7(nullptr, &q, contentLength);
        if (inner == nullptr) {
            scep_log(LOG_ERR, "Inner data is not a p7");
            break;
        }
        STACK_OF(X509)* certs = find_certs_p7(inner);
        if (certs == nullptr || sk_X509_num(certs) == 0) {
            scep_log(LOG_ERR, "P7 has no certificates");
            break;
        }
        StackOwner next{sk_X509_new_null()};
        for (int i = 0; next.certs != nullptr && i < sk_X509_num(certs); ++i) {
            X509* cert = sk_X509_value(certs, i);
            // Leaves out the current CA. If the reply holds the current and the next CA, only the
            // next remains and becomes a CA-only bundle; with both kept, scep_stack_to_bundle
            // would find two CAs and no RA, and refuse.
            if (X509_cmp(cert, current) == 0 || X509_up_ref(cert) != 1) {
                continue;
            }
            sk_X509_push_uniq(next.certs, cert);
        }
        bundle = next.certs != nullptr ? scep_stack_to_bundle(next.certs, 1) : nullptr;
        if (bundle == nullptr) {
            scep_log(LOG_ERR, "Could not verify certs and create bundle");
        }
    } while (false);
    free(content);
    PKCS7_free(inner);
    PKCS7_free(outer);
    return bundle;
}

scep_caps_t scep_GetCaps_analyze_response(scep_http_reply_t* http)
{
    // Unlike the certificate analyses, this accepts an empty body, which goes to the parser as an
    // empty text. Failure has no value of its own and is reported as SCEP_CAPS_NONE.
    if (http == nullptr || okBody(http, SCEP_OPERATION_GETCAPS) < 0) {
        return SCEP_CAPS_NONE;
    }
    // The body ends at the reply's terminating zero byte.
    return scep_GetCaps_parse_caps_str(http->payload);
}

X509_CRL* scep_GetCRL_light_analyze_response(scep_http_reply_t* http_reply)
{
    if (http_reply == nullptr || okBody(http_reply, SCEP_OPERATION_GETCRL) < 0) {
        scep_log(LOG_ERR, "No reply found.");
        return nullptr;
    }
    if (http_reply->type != SCEP_MIME_PKIX_CRL) {
        scep_log(LOG_ERR, "Wrong mime type returned.");
        return nullptr;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(http_reply->payload);
    // An empty body passes the length test above but fails here, since zero bytes are no DER
    // structure.
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(http_reply->bytes));
    if (crl == nullptr) {
        scep_log(LOG_ERR, "CRL could not be parsed.");
    }
    return crl;
}

X509* scep_GetCert_analyze_response(const scep_request_t* request)
{
    if (request == nullptr) {
        return nullptr;
    }
    if (request->request_type != SCEP_REQUEST_GETCERT) {
        scep_log(LOG_ERR, "Bad request-type in scep_GetCert_analyze_response.\n");
        return nullptr;
    }
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    X509* cert = nullptr;
    // The request keeps the serial as a 64-bit number while the lookup compares ASN.1 integers,
    // hence the temporary object. The certificate found does not depend on it, only on the reply
    // it was found in.
    if (serial != nullptr && ASN1_INTEGER_set_uint64(serial, request->serial) == 1) {
        cert = find_p7_cert_by_serial(request->reply.p7_reply, serial);
    }
    ASN1_INTEGER_free(serial);
    return cert;
}

scep_request_t* scep_GetCRL_create_request(scep_hash_alg_t sig, scep_enc_alg_t enc, scep_cert_bundle_t* certs,
                                           X509* sigcert, EVP_PKEY* sigpkey)
{
    scep_request_t* request = scep_request_new(sig, enc, certs);
    if (request == nullptr) {
        return nullptr;
    }
    request->wrapping_sig_cert = sigcert;
    request->sig_pkey = sigpkey;
    request->operation = SCEP_OPERATION_GETCRL;
    request->request_type = SCEP_REQUEST_GETCRL;
    request->transaction_id = scep_transaction_id_create(nullptr);
    if (request->transaction_id == nullptr) {
        scep_log(LOG_ERR, "Creating transaction id failed.");
        scep_request_destroy(request);
        return nullptr;
    }
    // Wrapping takes everything from the request, so the signer, the operation, the type and the
    // transaction id must all be set before this call.
    if (pkcs7_wrap(request) != SCEP_STATUS_SUCCESS) {
        scep_log(LOG_ERR, "PKCS7 Wrapping failed.");
        scep_request_destroy(request);
        return nullptr;
    }
    return request;
}
