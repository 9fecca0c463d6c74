#pragma once
#include "StatusCode.h"

#define CONNECTMGR_ERROR_LIST(X, P) \
    X(P, PROFILE_MISMATCH, "") \
    X(P, DOWNLOADER_ABNORMAL_EXIT, "") \
    X(P, INVALID_CERT, "") \
    X(P, UNABLE_TO_PROCESS_AGGAUTH, "") \
    X(P, PLACEHOLDER_2, "") \
    X(P, HTTPS_NOT_ALLOWED, ":HTTPS access to the gateway not allowed due to gateway policy") \
    X(P, PARSING_CONFIG_XML, ":Failed to parse aggregate config xml.") \
    X(P, NO_BACKUP_HOSTS, ":backup host connection attempt when no backup hosts exists") \
    X(P, PROFILE_DOWNLOAD_FAILED, ":Failed to download profile") \
    X(P, USER_REJECTED_BANNER, ":User rejected the post-login banner: terminate the VPN session") \
    X(P, INVALID_SSO_LOGIN_URL, ":Failed to parse single sign-on login url in aggauth for saml sso") \
    X(P, BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN, ":Attempted to launch web browser at logon screen (SBL)") \
    X(P, NO_CLIENT_AUTH_CERT_AVAILABLE, ":First certificate for multiple certificate authentication not found") \
    X(P, NO_RESPONSE_FROM_AGENT, ":No response received from the Agent for the connect host notification in limited time") \
    X(P, NO_REMOTE_DOWNLOADER, ":No remote downloader found.") \
    X(P, PROFILE_MULTITUNNEL_NOT_ALLOWED, "") \

PXN_DECLARE_ERRORS(CONNECTMGR, 0x3D, ConnectMgr, CONNECTMGR_ERROR_LIST)
