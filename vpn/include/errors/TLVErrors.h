/*
 * Declares the errors of CTLV for bad buffers, types and handles, exhausted data and size limits.
 */
#pragma once
#include "StatusCode.h"

/* The value limit (0x11) and the IPC message limit (0x12) are reported separately. */
#define TLV_ERROR_LIST(X, P) \
    X(P, INVALID_BUFFER, 0x0A, "") \
    X(P, NO_MORE_DATA, 0x0B, "") \
    X(P, NOT_TV_FIELD, 0x0C, "") \
    X(P, NOT_TLV_FIELD, 0x0D, "") \
    X(P, INVALID_TYPE, 0x0E, "") \
    X(P, INVALID_HANDLE, 0x0F, "") \
    X(P, NO_ATTRIBUTE, 0x10, "") \
    X(P, MAX_VALUE_LEN_EXCEEDED, 0x11, ":Value field of a TLV must be less than 65K") \
    X(P, IPC_MSG_MAX_SIZE_EXCEEDED, 0x12, "") \

PXN_DECLARE_ERRORS(TLV, 0x11, CTLV, TLV_ERROR_LIST)
