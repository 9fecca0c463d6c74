/*
 * Builds, joins, converts and searches OpenSSL certificate stacks, also those inside signed PKCS#7
 * containers. Whole-certificate comparison is the base of the duplicate checks in the adding and
 * joining functions. These differ in ownership: some copy and leave the source alone, others take
 * over the certificate or the entire source list. The container searches first fetch the embedded
 * list and then run the plain list search on it, so their results stay valid only as long as the
 * container does.
 */
#include "CommonCrypt/SCEP/ScepCertList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"

X509* sk_X509_dup_push(STACK_OF(X509) * sk, X509* cert)
{
    if (sk == nullptr || cert == nullptr) {
        return nullptr;
    }
    X509* copy = X509_dup(cert);
    if (copy == nullptr) {
        return nullptr;
    }
    // The stack did not take the copy, so it must be released here; the caller's `cert` is
    // untouched either way.
    if (sk_X509_push(sk, copy) <= 0) {
        X509_free(copy);
        return nullptr;
    }
    return copy;
}

void sk_X509_push_uniq(STACK_OF(X509) * certs, X509* cert)
{
    if (cert == nullptr) {
        return;
    }
    // The tests run left to right: the push is tried only when a list exists and holds no equal
    // certificate. If one of the three holds, `cert` was not stored and is released, so the caller
    // must not use its pointer afterwards unless it knows the push succeeded.
    if (certs == nullptr || find_cert_by_cert(certs, cert) != nullptr || sk_X509_push(certs, cert) <= 0) {
        X509_free(cert);
    }
}

int x509_stack_union(STACK_OF(X509) * from, STACK_OF(X509) * into)
{
    if (into == nullptr) {
        return 0;
    }
    // A null `from` counts as -1 elements, so the loop is skipped and the result is 1.
    for (int i = 0; i < sk_X509_num(from); ++i) {
        X509* cert = sk_X509_value(from, i);
        // `into` is searched afresh for each element, so a certificate listed twice in `from` is
        // copied once. A failure stops here and leaves the copies made so far in `into`.
        if (find_cert_by_cert(into, cert) == nullptr && sk_X509_dup_push(into, cert) == nullptr) {
            return 0;
        }
    }
    return 1;
}

// `from` is used up in every case, even when 0 is returned, so it must be a different list from
// `into` and must not be touched afterwards.
int x509_stack_merge(STACK_OF(X509) * from, STACK_OF(X509) * into)
{
    int ok = 1;
    X509* cert = nullptr;
    // Popping from the end reverses the order: A, B, C merged into an empty list gives C, B, A. A
    // failed push is remembered in `ok` but does not stop the loop, since the remaining
    // certificates still have to be moved or released.
    while ((cert = sk_X509_pop(from)) != nullptr) {
        if (into == nullptr) {
            X509_free(cert);
            ok = 0;
            continue;
        }
        if (find_cert_by_cert(into, cert) != nullptr) {
            X509_free(cert);
        } else if (sk_X509_push(into, cert) <= 0) {
            X509_free(cert);
            ok = 0;
        }
    }
    sk_X509_free(from);
    return ok;
}

STACK_OF(X509) * pem_to_stack(const char* pem)
{
    if (pem == nullptr) {
        return nullptr;
    }
    // Length -1 makes OpenSSL measure the text with strlen; the BIO reads the caller's memory
    // without copying it.
    BIO* bio = BIO_new_mem_buf(pem, -1);
    if (bio == nullptr) {
        return nullptr;
    }
    STACK_OF(X509)* certs = sk_X509_new_null();
    X509* cert = nullptr;
    ERR_set_mark();
    // Reading stops at the first block that cannot be parsed as well as at the end of the text;
    // certificates read before it are kept.
    while (certs != nullptr && (cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr) {
        if (sk_X509_push(certs, cert) <= 0) {
            X509_free(cert);
            break;
        }
    }
    // The end of the text leaves a "no start line" error behind.
    ERR_pop_to_mark();
    BIO_free(bio);
    // An empty stack is turned into null, so a non-null result holds at least one certificate.
    if (certs != nullptr && sk_X509_num(certs) == 0) {
        sk_X509_free(certs);
        return nullptr;
    }
    return certs;
}

char* stack_to_pem(STACK_OF(X509) * certs)
{
    if (sk_X509_num(certs) <= 0) {
        scep_log(LOG_ERR, "No Certificates in stack.");
        return nullptr;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return nullptr;
    }
    char* text = nullptr;
    bool ok = true;
    for (int i = 0; i < sk_X509_num(certs) && ok; ++i) {
        if (PEM_write_bio_X509(bio, sk_X509_value(certs, i)) != 1) {
            scep_log(LOG_ERR, "Could not write pem cert to mem: %s", strerror(errno));
            ok = false;
        }
    }
    // Writes the terminating zero byte into the BIO. The length read below therefore includes it,
    // and the allocation needs no extra byte: 1200 characters of PEM give a length of 1201.
    if (ok && BIO_write(bio, "", 1) != 1) {
        scep_log(LOG_ERR, "bio write failed.\n");
        ok = false;
    }
    if (ok && BIO_flush(bio) != 1) {
        scep_log(LOG_ERR, "Couldn't flush.");
        ok = false;
    }
    if (ok) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        text = length > 0 ? static_cast<char*>(malloc(static_cast<size_t>(length))) : nullptr;
        if (text == nullptr) {
            scep_log(LOG_ERR, "Could not convert x509 to pem");
        } else {
            memcpy(text, data, static_cast<size_t>(length));
        }
    }
    BIO_free(bio);
    return text;
}

