/*
 * Checks and reads a signed DER reply to a SCEP request. pkcs7_unwrap_and_verify drives the work:
 * it verifies the signature against the request's CA bundle first, then compares the signed
 * attributes with the request's transaction id and nonce, and only then lets pkiStatus choose what
 * to read. For a success the signed content is an envelope, which is decrypted with the request's
 * key and stored in the reply. The return value tells whether the reply could be read; the CA's
 * verdict is in the reply record, so callers need both.
 */
#include "CommonCrypt/SCEP/ScepUnwrap.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/provider.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepAttributes.h"
#include "CommonCrypt/SCEP/ScepBundle.h"
#include "CommonCrypt/SCEP/ScepCertCheck.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"
#include "CommonCrypt/SCEP/ScepNonce.h"

namespace {

const int kReadPiece = 1024;

// An attribute value copied out, released with the holder.
struct AttrValue {
    unsigned char* data = nullptr;
    int count = 0;
    ~AttrValue() { free(data); }
    bool read(const STACK_OF(X509_ATTRIBUTE) * attrs, int nid, int type)
    {
        count = scep_attribute_get(attrs, nid, type, &data);
        return count > 0;
    }
    // The PrintableString's text length, without its terminator.
    size_t textLength() const { return count > 0 ? static_cast<size_t>(count) - 1 : 0; }
    const char* text() const { return reinterpret_cast<const char*>(data); }
};

// A PrintableString holding a plain decimal number (an optional minus and
// at most nine digits, nothing else); a re-spelled or padded number is not
// the number the CA meant and is refused.
bool readNumber(const AttrValue& value, int& number)
{
    const size_t length = value.textLength();
    // strlen stops at the first zero byte, so a value with a NUL inside gives a shorter length and
    // is refused instead of being read as its leading part.
    if (length == 0 || strlen(value.text()) != length) {
        return false;
    }
    // A lone "-" has no digits and is refused. Nine digits reach at most 999999999, which fits an
    // int, so the sum below can't overflow.
    size_t at = value.text()[0] == '-' ? 1 : 0;
    if (at == length || length - at > 9) {
        return false;
    }
    long result = 0;
    for (; at < length; ++at) {
        const char c = value.text()[at];
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    // "-12" runs through the loop as 1, then 12, and gets its sign here; number is left untouched
    // by the refusals above.
    number = static_cast<int>(value.text()[0] == '-' ? -result : result);
    return true;
}

// The signing certificate the bundle expects, when it is the CA or was
// issued and signed by the CA.
X509* expectedSigner(const scep_cert_bundle_t* certs)
{
    X509* signer = scep_sigcert_get(certs);
    X509* ca = scep_cacert_get(certs);
    if (signer == nullptr) {
        return nullptr;
    }
    // The CA may sign its own replies. The pointer test catches a bundle in which both are the
    // same object, X509_cmp an equal copy; a different certificate has to pass the issuer check
    // below.
    if (ca == nullptr || signer == ca || X509_cmp(signer, ca) == 0) {
        return signer;
    }
    if (scep_verify_cert(ca, signer) != SCEP_STATUS_SUCCESS) {
        scep_log(LOG_ERR, "The signing certificate was not issued by the CA.");
        return nullptr;
    }
    return signer;
}

// Marks the reply as unreadable, so that a caller looking at the record doesn't find a pkiStatus
// from before. Used once the signature check has passed; earlier refusals in
// pkcs7_unwrap_and_verify leave the record as it was.
scep_status_t parseFailure(scep_reply_t* reply)
{
    reply->scep_reply_status = SCEP_REPLY_STATUS_UNKNOWN;
    scep_log(LOG_ERR, "Reply could not be parsed");
    return SCEP_STATUS_P7;
}

bool usesSingleDes(PKCS7* envelope)
{
    // Each level is tested because a parsed envelope may leave parts out; false merely means that
    // the legacy provider isn't loaded, and decryption goes on.
    if (!PKCS7_type_is_enveloped(envelope) || envelope->d.enveloped == nullptr ||
        envelope->d.enveloped->enc_data == nullptr || envelope->d.enveloped->enc_data->algorithm == nullptr) {
        return false;
    }
    return OBJ_obj2nid(envelope->d.enveloped->enc_data->algorithm->algorithm) == NID_des_cbc;
}

// Decrypts the inner envelope into a new PKCS#7. A CA may still answer in
// single DES; its cipher lives in the legacy provider, which is loaded for
// this decryption only and never offered for what we send.
PKCS7* decryptInner(PKCS7* envelope, EVP_PKEY* key)
{
    OSSL_PROVIDER* legacy = nullptr;
    if (usesSingleDes(envelope)) {
        // The last argument keeps OpenSSL's fallback to the default provider. Loading a provider
        // explicitly would otherwise turn that fallback off, and with it algorithms such as RSA
        // that the legacy provider lacks. A failed load isn't the end here: the decryption below
        // is still tried and reports its own error.
        legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        if (legacy == nullptr) {
            scep_log(LOG_ERR, "the reply is enveloped with single DES and no provider offers it");
        }
    }
    BIO* out = BIO_new(BIO_s_mem());
    PKCS7* inner = nullptr;
    if (out != nullptr && PKCS7_decrypt(envelope, key, nullptr, out, 0) == 1) {
        char* plain = nullptr;
        // plain points into the BIO's own memory, so the parse has to finish before BIO_free;
        // d2i_PKCS7 builds a separate object that outlives it.
        const long length = BIO_get_mem_data(out, &plain);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(plain);
        inner = length > 0 ? d2i_PKCS7(nullptr, &p, length) : nullptr;
        if (inner == nullptr) {
            scep_log(LOG_ERR, "Could not parse internal pkcs7");
            scep_log_openssl_err();
        }
    } else {
        scep_log(LOG_ERR, "error decrypting inner PKCS#7");
        scep_log_openssl_err();
    }
    BIO_free(out);
    if (legacy != nullptr) {
        OSSL_PROVIDER_unload(legacy);
    }
    return inner;
}

// Goes from the signed content to the envelope inside it and then to the decrypted PKCS#7 in
// reply->p7_reply. A failure gives SCEP_STATUS_P7 and leaves p7_reply as it was, though
// scep_reply_status already says SUCCESS by then.
scep_status_t readSuccess(PKCS7* p7, scep_reply_t* reply, const scep_request_t* request)
{
    scep_log(LOG_INFO, "pkistatus: SUCCESS");
    unsigned char* content = nullptr;
    const int length = pkcs7_get_content(p7, &content);
    if (length <= 0) {
        scep_log(LOG_ERR, "No payload");
        return SCEP_STATUS_P7;
    }
    scep_log(LOG_DEBUG, "reading inner PKCS#7");
    const unsigned char* p = content;
    PKCS7* envelope = d2i_PKCS7(nullptr, &p, length);
    free(content);
    if (envelope == nullptr) {
        scep_log(LOG_ERR, "cannot read inner PKCS#7");
        return SCEP_STATUS_P7;
    }
    // These branches only log. A container that isn't enveloped goes on to PKCS7_decrypt, which
    // refuses it.
    if (PKCS7_type_is_signed(envelope)) {
        scep_log(LOG_INFO, "request is signed and should be enveloped.");
    } else if (PKCS7_type_is_encrypted(envelope)) {
        scep_log(LOG_INFO, "request is encrypted and should be enveloped.");
    }
    scep_log(LOG_DEBUG, "decrypting inner PKCS#7");
    PKCS7* inner = nullptr;
    if (request->sig_pkey == nullptr) {
        scep_log(LOG_ERR, "error decrypting inner PKCS#7");  // no key to decrypt with
    } else {
        inner = decryptInner(envelope, request->sig_pkey);
    }
    PKCS7_free(envelope);
    if (inner == nullptr) {
        return SCEP_STATUS_P7;
    }
    // Replaces the result of an earlier reply, so p7_reply must be null or an owned object when
    // the record comes in.
    PKCS7_free(reply->p7_reply);
    reply->p7_reply = inner;
    return SCEP_STATUS_SUCCESS;
}

// Returns SCEP_STATUS_SUCCESS for a refusal by the CA whose reason could be read; a missing,
// malformed or out-of-range failInfo is what gives SCEP_STATUS_P7.
scep_status_t readFailure(const STACK_OF(X509_ATTRIBUTE) * attrs, scep_reply_t* reply)
{
    scep_log(LOG_ERR, "pkistatus: FAILURE");
    AttrValue failInfo;
    int number = 0;
    if (!failInfo.read(attrs, scep_oids.nid_failInfo, V_ASN1_PRINTABLESTRING) || !readNumber(failInfo, number)) {
        scep_log(LOG_ERR, "cannot find failInfo");
        return SCEP_STATUS_P7;
    }
    reply->fail_info = static_cast<scep_failinfo_t>(number);
    if (number < SCEP_FAILINFO_BADALG || number > SCEP_FAILINFO_BADCERTID) {
        scep_log(LOG_ERR, "wrong failInfo(%d) in reply", number);
        return SCEP_STATUS_P7;
    }
    scep_log(LOG_INFO, "reason: %s", scep_failinfo_str(number));
    return SCEP_STATUS_SUCCESS;
}

}  // namespace

// Reads through the BIO chain that PKCS7_dataInit sets up and gathers the pieces until BIO_read
// returns no more. Empty content counts as a failure. The caller releases the copy with free().
int pkcs7_get_content(PKCS7* p7, unsigned char** outdata)
{
    if (p7 == nullptr || outdata == nullptr) {
        return 0;
    }
    BIO* bio = PKCS7_dataInit(p7, nullptr);
    if (bio == nullptr) {
        scep_log(LOG_ERR, "cannot get PKCS#7 data");
        return 0;
    }
    std::vector<unsigned char> bytes;
    unsigned char piece[kReadPiece];
    int got = 0;
    while ((got = BIO_read(bio, piece, sizeof piece)) > 0) {
        bytes.insert(bytes.end(), piece, piece + got);
    }
    BIO_free_all(bio);
    if (bytes.empty()) {
        scep_log(LOG_ERR, "cannot get PKCS#7 data");
        return 0;
    }
    scep_log(LOG_DEBUG, "PKCS#7 contains %d bytes of enveloped data", static_cast<int>(bytes.size()));
    *outdata = static_cast<unsigned char*>(memdup(bytes.data(), static_cast<long>(bytes.size())));
    if (*outdata == nullptr) {
        scep_log(LOG_ERR, "could not malloc");
        return 0;
    }
    return static_cast<int>(bytes.size());
}

scep_status_t pkcs7_check_signature(PKCS7* p7, const scep_cert_bundle_t* certs)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(LOG_ERR, "PKCS#7 is not signed!");
        return SCEP_STATUS_P7;
    }
    // Without signers, the container passes only if it has nothing that needed signing: data with
    // at least one byte or content of another type is refused, absent or empty data is accepted.
    // pkcs7_unwrap_and_verify still turns such a container down later, as it has no signer info to
    // take attributes from.
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7)) <= 0) {
        scep_log(LOG_DEBUG, "PKCS7 has no signers");
        PKCS7* content = p7->d.sign->contents;
        if (content != nullptr && PKCS7_type_is_data(content) && content->d.data != nullptr &&
            ASN1_STRING_length(content->d.data) > 0) {
            return SCEP_STATUS_P7;
        }
        if (content != nullptr && !PKCS7_type_is_data(content)) {
            return SCEP_STATUS_P7;
        }
        scep_log(LOG_DEBUG, "PKCS7 has no data");
        scep_log(LOG_INFO, "Degenerate certificate-only pkcs7. Skipping verify.");
        return SCEP_STATUS_SUCCESS;
    }
    X509_STORE* store = bundle_to_store(certs);
    if (store == nullptr) {
        scep_log(LOG_ERR, "Could not create cert store");
        return SCEP_STATUS_P7;
    }
    // Only the bundle's signing certificate may have signed: certificates
    // the reply carries itself are never taken as the signer.
    X509* signer = expectedSigner(certs);
    STACK_OF(X509)* signers = sk_X509_new_null();
    scep_status_t status = SCEP_STATUS_P7;
    // PKCS7_NOINTERN limits the signer search to the stack passed in, and PKCS7_NOVERIFY skips
    // OpenSSL's chain check, so the tie to the CA rests on expectedSigner. A null signer stops
    // before PKCS7_verify is called.
    if (signer != nullptr && signers != nullptr && sk_X509_push(signers, signer) > 0 &&
        PKCS7_verify(p7, signers, store, nullptr, nullptr, PKCS7_NOINTERN | PKCS7_NOVERIFY) == 1) {
        scep_log(LOG_INFO, "signature ok");
        status = SCEP_STATUS_SUCCESS;
    } else {
        scep_log(LOG_ERR, "Could not verify signature.");
        scep_log_openssl_err();
    }
    sk_X509_free(signers);
    X509_STORE_free(store);
    return status;
}

