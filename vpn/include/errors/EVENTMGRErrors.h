/*
 * Gives module 0xD1 one code of its own, 0xFED1000A, for updates blocked by a pending logout
 * prompt.
 */
#pragma once
#include "StatusCode.h"

#define EVENTMGR_ERROR_LIST(X, P) \
    X(P, SSO_LOGOUT_PENDING, 0x0A, ":Current state/prompt could not be updated due to a pending SSO logout prompt") \

PXN_DECLARE_ERRORS(EVENTMGR, 0xD1, EventMgr, EVENTMGR_ERROR_LIST)
