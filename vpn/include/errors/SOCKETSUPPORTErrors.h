#pragma once
#include "StatusCode.h"

#define SOCKETSUPPORT_ERROR_LIST(X, P) \
    X(P, CLEANUP, "") \
    X(P, STRING_TO_ADDRESS, "") \
    X(P, GETADDRINFO, "") \
    X(P, IPV6_NOT_SUPPORTED, "") \
    X(P, GETHOSTNAME, "") \
    X(P, GETNAMEINFO, "") \
    X(P, IPV6_DISABLED, "") \
    X(P, SOCKET, "") \
    X(P, CONNECT, "") \
    X(P, GETSOCKNAME, "") \
    X(P, EMPTY_HOSTNAME, "") \
    X(P, CLOSE_FAILURE, "") \

PXN_DECLARE_ERRORS(SOCKETSUPPORT, 0x25, CSocketSupport, SOCKETSUPPORT_ERROR_LIST)
