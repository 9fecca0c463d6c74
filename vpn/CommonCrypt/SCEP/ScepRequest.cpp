/*
 * Carries a SCEP enrollment from its settings to a wrapped pkiMessage and picks the issued
 * certificate out of the reply. A request is created around a CA certificate bundle, setters fill
 * in subject, keys, password and extensions, and scep_request_p7_wrap builds what is still missing
 * before it calls pkcs7_wrap. The two quick functions run that chain in one call, using a
 * process-wide default challenge that has to be set beforehand to take effect. The record mixes
 * borrowed pointers with objects it made itself; the own_ fields mark the latter, so that cleanup
 * releases them and leaves the caller's objects alone.
 */
#include "CommonCrypt/SCEP/ScepRequest.h"

#include <cstdlib>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepAuthz.h"
#include "CommonCrypt/SCEP/ScepBundle.h"
#include "CommonCrypt/SCEP/ScepCertList.h"
#include "CommonCrypt/SCEP/ScepFingerprint.h"
#include "CommonCrypt/SCEP/ScepKeyPair.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"
#include "CommonCrypt/SCEP/ScepLocalCert.h"
#include "CommonCrypt/SCEP/ScepNonce.h"
#include "CommonCrypt/SCEP/ScepPkcs10.h"
#include "CommonCrypt/SCEP/ScepSubjectName.h"
#include "CommonCrypt/SCEP/ScepWrap.h"

