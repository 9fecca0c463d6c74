#pragma once
#include "StatusCode.h"

#define CTRANSPORT_ERROR_LIST(X, P) \
    X(P, INIT, "") \
    X(P, SET_PEER, "") \
    X(P, SET_TIMEOUT, "") \
    X(P, SET_GETREQ, "") \
    X(P, SET_POSTREQ, "") \
    X(P, SET_USERAGENT, "") \
    X(P, SET_OPTION, "") \
    X(P, INVALID_URL, "") \
    X(P, HOST_RESOLUTION, "") \
    X(P, PARTIAL_DATA, "") \
    X(P, CONNECT, "") \
    X(P, CONNECT_FAILED, "") \
    X(P, SEND_FAILED, "") \
    X(P, OPEN_REQUEST, "") \
    X(P, RECV, "") \
    X(P, CONFIG, "") \
    X(P, PEER_NOT_SPECIFIED, "") \
    X(P, SET_HTTP_VERSION, "") \
    X(P, ADD_HEADER, "") \
    X(P, REMOVE_HEADER, "") \
    X(P, PARSE_RESPONSE, "") \
    X(P, EMPTY_REPLY, "") \
    X(P, PEER_CERT, "") \
    X(P, PEER_CERT_REJECTED, "") \
    X(P, USER_CERT, "") \
    X(P, SET_PROXY, "") \
    X(P, USER_CANCELED, "") \
    X(P, USER_CANCELED_CERT_AUTH, "") \
    X(P, CERT_KEY_NOT_FOUND, "") \
    X(P, SEND_REQUEST, "") \
    X(P, SET_RESPONSE_HEADER, "") \
    X(P, SET_RESPONSE_DATA, "") \
    X(P, WRITE_TO_FILE_FAILED, "") \
    X(P, SSL_EMPTY_CACHE, "") \
    X(P, SSL_HANDSHAKE, "") \
    X(P, GET_WININET_VERSION, "") \
    X(P, CIPHER_LIST, "") \
    X(P, CONN_UNKNOWN, "") \
    X(P, TIMEOUT, "") \
    X(P, NON_FIPS_SERVER_CERT, "") \
    X(P, USER_CERT_PASSWORD, "") \
    X(P, USER_CERT_SIGNHASH, "") \
    X(P, BAD_GATEWAY, ":The proxy received an invalid response from the secure gateway or was unable to contact the secure gateway.") \
    X(P, HTTP_RETURNED_ERROR, ":The HTTP server returned an error code (>= 400)") \
    X(P, UNTRUSTED_CERT_DISALLOWED, "") \
    X(P, CERTIFICATE_SECURITY_THREAT_DETECTED, "") \
    X(P, NSS_INIT_FAILED, "") \
    X(P, NO_CERT_STORE, "") \
    X(P, UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, "") \
    X(P, CONNECTION_AVAILABLE_BUT_NOT_ACTIVE, ":No Internet connection was detected. There are connections available (e.g. Dial up, PPPoE) but not currently active.") \
    X(P, NO_INTERNET_CONNECTION, ":No Internet connection was detected.") \
    X(P, RECEIVE_RESPONSE, "") \
    X(P, UNSUPPORTED_PROXY_TYPE, "") \
    X(P, SET_DEFAULT_PROXY, "") \
    X(P, GET_WINHTTP_VERSION, "") \
    X(P, UNTRUSTED_CERT_DISALLOWED_WITH_SBL, "") \
    X(P, INVALID_RESPONSE_WITH_POST, "") \
    X(P, QUERY_OPTION, "") \
    X(P, QUERY_HEADERS, "") \
    X(P, QUERY_DATA_AVAILABLE, "") \
    X(P, READ_DATA, "") \
    X(P, WRITE_FILE, "") \
    X(P, PEER_CERT_FAILURE, ":we failed to connect with the untrusted peer cert even after setting ignore flags") \
    X(P, SECURE_CHANNEL_FAILURE, "") \
    X(P, NON_TAVIK_GATEWAY, ":we should not connect to non-Tavik gateways") \
    X(P, VERIFY_CERT_PIN_CHECK_FAILED, "") \
    X(P, SET_RESOLVE_LIST, "") \

PXN_DECLARE_ERRORS(CTRANSPORT, 0x37, CTransport, CTRANSPORT_ERROR_LIST)
