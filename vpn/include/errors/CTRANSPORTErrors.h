/*
 * Gives module 0x37 its codes for the HTTP transport: setting up a request, resolving and
 * connecting, the TLS handshake, peer and user certificates, proxies, and reading the response.
 * Setup steps have separate codes, so a logged value points to the step that failed.
 */
#pragma once
#include "StatusCode.h"

/* CONN_UNKNOWN (0x2F) is an ordinary listed code and differs from the generated catch-all
   CTRANSPORT_ERROR_UNKNOWN. HTTP_RETURNED_ERROR (0x35) stands for any HTTP status of 400 or above,
   so the status itself cannot be recovered from the code. Add new codes after 0x4C: the indexes
   from 0x0A on have no gaps, and inserting one in the middle would renumber those that follow. */
#define CTRANSPORT_ERROR_LIST(X, P) \
    X(P, INIT, 0x0A, "") \
    X(P, SET_PEER, 0x0B, "") \
    X(P, SET_TIMEOUT, 0x0C, "") \
    X(P, SET_GETREQ, 0x0D, "") \
    X(P, SET_POSTREQ, 0x0E, "") \
    X(P, SET_USERAGENT, 0x0F, "") \
    X(P, SET_OPTION, 0x10, "") \
    X(P, INVALID_URL, 0x11, "") \
    X(P, HOST_RESOLUTION, 0x12, "") \
    X(P, PARTIAL_DATA, 0x13, "") \
    X(P, CONNECT, 0x14, "") \
    X(P, CONNECT_FAILED, 0x15, "") \
    X(P, SEND_FAILED, 0x16, "") \
    X(P, OPEN_REQUEST, 0x17, "") \
    X(P, RECV, 0x18, "") \
    X(P, CONFIG, 0x19, "") \
    X(P, PEER_NOT_SPECIFIED, 0x1A, "") \
    X(P, SET_HTTP_VERSION, 0x1B, "") \
    X(P, ADD_HEADER, 0x1C, "") \
    X(P, REMOVE_HEADER, 0x1D, "") \
    X(P, PARSE_RESPONSE, 0x1E, "") \
    X(P, EMPTY_REPLY, 0x1F, "") \
    X(P, PEER_CERT, 0x20, "") \
    X(P, PEER_CERT_REJECTED, 0x21, "") \
    X(P, USER_CERT, 0x22, "") \
    X(P, SET_PROXY, 0x23, "") \
    X(P, USER_CANCELED, 0x24, "") \
    X(P, USER_CANCELED_CERT_AUTH, 0x25, "") \
    X(P, CERT_KEY_NOT_FOUND, 0x26, "") \
    X(P, SEND_REQUEST, 0x27, "") \
    X(P, SET_RESPONSE_HEADER, 0x28, "") \
    X(P, SET_RESPONSE_DATA, 0x29, "") \
    X(P, WRITE_TO_FILE_FAILED, 0x2A, "") \
    X(P, SSL_EMPTY_CACHE, 0x2B, "") \
    X(P, SSL_HANDSHAKE, 0x2C, "") \
    X(P, GET_WININET_VERSION, 0x2D, "") \
    X(P, CIPHER_LIST, 0x2E, "") \
    X(P, CONN_UNKNOWN, 0x2F, "") \
    X(P, TIMEOUT, 0x30, "") \
    X(P, NON_FIPS_SERVER_CERT, 0x31, "") \
    X(P, USER_CERT_PASSWORD, 0x32, "") \
    X(P, USER_CERT_SIGNHASH, 0x33, "") \
    X(P, BAD_GATEWAY, 0x34, ":The proxy received an invalid response from the secure gateway or was unable to contact the secure gateway.") \
    X(P, HTTP_RETURNED_ERROR, 0x35, ":The HTTP server returned an error code (>= 400)") \
    X(P, UNTRUSTED_CERT_DISALLOWED, 0x36, "") \
    X(P, CERTIFICATE_SECURITY_THREAT_DETECTED, 0x37, "") \
    X(P, NSS_INIT_FAILED, 0x38, "") \
    X(P, NO_CERT_STORE, 0x39, "") \
    X(P, UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, 0x3A, "") \
    X(P, CONNECTION_AVAILABLE_BUT_NOT_ACTIVE, 0x3B, ":No Internet connection was detected. There are connections available (e.g. Dial up, PPPoE) but not currently active.") \
    X(P, NO_INTERNET_CONNECTION, 0x3C, ":No Internet connection was detected.") \
    X(P, RECEIVE_RESPONSE, 0x3D, "") \
    X(P, UNSUPPORTED_PROXY_TYPE, 0x3E, "") \
    X(P, SET_DEFAULT_PROXY, 0x3F, "") \
    X(P, GET_WINHTTP_VERSION, 0x40, "") \
    X(P, UNTRUSTED_CERT_DISALLOWED_WITH_SBL, 0x41, "") \
    X(P, INVALID_RESPONSE_WITH_POST, 0x42, "") \
    X(P, QUERY_OPTION, 0x43, "") \
    X(P, QUERY_HEADERS, 0x44, "") \
    X(P, QUERY_DATA_AVAILABLE, 0x45, "") \
    X(P, READ_DATA, 0x46, "") \
    X(P, WRITE_FILE, 0x47, "") \
    X(P, PEER_CERT_FAILURE, 0x48, ":we failed to connect with the untrusted peer cert even after setting ignore flags") \
    X(P, SECURE_CHANNEL_FAILURE, 0x49, "") \
    X(P, NON_TAVIK_GATEWAY, 0x4A, ":we should not connect to non-Tavik gateways") \
    X(P, VERIFY_CERT_PIN_CHECK_FAILED, 0x4B, "") \
    X(P, SET_RESOLVE_LIST, 0x4C, "") \

/* The last index is 0x4C, so CTRANSPORT_ERROR_UNKNOWN is 0xFE37004D and the name table has 0x4E
   (78) slots. TIMEOUT becomes 0xFE370030. */
PXN_DECLARE_ERRORS(CTRANSPORT, 0x37, CTransport, CTRANSPORT_ERROR_LIST)
