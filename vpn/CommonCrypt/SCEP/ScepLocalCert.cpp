/*
 * Creates X.509 certificates in two stages: createUnsigned fills in the fields and extensions, and
 * scep_x509_sign_cert adds issuer, authority key identifier and signature. scep_x509_create stops
 * after the first stage, so its result has no issuer or signature until it is signed.
 * scep_x509_selfsigned_create runs both, passing the certificate as its own issuer. Inputs stay
 * with the caller, who also owns a returned certificate; on failure the creating functions free
 * what they had built and return null.
 */
#include "CommonCrypt/SCEP/ScepLocalCert.h"

#include <openssl/x509v3.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepAuthz.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"

namespace {

const long kDefaultLifetime = 3600;

// Takes over the certificate and frees it, so a caller can return the result directly and must not
// touch cert afterwards. A null cert is accepted.
X509* failed(X509* cert, const char* message)
{
    scep_log(LOG_ERR, "%s", message);
    scep_log_openssl_err();
    X509_free(cert);
    return nullptr;
}

// Steps shared by a certificate to be signed later and a self-signed one.
X509* createUnsigned(const ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* pkey, long lifetime,
                     const scep_authz_t* auth, CONF* ext_conf, const char* section)
{
    if (serial == nullptr || subject == nullptr || pkey == nullptr) {
        return nullptr;
    }
    X509* cert = X509_new();
    if (cert == nullptr) {
        return failed(cert, "error creating X509 certificate");
    }
    // Versions count from zero, so 2 means version 3, the one that permits the extensions added
    // below.
    if (X509_set_version(cert, 2) != 1) {
        return failed(cert, "error setting cert version");
    }
    // The cast only satisfies the signature of the setter, which copies the number and leaves the
    // caller's serial unchanged.
    if (X509_set_serialNumber(cert, const_cast<ASN1_INTEGER*>(serial)) != 1) {
        return failed(cert, "error setting serial");
    }
    if (X509_set_subject_name(cert, subject) != 1) {
        return failed(cert, "error setting subject");
    }
    // The key must be in place before the extensions, because the "hash" form of the subject key
    // identifier is computed from the certificate's public key.
    if (X509_set_pubkey(cert, pkey) != 1) {
        return failed(cert, "error setting public key");
    }
    if (X509_gmtime_adj(X509_getm_notBefore(cert), 0) == nullptr) {
        return failed(cert, "error setting begin time");
    }
    // The lifetime is in seconds from now, and 0 selects 3600, one hour.
    if (X509_gmtime_adj(X509_getm_notAfter(cert), lifetime != 0 ? lifetime : kDefaultLifetime) == nullptr) {
        return failed(cert, "error setting end time");
    }
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, nullptr, cert, nullptr, nullptr, 0);
    // With a configuration, the named section alone decides these extensions. A subject key
    // identifier is then present only if the section asks for it, and signing relies on the issuer
    // having one.
    if (ext_conf != nullptr) {
        X509V3_set_nconf(&ctx, ext_conf);
        if (X509V3_EXT_add_nconf(ext_conf, &ctx, section != nullptr ? section : "default", cert) != 1) {
            return failed(cert, "error setting extensions");
        }
    } else {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash");
        const bool added = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
        // X509_add_ext stores a copy, so this extension is freed whether or not it was added.
        X509_EXTENSION_free(ext);
        if (!added) {
            return failed(cert, "error creating NID_subject_key_identifier extension");
        }
    }
    if (auth != nullptr && add_auth_cert_ext(cert, auth) != 1) {
        return failed(cert, "error setting authz extension");
    }
    return cert;
}

}  // namespace

ASN1_INTEGER* scep_x509_int_create(long number)
{
    ASN1_INTEGER* value = ASN1_INTEGER_new();
    // A failed assignment frees the new integer, so the caller gets either a complete value to
    // release or null.
    if (value != nullptr && ASN1_INTEGER_set(value, number) != 1) {
        ASN1_INTEGER_free(value);
        value = nullptr;
    }
    return value;
}

