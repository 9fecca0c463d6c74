/*
 * Assembles and signs a PKCS#10 certificate request and supplies the extension pieces it is made
 * of. The request gets its key and subject first, its extensions are collected on a separate stack
 * and encoded into it, the challenge password follows, and signing comes last because the
 * signature covers all of these. Releasing a request first blanks the challenge bytes. A separate
 * path writes usage texts into an in-memory configuration and has OpenSSL parse it, for callers
 * that work from a CONF.
 */
#include "CommonCrypt/SCEP/ScepPkcs10.h"

#include <cstring>

#include <openssl/x509v3.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepAuthz.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"

namespace {

// The leading word "critical" is OpenSSL's syntax for setting the extension's critical flag.
const char* const kDefaultUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
const char* const kDefaultExtendedUsage = "critical,serverAuth,clientAuth";

bool hasText(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

// Has OpenSSL parse the text and hands the extension to the stack, which owns it from then on. If
// the push fails the extension still belongs here and is freed.
bool pushConfExtension(STACK_OF(X509_EXTENSION) * exts, X509V3_CTX* ctx, int nid, const char* value)
{
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (ext == nullptr || sk_X509_EXTENSION_push(exts, ext) <= 0) {
        X509_EXTENSION_free(ext);
        return false;
    }
    return true;
}

bool buildExtensions(X509_REQ* req, STACK_OF(X509_EXTENSION) * exts, const scep_authz_t* authz, const char* usage,
                     const char* xusage, const char* basic_const, long validity, int add_keyid,
                     const char* subject_alternate_name)
{
    X509V3_CTX ctx;
    // The request is the context in which "hash" finds the public key to digest, so the key must
    // already be set in req when this runs.
    X509V3_set_ctx(&ctx, nullptr, nullptr, req, nullptr, 0);
    // Only null selects a default here, whereas basic constraints are left out for both null and
    // empty text.
    if (!pushConfExtension(exts, &ctx, NID_key_usage, usage != nullptr ? usage : kDefaultUsage) ||
        !pushConfExtension(exts, &ctx, NID_ext_key_usage, xusage != nullptr ? xusage : kDefaultExtendedUsage)) {
        return false;
    }
    if (hasText(basic_const) && !pushConfExtension(exts, &ctx, NID_basic_constraints, basic_const)) {
        return false;
    }
    if (authz != nullptr && add_auth_ext(exts, authz) != 1) {
        return false;
    }
    if (validity != 0) {
        // The magnitude bytes of the number, as an INTEGER holds them.
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        // The octets are the bare big-endian number, without an INTEGER tag or length: 3600 is
        // stored as the two bytes 0E 10.
        const bool ok = number != nullptr && ASN1_INTEGER_set(number, validity) == 1 &&
                        add_ext_octet(exts, scep_oids.nid_validity, ASN1_STRING_get0_data(number),
                                      static_cast<size_t>(ASN1_STRING_length(number))) == 1;
        ASN1_INTEGER_free(number);
        if (!ok) {
            scep_log(LOG_ERR, "Couldn't create validity period extension");
            return false;
        }
    }
    if (add_keyid != 0 && !pushConfExtension(exts, &ctx, NID_subject_key_identifier, "hash")) {
        scep_log(LOG_ERR, "error creating NID_subject_key_identifier extension");
        return false;
    }
    if (subject_alternate_name != nullptr &&
        !pushConfExtension(exts, &ctx, NID_subject_alt_name, subject_alternate_name)) {
        return false;
    }
    return true;
}

}  // namespace

X509_REQ* p10_enrollment_request_new(EVP_PKEY* pkey, scep_hash_alg_t sig_alg_type, X509_NAME* subject_name,
                                     const char* password, const scep_authz_t* authz, const char* usage,
                                     const char* xusage, const char* basic_const, long validity, int add_keyid,
                                     const char* subject_alternate_name)
{
    // Arguments are checked before anything is allocated, so this exit has nothing to release.
    const EVP_MD* md = scep_hashalg(sig_alg_type);
    if (md == nullptr || subject_name == nullptr || pkey == nullptr) {
        scep_log(LOG_ERR, "failed to generate certificate request");
        return nullptr;
    }
    X509_REQ* req = X509_REQ_new();
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    // Each step runs only if those before it succeeded. The public key goes in before
    // buildExtensions, which may need it for the key identifier. Version 1 of PKCS#10 is encoded
    // as 0.
    bool ok = req != nullptr && exts != nullptr && X509_REQ_set_version(req, 0) == 1 &&
              X509_REQ_set_pubkey(req, pkey) == 1 && X509_REQ_set_subject_name(req, subject_name) == 1 &&
              buildExtensions(req, exts, authz, usage, xusage, basic_const, validity, add_keyid,
                              subject_alternate_name) &&
              X509_REQ_add_extensions(req, exts) == 1;
    // PKCS#9 allows no empty challenge; without one the attribute is left out.
    if (ok && hasText(password)) {
        ok = X509_REQ_add1_attr_by_NID(req, NID_pkcs9_challengePassword, MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(password), -1) == 1;
    }
    ok = ok && X509_REQ_sign(req, pkey, md) > 0;
    // X509_REQ_add_extensions encoded the stack into the request, so the stack and its members are
    // released on success as well.
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    if (!ok) {
        scep_log_openssl_err();
        scep_log(LOG_ERR, "failed to generate certificate request");
        // The password may already be in the half-built request, hence the wiping release and not
        // a plain X509_REQ_free.
        p10_enrollment_request_destroy(req);
        return nullptr;
    }
    return req;
}

void p10_challenge_password_wipe(X509_REQ* req)
{
    if (req == nullptr) {
        return;
    }
    // Passing the last index back resumes the search after it, so repeated challenge attributes
    // are all reached; a negative result ends the loop.
    for (int at = X509_REQ_get_attr_by_NID(req, NID_pkcs9_challengePassword, -1); at >= 0;
         at = X509_REQ_get_attr_by_NID(req, NID_pkcs9_challengePassword, at)) {
        X509_ATTRIBUTE* attr = X509_REQ_get_attr(req, at);
        for (int i = 0; i < X509_ATTRIBUTE_count(attr); ++i) {
            ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, i);
            // For these three types the union holds no string: a boolean is a plain int and an
            // object identifier another structure, so asn1_string would be read as the wrong kind
            // of pointer.
            if (value != nullptr && value->type != V_ASN1_BOOLEAN && value->type != V_ASN1_NULL &&
                value->type != V_ASN1_OBJECT && value->value.asn1_string != nullptr) {
                ASN1_STRING* text = value->value.asn1_string;
                // Only the bytes change; the string keeps its length and owner, so X509_REQ_free
                // still works afterwards.
                OPENSSL_cleanse(const_cast<unsigned char*>(ASN1_STRING_get0_data(text)),
                                static_cast<size_t>(ASN1_STRING_length(text)));
            }
        }
    }
}

