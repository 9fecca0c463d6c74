#pragma once
#include "StatusCode.h"

#define IPPACKET_ERROR_LIST(X, P) \
    X(P, PASSTHRU, "") \
    X(P, DROP, "") \

PXN_DECLARE_ERRORS(IPPACKET, 0x3B, CIPNextHeader, IPPACKET_ERROR_LIST)
