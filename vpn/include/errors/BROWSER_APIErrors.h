/*
 * Holds the code list of module 0x10, whose base value is 0xFE100000.
 */
#pragma once
#include "StatusCode.h"

#define BROWSER_API_ERROR_LIST(X, P) \
    X(P, RESERVED_0A, "") \
    X(P, RESERVED_0B, "") \
    X(P, RESERVED_0C, "") \
    X(P, PROCESSAPILAUNCH_FAILED, "") \

PXN_DECLARE_ERRORS(BROWSER_API, 0x10, BrowserApi, BROWSER_API_ERROR_LIST)
