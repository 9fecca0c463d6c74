/*
 * Gives module 0x91 its PKCS7 codes; its OPENSSL_LIB is 0xFE91000A, distinct from the PKCS12 one.
 */
#pragma once
#include "StatusCode.h"

#define CERTPKCS7_ERROR_LIST(X, P) \
    X(P, OPENSSL_LIB, 0x0A, ":An error occurred while calling into the openssl crypto API") \
    X(P, UNSUPPORTED_PKCS7_TYPE, 0x0B, ":The PKCS7 NID type is not supported by this class") \

PXN_DECLARE_ERRORS(CERTPKCS7, 0x91, CCertPKCS7, CERTPKCS7_ERROR_LIST)
