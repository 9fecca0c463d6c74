#pragma once
#include "StatusCode.h"

#define APIIPC_ERROR_LIST(X, P) \
    X(P, STATE_REQUEST_FAILED, "") \
    X(P, STATE_NOT_RECEIVED, "") \
    X(P, INIT_IPC_TIMER_INITIATED, "") \
    X(P, IPC_TERMINATED, "") \

PXN_DECLARE_ERRORS(APIIPC, 0x45, ApiIpc, APIIPC_ERROR_LIST)
