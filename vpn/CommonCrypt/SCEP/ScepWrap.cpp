/*
 * Builds the signed message that a request sends to its CA. pkcs7_wrap picks the content by
 * request type, inner_pkcs7_encrypt seals it for the bundle's encryption certificate, and
 * pkcs7_wrap_data signs the envelope with the protocol attributes and puts the DER into the
 * request's payload. Buffers from OpenSSL are copied into malloc'ed ones before they are handed
 * on, so their holders release them with free(). The nonce made on the way stays in the request,
 * where the check of the reply finds it again.
 */
#include "CommonCrypt/SCEP/ScepWrap.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/pkcs7.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepAttributes.h"
#include "CommonCrypt/SCEP/ScepAuthz.h"
#include "CommonCrypt/SCEP/ScepBundle.h"
#include "CommonCrypt/SCEP/ScepIssuerAndSubject.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"
#include "CommonCrypt/SCEP/ScepNonce.h"

namespace {

const uint32_t kSenderNonceBytes = 16;

// The DER bytes of the content, malloc'ed; wiped before release because a
// PKCS#10 carries the challenge password.
struct Content {
    unsigned char* data = nullptr;
    size_t length = 0;
    ~Content()
    {
        if (data != nullptr) {
            OPENSSL_cleanse(data, length);
            free(data);
        }
    }
};

// Moves an OpenSSL buffer into a malloc'ed Content. With a positive length it takes over der and
// wipes it whether or not the copy succeeds; content must still be empty, since an old buffer
// would be overwritten and lost.
bool takeDer(unsigned char* der, int length, Content& content)
{
    if (length <= 0 || der == nullptr) {
        return false;
    }
    content.data = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
    if (content.data == nullptr) {
        scep_log(LOG_ERR, "could not malloc");
        OPENSSL_clear_free(der, static_cast<size_t>(length));
        return false;
    }
    memcpy(content.data, der, static_cast<size_t>(length));
    content.length = static_cast<size_t>(length);
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    return true;
}

// The issuing CA's name: an IssuerAndSubject or IssuerAndSerialNumber names
// the CA that issues (or issued) the certificate. Without a CA certificate
// in the bundle, the encryption certificate's issuer is the best guess.
X509_NAME* issuingCaName(const scep_cert_bundle_t* bundle)
{
    X509* ca = scep_cacert_get(bundle);
    if (ca != nullptr) {
        return X509_get_subject_name(ca);
    }
    X509* enc = scep_enccert_get(bundle);
    return enc == nullptr ? nullptr : X509_get_issuer_name(enc);
}

bool pkcsReqContent(const scep_request_t* req, Content& content)
{
    if (req->p10_request == nullptr) {
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(req->p10_request, &der);
    if (!takeDer(der, length, content)) {
        scep_log(LOG_ERR, "error writing certificate request in bio");
        return false;
    }
    return true;
}

bool getCertInitialContent(const scep_request_t* req, Content& content)
{
    // A poll names the pending certificate by issuer and subject, and the subject comes from the
    // original PKCS#10, so that request must still be present.
    X509_NAME* issuer = issuingCaName(req->ca_certs);
    X509_NAME* subject = req->p10_request == nullptr ? nullptr : X509_REQ_get_subject_name(req->p10_request);
    if (issuer == nullptr || subject == nullptr) {
        scep_log(LOG_ERR, "error setting GetCertInitial data");
        return false;
    }
    PKCS7_ISSUER_AND_SUBJECT* ias = PKCS7_ISSUER_AND_SUBJECT_new();
    // X509_NAME_set stores copies, so the borrowed names stay with their owners and freeing ias
    // doesn't touch them.
    if (ias == nullptr || X509_NAME_set(&ias->issuer, issuer) != 1 || X509_NAME_set(&ias->subject, subject) != 1) {
        scep_log(LOG_ERR, "error setting GetCertInitial data");
        PKCS7_ISSUER_AND_SUBJECT_free(ias);
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7_ISSUER_AND_SUBJECT(ias, &der);
    PKCS7_ISSUER_AND_SUBJECT_free(ias);
    if (!takeDer(der, length, content)) {
        scep_log(LOG_ERR, "error writing GetCertInitial data in bio");
        return false;
    }
    return true;
}

// Serves both GetCert, with the serial being looked for, and GetCRL, with a fixed serial. The
// caller checks the serial, as zero would be encoded here like another number.
bool issuerAndSerialContent(const scep_request_t* req, unsigned long serial, Content& content)
{
    X509_NAME* issuer = issuingCaName(req->ca_certs);
    if (issuer == nullptr) {
        scep_log(LOG_ERR, "error setting GetCertInitial data");
        return false;
    }
    PKCS7_ISSUER_AND_SERIAL* ias = PKCS7_ISSUER_AND_SERIAL_new();
    if (ias == nullptr || X509_NAME_set(&ias->issuer, issuer) != 1 ||
        ASN1_INTEGER_set_uint64(ias->serial, serial) != 1) {
        scep_log(LOG_ERR, "error converting serial");
        PKCS7_ISSUER_AND_SERIAL_free(ias);
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7_ISSUER_AND_SERIAL(ias, &der);
    PKCS7_ISSUER_AND_SERIAL_free(ias);
    if (!takeDer(der, length, content)) {
        scep_log(LOG_ERR, "error writing GetCert data in bio");
        return false;
    }
    return true;
}

// Numbers go out as decimal text too: message type 19 becomes the two characters "19", the same
// form that readNumber expects in a reply.
bool addPrintable(STACK_OF(X509_ATTRIBUTE) * attrs, int nid, const std::string& text)
{
    scep_log(LOG_DEBUG, "adding attribute %s", OBJ_nid2sn(nid));
    if (scep_attribute_add(attrs, nid, V_ASN1_PRINTABLESTRING, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size()) != 1) {
        scep_log(LOG_ERR, "error adding attribute %s", OBJ_nid2sn(nid));
        return false;
    }
    return true;
}

bool addOctets(STACK_OF(X509_ATTRIBUTE) * attrs, int nid, const scep_nonce_t* nonce)
{
    scep_log(LOG_DEBUG, "adding attribute %s", OBJ_nid2sn(nid));
    if (scep_attribute_add(attrs, nid, V_ASN1_OCTET_STRING, nonce->nonce, nonce->len) != 1) {
        scep_log(LOG_ERR, "error adding attribute %s", OBJ_nid2sn(nid));
        return false;
    }
    return true;
}

// Collects the SCEP attributes in attrs, which the caller owns and releases even after a failure
// halfway. Null pointers leave out the optional ones; sender_nonce is required and isn't tested
// here, since pkcs7_wrap_data has done so.
bool buildAttributes(STACK_OF(X509_ATTRIBUTE) * attrs, const char* trans_id, int atype,
                     const scep_nonce_t* sender_nonce, const scep_nonce_t* recipient_nonce, const scep_authz_t* authz,
                     int pki_status, int failInfo)
{
    if (trans_id != nullptr && !addPrintable(attrs, scep_oids.nid_transId, trans_id)) {
        return false;
    }
    if (!addPrintable(attrs, scep_oids.nid_messageType, std::to_string(atype)) ||
        !addOctets(attrs, scep_oids.nid_senderNonce, sender_nonce)) {
        return false;
    }
    if (recipient_nonce != nullptr && !addOctets(attrs, scep_oids.nid_recipientNonce, recipient_nonce)) {
        return false;
    }
    if (authz != nullptr) {
        scep_log(LOG_DEBUG, "adding attribute %s", OBJ_nid2sn(authz->oid));
        if (add_authz_attr(attrs, authz) != 1) {
            scep_log(LOG_ERR, "error adding attribute %s", OBJ_nid2sn(authz->oid));
            return false;
        }
    }
    // A negative pki_status marks a request, which carries neither attribute. With 0 only
    // pkiStatus is added; with 2, SCEP_REPLY_STATUS_FAILURE, failInfo follows as well.
    if (pki_status >= 0) {
        if (!addPrintable(attrs, scep_oids.nid_pkiStatus, std::to_string(pki_status))) {
            return false;
        }
        if (pki_status == SCEP_REPLY_STATUS_FAILURE &&
            !addPrintable(attrs, scep_oids.nid_failInfo, std::to_string(failInfo))) {
            return false;
        }
    }
    return true;
}

// Sets the length to zero so that a caller who goes by it doesn't take an older payload for a new
// one; the buffer itself stays untouched and still belongs to the caller.
scep_status_t wrapFailed(size_t* outdata_len)
{
    if (outdata_len != nullptr) {
        *outdata_len = 0;
    }
    return SCEP_STATUS_P7;
}

}  // namespace

// Seals the data for one recipient and returns the DER length, or 0 on failure. On success the
// caller releases *buffer with free().
int inner_pkcs7_encrypt(const unsigned char* inner_data, size_t inner_data_len, X509* enccert,
                        scep_enc_alg_t enc_alg, unsigned char** buffer)
{
    if (inner_data == nullptr || inner_data_len == 0 || inner_data_len > static_cast<size_t>(INT32_MAX) ||
        enccert == nullptr || buffer == nullptr) {
        return 0;
    }
    // Refused before the cipher lookup, so the outcome doesn't depend on what scep_encalg returns
    // for DES.
    if (enc_alg == SCEP_ENC_DES) {
        scep_log(LOG_ERR, "single DES is not offered for the envelope; use AES or 3DES");
        return 0;
    }
    const EVP_CIPHER* cipher = scep_encalg(enc_alg);
    if (cipher == nullptr) {
        scep_log(LOG_ERR, "no cipher for the envelope");
        return 0;
    }
    scep_log(LOG_DEBUG, "creating inner PKCS#7");
    scep_log(LOG_DEBUG, "data payload size: %d bytes", static_cast<int>(inner_data_len));
    STACK_OF(X509)* recipients = sk_X509_new_null();
    if (recipients == nullptr) {
        scep_log(LOG_ERR, "error creating certificate stack");
        return 0;
    }
    if (sk_X509_push(recipients, enccert) <= 0) {
        scep_log(LOG_ERR, "error adding recipient encryption certificate");
        sk_X509_free(recipients);
        return 0;
    }
    BIO* in = BIO_new_mem_buf(inner_data, static_cast<int>(inner_data_len));
    if (in == nullptr) {
        scep_log(LOG_ERR, "error creating data bio");
        sk_X509_free(recipients);
        return 0;
    }
    // PKCS7_BINARY turns off the translation of line ends for MIME text, which would add bytes to
    // the DER wherever it holds a bare line feed.
    PKCS7* p7 = PKCS7_encrypt(recipients, in, cipher, PKCS7_BINARY);
    BIO_free(in);
    sk_X509_free(recipients);
    if (p7 == nullptr) {
        scep_log(LOG_ERR, "request payload encrypt failed");
        scep_log_openssl_err();
        return 0;
    }
    scep_log(LOG_INFO, "successfully encrypted payload");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(p7, &der);
    PKCS7_free(p7);
    if (length <= 0) {
        scep_log(LOG_ERR, "error writing encrypted data");
        return 0;
    }
    scep_log(LOG_DEBUG, "envelope size: %d bytes", length);
    *buffer = static_cast<unsigned char*>(memdup(der, length));
    OPENSSL_free(der);
    return *buffer == nullptr ? 0 : length;
}

// Signs data as a PKCS#7 with embedded content and SCEP attributes. The steps depend on their
// order: the signer is added first, its attributes next, the content is written through the digest
// BIO, and PKCS7_dataFinal signs last. *outdata must be null or a malloc'ed buffer, because a
// success frees it before storing the new one.
scep_status_t pkcs7_wrap_data(const unsigned char* data, size_t data_len, const scep_nonce_t* sender_nonce,
                              const scep_nonce_t* recipient_nonce, int pki_status, int failInfo,
                              const EVP_MD* sig_alg, X509* sigcert, EVP_PKEY* sigkey, const char* trans_id,
                              const scep_authz_t* authz, int atype, unsigned char** outdata, size_t* outdata_len)
{
    if (data == nullptr || data_len == 0 || data_len > static_cast<size_t>(INT32_MAX) || sender_nonce == nullptr ||
        sig_alg == nullptr || sigcert == nullptr || sigkey == nullptr || atype < 0 || outdata == nullptr ||
        outdata_len == nullptr) {
        scep_log(LOG_DEBUG, "missing parameters");
        return wrapFailed(outdata_len);
    }
    scep_log(LOG_DEBUG, "creating outer PKCS#7");
    PKCS7* p7 = PKCS7_new();
    if (p7 == nullptr) {
        scep_log(LOG_ERR, "failed creating PKCS#7 for signing");
        return wrapFailed(outdata_len);
    }
    scep_status_t status = SCEP_STATUS_P7;
    STACK_OF(X509_ATTRIBUTE)* attrs = nullptr;
    BIO* bio = nullptr;
    unsigned char* der = nullptr;
    int length = 0;
    PKCS7_SIGNER_INFO* si = nullptr;
    do {
        if (PKCS7_set_type(p7, NID_pkcs7_signed) != 1) {
            scep_log(LOG_ERR, "failed setting PKCS#7 type");
            break;
        }
        // Keeps the content inside the message; a detached signature would reach the CA without
        // the envelope.
        PKCS7_set_detached(p7, 0);
        // si belongs to p7 and is released with it. The certificate is added too, so the receiver
        // can find the key that checks the signature.
        si = PKCS7_add_signature(p7, sigcert, sigkey, sig_alg);
        if (si == nullptr || PKCS7_add_certificate(p7, sigcert) != 1) {
            scep_log(LOG_ERR, "error adding PKCS#7 signature");
            scep_log_openssl_err();
            break;
        }
        scep_log(LOG_DEBUG, "adding signed attributes");
        attrs = sk_X509_ATTRIBUTE_new_null();
        if (attrs == nullptr || !buildAttributes(attrs, trans_id, atype, sender_nonce, recipient_nonce, authz,
                                                 pki_status, failInfo)) {
            break;
        }
        // PKCS7_set_signed_attributes replaces the signer's whole set with copies. The contentType
        // attribute therefore has to be added afterwards, and attrs remains ours to release.
        if (PKCS7_set_signed_attributes(si, attrs) != 1 ||
            PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) !=
                1) {
            scep_log(LOG_ERR, "error adding NID_pkcs9_contentType");
            break;
        }
        // The inner data object has to exist before PKCS7_dataInit, which sets up the chain that
        // digests what is written.
        if (PKCS7_content_new(p7, NID_pkcs7_data) != 1) {
            scep_log(LOG_ERR, "failed setting PKCS#7 content type");
            break;
        }
        bio = PKCS7_dataInit(p7, nullptr);
        if (bio == nullptr) {
            scep_log(LOG_ERR, "error opening bio for writing PKCS#7 data");
            scep_log_openssl_err();
            break;
        }
        if (BIO_write(bio, data, static_cast<int>(data_len)) != static_cast<int>(data_len)) {
            scep_log(LOG_ERR, "error writing PKCS#7 data");
            break;
        }
        scep_log(LOG_DEBUG, "PKCS#7 data written successfully");
        // Takes the digest from the chain, adds it as the messageDigest attribute and signs the
        // attributes, so none of them may change after this.
        if (PKCS7_dataFinal(p7, bio) != 1) {
            scep_log(LOG_ERR, "error finalizing outer PKCS#7");
            scep_log_openssl_err();
            break;
        }
        length = i2d_PKCS7(p7, &der);
        if (length <= 0) {
            scep_log(LOG_ERR, "Writing p7 to buffer failed.");
            break;
        }
        unsigned char* copy = static_cast<unsigned char*>(memdup(der, length));
        if (copy == nullptr) {
            scep_log(LOG_ERR, "could not malloc");
            break;
        }
        // The old payload goes only once the new copy exists, so a failure up to here leaves
        // *outdata as the caller passed it.
        free(*outdata);
        *outdata = copy;
        *outdata_len = static_cast<size_t>(length);
        scep_log(LOG_DEBUG, "payload size: %d bytes", length);
        status = SCEP_STATUS_SUCCESS;
    } while (false);
    OPENSSL_free(der);
    BIO_free_all(bio);
    sk_X509_ATTRIBUTE_pop_free(attrs, X509_ATTRIBUTE_free);
    PKCS7_free(p7);
    return status == SCEP_STATUS_SUCCESS ? status : wrapFailed(outdata_len);
}

// Fills request_payload for the request's type; the transaction id has to be set beforehand. An
// error before pkcs7_wrap_data leaves the earlier payload and its length alone, one inside it sets
// the length to zero.
scep_status_t pkcs7_wrap(scep_request_t* req)
{
    if (req == nullptr) {
        return SCEP_STATUS_P7;
    }
    if (req->transaction_id == nullptr) {
        scep_log(LOG_ERR, "No transaction ID in request.");
        return SCEP_STATUS_P7;
    }
    Content content;
    bool built = false;
    switch (req->request_type) {
    case SCEP_REQUEST_PKCSREQ:
        built = pkcsReqContent(req, content);
        break;
    case SCEP_REQUEST_GETCERTINIT:
        built = scep_enccert_get(req->ca_certs) != nullptr && getCertInitialContent(req, content);
        break;
    case SCEP_REQUEST_GETCERT:
        // Zero stands for a serial that was never set; the break leaves built false, so the call
        // ends in SCEP_STATUS_P7.
        if (req->serial == 0) {
            scep_log(LOG_ERR, "Getcert needs a serial number and none set.");
            break;
        }
        built = issuerAndSerialContent(req, req->serial, content);
        break;
    case SCEP_REQUEST_GETCRL:
        built = issuerAndSerialContent(req, 1, content);
        break;
    default:
        break;
    }
    if (!built) {
        return SCEP_STATUS_P7;
    }
    unsigned char* envelope = nullptr;
    const int envelopeLength =
        inner_pkcs7_encrypt(content.data, content.length, scep_enccert_get(req->ca_certs), req->enc_alg_type, &envelope);
    if (envelopeLength <= 0) {
        return SCEP_STATUS_P7;
    }
    // A nonce already in the request is kept, so wrapping it again sends the same one.
    // pkcs7_unwrap_and_verify compares the reply's recipientNonce with it, so it must stay
    // unchanged until the reply is read.
    if (req->sender_nonce == nullptr) {
        req->sender_nonce = scep_nonce_create(kSenderNonceBytes, nullptr);
    }
    scep_status_t status = SCEP_STATUS_P7;
    if (req->sender_nonce != nullptr && req->sig_pkey != nullptr) {
        print_nonce(req->sender_nonce, "Sender Nonce before send");
        // The null recipient nonce and the status -1 make buildAttributes leave out what belongs
        // to replies; the failInfo 0 is then not looked at.
        status = pkcs7_wrap_data(envelope, static_cast<size_t>(envelopeLength), req->sender_nonce, nullptr, -1, 0,
                                 scep_hashalg(req->sig_alg_type), req->wrapping_sig_cert, req->sig_pkey,
                                 req->transaction_id, req->p7_authorization, req->request_type,
                                 &req->request_payload, &req->request_payload_len);
    }
    free(envelope);
    return status;
}
