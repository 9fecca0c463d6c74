/*
 * Declares the errors of CSocketSupport, mostly for failed name resolution and basic socket calls.
 */
#pragma once
#include "StatusCode.h"

/* IPV6_NOT_SUPPORTED and IPV6_DISABLED have separate codes, so callers can tell the two conditions
   apart. */
#define SOCKETSUPPORT_ERROR_LIST(X, P) \
    X(P, CLEANUP, 0x0A, "") \
    X(P, STRING_TO_ADDRESS, 0x0B, "") \
    X(P, GETADDRINFO, 0x0C, "") \
    X(P, IPV6_NOT_SUPPORTED, 0x0D, "") \
    X(P, GETHOSTNAME, 0x0E, "") \
    X(P, GETNAMEINFO, 0x0F, "") \
    X(P, IPV6_DISABLED, 0x10, "") \
    X(P, SOCKET, 0x11, "") \
    X(P, CONNECT, 0x12, "") \
    X(P, GETSOCKNAME, 0x13, "") \
    X(P, EMPTY_HOSTNAME, 0x14, "") \
    X(P, CLOSE_FAILURE, 0x15, "") \

PXN_DECLARE_ERRORS(SOCKETSUPPORT, 0x25, CSocketSupport, SOCKETSUPPORT_ERROR_LIST)
