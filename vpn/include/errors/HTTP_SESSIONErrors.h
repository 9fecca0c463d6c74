#pragma once
#include "StatusCode.h"

#define HTTP_SESSION_ERROR_LIST(X, P) \
    X(P, OPEN, "") \
    X(P, SET_CALLBACK, "") \
    X(P, CONNECT, "") \
    X(P, REQUEST_HDR, "") \
    X(P, OPEN_REQUEST, "") \
    X(P, QUERY_INFO, "") \
    X(P, QUERY_OPTION, "") \
    X(P, SET_OPTION, "") \
    X(P, READ_FILE, "") \
    X(P, WRITE_FILE, "") \
    X(P, SEND_REQUEST, "") \
    X(P, REQUEST_ALREADY_OPEN, "") \
    X(P, BAD_STATUS, "") \
    X(P, UNTRUSTED_CERTIFICATE, "") \
    X(P, HEADER_NOT_FOUND, "") \
    X(P, DNS_RESOLUTION, "") \
    X(P, CLIENT_AUTH_CERT_NEEDED, "") \
    X(P, TIMEOUT, "") \
    X(P, INVALID_SERVER_RESPONSE, "") \
    X(P, CANNOT_CONNECT, "") \
    X(P, SET_RESPONSE_HEADER, "") \
    X(P, INVALID_URL, "") \
    X(P, OPERATION_CANCELLED, "") \
    X(P, SSL_EMPTY_CACHE, "") \
    X(P, USER_DECLINED, "") \
    X(P, PROXY_AUTH_FAILED, "") \
    X(P, VERIFY_CERT_PIN_CHECK_FAILED, "") \

PXN_DECLARE_ERRORS(HTTP_SESSION, 0x46, HttpSession, HTTP_SESSION_ERROR_LIST)
