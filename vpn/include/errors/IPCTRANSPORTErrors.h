#pragma once
#include "StatusCode.h"

#define IPCTRANSPORT_ERROR_LIST(X, P) \
    X(P, TRANSPORT_ALREADY_IN_USE, "") \
    X(P, RESPONSE_INFO_NOT_FOUND, "") \
    X(P, MISMATCHED_BYTES_READ, "") \
    X(P, UNTRUSTED_PEER, ":The IPC peer is not the expected agent.") \
    X(P, TOO_FEW_BYTES_READ, "") \
    X(P, RESERVED_0F, "") \
    X(P, PEER_SHUTTING_DOWN, "") \
    X(P, NOT_DEPOT_TRANSPORT, "") \
    X(P, BAD_ID_TAG, "") \
    X(P, INVALID_MESSAGE_LENGTH, "") \
    X(P, NOT_PEER_TRANSPORT, "") \

PXN_DECLARE_ERRORS(IPCTRANSPORT, 0x04, CIpcTransport, IPCTRANSPORT_ERROR_LIST)
