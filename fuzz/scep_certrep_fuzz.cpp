// A CA's CertRep as it arrives: read against a fixed bundle (one CA, which
// signs) and a fixed request (key, transaction identifier, sender nonce).
// Every input gives a status, never a crash; a reply read as SUCCESS has a
// pkiStatus the library knows, and an issued certificate container only
// for pkiStatus SUCCESS.
#include <cstdint>
#include <cstdlib>

#include <openssl/pem.h>

#include "CommonCrypt/SCEP/scep.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "FuzzScepIdentities.h"

namespace {

X509* certFrom(const char* pem)
{
    BIO* bio = BIO_new_mem_buf(pem, -1);
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

EVP_PKEY* keyFrom(const char* pem)
{
    BIO* bio = BIO_new_mem_buf(pem, -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

struct Fixed {
    X509* ca = certFrom(scepfixed::kCaCertPem);
    X509* client = certFrom(scepfixed::kClientCertPem);
    EVP_PKEY* key = keyFrom(scepfixed::kClientKeyPem);
    scep_cert_bundle_t* bundle = nullptr;
    scep_nonce_t* nonce = nullptr;
};

Fixed& fixed()
{
    static Fixed* made = [] {
        useDroppingLog("fuzz");
        check(scep_init() == SCEP_STATUS_SUCCESS);
        // Debug output on: its paths (certificate and nonce descriptions)
        // see the hostile bytes too.
        scep_logging_set(LOG_ERR | LOG_DEBUG, LOG_TYPE_NORMAL);
        Fixed* f = new Fixed;
        check(f->ca != nullptr && f->client != nullptr && f->key != nullptr);
        f->bundle = scep_cert_bundle_new(f->ca, nullptr, nullptr);
        f->nonce = scep_nonce_create(sizeof scepfixed::kSenderNonce, scepfixed::kSenderNonce);
        check(f->bundle != nullptr && f->nonce != nullptr);
        return f;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixed& f = fixed();
    scep_request_t request{};
    request.ca_certs = f.bundle;
    request.sig_alg_type = SCEP_HASH_SHA256;
    request.enc_alg_type = SCEP_ENC_AES;
    request.sig_pkey = f.key;
    request.wrapping_sig_cert = f.client;
    request.sender_nonce = f.nonce;
    request.request_type = SCEP_REQUEST_PKCSREQ;
    request.operation = SCEP_OPERATION_ENROLL;
    char transactionId[64];
    snprintf(transactionId, sizeof transactionId, "%s", scepfixed::kTransactionId);
    request.transaction_id = transactionId;
    request.reply.scep_reply_status = SCEP_REPLY_STATUS_UNKNOWN;
    request.reply.fail_info = SCEP_FAILINFO_NONE;

    const scep_status_t status = pkcs7_unwrap_and_verify(data, size, &request.reply, &request);
    check(status == SCEP_STATUS_SUCCESS || status == SCEP_STATUS_P7);
    if (status == SCEP_STATUS_SUCCESS) {
        const int s = request.reply.scep_reply_status;
        check(s == SCEP_REPLY_STATUS_SUCCESS || s == SCEP_REPLY_STATUS_FAILURE || s == SCEP_REPLY_STATUS_PENDING);
        check((request.reply.p7_reply != nullptr) == (s == SCEP_REPLY_STATUS_SUCCESS));
        if (s == SCEP_REPLY_STATUS_FAILURE) {
            check(scep_failinfo_str(request.reply.fail_info) != nullptr);
        }
    }
    PKCS7_free(request.reply.p7_reply);
    return 0;
}