X509* find_cert_by_subject(STACK_OF(X509) * certs, const X509_NAME* subject)
{
    if (certs == nullptr || subject == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        scep_log_cert_info(cert, SCEP_HASH_UNKNOWN);
        // X509_NAME_cmp works on a normalised form, so names that differ only in letter case
        // match.
        if (X509_NAME_cmp(X509_get_subject_name(cert), subject) == 0) {
            return cert;
        }
    }
    return nullptr;
}

// Serial numbers are unique only within one issuer. The issuer is not compared, so in a list with
// several issuers the first match wins.
X509* find_cert_by_serial(STACK_OF(X509) * certs, const ASN1_INTEGER* serial)
{
    if (certs == nullptr || serial == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        scep_log_cert_info(cert, SCEP_HASH_UNKNOWN);
        if (ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), serial) == 0) {
            return cert;
        }
    }
    return nullptr;
}

X509* find_cert_by_cert(STACK_OF(X509) * certs, X509* cert)
{
    if (certs == nullptr || cert == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* candidate = sk_X509_value(certs, i);
        if (X509_cmp(candidate, cert) == 0) {
            return candidate;
        }
    }
    return nullptr;
}

X509* find_cert_by_key(STACK_OF(X509) * certs, const EVP_PKEY* pkey)
{
    if (certs == nullptr || pkey == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        scep_log_cert_info(cert, SCEP_HASH_UNKNOWN);
        const EVP_PKEY* key = X509_get0_pubkey(cert);
        // EVP_PKEY_eq may return a negative value for keys of different types, hence the test for
        // exactly 1. The name comparison passes over a self-signed certificate, so an issued one
        // for the same key is found even if it stands later in the list.
        if (key != nullptr && EVP_PKEY_eq(key, pkey) == 1 &&
            X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) != 0) {
            return cert;
        }
    }
    return nullptr;
}

STACK_OF(X509) * find_certs_p7(PKCS7* p7)
{
    // `d` is a union, so `d.sign` may be read only after the type is known to be signed.
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(LOG_ERR, "wrong PKCS#7 type");
        return nullptr;
    }
    if (p7->d.sign->cert == nullptr) {
        scep_log(LOG_ERR, "cannot find certificates");
        return nullptr;
    }
    return p7->d.sign->cert;
}

X509* find_p7_cert_by_key(PKCS7* p7, const EVP_PKEY* pkey)
{
    STACK_OF(X509)* certs = find_certs_p7(p7);
    return certs == nullptr ? nullptr : find_cert_by_key(certs, pkey);
}

X509* find_p7_cert_by_serial(PKCS7* p7, const ASN1_INTEGER* serial)
{
    STACK_OF(X509)* certs = find_certs_p7(p7);
    return certs == nullptr ? nullptr : find_cert_by_serial(certs, serial);
}

X509* find_p7_cert_by_subject(PKCS7* p7, const X509_NAME* subject)
{
    STACK_OF(X509)* certs = find_certs_p7(p7);
    return certs == nullptr ? nullptr : find_cert_by_subject(certs, subject);
}

X509_CRL* find_crl_p7(PKCS7* p7)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(LOG_ERR, "unexpected pkcs7 type.");
        return nullptr;
    }
    if (p7->d.sign->cert == nullptr && p7->d.sign->crl == nullptr) {
        scep_log(LOG_ERR, "cannot find certificates");
        return nullptr;
    }
    // A missing CRL list counts as -1 and is caught here together with an empty one.
    if (sk_X509_CRL_num(p7->d.sign->crl) <= 0) {
        scep_log(LOG_ERR, "cannot find CRL in reply");
        return nullptr;
    }
    // Further CRLs in the container are ignored; the first is borrowed from it.
    return sk_X509_CRL_value(p7->d.sign->crl, 0);
}
