/*
 * Gives module 0x30 its codes for hashing: setup, update, reading the result, input/output and
 * unsupported algorithms.
 */
#pragma once
#include "StatusCode.h"

#define HASH_ERROR_LIST(X, P) \
    X(P, GET_DIGEST, 0x0A, "") \
    X(P, INIT, 0x0B, "") \
    X(P, UPDATE, 0x0C, "") \
    X(P, GET_HASH, 0x0D, "") \
    X(P, IO, 0x0E, "") \
    X(P, ALGORITHM_NOT_SUPPORTED, 0x0F, ":the specified hashing algorithm is not supported by the current platform") \

PXN_DECLARE_ERRORS(HASH, 0x30, CHash, HASH_ERROR_LIST)
