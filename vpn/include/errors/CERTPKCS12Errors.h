/*
 * Gives module 0xB3 one code of its own, 0xFEB3000A, for OpenSSL failures.
 */
#pragma once
#include "StatusCode.h"

#define CERTPKCS12_ERROR_LIST(X, P) \
    X(P, OPENSSL_LIB, 0x0A, ":An error occurred while calling into the openssl crypto API") \

PXN_DECLARE_ERRORS(CERTPKCS12, 0xB3, CCertPKCS12, CERTPKCS12_ERROR_LIST)
