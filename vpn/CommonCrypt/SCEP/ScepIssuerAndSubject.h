#pragma once
// The GetCertInitial content of RFC 8894: SEQUENCE { issuer Name, subject
// Name }. Encoding and decoding refuse an absent or empty name.
#include <openssl/asn1.h>
#include <openssl/x509.h>

struct PKCS7_ISSUER_AND_SUBJECT {
    X509_NAME* issuer;
    X509_NAME* subject;
};

DECLARE_ASN1_FUNCTIONS(PKCS7_ISSUER_AND_SUBJECT)

int PKCS7_ISSUER_AND_SUBJECT_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM* it, void* exarg);
