/*
 * Gives module 0x21 its codes for opening, signing with and verifying certificates, including
 * chain, name, key usage, pin, revocation and OCSP outcomes. The list is expanded twice, once into
 * enumerators and once into name table entries, so one edit changes both. Codes from other modules
 * may share a name or an index with these, and the module byte keeps their values apart.
 */
#pragma once
#include "StatusCode.h"

/* Outcomes that the user may be asked about have their own _ASKUSER codes, such as VERIFY_REVOKED
   at 0x0F and VERIFY_REVOKED_ASKUSER at 0x10. No bit or range marks them, so a caller has to
   compare against each one by value. UNUSED1 still takes index 0x0C and has a name in the table.
   VERIFY_POLICY_FAILED (0x27) and VERIFY_INVALID_POLICY (0x38) carry the same description, so in a
   log the name before the colon tells them apart. */
#define CERTIFICATE_ERROR_LIST(X, P) \
    X(P, PROVIDER_ERROR, 0x0A, "") \
    X(P, OPEN_FAILED, 0x0B, "") \
    X(P, UNUSED1, 0x0C, "") \
    X(P, SIGN_FAILED, 0x0D, "") \
    X(P, SIGN_VERIFY_FAILED, 0x0E, "") \
    X(P, VERIFY_REVOKED, 0x0F, "") \
    X(P, VERIFY_REVOKED_ASKUSER, 0x10, "") \
    X(P, VERIFY_CHAIN_POLICY_FAILED, 0x11, "") \
    X(P, VERIFY_CHAIN_POLICY_FAILED_ASKUSER, 0x12, "") \
    X(P, VERIFY_NAME_FAILED, 0x13, "") \
    X(P, VERIFY_KEYUSAGE_FAILED, 0x14, ":The certificate did not contain the required Key Usages") \
    X(P, VERIFY_KEYUSAGE_NOT_FOUND, 0x15, ":No Key Usages were found in the certificate") \
    X(P, VERIFY_ENHKEYUSAGE_FAILED, 0x16, ":The certificate did not contain the required Extended Key Usages") \
    X(P, VERIFY_ENHKEYUSAGE_NOT_FOUND, 0x17, ":No Extended Key Usages were found in the certificate") \
    X(P, VERIFY_DISTNAME_FAILED, 0x18, "") \
    X(P, OCSP_RESPONDER_NOT_FOUND, 0x19, "") \
    X(P, BUILD_CHAIN_FAILED, 0x1A, "") \
    X(P, NO_SUCH_ENTRY, 0x1B, "") \
    X(P, BAD_PASSWORD, 0x1C, "") \
    X(P, PRIVKEY_VERIFY_FAILED, 0x1D, "") \
    X(P, NOT_FIPS_COMPLIANT, 0x1E, "") \
    X(P, UNTRUSTED_CERT_DISALLOWED, 0x1F, "") \
    X(P, SECURITY_THREAT_DETECTED, 0x20, "") \
    X(P, NOT_VALID_CODESIGNTLV, 0x21, "") \
    X(P, BAD_KEYTYPE, 0x22, ":Unrecognized public/private key type when attempting to determine type and length.") \
    X(P, TIMESTAMP_FAILED, 0x23, ":Error while attempting to timestamp (filesigner)") \
    X(P, NO_TIMESTAMP, 0x24, ":TLV does not contain timestamp") \
    X(P, INVALID_TIMESTAMP, 0x25, ":the timestamp is invalid") \
    X(P, VERIFY_SAN_NOT_FOUND, 0x26, ":No relevant Subject Alternative Name extensions were found in the certificate") \
    X(P, VERIFY_POLICY_FAILED, 0x27, ":Certificate failed a policy check") \
    X(P, VERIFY_SERVERCERT_FAILED, 0x28, ":Server certificate verification failed, and the error was not an askuser error") \
    X(P, VERIFY_SERVERCERT_FAILED_ASKUSER, 0x29, ":Server certificate verification failed, and the error was an askuser error") \
    X(P, VERIFY_SERVERCERT_FAILED_UNRECOVERABLE, 0x2A, ":Server certificate verification failed, and the error is considered unrecoverable") \
    X(P, USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, 0x2B, ":User has declined to accept an untrusted server certificate") \
    X(P, EXPIRED, 0x2C, ":the certificate is expired") \
    X(P, NOT_VALID_YET, 0x2D, ":the certificate is not yet valid for use") \
    X(P, EXPLICITLY_DISTRUSTED, 0x2E, ":a certificate store has specifically indicated that the certificate is not to be trusted") \
    X(P, INVALID_SIGNATURE, 0x2F, ":a digital signature has an invalid length or value") \
    X(P, INVALID_KEY_LENGTH, 0x30, ":the certificate has an invalid or unsupported key length") \
    X(P, HASH_ALGORITHM_NOT_SUPPORTED, 0x31, ":the requested hash algorithm is not supported by the crypto provider") \
    X(P, VERIFY_SIGNATURE_ALGORITHM_FAILED, 0x32, ":The server certificate does not have an acceptable signature algorithm") \
    X(P, VERIFY_KEYSIZE_FAILED, 0x33, ":The server certificate does not have a key of sufficient length") \
    X(P, OBJNAME_FAILED, 0x34, ":Error while attempting to add objname (filesigner)") \
    X(P, VERIFY_MALFORMED, 0x35, ":Certificate is malformed") \
    X(P, VERIFY_SIGNATURE, 0x36, ":Certificate failed a signature check") \
    X(P, VERIFY_INVALID_NAME, 0x37, ":Certificate failed a name check") \
    X(P, VERIFY_INVALID_POLICY, 0x38, ":Certificate failed a policy check") \
    X(P, VERIFY_CERT_PIN_CHECK_FAILED, 0x39, ":Pin match not found in the server certificate chain") \
    X(P, VERIFY_OCSP_RESPONDER_TIMEOUT, 0x3A, "") \
    X(P, VERIFY_OCSP_REQUEST_ERROR, 0x3B, "") \
    X(P, VERIFY_CONFIRM_NO_REVOKE_INFO, 0x3C, "") \
    X(P, VERIFY_OCSP_PARSING_URL, 0x3D, "") \
    X(P, VERIFY_OCSP_CERTIFICATE_NOT_FOUND, 0x3E, "") \
    X(P, VERIFY_OCSP_CERT_VERIFY_ERROR, 0x3F, "") \
    X(P, VERIFY_OCSP_CLIENT_ERROR, 0x40, "") \
    X(P, USER_CANCEL_CERTSIGN, 0x41, "") \
    X(P, CERT_KEY_NOT_FOUND, 0x42, "") \

/* SIGN_FAILED, for example, becomes 0xFE000000 | 0x21 << 16 | 0x0D = 0xFE21000D. The last listed
   index is 0x42, so CERTIFICATE_ERROR_UNKNOWN is 0xFE210043 and the name table has 0x44 (68)
   slots. Appending a code moves the catch-all up by one, so its number must not be relied on
   across builds. */
PXN_DECLARE_ERRORS(CERTIFICATE, 0x21, CCertificate, CERTIFICATE_ERROR_LIST)
