/*
 * Gives module 0x3D its codes for running a whole connection attempt: profiles, the downloader,
 * backup hosts, banner, single sign-on and the agent's reply.
 */
#pragma once
#include "StatusCode.h"

/* HTTPS_NOT_ALLOWED also exists in the CONNECTIFC list: here it is 0xFE3D000F, there 0xFE36001D. A
   check for one does not match the other, so code handling this condition must know which module
   reported it. */
#define CONNECTMGR_ERROR_LIST(X, P) \
    X(P, PROFILE_MISMATCH, 0x0A, "") \
    X(P, DOWNLOADER_ABNORMAL_EXIT, 0x0B, "") \
    X(P, INVALID_CERT, 0x0C, "") \
    X(P, UNABLE_TO_PROCESS_AGGAUTH, 0x0D, "") \
    X(P, PLACEHOLDER_2, 0x0E, "") \
    X(P, HTTPS_NOT_ALLOWED, 0x0F, ":HTTPS access to the gateway not allowed due to gateway policy") \
    X(P, PARSING_CONFIG_XML, 0x10, ":Failed to parse aggregate config xml.") \
    X(P, NO_BACKUP_HOSTS, 0x11, ":backup host connection attempt when no backup hosts exists") \
    X(P, PROFILE_DOWNLOAD_FAILED, 0x12, ":Failed to download profile") \
    X(P, USER_REJECTED_BANNER, 0x13, ":User rejected the post-login banner: terminate the VPN session") \
    X(P, INVALID_SSO_LOGIN_URL, 0x14, ":Failed to parse single sign-on login url in aggauth for saml sso") \
    X(P, BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN, 0x15, ":Attempted to launch web browser at logon screen (SBL)") \
    X(P, NO_CLIENT_AUTH_CERT_AVAILABLE, 0x16, ":First certificate for multiple certificate authentication not found") \
    X(P, NO_RESPONSE_FROM_AGENT, 0x17, ":No response received from the Agent for the connect host notification in limited time") \
    X(P, NO_REMOTE_DOWNLOADER, 0x18, ":No remote downloader found.") \
    X(P, PROFILE_MULTITUNNEL_NOT_ALLOWED, 0x19, "") \

/* The last index is 0x19, so CONNECTMGR_ERROR_UNKNOWN is 0xFE3D001A. */
PXN_DECLARE_ERRORS(CONNECTMGR, 0x3D, ConnectMgr, CONNECTMGR_ERROR_LIST)
