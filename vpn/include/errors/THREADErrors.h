/*
 * Declares the errors of CThread, with POSIX and Windows failures in one unconditional list, so a
 * code keeps its meaning on either platform.
 */
#pragma once
#include "StatusCode.h"

#define THREAD_ERROR_LIST(X, P) \
    X(P, CREATE_FAILED, 0x0A, "") \
    X(P, INVALID_STACK_SIZE, 0x0B, "") \
    X(P, INVALID_CALLER, 0x0C, "") \
    X(P, INVALID_STATE, 0x0D, "") \
    X(P, POSIX_JOIN_FAILED, 0x0E, "") \
    X(P, WIN_GET_EXIT_CODE_THREAD_FAILED, 0x0F, "") \
    X(P, WIN_WAIT_FAILED, 0x10, "") \
    X(P, WIN_WAIT_TIMEOUT, 0x11, "") \
    X(P, COM_INIT_FAILED, 0x12, "") \

PXN_DECLARE_ERRORS(THREAD, 0x34, CThread, THREAD_ERROR_LIST)
