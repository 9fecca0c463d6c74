#pragma once
#include "StatusCode.h"

#define DATACRYPT_ERROR_LIST(X, P) \
    X(P, ENCRYPTING, "") \
    X(P, DECRYPTING, "") \
    X(P, MEMFREE, "") \
    X(P, LOADLIBRARY, "") \
    X(P, GETPROCADDR, "") \

PXN_DECLARE_ERRORS(DATACRYPT, 0x14, IDataCrypt, DATACRYPT_ERROR_LIST)
