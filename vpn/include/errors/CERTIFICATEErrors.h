#pragma once
#include "StatusCode.h"

#define CERTIFICATE_ERROR_LIST(X, P) \
    X(P, PROVIDER_ERROR, "") \
    X(P, OPEN_FAILED, "") \
    X(P, UNUSED1, "") \
    X(P, SIGN_FAILED, "") \
    X(P, SIGN_VERIFY_FAILED, "") \
    X(P, VERIFY_REVOKED, "") \
    X(P, VERIFY_REVOKED_ASKUSER, "") \
    X(P, VERIFY_CHAIN_POLICY_FAILED, "") \
    X(P, VERIFY_CHAIN_POLICY_FAILED_ASKUSER, "") \
    X(P, VERIFY_NAME_FAILED, "") \
    X(P, VERIFY_KEYUSAGE_FAILED, ":The certificate did not contain the required Key Usages") \
    X(P, VERIFY_KEYUSAGE_NOT_FOUND, ":No Key Usages were found in the certificate") \
    X(P, VERIFY_ENHKEYUSAGE_FAILED, ":The certificate did not contain the required Extended Key Usages") \
    X(P, VERIFY_ENHKEYUSAGE_NOT_FOUND, ":No Extended Key Usages were found in the certificate") \
    X(P, VERIFY_DISTNAME_FAILED, "") \
    X(P, OCSP_RESPONDER_NOT_FOUND, "") \
    X(P, BUILD_CHAIN_FAILED, "") \
    X(P, NO_SUCH_ENTRY, "") \
    X(P, BAD_PASSWORD, "") \
    X(P, PRIVKEY_VERIFY_FAILED, "") \
    X(P, NOT_FIPS_COMPLIANT, "") \
    X(P, UNTRUSTED_CERT_DISALLOWED, "") \
    X(P, SECURITY_THREAT_DETECTED, "") \
    X(P, NOT_VALID_CODESIGNTLV, "") \
    X(P, BAD_KEYTYPE, ":Unrecognized public/private key type when attempting to determine type and length.") \
    X(P, TIMESTAMP_FAILED, ":Error while attempting to timestamp (filesigner)") \
    X(P, NO_TIMESTAMP, ":TLV does not contain timestamp") \
    X(P, INVALID_TIMESTAMP, ":the timestamp is invalid") \
    X(P, VERIFY_SAN_NOT_FOUND, ":No relevant Subject Alternative Name extensions were found in the certificate") \
    X(P, VERIFY_POLICY_FAILED, ":Certificate failed a policy check") \
    X(P, VERIFY_SERVERCERT_FAILED, ":Server certificate verification failed, and the error was not an askuser error") \
    X(P, VERIFY_SERVERCERT_FAILED_ASKUSER, ":Server certificate verification failed, and the error was an askuser error") \
    X(P, VERIFY_SERVERCERT_FAILED_UNRECOVERABLE, ":Server certificate verification failed, and the error is considered unrecoverable") \
    X(P, USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, ":User has declined to accept an untrusted server certificate") \
    X(P, EXPIRED, ":the certificate is expired") \
    X(P, NOT_VALID_YET, ":the certificate is not yet valid for use") \
    X(P, EXPLICITLY_DISTRUSTED, ":a certificate store has specifically indicated that the certificate is not to be trusted") \
    X(P, INVALID_SIGNATURE, ":a digital signature has an invalid length or value") \
    X(P, INVALID_KEY_LENGTH, ":the certificate has an invalid or unsupported key length") \
    X(P, HASH_ALGORITHM_NOT_SUPPORTED, ":the requested hash algorithm is not supported by the crypto provider") \
    X(P, VERIFY_SIGNATURE_ALGORITHM_FAILED, ":The server certificate does not have an acceptable signature algorithm") \
    X(P, VERIFY_KEYSIZE_FAILED, ":The server certificate does not have a key of sufficient length") \
    X(P, OBJNAME_FAILED, ":Error while attempting to add objname (filesigner)") \
    X(P, VERIFY_MALFORMED, ":Certificate is malformed") \
    X(P, VERIFY_SIGNATURE, ":Certificate failed a signature check") \
    X(P, VERIFY_INVALID_NAME, ":Certificate failed a name check") \
    X(P, VERIFY_INVALID_POLICY, ":Certificate failed a policy check") \
    X(P, VERIFY_CERT_PIN_CHECK_FAILED, ":Pin match not found in the server certificate chain") \
    X(P, VERIFY_OCSP_RESPONDER_TIMEOUT, "") \
    X(P, VERIFY_OCSP_REQUEST_ERROR, "") \
    X(P, VERIFY_CONFIRM_NO_REVOKE_INFO, "") \
    X(P, VERIFY_OCSP_PARSING_URL, "") \
    X(P, VERIFY_OCSP_CERTIFICATE_NOT_FOUND, "") \
    X(P, VERIFY_OCSP_CERT_VERIFY_ERROR, "") \
    X(P, VERIFY_OCSP_CLIENT_ERROR, "") \
    X(P, USER_CANCEL_CERTSIGN, "") \
    X(P, CERT_KEY_NOT_FOUND, "") \

PXN_DECLARE_ERRORS(CERTIFICATE, 0x21, CCertificate, CERTIFICATE_ERROR_LIST)
