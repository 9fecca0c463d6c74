/*
 * Declares the errors of CIpcDepot, from a missing or second instance to sockets bound to the
 * wrong address or port.
 */
#pragma once
#include "StatusCode.h"

#define IPCDEPOT_ERROR_LIST(X, P) \
    X(P, NO_INSTANCE, 0x0A, "") \
    X(P, INSTANCE_ALREADY_EXISTS, 0x0B, "") \
    X(P, TRANSPORT_ALREADY_IN_USE, 0x0C, "") \
    X(P, NO_LISTENING_TRANSPORT, 0x0D, "") \
    X(P, UNKNOWN_TRANSPORT, 0x0E, "") \
    X(P, CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE, 0x0F, "") \
    X(P, DID_NOT_BIND_TO_CORRECT_ADDRESS, 0x10, ":A socket bind resulted in an incorrect address.") \
    X(P, REQUEST_FOR_NON_EXCL_MSG_TYPE, 0x11, "") \
    X(P, DID_NOT_BIND_TO_CORRECT_PORT, 0x12, ":A socket bind resulted in an incorrect port.") \

/* The blank line above ends the macro; without it, the last backslash would pull this declaration
   into the list. */
PXN_DECLARE_ERRORS(IPCDEPOT, 0x05, CIpcDepot, IPCDEPOT_ERROR_LIST)
