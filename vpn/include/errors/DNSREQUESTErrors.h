#pragma once
#include "StatusCode.h"

#define DNSREQUEST_ERROR_LIST(X, P) \
    X(P, CANNOT_RESOLVE, "") \
    X(P, FORMAT_ERROR, "") \
    X(P, SERVER_FAIL, "") \
    X(P, NO_SUCH_NAME, "") \
    X(P, REFUSED, "") \
    X(P, TIMEOUT, "") \
    X(P, NO_DNS_RESOLVERS, "") \
    X(P, IPV6_NOT_SUPPORTED, "") \
    X(P, FILE_OPEN_FAILED, "") \
    X(P, FILE_READ_FAILED, "") \
    X(P, HOST_NOT_FOUND, "") \
    X(P, EMPTY_RESPONSE, "") \
    X(P, INVALID_DNSSERVER_INDEX, "") \
    X(P, DNSSERVER_UNREACHABLE, "") \

PXN_DECLARE_ERRORS(DNSREQUEST, 0x42, CDNSRequest, DNSREQUEST_ERROR_LIST)
