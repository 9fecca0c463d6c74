#pragma once
#include "StatusCode.h"

#define URL_ERROR_LIST(X, P) \
    X(P, BAD_URL, "") \
    X(P, BAD_URL_PORT, "") \
    X(P, BAD_PROTOCOL, "") \

PXN_DECLARE_ERRORS(URL, 0x4D, URL, URL_ERROR_LIST)
