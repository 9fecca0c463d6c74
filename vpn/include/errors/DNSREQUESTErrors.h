/*
 * Gives module 0x42 its codes for DNS lookups: server replies, resolver setup, file access and
 * timeouts.
 */
#pragma once
#include "StatusCode.h"

/* NO_SUCH_NAME, HOST_NOT_FOUND and EMPTY_RESPONSE are separate values, so a caller treating them
   alike must test all three. */
#define DNSREQUEST_ERROR_LIST(X, P) \
    X(P, CANNOT_RESOLVE, 0x0A, "") \
    X(P, FORMAT_ERROR, 0x0B, "") \
    X(P, SERVER_FAIL, 0x0C, "") \
    X(P, NO_SUCH_NAME, 0x0D, "") \
    X(P, REFUSED, 0x0E, "") \
    X(P, TIMEOUT, 0x0F, "") \
    X(P, NO_DNS_RESOLVERS, 0x10, "") \
    X(P, IPV6_NOT_SUPPORTED, 0x11, "") \
    X(P, FILE_OPEN_FAILED, 0x12, "") \
    X(P, FILE_READ_FAILED, 0x13, "") \
    X(P, HOST_NOT_FOUND, 0x14, "") \
    X(P, EMPTY_RESPONSE, 0x15, "") \
    X(P, INVALID_DNSSERVER_INDEX, 0x16, "") \
    X(P, DNSSERVER_UNREACHABLE, 0x17, "") \

PXN_DECLARE_ERRORS(DNSREQUEST, 0x42, CDNSRequest, DNSREQUEST_ERROR_LIST)
