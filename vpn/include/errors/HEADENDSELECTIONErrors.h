#pragma once
#include "StatusCode.h"

#define HEADENDSELECTION_ERROR_LIST(X, P) \
    X(P, AUTH_PROXY_DETECTED, "") \
    X(P, TIMEOUT, "") \
    X(P, CACHE_FAILURE, "") \
    X(P, NO_HEADENDS, "") \
    X(P, PROBE_FAILURE, "") \
    X(P, SELECTION_FAILURE, "") \
    X(P, ADDED_TO_CACHE, "") \

PXN_DECLARE_ERRORS(HEADENDSELECTION, 0x53, CHeadendSelection, HEADENDSELECTION_ERROR_LIST)
