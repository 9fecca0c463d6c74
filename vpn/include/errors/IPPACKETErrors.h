/*
 * Declares PASSTHRU and DROP as status codes of CIPNextHeader, not CIPPacket.
 */
#pragma once
#include "StatusCode.h"

#define IPPACKET_ERROR_LIST(X, P) \
    X(P, PASSTHRU, 0x0A, "") \
    X(P, DROP, 0x0B, "") \

PXN_DECLARE_ERRORS(IPPACKET, 0x3B, CIPNextHeader, IPPACKET_ERROR_LIST)
