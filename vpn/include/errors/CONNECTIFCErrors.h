#pragma once
#include "StatusCode.h"

#define CONNECTIFC_ERROR_LIST(X, P) \
    X(P, TRANSPORT_INIT, "") \
    X(P, HOST_NOT_SPECIFIED, "") \
    X(P, HOST_CHANGED, "") \
    X(P, ALREADY_CONNECTED, "") \
    X(P, NOT_CONNECTED, "") \
    X(P, NEED_CONFIG_COOKIE, "") \
    X(P, PLACEHOLDER_1, "") \
    X(P, DOWNLOADER_NOT_FOUND, "") \
    X(P, RLM_TOKEN_INVALID, "") \
    X(P, NEED_RLM_DATA, "") \
    X(P, RLMSTUB_NOT_FOUND, "") \
    X(P, HTTP_MAX_REDIRS_EXCEEDED, "") \
    X(P, FILE_OPEN_FAILED, "") \
    X(P, STATE_NOT_AUTHENTICATED, "") \
    X(P, FILE_NOT_SPECIFIED, "") \
    X(P, FILE_DOWNLOAD_FAILED, "") \
    X(P, UPDATEFILE_NOT_FOUND, "") \
    X(P, PROXY_AUTH_REQUIRED, ":The client must first authenticate itself with the proxy.") \
    X(P, CAPTIVE_PORTAL_REDIRECT, ":An unknown redirect was received, possibly from a captive portal.") \
    X(P, HTTPS_NOT_ALLOWED, ":HTTPS access to the gateway is not allowed due to gateway policy.") \
    X(P, NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA, ":The connection data is not configured with the gateway IP address(es)") \
    X(P, CONNECT_DENIED_BY_AGENT, ":The connection attempt was rejected by the VPN Agent service") \
    X(P, REDIRECT_NOT_HANDLED, ":An HTTP redirect could not be handled properly.") \

PXN_DECLARE_ERRORS(CONNECTIFC, 0x36, ConnectIfc, CONNECTIFC_ERROR_LIST)
