/*
 * Gives module 0x46 its codes for an HTTP session, from opening it and sending a request to
 * reading the reply, with certificate, proxy and cancellation outcomes.
 */
#pragma once
#include "StatusCode.h"

/* Several names recur in the CTRANSPORT list with other indexes: TIMEOUT is 0x1B here and 0x30
   there. */
#define HTTP_SESSION_ERROR_LIST(X, P) \
    X(P, OPEN, 0x0A, "") \
    X(P, SET_CALLBACK, 0x0B, "") \
    X(P, CONNECT, 0x0C, "") \
    X(P, REQUEST_HDR, 0x0D, "") \
    X(P, OPEN_REQUEST, 0x0E, "") \
    X(P, QUERY_INFO, 0x0F, "") \
    X(P, QUERY_OPTION, 0x10, "") \
    X(P, SET_OPTION, 0x11, "") \
    X(P, READ_FILE, 0x12, "") \
    X(P, WRITE_FILE, 0x13, "") \
    X(P, SEND_REQUEST, 0x14, "") \
    X(P, REQUEST_ALREADY_OPEN, 0x15, "") \
    X(P, BAD_STATUS, 0x16, "") \
    X(P, UNTRUSTED_CERTIFICATE, 0x17, "") \
    X(P, HEADER_NOT_FOUND, 0x18, "") \
    X(P, DNS_RESOLUTION, 0x19, "") \
    X(P, CLIENT_AUTH_CERT_NEEDED, 0x1A, "") \
    X(P, TIMEOUT, 0x1B, "") \
    X(P, INVALID_SERVER_RESPONSE, 0x1C, "") \
    X(P, CANNOT_CONNECT, 0x1D, "") \
    X(P, SET_RESPONSE_HEADER, 0x1E, "") \
    X(P, INVALID_URL, 0x1F, "") \
    X(P, OPERATION_CANCELLED, 0x20, "") \
    X(P, SSL_EMPTY_CACHE, 0x21, "") \
    X(P, USER_DECLINED, 0x22, "") \
    X(P, PROXY_AUTH_FAILED, 0x23, "") \
    X(P, VERIFY_CERT_PIN_CHECK_FAILED, 0x24, "") \

/* The last index is 0x24, so HTTP_SESSION_ERROR_UNKNOWN is 0xFE460025. */
PXN_DECLARE_ERRORS(HTTP_SESSION, 0x46, HttpSession, HTTP_SESSION_ERROR_LIST)
