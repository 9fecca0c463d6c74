#pragma once
#include "StatusCode.h"

#define TLV_ERROR_LIST(X, P) \
    X(P, INVALID_BUFFER, "") \
    X(P, NO_MORE_DATA, "") \
    X(P, NOT_TV_FIELD, "") \
    X(P, NOT_TLV_FIELD, "") \
    X(P, INVALID_TYPE, "") \
    X(P, INVALID_HANDLE, "") \
    X(P, NO_ATTRIBUTE, "") \
    X(P, MAX_VALUE_LEN_EXCEEDED, ":Value field of a TLV must be less than 65K") \
    X(P, IPC_MSG_MAX_SIZE_EXCEEDED, "") \

PXN_DECLARE_ERRORS(TLV, 0x11, CTLV, TLV_ERROR_LIST)
