#pragma once
#include "StatusCode.h"

#define IPCDEPOT_ERROR_LIST(X, P) \
    X(P, NO_INSTANCE, "") \
    X(P, INSTANCE_ALREADY_EXISTS, "") \
    X(P, TRANSPORT_ALREADY_IN_USE, "") \
    X(P, NO_LISTENING_TRANSPORT, "") \
    X(P, UNKNOWN_TRANSPORT, "") \
    X(P, CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE, "") \
    X(P, DID_NOT_BIND_TO_CORRECT_ADDRESS, ":A socket bind resulted in an incorrect address.") \
    X(P, REQUEST_FOR_NON_EXCL_MSG_TYPE, "") \
    X(P, DID_NOT_BIND_TO_CORRECT_PORT, ":A socket bind resulted in an incorrect port.") \

PXN_DECLARE_ERRORS(IPCDEPOT, 0x05, CIpcDepot, IPCDEPOT_ERROR_LIST)
