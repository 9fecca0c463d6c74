#pragma once
#include "StatusCode.h"

/* ADDED_TO_CACHE (0xFE530010) is nonzero, so PXN_IS_STATUS_FAILURE counts it as a failure despite
   its name. */
#define HEADENDSELECTION_ERROR_LIST(X, P) \
    X(P, AUTH_PROXY_DETECTED, 0x0A, "") \
    X(P, TIMEOUT, 0x0B, "") \
    X(P, CACHE_FAILURE, 0x0C, "") \
    X(P, NO_HEADENDS, 0x0D, "") \
    X(P, PROBE_FAILURE, 0x0E, "") \
    X(P, SELECTION_FAILURE, 0x0F, "") \
    X(P, ADDED_TO_CACHE, 0x10, "") \

PXN_DECLARE_ERRORS(HEADENDSELECTION, 0x53, CHeadendSelection, HEADENDSELECTION_ERROR_LIST)
