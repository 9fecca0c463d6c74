#pragma once
#include "StatusCode.h"

#define THREAD_ERROR_LIST(X, P) \
    X(P, CREATE_FAILED, "") \
    X(P, INVALID_STACK_SIZE, "") \
    X(P, INVALID_CALLER, "") \
    X(P, INVALID_STATE, "") \
    X(P, POSIX_JOIN_FAILED, "") \
    X(P, WIN_GET_EXIT_CODE_THREAD_FAILED, "") \
    X(P, WIN_WAIT_FAILED, "") \
    X(P, WIN_WAIT_TIMEOUT, "") \
    X(P, COM_INIT_FAILED, "") \

PXN_DECLARE_ERRORS(THREAD, 0x34, CThread, THREAD_ERROR_LIST)
