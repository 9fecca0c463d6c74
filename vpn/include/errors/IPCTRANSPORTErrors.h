/*
 * Declares the errors of CIpcTransport, which cover peer identity, message length and byte counts.
 */
#pragma once
#include "StatusCode.h"

/* Codes run from 0x0A to 0x14 but skip 0x0F, so a code can't be worked out from an entry's
   position. */
#define IPCTRANSPORT_ERROR_LIST(X, P) \
    X(P, TRANSPORT_ALREADY_IN_USE, 0x0A, "") \
    X(P, RESPONSE_INFO_NOT_FOUND, 0x0B, "") \
    X(P, MISMATCHED_BYTES_READ, 0x0C, "") \
    X(P, UNTRUSTED_PEER, 0x0D, ":The IPC peer is not the expected agent.") \
    X(P, TOO_FEW_BYTES_READ, 0x0E, "") \
    X(P, PEER_SHUTTING_DOWN, 0x10, "") \
    X(P, NOT_DEPOT_TRANSPORT, 0x11, "") \
    X(P, BAD_ID_TAG, 0x12, "") \
    X(P, INVALID_MESSAGE_LENGTH, 0x13, "") \
    X(P, NOT_PEER_TRANSPORT, 0x14, "") \

PXN_DECLARE_ERRORS(IPCTRANSPORT, 0x04, CIpcTransport, IPCTRANSPORT_ERROR_LIST)