X509* scep_x509_create(const ASN1_INTEGER* cert_serial, X509_NAME* cert_subject, EVP_PKEY* cert_pkey,
                       long cert_lifetime, const scep_authz_t* auth, CONF* ext_conf, const char* section)
{
    return createUnsigned(cert_serial, cert_subject, cert_pkey, cert_lifetime, auth, ext_conf, section);
}

// Returns -1 for missing arguments or an unknown hash, 0 when a step fails, and
// SCEP_STATUS_SUCCESS otherwise, so callers should compare with that constant. The issuer and
// extension are set before signing because the signature covers them. After a 0 the certificate
// may already be partly changed, and it still belongs to the caller.
int32_t scep_x509_sign_cert(X509* subject_cert, X509* issuer_cert, EVP_PKEY* signing_key, scep_hash_alg_t type)
{
    if (subject_cert == nullptr || issuer_cert == nullptr || signing_key == nullptr || type == SCEP_HASH_UNKNOWN) {
        return -1;
    }
    if (X509_set_issuer_name(subject_cert, X509_get_subject_name(issuer_cert)) != 1) {
        scep_log(LOG_ERR, "error setting issuer");
        return 0;
    }
    // The authority key identifier repeats the issuer's subject key identifier. When the issuer
    // has none, the extension is left out and signing goes on.
    if (X509_get_ext_by_NID(issuer_cert, NID_subject_key_identifier, -1) >= 0) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer_cert, subject_cert, nullptr, nullptr, 0);
        // OpenSSL 3 leaves a self-signed certificate without an authority
        // key identifier unless asked with "always"; the issuer has a key
        // identifier here, so "always" cannot fail for want of one.
        X509V3_set_issuer_pkey(&ctx, signing_key);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always");
        if (ext == nullptr) {
            scep_log(LOG_ERR, "error creating NID_authority_key_identifier extension");
            scep_log_openssl_err();
            return 0;
        }
        const bool added = X509_add_ext(subject_cert, ext, -1) == 1;
        X509_EXTENSION_free(ext);
        if (!added) {
            scep_log(LOG_ERR, "Failed to add authority keyif extension to cert");
            return 0;
        }
    } else {
        scep_log(LOG_WARN, "issuer cert does not have subject-keyid, so don't set auth-keyid\n");
    }
    const EVP_MD* md = scep_hashalg(type);
    // X509_sign returns the length of the signature, 256 for a 2048-bit RSA key, so success is any
    // positive number and not just 1.
    if (md == nullptr || X509_sign(subject_cert, signing_key, md) <= 0) {
        scep_log(LOG_ERR, "error signing certificate");
        scep_log_openssl_err();
        return 0;
    }
    return SCEP_STATUS_SUCCESS;
}

X509* scep_x509_selfsigned_create(const ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* pkey, long lifetime,
                                  scep_hash_alg_t type, CONF* ext_conf, const char* section)
{
    X509* cert = createUnsigned(serial, subject, pkey, lifetime, nullptr, ext_conf, section);
    if (cert == nullptr) {
        return nullptr;
    }
    // scep_x509_sign_cert would refuse this type as well, but without a log entry.
    if (type == SCEP_HASH_UNKNOWN) {
        scep_log(LOG_ERR, "error signing certificate");
        X509_free(cert);
        return nullptr;
    }
    // Subject and issuer are the same object here, so the issuer name becomes the certificate's
    // own subject and the key identifier its own.
    if (scep_x509_sign_cert(cert, cert, pkey, type) != SCEP_STATUS_SUCCESS) {
        X509_free(cert);
        return nullptr;
    }
    // OpenSSL 3 caches the purpose data once and marks a certificate
    // without a signature algorithm invalid, so it is computed only now.
    if (X509_check_purpose(cert, -1, 0) != 1) {
        return failed(cert, "Could not check purpose of cert");
    }
    return cert;
}