void p10_enrollment_request_destroy(X509_REQ* req)
{
    p10_challenge_password_wipe(req);
    X509_REQ_free(req);
}

X509_EXTENSION* scep_ext_create(const unsigned char* data, size_t data_len, int nid, int crit)
{
    // ASN1_OCTET_STRING_set takes an int and treats a negative length as a request to call strlen,
    // so larger sizes are refused before the cast.
    if (data == nullptr || data_len > static_cast<size_t>(INT32_MAX)) {
        return nullptr;
    }
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    X509_EXTENSION* ext = nullptr;
    if (value != nullptr && ASN1_OCTET_STRING_set(value, data, static_cast<int>(data_len)) == 1) {
        ext = X509_EXTENSION_create_by_NID(nullptr, nid, crit != 0 ? 1 : 0, value);
    }
    // The extension holds its own copy of the octets, so value is freed on both outcomes.
    ASN1_OCTET_STRING_free(value);
    return ext;
}

int add_ext_octet(STACK_OF(X509_EXTENSION) * sk, int nid, const unsigned char* value, size_t len)
{
    if (sk == nullptr) {
        return 0;
    }
    X509_EXTENSION* ext = scep_ext_create(value, len, nid, 0);
    if (ext == nullptr || sk_X509_EXTENSION_push(sk, ext) <= 0) {
        X509_EXTENSION_free(ext);
        return 0;
    }
    return 1;
}

CONF* create_ext_nconf(const char* section, const char* usage, const char* xusage, const char* basic_constraints,
                       const char* cdp, const char* subject_alt_name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return nullptr;
    }
    // Without a header the entries land in OpenSSL's section named "default".
    if (section != nullptr) {
        BIO_printf(bio, "[%s]\n", section);
    }
    struct Usage {
        int nid;
        const char* value;
        const char* warning;
    };
    const Usage usages[] = {
        {NID_key_usage, usage, "key usage requested is not marked critical."},
        {NID_ext_key_usage, xusage, "ext key usage requested is not marked critical."},
        {NID_basic_constraints, basic_constraints, "basic constraint requested is not marked critical."},
    };
    for (const Usage& entry : usages) {
        if (!hasText(entry.value)) {
            continue;
        }
        // Nine characters cover the word and its comma. A usage of "digitalSignature" is written
        // as "keyUsage=critical,digitalSignature", while one already marked is written unchanged.
        const bool critical = strncmp(entry.value, "critical,", 9) == 0;
        if (!critical) {
            scep_log(LOG_WARN, "%s", entry.warning);
        }
        BIO_printf(bio, "%s=%s%s\n", OBJ_nid2sn(entry.nid), critical ? "" : "critical,", entry.value);
    }
    if (subject_alt_name != nullptr) {
        BIO_printf(bio, "%s=%s\n", OBJ_nid2sn(NID_subject_alt_name), subject_alt_name);
    }
    if (cdp != nullptr) {
        BIO_printf(bio, "%s=%s\n", OBJ_nid2sn(NID_crl_distribution_points), cdp);
    }
    BIO_printf(bio, "%s=hash\n", OBJ_nid2sn(NID_subject_key_identifier));

    CONF* conf = NCONF_new(nullptr);
    long errorLine = 0;
    if (conf == nullptr || NCONF_load_bio(conf, bio, &errorLine) != 1) {
        scep_log(LOG_ERR, "cannot read extension configuration (line %ld)", errorLine);
        scep_log_openssl_err();
        NCONF_free(conf);
        conf = nullptr;
    }
    // The parsed configuration keeps its own copies, so the text it was read from can go.
    BIO_free(bio);
    return conf;
}
