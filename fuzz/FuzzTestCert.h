#pragma once
// A certificate for fuzz targets that need one to work on: EC P-256, made
// once per process, subject O=Fuzz, OU=Sales, OU=Support, CN=gateway.test,
// issuer O=Fuzz CA, signed by its own key. The extension of the caller's choice carries raw bytes.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

inline EVP_PKEY* fuzzKey()
{
    static EVP_PKEY* pKey = EVP_EC_gen("P-256");
    return pKey;
}

// A new certificate (the caller frees it); with nid != NID_undef it carries
// an extension of that NID whose value is the given bytes.
inline X509* fuzzCertificate(int nid, const unsigned char* pValue, int length)
{
    X509* pCert = X509_new();
    X509_set_version(pCert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(pCert), 1);
    X509_gmtime_adj(X509_getm_notBefore(pCert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(pCert), 3600);
    X509_NAME* pSubject = X509_get_subject_name(pCert);
    const char* const entries[][2] = {{"O", "Fuzz"}, {"OU", "Sales"}, {"OU", "Support"}, {"CN", "gateway.test"}};
    for (const auto& entry : entries) {
        X509_NAME_add_entry_by_txt(pSubject, entry[0], MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(entry[1]), -1, -1, 0);
    }
    X509_NAME* pIssuer = X509_get_issuer_name(pCert);
    X509_NAME_add_entry_by_txt(pIssuer, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Fuzz CA"), -1, -1,
                               0);
    X509_set_pubkey(pCert, fuzzKey());
    if (nid != NID_undef) {
        ASN1_OCTET_STRING* pOctets = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(pOctets, pValue, length);
        X509_EXTENSION* pExt = X509_EXTENSION_create_by_NID(nullptr, nid, 0, pOctets);
        X509_add_ext(pCert, pExt, -1);
        X509_EXTENSION_free(pExt);
        ASN1_OCTET_STRING_free(pOctets);
    }
    X509_sign(pCert, fuzzKey(), EVP_sha256());  // an unsigned certificate does not encode
    return pCert;
}
