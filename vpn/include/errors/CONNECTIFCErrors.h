/*
 * Gives module 0x36 its codes for the exchange with the gateway: host and connection state,
 * cookies and tokens, redirects, proxy authentication and file downloads.
 */
#pragma once
#include "StatusCode.h"

/* PLACEHOLDER_1 is a real entry that takes index 0x10 and has a name in the table. Removing it
   would still compile, leaving a null name at that index, as long as the later indexes stay as
   they are. */
#define CONNECTIFC_ERROR_LIST(X, P) \
    X(P, TRANSPORT_INIT, 0x0A, "") \
    X(P, HOST_NOT_SPECIFIED, 0x0B, "") \
    X(P, HOST_CHANGED, 0x0C, "") \
    X(P, ALREADY_CONNECTED, 0x0D, "") \
    X(P, NOT_CONNECTED, 0x0E, "") \
    X(P, NEED_CONFIG_COOKIE, 0x0F, "") \
    X(P, PLACEHOLDER_1, 0x10, "") \
    X(P, DOWNLOADER_NOT_FOUND, 0x11, "") \
    X(P, RLM_TOKEN_INVALID, 0x12, "") \
    X(P, NEED_RLM_DATA, 0x13, "") \
    X(P, RLMSTUB_NOT_FOUND, 0x14, "") \
    X(P, HTTP_MAX_REDIRS_EXCEEDED, 0x15, "") \
    X(P, FILE_OPEN_FAILED, 0x16, "") \
    X(P, STATE_NOT_AUTHENTICATED, 0x17, "") \
    X(P, FILE_NOT_SPECIFIED, 0x18, "") \
    X(P, FILE_DOWNLOAD_FAILED, 0x19, "") \
    X(P, UPDATEFILE_NOT_FOUND, 0x1A, "") \
    X(P, PROXY_AUTH_REQUIRED, 0x1B, ":The client must first authenticate itself with the proxy.") \
    X(P, CAPTIVE_PORTAL_REDIRECT, 0x1C, ":An unknown redirect was received, possibly from a captive portal.") \
    X(P, HTTPS_NOT_ALLOWED, 0x1D, ":HTTPS access to the gateway is not allowed due to gateway policy.") \
    X(P, NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA, 0x1E, ":The connection data is not configured with the gateway IP address(es)") \
    X(P, CONNECT_DENIED_BY_AGENT, 0x1F, ":The connection attempt was rejected by the VPN Agent service") \
    X(P, REDIRECT_NOT_HANDLED, 0x20, ":An HTTP redirect could not be handled properly.") \

/* The last index is 0x20, so CONNECTIFC_ERROR_UNKNOWN is 0xFE360021. */
PXN_DECLARE_ERRORS(CONNECTIFC, 0x36, ConnectIfc, CONNECTIFC_ERROR_LIST)
