/*
 * Gives module 0x45 its codes for IPC state requests, IPC startup and termination.
 */
#pragma once
#include "StatusCode.h"

#define APIIPC_ERROR_LIST(X, P) \
    X(P, STATE_REQUEST_FAILED, 0x0A, "") \
    X(P, STATE_NOT_RECEIVED, 0x0B, "") \
    X(P, INIT_IPC_TIMER_INITIATED, 0x0C, "") \
    X(P, IPC_TERMINATED, 0x0D, "") \

PXN_DECLARE_ERRORS(APIIPC, 0x45, ApiIpc, APIIPC_ERROR_LIST)
