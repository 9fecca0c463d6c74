#pragma once
#include "StatusCode.h"

#define OBFUSCATIONMGR_ERROR_LIST(X, P) \
    X(P, OPENSSL_LIB, 0x0A, ":An error occurred while calling into the OpenSSL crypto API") \
    X(P, NO_PRIVATE_KEY, 0x0B, ":This instance does not contain the private key") \
    X(P, SYMMETRIC_KEY_NOT_FOUND, 0x0C, ":the symmetric key referenced does not exist") \
    X(P, DUPLICATE_SYMMETRIC_KEY, 0x0D, ":the symmetric key already exists") \

PXN_DECLARE_ERRORS(OBFUSCATIONMGR, 0x73, CObfuscationMgr, OBFUSCATIONMGR_ERROR_LIST)
