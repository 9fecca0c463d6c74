/*
 * Declares the not-found and already-in-list errors of CIPAddrList through an X-macro.
 */
#pragma once
#include "StatusCode.h"

#define IPADDRLIST_ERROR_LIST(X, P) \
    X(P, NOT_FOUND, 0x0A, "") \
    X(P, ALREADY_IN_LIST, 0x0B, "") \

PXN_DECLARE_ERRORS(IPADDRLIST, 0xA2, CIPAddrList, IPADDRLIST_ERROR_LIST)
