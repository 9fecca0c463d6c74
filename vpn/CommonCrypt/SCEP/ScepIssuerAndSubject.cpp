/*
 * Defines the DER form of an issuer and subject pair through OpenSSL's ASN.1 templates, with a
 * callback that vets both names. The order of the template entries is the order in the encoding.
 */
#include "CommonCrypt/SCEP/ScepIssuerAndSubject.h"

#include <openssl/asn1t.h>

namespace {

bool hasEntries(const X509_NAME* name)
{
    return name != nullptr && X509_NAME_entry_count(name) > 0;
}

}  // namespace

// The check runs just before encoding and just after decoding, where a 0 makes the operation fail.
// Other operations must get 1: a newly created value still has empty names and could not be made
// otherwise.
int PKCS7_ISSUER_AND_SUBJECT_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*)
{
    if (operation != ASN1_OP_I2D_PRE && operation != ASN1_OP_D2I_POST) {
        return 1;
    }
    const PKCS7_ISSUER_AND_SUBJECT* value = reinterpret_cast<const PKCS7_ISSUER_AND_SUBJECT*>(*pval);
    return value != nullptr && hasEntries(value->issuer) && hasEntries(value->subject) ? 1 : 0;
}

ASN1_SEQUENCE_cb(PKCS7_ISSUER_AND_SUBJECT, PKCS7_ISSUER_AND_SUBJECT_cb) = {
    ASN1_SIMPLE(PKCS7_ISSUER_AND_SUBJECT, issuer, X509_NAME),
    ASN1_SIMPLE(PKCS7_ISSUER_AND_SUBJECT, subject, X509_NAME),
} ASN1_SEQUENCE_END_cb(PKCS7_ISSUER_AND_SUBJECT, PKCS7_ISSUER_AND_SUBJECT)

IMPLEMENT_ASN1_FUNCTIONS(PKCS7_ISSUER_AND_SUBJECT)
