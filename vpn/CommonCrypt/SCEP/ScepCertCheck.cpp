/*
 * Answers whether one certificate issued another and whether a certificate matches a configured
 * thumbprint, and reads single extensions. The thumbprint check builds on the digest function: it
 * computes the full text for the chosen algorithm, compares, and releases it. No state is kept
 * between calls, and inputs stay the caller's. A null or a failing OpenSSL call ends in an error
 * status or a null result.
 */
#include "CommonCrypt/SCEP/ScepCertCheck.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <openssl/x509v3.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepFingerprint.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"

scep_status_t scep_verify_cert(X509* cacert, X509* cert)
{
    if (cacert == nullptr || cert == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    EVP_PKEY* key = X509_get0_pubkey(cacert);
    if (key == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // Names and key identifiers are matched first; this says nothing about the signature, so the
    // verification below is still needed.
    if (X509_check_issued(cacert, cert) != X509_V_OK) {
        return SCEP_STATUS_ERROR;
    }
    // X509_verify can return 0 or a negative value on failure, so only 1 counts.
    return X509_verify(cert, key) == 1 ? SCEP_STATUS_SUCCESS : SCEP_STATUS_ERROR;
}

char* scep_cert_fingerprint(X509* cert, scep_hash_alg_t fp_alg)
{
    if (fp_alg == SCEP_HASH_UNKNOWN) {
        scep_log(LOG_ERR, "No hash algorithm type specified in scep_key_fingerprint.");
        return nullptr;
    }
    const EVP_MD* md = scep_hashalg(fp_alg);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (cert == nullptr || md == nullptr || X509_digest(cert, md, digest, &length) != 1) {
        scep_log(LOG_ERR, "X509-digest failed.");
        return nullptr;
    }
    return scep_hex_upper(digest, length);
}

scep_status_t scep_cert_verify_fingerprint(X509* cert, const char* fingerprint, scep_hash_alg_t fp_alg)
{
    if (fingerprint == nullptr || fingerprint[0] == '\0') {
        scep_log(LOG_ERR, "No fingerprint to compare the CA certificate with.");
        return SCEP_STATUS_ERROR;
    }
    if (fp_alg == SCEP_HASH_MD5) {
        scep_log(LOG_ERR, "MD5 fingerprints are not accepted for the CA certificate.");
        return SCEP_STATUS_ERROR;
    }
    char* computed = scep_cert_fingerprint(cert, fp_alg);
    if (computed == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // Case is ignored, so "ab01" matches "AB01", but "ab" alone fails on its length.
    const bool same = strlen(computed) == strlen(fingerprint) && strcasecmp(computed, fingerprint) == 0;
    free(computed);
    if (!same) {
        scep_log(LOG_ERR, "CA certificate fingerprint does not match.");
        return SCEP_STATUS_ERROR;
    }
    return SCEP_STATUS_SUCCESS;
}

X509_EXTENSION* scep_find_extension(const STACK_OF(X509_EXTENSION) * exts, int want_nid)
{
    if (exts == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
        X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, i);
        if (ext == nullptr) {
            break;
        }
        // Object identifiers that OpenSSL has no number for all give NID_undef, so searching for
        // that value cannot tell them apart.
        if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) == want_nid) {
            return ext;
        }
    }
    return nullptr;
}

char* scep_x509_ext_to_str(X509_EXTENSION* ext)
{
    if (ext == nullptr) {
        return nullptr;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return nullptr;
    }
    char* text = nullptr;
    // With X509V3_EXT_DUMP_UNKNOWN an extension OpenSSL cannot interpret is dumped as bytes
    // instead of failing the print.
    if (X509V3_EXT_print(bio, ext, X509V3_EXT_DUMP_UNKNOWN, 0) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        // The memory BIO's data has no terminator and goes away with the BIO, hence a copy with
        // one extra byte: "CA:TRUE" has length 7 and takes 8. Length 0 gives an empty string, not
        // null.
        text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (text != nullptr) {
            if (length > 0) {
                memcpy(text, data, static_cast<size_t>(length));
            }
            text[length] = '\0';
        }
    }
    BIO_free(bio);
    return text;
}
