/*
 * Declares the URL class's errors for a malformed URL, port or protocol.
 */
#pragma once
#include "StatusCode.h"

#define URL_ERROR_LIST(X, P) \
    X(P, BAD_URL, 0x0A, "") \
    X(P, BAD_URL_PORT, 0x0B, "") \
    X(P, BAD_PROTOCOL, 0x0C, "") \

PXN_DECLARE_ERRORS(URL, 0x4D, URL, URL_ERROR_LIST)