namespace {

// One year: the self-signed certificate only has to outlive the enrollment.
const long kWrappingCertLifetime = 525600;
// The serial of that certificate is read from this many leading characters
// of the transaction identifier.
const size_t kSerialCharacters = 32;

// An owned copy, or null when no default is set. Nothing here locks it, so setting it must not
// overlap with a quick enrollment on another thread.
char* g_default_challenge = nullptr;

// Texts are replaced only once the copy exists, so a failed copy changes
// nothing.
scep_status_t replaceText(char** field, const char* value)
{
    // Null is an error and not a way to clear the field: a text can be replaced but not removed.
    if (value == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    char* copy = OPENSSL_strdup(value);
    if (copy == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    OPENSSL_free(*field);
    *field = copy;
    return SCEP_STATUS_SUCCESS;
}

void wipeText(char** field)
{
    if (*field != nullptr) {
        OPENSSL_clear_free(*field, strlen(*field));
        *field = nullptr;
    }
}

bool keyMatchesCert(X509* cert, EVP_PKEY* pkey)
{
    // OpenSSL compares the certificate's public key with the public part of pkey; it does not
    // prove that the private part is present.
    return X509_check_private_key(cert, pkey) == 1;
}

// Reads the character codes as one big-endian number and does not parse digits: "1A" is the bytes
// 31 41, which gives 12609. The caller frees the result, which is null when an allocation fails.
ASN1_INTEGER* serialFromTransactionId(const char* transactionId)
{
    const size_t length = strnlen(transactionId, kSerialCharacters);
    BIGNUM* number = BN_bin2bn(reinterpret_cast<const unsigned char*>(transactionId), static_cast<int>(length), nullptr);
    ASN1_INTEGER* serial = number != nullptr ? BN_to_ASN1_INTEGER(number, nullptr) : nullptr;
    BN_free(number);
    return serial;
}

}  // namespace

scep_request_t* scep_request_new(scep_hash_alg_t sig, scep_enc_alg_t enc, scep_cert_bundle_t* certs)
{
    // The bundle must already hold an encryption certificate, since the message is encrypted for
    // its owner.
    if (sig == SCEP_HASH_UNKNOWN || enc == SCEP_ENC_UNKNOWN || certs == nullptr || scep_enccert_get(certs) == nullptr) {
        return nullptr;
    }
    // calloc leaves the pointers null, which scep_request_p7_wrap reads as not set yet.
    scep_request_t* request = static_cast<scep_request_t*>(calloc(1, sizeof(scep_request_t)));
    if (request == nullptr) {
        return nullptr;
    }
    // The bundle is borrowed: cleanup does not release it, so the caller must keep it alive as
    // long as the request is used.
    request->ca_certs = certs;
    request->sig_alg_type = sig;
    request->enc_alg_type = enc;
    request->operation = SCEP_OPERATION_ENROLL;
    request->request_type = SCEP_REQUEST_UNKNOWN;
    request->reply.scep_reply_status = SCEP_REPLY_STATUS_UNKNOWN;
    request->reply.fail_info = SCEP_FAILINFO_NONE;
    return request;
}

// Releases what the record owns and nulls those pointers, so a second call finds nothing to free.
// Keys, certificates and PKCS#10 requests supplied by the caller stay set and untouched. The
// record itself remains; scep_request_destroy frees it as well.
void scep_request_cleanup(scep_request_t* request)
{
    if (request == nullptr) {
        return;
    }
    X509_NAME_free(request->p10_info.subject_name_ssl);
    request->p10_info.subject_name_ssl = nullptr;
    wipeText(&request->p10_info.challenge_password);
    OPENSSL_free(request->p10_info.usage);
    OPENSSL_free(request->p10_info.xusage);
    OPENSSL_free(request->p10_info.basic_constraints);
    request->p10_info.usage = request->p10_info.xusage = request->p10_info.basic_constraints = nullptr;
    // The authorization setters counted one reference for this record, and this call answers it.
    scep_authz_destroy(request->p10_info.authorization);
    request->p10_info.authorization = nullptr;
    scep_authz_destroy(request->p7_authorization);
    request->p7_authorization = nullptr;
    free(request->transaction_id);
    request->transaction_id = nullptr;
    if (request->sender_nonce != nullptr) {
        // This frees just the nonce's bytes, so the record needs its own free.
        scep_nonce_destroy(request->sender_nonce);
        free(request->sender_nonce);
        request->sender_nonce = nullptr;
    }
    // The record is the only holder of these.
    free(request->request_payload);
    request->request_payload = nullptr;
    request->request_payload_len = 0;
    PKCS7_free(request->reply.p7_reply);
    request->reply.p7_reply = nullptr;
    // The working pointer may refer to the record's own request or to one the caller supplied. It
    // is cleared only in the first case, because that object is about to be freed and would leave
    // a dangling pointer. The certificate and key below follow the same pattern.
    if (request->p10_request == request->own_p10_request) {
        request->p10_request = nullptr;
    }
    // Wiping the challengePassword inside the request made from it too.
    p10_enrollment_request_destroy(request->own_p10_request);
    request->own_p10_request = nullptr;
    if (request->wrapping_sig_cert == request->own_wrapping_cert) {
        request->wrapping_sig_cert = nullptr;
    }
    X509_free(request->own_wrapping_cert);
    request->own_wrapping_cert = nullptr;
    // The owned key can be reached through two fields, one for signing the message and one for the
    // PKCS#10, so both are checked before it is released.
    if (request->sig_pkey == request->own_pkey) {
        request->sig_pkey = nullptr;
    }
    if (request->p10_info.sig_pkey == request->own_pkey) {
        request->p10_info.sig_pkey = nullptr;
    }
    keypair_destroy(request->own_pkey);
    request->own_pkey = nullptr;
}

void scep_request_destroy(scep_request_t* request)
{
    if (request == nullptr) {
        return;
    }
    scep_request_cleanup(request);
    free(request);
}

scep_status_t scep_request_p7_siginfo_set(scep_request_t* request, EVP_PKEY* pkey, X509* cert)
{
    if (request == nullptr || pkey == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // A missing certificate is allowed: scep_request_p7_wrap then makes a self-signed one. When
    // one is given it must belong to the key, or the receiver could not verify the message
    // signature with it.
    if (cert != nullptr && !keyMatchesCert(cert, pkey)) {
        scep_log(LOG_ERR, "Cert does not match key");
        return SCEP_STATUS_ERROR;
    }
    // Both pointers are borrowed, so they must outlive the request's use of them.
    request->sig_pkey = pkey;
    request->wrapping_sig_cert = cert;
    return SCEP_STATUS_SUCCESS;
}

EVP_PKEY* scep_request_p7_sigkeypair_get(const scep_request_t* request)
{
    return request != nullptr ? request->sig_pkey : nullptr;
}

X509* scep_request_p7_sigcert_get(const scep_request_t* request)
{
    return request != nullptr ? request->wrapping_sig_cert : nullptr;
}

scep_status_t scep_request_p7_transid_set(scep_request_t* request, const char* data, size_t data_len)
{
    if (request == nullptr || data == nullptr || data_len == 0) {
        return SCEP_STATUS_ERROR;
    }
    // The data need not be terminated; the extra byte makes it a string, as
    // serialFromTransactionId expects. The old identifier is freed only after copying, so data may
    // point into it.
    char* copy = static_cast<char*>(malloc(data_len + 1));
    if (copy == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    memcpy(copy, data, data_len);
    copy[data_len] = '\0';
    free(request->transaction_id);
    request->transaction_id = copy;
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_request_p7_authz_set(scep_request_t* request, scep_authz_t* auth)
{
    // A second authorization is refused and not swapped in; the first one stays until
    // scep_request_cleanup.
    if (request == nullptr || auth == nullptr || request->p7_authorization != nullptr) {
        return SCEP_STATUS_ERROR;
    }
    ++auth->refcount;
    request->p7_authorization = auth;
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_request_fp_alg_set(scep_request_t* request, scep_hash_alg_t fp_alg)
{
    if (request == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    request->fp_alg_type = fp_alg;
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_request_p10_request_set(scep_request_t* request, X509_REQ* p10)
{
    if (request == nullptr || p10 == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // The caller keeps ownership. With a request set here, scep_request_p7_wrap skips the subject,
    // password and extension settings of p10_info, because they only serve to build one.
    request->p10_request = p10;
    return SCEP_STATUS_SUCCESS;
}

X509_REQ* scep_request_p10_request_get(const scep_request_t* request)
{
    return request != nullptr ? request->p10_request : nullptr;
}

scep_status_t scep_request_p10_subject_x509_name_set(scep_request_t* request, X509_NAME* subj)
{
    if (request == nullptr || subj == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // The record takes over subj itself and not a copy: after success the caller must not free it,
    // after an error it still has to. It must not be the name already held, since that one is
    // freed first.
    X509_NAME_free(request->p10_info.subject_name_ssl);
    request->p10_info.subject_name_ssl = subj;
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_request_p10_subject_name_set(scep_request_t* request, const char* subject)
{
    if (request == nullptr || subject == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    X509_NAME* name = scep_x509_name_create(subject);
    if (name == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // Both arguments were checked above, so this call cannot fail and the new name always finds an
    // owner.
    return scep_request_p10_subject_x509_name_set(request, name);
}

scep_status_t scep_request_p10_common_name_set(scep_request_t* request, const char* common_name)
{
    if (request == nullptr || common_name == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    X509_NAME* name = scep_x509_cn_name_create(common_name);
    if (name == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    return scep_request_p10_subject_x509_name_set(request, name);
}

scep_status_t scep_request_p10_challenge_password_set(scep_request_t* request, const char* password)
{
    if (request == nullptr || password == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    char* copy = OPENSSL_strdup(password);
    if (copy == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // The old password is zeroed, not just freed like the texts handled by replaceText. An empty
    // password is accepted and leads to a PKCS#10 without a challenge attribute.
    wipeText(&request->p10_info.challenge_password);
    request->p10_info.challenge_password = copy;
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_request_p10_basic_constraints_set(scep_request_t* request, const char* basic_const)
{
    return request != nullptr ? replaceText(&request->p10_info.basic_constraints, basic_const) : SCEP_STATUS_ERROR;
}

scep_status_t scep_request_p10_usage_set(scep_request_t* request, const char* usage)
{
    return request != nullptr ? replaceText(&request->p10_info.usage, usage) : SCEP_STATUS_ERROR;
}

scep_status_t scep_request_p10_xusage_set(scep_request_t* request, const char* xusage)
{
    return request != nullptr ? replaceText(&request->p10_info.xusage, xusage) : SCEP_STATUS_ERROR;
}

scep_status_t scep_request_p10_validity_set(scep_request_t* request, long validity)
{
    if (request == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // Zero leaves the validity extension out of the PKCS#10.
    request->p10_info.validity = validity;
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_request_p10_keypair_set(scep_request_t* request, EVP_PKEY* pkey)
{
    if (request == nullptr || pkey == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // This key is certified by the PKCS#10 and signs it; the key that signs the surrounding
    // message is set separately by scep_request_p7_siginfo_set. It is borrowed.
    request->p10_info.sig_pkey = pkey;
    return SCEP_STATUS_SUCCESS;
}

EVP_PKEY* scep_request_p10_keypair_get(const scep_request_t* request)
{
    return request != nullptr ? request->p10_info.sig_pkey : nullptr;
}

scep_status_t scep_request_p10_authz_set(scep_request_t* request, scep_authz_t* auth)
{
    if (request == nullptr || auth == nullptr || request->p10_info.authorization != nullptr) {
        return SCEP_STATUS_ERROR;
    }
    ++auth->refcount;
    request->p10_info.authorization = auth;
    return SCEP_STATUS_SUCCESS;
}

char* scep_p10_fingerprint(const scep_request_t* request)
{
    if (request == nullptr) {
        return nullptr;
    }
    if (request->fp_alg_type == SCEP_HASH_UNKNOWN) {
        scep_log(LOG_ERR, "No hash algorithm type specified in scep_key_fingerprint.");
        return nullptr;
    }
    if (request->p10_request == nullptr) {
        scep_log(LOG_ERR, "No pkcs#10 request found.");
        return nullptr;
    }
    return p10_fingerprint(request->p10_request, request->fp_alg_type);
}

char* scep_request_keyhash_md5_get(const scep_request_t* request)
{
    if (request == nullptr || request->p10_info.sig_pkey == nullptr) {
        return nullptr;
    }
    // Hashes the key pair itself, so it works before any PKCS#10 exists, unlike
    // scep_p10_fingerprint.
    return key_fingerprint(request->p10_info.sig_pkey, SCEP_HASH_MD5);
}

scep_status_t scep_request_p7_get(const scep_request_t* request, unsigned char** pkcs7, size_t* pkcs7_len)
{
    if (request == nullptr || pkcs7 == nullptr || pkcs7_len == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    *pkcs7 = nullptr;
    *pkcs7_len = request->request_payload_len;
    // The length is already written at this point and stays so if the allocation below fails, so
    // callers must go by the status and not by the length.
    if (request->request_payload == nullptr || request->request_payload_len == 0) {
        return SCEP_STATUS_ERROR;
    }
    *pkcs7 = static_cast<unsigned char*>(malloc(request->request_payload_len));
    if (*pkcs7 == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // The caller gets its own copy, to be released with free, and it may outlive the request.
    memcpy(*pkcs7, request->request_payload, request->request_payload_len);
    return SCEP_STATUS_SUCCESS;
}

// Completes the request step by step, each step using the one before: the transaction identifier
// is derived from the PKCS#10, and the self-signed certificate's serial from that identifier.
// Parts already made stay in the record after a failure, so a later call reuses them.
scep_status_t scep_request_p7_wrap(scep_request_t* request, scep_request_type_t type)
{
    if (request == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    if (type != SCEP_REQUEST_PKCSREQ && type != SCEP_REQUEST_GETCERTINIT) {
        scep_log(LOG_ERR, "Bad request-type.");
        return SCEP_STATUS_ERROR;
    }
    if (request->operation != SCEP_OPERATION_ENROLL) {
        scep_log(LOG_ERR, "Passed in a request that is not an enrollment request.");
        return SCEP_STATUS_ERROR;
    }
    if (scep_enccert_get(request->ca_certs) == nullptr) {
        scep_log(LOG_ERR, "scep_enroll needs an encryption cert.");
        return SCEP_STATUS_ERROR;
    }
    if (request->sig_alg_type == SCEP_HASH_UNKNOWN || request->enc_alg_type == SCEP_ENC_UNKNOWN) {
        scep_log(LOG_ERR, "Encryption or signature algorithm not provided.");
        return SCEP_STATUS_ERROR;
    }
    if (request->p10_request == nullptr) {
        const scep_p10_info_t& info = request->p10_info;
        // An empty challenge passes but null does not: having no password must be stated by
        // setting "".
        if (info.subject_name_ssl == nullptr || info.challenge_password == nullptr || info.sig_pkey == nullptr) {
            return SCEP_STATUS_ERROR;
        }
        // The last two arguments leave out the subject key identifier and the subject alternative
        // name.
        X509_REQ* made = p10_enrollment_request_new(info.sig_pkey, request->sig_alg_type, info.subject_name_ssl,
                                                    info.challenge_password, info.authorization, info.usage,
                                                    info.xusage, info.basic_constraints, info.validity, 0, nullptr);
        if (made == nullptr) {
            return SCEP_STATUS_ERROR;
        }
        // One pointer is for use and the other for release; a request supplied by the caller
        // appears only in p10_request.
        request->own_p10_request = made;
        request->p10_request = made;
    }
    request->request_type = type;
    // An identifier that is already set is kept. A GetCertInitial poll depends on this, as the CA
    // finds the pending enrollment by the identifier of the first message.
    if (request->transaction_id == nullptr) {
        request->transaction_id = scep_transaction_id_create(request->p10_request);
        if (request->transaction_id == nullptr) {
            return SCEP_STATUS_ERROR;
        }
    }
    // The signing key has no fallback to the PKCS#10 key; the caller must set it even when the two
    // are the same.
    if (request->sig_pkey == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // A client without a certificate signs with a temporary one that carries the PKCS#10 subject
    // and the signing key's public half. A certificate set by the caller, as for a renewal, skips
    // this step.
    if (request->wrapping_sig_cert == nullptr) {
        ASN1_INTEGER* serial = serialFromTransactionId(request->transaction_id);
        // OpenSSL returns a pointer into the request, so a duplicate is taken that can be freed
        // below.
        X509_NAME* subject = X509_NAME_dup(X509_REQ_get_subject_name(request->p10_request));
        X509* cert = nullptr;
        if (serial != nullptr && subject != nullptr) {
            cert = scep_x509_selfsigned_create(serial, subject, request->sig_pkey, kWrappingCertLifetime,
                                               request->sig_alg_type, nullptr, nullptr);
        }
        ASN1_INTEGER_free(serial);
        X509_NAME_free(subject);
        if (cert == nullptr) {
            return SCEP_STATUS_ERROR;
        }
        request->own_wrapping_cert = cert;
        request->wrapping_sig_cert = cert;
    }
    if (pkcs7_wrap(request) != SCEP_STATUS_SUCCESS) {
        scep_log(LOG_ERR, "PKCS7 Wrapping failed.");
        return SCEP_STATUS_ERROR;
    }
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_default_challenge_password_set(const char* password)
{
    char* copy = nullptr;
    // Null and empty text both clear the default, leaving null.
    if (password != nullptr && password[0] != '\0') {
        copy = OPENSSL_strdup(password);
        if (copy == nullptr) {
            return SCEP_STATUS_ERROR;
        }
    }
    // The old default goes only after the copy exists, so a failed allocation keeps it.
    wipeText(&g_default_challenge);
    g_default_challenge = copy;
    return SCEP_STATUS_SUCCESS;
}

namespace {

scep_status_t setDefaultChallenge(scep_request_t* request)
{
    // The setter refuses null and scep_request_p7_wrap demands a password, so a missing default is
    // passed as empty text, which adds no challenge attribute.
    return scep_request_p10_challenge_password_set(request, g_default_challenge != nullptr ? g_default_challenge : "");
}

}  // namespace

// Enrolls with a fresh RSA key that signs both the PKCS#10 and the message. The request owns that
// key: it can be read with scep_request_p7_sigkeypair_get, but it is released together with the
// request.
scep_request_t* scep_enroll_quick(const char* subj_name, int keysize, scep_hash_alg_t sig, scep_enc_alg_t enc,
                                  scep_cert_bundle_t* certs)
{
    scep_request_t* request = scep_request_new(sig, enc, certs);
    if (request == nullptr) {
        return nullptr;
    }
    // The quick checks and copies come first, so the slow key generation is not started for a
    // request that would fail anyway.
    bool ready = subj_name != nullptr && subj_name[0] != '\0' &&
                 scep_request_p10_subject_name_set(request, subj_name) == SCEP_STATUS_SUCCESS &&
                 setDefaultChallenge(request) == SCEP_STATUS_SUCCESS;
    if (ready) {
        // Storing the key in own_pkey at once lets scep_request_destroy release it if a later step
        // fails.
        request->own_pkey = rsa_keypair_new(keysize);
        ready = request->own_pkey != nullptr;
    }
    if (ready) {
        request->p10_info.sig_pkey = request->own_pkey;
        request->sig_pkey = request->own_pkey;
        ready = scep_request_p7_wrap(request, SCEP_REQUEST_PKCSREQ) == SCEP_STATUS_SUCCESS;
    }
    if (!ready) {
        scep_request_destroy(request);
        return nullptr;
    }
    return request;
}

// Renews with an existing certificate: its subject is copied, its key is submitted again, and the
// certificate itself signs the message in place of a self-signed one. Both cert and pkey are
// borrowed and must outlive the request.
scep_request_t* scep_re_enroll_quick(X509* cert, EVP_PKEY* pkey, scep_hash_alg_t sig, scep_enc_alg_t enc,
                                     scep_cert_bundle_t* certs)
{
    scep_request_t* request = scep_request_new(sig, enc, certs);
    if (request == nullptr) {
        return nullptr;
    }
    bool ready = cert != nullptr && pkey != nullptr;
    if (ready) {
        X509_NAME* subject = X509_NAME_dup(X509_get_subject_name(cert));
        ready = subject != nullptr && scep_request_p10_subject_x509_name_set(request, subject) == SCEP_STATUS_SUCCESS &&
                setDefaultChallenge(request) == SCEP_STATUS_SUCCESS &&
                scep_request_p10_keypair_set(request, pkey) == SCEP_STATUS_SUCCESS;
        // The name is freed here only if the request did not take it. Once stored it is released
        // by scep_request_destroy, and freeing it here too would be a double free.
        if (subject != nullptr && !ready && request->p10_info.subject_name_ssl != subject) {
            X509_NAME_free(subject);
        }
    }
    // The signing fields are assigned directly below, bypassing the check in
    // scep_request_p7_siginfo_set, so the match is tested here. The ready test comes first because
    // cert or pkey may be null.
    if (ready && !keyMatchesCert(cert, pkey)) {
        scep_log(LOG_ERR, "Cert does not match key");
        ready = false;
    }
    if (ready) {
        request->sig_pkey = pkey;
        request->wrapping_sig_cert = cert;
        ready = scep_request_p7_wrap(request, SCEP_REQUEST_PKCSREQ) == SCEP_STATUS_SUCCESS;
    }
    if (!ready) {
        scep_request_destroy(request);
        return nullptr;
    }
    return request;
}

X509* scep_enrollment_analyze_response(const scep_request_t* request)
{
    if (request == nullptr) {
        return nullptr;
    }
    // The type is set by scep_request_p7_wrap, so a request that got no further than its settings
    // is refused here.
    if (request->request_type != SCEP_REQUEST_PKCSREQ && request->request_type != SCEP_REQUEST_GETCERTINIT) {
        scep_log(LOG_ERR, "Wrong request type.");
        return nullptr;
    }
    // The key belongs to the PKCS#10 request and must not be freed.
    EVP_PKEY* key = request->p10_request != nullptr ? X509_REQ_get0_pubkey(request->p10_request) : nullptr;
    if (key == nullptr) {
        scep_log(LOG_ERR, "Could not find public key in p10req.");
        return nullptr;
    }
    // A reply may carry further certificates, such as the CA's; the issued one is recognised by
    // holding the public key that was requested.
    return find_p7_cert_by_key(request->reply.p7_reply, key);
}

int scep_name_is_ra(X509_NAME* name)
{
    if (name == nullptr) {
        return 0;
    }
    char text[1024] = {};
    // Reads the first organizational unit, cut at 1023 characters. A name without one gives a
    // negative result and so counts as not an RA.
    if (X509_NAME_get_text_by_NID(name, NID_organizationalUnitName, text, sizeof text) < 0) {
        return 0;
    }
    // The comparison is exact, letter case included, so a unit that merely begins with this text
    // gives 0.
    return strcmp(text, "vexru RA") == 0 ? 1 : 0;
}
