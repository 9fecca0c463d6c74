#pragma once
#include "StatusCode.h"

#define GLOBAL_ERROR_LIST(X, P) \
    X(P, NO_INSTANCE, 0x0A, "") \
    X(P, MGMT_TUNNEL_TERMINATING, 0x0B, ":used by Agent to signal to user tunnel Downloader that start") \
    X(P, RESOURCE_NOT_ALLOCATED, 0x0C, ":Attempt to free an unheld resource.") \
    X(P, RESOURCE_NOT_AVAILABLE, 0x0D, ":Attempt to allocate or free a resource") \

/* Module 0 also results from applying PXN_STATUS_MODULE to success, so test for failure first;
   codes here start from 0xFE000000. */
PXN_DECLARE_ERRORS(GLOBAL, 0x00, GLOBAL, GLOBAL_ERROR_LIST)
