/*
 * Gives module 0x14 its codes for encryption, decryption, memory release and library loading.
 */
#pragma once
#include "StatusCode.h"

#define DATACRYPT_ERROR_LIST(X, P) \
    X(P, ENCRYPTING, 0x0A, "") \
    X(P, DECRYPTING, 0x0B, "") \
    X(P, MEMFREE, 0x0C, "") \
    X(P, LOADLIBRARY, 0x0D, "") \
    X(P, GETPROCADDR, 0x0E, "") \

PXN_DECLARE_ERRORS(DATACRYPT, 0x14, IDataCrypt, DATACRYPT_ERROR_LIST)