scep_status_t pkcs7_unwrap_and_verify(const unsigned char* indata, size_t indata_len, scep_reply_t* reply,
                                      const scep_request_t* request)
{
    if (indata == nullptr || indata_len == 0 || indata_len > static_cast<size_t>(INT32_MAX) || reply == nullptr ||
        request == nullptr || request->ca_certs == nullptr) {
        return SCEP_STATUS_P7;
    }
    const unsigned char* p = indata;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(indata_len));
    if (p7 == nullptr) {
        scep_log(LOG_ERR, "Could not parse p7 reply");
        return SCEP_STATUS_P7;
    }
    // Releases p7 on every return below; the signer info and attributes read later point into it,
    // so it has to live until the end.
    struct Holder {
        PKCS7* p7;
        ~Holder() { PKCS7_free(p7); }
    } holder{p7};
    if (!PKCS7_type_is_signed(p7)) {
        scep_log(LOG_ERR, "PKCS#7 is not signed!");
        return SCEP_STATUS_P7;
    }
    // This has to come before the attributes are read: their values mean something only once the
    // signature over them holds.
    if (pkcs7_check_signature(p7, request->ca_certs) != SCEP_STATUS_SUCCESS) {
        scep_log(LOG_ERR, "error verifying signature");
        return SCEP_STATUS_P7;
    }

    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (si == nullptr) {
        scep_log(LOG_ERR, "No signer info in pkcs7");
    }
    const STACK_OF(X509_ATTRIBUTE)* attrs = si == nullptr ? nullptr : PKCS7_get_signed_attributes(si);
    if (attrs == nullptr || sk_X509_ATTRIBUTE_num(attrs) <= 0) {
        scep_log(LOG_ERR, "no attributes found");
        return parseFailure(reply);
    }

    AttrValue transId;
    if (!transId.read(attrs, scep_oids.nid_transId, V_ASN1_PRINTABLESTRING)) {
        scep_log(LOG_ERR, "cannot find transId");
        return parseFailure(reply);
    }
    scep_log(LOG_DEBUG, "reply transaction id: %s", transId.text());
    // The whole identifier must be ours: a prefix would let a reply to
    // another transaction through.
    if (request->transaction_id == nullptr || transId.textLength() != strlen(request->transaction_id) ||
        memcmp(transId.data, request->transaction_id, transId.textLength()) != 0) {
        scep_log(LOG_ERR, "transaction id mismatch");
        return parseFailure(reply);
    }

    AttrValue messageType;
    int type = 0;
    if (!messageType.read(attrs, scep_oids.nid_messageType, V_ASN1_PRINTABLESTRING)) {
        scep_log(LOG_ERR, "cannot find messageType");
        return parseFailure(reply);
    }
    if (!readNumber(messageType, type) || type != SCEP_REPLY_CERTREP) {
        scep_log(LOG_ERR, "wrong message type in reply");
        return parseFailure(reply);
    }
    scep_log(LOG_INFO, "reply message type is good");

    AttrValue senderNonce;
    if (!senderNonce.read(attrs, scep_oids.nid_senderNonce, V_ASN1_OCTET_STRING)) {
        scep_log(LOG_WARN, "cannot find senderNonce");
    } else {
        // Wraps the holder's buffer without taking it over; senderNonce releases it. A missing
        // senderNonce is only logged, since no decision here depends on it.
        const scep_nonce_t nonce{static_cast<uint32_t>(senderNonce.count), senderNonce.data};
        print_nonce(&nonce, "SenderNonce in reply");
    }

    AttrValue recipientNonce;
    if (!recipientNonce.read(attrs, scep_oids.nid_recipientNonce, V_ASN1_OCTET_STRING)) {
        scep_log(LOG_ERR, "cannot find recipientNonce");
        return parseFailure(reply);
    }
    const scep_nonce_t received{static_cast<uint32_t>(recipientNonce.count), recipientNonce.data};
    print_nonce(&received, "recipientNonce in reply");
    // A reply that does not echo our nonce may be a replay of an old answer.
    if (request->sender_nonce == nullptr || compare_nonce(&received, request->sender_nonce) != 0) {
        scep_log(LOG_ERR, "corrupted nonce received");
        return parseFailure(reply);
    }

    AttrValue pkiStatus;
    int status = 0;
    if (!pkiStatus.read(attrs, scep_oids.nid_pkiStatus, V_ASN1_PRINTABLESTRING) || !readNumber(pkiStatus, status)) {
        scep_log(LOG_ERR, "cannot find pkiStatus");
        return parseFailure(reply);
    }
    // Written before the switch, so callers see the number the CA sent even if it isn't one of the
    // known values.
    reply->scep_reply_status = static_cast<scep_reply_status_t>(status);

    switch (status) {
    case SCEP_REPLY_STATUS_UNKNOWN:
        scep_log(LOG_ERR, "Reply could not be parsed");
        return SCEP_STATUS_P7;
    case SCEP_REPLY_STATUS_SUCCESS:
        return readSuccess(p7, reply, request);
    case SCEP_REPLY_STATUS_FAILURE:
        return readFailure(attrs, reply);
    case SCEP_REPLY_STATUS_PENDING:
        scep_log(LOG_INFO, "pkistatus: PENDING");
        return SCEP_STATUS_SUCCESS;
    default:
        scep_log(LOG_ERR, "wrong pkistatus in reply");
        return SCEP_STATUS_P7;
    }
}
