/*
 * Carries authorization data into certificate requests and certificates and reads it back. As an
 * attribute the bytes form the OCTET STRING value directly; as an extension they are wrapped in an
 * inner OCTET STRING whose DER becomes the extension's value, and reading undoes that. The add
 * functions copy the data and leave the scep_authz_t with the caller, while the reading functions
 * return a new one to be released with scep_authz_destroy. The identifier comes from
 * scep_oids.nid_authz, which must be set before objects are created or looked up.
 */
#include "CommonCrypt/SCEP/ScepAuthz.h"

#include <cstdlib>

#include "CommonCrypt/SCEP/ScepCertCheck.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"

namespace {

// The bytes 01 02 03 are encoded as 04 03 01 02 03, and those five bytes become the extension's
// value. The extension takes its own copy, so both temporaries are freed here.
X509_EXTENSION* authzExtension(const scep_authz_t* auth)
{
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_OCTET_STRING(auth->data, &der);
    if (length <= 0) {
        return nullptr;
    }
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    X509_EXTENSION* ext = nullptr;
    if (value != nullptr && ASN1_OCTET_STRING_set(value, der, length) == 1) {
        ext = X509_EXTENSION_create_by_NID(nullptr, auth->oid, auth->crit != 0 ? 1 : 0, value);
    }
    ASN1_OCTET_STRING_free(value);
    OPENSSL_free(der);
    return ext;
}

scep_authz_t* authzFromExtension(X509_EXTENSION* ext)
{
    if (ext == nullptr) {
        return nullptr;
    }
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    const unsigned char* p = ASN1_STRING_get0_data(value);
    const long length = ASN1_STRING_length(value);
    ASN1_OCTET_STRING* inner = d2i_ASN1_OCTET_STRING(nullptr, &p, length);
    if (inner == nullptr) {
        return nullptr;
    }
    // The whole value must be the one OCTET STRING.
    scep_authz_t* authz = nullptr;
    // Decoding moves p past what it read. For the value 04 01 AA 00 it stops after three of four
    // bytes, so the extension is refused. An empty inner string is refused too, by
    // scep_authz_create.
    if (p == ASN1_STRING_get0_data(value) + length) {
        authz = scep_authz_create(ASN1_STRING_get0_data(inner), static_cast<size_t>(ASN1_STRING_length(inner)),
                                  X509_EXTENSION_get_critical(ext));
    }
    ASN1_OCTET_STRING_free(inner);
    return authz;
}

}  // namespace

// Copies the data and starts with one reference, owned by the caller. Empty data is refused, as is
// a length that does not fit an int.
scep_authz_t* scep_authz_create(const unsigned char* auth, size_t auth_len, int crit)
{
    if (auth == nullptr || auth_len == 0 || auth_len > static_cast<size_t>(INT32_MAX)) {
        return nullptr;
    }
    scep_authz_t* authz = static_cast<scep_authz_t*>(calloc(1, sizeof(scep_authz_t)));
    if (authz == nullptr) {
        return nullptr;
    }
    authz->data = ASN1_OCTET_STRING_new();
    if (authz->data == nullptr || ASN1_OCTET_STRING_set(authz->data, auth, static_cast<int>(auth_len)) != 1) {
        ASN1_OCTET_STRING_free(authz->data);
        free(authz);
        return nullptr;
    }
    authz->refcount = 1;
    authz->oid = scep_oids.nid_authz;
    authz->crit = crit;
    return authz;
}

// Drops one reference; the data is freed only with the last.
void scep_authz_destroy(scep_authz_t* authorization)
{
    if (authorization == nullptr || --authorization->refcount > 0) {
        return;
    }
    ASN1_OCTET_STRING_free(authorization->data);
    free(authorization);
}

// The pointer is borrowed and ends with the object.
const unsigned char* scep_authz_data_get(const scep_authz_t* authz)
{
    return authz == nullptr ? nullptr : ASN1_STRING_get0_data(authz->data);
}

size_t scep_authz_length_get(const scep_authz_t* authz)
{
    return authz == nullptr ? 0 : static_cast<size_t>(ASN1_STRING_length(authz->data));
}

// An attribute has no critical flag, so crit is not carried over on this path.
int add_authz_attr(STACK_OF(X509_ATTRIBUTE) * attributes, const scep_authz_t* auth)
{
    if (attributes == nullptr || auth == nullptr) {
        return 0;
    }
    X509_ATTRIBUTE* attr = X509_ATTRIBUTE_create_by_NID(nullptr, auth->oid, V_ASN1_OCTET_STRING,
                                                        ASN1_STRING_get0_data(auth->data),
                                                        ASN1_STRING_length(auth->data));
    if (attr == nullptr || sk_X509_ATTRIBUTE_push(attributes, attr) <= 0) {
        X509_ATTRIBUTE_free(attr);
        return 0;
    }
    return 1;
}

int add_auth_ext(STACK_OF(X509_EXTENSION) * sk, const scep_authz_t* auth)
{
    if (sk == nullptr || auth == nullptr) {
        return 0;
    }
    X509_EXTENSION* ext = authzExtension(auth);
    // On success the stack owns the extension, so it is freed only on failure.
    if (ext == nullptr || sk_X509_EXTENSION_push(sk, ext) <= 0) {
        X509_EXTENSION_free(ext);
        return 0;
    }
    return 1;
}

// Must run before the certificate is signed, since an added extension changes the signed content.
int add_auth_cert_ext(X509* cert, const scep_authz_t* auth)
{
    if (cert == nullptr || auth == nullptr) {
        return 0;
    }
    X509_EXTENSION* ext = authzExtension(auth);
    const int ok = ext != nullptr && X509_add_ext(cert, ext, -1) == 1 ? 1 : 0;
    // X509_add_ext stores a duplicate, so unlike in add_auth_ext this one is freed on success as
    // well.
    X509_EXTENSION_free(ext);
    return ok;
}

// Null stands for both an absent extension and one whose value could not be read.
scep_authz_t* scep_X509_get_authz(X509* cert)
{
    if (cert == nullptr) {
        return nullptr;
    }
    const int at = X509_get_ext_by_NID(cert, scep_oids.nid_authz, -1);
    return at < 0 ? nullptr : authzFromExtension(X509_get_ext(cert, at));
}

scep_authz_t* scep_X509_REQ_get_authz(X509_REQ* p10)
{
    if (p10 == nullptr) {
        return nullptr;
    }
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(p10);
    scep_authz_t* authz = authzFromExtension(scep_find_extension(exts, scep_oids.nid_authz));
    // The extension list was decoded freshly from the request and belongs to this function; authz
    // holds its own copy of the data and outlives it.
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    return authz;
}
