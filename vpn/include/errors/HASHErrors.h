#pragma once
#include "StatusCode.h"

#define HASH_ERROR_LIST(X, P) \
    X(P, GET_DIGEST, "") \
    X(P, INIT, "") \
    X(P, UPDATE, "") \
    X(P, GET_HASH, "") \
    X(P, IO, "") \
    X(P, ALGORITHM_NOT_SUPPORTED, ":the specified hashing algorithm is not supported by the current platform") \

PXN_DECLARE_ERRORS(HASH, 0x30, CHash, HASH_ERROR_LIST)
