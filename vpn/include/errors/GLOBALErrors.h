#pragma once
#include "StatusCode.h"

#define GLOBAL_ERROR_LIST(X, P) \
    X(P, NO_INSTANCE, "") \
    X(P, MGMT_TUNNEL_TERMINATING, ":used by Agent to signal to user tunnel Downloader that start") \
    X(P, RESOURCE_NOT_ALLOCATED, ":Attempt to free an unheld resource.") \
    X(P, RESOURCE_NOT_AVAILABLE, ":Attempt to allocate or free a resource") \

PXN_DECLARE_ERRORS(GLOBAL, 0x00, GLOBAL, GLOBAL_ERROR_LIST)
